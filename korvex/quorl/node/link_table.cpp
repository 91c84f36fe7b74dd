#include "node/link_table.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quorl {

namespace {

// Process-wide, so two server nodes in one process never hand out the same id.
std::atomic<conn_id_t> listen_conn_id{1};

}  // namespace

void LinkTable::check(const Lock& held) const {
    assert(held.owns_lock() && held.mutex() == &mutex_);
    (void)held;
}

LinkIds::Held LinkTable::reserve_id(id_kind kind) {
    // Bounded: a table can never hold this many ids at once.
    for (int tries = 0; tries < 1 << 20; ++tries) {
        const conn_id_t id = kind == id_kind::connect ? static_cast<conn_id_t>(std::rand())
                                                      : listen_conn_id.fetch_add(1);
        if (std::optional<LinkIds::Held> reserved = ids_.take(id)) return std::move(*reserved);
    }
    throw std::runtime_error("no free link id");
}

SuperConnection* LinkTable::find(const Lock& held, conn_id_t id) const {
    check(held);
    auto it = links_.find(id);
    return it == links_.end() ? nullptr : it->second.get();
}

std::shared_ptr<SuperConnection> LinkTable::share(conn_id_t id) const {
    const Lock held = lock();
    auto it = links_.find(id);
    return it == links_.end() ? nullptr : it->second;
}

void LinkTable::enter(conn_id_t id, std::unique_ptr<SuperConnection> link) {
    std::shared_ptr<SuperConnection> entered = std::move(link);
    std::shared_ptr<SuperConnection> replaced;
    {
        const Lock held = lock();
        auto& slot = links_[id];
        replaced = std::exchange(slot, entered);
    }
    if (replaced) replaced->end();
    // Ended or replaced meanwhile, the link's thread finds its socket shut and ends at once.
    try {
        start_link_thread(entered);
    } catch (...) {
        const Lock held = lock();
        auto it = links_.find(id);
        if (it != links_.end() && it->second == entered) links_.erase(it);
        throw;
    }
}

void LinkTable::erase(conn_id_t id) {
    std::shared_ptr<SuperConnection> removed;
    {
        const Lock held = lock();
        auto it = links_.find(id);
        if (it == links_.end()) return;
        removed = std::move(it->second);
        links_.erase(it);
    }
    // A sender that still holds the link would keep it, blocked, for as long as its peer
    // does not read; ending the link now wakes it.
    removed->end();
}

std::list<conn_id_t> LinkTable::ids(const Lock& held) const {
    check(held);
    std::list<conn_id_t> ids;
    for (const auto& entry : links_) ids.push_back(entry.first);
    return ids;
}

LinkTable::Links LinkTable::take_all(const Lock& held) {
    check(held);
    Links links;
    links.swap(links_);
    for (auto& entry : links) entry.second->end();
    return links;
}

}  // namespace quorl
