// Feeds arbitrary drops (a handful of files of any name and content) to the
// pending import. The first byte picks the game (bit 0: PAL), an earlier save
// of the game on the card (bit 1) and a card nearly full of another game's
// saves (bit 2). Then, up to eight times: one byte picks the file's name and
// kind (bit 7: a GCI file made from the next five bytes), else two bytes give
// the length of the raw bytes that follow. Bit 3 of the first byte makes the
// drop a claimed folder left by an earlier call, with a record of its import
// whose body is the file "h" of the drop: then what the record says (or,
// when it is no whole record, the import) decides, and only the card's
// soundness and the staged files are checked.
// Whatever the drop, every dropped file ends on the card (as it was, with the
// game's id written over its game code, or converted), kept beside the drop
// as it was, or back in the drop folder for the next start, the card store
// still opens the card, and no staged or claimed file remains.
#include "card/card_gci_folder.h"
#include "platform/folder_identity.h"
#include "transfer/game_id.h"
#include "transfer/pending_import.h"

#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

void Require(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "drop fuzz: %s\n", what.c_str());
        std::abort();
    }
}

Bytes Gci(const char* code, const char* maker, const std::string& name, int blocks, char fill)
{
    Bytes b(64 + size_t(blocks) * 8192, fill);
    std::memset(b.data(), 0, 64);
    std::memcpy(b.data(), code, 4);
    std::memcpy(b.data() + 4, maker, 2);
    std::memcpy(b.data() + 8, name.data(), std::min<size_t>(name.size(), 32));
    b[0x38] = char(blocks >> 8);
    b[0x39] = char(blocks & 0xFF);
    return b;
}

// Every regular file below the folder.
std::vector<Bytes> AllFiles(const fs::path& folder)
{
    std::vector<Bytes> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && !it->is_symlink())
            files.push_back(HalvaneLauncher::testing::ReadBytes(it->path()));
    }
    return files;
}

bool Holds(const std::vector<Bytes>& files, const Bytes& bytes)
{
    for (const Bytes& f : files) {
        if (f == bytes)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HalvaneLauncher;
    static testing::TempDir root;
    if (size == 0)
        return 0;
    const fs::path base = root / "user";
    const fs::path dir = base / "halvane";
    const fs::path card = root / "card";
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::remove_all(card, ec);
    fs::create_directories(dir / "pending_import", ec);
    fs::create_directories(card, ec);

    const bool pal = data[0] & 1;
    const char* gameId = pal ? "GM8P" : "GM8E";
    SetGameId(gameId);
    if (data[0] & 2)
        testing::WriteBytes(card / "earlier.gci",
                            Gci(gameId, "01", pal ? "MetroidPrime" : "MetroidPrime A", 1, 0x11));
    if (data[0] & 4) {
        for (int i = 0; i < 125; ++i)
            testing::WriteBytes(card / ("other" + std::to_string(i) + ".gci"),
                                Gci("GALE", "01", "save " + std::to_string(i), 1, 0x22));
    }

    static const char* kNames[] = {"a.gci", "b.gci", "c.GCI", "d.raw", "e.gcp", "f.txt", "g.gci", "h"};
    static const char* kCodes[] = {"GM8E", "GM8P", "R3ME", "R3MP", "GALE"};
    std::map<std::string, Bytes> dropped;
    size_t at = 1;
    for (int n = 0; n < 8 && at < size; ++n) {
        const uint8_t pick = data[at++];
        const std::string name = kNames[pick & 7];
        Bytes bytes;
        if (pick & 0x80) {
            if (size - at < 5)
                break;
            const uint8_t* g = data + at;
            at += 5;
            bytes = Gci(kCodes[g[0] % 5], (g[1] & 1) ? "8P" : "01",
                        (g[1] & 2) ? std::string("MetroidPrime ") + char('A' + g[2] % 4) : "MetroidPrime",
                        1 + g[3] % 4, char(g[4]));
            if (g[1] & 4)
                bytes.pop_back(); // a size that does not match the header
        } else {
            if (size - at < 2)
                break;
            const size_t length =
                std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
            bytes.assign(reinterpret_cast<const char*>(data + at + 2), length);
            at += 2 + length;
        }
        dropped[name] = bytes;
        testing::WriteBytes(dir / "pending_import" / name, bytes);
    }

    const bool recorded = data[0] & 8;
    if (recorded) {
        fs::rename(dir / "pending_import", dir / "pending_import.claimed", ec);
        std::string identity;
        platform::FolderIdentity(dir / "pending_import.claimed", identity);
        testing::WriteBytes(dir / kImportedRecordName, "halvane drop imported 1\n" + identity + "\n" + dropped["h"]);
    }

    const std::vector<Bytes> before = AllFiles(card);
    ProcessPendingImport(base, card);
    if (recorded) {
        virezu::card::CardGciFolder store;
        store.Init(gameId, "01");
        Require(store.OpenCard(card) && store.GetResult() == virezu::card::Ready,
                "the card store no longer opens the card");
        // A body that is no whole record is no record: the folder is imported.
        for (fs::directory_iterator it(card, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            Require(name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0, "a staged file remains");
        }
        return 0;
    }

    // Every dropped file is on the card (or moved aside in it) or kept as it was.
    const std::vector<Bytes> onCard = AllFiles(card);
    std::vector<Bytes> kept;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string folder = it->path().filename().string();
        if (folder.rfind(kKeptFolderPrefix, 0) == 0 || folder == kPendingImportName) {
            for (const Bytes& f : AllFiles(it->path()))
                kept.push_back(f);
        }
    }
    // A save converted to the game's layout is on the card in its new form:
    // each file that left the drop otherwise has a converted save of its own.
    std::vector<Bytes> arrived;
    for (const auto& [name, bytes] : dropped) {
        arrived.push_back(bytes);
        if (bytes.size() >= 64) {
            Bytes stamped = bytes;
            std::memcpy(stamped.data(), gameId, 4);
            arrived.push_back(stamped);
        }
    }
    size_t converted = 0;
    for (const Bytes& file : onCard) {
        if (file.compare(0, 4, gameId) == 0 && !Holds(arrived, file) && !Holds(before, file))
            ++converted;
    }
    size_t unaccounted = 0;
    for (const auto& [name, bytes] : dropped) {
        Bytes stamped = bytes;
        if (stamped.size() >= 64)
            std::memcpy(stamped.data(), gameId, 4);
        const bool image = name.size() > 4 && (name.compare(name.size() - 4, 4, ".raw") == 0 ||
                                               name.compare(name.size() - 4, 4, ".gcp") == 0);
        if (!Holds(kept, bytes) && !Holds(onCard, bytes) && !Holds(onCard, stamped) && !image)
            ++unaccounted;
    }
    Require(unaccounted <= converted,
            std::to_string(unaccounted) + " dropped files are neither on the card nor kept");
    for (const char* gone : {"pending_import.claimed", "pending_import.done"})
        Require(!fs::exists(fs::symlink_status(dir / gone)), "a claimed or retired folder remains");
    for (fs::directory_iterator it(card, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        Require(name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0, "a staged file remains");
    }
    virezu::card::CardGciFolder store;
    store.Init(gameId, "01");
    Require(store.OpenCard(card) && store.GetResult() == virezu::card::Ready,
            "the card store no longer opens the card");
    return 0;
}
