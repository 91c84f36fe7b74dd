// The requests a link has sent and not yet seen answered: for each request id the pair of
// functions (success, failure) that its reply will call. The lock is held only to insert
// or take an entry, never while a function runs.
#ifndef KORVEX_QUORL_PENDING_REQUESTS_H
#define KORVEX_QUORL_PENDING_REQUESTS_H

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "types.h"

namespace quorl {

using request_id_t = std::array<uint8_t, REQUEST_ID_LENGTH>;
using reply_fn = std::function<void(std::vector<uint8_t>)>;

class PendingRequests {
public:
    // Stores the pair under a fresh request id (from a version-1 UUID) and returns the id.
    request_id_t add(const reply_fn& on_success, const reply_fn& on_failure);
    // The pair stored for id, removed from the map; false when there is none.
    bool take(const request_id_t& id, std::pair<reply_fn, reply_fn>& out);

private:
    std::mutex mutex_;
    std::map<request_id_t, std::pair<reply_fn, reply_fn>> callbacks_;
};

}  // namespace quorl

#endif
