// What loading the bridge library sets up: its logging, warnings and errors to standard
// error. New connections try protocol version 1 first until korvex_set_base_protocol_version
// says otherwise (a constant, so it needs no set-up).
#include "zf_log.h"

// A member with external linkage and a C++ name, so that a program linked with the static
// library can pull this file in (cmake/KorvexDll.cmake) although nothing calls into it,
// and the shared library exports no C name beyond its API.
struct Korvex_library_load {
    Korvex_library_load() {
        zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, zf_log_out_stderr_callback);
        zf_log_set_output_level(ZF_LOG_WARN);
    }
    static Korvex_library_load at_load;
};

Korvex_library_load Korvex_library_load::at_load;
