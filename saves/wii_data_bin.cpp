/*
 * Walks the file entries of a data.bin, one header after another, until a name ends in save.bin,
 * then decrypts that entry into out. The position advances by what each header declares, so bounds
 * are checked before reading on.
 */
#include "saves/wii_data_bin.h"

#include "card/big_endian.h"
#include "saves/sd_card_key.h"

#include <cstring>

namespace HalvaneLauncher {
namespace {

constexpr uint64_t kFirstHeader = 0xF130;
constexpr uint64_t kHeaderSize = 0x80;
constexpr size_t kNameOffset = 0x0B;
constexpr size_t kNameMax = 0x45;

// The name field may fill its 0x45 bytes without a terminator, and it ends at 0x50, where the IV
// begins. Only the ending is compared, so a folder in front of the name does not matter.
bool NameEndsWithSaveBin(const uint8_t* header)
{
    const uint8_t* name = header + kNameOffset;
    size_t length = 0;
    while (length < kNameMax && name[length] != 0)
        ++length;
    return length >= 8 && std::memcmp(name + length - 8, "save.bin", 8) == 0;
}

} // namespace

bool ExtractSaveBinFromDataBin(const uint8_t* bytes, size_t size, const Aes128Key* sdKey,
                               std::vector<uint8_t>& out, std::string& error)
{
    using virezu::card::ReadBe32;
    out.clear();
    if (!bytes || size < kFirstHeader || bytes[0xF0C4] != 'B' || bytes[0xF0C5] != 'k') {
        error = "not a Wii data.bin";
        return false;
    }
    const uint32_t count = ReadBe32(bytes + 0xF0CC);
    if (count == 0 || count > 64) {
        error = "the data.bin has an invalid file count";
        return false;
    }
    const uint64_t total = size;
    uint64_t position = kFirstHeader;
    for (uint32_t entry = 0; entry < count; ++entry) {
        if (position + 4 > total) {
            error = "the data.bin is cut short";
            return false;
        }
        // A header starts either at this position or 16 bytes later.
        uint64_t header = ReadBe32(bytes + position) == kDataBinFileMagic ? position : position + 16;
        if (header + kHeaderSize > total || ReadBe32(bytes + header) != kDataBinFileMagic) {
            error = "the data.bin has a bad file header";
            return false;
        }
        const uint8_t* h = bytes + header;
        // Entries of another kind are skipped by their header alone, with no data counted.
        if (h[0x0A] != 1) {
            position = header + kHeaderSize;
            continue;
        }
        const uint64_t dataSize = ReadBe32(h + 4);
        // Data is padded to 64 bytes: 100 becomes 128. The 64-bit sum cannot wrap for a 32-bit
        // size.
        const uint64_t padded = (dataSize + 63) & ~uint64_t(63);
        if (header + kHeaderSize + padded > total) {
            error = "the data.bin is cut short";
            return false;
        }
        if (NameEndsWithSaveBin(h)) {
            Aes128Key key{};
            if (sdKey) {
                key = *sdKey;
            } else if (!SdCardKeyFromEnvironment(key, error)) {
                return false;
            }
            Aes128Block iv;
            std::memcpy(iv.data(), h + 0x50, 16);
            out.resize(size_t(padded));
            Aes128CbcDecrypt(key, iv, h + kHeaderSize, size_t(padded), out.data());
            // Decryption covers the padded length; the padding is cut off here.
            out.resize(size_t(dataSize));
            return true;
        }
        position = header + kHeaderSize + padded;
    }
    error = "the data.bin has no save.bin";
    return false;
}

} // namespace HalvaneLauncher
