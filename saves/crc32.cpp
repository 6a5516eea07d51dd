#include "saves/crc32.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HALVANE_CRC_FOLD 1
#endif

namespace HalvaneLauncher {
namespace {

// Slicing-by-8: table k gives the CRC of a byte followed by k zero bytes, so eight bytes are
// folded in per step instead of one.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables()
{
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}

constexpr Tables kTables = MakeTables();

inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Runs the table walk over the bytes; crc is the running (not yet complemented) state.
uint32_t CrcTables(uint32_t crc, const uint8_t* data, size_t length)
{
    const auto& t = kTables;
    for (; length >= 8; data += 8, length -= 8) {
        const uint32_t lo = Le32(data) ^ crc;
        const uint32_t hi = Le32(data + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; length > 0; ++data, --length)
        crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Product of two polynomials mod P, both in the reflected form (x^0 in the top bit).
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m)
            product ^= b;
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

// Running the CRC over zero bytes multiplies its state by x^8 per byte. kZeroChunks[j] is
// x^(8 * 64 * j) mod P, so a run of j zero chunks of 64 bytes costs one multiplication.
constexpr size_t kChunk = 64;
constexpr size_t kMaxZeroChunks = 128;
using ZeroPowers = std::array<uint32_t, kMaxZeroChunks + 1>;

constexpr ZeroPowers MakeZeroPowers()
{
    uint32_t perChunk = 1u << 31; // x^0
    for (size_t i = 0; i < kChunk * 8; ++i)
        perChunk = MultiplyModP(perChunk, 1u << 30); // times x
    ZeroPowers t{};
    t[0] = 1u << 31;
    for (size_t j = 1; j < t.size(); ++j)
        t[j] = MultiplyModP(t[j - 1], perChunk);
    return t;
}

constexpr ZeroPowers kZeroPowers = MakeZeroPowers();

bool ChunkIsZero(const uint8_t* p)
{
    uint64_t any = 0;
    for (size_t i = 0; i < kChunk; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        any |= v;
    }
    return any == 0;
}

#ifdef HALVANE_CRC_FOLD
// Carry-less multiplication folds 64 bytes per step, several times faster than the tables; a card
// block is checked or written several times per save. Needs a multiple of 16 bytes, at least 64.
// The constants are x^n mod P for the reflected polynomial, and the Barrett pair for the end.
#define HALVANE_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

HALVANE_FOLD_TARGET inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

HALVANE_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         next);
}

HALVANE_FOLD_TARGET uint32_t CrcFold(uint32_t crc, const uint8_t* data, size_t length)
{
    __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = Load(data + 16);
    __m128i x3 = Load(data + 32);
    __m128i x4 = Load(data + 48);
    data += 64;
    length -= 64;
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    for (; length >= 64; data += 64, length -= 64) {
        x1 = Fold(x1, k1k2, Load(data));
        x2 = Fold(x2, k1k2, Load(data + 16));
        x3 = Fold(x3, k1k2, Load(data + 32));
        x4 = Fold(x4, k1k2, Load(data + 48));
    }
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    for (; length >= 16; data += 16, length -= 16)
        x1 = Fold(x1, k3k4, Load(data));

    // 128 bits to 64, then a Barrett reduction to 32.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), poly, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

bool CanFold()
{
    static const bool can = [] {
        __builtin_cpu_init(); // the first call may come before the runtime's own initialisation
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return can;
}
#endif

// The running state after the bytes, the fast way the processor allows.
uint32_t CrcBody(uint32_t crc, const uint8_t* data, size_t length)
{
#ifdef HALVANE_CRC_FOLD
    if (length >= 64 && CanFold()) {
        const size_t folded = length & ~size_t(15);
        crc = CrcFold(crc, data, folded);
        data += folded;
        length -= folded;
    }
#endif
    return CrcTables(crc, data, length);
}

// Below this a run of zeros is cheaper to fold in than to skip with a multiplication.
constexpr size_t kMinZeroChunks = 8;

} // namespace

uint32_t Crc32(const uint8_t* data, size_t length)
{
    if (length == 0)
        return 0;
    uint32_t crc = 0xFFFFFFFFu;
    // Card blocks often end in a long run of zeros: checking it is much cheaper than folding it in.
    size_t zeroChunks = 0;
    while ((zeroChunks + 1) * kChunk <= length && ChunkIsZero(data + length - (zeroChunks + 1) * kChunk))
        ++zeroChunks;
    if (zeroChunks < kMinZeroChunks)
        zeroChunks = 0;
    length -= zeroChunks * kChunk;
    crc = CrcBody(crc, data, length);
    for (size_t left = zeroChunks; left > 0;) {
        const size_t step = std::min(left, kMaxZeroChunks);
        crc = MultiplyModP(kZeroPowers[step], crc);
        left -= step;
    }
    return ~crc;
}

uint32_t BlockChecksum(const uint8_t* block)
{
    return ~Crc32(block + 4, kSaveBlockSize - 4);
}

} // namespace HalvaneLauncher
