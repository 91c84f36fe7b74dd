// Debug lines of the node network, through the bridge library's logging kit. They carry
// the name of the operation (peers and users match "send_packet", "initial_exchange",
// "connect") and one source path, not the C++ function and file that write them. The
// kit's level check comes first, so at the default level (warnings) no argument is
// evaluated and no line is composed.
#ifndef KORVEX_QUORL_DEBUG_LINE_H
#define KORVEX_QUORL_DEBUG_LINE_H

#include "zf_log.h"

// QUORL_LOGD("connect", "using tcp to connect to %s", addr.c_str());
#define QUORL_LOGD(function, ...) \
    ZF_LOG_WRITE_AT((function), "vendor/quorl/quorl", 0, ZF_LOG_DEBUG, __VA_ARGS__)

#endif
