/*
 * Turns a version from 1 to 3 into a new client-role protocol object; a failed allocation also
 * gives null, just as an unknown version does.
 */
#include "protocol_factory.h"

#include <new>

#include "protocol1.h"
#include "protocol2.h"
#include "protocol3.h"

AProtocol* create_appropriate_protocol(unsigned int version, unsigned int* last_error) {
    switch (version) {
        case 1:
            return new (std::nothrow) Protocol1(last_error, false);
        case 2:
            return new (std::nothrow) Protocol2(last_error, false);
        case 3:
            return new (std::nothrow) Protocol3(last_error, false);
        default:
            return nullptr;
    }
}
