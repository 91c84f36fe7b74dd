// The status page and metrics over HTTP (cpp-httplib), off unless asked for: GET / and
// /status.js (the page, static, embedded in the program), GET /api/status (JSON) and
// GET /metrics (Prometheus text). Read only: other methods get 405 and nothing on it
// changes a device, a user or a setting. With a token, /api/status and /metrics want
// "Authorization: Bearer TOKEN"; the page carries no data and asks for none.
#ifndef OVRA_SERVER_HTTP_STATUS_H
#define OVRA_SERVER_HTTP_STATUS_H

#include "status_view.h"

#include <functional>
#include <memory>
#include <string>

namespace ovra {

struct HttpAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};

// "PORT", ":PORT" (both on loopback) or "A.B.C.D:PORT"; throws std::invalid_argument.
HttpAddress parse_http_address(const std::string& text);
// The token in file: its first line, without blanks around it; throws
// std::invalid_argument when the file cannot be read or the token is empty.
std::string read_http_token(const std::string& file);

class HttpStatus {
public:
    // Listens on address at once (throws std::runtime_error when it cannot) and serves on
    // threads of its own until destroyed.
    HttpStatus(const HttpAddress& address, std::string token, std::function<StatusView()> view);
    ~HttpStatus();
    HttpStatus(const HttpStatus&) = delete;
    HttpStatus& operator=(const HttpStatus&) = delete;

    int port() const { return port_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace ovra

#endif
