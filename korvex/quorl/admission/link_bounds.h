// How many accepted links a server node keeps at once, for one user and in all. A link
// is counted from the moment its opening proved the key until its last holder is gone;
// past a bound the handshake is refused with a failure packet that says which bound, so
// the client can tell (and the node's other links go on). Thread-safe; unbounded unless
// set.
#ifndef KORVEX_QUORL_LINK_BOUNDS_H
#define KORVEX_QUORL_LINK_BOUNDS_H

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "keydb/user.h"

namespace quorl {

class LinkBounds : public std::enable_shared_from_this<LinkBounds> {
public:
    static constexpr std::size_t UNBOUNDED = ~std::size_t{0};

    void set(std::size_t per_user, std::size_t total);
    // A place for one more link of user, held until the returned object goes; null (and
    // the bound that refused it in why) when user or the whole has no more.
    std::shared_ptr<void> admit(const user_id_t& user, std::string& why);
    std::size_t links() const;
    std::size_t links_of(const user_id_t& user) const;

private:
    void release(const user_id_t& user);

    mutable std::mutex mutex_;
    std::size_t per_user_ = UNBOUNDED;
    std::size_t total_ = UNBOUNDED;
    std::map<user_id_t, std::size_t> by_user_;
    std::size_t links_ = 0;
};

}  // namespace quorl

#endif
