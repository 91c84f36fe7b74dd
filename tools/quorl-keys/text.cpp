#include "text.h"

#include <algorithm>

#include "failure.h"

namespace quorl_keys {

std::string to_hex(const uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

std::optional<std::vector<uint8_t>> from_hex(const std::string& text, std::size_t size) {
    if (text.size() != 2 * size) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

void print_users(std::ostream& out, const quorl::user_vector_t& users, bool show_keys) {
    out << "role    id" << std::string(2 * quorl::AUTH_DATA_LENGTH - 1, ' ');
    if (show_keys) out << "key" << std::string(2 * quorl::AES_KEY_LENGTH - 1, ' ');
    out << "name\n";
    for (const quorl::user_t& user : users) {
        const char* role = user.role == quorl::ROLE_MASTER ? "master" : user.role == quorl::ROLE_USER ? "user" : "?";
        out << role << std::string(8 - std::string(role).size(), ' ') << to_hex(user.uid) << ' ';
        if (show_keys) out << to_hex(user.key) << ' ';
        out << printable(user.name) << '\n';
    }
}

quorl::user_t find_user(const quorl::user_vector_t& users, const std::string& text, const std::string& where) {
    if (const auto id = from_hex(text, quorl::AUTH_DATA_LENGTH)) {
        const auto found = std::find_if(users.begin(), users.end(), [&](const quorl::user_t& user) {
            return std::equal(user.uid.begin(), user.uid.end(), id->begin());
        });
        if (found != users.end()) return *found;
    }
    std::vector<const quorl::user_t*> named;
    for (const quorl::user_t& user : users)
        if (user.name == text) named.push_back(&user);
    if (named.size() > 1)
        throw Failure(where + ": several users are named " + printable(text) + "; give the user's id instead");
    if (named.empty()) throw Failure(where + ": unknown user " + printable(text));
    return *named.front();
}

}  // namespace quorl_keys
