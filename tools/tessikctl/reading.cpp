/*
 * Runs a command's callback and turns the outcome into output: values and failed watch samples go
 * to standard output, while the failure line of a single or last call and the closing summary go
 * to standard error. Both run_once and run_watch call log.begin() before command.run and pass a
 * bad result to explain, which reads that log. CSV columns come from command.describe rather than
 * from a sample, so the header and the rows of failed samples need no answer from the device.
 * run_watch feeds every outcome to Summary before printing it.
 */
#include "reading.h"

#include "bridge.h"
#include "results.h"

#include <tessik.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

namespace ctl {
namespace {

using steady = std::chrono::steady_clock;

// One failed call: its line on standard error, its short cause for a sample's line and the
// summary, its exit status, and whether the device (or the server before it) is gone.
struct Failure {
    std::string line;
    std::string cause;
    int status;
    bool lost;
};

// Looks for a bridge code first, but only for the two results a bridge failure can have; a timeout
// or a refused value goes straight to the library's own wording. In the bridge case the exit
// status decides whether the device counts as lost, not the result code.
Failure explain(const Command& command, const std::string& uri, int result, const DeviceLog& log) {
    const std::string logged = log.cause();
    const std::string head = "tessikctl: " + std::string(command.name) + " on " + uri + " failed: ";
    const std::string tail = "; -v shows the library's whole log";
    // A bridge failure: TESSIK_NO_DEVICE when the link to the server is gone, else TESSIK_ERROR.
    if (result == TESSIK_ERROR || result == TESSIK_NO_DEVICE) {
        if (const auto code = log.bridge_code()) {
            const BridgeFailure bridge = explain_exchange_failure(*code);
            return {head + bridge.text + tail, bridge.text, bridge.status,
                    bridge.status == tools::kExitUnreachable};
        }
    }
    return {failure_line(command.name, uri, result, logged),
            result_name(result) + (logged.empty() ? "" : ": " + logged), exit_status(result),
            result == TESSIK_NO_DEVICE};
}

// A CSV field: quoted when it holds a separator, a quote or a line end.
std::string csv_field(const std::string& text) {
    // Inside quotes a quote is doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + '"';
}

// The record's values as CSV fields, joined by commas.
std::string csv_values(const Record& record) {
    std::string line;
    bool first = true;
    // Uses flat() as csv_header does, so values line up with their columns only while describe
    // names the same fields, in the same order and with the same array lengths, as run fills in.
    for (const auto& [name, value] : record.flat()) {
        line += first ? "" : ",";
        first = false;
        line += csv_field(value.is<std::string>() ? value.get<std::string>() : value.to_str());
    }
    return line;
}

// With time and fields A and B this gives "Second,A,B,Error". Without describe only the time
// columns remain, or an empty line when there is no time.
std::string csv_header(const Command& command, bool with_time) {
    Record names;
    if (command.describe) command.describe(names);
    std::string line = with_time ? "Second" : "";
    for (const auto& [name, value] : names.flat())
        line += (line.empty() ? "" : ",") + csv_field(name);
    return line + (with_time ? ",Error" : "") + '\n';
}

// Each value's smallest, largest and mean over the samples that brought one.
class Summary {
public:
    void add(const Record& record) {
        ++good_;
        for (const auto& [name, value] : record.flat()) {
            // Texts have no minimum or mean; the sample still counts as good.
            if (!value.is<int64_t>()) continue;
            const double x = static_cast<double>(value.get<int64_t>());
            auto found = std::find_if(values_.begin(), values_.end(),
                                      [&](const Value& v) { return v.name == name; });
            if (found == values_.end()) {
                // The first value seeds min and max, while sum and count start at 0 because the
                // shared lines below add it.
                values_.push_back({name, x, x, 0, 0});
                // push_back may move the elements, so the old iterator can't be used any more.
                found = values_.end() - 1;
            }
            found->min = std::min(found->min, x);
            found->max = std::max(found->max, x);
            found->sum += x;
            ++found->count;
        }
    }
    // Groups failures by the exact cause text, in order of first appearance.
    void fail(const std::string& cause) {
        auto found = std::find_if(failures_.begin(), failures_.end(),
                                  [&](const auto& f) { return f.first == cause; });
        if (found == failures_.end())
            failures_.emplace_back(cause, 1);
        else
            ++found->second;
        ++failed_;
    }
    std::string line(const std::string& what, double seconds) const {
        std::string text = "tessikctl: " + std::to_string(good_ + failed_) + " samples of " + what +
                           " in " + seconds_text(seconds) + " s, " + std::to_string(failed_) +
                           " failed";
        // The count is never 0 here, since add() raises it right after creating an entry. Values
        // 2, 4 and 9 give min 2, max 9, mean 5.
        for (const Value& v : values_)
            text += "; " + v.name + " min " + number(v.min) + " max " + number(v.max) + " mean " +
                    number(v.sum / static_cast<double>(v.count));
        for (const auto& [cause, count] : failures_)
            text += "; failed " + std::to_string(count) + "x: " + cause;
        return text;
    }

private:
    struct Value {
        std::string name;
        double min, max, sum;
        long count;
    };
    static std::string number(double x) {
        char text[64];
        // Whole numbers of up to ten digits print in full; longer ones are rounded to exponent
        // form.
        std::snprintf(text, sizeof text, "%.10g", x);
        return text;
    }
    std::vector<Value> values_;
    std::vector<std::pair<std::string, long>> failures_;
    long good_ = 0;
    long failed_ = 0;
};

void print_sample(const Record& record, OutputForm form, const std::string& second) {
    switch (form) {
        case OutputForm::json:
            // The second is passed as JSON text, so it appears as a number without quotes.
            std::cout << record.to_json({{"Second", second}});
            break;
        case OutputForm::csv: {
            // The last comma leaves the Error column empty.
            std::cout << second << "," << csv_values(record) << ",\n";
            break;
        }
        case OutputForm::text:
            std::cout << "[" << second << " s]\n" << record.to_text();
            break;
    }
}

void print_failed_sample(const Command& command, const std::string& cause, OutputForm form,
                         const std::string& second) {
    switch (form) {
        case OutputForm::json:
            std::cout << "{\"Second\": " << second
                      << ", \"Error\": " << picojson::value(cause).serialize() << "}\n";
            break;
        case OutputForm::csv: {
            Record names;
            if (command.describe) command.describe(names);
            // One comma for each value column plus the one before the cause: with two values,
            // "3,,,cause" fills the four columns of the header.
            std::cout << second << std::string(names.flat().size(), ',') << "," << csv_field(cause)
                      << '\n';
            break;
        }
        case OutputForm::text:
            std::cout << "[" << second << " s] failed: " << cause << '\n';
            break;
    }
}

}  // namespace

bool output_written() {
    // Buffered output may fail only when it is flushed, so the stream is tested afterwards.
    std::cout.flush();
    if (std::cout) return true;
    std::cerr << "tessikctl: cannot write the answer to standard output; check where it goes "
                 "(a full disk, a closed pipe or file)\n";
    return false;
}

std::string seconds_text(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string out = text;
    // The decimal point stops the trimming, so zeros before it survive: "100.000" becomes "100."
    // and then "100", and "0.050" becomes "0.05".
    out.erase(out.find_last_not_of('0') + 1);
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

int run_once(const Command& command, const Arguments& args, int handle, const std::string& uri,
             OutputForm form, DeviceLog& log) {
    Record record;
    log.begin();
    const int result = command.run(handle, args, record);
    if (result != TESSIK_OK) {
        const Failure failure = explain(command, uri, result, log);
        std::cerr << failure.line << '\n';
        return failure.status;
    }
    if (form == OutputForm::json) {
        std::cout << record.to_json();
    } else if (form == OutputForm::csv) {
        std::cout << csv_header(command, false) << csv_values(record) << '\n';
    } else {
        std::cout << record.to_text();
    }
    return output_written() ? tools::kExitDone : tools::kExitFailed;
}

int run_watch(const Command& command, const Arguments& args, int handle, const std::string& uri,
              OutputForm form, const Watch& watch, const tools::stop_set& stop_signals,
              DeviceLog& log) {
    if (form == OutputForm::csv) std::cout << csv_header(command, true);
    Summary summary;
    int status = tools::kExitDone;
    const steady::time_point start = steady::now();
    // Tick k is counted from the start, not from the previous sample, so small delays don't add
    // up.
    const auto at = [&](long k) {
        return start + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(
                           watch.interval_s * static_cast<double>(k)));
    };
    for (long k = 0;;) {
        // This is the planned time of the tick, not the measured one.
        const std::string second = seconds_text(watch.interval_s * static_cast<double>(k));
        Record record;
        log.begin();
        const int result = command.run(handle, args, record);
        if (result == TESSIK_OK) {
            summary.add(record);
            print_sample(record, form, second);
        } else {
            const Failure failure = explain(command, uri, result, log);
            summary.fail(failure.cause);
            // Later good samples don't reset this, so a watch with one failure returns that
            // failure's status.
            status = failure.status;
            if (failure.lost) {
                std::cerr << failure.line << '\n';
                break;
            }
            print_failed_sample(command, failure.cause, form, second);
        }
        // Checked after each sample, so a closed pipe ends the watch at once, without a summary.
        if (!output_written()) return tools::kExitFailed;
        // A sample that outlasts its interval skips the ticks it missed.
        const double passed = std::chrono::duration<double>(steady::now() - start).count();
        // The next tick not yet past, and at least one further on; the interval must be above 0.
        // With interval 1, a first sample ending at 2.3 s leads to tick 3. The small subtraction
        // keeps a rounding error just above a whole number from skipping a tick.
        k = std::max(k + 1, static_cast<long>(std::ceil(passed / watch.interval_s - 1e-9)));
        // The end itself is still sampled: duration 2 with interval 1 gives samples at 0, 1 and 2.
        // The tolerance matters for 0.1 * 3, which is slightly more than 0.3 in a double. Stopping
        // here avoids waiting for a tick that won't be used.
        if (watch.duration_s > 0 &&
            watch.interval_s * static_cast<double>(k) > watch.duration_s + 1e-9)
            break;
        // Negative when the tick is already due; it is then raised to 0, because the unsigned cast
        // would make it a huge wait.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(at(k) - steady::now());
        if (tools::wait_for_stop_signal(
                stop_signals, static_cast<unsigned long>(std::max<int64_t>(0, wait.count()))) != 0)
            break;
    }
    const double took = std::chrono::duration<double>(steady::now() - start).count();
    std::cerr << summary.line(command.name, took) << '\n';
    return status;
}

}  // namespace ctl
