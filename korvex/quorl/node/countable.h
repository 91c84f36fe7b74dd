// Counts, per link id and for the whole process, the objects that currently stand for
// that link, and gives each live id its own mutex. A link id is free again only when its
// count has gone back to zero.
#ifndef KORVEX_QUORL_COUNTABLE_H
#define KORVEX_QUORL_COUNTABLE_H

#include <memory>
#include <mutex>

#include "types.h"

namespace quorl {

class Countable {
public:
    explicit Countable(conn_id_t id);
    Countable(const Countable& other);
    Countable& operator=(const Countable&) = delete;
    virtual ~Countable();

    // A holder of id, or nothing when id is held already; checked and taken in one step.
    static std::unique_ptr<Countable> reserve_if_free(conn_id_t id);
    static bool in_use(conn_id_t id);

    int count() const;
    std::mutex& mutex() const;
    conn_id_t id() const { return id_; }

private:
    struct Adopt {};
    // Takes over a count that reserve_if_free has already made.
    Countable(Adopt, conn_id_t id) : id_(id) {}

    conn_id_t id_;
};

}  // namespace quorl

#endif
