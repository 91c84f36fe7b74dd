// Remote administration of a node's users: the serving handlers that a link thread calls
// for request packets, and the reply helpers.
#ifndef KORVEX_QUORL_REMOTE_ADMIN_H
#define KORVEX_QUORL_REMOTE_ADMIN_H

#include <exception>
#include <string>
#include <vector>

#include "node/connection.h"
#include "types.h"

namespace quorl {

// Each checks the request body (request id already removed) and returns the reply.
Message on_add_user_remote(Connection& link, std::vector<uint8_t>& body);
Message on_del_user_remote(Connection& link, std::vector<uint8_t>& body);
Message on_change_key_remote(Connection& link, std::vector<uint8_t>& body);
Message on_list_users_remote(Connection& link, std::vector<uint8_t>& body);
Message on_set_master_remote(Connection& link, std::vector<uint8_t>& body);
// Ours only: a user id and a link policy byte; the success result is that byte again, so
// that a peer answering every unknown request with success is not taken for a yes.
Message on_set_link_remote(Connection& link, std::vector<uint8_t>& body);

Message ack_failure_from(const std::string& text);
// The whole body of a failure reply is its text.
std::exception_ptr exception_from_reply(const std::vector<uint8_t>& body);

constexpr std::size_t ADD_USER_PAYLOAD = USERNAME_LENGTH + AES_KEY_LENGTH;
constexpr std::size_t USER_RECORD_LENGTH = AUTH_DATA_LENGTH + USERNAME_LENGTH + AES_KEY_LENGTH + 1;
constexpr std::size_t SET_LINK_PAYLOAD = AUTH_DATA_LENGTH + 1;

}  // namespace quorl

#endif
