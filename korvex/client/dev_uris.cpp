#include "dev_uris.h"

#include <cstring>
#include <string>

#include "device_uri.h"

namespace {

const char SCHEME[] = "ovra://";

}  // namespace

bool ovra_dev_uris(MBuf& out, const char* host, const std::vector<unsigned char>& ids, int count) {
    MBuf in(ids.data(), ids.size(), true);
    const auto* host_bytes = reinterpret_cast<const unsigned char*>(host);
    const size_t host_len = std::strlen(host);
    for (int i = 0; i < count; ++i) {
        HexIDev3 field;
        in >> field;
        const std::string digits = korvex_dev12_digits(field.toDevId().to_korvex_device_t());
        out.memwrite(reinterpret_cast<const unsigned char*>(SCHEME), sizeof SCHEME - 1);
        out.memwrite(host_bytes, host_len);
        out << Hex8('/');
        out.memwrite(reinterpret_cast<const unsigned char*>(digits.data()), digits.size());
        out << Hex8(0);
    }
    if (out.realSize() != 0) out << Hex8(0);
    return !in.wasBroken() && !out.wasBroken();
}
