#pragma once
// Card folders for the transfer tests: GCI images with a given header, a
// folder of them in a few lines, and a snapshot to prove what changed.
#include "card/big_endian.h"
#include "card/card_gci_folder.h"
#include "tests/support/temp_dir.h"
#include "transfer/card_lock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace HalvaneLauncher::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A GCI file of `blocks` blocks whose data bytes are all `fill`, so that files
// with equal headers are still told apart.
inline Bytes Gci(const std::string& game, const std::string& name, uint8_t fill = 1, uint16_t blocks = 1,
                 const std::string& maker = "01")
{
    Bytes b(64 + size_t(blocks) * 8192, fill);
    std::memset(b.data(), 0, 64);
    std::memcpy(b.data(), game.data(), std::min<size_t>(game.size(), 4));
    std::memcpy(b.data() + 4, maker.data(), std::min<size_t>(maker.size(), 2));
    std::memcpy(b.data() + 8, name.data(), std::min<size_t>(name.size(), 32));
    virezu::card::WriteBe16(b.data() + 0x38, blocks);
    return b;
}

// Saves the codec takes for the USA and the PAL layout without parsing them.
inline Bytes UsaSave(uint8_t fill = 1, const std::string& name = "MetroidPrime A")
{
    return Gci("GM8E", name, fill, 1);
}
inline Bytes PalSave(uint8_t fill = 1, const std::string& name = "MetroidPrime")
{
    return Gci("GM8P", name, fill, 3);
}

inline void PutFile(const fs::path& file, const Bytes& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes FileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every regular file below the folder by its relative path ('/' separated),
// but the card's lock file, which holds nothing.
using Snapshot = std::map<std::string, Bytes>;
inline Snapshot TakeSnapshot(const fs::path& folder)
{
    Snapshot s;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && it->path().filename() != kCardLockName)
            s[fs::relative(it->path(), folder).generic_string()] = FileBytes(it->path());
    }
    return s;
}

// The names in the folder's "_replaced", sorted.
inline std::vector<std::string> ReplacedNames(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder / "_replaced", ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The card store's own verdict on a GCI folder, as the game opens it: a card,
// not Broken (too many files, or two of one identity) nor unreadable.
inline bool OpensAsSoundCard(const fs::path& folder)
{
    virezu::card::CardGciFolder store;
    store.Init("GM8E", "01");
    return store.OpenCard(folder) && store.GetResult() == virezu::card::Ready;
}

// A card folder in a scratch folder: CardFolder card; card.With("a.gci", UsaSave());
class CardFolder
{
public:
    CardFolder& With(const std::string& name, const Bytes& bytes)
    {
        PutFile(path_ / name, bytes);
        return *this;
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    Snapshot Files() const { return TakeSnapshot(path_); }
    const fs::path& root() const { return scratch_.path(); }

private:
    HalvaneLauncher::testing::TempDir scratch_;
    fs::path path_ = scratch_.path() / "USA" / "Card A";
};

} // namespace HalvaneLauncher::test
