#include "node/countable.h"

#include <map>

namespace quorl {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<conn_id_t, int> counts;
    std::map<conn_id_t, std::unique_ptr<std::mutex>> link_mutexes;

    void add(conn_id_t id) {
        ++counts[id];
        auto& m = link_mutexes[id];
        if (!m) m = std::make_unique<std::mutex>();
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

Countable::Countable(conn_id_t id) : id_(id) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().add(id_);
}

Countable::Countable(const Countable& other) : Countable(other.id_) {}

Countable::~Countable() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.counts.find(id_);
    if (it == r.counts.end()) return;
    if (it->second >= 2) {
        --it->second;
    } else {
        r.counts.erase(it);
        r.link_mutexes.erase(id_);
    }
}

std::unique_ptr<Countable> Countable::reserve_if_free(conn_id_t id) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.counts.count(id) != 0) return nullptr;
        // Counted here, under the same lock as the check; the constructor below must not
        // count it a second time.
        r.add(id);
    }
    std::unique_ptr<Countable> holder(new Countable(Adopt{}, id));
    return holder;
}

bool Countable::in_use(conn_id_t id) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().counts.count(id) != 0;
}

int Countable::count() const {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().counts.find(id_);
    return it == registry().counts.end() ? 0 : it->second;
}

std::mutex& Countable::mutex() const {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return *registry().link_mutexes.at(id_);
}

}  // namespace quorl
