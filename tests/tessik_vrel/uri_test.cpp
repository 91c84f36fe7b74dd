/*
 * Feeds URIs to vrel_uri_parse and checks the fields, the port and the return code, which is 0 for
 * a parsed URI and 1 for a refused one. A table of accepted URIs drives the parameterised test,
 * while plain tests cover refusals, the longest fields that fit and the mapping from a scheme to a
 * device type. Each parse gets a freshly zeroed vrel_uri_t, so a field cannot pass on a value left
 * by an earlier case.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vrel/uri.h"

namespace {

struct Parsed {
    const char* uri;
    const char* scheme;
    const char* host;
    const char* path;
    const char* param_name;
    const char* param_value;
    int32_t port;
};

// GoogleTest finds this by argument-dependent lookup and shows the URI for a case, instead of the
// raw bytes of the struct.
void PrintTo(const Parsed& c, std::ostream* os) {
    *os << c.uri;
}

class UriParse : public ::testing::TestWithParam<Parsed> {};

TEST_P(UriParse, FillsTheFields) {
    const Parsed& c = GetParam();
    auto parsed = std::make_unique<vrel_uri_t>();
    ASSERT_EQ(vrel_uri_parse(c.uri, parsed.get()), 0) << c.uri;
    EXPECT_STREQ(parsed->scheme, c.scheme);
    EXPECT_STREQ(parsed->host, c.host);
    EXPECT_STREQ(parsed->path, c.path);
    EXPECT_STREQ(parsed->param_name, c.param_name);
    EXPECT_STREQ(parsed->param_value, c.param_value);
    EXPECT_EQ(parsed->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Uri, UriParse,
    ::testing::Values(Parsed{"com:///dev/ttyACM0", "com", "", "/dev/ttyACM0", "", "", 0},
                      Parsed{"com:/dev/ttyUSB0", "com", "", "/dev/ttyUSB0", "", "", 0},
                      Parsed{"udp://192.168.0.10:1024", "udp", "192.168.0.10", "", "", "", 1024},
                      Parsed{"udp://192.168.0.10:1024/", "udp", "192.168.0.10:1024", "", "", "", 0},
                      Parsed{"com://server/dev/ttyS0?mode=fast", "com", "server", "dev/ttyS0",
                             "mode", "fast", 0},
                      Parsed{" \tcom:/dev/x?a=b ", "com", "", "/dev/x?a=b ", "", "", 0},
                      Parsed{"com:", "com", "", "", "", "", 0},
                      Parsed{"udp://10.0.0.1: -7", "udp", "10.0.0.1", "", "", "", -7},
                      Parsed{"udp://10.0.0.1:99x", "udp", "10.0.0.1", "", "", "", 99},
                      Parsed{"com:///dev/x?noequals", "com", "", "/dev/x", "", "", 0},
                      Parsed{"com:///dev/x?a=b=c ", "com", "", "/dev/x", "a", "b=c ", 0},
                      Parsed{"udp://host", "udp", "host", "", "", "", 0}));

TEST(UriParse, RefusesMalformedUris) {
    const std::string long_scheme(1024, 's');
    const std::string long_path = "com:" + std::string(1024, 'p');
    const std::string long_param = "com:///x?" + std::string(1023, 'n') + "=v";
    // After a colon, a port that is 0, missing, not a number or too large for the field is
    // refused, although a URI with no port at all parses and reports 0.
    for (const std::string& uri :
         {std::string("no colon"), long_scheme + ":x", std::string("com://"),
          std::string("udp://10.0.0.1:0"), std::string("udp://10.0.0.1:"),
          std::string("udp://10.0.0.1:x"), std::string("udp://10.0.0.1:99999999999"), long_path,
          long_param}) {
        auto parsed = std::make_unique<vrel_uri_t>();
        EXPECT_EQ(vrel_uri_parse(uri.c_str(), parsed.get()), 1) << uri.substr(0, 40);
    }
}

// One character below the refused lengths: a path of 1023 passes where 1024 fails, and a parameter
// name of 1022 passes where 1023 fails.
TEST(UriParse, LongestFieldsStillFit) {
    auto parsed = std::make_unique<vrel_uri_t>();
    const std::string path(1023, 'p');
    ASSERT_EQ(vrel_uri_parse(("com:" + path).c_str(), parsed.get()), 0);
    EXPECT_EQ(parsed->path, path);
    parsed = std::make_unique<vrel_uri_t>();
    const std::string name(1022, 'n');
    ASSERT_EQ(vrel_uri_parse(("com:///x?" + name + "=v").c_str(), parsed.get()), 0);
    EXPECT_EQ(parsed->param_name, name);
}

TEST(DeviceType, SchemesAreMatchedWithoutCase) {
    EXPECT_EQ(get_device_type_from_uri("COM"), VREL_DEVICE_TYPE_SERIAL);
    EXPECT_EQ(get_device_type_from_uri("com"), VREL_DEVICE_TYPE_SERIAL);
    EXPECT_EQ(get_device_type_from_uri("Udp"), VREL_DEVICE_TYPE_UDP);
    EXPECT_EQ(get_device_type_from_uri("OVRA"), VREL_DEVICE_TYPE_OVRA);
    EXPECT_EQ(get_device_type_from_uri("tcp"), VREL_DEVICE_TYPE_UNKNOWN);
    EXPECT_EQ(get_device_type_from_uri(""), VREL_DEVICE_TYPE_UNKNOWN);
}

}  // namespace
