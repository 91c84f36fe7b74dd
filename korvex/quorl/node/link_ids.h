// The link ids of one node that are held: an id is held from its reservation before the
// handshake until the link made under it is gone (its last holder, connection.h), and a held
// id is not handed out again, so an id names one link at a time.
#ifndef KORVEX_QUORL_LINK_IDS_H
#define KORVEX_QUORL_LINK_IDS_H

#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "types.h"

namespace quorl {

class LinkIds {
public:
    // One held id, given back when it goes.
    class Held {
    public:
        Held(Held&& other) noexcept : ids_(std::exchange(other.ids_, nullptr)), id_(other.id_) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held();

        conn_id_t id() const { return id_; }

    private:
        friend class LinkIds;
        Held(LinkIds& ids, conn_id_t id) : ids_(&ids), id_(id) {}

        LinkIds* ids_;
        conn_id_t id_;
    };

    // id, held from now on; nothing when it is held already or is conn_id_invalid.
    // Checked and taken in one step.
    std::optional<Held> take(conn_id_t id);

private:
    std::mutex mutex_;  // a leaf
    std::set<conn_id_t> held_;
};

}  // namespace quorl

#endif
