#include <chrono>
#include <thread>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include "quorl.h"

namespace quorl {

std::string hex_encode(const uint8_t* data, std::size_t size) {
    std::string out;
    // The source pumps everything at once and deletes the encoder and sink it owns; bytes 0a ff
    // come out as "0A FF".
    CryptoPP::StringSource(data, size, true,
                           new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), true, 2, " "));
    return out;
}

std::string hex_encode(const std::vector<uint8_t>& data) {
    return hex_encode(data.data(), data.size());
}

void sleep_ms(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace quorl
