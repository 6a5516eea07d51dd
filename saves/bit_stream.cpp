#include "saves/bit_stream.h"

#include <utility>

namespace HalvaneLauncher {

BitReader::BitReader(const uint8_t* data, size_t length, uint64_t position)
    : data_(data), total_(data ? uint64_t(length) * 8 : 0), position_(position)
{
}

void BitReader::Skip(uint64_t bits)
{
    if (latched_ || position_ > total_ || bits > total_ - position_) {
        latched_ = true;
        position_ = total_;
        return;
    }
    position_ += bits;
}

uint64_t BitReader::ReadFlagBytes(uint64_t count, uint8_t* out)
{
    const uint64_t fits = latched_ || position_ > total_ ? 0 : std::min(count, total_ - position_);
    uint64_t k = 0;
    // Whole bytes of the stream spread to eight flags at once, most significant bit first.
    for (; k + 8 <= fits; k += 8) {
        const uint64_t at = position_ + k;
        const unsigned offset = unsigned(at % 8);
        const uint8_t* p = data_ + at / 8;
        // The eight bits may straddle two bytes; the second is only touched when they do.
        const uint32_t two = uint32_t(p[0]) << 8 | (offset ? p[1] : 0u);
        const uint64_t byte = (two >> (8 - offset)) & 0xFFu;
        const uint64_t spread = ((byte * 0x8040201008040201ull) >> 7) & 0x0101010101010101ull;
        for (int i = 0; i < 8; ++i)
            out[k + uint64_t(i)] = uint8_t(spread >> (8 * i));
    }
    for (; k < fits; ++k) {
        const uint64_t at = position_ + k;
        out[k] = uint8_t((data_[at / 8] >> (7 - at % 8)) & 1u);
    }
    position_ += fits;
    if (fits < count) {
        latched_ = true;
        position_ = total_;
    }
    return fits;
}

void BitReader::ReadRun(uint64_t count, uint64_t* words)
{
    if (!latched_ && position_ + count + 72 <= total_) {
        // Well inside the stream: every word is one load and two shifts, all at the same offset
        // in a byte, and the byte after the last word is still in the stream.
        const unsigned shift = unsigned(position_ % 8);
        const uint8_t* p = data_ + position_ / 8;
        uint64_t k = 0;
        for (; k + 64 <= count; k += 64, p += 8)
            words[k / 64] |= LoadBe64(p) << shift | uint64_t(p[8]) >> (8 - shift);
        if (k < count)
            words[k / 64] |=
                (LoadBe64(p) << shift | uint64_t(p[8]) >> (8 - shift)) & ~uint64_t(0) << (64 - (count - k));
        position_ += count;
        return;
    }
    const uint64_t fits = latched_ || position_ > total_ ? 0 : std::min(count, total_ - position_);
    const size_t bytes = size_t(total_ / 8);
    for (uint64_t k = 0; k < fits; k += 64) {
        const uint64_t at = position_ + k;
        const unsigned offset = unsigned(at % 8);
        const size_t first = size_t(at / 8);
        // Nine bytes hold any 64 bits; those past the stream read as 0 and are masked off below.
        uint64_t value = 0;
        if (first + 9 <= bytes) {
            value = LoadBe64(data_ + first);
        } else {
            for (size_t i = 0; i < 8; ++i)
                value = value << 8 | (first + i < bytes ? data_[first + i] : 0u);
        }
        if (offset)
            value = value << offset | (first + 8 < bytes ? data_[first + 8] : 0u) >> (8 - offset);
        const uint64_t n = std::min<uint64_t>(64, fits - k);
        if (n < 64)
            value &= ~uint64_t(0) << (64 - n);
        words[k / 64] |= value;
    }
    position_ += fits;
    if (fits < count) {
        latched_ = true;
        position_ = total_;
    }
}

void BitWriter::WriteRun(const uint64_t* words, uint64_t count)
{
    if (position_ + count + 72 <= total_) {
        // Well inside the buffer, as in BitReader::ReadRun; a word at shift 0 spills nothing.
        const unsigned shift = unsigned(position_ % 8);
        uint8_t* out = buffer_.data() + position_ / 8;
        for (uint64_t k = 0; k < count; k += 64, out += 8) {
            const uint64_t value =
                count - k < 64 ? words[k / 64] & ~uint64_t(0) << (64 - (count - k)) : words[k / 64];
            OrBe64(out, value >> shift);
            out[8] |= uint8_t(value << (7 - shift) << 1);
        }
        position_ += count;
        return;
    }
    if (position_ > total_ || count > total_ - position_) {
        for (uint64_t k = 0; k < count; ++k) // runs out inside: bit by bit, so the overflow is counted
            Write(uint32_t(words[k / 64] >> (63 - k % 64)) & 1u, 1);
        return;
    }
    for (uint64_t k = 0; k < count; k += 64) {
        const uint64_t n = std::min<uint64_t>(64, count - k);
        const uint64_t value = n < 64 ? words[k / 64] & (~uint64_t(0) << (64 - n)) : words[k / 64];
        const uint64_t at = position_ + k;
        const unsigned offset = unsigned(at % 8);
        uint8_t* out = buffer_.data() + at / 8;
        // The run fits, so every byte its bits touch is inside the buffer.
        const size_t touched = size_t((offset + n + 7) / 8);
        if (at / 8 + 8 <= buffer_.size()) {
            OrBe64(out, value >> offset);
        } else {
            for (size_t i = 0; i < touched && i < 8; ++i)
                out[i] |= uint8_t((value >> offset) >> (56 - 8 * i));
        }
        if (touched == 9)
            out[8] |= uint8_t(value << (8 - offset));
    }
    position_ += count;
}

void BitWriter::WriteFlagBytes(const uint8_t* flags, size_t count)
{
    size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        uint64_t eight = 0;
        for (int i = 0; i < 8; ++i)
            eight |= uint64_t(flags[k + size_t(i)] & 1u) << (8 * i);
        Write(uint32_t((eight * 0x8040201008040201ull) >> 56), 8); // flag 0 lands in the top bit
    }
    for (; k < count; ++k)
        Write(flags[k] & 1u, 1);
}

BitWriter::BitWriter(size_t length, uint64_t position)
    : buffer_(length, 0), total_(uint64_t(length) * 8), position_(position), window_(position & ~uint64_t(63))
{
}

BitWriter::BitWriter(size_t length, uint64_t position, std::vector<uint8_t>&& storage)
    : buffer_(std::move(storage)), total_(uint64_t(length) * 8), position_(position),
      window_(position & ~uint64_t(63))
{
    buffer_.assign(length, 0);
}

void BitWriter::Flush()
{
    if (!pending_)
        return;
    // Only bits that fit were collected, so the bytes holding them are inside the buffer.
    const size_t first = size_t(window_ / 8);
    if (first + 8 <= buffer_.size()) {
        OrBe64(buffer_.data() + first, pending_);
    } else {
        for (size_t i = 0; first + i < buffer_.size(); ++i)
            buffer_[first + i] |= uint8_t(pending_ >> (56 - 8 * i));
    }
    pending_ = 0;
}

} // namespace HalvaneLauncher
