// Collects the lines a kit instance delivers, with the message record's view of each.
#ifndef TESTS_LOGKIT_CAPTURE_H
#define TESTS_LOGKIT_CAPTURE_H

#include <string>
#include <vector>

#include "zf_log.h"

struct CapturedLine {
    int level;
    std::string text;     // buf up to p
    std::string message;  // msg_b up to p
    bool nul_at_end;
};

class Capture {
public:
    explicit Capture(unsigned mask = ZF_LOG_PUT_STD, int level = ZF_LOG_VERBOSE) {
        zf_log_set_output_level(level);
        zf_log_set_output_v(mask, this, &Capture::callback);
    }
    ~Capture() { zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, zf_log_out_stderr_callback); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<CapturedLine> lines;

private:
    static void callback(const zf_log_message* msg, void* arg) {
        auto* self = static_cast<Capture*>(arg);
        self->lines.push_back({msg->lvl, std::string(msg->buf, msg->p),
                               std::string(msg->msg_b, msg->p), *msg->p == '\0'});
    }
};

#endif
