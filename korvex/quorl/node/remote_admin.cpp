// Remote user administration: requests to the peer's key database, answered with a
// success or failure reply that fulfils the requester's future on its link thread.
#include "node/remote_admin.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "node/node_state.h"
#include "quorl.h"

namespace quorl {

namespace {

// Fills a payload of a size known in advance.
class Writer {
public:
    explicit Writer(std::size_t size) : content_(size, 0), cursor_(content_.data()) {}
    Writer& put(const uint8_t* data, std::size_t n) {
        std::memcpy(cursor_, data, n);
        cursor_ += n;
        return *this;
    }
    template <std::size_t N>
    Writer& put(const std::array<uint8_t, N>& a) {
        return put(a.data(), N);
    }
    // Zero-padded to width.
    Writer& put_name(const std::string& name, std::size_t width) {
        std::memcpy(cursor_, name.data(), std::min(name.size(), width));
        cursor_ += width;
        return *this;
    }
    Writer& put_byte(uint8_t b) {
        *cursor_++ = b;
        return *this;
    }
    std::vector<uint8_t> done() {
        assert(static_cast<std::size_t>(cursor_ - content_.data()) == content_.size());
        return std::move(content_);
    }

private:
    std::vector<uint8_t> content_;
    uint8_t* cursor_;
};

template <std::size_t N>
std::array<uint8_t, N> take(const uint8_t* p) {
    std::array<uint8_t, N> a;
    std::copy_n(p, N, a.begin());
    return a;
}

// A name field ends at its first zero byte or at its width.
std::string take_name(const uint8_t* p, std::size_t width) {
    const uint8_t* end = std::find(p, p + width, 0);
    return std::string(p, end);
}

user_t parse_user_record(const uint8_t* p) {
    user_t u;
    u.uid = take<AUTH_DATA_LENGTH>(p);
    u.name = take_name(p + AUTH_DATA_LENGTH, USERNAME_LENGTH);
    u.key = take<AES_KEY_LENGTH>(p + AUTH_DATA_LENGTH + USERNAME_LENGTH);
    u.role = p[USER_RECORD_LENGTH - 1];
    return u;
}

// The peer may change this node's users only as a user this node knows as its master.
// Only an accepted link's peer named a user; on a link this node opened, the user is this
// node's own master, which says nothing of the peer.
bool peer_is_master(Connection& link) {
    if (link.is_opening()) return false;
    const user_id_t& who = link.link_user();
    return !link.node()
                .list_users_local([&](user_t& u) { return u.uid == who && u.role == ROLE_MASTER; })
                .empty();
}

// Common frame of every handler: permission, length, then the operation itself.
template <typename Op>
Message serve(Connection& link, const std::vector<uint8_t>& body, std::size_t length, Op op) {
    try {
        if (!peer_is_master(link)) return ack_failure_from("permission denied");
        if (body.size() != length) return ack_failure_from("incorrect message length");
        return Message{pkt_ack_success, op()};
    } catch (const std::runtime_error& e) {
        return ack_failure_from(e.what());
    } catch (...) {
        // kept: peers and users match this text
        return ack_failure_from("unknow generic error");
    }
}

template <typename T>
using promise_ptr = std::shared_ptr<std::promise<T>>;

void send_request(QuorlState& node_state, conn_id_t id, link_pkt type, std::vector<uint8_t> payload,
                  reply_fn& on_success, reply_fn& on_failure) {
    const std::shared_ptr<SuperConnection> link = node_state.links.share(id);
    if (!link) throw std::runtime_error("Connection not found");
    link->send_packet_ack(type, payload, on_success, on_failure);
}

// Sends one request on link id; ok turns a success result into the promise's value.
template <typename T, typename OnSuccess>
std::future<T> request(QuorlState& node_state, conn_id_t id, link_pkt type,
                       std::vector<uint8_t> payload, OnSuccess ok) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    reply_fn on_success = [promise, ok](std::vector<uint8_t> result) { ok(*promise, result); };
    reply_fn on_failure = [promise](std::vector<uint8_t> result) {
        promise->set_exception(exception_from_reply(result));
    };
    send_request(node_state, id, type, std::move(payload), on_success, on_failure);
    return future;
}

void set_empty(std::promise<void>& p, const std::vector<uint8_t>&) {
    p.set_value();
}

// The policy byte of a set-link request: 0 is none, so that a zero-filled body says nothing.
uint8_t policy_byte(LinkPolicy policy) {
    switch (policy) {
        case LinkPolicy::described:
            return 1;
        case LinkPolicy::hardened:
            return 2;
        case LinkPolicy::both:
            return 3;
    }
    return 0;
}

std::optional<LinkPolicy> policy_of_byte(uint8_t byte) {
    for (const LinkPolicy policy : {LinkPolicy::described, LinkPolicy::hardened, LinkPolicy::both})
        if (policy_byte(policy) == byte) return policy;
    return std::nullopt;
}

}  // namespace

Message ack_failure_from(const std::string& text) {
    return Message{pkt_ack_failure, std::vector<uint8_t>(text.begin(), text.end())};
}

std::exception_ptr exception_from_reply(const std::vector<uint8_t>& body) {
    return std::make_exception_ptr(std::runtime_error(std::string(body.begin(), body.end())));
}

Message on_add_user_remote(Connection& link, std::vector<uint8_t>& body) {
    return serve(link, body, ADD_USER_PAYLOAD, [&] {
        const std::string name = take_name(body.data(), USERNAME_LENGTH);
        // Whoever asked may speak only the described link; a node of ours narrows it after.
        const user_id_t uid = link.node().add_user_local(
            name, take<AES_KEY_LENGTH>(body.data() + USERNAME_LENGTH), LinkPolicy::both);
        return std::vector<uint8_t>(uid.begin(), uid.end());
    });
}

