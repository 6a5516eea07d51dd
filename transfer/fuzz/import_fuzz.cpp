// Feeds arbitrary sources (raw card images, GCI files, save files) to the
// import, into a scratch card folder. The first byte picks the game (bit 0:
// PAL) and whether the card already holds a save (bit 1). Whatever the input,
// the scratch folder ends empty, no staged file remains, and a card that got
// nothing is left exactly as it was.
#include "transfer/card_install.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/import_save.h"

#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

namespace fs = std::filesystem;
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const fs::path& folder)
{
    Snapshot s;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file())
            s[fs::relative(it->path(), folder).generic_string()] =
                HalvaneLauncher::testing::ReadBytes(it->path());
    }
    return s;
}

void Require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "import fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HalvaneLauncher;
    static testing::TempDir root;
    if (size == 0)
        return 0;
    const fs::path card = root / "card";
    const fs::path scratch = root / "scratch";
    std::error_code ec;
    fs::remove_all(card, ec);
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch, ec);

    const bool pal = data[0] & 1;
    SetGameId(pal ? "GM8P" : "GM8E");
    if (data[0] & 2) {
        std::string old(64 + 8192, '\x11');
        old.replace(0, 64, std::string(64, '\0'));
        old.replace(0, 6, pal ? "GM8P01" : "GM8E01");
        old.replace(8, 14, "MetroidPrime A");
        old[0x39] = 1;
        testing::WriteBytes(card / (pal ? "01-GM8P-MetroidPrime A.gci" : "01-GM8E-MetroidPrime A.gci"), old);
    }
    const Snapshot before = Take(card);
    const std::vector<uint8_t> source(data + 1, data + size);
    const ImportResult r = ImportSaveBytes(source, "fuzz", card, scratch);

    Require(fs::is_empty(scratch, ec), "the scratch folder was not emptied");
    const Snapshot after = Take(card);
    for (const auto& [name, bytes] : after)
        Require(name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0, "a staged file remains");
    if (r.imported == 0)
        Require(after == before, "a card that got nothing was changed");
    else
        Require(int(ListOwnGameGci(card).size()) == r.imported, "the card does not hold what was imported");
    (void)r.Summary("Transferred");
    return 0;
}
