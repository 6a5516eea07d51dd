#pragma once
// Most-significant-bit-first bit reader and writer of the slot streams.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace HalvaneLauncher {

// Reads past the end as zeros and latches: once a field did not fit, every later one is 0.
class BitReader
{
public:
    BitReader(const uint8_t* data, size_t length, uint64_t position = 0);

    uint32_t Read(int bits);
    void Skip(uint64_t bits);
    uint64_t Position() const { return position_; }
    uint64_t Total() const { return total_; }
    uint64_t Remaining() const { return position_ < total_ ? total_ - position_ : 0; }
    bool CutShort() const { return latched_; }

private:
    const uint8_t* data_;
    uint64_t total_;
    uint64_t position_;
    bool latched_ = false;
};

// Drops the bits beyond its length but keeps counting, so the caller can see how much was lost.
class BitWriter
{
public:
    explicit BitWriter(size_t length, uint64_t position = 0);

    void Write(uint32_t value, int bits);
    uint64_t Position() const { return position_; }
    uint64_t Total() const { return total_; }
    bool Overflow() const { return overflow_; }
    std::vector<uint8_t>& Buffer() { return buffer_; }

private:
    std::vector<uint8_t> buffer_;
    uint64_t total_;
    uint64_t position_;
    bool overflow_ = false;
};

} // namespace HalvaneLauncher
