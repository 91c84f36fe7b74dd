/*
 * Derives ids from names; names alike in their first 32 bytes share one.
 */
#include "user.h"

#include <algorithm>

namespace quorl {

user_id_t uid_from_name(const std::string& name) {
    user_id_t uid{};
    std::copy_n(name.begin(), std::min(name.size(), uid.size()), uid.begin());
    return uid;
}

}  // namespace quorl
