/*
 * Converts between byte arrays and 16, 32 and 64-bit integers with the most significant byte
 * first, one byte at a time, so neither the host's byte order nor the pointer's alignment matters.
 */
#pragma once
// Big-endian reads and writes of the card and save formats.
#include <cstdint>

namespace virezu::card {

inline uint16_t ReadBe16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t ReadBe32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t ReadBe64(const uint8_t* p)
{
    return (uint64_t(ReadBe32(p)) << 32) | ReadBe32(p + 4);
}

inline void WriteBe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void WriteBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void WriteBe64(uint8_t* p, uint64_t v)
{
    WriteBe32(p, uint32_t(v >> 32));
    WriteBe32(p + 4, uint32_t(v));
}

} // namespace virezu::card
