// Two to sixteen network namespaces joined by a bridge in the caller's namespace, for
// tests of broadcast discovery. Namespace i has the address 198.18.0.(i + 2)/24 on its
// eth0 and a route for the limited broadcast; everything is removed by the destructor.
// The caller must run in a namespace of its own (the test launcher makes one).
#ifndef TESTS_NETNS_BRIDGE_LAB_H
#define TESTS_NETNS_BRIDGE_LAB_H

#include <string>
#include <thread>
#include <type_traits>
#include <vector>

class BridgeLab {
public:
    // Throws std::runtime_error saying why when the namespaces cannot be made.
    explicit BridgeLab(int count);
    ~BridgeLab();
    BridgeLab(const BridgeLab&) = delete;
    BridgeLab& operator=(const BridgeLab&) = delete;

    int size() const { return static_cast<int>(namespaces_.size()); }
    std::string address(int i) const;

    // Runs fn on a new thread inside namespace i and returns its result. Sockets and
    // threads that fn creates belong to that namespace.
    template <typename F>
    auto run_in(int i, F fn) -> decltype(fn()) {
        using R = decltype(fn());
        if constexpr (std::is_void_v<R>) {
            std::thread t([&] {
                enter(i);
                fn();
            });
            t.join();
        } else {
            R result{};
            std::thread t([&] {
                enter(i);
                result = fn();
            });
            t.join();
            return result;
        }
    }

private:
    void teardown();
    void enter(int i) const;  // moves the calling thread into namespace i
    void run_inside(int i, const std::string& command) const;

    std::string bridge_;
    std::vector<int> namespaces_;  // open namespace files keep the namespaces alive
    std::vector<std::string> host_ends_;
};

#endif
