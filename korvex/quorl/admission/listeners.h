// The two listener threads of a server node, started by Quorl::connect() and joined by the
// node's destructor; arg is the Quorl.
#ifndef KORVEX_QUORL_LISTENERS_H
#define KORVEX_QUORL_LISTENERS_H

namespace quorl {

// Accepts TCP links on the node's port.
void main_thread_function(void* arg);
// Answers UDP broadcasts on the node's port by connecting back to their senders.
void broadcast_thread_function(void* arg);

}  // namespace quorl

#endif
