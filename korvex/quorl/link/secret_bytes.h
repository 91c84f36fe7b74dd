// Key material of a link: bytes that are overwritten when their memory is given back, so
// that no key, nonce or chaining value stays behind in freed memory. The link's own type,
// whichever library computes with it.
#ifndef KORVEX_QUORL_SECRET_BYTES_H
#define KORVEX_QUORL_SECRET_BYTES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorl {

// Zeros n bytes at p in a way that the compiler cannot leave out.
void wipe_bytes(void* p, std::size_t n) noexcept;

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe_bytes(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const WipingAllocator<U>&) const noexcept {
        return false;
    }
};

// SecretBytes(n) holds n zeros, SecretBytes(p, n) a copy of the n bytes at p.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t n = 0) : bytes_(n) {}
    SecretBytes(const uint8_t* p, std::size_t n) : bytes_(p, p + n) {}

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    uint8_t* begin() { return bytes_.data(); }
    const uint8_t* begin() const { return bytes_.data(); }
    uint8_t* end() { return bytes_.data() + bytes_.size(); }
    const uint8_t* end() const { return bytes_.data() + bytes_.size(); }
    uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    void resize(std::size_t n) { bytes_.resize(n); }

private:
    std::vector<uint8_t, WipingAllocator<uint8_t>> bytes_;
};

}  // namespace quorl

#endif
