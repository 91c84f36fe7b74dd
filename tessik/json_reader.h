// Reading the first JSON value of a text with picojson, with a limit on nesting.
#ifndef TESSIK_JSON_READER_H
#define TESSIK_JSON_READER_H

#define PICOJSON_USE_INT64
#include <picojson.h>

#include <string>

namespace tessik {

// The first JSON value of text into out; false on a syntax error, a number beyond what a
// double holds, arrays and objects nested deeper than 100 levels, or no memory, with the
// reason in *error when error is not null (a syntax error as the reader words it). An
// integer above the signed 64-bit range but within the unsigned one comes out as the
// int64_t with the same 64 bits. With length, *length is where the value ends in text.
// With unique_members, an object that names a member twice is refused too (otherwise the
// last one wins).
bool read_json(const char* text, picojson::value* out, std::string* error = nullptr,
               size_t* length = nullptr, bool unique_members = false);

}  // namespace tessik

#endif