Message on_del_user_remote(Connection& link, std::vector<uint8_t>& body) {
    return serve(link, body, AUTH_DATA_LENGTH, [&] {
        link.node().del_user_local(take<AUTH_DATA_LENGTH>(body.data()));
        return std::vector<uint8_t>{};
    });
}

Message on_change_key_remote(Connection& link, std::vector<uint8_t>& body) {
    return serve(link, body, AUTH_DATA_LENGTH + AES_KEY_LENGTH, [&] {
        link.node().change_key_local(take<AUTH_DATA_LENGTH>(body.data()),
                                     take<AES_KEY_LENGTH>(body.data() + AUTH_DATA_LENGTH));
        return std::vector<uint8_t>{};
    });
}

Message on_list_users_remote(Connection& link, std::vector<uint8_t>& body) {
    return serve(link, body, 0, [&] {
        const user_vector_t users = link.node().list_users_local();
        Writer w(users.size() * USER_RECORD_LENGTH);
        for (const user_t& u : users)
            w.put(u.uid).put_name(u.name, USERNAME_LENGTH).put(u.key).put_byte(u.role);
        return w.done();
    });
}

Message on_set_master_remote(Connection& link, std::vector<uint8_t>& body) {
    return serve(link, body, AUTH_DATA_LENGTH, [&] {
        link.node().set_master_local(take<AUTH_DATA_LENGTH>(body.data()));
        return std::vector<uint8_t>{};
    });
}

Message on_set_link_remote(Connection& link, std::vector<uint8_t>& body) {
    return serve(link, body, SET_LINK_PAYLOAD, [&] {
        const std::optional<LinkPolicy> policy = policy_of_byte(body[AUTH_DATA_LENGTH]);
        if (!policy) throw std::runtime_error("unknown link policy");
        link.node().set_link_policy_local(take<AUTH_DATA_LENGTH>(body.data()), *policy);
        return std::vector<uint8_t>{body[AUTH_DATA_LENGTH]};
    });
}

std::future<user_id_t> Quorl::add_user_remote(conn_id_t id, const std::string& name,
                                              const aes_key_t& key) {
    if (name.size() > USERNAME_LENGTH) throw std::runtime_error("Username is too long");
    Writer w(ADD_USER_PAYLOAD);
    w.put_name(name, USERNAME_LENGTH).put(key);
    return request<user_id_t>(*state_, id, pkt_add_user, w.done(),
                              [](std::promise<user_id_t>& p, const std::vector<uint8_t>& result) {
                                  if (result.size() != AUTH_DATA_LENGTH)
                                      p.set_exception(std::make_exception_ptr(
                                          // kept: peers and users match this text
                                          std::runtime_error("mailformed reply received")));
                                  else
                                      p.set_value(take<AUTH_DATA_LENGTH>(result.data()));
                              });
}

std::future<void> Quorl::del_user_remote(conn_id_t id, const user_id_t& uid) {
    return request<void>(*state_, id, pkt_del_user, Writer(AUTH_DATA_LENGTH).put(uid).done(),
                         set_empty);
}

std::future<void> Quorl::change_key_remote(conn_id_t id, const user_id_t& uid,
                                           const aes_key_t& key) {
    return request<void>(*state_, id, pkt_change_key,
                         Writer(AUTH_DATA_LENGTH + AES_KEY_LENGTH).put(uid).put(key).done(),
                         set_empty);
}

std::future<user_vector_t> Quorl::list_users_remote(conn_id_t id) {
    return request<user_vector_t>(
        *state_, id, pkt_list_users, {},
        [](std::promise<user_vector_t>& p, const std::vector<uint8_t>& result) {
            if (result.size() % USER_RECORD_LENGTH != 0) {
                p.set_exception(std::make_exception_ptr(
                    // kept: peers and users match this text
                    std::runtime_error("mailformed reply received")));
                return;
            }
            user_vector_t users;
            for (std::size_t i = 0; i < result.size(); i += USER_RECORD_LENGTH)
                users.push_back(parse_user_record(result.data() + i));
            p.set_value(std::move(users));
        });
}

std::future<void> Quorl::set_master_remote(conn_id_t id, const user_id_t& uid) {
    return request<void>(*state_, id, pkt_set_master, Writer(AUTH_DATA_LENGTH).put(uid).done(),
                         set_empty);
}

std::future<void> Quorl::set_link_policy_remote(conn_id_t id, const user_id_t& uid,
                                                LinkPolicy policy) {
    const uint8_t byte = policy_byte(policy);
    auto promise = std::make_shared<std::promise<void>>();
    const auto unknown = [promise] {
        promise->set_exception(std::make_exception_ptr(std::runtime_error(LINK_POLICIES_UNKNOWN)));
    };
    // A peer without the handler answers with an empty body, of either type.
    reply_fn on_success = [promise, byte, unknown](std::vector<uint8_t> result) {
        if (result.size() == 1 && result[0] == byte)
            promise->set_value();
        else
            unknown();
    };
    reply_fn on_failure = [promise, unknown](std::vector<uint8_t> result) {
        if (result.empty())
            unknown();
        else
            promise->set_exception(exception_from_reply(result));
    };
    send_request(*state_, id, pkt_set_link, Writer(SET_LINK_PAYLOAD).put(uid).put_byte(byte).done(),
                 on_success, on_failure);
    return promise->get_future();
}

}  // namespace quorl
