#include "json_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace tessik {
namespace {

// picojson's own context limits how deep arrays nest but not objects, so a text of deeply
// nested objects would run the reader's recursion off the stack. This one limits both.
class LimitedContext {
public:
    // twice gets the first member named twice, when it is to be refused (else null).
    LimitedContext(picojson::value* out, size_t depth, bool* too_deep,
                   std::optional<std::string>* twice)
        : out_(out), depth_(depth), too_deep_(too_deep), twice_(twice) {}

    bool set_null() {
        *out_ = picojson::value();
        return true;
    }
    bool set_bool(bool b) {
        *out_ = picojson::value(b);
        return true;
    }
    bool set_int64(int64_t i) {
        *out_ = picojson::value(i);
        return true;
    }
    bool set_number(double f) {
        *out_ = picojson::value(f);
        return true;
    }
    template <class Iter>
    bool parse_string(picojson::input<Iter>& in) {
        *out_ = picojson::value(picojson::string_type, false);
        return picojson::_parse_string(out_->get<std::string>(), in);
    }
    bool parse_array_start() { return enter(picojson::array_type); }
    template <class Iter>
    bool parse_array_item(picojson::input<Iter>& in, size_t) {
        picojson::array& items = out_->get<picojson::array>();
        items.emplace_back();
        return parse_item(in, &items.back());
    }
    bool parse_array_stop(size_t) { return leave(); }
    bool parse_object_start() { return enter(picojson::object_type); }
    template <class Iter>
    bool parse_object_item(picojson::input<Iter>& in, const std::string& key) {
        picojson::object& members = out_->get<picojson::object>();
        if (twice_ != nullptr && members.count(key) != 0) {
            *twice_ = key;
            return false;
        }
        return parse_item(in, &members[key]);
    }
    bool parse_object_stop() { return leave(); }

private:
    template <class Iter>
    bool parse_item(picojson::input<Iter>& in, picojson::value* item) {
        in.skip_ws();
        const Iter start = in.cur();
        LimitedContext inner(item, depth_, too_deep_, twice_);
        if (!picojson::_parse(inner, in)) return false;
        if (item->is<double>() && !item->is<int64_t>()) {
            keep_unsigned(std::string(start, in.cur()), item);
        }
        return true;
    }

    // picojson reads an integer above the signed 64-bit range as a double, which has lost
    // its low bits; one within the unsigned range keeps them instead.
    static void keep_unsigned(const std::string& text, picojson::value* item) {
        // Digits only: -5, 1.5 and 1e3 keep what picojson made of them.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return;
        errno = 0;
        unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
        // 18446744073709551615 still fits and is stored as -1; one more sets ERANGE and stays a
        // double.
        if (errno == ERANGE) return;
        *item = picojson::value(static_cast<int64_t>(value));
    }

    bool enter(int type) {
        // Starting from 100, the hundredth nested level brings the count to 0 and the next one
        // fails here.
        if (depth_ == 0) {
            *too_deep_ = true;
            return false;
        }
        --depth_;
        *out_ = picojson::value(type, false);
        return true;
    }
    bool leave() {
        ++depth_;
        return true;
    }

    picojson::value* out_;
    size_t depth_;
    bool* too_deep_;
    std::optional<std::string>* twice_;
};

}  // namespace

bool read_json(const char* text, picojson::value* out, std::string* error, size_t* length,
               bool unique_members) {
    std::string reason;
    bool too_deep = false;
    std::optional<std::string> twice;
    LimitedContext context(out, picojson::DEFAULT_MAX_DEPTHS, &too_deep,
                           unique_members ? &twice : nullptr);
    try {
        const char* end = picojson::_parse(context, text, text + std::strlen(text), &reason);
        if (length) *length = static_cast<size_t>(end - text);
        if (too_deep) {
            reason =
                "nested deeper than " + std::to_string(picojson::DEFAULT_MAX_DEPTHS) + " levels";
        } else if (twice) {
            reason = "the member \"" + *twice + "\" is given twice";
        }
    } catch (const std::bad_alloc&) {
        reason = "not enough memory";
    } catch (const std::exception&) {
        reason = "a number too large";
    }
    if (error) *error = reason;
    return reason.empty();
}

}  // namespace tessik
