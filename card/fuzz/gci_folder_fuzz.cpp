// Opens a folder card that holds one sound GCI file and one crafted one, then
// runs a short series of card operations on it. Whatever the crafted header
// says, nothing may be written outside the card folder, no temporary file may
// stay behind, and data written through the card must read back.
//
// Input: one flag byte, 64 bytes of the crafted file's header, then 2-byte
// operations (kind, argument).
//   flags bit 0..1: crafted file size 0 = as its block count says (at most 4),
//                   1 = 64 + 8192, 2 = 10 bytes, 3 = header only
//   flags bit 2:    the crafted file is named with an upper-case extension
//   flags bit 3:    a third file with the sound file's identity (a duplicate)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card/card_gci_folder.h"
#include "card/fuzz/card_fuzz_support.h"
#include "card/tests/gci_file_builder.h"

namespace {

namespace fs = std::filesystem;
using virezu::card::CardDirEntry;
using virezu::card::CardFileHandle;
using virezu::card::CardFileStatus;
using virezu::card::CardGciFolder;
using virezu::card::Ready;

const fs::path& Root()
{
    return virezu::card::fuzz::ScratchFolder("halvane_gci_fuzz_");
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// A writer's temporary file: the destination's name, ".tmp-" and a decimal
// number. A save's own name may hold ".tmp-" anywhere else.
bool IsWriterTemporary(const std::string& name)
{
    const size_t marker = name.rfind(".tmp-");
    if (marker == std::string::npos || marker + 5 == name.size())
        return false;
    return std::all_of(name.begin() + long(marker + 5), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every file below the root: only the card folder, its saves and _deleted.
void CheckTree(const fs::path& root, const fs::path& card)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path p = it->path();
        const std::string name = p.filename().string();
        Check(!IsWriterTemporary(name));
        if (p == card || p == card / "_deleted")
            continue;
        Check(p.parent_path() == card || p.parent_path() == card / "_deleted");
        Check(!fs::is_directory(p));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + 64)
        return 0;
    const fs::path root = Root();
    const fs::path card = root / "Card A";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(card, ec);

    const uint8_t flags = data[0];
    const CardDirEntry sound = virezu::card::testing::GciHeader("GM8E", "01", "MetroidPrime A", 2);
    virezu::card::testing::WriteGci(card / "sound.gci", virezu::card::testing::GciBytes(sound));
    if (flags & 0x08)
        virezu::card::testing::WriteGci(card / "twin.gci", virezu::card::testing::GciBytes(sound, 2));

    CardDirEntry crafted = CardDirEntry::FromBytes(data + 1);
    std::vector<uint8_t> craftedBytes(data + 1, data + 65);
    switch (flags & 3) {
    case 0:
        craftedBytes.resize(64 + size_t(std::min<uint16_t>(crafted.blockCount, 4)) * 8192, 0x5A);
        break;
    case 1:
        craftedBytes.resize(64 + 8192, 0x5A);
        break;
    case 2:
        craftedBytes.resize(10);
        break;
    default:
        break;
    }
    virezu::card::testing::WriteGci(card / ((flags & 0x04) ? "crafted.GCI" : "crafted.gci"), craftedBytes);

    CardGciFolder gci;
    gci.Init("GM8E", "01");
    gci.OpenCard(card);
    const std::string craftedName = crafted.FileNameText();

    CardFileHandle handle;
    std::vector<uint8_t> buffer(3 * 8192);
    for (size_t i = 65; i + 2 <= size; i += 2) {
        const uint8_t op = data[i] % 14;
        const uint8_t arg = data[i + 1];
        const std::string name = (arg & 0x80) ? craftedName : "MetroidPrime A";
        switch (op) {
        case 0:
            gci.OpenFile(name.c_str(), handle);
            break;
        case 1:
            gci.FastOpenFile(arg % 4, handle);
            break;
        case 2:
            handle.offset = int32_t(arg) * 97;
            gci.ReadFile(handle, buffer.data(), int64_t(arg) * 131);
            break;
        case 3: {
            handle.offset = int32_t(arg) * 97;
            std::vector<uint8_t> written(size_t(arg) * 131, uint8_t(arg ^ 0xA5));
            if (gci.WriteFile(handle, written.data(), int64_t(written.size())) == Ready) {
                std::vector<uint8_t> back(written.size());
                Check(gci.ReadFile(handle, back.data(), int64_t(back.size())) == Ready);
                Check(back == written);
            }
            break;
        }
        case 4:
            gci.RenameFile(name.c_str(), ("Renamed/" + std::to_string(arg % 5)).c_str());
            break;
        case 5:
            gci.DeleteFile(name.c_str());
            break;
        case 6:
            gci.FastDeleteFile(arg % 4);
            break;
        case 7:
            gci.Commit();
            break;
        case 8: {
            CardFileHandle created;
            const std::string newName = (arg & 1) ? craftedName : "..\\" + std::to_string(arg % 7);
            gci.CreateFile(newName.c_str(), uint64_t(arg % 3 + 1) * 8192, created);
            break;
        }
        case 9: {
            CardFileStatus status;
            if (gci.GetStatus(arg % 4, status) == Ready) {
                status.imageOffset ^= arg;
                status.iconFormats ^= uint16_t(arg * 257);
                gci.SetStatus(arg % 4, status);
            }
            break;
        }
        case 10: {
            int32_t bytes = 0;
            int32_t entries = 0;
            gci.GetFreeBlocks(bytes, entries);
            Check(bytes >= 0 && entries >= 0 && entries <= 127);
            break;
        }
        case 11:
            gci.SeekFile(handle, int32_t(arg) * 1000 - 64000, arg % 3);
            break;
        case 12:
            gci.CloseFile(handle);
            break;
        default:
            gci.OpenCard(card);
            break;
        }
    }
    gci.Commit();
    CheckTree(root, card);
    return 0;
}
