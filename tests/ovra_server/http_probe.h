// HTTP/1.1 by hand, for the tests of the status page: a request's bytes exactly as given
// (malformed ones too), the reply read until the server closes or the time runs out.
#ifndef TESTS_OVRA_SERVER_HTTP_PROBE_H
#define TESTS_OVRA_SERVER_HTTP_PROBE_H

#include <chrono>
#include <string>

namespace ovra_test {

struct HttpReply {
    int status = 0;  // 0: no status line came
    std::string head;
    std::string body;
};

HttpReply http_exchange(int port, const std::string& request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
// GET path with "Connection: close" and, when given, a bearer token.
HttpReply http_get(int port, const std::string& path, const std::string& token = "");

}  // namespace ovra_test

#endif
