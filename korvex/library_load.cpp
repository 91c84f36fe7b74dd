// What loading the bridge library sets up: its logging, warnings and errors to standard
// error. New connections try protocol version 1 first until korvex_set_base_protocol_version
// says otherwise (a constant, so it needs no set-up).
#include "zf_log.h"

// Named, with external linkage, so that a program linked with the static library can pull
// its member in (cmake/KorvexDll.cmake) although nothing calls into it.
struct Korvex_library_load {
    Korvex_library_load() {
        zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, zf_log_out_stderr_callback);
        zf_log_set_output_level(ZF_LOG_WARN);
    }
};

extern Korvex_library_load korvex_library_load;
Korvex_library_load korvex_library_load;
