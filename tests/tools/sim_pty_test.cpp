// tessik-sim on a pseudo-terminal: the link, the exact bytes, and a clean stop.
#include "sim_process.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace testing_tools;

namespace {

// The client's end of the pseudo-terminal. It owns the descriptor and closes it when destroyed; a
// failed open leaves -1, which is_open reports.
class Terminal {
public:
    explicit Terminal(const std::string& path) {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0) {
            termios raw{};
            tcgetattr(fd_, &raw);
            // Raw mode turns off echo, line buffering and newline translation, which would
            // otherwise hold back or alter binary data.
            cfmakeraw(&raw);
            tcsetattr(fd_, TCSANOW, &raw);
        }
    }
    ~Terminal() {
        if (fd_ >= 0) close(fd_);
    }
    bool is_open() const { return fd_ >= 0; }
    void send(const Bytes& data) {
        // ASSERT_EQ needs a function returning void, and a failure leaves send alone: the calling
        // test carries on.
        ASSERT_EQ(write(fd_, data.data(), data.size()), ssize_t(data.size()));
    }
    // Reads until count bytes came or the time ran out; also counts the reads it took.
    Bytes receive(size_t count, int* reads = nullptr) {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // The result can hold more than count bytes if a read brings extra ones, and a comparison
        // with the exact answer then fails.
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // Waiting in steps of 100 ms lets the loop look at the deadline again while nothing
            // arrives.
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buffer[512];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
            if (reads) ++*reads;
        }
        return got;
    }

private:
    int fd_ = -1;
};

TEST(SimPty, AnswersThroughTheLinkByteExact) {
    TempDir dir;
    SimProcess sim({"--pty", dir.path("ttySIM0")});
    EXPECT_EQ(sim.uri(), "com://" + dir.path("ttySIM0"));
    Terminal tty(dir.path("ttySIM0"));
    ASSERT_TRUE(tty.is_open());

    tty.send(bytes("gsts"));
    // Eleven bytes: four of code, five of payload and a two-byte CRC, written out here so that the
    // checksum is checked without the helper.
    EXPECT_EQ(tty.receive(11), (Bytes{'g', 's', 't', 's', 1, 0, 0, 0, 0, 0x19, 0xc0}));
    tty.send(frame("gaof", {0, 1}));
    EXPECT_EQ(tty.receive(10), frame("gaof", le32(129)));
    tty.send(frame("scal", {4, 3, 2, 1}));
    // An answer without payload is the bare code, with no CRC after it.
    EXPECT_EQ(tty.receive(4), bytes("scal"));
    tty.send(bytes("gcal"));
    EXPECT_EQ(tty.receive(10), frame("gcal", {4, 3, 2, 1}));
    tty.send(Bytes(64, 0));
    EXPECT_EQ(tty.receive(1), Bytes{0});
}

TEST(SimPty, SplitAnswerArrivesInPieces) {
    TempDir dir;
    SimProcess sim({"--pty", dir.path("tty"), "--fault", "gsts=split"});
    Terminal tty(dir.path("tty"));
    tty.send(bytes("gsts"));
    int reads = 0;
    EXPECT_EQ(tty.receive(11, &reads), frame("gsts", {1, 0, 0, 0, 0}));
    EXPECT_GT(reads, 1);
}

TEST(SimPty, ReplacesAStaleLinkButNoOtherFile) {
    TempDir dir;
    // A dangling link, as a simulator that did not clean up would leave behind.
    ASSERT_EQ(symlink("/nonexistent", dir.path("stale").c_str()), 0);
    {
        SimProcess sim({"--pty", dir.path("stale")});
        EXPECT_TRUE(Terminal(dir.path("stale")).is_open());
    }
    std::ofstream(dir.path("file")) << "keep me";
    // Uses run_process because this start must fail, and SimProcess would throw while waiting for
    // a ready line.
    const tools::RunResult r = tools::run_process({TESSIK_SIM_PATH, "--pty", dir.path("file")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a symbolic link"), std::string::npos) << r.err;
    std::ifstream kept(dir.path("file"));
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "keep me");
}

TEST(SimPty, RemovesTheLinkWhenStopped) {
    TempDir dir;
    SimProcess sim({"--pty", dir.path("tty"), "--udp", "127.0.0.1:0"});
    ASSERT_EQ(sim.uris().size(), 2u);
    struct stat info {};
    // lstat looks at the link itself. stat would follow it and also fail on a link whose target is
    // gone, hiding a link left behind.
    ASSERT_EQ(lstat(dir.path("tty").c_str(), &info), 0);
    sim.process().send_signal(SIGTERM);
    // The exit has to be awaited before looking for the link, since the signal only starts the
    // shutdown.
    EXPECT_EQ(sim.process().wait(std::chrono::seconds(5)), 0);
    EXPECT_NE(lstat(dir.path("tty").c_str(), &info), 0);
}

}  // namespace
