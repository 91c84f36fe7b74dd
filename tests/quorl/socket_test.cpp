// The socket layer under signals: a signal that lands while connect waits for the peer
// leaves the attempt going on, and connect must wait for it rather than fail.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"
#include "net/socket.h"
#include "net/socket_error.h"

namespace {

// A loopback listener whose accept queue is full, so a new connect waits in the kernel
// until the listener takes a connection and the peer's SYN is sent again.
class FullListener {
public:
    FullListener() {
        sockaddr_in address;
        fd_ = loopback_listener(0, address);
        port_ = ntohs(address.sin_port);
        // Fill the queue: connections until one no longer completes.
        for (int i = 0; i < 8; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers_.push_back(s);
            ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd p{s, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) break;
        }
    }
    ~FullListener() {
        for (int s : fillers_) ::close(s);
        ::close(fd_);
    }
    // Takes every waiting connection until stop() holds, for up to ms.
    template <class Stop>
    void drain(const Stop& stop, int ms) {
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        for (int waited = 0; waited < ms && !stop(); waited += 20) {
            int s;
            while ((s = ::accept(fd_, nullptr, nullptr)) >= 0) fillers_.push_back(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

void on_signal(int) {}

TEST(SocketTest, ConnectGoesOnWhenASignalInterruptsIt) {
    // No SA_RESTART: an interrupted connect returns EINTR, as under most signal handlers.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    FullListener listener;
    std::atomic<bool> done{false};
    std::string error;
    std::thread connecting([&] {
        try {
            quorl::net::Socket socket(quorl::net::Socket::Kind::tcp);
            socket.connect("127.0.0.1", listener.port());
        } catch (const quorl::net::SocketError& e) {
            error = e.what();
        }
        done = true;
    });
    for (int i = 0; i < 6 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!done) pthread_kill(connecting.native_handle(), SIGUSR1);
    }
    listener.drain([&] { return done.load(); }, 5000);
    connecting.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(error, "");
}

}  // namespace
