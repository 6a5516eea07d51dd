// Exports the game's card once; the crash test kills it at random moments.
// Usage: card_export_crash_writer trilogy <card folder> <save.bin>
//        card_export_crash_writer raw <card folder> <image>
//        card_export_crash_writer sync <card folder> <save.bin>
//        card_export_crash_writer backup <file> -
#include "transfer/card_export.h"
#include "transfer/card_sharing.h"
#include "transfer/game_id.h"

#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    using namespace HalvaneLauncher;
    if (argc != 4)
        return 2;
    if (std::strcmp(argv[1], "trilogy") == 0) {
        SetGameId("R3ME");
        return ExportToTrilogySave(argv[2], argv[3]).imported == 1 ? 0 : 1;
    }
    if (std::strcmp(argv[1], "sync") == 0) {
        SetGameId("R3ME");
        SyncTrilogySave(argv[2], argv[3], true);
        return 0;
    }
    if (std::strcmp(argv[1], "backup") == 0) {
        std::filesystem::path backup;
        std::string error;
        return BackUpFile(argv[2], backup, error) ? 0 : 1;
    }
    if (std::strcmp(argv[1], "raw") == 0)
        return ExportToRawCardImage(argv[2], argv[3], SaveKind::Usa).imported == 1 ? 0 : 1;
    return 2;
}
