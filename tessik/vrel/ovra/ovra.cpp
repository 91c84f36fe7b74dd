#include "vrel/ovra/ovra.h"

#include "vrel/vrel.h"

namespace {

void* kind_create(const vrel_uri_t*, const char*) {
    return nullptr;
}

int kind_send_request(void*, const uint8_t*, const uint8_t*, uint8_t, uint8_t*, uint8_t) {
    return VREL_ERROR;
}

int kind_destroy(void** transport) {
    *transport = nullptr;
    return VREL_ERROR;
}

}  // namespace

const vrel_kind_ops vrel_ovra_kind = {kind_create, kind_send_request, kind_destroy,
                                      "failed to create ovra device"};
