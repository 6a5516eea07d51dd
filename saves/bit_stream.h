#pragma once
// Most-significant-bit-first bit reader and writer of the slot streams.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace HalvaneLauncher {

// Eight stream bytes as one number, the first byte on top.
inline uint64_t LoadBe64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    return v;
}

// ORs a number into eight stream bytes, its top byte into the first.
inline void OrBe64(uint8_t* p, uint64_t v)
{
    v |= LoadBe64(p);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Reads past the end as zeros and latches: once a field did not fit, every later one is 0.
class BitReader
{
public:
    BitReader(const uint8_t* data, size_t length, uint64_t position = 0);

    uint32_t Read(int bits);
    void Skip(uint64_t bits);
    // Reads a run of count single bits; onSet (k) is called for each bit k of the run that is 1.
    // Same result as count Read (1) calls.
    template <typename OnSet> void ReadFlags(uint64_t count, OnSet&& onSet);
    // Reads up to count single bits into out[0 ..] as 0 or 1 and returns how many could be read;
    // the rest did not fit and latched the reader.
    uint64_t ReadFlagBytes(uint64_t count, uint8_t* out);
    // Reads a run of count single bits and ORs bit k into words[k / 64] at bit 63 - k % 64 (the
    // stream's own order, 64 at a time). Same result as count Read (1) calls.
    void ReadRun(uint64_t count, uint64_t* words);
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
    // Writes into storage's memory, zeroed to length bytes, so a caller's buffer is reused.
    BitWriter(size_t length, uint64_t position, std::vector<uint8_t>&& storage);

    void Write(uint32_t value, int bits);
    // Runs of single bits: SetAhead (k) marks bit k after the position as 1, then SkipRun (count)
    // moves past the run. The buffer starts zeroed, so the other bits of the run stay 0. Together
    // the same as writing the run bit by bit.
    void SetAhead(uint64_t k)
    {
        const uint64_t at = position_ + k;
        if (at < total_)
            buffer_[size_t(at / 8)] |= uint8_t(0x80u >> (at % 8));
    }
    // Writes count flags (each 0 or 1) as single bits, eight at a time.
    void WriteFlagBytes(const uint8_t* flags, size_t count);
    // Writes count single bits, bit k taken from words[k / 64] at bit 63 - k % 64; the same as
    // writing them one by one.
    void WriteRun(const uint64_t* words, uint64_t count);
    void SkipRun(uint64_t count)
    {
        if (count > 0 && (position_ > total_ || count > total_ - position_))
            overflow_ = true;
        position_ += count;
    }
    uint64_t Position() const { return position_; }
    uint64_t Total() const { return total_; }
    bool Overflow() const { return overflow_; }
    std::vector<uint8_t>& Buffer()
    {
        Flush();
        return buffer_;
    }

private:
    // ORs the collected bits into the buffer; whatever else wrote there stays, as all writes OR.
    void Flush();

    std::vector<uint8_t> buffer_;
    uint64_t total_;
    uint64_t position_;
    bool overflow_ = false;
    // Whole fields are collected in one 64-bit window of the stream, aligned to 64 bits, and
    // stored once it is full: stores never overlap, so the next field never waits on the last.
    uint64_t window_;
    uint64_t pending_ = 0;
};

// Read and Write run once per field of every slot; inline so the single bits stay cheap.
inline uint32_t BitReader::Read(int bits)
{
    if (bits > 0 && bits <= 32 && position_ + 64 <= total_) {
        // Well inside the stream (so not latched either): eight bytes hold any field of up to 32
        // bits at any offset, one load and two shifts.
        const uint64_t word = LoadBe64(data_ + position_ / 8);
        const uint32_t value = uint32_t((word << (position_ % 8)) >> (64 - bits));
        position_ += uint64_t(bits);
        return value;
    }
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
    const uint64_t first = position_ / 8;
    if (bits > 0 && bits <= 32 && first + 8 <= total_ / 8) {
        // Eight bytes hold any field of up to 32 bits at any offset: one load, two shifts.
        const uint64_t word = LoadBe64(data_ + first);
        const uint32_t value = uint32_t((word << (position_ % 8)) >> (64 - bits));
        position_ += uint64_t(bits);
        return value;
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

template <typename OnSet> void BitReader::ReadFlags(uint64_t count, OnSet&& onSet)
{
    if (latched_ || position_ > total_ || count > total_ - position_) {
        for (uint64_t k = 0; k < count; ++k) { // runs out inside: bit by bit up to the latch
            if (Read(1))
                onSet(k);
        }
        return;
    }
    uint64_t k = 0;
    while (k < count) {
        const uint64_t at = position_ + k;
        const int offset = int(at % 8);
        // The rest of the current byte, most significant bit first.
        const int take = int(std::min<uint64_t>(uint64_t(8 - offset), count - k));
        uint32_t bits = (uint32_t(data_[at / 8]) << offset) & 0xFFu;
        bits >>= 8 - take;
        while (bits) {
            const int high = std::bit_width(bits) - 1;
            onSet(k + uint64_t(take - 1 - high));
            bits &= ~(1u << high);
        }
        k += uint64_t(take);
    }
    position_ += count;
}

inline void BitWriter::Write(uint32_t value, int bits)
{
    if (bits <= 0)
        return;
    if (bits <= 32 && position_ + uint64_t(bits) <= total_) {
        // Fits: the value's bits, most significant first, go into the window.
        if (position_ - window_ >= 64) { // a skip or a run moved past it
            Flush();
            window_ = position_ & ~uint64_t(63);
        }
        const uint64_t at = position_ - window_;
        const uint64_t placed = uint64_t(value) << (64 - bits);
        pending_ |= placed >> at;
        if (at + uint64_t(bits) >= 64) { // the window is full; the rest starts the next one
            Flush();
            window_ += 64;
            pending_ = at + uint64_t(bits) > 64 ? placed << (64 - at) : 0;
        }
        position_ += uint64_t(bits);
        return;
    }
    for (int i = bits - 1; i >= 0; --i) {
        if (position_ < total_) {
            if (i < 32 && (value >> i) & 1u)
                buffer_[position_ / 8] |= uint8_t(0x80u >> (position_ % 8));
        } else {
            overflow_ = true;
        }
        ++position_;
    }
}

} // namespace HalvaneLauncher
