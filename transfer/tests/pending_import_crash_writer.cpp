// Runs one pending import; the crash test kills it at random moments.
// Usage: pending_import_crash_writer <base folder> <card folder>
#include "transfer/pending_import.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    return HalvaneLauncher::ProcessPendingImport(argv[1], argv[2]) ? 0 : 1;
}
