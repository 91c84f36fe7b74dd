/*
 * Puts a read-only HTTP front on the server's state. parse_http_address and read_http_token turn
 * settings into an address and a token; the HttpStatus constructor binds the port, starts a
 * listening thread and waits a few seconds at most for it to run. A request first meets the
 * pre-routing handler, which sets the common headers and lets refused turn it down; what passes
 * goes on to the routes. The two data routes call view afresh for each request and turn the result
 * into text. The destructor stops the server and joins its thread.
 */
#include "http_status.h"

#include "printable.h"
#include "status_page.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace ovra {
namespace {

// A page that refreshes each second needs few: a browser keeps two or three connections.
constexpr size_t kHttpThreads = 4;
constexpr size_t kLongestBody = 1024;  // GET has none; a bigger one is refused
// cpp-httplib bounds each header line but not their number.
constexpr size_t kMostHeaders = 64;

// token must not be empty, since the loop divides by its size; refused checks that before it
// calls.
bool same_token(const std::string& given, const std::string& token) {
    // Every byte compared, so that the time says nothing of where they differ.
    unsigned char differ = given.size() == token.size() ? 0 : 1;
    // The loop runs over given, so its length depends on what the client sent. The modulo keeps
    // the index inside a shorter token: with a 3-byte token, byte 4 of given is compared with
    // token[1]. Such a pair still fails, because differ started at 1 for the unequal sizes.
    for (size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return differ == 0;
}

void no_store(httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; script-src 'self'; connect-src 'self'; "
                        "style-src 'self' 'unsafe-inline'; img-src 'self' data:");
}

void refuse(httplib::Response& response, int status, const char* why) {
    response.status = status;
    response.set_content(std::string(why) + "\n", "text/plain");
}

// Whether request is refused before any route: not GET or HEAD, too many header lines, a
// body, or no token where one is wanted.
bool refused(const httplib::Request& request, httplib::Response& response,
             const std::string& token) {
    if (request.method != "GET" && request.method != "HEAD") {
        response.set_header("Allow", "GET, HEAD");
        refuse(response, 405, "read only: GET and HEAD");
        return true;
    }
    // headers holds one entry per header line, repeated names included. 64 lines pass and 65 are
    // refused.
    if (request.headers.size() > kMostHeaders) {
        refuse(response, 431, "too many header lines");
        return true;
    }
    // cpp-httplib does not read a GET's body: one announced is refused rather than left
    // to be taken for the next request.
    if (request.has_header("Transfer-Encoding") ||
        (request.has_header("Content-Length") &&
         request.get_header_value("Content-Length") != "0")) {
        response.set_header("Connection", "close");
        refuse(response, 413, "a GET carries no body");
        return true;
    }
    // The page and its script stay open because a browser loads them by plain navigation, with no
    // Authorization header. The test looks at the path alone, so a HEAD for the data needs the
    // token as well.
    const bool data = request.path == "/api/status" || request.path == "/metrics";
    if (data && !token.empty() &&
        !same_token(request.get_header_value("Authorization"), "Bearer " + token)) {
        response.set_header("WWW-Authenticate", "Bearer");
        refuse(response, 401, "a bearer token is needed");
        return true;
    }
    return false;
}

}  // namespace

HttpAddress parse_http_address(const std::string& text) {
    HttpAddress address;
    const size_t colon = text.rfind(':');
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos && colon > 0) {
        address.host = text.substr(0, colon);
        in_addr parsed{};
        // inet_pton takes numeric addresses only and looks up no names, so "localhost:8049" is
        // refused here.
        if (inet_pton(AF_INET, address.host.c_str(), &parsed) != 1)
            throw std::invalid_argument("--http " + tools::printable(text) +
                                        ": the address must be an IPv4 address, as 127.0.0.1");
    }
    size_t used = 0;
    int number = -1;
    try {
        // stoi stops at the first character that is no digit, and used tells how far it came:
        // "80x" gives 80 with used 2 against a size of 3, and is refused below. Text without a
        // number, or one too big for int, throws and leaves number at -1.
        number = std::stoi(port, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (port.empty() || used != port.size() || number < 1 || number > 65535)
        throw std::invalid_argument("--http " + tools::printable(text) +
                                    ": give a port from 1 to 65535, as 127.0.0.1:8049");
    address.port = number;
    return address;
}

std::string read_http_token(const std::string& file) {
    std::ifstream in(file);
    std::string token;
    if (!in || !std::getline(in, token))
        throw std::invalid_argument("--http-token " + tools::printable(file) + " cannot be read");
    // The carriage return is in the set because getline leaves it on a line that ends in CR LF.
    // For " abc" plus a carriage return, first is 1 and last is 3, so substr(1, 3) gives "abc".
    const size_t first = token.find_first_not_of(" \t\r");
    const size_t last = token.find_last_not_of(" \t\r");
    token = first == std::string::npos ? "" : token.substr(first, last - first + 1);
    if (token.empty())
        throw std::invalid_argument("--http-token " + tools::printable(file) +
                                    " holds no token on its first line");
    return token;
}

struct HttpStatus::Impl {
    httplib::Server server;
    std::thread thread;
};

HttpStatus::HttpStatus(const HttpAddress& address, std::string token,
                       std::function<StatusView()> view)
    : impl_(std::make_unique<Impl>()) {
    httplib::Server& server = impl_->server;
    // The server takes ownership of the pool made here, so nothing else deletes it.
    server.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
    server.set_payload_max_length(kLongestBody);
    server.set_read_timeout(2, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(2);
    server.set_pre_routing_handler(
        [token](const httplib::Request& request, httplib::Response& response) {
            // Set before the check, so that refusals carry these headers too.
            no_store(response);
            return refused(request, response, token) ? httplib::Server::HandlerResponse::Handled
                                                     : httplib::Server::HandlerResponse::Unhandled;
        });
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kStatusPageHtml, "text/html; charset=utf-8");
    });
    server.Get("/status.js", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kStatusPageScript, "text/javascript; charset=utf-8");
    });
    // view runs on a pool thread, and up to kHttpThreads requests may call it at once, so it must
    // bear concurrent calls. It must also stay callable until the destructor has joined the
    // thread.
    server.Get("/api/status", [view](const httplib::Request&, httplib::Response& response) {
        response.set_content(status_json(view()), "application/json");
    });
    server.Get("/metrics", [view](const httplib::Request&, httplib::Response& response) {
        response.set_content(metrics_text(view()), "text/plain; version=0.0.4; charset=utf-8");
    });
    // Binding happens on the caller's thread, so a taken port throws from the constructor, before
    // there is a thread to join.
    if (!server.bind_to_port(address.host, address.port))
        throw std::runtime_error("cannot listen for HTTP on " + address.host + ":" +
                                 std::to_string(address.port) + " (taken, or not an address here)");
    port_ = address.port;
    // The reference stays good because the server lives in the heap-allocated Impl, which the
    // destructor frees only after the join.
    impl_->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() does nothing to a server that has not started listening yet.
    for (int i = 0; i < 500 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

HttpStatus::~HttpStatus() {
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace ovra
