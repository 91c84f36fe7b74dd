// The node whose links the quorl targets fuzz: in memory, knowing the fuzz peer's user.
#pragma once

#include <iostream>

#include "peer_script.h"
#include "quorl.h"

namespace fuzz {

inline quorl::Quorl& link_node() {
    static quorl::Quorl* node = [] {
        // Every refused frame writes a line to standard error; the sanitizers' reports go
        // to the descriptor directly and stay visible.
        std::cerr.rdbuf(nullptr);
        auto* n = new quorl::Quorl("", false, false);
        n->add_user_local("fuzz-peer", link_key(), link_user(), quorl::ROLE_USER);
        return n;
    }();
    return *node;
}

}  // namespace fuzz
