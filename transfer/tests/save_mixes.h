#pragma once
// Folders that mix saves of both regions, of two layouts, of other games and
// files that are no saves: what a folder import or a drop must answer for.
#include "transfer/tests/card_folder_fixture.h"

namespace HalvaneLauncher::test {

struct MixFile
{
    std::string name;
    Bytes bytes;
    bool onCard;  // installed as it is
    bool metroid; // a Metroid Prime save: a folder import names it too when it is left out
};

struct SaveMix
{
    const char* what;
    const char* gameId;
    std::vector<MixFile> files;
};

inline std::vector<SaveMix> SaveMixes()
{
    Bytes broken = UsaSave(9, "MetroidPrime D");
    broken.pop_back();
    // The earlier port's PAL layout: a GM8P save under the USA file name.
    const Bytes earlierPort = Gci("GM8P", "MetroidPrime A", 8, 1);
    return {
        {"a big and a small PAL save",
         "GM8P",
         {{"big.gci", PalSave(1), true, true},
          {"small.gci", Gci("GM8P", "MetroidPrime B", 2, 1), false, true}}},
        {"two USA saves under different names",
         "GM8E",
         {{"a.gci", UsaSave(1, "MetroidPrime A"), true, true},
          {"b.gci", UsaSave(2, "MetroidPrime B"), true, true}}},
        {"both regions for a PAL game",
         "GM8P",
         {{"usa.gci", UsaSave(3), false, true}, {"pal.gci", PalSave(4), true, true}}},
        {"both regions for a USA game",
         "GM8E",
         {{"usa.gci", UsaSave(3), true, true}, {"pal.gci", PalSave(4), false, true}}},
        {"the same save in two layouts",
         "GM8P",
         {{"01-GM8P-MetroidPrime.gci", PalSave(5), true, true}, {"earlier.gci", earlierPort, false, true}}},
        {"other games' files and files that are no saves",
         "GM8E",
         {{"a.gci", UsaSave(6), true, true},
          {"zelda.gci", Gci("GALE", "zelda", 7), false, false},
          {"maker.gci", Gci("GM8E", "MetroidPrime C", 8, 1, "8P"), false, false},
          {"broken.gci", broken, false, true},
          {"notes.txt", Bytes{'h', 'i'}, false, false}}},
    };
}

// True when a file directly in the folder holds exactly these bytes.
inline bool FolderHolds(const fs::path& folder, const Bytes& bytes)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && FileBytes(it->path()) == bytes)
            return true;
    }
    return false;
}

} // namespace HalvaneLauncher::test
