// A link opened by tests that do not ask why a handshake failed.
#ifndef TESTS_QUORL_OPEN_LINK_H
#define TESTS_QUORL_OPEN_LINK_H

#include <string>

#include "quorl.h"

namespace nodetest {

// Node's connect, its failure cause dropped: conn_id_invalid when the handshake fails; throws
// as connect does. An empty addr finds a server by broadcast.
inline quorl::conn_id_t open_link(quorl::Quorl& node, const std::string& addr,
                                  const std::string& adapter = "") {
    quorl::ConnectFailure failure = quorl::ConnectFailure::none;
    return node.connect(addr, adapter, failure);
}

}  // namespace nodetest

#endif
