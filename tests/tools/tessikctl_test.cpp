// tessikctl against the simulator: what it prints, and its exit status for each outcome.
#include "hex.h"
#include "sim_process.h"

#define PICOJSON_USE_INT64
#include <picojson.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <cmath>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

using namespace testing_tools;
using tools::RunResult;

namespace {

// Runs tessikctl with args as separate words and no shell between, so empty words, blanks and
// control bytes need no quoting. The input becomes its standard input.
RunResult ctl(const std::vector<std::string>& args, const std::string& input = "",
              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::vector<std::string> argv{TESSIKCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return tools::run_process(argv, input, timeout);
}

// An empty part is found in any text, so a table row can leave a check open by giving an empty
// string.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Google Test builds a new fixture for each test, so each one starts its own simulator with the
// starting values, and settings written in one test do not reach another. Port 0 lets the system
// pick a free port; the address to use must therefore come from uri().
class Tessikctl : public ::testing::Test {
protected:
    SimProcess sim_{{"--udp", "127.0.0.1:0"}};
    const std::string& uri() { return sim_.uri(); }
};

TEST_F(Tessikctl, PrintsEveryRecordFieldByName) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const Case cases[] = {
        {{"status"}, "Status1: 1\nStatus2: 0\nStatus3: 0\nStatus4: 0\n"},
        {{"gsts"}, "Status1: 1\nStatus2: 0\nStatus3: 0\nStatus4: 0\n"},
        {{"resistances"}, "ValuesA: 100000 220000\nValuesB: 4700 10000 47000 1000000\n"},
        {{"last-buffer"}, "ValuesA: 8388608 8390011 8387120 8391555\nValuesB: 25 26\n"},
        {{"adc-offset", "1", "3"}, "Value: 147\n"},
        {{"adc-fullscale", "0", "0"}, "Value: 8388000\n"},
        {{"calibration"}, "Reserved: 16 32 48 64\n"},
        {{"adc-gain"}, "GainValues: 1 1\n"},
        {{"set-reference-res", "1", "2"}, "OK\n"},
        {{"adc-zero-calibration", "0"}, "OK\n"},
        {{"adc-fullscale-calibration", "1"}, "OK\n"},
        {{"sync", "5"}, "OK\n"},
        {{"save-settings"}, "OK\n"},
        {{"read-settings"}, "OK\n"},
        {{"reset-errors"}, "OK\n"},
        {{"reboot-to-bootloader"}, "OK\n"},
        {{"update-firmware"}, "OK\n"},
        {{"reset"}, "OK\n"},
    };
    // The rows share one simulator and run in table order. Those that print values come before
    // those that answer OK, so the expected values are the simulator's starting ones.
    for (const Case& c : cases) {
        std::vector<std::string> args{uri()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = ctl(args);
        // Names the command in a failure message, as all rows fail at the same source lines.
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
    }
}

// The three text lines are matched as one string, so a stray byte after the full Text2 would break
// the match.
TEST_F(Tessikctl, IdentityTextsStopAtSixteenBytes) {
    const RunResult r = ctl({uri(), "identity"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Text2 fills all 16 bytes and has no terminator; Text3 must not run into it.
    EXPECT_TRUE(has(r.out, "Text1: TESSIK-SIM\nText2: resistance meter\nText3: SN 0000-0001\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Major1: 1\nMinor1: 4\nRelease1: 210\n"));
    EXPECT_TRUE(has(r.out, "IdentityNumber: 20261220\n"));
}

TEST_F(Tessikctl, JsonOutputIsOneObjectWithTheFields) {
    const RunResult r = ctl({uri(), "--json", "identity"});
    ASSERT_EQ(r.status, 0) << r.err;
    picojson::value v;
    // picojson::parse returns its error text, and an empty string means success.
    ASSERT_EQ(picojson::parse(v, r.out), "") << r.out;
    ASSERT_TRUE(v.is<picojson::object>());
    EXPECT_EQ(v.get("Text2").get<std::string>(), "resistance meter");
    // Reading an int64_t works because PICOJSON_USE_INT64 is defined before the picojson header is
    // included; without it the numbers are doubles.
    EXPECT_EQ(v.get("Release1").get<int64_t>(), 210);
    EXPECT_EQ(v.get("Reserved").get<picojson::array>().size(), 8u);

    // Here the option follows the command, and the command has no fields to report: JSON mode then
    // prints an empty object in place of OK.
    const RunResult plain = ctl({uri(), "reset", "--json"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "{}\n");
}

// Each write and each read is a run of its own, so a value that reads back must have been kept by
// the simulator and not by the tool.
TEST_F(Tessikctl, WritesAndReadsBackSettings) {
    EXPECT_EQ(ctl({uri(), "set-calibration", "1", "2", "3", "0xff"}).status, 0);
    EXPECT_EQ(ctl({uri(), "calibration"}).out, "Reserved: 1 2 3 255\n");
    // Byte arguments are decimal (a leading zero does not make octal) or 0x.. hex.
    EXPECT_EQ(ctl({uri(), "set-calibration", "010", "0X1f", "000", "0x0"}).status, 0);
    // "010" is read as 10, where octal would give 8; "0X1f" is 16 + 15 = 31, so the capital X is
    // taken too.
    EXPECT_EQ(ctl({uri(), "calibration"}).out, "Reserved: 10 31 0 0\n");
    EXPECT_EQ(ctl({uri(), "set-adc-gain", "8", "16"}).status, 0);
    EXPECT_EQ(ctl({uri(), "adc-gain"}).out, "GainValues: 8 16\n");
    EXPECT_EQ(ctl({uri(), "debug-write", "0102ff"}).status, 0);
    const RunResult r = ctl({uri(), "--json", "debug-read"});
    picojson::value v;
    ASSERT_EQ(picojson::parse(v, r.out), "");
    const picojson::array& data = v.get("Data").get<picojson::array>();
    // In JSON, Data holds 128 bytes; the text form of the same command prints all 136 bytes of the
    // block, the reserved ones included.
    ASSERT_EQ(data.size(), 128u);
    EXPECT_EQ(data[0].get<int64_t>(), 1);
    EXPECT_EQ(data[2].get<int64_t>(), 255);
    // Three bytes were written, so index 3 is the first one that was filled with zero.
    EXPECT_EQ(data[3].get<int64_t>(), 0);
}

TEST_F(Tessikctl, DebugReadPrintsTheHexThatDebugWriteTakes) {
    std::vector<uint8_t> bytes(136);
    // Counts down from 255 to 120, so all 136 bytes are distinct and none is zero. A byte that is
    // lost, moved or replaced by fill shows up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(255 - i);
    const std::string block = tools::to_hex(bytes.data(), bytes.size());
    ASSERT_EQ(ctl({uri(), "debug-write", block}).status, 0);
    RunResult read = ctl({uri(), "debug-read"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, block + "\n") << "all 136 bytes, the 8 reserved ones included";

    // What one prints, the other takes back: a second device gets the same block.
    SimProcess other({"--udp", "127.0.0.1:0"});
    // Drops the newline that ends the output, leaving the 272 hex digits of 136 bytes.
    const std::string printed = read.out.substr(0, read.out.size() - 1);
    ASSERT_EQ(ctl({other.uri(), "debug-write", printed}).status, 0);
    EXPECT_EQ(ctl({other.uri(), "debug-read"}).out, read.out);

    // A short block is zero-filled, and reads back as the whole block.
    ASSERT_EQ(ctl({uri(), "debug-write", "A0b1"}).status, 0);
    // Two bytes take 4 of the 272 digits, which leaves 268 zeros. The capital A given above comes
    // back in lower case, so the output has one spelling for each block.
    EXPECT_EQ(ctl({uri(), "debug-read"}).out, "a0b1" + std::string(268, '0') + "\n");
}

// The device URI and --json may stand before the command, after it, or among its options. Each row
// must be understood as if the URI came first.
TEST_F(Tessikctl, UriAndOptionsAnywhereOnTheLine) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"status", uri()}, "Status1: 1\nStatus2: 0\nStatus3: 0\nStatus4: 0\n"},
        {{"adc-offset", "1", "3", uri()}, "Value: 147\n"},
        {{"adc-offset", "1", "3", "--json", uri()}, "{\"Value\": 147}\n"},
        {{"--json", "adc-gain", uri()}, "{\"GainValues\": [1,1]}\n"},
        {{"profile", "get", uri(), "--json"}, ""},
        {{"gsts", "--watch", "1", uri(), "--json"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = ctl(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // An empty expected text means that the exact output is not compared here; the row proves
        // that the line is accepted and prints something.
        if (c.out.empty()) {
            EXPECT_FALSE(r.out.empty());
        } else {
            EXPECT_EQ(r.out, c.out);
        }
    }
}

TEST_F(Tessikctl, ProfileRoundTripThroughFileAndStandardInput) {
    // The simulator's starting settings in the layout that profile get prints; the same text
    // serves below as input.
    const std::string expected =
        "{\n  \"adc_gain\": {\n    \"GainValues\": [1,1]\n  },\n"
        "  \"calibration_settings\": {\n    \"Reserved\": [16,32,48,64]\n"
        "  }\n}\n";
    RunResult r = ctl({uri(), "profile", "get"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);

    TempDir dir;
    // The stream is a temporary, closed at the end of the statement, so tessikctl reads the
    // complete file.
    std::ofstream(dir.path("p.json"))
        << R"({"adc_gain": {"GainValues": [2, 3]}, "calibration_settings": {"Reserved": [4, 5, 6, 7]}})";
    r = ctl({uri(), "profile", "set", dir.path("p.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ctl({uri(), "adc-gain"}).out, "GainValues: 2 3\n");
    EXPECT_EQ(ctl({uri(), "calibration"}).out, "Reserved: 4 5 6 7\n");

    // "-" stands for standard input. Feeding back the text that get printed shows that set accepts
    // it unchanged, and it also undoes the values set from the file.
    r = ctl({uri(), "profile", "set", "-"}, expected);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ctl({uri(), "profile", "get"}).out, expected);
}

// Joins times copies of piece, and gives an empty string for 0.
std::string repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST_F(Tessikctl, BadProfilesAreRefusedWithAReason) {
    struct Case {
        std::string text;
        const char* message;
    };
    // The nested text is 5 bytes times 200000, or 1000000 bytes. That is below the 1 MiB named in
    // the /dev/zero case further down, so depth and not length is the reason given. Its objects
    // are not closed either, and the depth must be reported in place of the missing end.
    const Case cases[] = {
        {"{\"adc_gain\": ", "is not a JSON object"},
        {"[1, 2]", "is not a JSON object"},
        {"", "is not a JSON object"},
        // Texts that crash a plain reader: a number past a double, objects nested deep.
        {R"({"adc_gain": {"GainValues": [1e999, 1]}})", "a number too large"},
        {repeat("{\"a\":", 200000), "nested deeper than 100 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RunResult r = ctl({uri(), "profile", "set", "-"}, c.text);
        EXPECT_EQ(r.status, 2);  // a malformed file, as a wrong value in one is
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
    }
    // Asks the device itself, as an error message alone would not show that the settings were left
    // as they were.
    EXPECT_EQ(ctl({uri(), "adc-gain"}).out, "GainValues: 1 1\n") << "nothing was changed";

    // A file that cannot be read is named with the reason, and the reason is not a JSON one.
    TempDir dir;
    // In these rows text is a path and not the profile's content. /dev/zero can be opened but has
    // no end, so a reader without a limit would not finish.
    const Case unreadable[] = {
        {"/nonexistent/p.json", "cannot read the profile /nonexistent/p.json: No such file"},
        {dir.path(""), "Is a directory"},
        {"/dev/zero", "cannot read the profile /dev/zero: longer than 1 MiB"},
    };
    for (const Case& c : unreadable) {
        SCOPED_TRACE(c.text);
        const RunResult r = ctl({uri(), "profile", "set", c.text});
        // Status 1 and not 2: the file could not be read, so there was no text to find wrong.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
    }

    // The reader's message quotes the text; bytes a terminal would act on are shown escaped.
    const RunResult binary = ctl({uri(), "profile", "set", "-"},
                                 "{\"a\": x\x9b"
                                 "2J");
    // The string above is split after \x9b because a hex escape takes in every hex digit that
    // follows, and the 2 would become part of it. Some terminals act on byte 0x9b as the start of
    // a control sequence.
    EXPECT_EQ(binary.status, 2);
    EXPECT_TRUE(has(binary.err, "near: x\\x9b2J")) << binary.err;
}

// The library alone takes what it knows of a profile and ignores the rest; the check
// names what it would have ignored or cut, before any traffic.
TEST_F(Tessikctl, ProfileTextIsCheckedBeforeAnyTraffic) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A misspelt name close to a known one gets a suggestion, as adc_gian does; one that is far
    // from all of them, such as gains, gets the list of known names. In the last row the object
    // fills bytes 0 to 35, so the text after it is reported at byte 36, where the object ends, and
    // not at the x.
    const Case cases[] = {
        {R"({"adc_gian": {"GainValues": [2, 3]}})",
         R"(unknown section "adc_gian"; did you mean "adc_gain"?)"},
        {R"({"gains": {"GainValues": [2, 3]}})",
         R"(unknown section "gains" (known: "adc_gain", "calibration_settings"))"},
        {R"({"adc_gain": {"GainValue": [2, 3]}})",
         R"(in "adc_gain": unknown field "GainValue"; did you mean "GainValues"?)"},
        {R"({"adc_gain": {}})", R"("adc_gain" has no "GainValues")"},
        {R"({"adc_gain": [2, 3]})", R"("adc_gain" must be an object)"},
        {R"({"adc_gain": {"GainValues": [1, 2, 3]}})",
         R"("adc_gain"."GainValues" has 3 values; it takes 2)"},
        {R"({"calibration_settings": {"Reserved": "1234"}})",
         R"("calibration_settings"."Reserved" must be an array of 4 numbers)"},
        {R"({"calibration_settings": {"Reserved": [1, 2, 3, 300]}})",
         R"("calibration_settings"."Reserved"[3] is 300, outside 0 to 255)"},
        {R"({"adc_gain": {"GainValues": [-1, 2]}})", R"("adc_gain"."GainValues"[0] is -1)"},
        {R"({"adc_gain": {"GainValues": [1.5, 2]}})",
         R"("adc_gain"."GainValues"[0] is not a whole number)"},
        {R"({"adc_gain": {"GainValues": [true, 2]}})",
         R"("adc_gain"."GainValues"[0] is not a number)"},
        {R"({"adc_gain": {"GainValues": [2, 3]}} x)", "text after the JSON object, at byte 36"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RunResult r = ctl({uri(), "profile", "set", "-"}, c.text);
        EXPECT_EQ(r.status, 2);
        // Each message follows the same lead, which names the source of the text, so the reason
        // must come directly after it.
        EXPECT_TRUE(has(r.err, "the profile in standard input was not applied: " + c.message))
            << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ctl({uri(), "adc-gain"}).out, "GainValues: 1 1\n") << "nothing was sent";

    // --lenient hands the text to the library, which stores the low byte of 300.
    const RunResult lenient =
        ctl({uri(), "profile", "set", "--lenient", "-"},
            R"({"calibration_settings": {"Reserved": [1, 2, 3, 300]}, "x": 1})");
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    // 300 is 256 + 44, so 44 is stored. The unknown section x did not stop the rest from being
    // applied.
    EXPECT_EQ(ctl({uri(), "calibration"}).out, "Reserved: 1 2 3 44\n");

    // A value the device refuses is a value error, as for every other command.
    const RunResult refused =
        ctl({uri(), "profile", "set", "-"}, R"({"adc_gain": {"GainValues": [0, 1]}})");
    // A gain of 0 passes the check of the text, so the command does reach the device. The refusal
    // comes from there and gives status 3, not the 2 of a malformed profile.
    EXPECT_EQ(refused.status, 3);
    EXPECT_TRUE(has(refused.err, "profile set on " + uri() +
                                     " failed: TESSIK_VALUE_ERROR (-3): Response 'errv' "
                                     "received; the device rejected the values"))
        << refused.err;
}

// A model file replaces the values it names and leaves the others: Text2 is absent from it and
// keeps its starting text.
TEST(TessikctlModel, TheSimulatorStandsInForTheInstrumentOfAModelFile) {
    TempDir dir;
    std::ofstream(dir.path("model.json")) << R"({
        "identity": {"Text1": "BENCH-7", "IdentityNumber": 77},
        "adc_offset": [[5, 6]],
        "calibration_settings": {"Reserved": [9, 8, 7, 6]}
    })";
    SimProcess sim({"--udp", "127.0.0.1:0", "--model", dir.path("model.json")});
    RunResult r = ctl({sim.uri(), "identity"});
    EXPECT_TRUE(has(r.out, "Text1: BENCH-7\nText2: resistance meter\n")) << r.out;
    EXPECT_TRUE(has(r.out, "IdentityNumber: 77\n")) << r.out;
    // The model has a single row, so row 0, column 1 gives 6. Row 1 does not exist, and the next
    // read is refused as a value error.
    EXPECT_EQ(ctl({sim.uri(), "adc-offset", "0", "1"}).out, "Value: 6\n");
    EXPECT_EQ(ctl({sim.uri(), "adc-offset", "1", "0"}).status, 3) << "no such row";
    EXPECT_EQ(ctl({sim.uri(), "calibration"}).out, "Reserved: 9 8 7 6\n");

    // The text is 17 bytes long, one more than the field holds. The simulator must refuse it at
    // the start and not cut it.
    std::ofstream(dir.path("bad.json")) << R"({"identity": {"Text2": "seventeen bytes!!"}})";
    // Started through run_process and not SimProcess, because here the simulator is expected to
    // exit with an error and gives no URI to connect to.
    r = tools::run_process(
        {TESSIK_SIM_PATH, "--udp", "127.0.0.1:0", "--model", dir.path("bad.json")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tessik-sim: --model " + dir.path("bad.json") +
                         ": identity.Text2 is 17 bytes long; the device has 16\n");
}

TEST_F(Tessikctl, WatchRepeatsOnceASecondForTheGivenTime) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = ctl({uri(), "status", "--watch", "2"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.err;
    // Two seconds at the default interval give samples at 0, 1 and 2: both ends count, so there
    // are three.
    EXPECT_TRUE(has(r.out, "[0 s]\nStatus1: 1\n") && has(r.out, "[1 s]\n") && has(r.out, "[2 s]\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "[3 s]"));
    // The last sample is due at 2 s; the bound is 100 ms lower to leave some slack.
    EXPECT_GE(took, std::chrono::milliseconds(1900));

    const RunResult json = ctl({uri(), "resistances", "--json", "--watch", "1"});
    EXPECT_EQ(json.status, 0);
    // The newline before the second object shows that each sample has its own line, with its time
    // as the first field.
    EXPECT_TRUE(has(json.out, "{\"Second\": 0, \"ValuesA\": [100000,220000]") &&
                has(json.out, "\n{\"Second\": 1, "))
        << json.out;
}

// The newline at the end of the text adds no empty line, so the size is the number of lines
// printed; empty lines within the text are kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A watch's samples as they came: each line's time and the rest of it. A sample that runs
// late skips the ticks it missed (a loaded machine may), so the times only grow by whole
// intervals; the first is at 0.
struct Samples {
    // Both vectors have the same length, and equal indexes belong to the same line.
    std::vector<double> seconds;
    std::vector<std::string> rests;
};

// Splits each line into before, time, after and the rest. With before {"Second": and a blank, and
// after a comma and a blank, the line {"Second": 0.05, "Value": 147} gives 0.05 and "Value": 147}.
// Lines of another shape are skipped, so callers compare the number of lines with the number of
// samples to notice them.
Samples samples_of(const std::vector<std::string>& lines, const std::string& before,
                   const std::string& after) {
    Samples out;
    for (const std::string& line : lines) {
        // rfind with position 0 tests the start of the line alone. An empty before matches every
        // line, so a CSV header must be removed first, or stod would throw on the word Second.
        if (line.rfind(before, 0) != 0) continue;
        // The search starts behind the prefix, so that a separator within the prefix itself is not
        // taken for the end of the time.
        const size_t end = line.find(after, before.size());
        if (end == std::string::npos) continue;
        out.seconds.push_back(std::stod(line.substr(before.size(), end - before.size())));
        out.rests.push_back(line.substr(end + after.size()));
    }
    return out;
}

// A watch's lines below its header line, which must be header (none when it is empty).
std::vector<std::string> lines_after_header(const std::string& out, const std::string& header) {
    std::vector<std::string> lines = lines_of(out);
    if (header.empty()) return lines;
    // ASSERT_FALSE cannot be used in a function that returns a value. The check therefore only
    // records the failure, and the next line returns before front() would be called on an empty
    // vector.
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return lines;
    EXPECT_EQ(lines.front(), header);
    lines.erase(lines.begin());
    return lines;
}

// Checks that the times start at 0, grow, and are whole multiples of interval. There may be at
// most most of them: 0.3 s at 0.1 s gives 3 + 1 = 4. Fewer are accepted, because late samples skip
// ticks.
void expect_ticks(const Samples& samples, double interval, size_t most) {
    // A failed assertion leaves this function but not the caller, which goes on with its own
    // checks.
    ASSERT_FALSE(samples.seconds.empty());
    EXPECT_LE(samples.seconds.size(), most);
    EXPECT_EQ(samples.seconds.front(), 0);
    for (size_t i = 1; i < samples.seconds.size(); ++i) {
        const double ticks = samples.seconds[i] / interval;
        // Decimal intervals are not exact in binary, so 0.15 / 0.05 need not be exactly 3; the
        // nearest whole number is compared with a small tolerance.
        EXPECT_NEAR(ticks, std::round(ticks), 1e-6) << samples.seconds[i];
        EXPECT_GT(samples.seconds[i], samples.seconds[i - 1]);
    }
}

// Every reading watches, at intervals below a second, in each form: a header line (CSV),
// one line a sample, and the summary on standard error.
TEST_F(Tessikctl, WatchTakesSamplesAtItsIntervalInEachFormAndSummarises) {
    struct Case {
        std::vector<std::string> args;
        std::string header;         // CSV only
        std::string before, after;  // around a sample's time
        std::string rest;           // what follows the time on every sample's line
        double interval;
        // The watch's length divided by its interval, plus one for the sample at 0.
        size_t most;
    };
    // The rows differ in command, form and interval. The last gives no form option and so prints
    // text, where a time line such as [0.05 s] has nothing after its closing bracket.
    const Case cases[] = {
        {{"status", "--watch", "0.3", "--interval", "0.1", "--csv"},
         "Second,Status1,Status2,Status3,Status4,Error",
         "",
         ",",
         "1,0,0,0,",
         0.1,
         4},
        {{"adc-offset", "1", "3", "--watch", "0.1", "--interval", "0.05", "--json"},
         "",
         "{\"Second\": ",
         ", ",
         "\"Value\": 147}",
         0.05,
         3},
        {{"adc-gain", "--watch", "0.1", "--interval", "0.05"}, "", "[", " s]", "", 0.05, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        std::vector<std::string> args{uri()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = ctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The CSV header is checked and taken off here, so that the lines left are samples in all
        // three forms.
        std::vector<std::string> lines = lines_after_header(r.out, c.header);
        const Samples samples = samples_of(lines, c.before, c.after);
        expect_ticks(samples, c.interval, c.most);
        for (const std::string& rest : samples.rests) EXPECT_EQ(rest, c.rest);
        if (c.rest.empty()) {  // text: each time line is followed by the record
            // A text sample takes two lines, the time at even indexes and the record at odd ones.
            // The bound i + 1 keeps the last access inside the vector if the record of the last
            // sample is missing.
            for (size_t i = 0; i + 1 < lines.size(); i += 2)
                EXPECT_EQ(lines[i + 1], "GainValues: 1 1");
            EXPECT_EQ(lines.size(), 2 * samples.seconds.size());
        } else {
            // One line for each sample, so a line that samples_of skipped would make the counts
            // differ.
            EXPECT_EQ(lines.size(), samples.seconds.size());
        }
        // The count in the summary must be the number of samples printed, which can be lower than
        // the largest possible number on a slow machine.
        EXPECT_TRUE(has(r.err, "tessikctl: " + std::to_string(samples.seconds.size()) +
                                   " samples of " + c.args.front() + " in "))
            << r.err;
        EXPECT_TRUE(has(r.err, " s, 0 failed; ")) << r.err;
        // The summary is the single line on standard error, so a program can read standard output
        // without it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The simulator's status does not change, so the least, greatest and mean value of each field
    // are equal.
    const RunResult status = ctl({uri(), "status", "--watch", "0.1", "--interval", "0.05"});
    EXPECT_TRUE(has(status.err, "; Status1 min 1 max 1 mean 1; Status2 min 0 max 0 mean 0; "))
        << status.err;
}

// A failed sample is a line with its cause and the watch goes on; the summary counts the
// failures by cause, and the exit status is the failure's.
TEST(TessikctlWatch, FailedSamplesAreLinesWithTheirCauseAndTheWatchGoesOn) {
    // The fault applies to each status answer, so every sample of the watch fails.
    SimProcess sim({"--udp", "127.0.0.1:0", "--fault", "gsts=errd"});
    const std::string cause = "TESSIK_ERROR (-1): Response 'errd' received";
    struct Case {
        const char* form;
        std::string header, before, after, rest;
    };
    // In CSV the four status fields stay empty: after the time and its comma come four more commas
    // and then the cause, which keeps it in the Error column. The row with -v uses the text form,
    // where the cause stands on the time line itself.
    const Case cases[] = {
        {"--json", "", "{\"Second\": ", ", ", "\"Error\": \"" + cause + "\"}"},
        {"--csv", "Second,Status1,Status2,Status3,Status4,Error", "", ",", ",,,," + cause},
        {"-v", "", "[", " s] failed: ", cause},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const RunResult r =
            ctl({sim.uri(), "status", "--watch", "0.15", "--interval", "0.05", c.form});
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<std::string> lines = lines_after_header(r.out, c.header);
        const Samples samples = samples_of(lines, c.before, c.after);
        expect_ticks(samples, 0.05, 4);
        EXPECT_GE(samples.seconds.size(), 2u) << r.out;  // it went on after the first
        // A failed sample has no record below it, so the text form too gives one line for each
        // sample here.
        EXPECT_EQ(lines.size(), samples.seconds.size()) << r.out;
        for (const std::string& rest : samples.rests) EXPECT_EQ(rest, c.rest);
        // All samples failed, so the same number must appear as the total of failures and as the
        // count beside their one cause.
        const std::string n = std::to_string(samples.seconds.size());
        EXPECT_TRUE(has(r.err, " s, " + n + " failed; failed " + n + "x: " + cause + "\n"))
            << r.err;
    }
}

// Ctrl-C ends a watch at once, with its summary and without a failure.
TEST_F(Tessikctl, WatchEndsOnSigintWithItsSummary) {
    tools::ChildProcess watch(
        {TESSIKCTL_PATH, uri(), "status", "--watch", "60", "--interval", "0.05", "--csv"});
    // Waits for the header and two samples, so that the watch is under way when the signal is
    // sent. A signal sent right after the start could arrive before the program is ready to handle
    // it.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(watch.read_line(std::chrono::seconds(10)));
    const auto start = std::chrono::steady_clock::now();
    watch.send_signal(SIGINT);
    EXPECT_EQ(watch.wait(std::chrono::seconds(10)), 0);
    // Without the signal the watch would run for 60 seconds, so an end within 5 shows that the
    // signal stopped it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(has(watch.err(), " samples of status in ")) << watch.err();
}

TEST_F(Tessikctl, AnswerThatCannotBeWrittenIsAFailure) {
    // Covers a single answer, a watch and a profile, which all have to notice that their output
    // was lost.
    for (const char* command : {"status", "status --watch 1", "profile get"}) {
        SCOPED_TRACE(command);
        // The shell is needed for the redirection, and it also splits a command such as "status
        // --watch 1" into words. On Linux, writes to /dev/full fail as on a full disk. With exec
        // the shell is replaced, so the exit status is tessikctl's own.
        const RunResult r = tools::run_process(
            {"/bin/sh", "-c",
             std::string("exec ") + TESSIKCTL_PATH + " " + uri() + " " + command + " >/dev/full"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "cannot write the answer to standard output")) << r.err;
    }
}

TEST_F(Tessikctl, VerboseShowsTheLibraryLog) {
    // The fixture's own simulator answers properly, so a second one with a fault is started to
    // give the library something to log.
    SimProcess faulty({"--udp", "127.0.0.1:0", "--fault", "gsts=errd"});
    const RunResult r = ctl({faulty.uri(), "-v", "status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Response 'errd' received")) << r.err;
    EXPECT_TRUE(has(r.err, "zerosync: started")) << r.err;
    // Without -v only the warning and error lines, as the cause of the failure.
    const RunResult quiet = ctl({faulty.uri(), "status"});
    EXPECT_TRUE(has(quiet.err, "TESSIK_ERROR (-1): Response 'errd' received; ")) << quiet.err;
    EXPECT_FALSE(has(quiet.err, "zerosync: started")) << quiet.err;
}

struct Failure {
    // The fault is also the name of the test, so it must be unique among the rows and hold only
    // letters, digits and underscores, as Google Test requires.
    const char* fault;
    int status;
    // Must follow directly after "failed: ", unlike cause and sentence, which may stand anywhere
    // on standard error.
    const char* message;  // the code
    const char* cause;    // what the library logged
    const char* sentence;
};

// Google Test finds this by the name and namespace of its argument. Failure messages then show the
// fault and not the raw bytes of the struct.
void PrintTo(const Failure& f, std::ostream* os) {
    *os << f.fault;
}

// Starts no simulator itself, since each case needs one with its own fault.
class TessikctlFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(TessikctlFailure, OneLineNamingCodeUriAndWhatToCheck) {
    const Failure& f = GetParam();
    SimProcess sim({"--udp", "127.0.0.1:0", "--fault", std::string("gsts=") + f.fault});
    // The limit is longer than ctl's usual 30 seconds because the silent case waits 10 seconds for
    // an answer and the lost case goes through several attempts.
    const RunResult r = ctl({sim.uri(), "status"}, "", std::chrono::seconds(60));
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.out, "") << "a failed command prints no record";
    EXPECT_TRUE(has(r.err, "status on " + sim.uri() + " failed: " + f.message)) << r.err;
    EXPECT_TRUE(has(r.err, f.cause)) << r.err;
    EXPECT_TRUE(has(r.err, f.sentence)) << r.err;
    EXPECT_TRUE(has(r.err, "check")) << r.err;
    // The message must be a single line; an extra log line on standard error would raise the
    // count.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Words from inside the library mean nothing to a user and must not get into the message.
    for (const char* jargon : {"uint8_t", "nevermind", "error 11", "zerosync"})
        EXPECT_FALSE(has(r.err, jargon)) << r.err;
}

// In these rows the exit status is the result code without its sign, for example TESSIK_TIMEOUT
// (-5) gives 5. Status 2 does not occur, as it stands for a wrong command line or profile. The
// foreign row leaves cause empty, so its logged reason is not compared.
INSTANTIATE_TEST_SUITE_P(
    ByResultCode, TessikctlFailure,
    ::testing::Values(Failure{"errv", 3, "TESSIK_VALUE_ERROR (-3): Response 'errv' received; ",
                              "Response 'errv' received; the device rejected",
                              "the device rejected"},
                      Failure{"errd", 1, "TESSIK_ERROR (-1): Response 'errd' received; ",
                              "Response 'errd' received; the device reported an error",
                              "the device reported an error"},
                      Failure{"foreign", 1, "TESSIK_ERROR (-1): ", "", "does not fit the command"},
                      // The library's words for a time-out say what the code says.
                      Failure{"silent", 5, "TESSIK_TIMEOUT (-5): ",
                              "TESSIK_TIMEOUT (-5): the device did not answer",
                              "did not answer within the 10-second wait"},
                      Failure{"lost", 4, "TESSIK_NO_DEVICE (-4): ",
                              "the resynchronisation got no byte back; 4 resynchronisation "
                              "attempts failed: the device is lost; ",
                              "could not be reached"}),
    [](const ::testing::TestParamInfo<Failure>& info) { return info.param.fault; });

TEST(TessikctlShapes, ReadsAnswersInAnyShapeAndRefusesABadCrc) {
    const std::string resistances = "ValuesA: 100000 220000\nValuesB: 4700 10000 47000 1000000\n";
    struct Case {
        const char* fault;
        int status;
    };
    // Three of the faults must be read as the normal answer; the bad checksum must end in an
    // error.
    const Case cases[] = {{"zeros", 0}, {"split", 0}, {"join", 0}, {"badcrc", 1}};
    TempDir dir;
    for (const Case& c : cases) {
        const std::vector<std::string> faults{"--fault", std::string("gres=") + c.fault};
        // The terminal's path takes the name of the fault, so each simulator in the shared folder
        // gets a path of its own.
        std::vector<std::string> udp{"--udp", "127.0.0.1:0"}, pty{"--pty", dir.path(c.fault)};
        udp.insert(udp.end(), faults.begin(), faults.end());
        pty.insert(pty.end(), faults.begin(), faults.end());
        // Each fault is tried over UDP and over a pseudo-terminal, with a new simulator each time.
        for (const auto& args : {udp, pty}) {
            SimProcess sim(args);
            SCOPED_TRACE(sim.uri() + " " + c.fault);
            const RunResult r = ctl({sim.uri(), "resistances"});
            EXPECT_EQ(r.status, c.status) << r.err;
            // A record with a wrong checksum must not be printed at all, not even in part.
            EXPECT_EQ(r.out, c.status == 0 ? resistances : "");
            if (c.status != 0) {
                EXPECT_TRUE(has(r.err, "TESSIK_ERROR (-1): response CRC mismatch; ")) << r.err;
            }
            // The fault is set for gres alone, so this second command gets a normal answer, unless
            // bytes left over from the first are taken for it.
            EXPECT_EQ(ctl({sim.uri(), "status"}).status, 0) << "the stream is in step again";
        }
    }
}

TEST(TessikctlUsage, MalformedUrisAndArgumentsGetUsageNotACrash) {
    // No simulator runs here; the lines must be refused for their own content. Several values lie
    // just past a limit: 256 and 0x100 are one more than a byte holds, and 274 hex digits are 137
    // bytes where the block has 136.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"udp://127.0.0.1:5000"},
        {"nocolon", "status"},
        {"", "status"},
        {"tcp://127.0.0.1:5000", "status"},
        {"udp://127.0.0.1", "status"},
        {"udp://localhost:5000", "status"},
        {"udp://127.0.0.1:0", "status"},
        {"udp://127.0.0.1:5000/", "status"},
        {"ovra:127.0.0.1/1", "status"},
        {"ovra://127.0.0.1/zz", "status"},
        {"ovra://127.0.0.1:49150/1", "status"},
        {"ovra://127.0.0.1/" + std::string(25, '1'), "status"},
        {"com:///" + std::string(1100, 'x'), "status"},
        {"udp://" + std::string(5000, '1') + ":5", "status"},
        {"udp://127.0.0.1:5000", "nonsense"},
        {"udp://127.0.0.1:5000", "adc-offset", "1"},
        {"udp://127.0.0.1:5000", "adc-offset", "1", "256"},
        {"udp://127.0.0.1:5000", "adc-offset", "1", "-1"},
        {"udp://127.0.0.1:5000", "sync", "x"},
        {"udp://127.0.0.1:5000", "sync", "0x"},
        {"udp://127.0.0.1:5000", "sync", "0x100"},
        {"udp://127.0.0.1:5000", "sync", "+7"},
        {"udp://127.0.0.1:5000", "sync", std::string(40, '9')},
        {"udp://127.0.0.1:5000", "debug-write", "abc"},
        {"udp://127.0.0.1:5000", "debug-write", std::string(274, '0')},
        {"udp://127.0.0.1:5000", "status", "--watch", "0"},
        {"udp://127.0.0.1:5000", "reset", "--watch", "2"},
        {"udp://127.0.0.1:5000", "status", "--watch", "2", "--interval", "0.01"},
        {"udp://127.0.0.1:5000", "status", "--interval", "0.5"},
        {"udp://127.0.0.1:5000", "status", "--watch", "1", "--csv", "--json"},
        {"udp://127.0.0.1:5000", "profile"},
        {"udp://127.0.0.1:5000", "profile", "set"},
    };
    for (const auto& args : cases) {
        std::string shown;
        // Quotes make empty words visible in the trace, and the cut at 40 characters keeps the
        // words of thousands of characters readable.
        for (const std::string& a : args) shown += "'" + a.substr(0, 40) + "' ";
        SCOPED_TRACE(shown);
        const RunResult r = ctl(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
        // Usage errors go to standard error alone, so a script that captures the answer gets
        // nothing.
        EXPECT_EQ(r.out, "");
    }
    // Help that was asked for is an answer: it goes to standard output with status 0.
    const RunResult help = ctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(has(help.out, "profile")) << help.out;
}

// A wrong line names the wrong word and the nearest right one, in place of CLI11's text.
TEST(TessikctlUsage, NamesTheWrongWordAndTheNearestRightOne) {
    // Nothing needs to listen at this address, as each line is refused before a device would be
    // used.
    const std::string uri = "udp://127.0.0.1:5000";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"stauts"}, "tessikctl: unknown command 'stauts'; did you mean 'status'?\n"},
        {{uri, "statsu"}, "tessikctl: unknown command 'statsu'; did you mean 'status'?\n"},
        {{uri, "GINF"}, "tessikctl: unknown command 'GINF'; did you mean 'ginf'?\n"},
        {{"xyzzy", uri}, "tessikctl: unknown command 'xyzzy'; the nearest command is "},
        {{uri, "profile", "gett"},
         "tessikctl: unknown command 'gett' after 'profile'; did you mean 'get'?\n"
         "Run 'tessikctl profile --help' for the usage.\n"},
        {{uri, "profile"},
         "tessikctl: no command given after 'profile'; give one of get and set\n"},
        {{uri}, "tessikctl: no command given\nRun 'tessikctl --help' for the usage.\n"},
        {{uri, "status", "--jsno"},
         "tessikctl: unknown option '--jsno'; did you mean '--json'?\n"
         "Run 'tessikctl status --help' for the usage.\n"},
        {{uri, "reset", "--watch", "2"}, "tessikctl: '--watch' is an option of "},
        {{"adc-offset", uri, "1", "2"},
         "tessikctl: SELECTOR1: 'udp://127.0.0.1:5000' looks like a device URI; give it before "
         "the command or after all of the command's arguments\n"},
        {{"debug-write", uri, "00"}, "looks like a device URI"},
        {{"profile", "set", "COM:///dev/ttyS0", "p.json"},
         "FILE: 'COM:///dev/ttyS0' looks like a device URI"},
        {{uri, "reset", uri},
         "tessikctl: unexpected argument 'udp://127.0.0.1:5000'; a command "
         "takes one device URI\n"},
        {{"status"},
         "tessikctl: status needs the device's URI, before or after the command: tessikctl URI "
         "status\n"},
        {{"scan", uri},
         "tessikctl: HOST: 'udp://127.0.0.1:5000' is a device URI; this command takes a server's "
         "address, such as 127.0.0.1\n"},
        {{uri, "scan"}, "tessikctl: scan takes a host, not a device URI\n"},
        {{uri, "--jsno"}, "tessikctl: unknown option '--jsno'; did you mean '--json'?\n"},
        {{std::string(100000, 's')}, "tessikctl: unknown command 'sss"},
        {{uri, "st\x1b[2J"}, "unknown command 'st\\x1b[2J'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front().substr(0, 20));
        const RunResult r = ctl(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The expected text may be just a part of the message: the xyzzy row ends before the
        // suggested name, so it does not depend on which command is nearest.
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
        // One row passes a word of 100000 characters; the message may show its beginning but not
        // repeat all of it.
        EXPECT_LT(r.err.size(), 400u) << "a long word is cut short";
    }
}

TEST(TessikctlPty, RunsOverTheSerialLinkAndStaysInStepAfterAnError) {
    TempDir dir;
    // Declared after dir, so the simulator is destroyed first and its terminal's folder exists for
    // as long as it runs. The two faults apply to different commands, and adc-offset is answered
    // normally.
    SimProcess sim({"--pty", dir.path("ttySIM0"), "--fault", "gsts=errd", "--fault", "gres=split"});
    const std::string uri = "com://" + dir.path("ttySIM0");
    RunResult r = ctl({uri, "adc-offset", "0", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Value: 130\n");
    // "errd" makes the library resynchronise with zero bytes over the terminal.
    r = ctl({uri, "-v", "status"});
    EXPECT_EQ(r.status, 1);
    // This line of the library's log is the proof that the resynchronisation finished; it is shown
    // because of -v.
    EXPECT_TRUE(has(r.err, "zerosync: completed")) << r.err;
    // The answer to this command arrives in pieces, and it must still be read correctly after the
    // failed command before it.
    r = ctl({uri, "resistances"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ValuesA: 100000 220000\nValuesB: 4700 10000 47000 1000000\n");
}

// A device that cannot be opened: the runtime's own reason; a URI it refuses is a usage
// error, with the forms a URI takes.
TEST(TessikctlUsage, DeviceThatCannotBeOpenedIsNamedWithTheReason) {
    struct Case {
        std::string uri;
        int status;
        std::string message;
    };
    // Status 2 is for URIs whose form is refused, status 1 for well-formed ones whose port cannot
    // be opened. The hint in brackets depends on the port's name: "com:" gives none, so its
    // message has no hint.
    const Case cases[] = {
        {"nocolon", 2, "unknown device URI nocolon"},
        {"tcp://127.0.0.1:5000", 2, "unknown device type"},
        {"udp://localhost:5000", 2,
         "not a dotted IPv4 address: 'localhost'; failed to create udp device"},
        {"udp://127.0.0.1:5000/", 2, "invalid port 0"},
        {"udp://127.0.0.1:70000", 2, "invalid port 70000"},
        {"com:///nonexistent/ttyX", 1,
         "unable to open port /nonexistent/ttyX; failed to create serial device "
         "(/nonexistent/ttyX does not exist; tessikctl ports lists the serial ports)"},
        // The hint names the port the runtime logged, whatever its name holds.
        {"com:///nonexistent/a; b", 1,
         "unable to open port /nonexistent/a; b; failed to create serial device "
         "(/nonexistent/a; b does not exist; tessikctl ports lists the serial ports)"},
        {"com:", 1, "unable to open port; failed to create serial device"},
        {"com:///", 1, "unable to open port /; failed to create serial device;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const RunResult r = ctl({c.uri, "status"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(has(r.err, "cannot open " + c.uri + ": TESSIK_ERROR (-1): " + c.message))
            << r.err;
        // Compares two truth values, so the reminder of the URI forms must appear with status 2
        // and must be absent with status 1.
        EXPECT_EQ(has(r.err, "a device URI reads com:///dev/ttyUSB0"), c.status == 2) << r.err;
    }

    // A port that another program holds locked.
    TempDir dir;
    SimProcess sim({"--pty", dir.path("ttySIM0")});
    // The test process takes the lock itself, so the message must give its own process number and
    // the name tools_tests.
    const int held = open(dir.path("ttySIM0").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const RunResult locked = ctl({sim.uri(), "status"});
    // Closed before the checks, as the result is already stored; this gives up the lock that the
    // last run below needs to find free.
    close(held);
    EXPECT_EQ(locked.status, 1);
    EXPECT_TRUE(has(locked.err, "unable to open locked port " + dir.path("ttySIM0") +
                                    "; failed to create serial device (" + dir.path("ttySIM0") +
                                    " is held by process " + std::to_string(getpid()) +
                                    " (tools_tests), which locks it)"))
        << locked.err;
    EXPECT_EQ(ctl({sim.uri(), "status"}).status, 0) << "free again";

    // Root may open the port whatever its permissions are, so the case needs a process with fewer
    // rights, and only root can start one as another user. The skip comes last, after the checks
    // that any user can run.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "the permission case needs root and setpriv, to run tessikctl as nobody";
    // setpriv changes the user and group and drops the extra groups, so that no membership kept
    // from root gives access to the terminal.
    const RunResult denied =
        tools::run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            TESSIKCTL_PATH, sim.uri(), "status"});
    EXPECT_EQ(denied.status, 1);
    EXPECT_TRUE(has(denied.err, "(this user may not read and write " + dir.path("ttySIM0")))
        << denied.err;
}

}  // namespace
