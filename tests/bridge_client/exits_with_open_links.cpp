// A bridge client that returns from main with its connections still open, so that the
// library's unload has to end them: opens COUNT connections to URI, one exchange on each.
// Exit status 0 once all are open; 2 on a bad call, 3 when a connection fails.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "korvex.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URI COUNT\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[2]);
    std::vector<korvex_conn_t> open(count > 0 ? count : 0);
    for (korvex_conn_t& conn : open) {
        unsigned char request[] = {'g', 's', 't', 's', 1, 2}, reply[16];
        if (korvex_open_device_connection(argv[1], &conn) != 0 ||
            korvex_device_request_response(&conn, request, sizeof request, reply, sizeof reply) !=
                0)
            return 3;
    }
    std::printf("%d open\n", count);
    return 0;
}
