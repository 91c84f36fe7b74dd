#include <new>

#include "vrel/kind.h"
#include "vrel/synchronizer.h"
#include "vrel/uri.h"
#include "vrel/vrel.h"
#include "zf_log.h"

struct vrel_device {
    vrel_synchronizer_t* synchronizer;
    vrel_device_type type;
    const vrel_kind_ops* ops;  // the kind's table, fixed at creation
    void* impl;
};

vrel_device_t* vrel_device_create(const char* uri) {
    auto* parsed = new (std::nothrow) vrel_uri_t();
    // URIs come from callers (and, through ovra-server, from afar): logged cut and escaped.
    char shown[VREL_URI_LOG_SIZE];
    vrel_uri_for_log(uri, shown, sizeof shown);
    if (parsed == nullptr || vrel_uri_parse(uri, parsed) != 0) {
        ZF_LOGE("unknown device URI %s", shown);
        delete parsed;
        return nullptr;
    }
    char fields[5][VREL_URI_LOG_SIZE];
    const char* parts[5] = {parsed->scheme, parsed->host, parsed->path, parsed->param_name,
                            parsed->param_value};
    for (int i = 0; i < 5; ++i) vrel_uri_for_log(parts[i], fields[i], sizeof fields[i]);
    ZF_LOGD("URI %s resolved to dt '%s', host '%s' and path '%s' param '%s'='%s'", shown, fields[0],
            fields[1], fields[2], fields[3], fields[4]);

    auto* device = new (std::nothrow) vrel_device_t();
    if (device == nullptr) {
        ZF_LOGE("failed to allocate memory for device");
        delete parsed;
        return nullptr;
    }
    device->synchronizer = vrel_syncronizer_create();
    if (device->synchronizer == nullptr) {
        ZF_LOGE("failed to create synchronizer");
        delete device;
        delete parsed;
        return nullptr;
    }

    device->type = get_device_type_from_uri(parsed->scheme);
    device->ops = vrel_kind_of(device->type);
    device->impl = device->ops != nullptr ? device->ops->create(parsed, uri) : nullptr;
    delete parsed;
    if (device->impl == nullptr) {
        ZF_LOGE("%s", device->ops != nullptr ? device->ops->create_failed_message
                                             : "unknown device type");
        vrel_synchronizer_destroy(device->synchronizer);
        delete device;
        return nullptr;
    }
    return device;
}

int vrel_device_send_request(vrel_device_t* device, const uint8_t* request_name,
                             const uint8_t* request, uint8_t request_length, uint8_t* response,
                             uint8_t response_length) {
    if (device == nullptr) return VREL_NO_DEVICE;
    // Held for the whole exchange, so that one thread's request and answer are not mixed with
    // another's on the same device.
    if (vrel_synchronizer_acquire(device->synchronizer) != 0) {
        ZF_LOGE("can't acquire device lock");
        return VREL_NO_DEVICE;
    }
    int result = device->ops->send_request(device->impl, request_name, request, request_length,
                                           response, response_length);
    // Released whatever the exchange returned. A failed release replaces even a successful result
    // with VREL_ERROR, although response may already be filled.
    if (vrel_synchronizer_release(device->synchronizer) != 0) {
        ZF_LOGE("can't release device lock");
        return VREL_ERROR;
    }
    return result;
}

int vrel_device_destroy(vrel_device_t** device) {
    if (device == nullptr || *device == nullptr) return VREL_NO_DEVICE;
    // The lock goes first: if that fails, the transport and the caller's pointer are still
    // untouched.
    if (vrel_synchronizer_destroy((*device)->synchronizer) != 0) {
        ZF_LOGE("can't destroy device lock");
        return VREL_ERROR;
    }
    // The lock is gone and the transport released either way, so the device goes too.
    int result = (*device)->ops->destroy(&(*device)->impl);
    delete *device;
    *device = nullptr;
    return result;
}
