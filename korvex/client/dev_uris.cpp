#include "dev_uris.h"

#include "field_codec.h"

namespace {

const char SCHEME[] = "ovra://";

}  // namespace

std::string ovra_dev_uris(const char* host, const std::vector<unsigned char>& ids, size_t count) {
    std::string list;
    FieldReader in(ids);
    DevId dev;
    for (size_t i = 0; i < count && in.identity(dev); ++i) {
        list.append(SCHEME).append(host).append(1, '/').append(identity_digits(dev));
        list.push_back('\0');
    }
    if (!list.empty()) list.push_back('\0');
    return list;
}
