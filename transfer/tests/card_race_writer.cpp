// One install of two that share a card folder: the race test starts two at
// once, or one while it holds the other between its look at the card and its
// first write.
// Usage: card_race_writer drop <base folder> <card folder> <start file> <delay µs> <report out> [<waiting file>]
//        card_race_writer transfer <old folder> <card folder> <start file> <delay µs> <report out> [<waiting file>]
// The writer waits until the start file exists, then the delay, then imports.
// The report (the drop's import_report.txt, or the transfer's summary) is
// written to <report out>. With a waiting file, that file is made when the
// card is found locked by the other writer.
#include "transfer/card_install.h"
#include "transfer/card_lock.h"
#include "transfer/pending_import.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv)
{
    using namespace HalvaneLauncher;
    if (argc != 7 && argc != 8)
        return 2;
    const std::filesystem::path source = argv[2];
    const std::filesystem::path card = argv[3];
    if (argc == 8) {
        const std::string waiting = argv[7];
        SetCardLockHooksForTest({[waiting](const std::filesystem::path&) { std::ofstream(waiting) << "waiting"; },
                                 std::chrono::milliseconds(0)});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (!std::filesystem::exists(argv[4], ec)) {
        if (std::chrono::steady_clock::now() > deadline)
            return 3;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::atoll(argv[5])));

    std::string report;
    bool imported = false;
    if (std::strcmp(argv[1], "drop") == 0) {
        imported = ProcessPendingImport(source, card, &report);
        if (report.empty()) {
            std::ifstream in(source / kModuleFolderName / kImportReportName, std::ios::binary);
            report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    } else if (std::strcmp(argv[1], "transfer") == 0) {
        const ImportResult result = ImportFromFolder(source, card);
        imported = result.imported > 0;
        report = result.Summary("Transferred");
    } else {
        return 2;
    }
    std::ofstream(argv[6], std::ios::binary) << report;
    return imported ? 0 : 1;
}
