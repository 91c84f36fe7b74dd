// What a server's link and bridge say of their versions: the bridge protocol version it
// answers and the link version its node took. For tools of this tree (tessikctl); the C API
// asks for the protocol version only.
#ifndef KORVEX_CLIENT_SERVER_VERSIONS_H
#define KORVEX_CLIENT_SERVER_VERSIONS_H

#include "korvex.h"
#include "link/link_policy.h"

// How the bridge's error line for a link refused by its user's link policy begins; the rest
// is the node's one-line cause ("user alice may use hardened links only").
constexpr const char* LINK_REFUSED = "link refused: ";

// korvex_get_server_last_protocol_version's request and codes; link (if given) receives the
// version of the link it was asked on. Throws what the C API turns into KORVEX_ERR_PROTOCOL
// (bad_alloc).
unsigned int korvex_server_versions(const char* addr, korvex_version_t* ver,
                                    quorl::LinkVersion* link);

#endif
