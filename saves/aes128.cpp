/*
 * Encrypts and decrypts runs of 16 byte blocks with AES-128, each block chained to the ciphertext
 * before it. A call expands the key into eleven round keys once, then takes each whole block
 * through the cipher, with the chaining XOR before encryption or after decryption. The
 * substitution tables are computed from their definition and shared by both directions and the key
 * expansion. The only state kept between calls is those tables.
 */
#include "saves/aes128.h"

#include <cstring>

namespace HalvaneLauncher {
namespace {

// Doubles a number in the AES field. A bit pushed out at the top is folded back in as 0x1B, so
// 0x80 becomes 0x1B and not 0.
constexpr uint8_t Mul2(uint8_t x)
{
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Multiplies by shifting and adding, where adding is XOR. Mul(3, 3) takes 3, then the doubled 6,
// and gives 3 ^ 6 = 5.
constexpr uint8_t Mul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = Mul2(a);
        b >>= 1;
    }
    return r;
}

struct Tables
{
    std::array<uint8_t, 256> sbox{};
    std::array<uint8_t, 256> inverse{};
};

// The S-box from its definition: multiplicative inverse in GF(2^8), then the affine map.
constexpr Tables MakeTables()
{
    Tables t;
    for (int x = 0; x < 256; ++x) {
        // Zero has no inverse and keeps 0 here, so its S-box entry is 0x63.
        uint8_t inv = 0;
        if (x) {
            for (int y = 1; y < 256; ++y) {
                if (Mul(uint8_t(x), uint8_t(y)) == 1) {
                    inv = uint8_t(y);
                    break;
                }
            }
        }
        uint8_t s = inv;
        // XORs in the inverse rotated left by 1 to 4 bits. For x = 1 the inverse is 1, s becomes
        // 0x1F, and with 0x63 the entry is 0x7C.
        for (int r = 1; r <= 4; ++r)
            s ^= uint8_t((inv << r) | (inv >> (8 - r)));
        s ^= 0x63;
        t.sbox[size_t(x)] = s;
        t.inverse[s] = uint8_t(x);
    }
    return t;
}

const Tables& AesTables()
{
    // Finding the inverses is a search over all pairs, too slow to repeat for each block, so the
    // tables are kept.
    static const Tables tables = MakeTables();
    return tables;
}

using RoundKeys = std::array<uint8_t, 176>;

// The first 16 bytes are the key itself. Each later word of four bytes is the word 16 bytes back
// XOR the word just before, which at the start of a round key is first rotated, substituted and
// mixed with the round constant.
RoundKeys ExpandKey(const Aes128Key& key)
{
    const auto& sbox = AesTables().sbox;
    RoundKeys w{};
    std::memcpy(w.data(), key.data(), 16);
    uint8_t rcon = 1;
    for (size_t i = 16; i < 176; i += 4) {
        uint8_t t[4] = {w[i - 4], w[i - 3], w[i - 2], w[i - 1]};
        if (i % 16 == 0) {
            const uint8_t first = t[0];
            t[0] = uint8_t(sbox[t[1]] ^ rcon);
            t[1] = sbox[t[2]];
            t[2] = sbox[t[3]];
            t[3] = sbox[first];
            rcon = Mul2(rcon);
        }
        for (size_t k = 0; k < 4; ++k)
            w[i + k] = uint8_t(w[i - 16 + k] ^ t[k]);
    }
    return w;
}

void AddRoundKey(uint8_t* s, const uint8_t* k)
{
    for (int i = 0; i < 16; ++i)
        s[i] ^= k[i];
}

// State bytes are column-major: byte 4c + r is row r of column c.
void EncryptBlock(const RoundKeys& w, uint8_t* s)
{
    const auto& sbox = AesTables().sbox;
    AddRoundKey(s, w.data());
    for (int round = 1; round <= 10; ++round) {
        // The result needs its own buffer, since the row shift reads columns of s that would
        // otherwise be overwritten: t[1] comes from s[5].
        uint8_t t[16];
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r)
                t[4 * c + r] = sbox[s[4 * ((c + r) % 4) + r]]; // SubBytes and ShiftRows
        }
        // The last round leaves out the column mixing, and DecryptBlock relies on that.
        if (round != 10) {
            for (int c = 0; c < 4; ++c) {
                const uint8_t* a = t + 4 * c;
                s[4 * c + 0] = uint8_t(Mul2(a[0]) ^ Mul2(a[1]) ^ a[1] ^ a[2] ^ a[3]);
                s[4 * c + 1] = uint8_t(a[0] ^ Mul2(a[1]) ^ Mul2(a[2]) ^ a[2] ^ a[3]);
                s[4 * c + 2] = uint8_t(a[0] ^ a[1] ^ Mul2(a[2]) ^ Mul2(a[3]) ^ a[3]);
                s[4 * c + 3] = uint8_t(Mul2(a[0]) ^ a[0] ^ a[1] ^ a[2] ^ Mul2(a[3]));
            }
        } else {
            std::memcpy(s, t, 16);
        }
        AddRoundKey(s, w.data() + 16 * round);
    }
}

