// Which devices each link has opened. Links come and go on their own threads.
#ifndef OVRA_SERVER_LINK_BOOK_H
#define OVRA_SERVER_LINK_BOOK_H

#include "types.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace ovra {

class LinkBook {
public:
    void open(quorl::conn_id_t link, size_t device);
    void close(quorl::conn_id_t link, size_t device);
    bool is_open(quorl::conn_id_t link, size_t device) const;
    // Whether the link has opened a device whose index is marked in which.
    bool has_open_among(quorl::conn_id_t link, const std::vector<bool>& which) const;
    // The link has ended.
    void forget(quorl::conn_id_t link);

private:
    mutable std::mutex mutex_;
    std::map<quorl::conn_id_t, std::set<size_t>> opened_;
};

}  // namespace ovra

#endif
