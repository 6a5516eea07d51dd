#pragma once
// AES-128 (FIPS-197) in CBC mode (SP 800-38A), enough to open a Wii SD-card export.
#include <array>
#include <cstddef>
#include <cstdint>

namespace HalvaneLauncher {

using Aes128Key = std::array<uint8_t, 16>;
using Aes128Block = std::array<uint8_t, 16>;

// Decrypts floor(length / 16) whole blocks of input into output (which may be input).
void Aes128CbcDecrypt(const Aes128Key& key, const Aes128Block& iv, const uint8_t* input, size_t length,
                      uint8_t* output);

// The inverse; the codec never encrypts, tests use it to build exports.
void Aes128CbcEncrypt(const Aes128Key& key, const Aes128Block& iv, const uint8_t* input, size_t length,
                      uint8_t* output);

} // namespace HalvaneLauncher
