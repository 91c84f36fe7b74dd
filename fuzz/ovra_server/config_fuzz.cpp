// ovra-server's configuration file and the instrument model files (of ovra-server's and
// tessik-sim's --model), read from a file as the programs read them. The first byte picks
// which; every input must be taken or refused with a message, never anything else.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "config_file.h"
#include "expect.h"
#include "model_file.h"
#include "scratch_file.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string& path = fuzz::write_scratch_file(data + 1, size - 1);
    try {
        if (data[0] % 2 == 0) {
            ovra::Settings settings;
            ovra::load_config_file(path, settings);
            FUZZ_EXPECT(!settings.versions.empty());
            for (const auto& device : settings.devices)
                if (!device.simulated()) ovra::check_device_uri(device.uri);
        } else {
            sim::load_model_file(path);
        }
    } catch (const std::invalid_argument& e) {
        FUZZ_EXPECT(e.what()[0] != '\0');
    } catch (const std::runtime_error& e) {
        FUZZ_EXPECT(e.what()[0] != '\0');
    }
    return 0;
}
