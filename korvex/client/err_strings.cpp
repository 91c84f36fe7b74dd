#include "err_strings.h"

#include "korvex.h"

namespace {

// One row of the table; the text is never null in a row, which lets null mean "not found".
struct ErrString {
    unsigned int code;
    const char* text;
};

// Searched in this order; a code that is not here (KORVEX_OK, 6, 11, a server's own) has
// no text.
const ErrString ERR_STRINGS[] = {
    {KORVEX_ERR_PROTOCOL, "Protocol is either undefined or current operation is not available."},
    {KORVEX_ERR_CONNECTION, "Connection is not created or broken."},
    {KORVEX_ERR_SEND_TIMEOUT, "Send data timeout."},
    {KORVEX_ERR_NETWORK_INIT,
     "Network component (korvex-quorl) has not been initialized properly."},
    {KORVEX_ERR_SEND, "Send data error."},
    {KORVEX_ERR_NULL_POINTER, "Null pointer output parameter."},
    {KORVEX_ERR_CONNECTION_SETTING, "Network connection setting (quorl) error."},
    {KORVEX_ERR_RECEIVE_TIMEOUT, "Receive data timeout."},
    {KORVEX_ERR_OTHER_PROTOCOL, "Another protocol is to be tested [internal flag]."},
    {KORVEX_ERR_DEVICE_LOST, "Server tells that the device connected is lost."},
    {KORVEX_ERR_DEVICE_NOT_OPENED, "Server tells that the device cannot be opened."},
    {KORVEX_ERR_UNKNOWN_COMMAND, "Server tells that the device does not understand the command."},
    {KORVEX_ERR_BAD_PARAMETERS,
     "Server tells that the device does not understand some command parameter(s)."},
    {KORVEX_ERR_INVALID_FORMAT, "Invalid data format."},
    {KORVEX_ERR_INVALID_PACKET, "Invalid data packet."},
};

}  // namespace

const char* korvex_err_text(unsigned int code) {
    for (const ErrString& entry : ERR_STRINGS)
        if (entry.code == code) return entry.text;
    return nullptr;
}
