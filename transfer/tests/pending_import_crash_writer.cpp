// Runs one pending import; the crash test kills it at random moments, and the
// race test starts two at once.
// Usage: pending_import_crash_writer <base folder> <card folder> [<start file>]
// With a start file, the import waits until that file exists, so that two
// writers can be let go at the same moment.
#include "transfer/pending_import.h"

#include <chrono>
#include <filesystem>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    if (argc == 4) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::error_code ec;
        while (!std::filesystem::exists(argv[3], ec)) {
            if (std::chrono::steady_clock::now() > deadline)
                return 3;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return HalvaneLauncher::ProcessPendingImport(argv[1], argv[2]) ? 0 : 1;
}
