// A model file: a JSON object that names what a simulated instrument reports and the
// settings it starts with (docs/tessik-sim.md). Every member is optional and keeps the
// default model's value; anything else in the file is refused.
#ifndef INSTRUMENT_MODEL_MODEL_FILE_H
#define INSTRUMENT_MODEL_MODEL_FILE_H

#include "model.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace sim {

// Why a model text was refused, naming the member (for example identity.Text2).
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No model file is this long; a longer one is refused unread.
constexpr size_t kLongestModelFile = 64 * 1024;

// The default model with what text names; throws ModelError.
Model parse_model(const std::string& text);

// The same for a file ("-": standard input); throws ModelError, naming the file.
Model load_model_file(const std::string& path);

}  // namespace sim

#endif
