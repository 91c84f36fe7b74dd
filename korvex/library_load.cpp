// What loading the bridge library sets up: its logging, and the protocol version new
// connections try first.
#include "korvex_client.h"
#include "zf_log.h"

void _log_level() {
    zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, zf_log_out_stderr_callback);
    zf_log_set_output_level(ZF_LOG_WARN);
}

kvc_init::kvc_init() {
    _log_level();
    Korvex_client::kvc_set_base_protocol_version({1, 0, 0});
}

kvc_init kvc_init::_kvc_i;