// Undoes EncryptBlock step by step, with the round keys from last to first. The key is removed
// before the columns are unmixed, so the same expanded key serves both ways.
void DecryptBlock(const RoundKeys& w, uint8_t* s)
{
    const auto& inverse = AesTables().inverse;
    AddRoundKey(s, w.data() + 160);
    for (int round = 9; round >= 0; --round) {
        uint8_t t[16];
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r)
                t[4 * ((c + r) % 4) + r] = inverse[s[4 * c + r]]; // InvShiftRows and InvSubBytes
        }
        AddRoundKey(t, w.data() + 16 * round);
        if (round != 0) {
            for (int c = 0; c < 4; ++c) {
                const uint8_t* a = t + 4 * c;
                s[4 * c + 0] = uint8_t(Mul(a[0], 14) ^ Mul(a[1], 11) ^ Mul(a[2], 13) ^ Mul(a[3], 9));
                s[4 * c + 1] = uint8_t(Mul(a[0], 9) ^ Mul(a[1], 14) ^ Mul(a[2], 11) ^ Mul(a[3], 13));
                s[4 * c + 2] = uint8_t(Mul(a[0], 13) ^ Mul(a[1], 9) ^ Mul(a[2], 14) ^ Mul(a[3], 11));
                s[4 * c + 3] = uint8_t(Mul(a[0], 11) ^ Mul(a[1], 13) ^ Mul(a[2], 9) ^ Mul(a[3], 14));
            }
        } else {
            std::memcpy(s, t, 16);
        }
    }
}

} // namespace

void Aes128CbcDecrypt(const Aes128Key& key, const Aes128Block& iv, const uint8_t* input, size_t length,
                      uint8_t* output)
{
    const RoundKeys w = ExpandKey(key);
    Aes128Block previous = iv;
    for (size_t at = 0; at + 16 <= length; at += 16) {
        uint8_t block[16];
        std::memcpy(block, input + at, 16);
        // The ciphertext is kept before the output is written, because the next block needs it and
        // input and output may be the same memory.
        Aes128Block cipher;
        std::memcpy(cipher.data(), block, 16);
        DecryptBlock(w, block);
        for (size_t i = 0; i < 16; ++i)
            output[at + i] = uint8_t(block[i] ^ previous[i]);
        previous = cipher;
    }
}

void Aes128CbcEncrypt(const Aes128Key& key, const Aes128Block& iv, const uint8_t* input, size_t length,
                      uint8_t* output)
{
    const RoundKeys w = ExpandKey(key);
    Aes128Block previous = iv;
    // Bytes after the last whole block are left alone: a length of 40 handles 32 bytes and doesn't
    // touch the other 8 in output.
    for (size_t at = 0; at + 16 <= length; at += 16) {
        uint8_t block[16];
        for (size_t i = 0; i < 16; ++i)
            block[i] = uint8_t(input[at + i] ^ previous[i]);
        EncryptBlock(w, block);
        std::memcpy(output + at, block, 16);
        std::memcpy(previous.data(), block, 16);
    }
}

} // namespace HalvaneLauncher
