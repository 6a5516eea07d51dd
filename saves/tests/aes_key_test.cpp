/*
 * Checks AES-128 CBC in both directions and the reading of the Wii SD-card key. Test data is
 * written as hex text, which Hex turns into bytes and Block into a fixed-size key or vector. The
 * key tests replace the environment lookup for a scope, so the variables of the machine running
 * them play no part.
 */
#include "saves/aes128.h"
#include "saves/sd_card_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace HalvaneLauncher {
namespace {

// Takes two digits per byte, so "2b7e" gives 0x2B, 0x7E. An odd last digit is ignored, and
// std::stoi throws on a pair it cannot read as a number.
std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The text must not hold more bytes than a block, since std::copy does not check the room in b. A
// shorter text leaves zeros at the end.
Aes128Block Block(const std::string& text)
{
    Aes128Block b{};
    const auto bytes = Hex(text);
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return b;
}

struct AesCase
{
    const char* what;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

TEST(Aes128Cbc, KnownAnswerVectors)
{
    const AesCase cases[] = {
        // FIPS-197 appendix B and C.1: one block, zero vector (CBC of one block is the cipher itself).
        {"FIPS-197 B", "2b7e151628aed2a6abf7158809cf4f3c", "00000000000000000000000000000000",
         "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
         "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        // SP 800-38A F.2.1 / F.2.2: four chained blocks.
        {"SP 800-38A CBC-AES128", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
         "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    };
    for (const auto& c : cases) {
        const Aes128Key key = Block(c.key);
        const Aes128Block iv = Block(c.iv);
        const auto plain = Hex(c.plain);
        const auto cipher = Hex(c.cipher);
        std::vector<uint8_t> out(plain.size());
        // Both directions start from the known text and not from each other's result, so two
        // matching mistakes cannot cancel out.
        Aes128CbcEncrypt(key, iv, plain.data(), plain.size(), out.data());
        EXPECT_EQ(out, cipher) << c.what;
        Aes128CbcDecrypt(key, iv, cipher.data(), cipher.size(), out.data());
        EXPECT_EQ(out, plain) << c.what;
    }
}

TEST(Aes128Cbc, DecryptsOnlyWholeBlocksAndInPlace)
{
    const Aes128Key key = Block("000102030405060708090a0b0c0d0e0f");
    const Aes128Block iv = Block("f0e0d0c0b0a090807060504030201000");
    // 40 bytes are two whole 16-byte blocks and 8 bytes over, which begin at index 32.
    std::vector<uint8_t> plain(40);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * 11);
    std::vector<uint8_t> cipher(40, 0x5A);
    Aes128CbcEncrypt(key, iv, plain.data(), plain.size(), cipher.data());
    EXPECT_EQ(cipher[32], 0x5A) << "the partial block is left alone";
    // Source and destination are the same memory here, so each cipher block must be kept until the
    // next one has been chained with it.
    std::vector<uint8_t> buffer = cipher;
    Aes128CbcDecrypt(key, iv, buffer.data(), buffer.size(), buffer.data());
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 32, buffer.begin()));
    EXPECT_EQ(buffer[32], 0x5A);
}

TEST(SdCardKey, ReadsThirtyTwoHexDigitsFromTheEnvironment)
{
    // The leading space, the trailing newline and the mixed case must all be accepted. Any other
    // variable name reads as unset.
    ScopedEnvironmentLookup env([](const char* name) -> const char* {
        return std::string(name) == "HALVANE_SD_KEY" ? " 00112233445566778899AaBbCcDdEeFf\n" : nullptr;
    });
    Aes128Key key{};
    std::string error;
    ASSERT_TRUE(SdCardKeyFromEnvironment(key, error)) << error;
    EXPECT_EQ(key, Block("00112233445566778899aabbccddeeff"));
}

TEST(SdCardKey, MissingOrMalformedKeyIsAnError)
{
    // Starts non-zero so that a failed read which clears or partly fills the key shows up in the
    // last check.
    Aes128Key key = Block("0102030405060708090a0b0c0d0e0f10");
    const Aes128Key before = key;
    std::string error;
    {
        ScopedEnvironmentLookup env([](const char*) -> const char* { return nullptr; });
        EXPECT_FALSE(SdCardKeyFromEnvironment(key, error));
        EXPECT_EQ(error, "the Wii SD-card key is not set: put its 32 hex digits in HALVANE_SD_KEY");
    }
    for (const char* bad :
         {"", "0011", "00112233445566778899aabbccddeeff00", "g0112233445566778899aabbccddeeff"}) {
        ScopedEnvironmentLookup env([bad](const char*) -> const char* { return bad; });
        error.clear();
        EXPECT_FALSE(SdCardKeyFromEnvironment(key, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // error still holds the text of the last pass, the one with the non-hex digit.
    EXPECT_EQ(error, "the Wii SD-card key in HALVANE_SD_KEY is not 32 hex digits");
    EXPECT_EQ(key, before);
}

} // namespace
} // namespace HalvaneLauncher
