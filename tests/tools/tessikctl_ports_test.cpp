// tessikctl ports on a fake sysfs tree and /dev folder whose ports are pseudo-terminals:
// what it lists, what it leaves out, attributes that are missing or malformed, and a
// port that another process holds.
#include "sim_process.h"

#define PICOJSON_USE_INT64
#include <picojson.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_tools;
using tools::RunResult;
namespace fs = std::filesystem;

namespace {

// True when part occurs anywhere in text, so a match says nothing about what stands before or
// after it.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Creates the parent folders first, because ofstream does not. The stream is a temporary that is
// closed at the end of the statement, so the text is in the file before the next step runs, and a
// file that already exists is replaced.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The target is stored as given and need not exist yet. A relative one is read from the link's own
// folder: "../../ttyUSB0" under dev/serial/by-id leads to dev/ttyUSB0.
void link_to(const fs::path& link, const fs::path& target) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

// A machine with: ttyUSB0, an FTDI adapter on a pseudo-terminal with its by-id link;
// ttyACM0, whose USB attributes are malformed and whose device file is missing; ttyS1,
// a UART without USB; ttyS0, a serial_core port without a UART; tty0, a virtual
// terminal; ttyX9, whose device link leads out of the tree.
class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override {
        // openpty writes the path of the slave side into pts_; dev/ttyUSB0 is later linked to that
        // path, so it opens a real terminal.
        ASSERT_EQ(openpty(&master_, &slave_, pts_, nullptr, nullptr), 0);
        close(slave_);  // the master keeps the terminal; the test holds no slave
        const fs::path sys = dir_.path("sys"), dev = dir_.path("dev");
        const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
        write_file(usb / "idVendor", "0403\n");
        write_file(usb / "idProduct", "6001\n");
        write_file(usb / "serial", "A50285BI\n");
        write_file(usb / "manufacturer", "FTDI\n");
        write_file(usb / "product", "FT232R USB UART\n");
        fs::create_directories(sys / "bus/usb-serial/drivers/ftdi_sio");
        // This call also creates the folder 1-2:1.0/ttyUSB0, which the device link on the next
        // line leads to. The USB attributes lie two levels above that folder.
        link_to(usb / "1-2:1.0/ttyUSB0/driver", sys / "bus/usb-serial/drivers/ftdi_sio");
        link_to(sys / "class/tty/ttyUSB0/device", usb / "1-2:1.0/ttyUSB0");
        link_to(dev / "ttyUSB0", pts_);
        link_to(dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");

        const fs::path acm = sys / "devices/pci0000:00/usb2/2-1";
        write_file(acm / "idVendor", "zzzz\n");  // not hex: no VID:PID at all
        // The text holds an escape sequence and a bell byte and has no newline at its end. The
        // listing must show both control bytes as \x1b and \x07.
        write_file(acm / "product", "Meter\x1b[2J\x07");
        // Far longer than a real serial number; the listing test expects 128 of the 5000 digits.
        write_file(acm / "serial", std::string(5000, '7'));
        fs::create_directories(acm / "2-1:1.0");
        // This link ends at the interface folder, one level below the attributes, while ttyUSB0's
        // ends two levels below, so the tests cover both depths.
        link_to(sys / "class/tty/ttyACM0/device", acm / "2-1:1.0");

        fs::create_directories(sys / "devices/platform/serial8250/tty/ttyS1");
        link_to(sys / "class/tty/ttyS1/device", sys / "devices/platform/serial8250/tty/ttyS1");
        write_file(sys / "class/tty/ttyS1/type", "4\n");
        // An empty regular file stands in for the device file; that is enough for the port to be
        // reported as free.
        write_file(dev / "ttyS1", "");
        // ttyS0 shares ttyS1's device folder and differs in its type, 0 against 4. Its missing
        // device file is not what hides it, since ttyACM0 has none either and is still listed.
        link_to(sys / "class/tty/ttyS0/device", sys / "devices/platform/serial8250/tty/ttyS1");
        write_file(sys / "class/tty/ttyS0/type", "0\n");
        // tty0 gets a dev attribute but no device link, and must not be listed.
        write_file(sys / "class/tty/tty0/dev", "4:0\n");
        // The port stays in the list, but without device or driver lines, as nothing outside the
        // tree may be taken for its attributes.
        link_to(sys / "class/tty/ttyX9/device", "/");
        write_file(dev / "ttyX9", "");
    }
    void TearDown() override { close(master_); }

