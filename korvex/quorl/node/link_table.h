// A node's links by id, and the ids themselves. One mutex guards the table, and it is held
// only for table access: every call below takes the lock that lock() gave as proof that
// the caller holds it. The table is one of a link's holders (connection.h); a sender holds
// its link too (share) and sends without the table lock, so one link that cannot send holds
// up no other.
#ifndef KORVEX_QUORL_LINK_TABLE_H
#define KORVEX_QUORL_LINK_TABLE_H

#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "node/connection.h"
#include "node/link_ids.h"
#include "types.h"

namespace quorl {

class LinkTable {
public:
    using Lock = std::unique_lock<std::mutex>;
    using Links = std::map<conn_id_t, std::shared_ptr<SuperConnection>>;

    // connect draws its ids at random (the C generator, seeded by the node); accepted
    // links count up one process-wide counter, so two server nodes never share an id.
    enum class id_kind { connect, accepted };

    Lock lock() const { return Lock(mutex_); }

    // A fresh id, held until the link made under it is gone: never 0, never held by a link
    // of this table, registered or ending. Takes no table lock.
    LinkIds::Held reserve_id(id_kind kind);

    SuperConnection* find(const Lock& held, conn_id_t id) const;
    // The link under id, kept alive for as long as the caller holds it; null when absent.
    std::shared_ptr<SuperConnection> share(conn_id_t id) const;
    // Enters link under id, replacing any entry, then starts its link thread outside the
    // lock: starting a thread takes long enough to hold up every other link's sends. When
    // the thread cannot start, the link leaves the table again and the error passes.
    void enter(conn_id_t id, std::unique_ptr<SuperConnection> link);
    // Removes the link registered under id, if any, and then, outside the lock, ends it at
    // once, even while a sender still holds it: the shutdown's system call holds up no
    // other link's sends.
    void erase(conn_id_t id);
    std::list<conn_id_t> ids(const Lock& held) const;
    // Empties the table, ends every link and hands them to the caller, to be let go of
    // outside the lock.
    Links take_all(const Lock& held);

private:
    void check(const Lock& held) const;

    LinkIds ids_;  // outlives the links, which give their ids back to it
    mutable std::mutex mutex_;
    Links links_;
};

}  // namespace quorl

#endif
