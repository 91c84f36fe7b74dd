#include "endpoint.h"

#include <chrono>
#include <thread>

namespace sim {

void send_replies(const std::vector<Reply>& replies,
                  const std::function<void(const std::vector<uint8_t>&)>& send_piece) {
    // Long enough for a serial reader to have taken the previous piece on its own.
    constexpr auto kPause = std::chrono::milliseconds(2);
    for (const Reply& reply : replies) {
        for (size_t i = 0; i < reply.pieces.size(); ++i) {
            if (reply.paced && i > 0) std::this_thread::sleep_for(kPause);
            send_piece(reply.pieces[i]);
        }
    }
}

}  // namespace sim