    // Sets both roots through env, so they hold for the child alone and the test's own environment
    // stays as it was. The extra words follow "ports" on the command line.
    RunResult ports(const std::vector<std::string>& extra = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::vector<std::string> argv{"/usr/bin/env", "TESSIKCTL_SYSFS_ROOT=" + dir_.path("sys"),
                                      "TESSIKCTL_DEV_ROOT=" + dir_.path("dev"), TESSIKCTL_PATH,
                                      "ports"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return tools::run_process(argv, "", timeout);
    }
    std::string dev(const std::string& name) { return dir_.path("dev") + "/" + name; }

    TempDir dir_;
    int master_ = -1;
    int slave_ = -1;
    // openpty is not told the size of this buffer, so it needs room to spare; a name such as
    // /dev/pts/12 takes 12 bytes with its terminator.
    char pts_[128] = {};
};

// The whole output is compared, which also proves the order by name (ttyACM0, ttyS1, ttyUSB0,
// ttyX9) and that ttyS0 and tty0 are left out.
TEST_F(FakeMachine, ListsEachPortWithWhatSysfsKnowsOfIt) {
    const RunResult r = ports();
    // On Linux an ordinary user cannot look into the open files of other users' processes, so
    // without root the text carries a reservation.
    const std::string free = geteuid() == 0 ? "free" : "free as far as this user can see";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dev("ttyACM0") + "  (com://" + dev("ttyACM0") + ")\n" +
                         "  device:  Meter\\x1b[2J\\x07, serial " + std::string(128, '7') + "\n" +
                         "  state:   no device file\n" + dev("ttyS1") + "  (com://" + dev("ttyS1") +
                         ")\n" + "  state:   " + free + "\n" + dev("ttyUSB0") + "  (com://" +
                         dev("ttyUSB0") + ")\n" + "  by-id:   " +
                         dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") + "\n" +
                         "  device:  USB 0403:6001, FTDI, FT232R USB UART, serial A50285BI\n" +
                         "  driver:  ftdi_sio\n" + "  state:   " + free + "\n" + dev("ttyX9") +
                         "  (com://" + dev("ttyX9") + ")\n" + "  state:   " + free + "\n");
}

TEST_F(FakeMachine, JsonNamesTheSameFields) {
    const RunResult r = ports({"--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    picojson::value v;
    ASSERT_EQ(picojson::parse(v, r.out), "") << r.out;
    const picojson::array& list = v.get<picojson::array>();
    ASSERT_EQ(list.size(), 4u);
    // The order is the same as in the text listing, so index 2 is ttyUSB0 and index 0 is ttyACM0.
    const picojson::value& usb = list[2];
    EXPECT_EQ(usb.get("Path").get<std::string>(), dev("ttyUSB0"));
    EXPECT_EQ(usb.get("Uri").get<std::string>(), "com://" + dev("ttyUSB0"));
    EXPECT_EQ(usb.get("ById").get<picojson::array>().size(), 1u);
    EXPECT_EQ(usb.get("Vid").get<std::string>(), "0403");
    EXPECT_EQ(usb.get("Pid").get<std::string>(), "6001");
    EXPECT_EQ(usb.get("Serial").get<std::string>(), "A50285BI");
    EXPECT_EQ(usb.get("Product").get<std::string>(), "FT232R USB UART");
    // The JSON state is the bare word for every user; the reservation for users without root
    // belongs to the text form.
    EXPECT_EQ(usb.get("State").get<std::string>(), "free");
    EXPECT_FALSE(list[0].contains("Vid")) << "a malformed idVendor gives no identity";
    EXPECT_EQ(list[0].get("State").get<std::string>(), "missing");
    // Looks at the raw output, because parsing turns an escaped slash back into a plain one and
    // would hide the difference.
    EXPECT_TRUE(has(r.out, "\"Path\":\"" + dev("ttyS1") + "\"")) << "slashes unescaped";
}

// An attribute that is no regular file (a FIFO nobody writes) is left out, not waited for.
TEST_F(FakeMachine, AnAttributeThatIsNoFileIsLeftOut) {
    const fs::path serial = dir_.path("sys") + "/devices/pci0000:00/0000:00:14.0/usb1/1-2/serial";
    // mkfifo fails on a path that exists, so the regular file has to go first.
    fs::remove(serial);
    ASSERT_EQ(mkfifo(serial.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    // The run's limit equals the bound checked next, so a run that waits on the FIFO until its
    // limit fails that check.
    const RunResult r = ports({}, std::chrono::seconds(10));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(r.status, 0) << r.err;
    // The newline right after the product shows that the serial part is gone while the other
    // attributes are still printed.
    EXPECT_TRUE(has(r.out, "  device:  USB 0403:6001, FTDI, FT232R USB UART\n")) << r.out;
}

// The test process itself is the first holder, so the expected name, tools_tests, is that of the
// test program and has to change if the program is renamed.
TEST_F(FakeMachine, APortAnotherProcessHoldsIsNamedWithItsHolder) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int held = open(dev("ttyUSB0").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    RunResult r = ports();
    EXPECT_TRUE(has(r.out, "  state:   held by process " + std::to_string(getpid()) +
                               " (tools_tests), which locks it\n"))
        << r.out;
    r = ports({"--json"});
    picojson::value v;
    ASSERT_EQ(picojson::parse(v, r.out), "") << r.out;
    const picojson::value& usb = v.get<picojson::array>()[2];
    EXPECT_EQ(usb.get("State").get<std::string>(), "held");
    EXPECT_EQ(usb.get("Holder").get("Pid").get<int64_t>(), getpid());
    EXPECT_TRUE(usb.get("Holder").get("Locked").get<bool>());
    // Ends the test's own hold and its lock, so that the next part has the sleep process as
    // holder.
    close(held);

    // Open without a lock, in another program.
    tools::ChildProcess opener({"/bin/sh", "-c", "exec sleep 30 <" + dev("ttyUSB0")});
    bool named = false;
    // The child starts on its own time, and early runs may find no holder yet or still see the
    // shell before exec. Fifty tries with 20 ms pauses give it at least a second.
    for (int attempt = 0; attempt < 50 && !named; ++attempt) {
        r = ports();
        named = has(r.out, " (sleep)\n");
        if (!named) usleep(20000);
    }
    EXPECT_TRUE(named) << r.out;
    // r is the run that ended the loop, so this checks the same output that named sleep.
    EXPECT_FALSE(has(r.out, "which locks it")) << r.out;
}

TEST(TessikctlPorts, TakesNoUriAndCopesWithoutSysfs) {
    EXPECT_EQ(tools::run_process({TESSIKCTL_PATH, "udp://127.0.0.1:5000", "ports"}).status, 2);
    TempDir empty;
    // The folder x is not created, so there is no class/tty to read. That counts as an empty list
    // with a note on standard error, not as a failure.
    const RunResult r = tools::run_process(
        {"/usr/bin/env", "TESSIKCTL_SYSFS_ROOT=" + empty.path("x"), TESSIKCTL_PATH, "ports"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "no serial ports found in " + empty.path("x") + "/class/tty")) << r.err;
    const RunResult json =
        tools::run_process({"/usr/bin/env", "TESSIKCTL_SYSFS_ROOT=" + empty.path("x"),
                            TESSIKCTL_PATH, "ports", "--json"});
    // JSON output stays a valid array when there is nothing to list, so a program reading it needs
    // no special case.
    EXPECT_EQ(json.out, "[]\n");
}

}  // namespace
