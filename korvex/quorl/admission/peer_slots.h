// Counted places for work that peers start: at most per_peer at once for one key (a peer
// address, say) and at most total at once for all keys together. Thread-safe; a key
// without places in use takes no memory, so the map never holds more than total keys.
#ifndef KORVEX_QUORL_PEER_SLOTS_H
#define KORVEX_QUORL_PEER_SLOTS_H

#include <map>
#include <mutex>
#include <string>

namespace quorl {

class PeerSlots {
public:
    PeerSlots(int per_peer, int total);

    // Takes one place for key; false (nothing taken) when key or the whole has no more.
    bool take(const std::string& key);
    // Gives back a place that take gave.
    void give_back(const std::string& key);

private:
    const int per_peer_;
    const int total_;
    std::mutex mutex_;
    std::map<std::string, int> taken_;
    int in_use_ = 0;
};

}  // namespace quorl

#endif
