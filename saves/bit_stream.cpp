#include "saves/bit_stream.h"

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
    : buffer_(length, 0), total_(uint64_t(length) * 8), position_(position)
{
}

} // namespace HalvaneLauncher
