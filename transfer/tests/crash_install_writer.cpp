// Installs the crash test's new saves into a card folder; the test kills it
// at random moments. Usage: transfer_crash_writer <card folder>
#include "transfer/card_install.h"
#include "transfer/tests/crash_saves.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    HalvaneLauncher::ImportResult result;
    HalvaneLauncher::InstallGciList(result, argv[1], HalvaneLauncher::test::CrashNewSaves(), "GM8E");
    return result.notes.empty() && result.imported == int(HalvaneLauncher::test::kCrashNewSaves) ? 0 : 1;
}
