#pragma once
// Most-significant-bit-first bit reader and writer of the slot streams.
#include <algorithm>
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

// Read and Write run once per field of every slot; inline so the single bits stay cheap.
inline uint32_t BitReader::Read(int bits)
{
    if (latched_ || position_ > total_ || uint64_t(bits) > total_ - position_) {
        latched_ = true;
        position_ = total_;
        return 0;
    }
    if (bits == 1) { // most fields are single bits
        const uint32_t bit = (data_[position_ / 8] >> (7 - position_ % 8)) & 1u;
        ++position_;
        return bit;
    }
    // A byte's worth of bits at a time, most significant first.
    uint64_t value = 0;
    int left = bits;
    while (left > 0) {
        const int offset = int(position_ % 8);
        const int take = std::min(8 - offset, left);
        const uint32_t byte = data_[position_ / 8];
        value = (value << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
        position_ += uint64_t(take);
        left -= take;
    }
    return uint32_t(value);
}

inline void BitWriter::Write(uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        if (position_ < total_) {
            if ((value >> i) & 1u)
                buffer_[position_ / 8] |= uint8_t(0x80u >> (position_ % 8));
        } else {
            overflow_ = true;
        }
        ++position_;
    }
}

} // namespace HalvaneLauncher
