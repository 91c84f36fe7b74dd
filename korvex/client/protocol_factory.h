// Picks the client-role protocol object for a protocol version.
#ifndef KORVEX_CLIENT_PROTOCOL_FACTORY_H
#define KORVEX_CLIENT_PROTOCOL_FACTORY_H

#include "aprotocol.h"

// A new client-role object bound to last_error, or null for an unknown version. The caller
// owns the object.
AProtocol* create_appropriate_protocol(unsigned int version, unsigned int* last_error);

#endif
