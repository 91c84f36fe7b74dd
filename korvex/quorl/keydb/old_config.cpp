#include "old_config.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quorl {
namespace {

constexpr std::size_t RECORD_LENGTH = AUTH_DATA_LENGTH + AES_KEY_LENGTH;
// Far more users than a node ever had; a larger file is not a config file.
constexpr std::size_t MAX_RECORDS = 65536;

}  // namespace

user_vector_t extract_from_old_config(std::string path) {
    std::error_code ignored;
    std::ifstream file(path, std::ios::binary);
    // A folder opens as a stream too, and reads as if empty.
    if (!file || std::filesystem::is_directory(path, ignored))
        throw std::runtime_error("bad binary config file");

    user_vector_t users;
    uint8_t record[RECORD_LENGTH];
    while (file.read(reinterpret_cast<char*>(record), sizeof record)) {
        if (users.size() == MAX_RECORDS) throw std::runtime_error("binary config file too large");
        user_t user;
        std::copy_n(record, AUTH_DATA_LENGTH, user.uid.begin());
        std::copy_n(record + AUTH_DATA_LENGTH, AES_KEY_LENGTH, user.key.begin());
        const auto name_end = std::find(user.uid.begin(), user.uid.end(), uint8_t{0});
        user.name.assign(user.uid.begin(), name_end);
        user.role = users.empty() ? ROLE_MASTER : ROLE_USER;
        users.push_back(std::move(user));
    }
    if (file.bad()) throw std::runtime_error("bad binary config file");
    return users;
}

}  // namespace quorl
