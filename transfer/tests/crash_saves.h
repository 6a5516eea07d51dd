#pragma once
// The saves of the install crash test: earlier ones in the card folder, new
// ones that the writer installs; names overlap in part.
#include "transfer/tests/card_folder_fixture.h"

namespace HalvaneLauncher::test {

inline constexpr size_t kCrashEarlierSaves = 4; // MetroidPrime A to D
inline constexpr size_t kCrashNewSaves = 6;     // MetroidPrime A to F
inline constexpr uint16_t kCrashBlocks = 8;

inline std::string CrashSaveName(size_t i)
{
    return std::string("MetroidPrime ") + char('A' + i);
}

// The save's file name in a GCI folder card.
inline std::string CrashSaveFileName(size_t i)
{
    return "01-GM8E-" + CrashSaveName(i) + ".gci";
}

inline std::vector<Bytes> CrashEarlierSaves()
{
    std::vector<Bytes> saves;
    for (size_t i = 0; i < kCrashEarlierSaves; ++i)
        saves.push_back(Gci("GM8E", CrashSaveName(i), uint8_t(0x10 + i), kCrashBlocks));
    return saves;
}

inline std::vector<Bytes> CrashNewSaves()
{
    std::vector<Bytes> saves;
    for (size_t i = 0; i < kCrashNewSaves; ++i)
        saves.push_back(Gci("GM8E", CrashSaveName(i), uint8_t(0x80 + i), kCrashBlocks));
    return saves;
}

// The pending-import scene of the drop tests: the earlier saves on the card,
// the new ones and a note that is no save in the drop under `base`.
inline const Bytes kCrashDropNote = {'n', 'o', 't', 'e'};

inline void PutCrashDropScene(const fs::path& base, const fs::path& card)
{
    const std::vector<Bytes> earlier = CrashEarlierSaves();
    for (size_t i = 0; i < earlier.size(); ++i)
        PutFile(card / CrashSaveFileName(i), earlier[i]);
    const std::vector<Bytes> fresh = CrashNewSaves();
    for (size_t i = 0; i < fresh.size(); ++i)
        PutFile(base / "halvane" / "pending_import" / CrashSaveFileName(i), fresh[i]);
    PutFile(base / "halvane" / "pending_import" / "note.txt", kCrashDropNote);
}

} // namespace HalvaneLauncher::test
