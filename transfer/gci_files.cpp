#include "transfer/gci_files.h"

#include "card/big_endian.h"
#include "card/gci_file_name.h"
#include "platform/file_sync.h"
#include "platform/path_text.h"
#include "transfer/game_id.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

bool HasGciExtension(const fs::path& path)
{
    std::string ext = PathToUtf8Text(path.extension());
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return ext == ".gci";
}

} // namespace

std::string PathToUtf8Text(const fs::path& path)
{
    return platform::PathToUtf8(path);
}

fs::path Utf8TextToPath(const std::string& text)
{
    return platform::PathFromUtf8(text);
}

std::string FixedFieldToString(const uint8_t* bytes, size_t width)
{
    const auto* end = static_cast<const uint8_t*>(std::memchr(bytes, 0, width));
    return std::string(reinterpret_cast<const char*>(bytes), end ? size_t(end - bytes) : width);
}

bool ParseGciHeader(const uint8_t* bytes, size_t size, GciInfo& info, std::string& error)
{
    if (!bytes || size < kGciHeaderSize) {
        error = "not a .gci file (too short)";
        return false;
    }
    info.gameCode = FixedFieldToString(bytes, 4);
    info.maker = FixedFieldToString(bytes + 4, 2);
    info.fileName = FixedFieldToString(bytes + 8, 32);
    info.blocks = virezu::card::ReadBe16(bytes + 0x38);
    if (info.gameCode.size() != 4 || info.maker.size() != 2 || info.fileName.empty()) {
        error = "not a .gci file (bad header)";
        return false;
    }
    if (info.blocks == 0 || info.blocks > kMaxGciBlocks) {
        error = "not a .gci file (bad block count)";
        return false;
    }
    if (size == kGciHeaderSize) {
        error = "truncated";
        return false;
    }
    if (size != uint64_t(info.blocks) * kGciBlockSize + kGciHeaderSize) {
        error = "not a .gci file (size does not match its header)";
        return false;
    }
    return true;
}

std::string GciFileName(const GciInfo& info)
{
    return virezu::card::GciFileNameBase(info.maker, info.gameCode, info.fileName) + ".gci";
}

bool ReadGciInfoFromFile(const fs::path& file, GciInfo& info)
{
    uint8_t header[kGciHeaderSize];
    {
        std::ifstream in(file, std::ios::binary);
        if (!in || !in.read(reinterpret_cast<char*>(header), sizeof header))
            return false;
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    if (ec)
        return false;
    std::string error;
    if (ParseGciHeader(header, sizeof header, info, error) || error != "truncated")
        return false;
    return size == uintmax_t(info.blocks) * kGciBlockSize + kGciHeaderSize;
}

namespace {

std::vector<fs::path> ListGci(const fs::path& folder, const std::string& gameCode, bool followLinks)
{
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code statusError;
        if (!fs::is_regular_file(fs::status(path, statusError)) || !HasGciExtension(path))
            continue;
        if (!followLinks && platform::IsLinkOrJunction(path))
            continue;
        GciInfo info;
        if (ReadGciInfoFromFile(path, info) && info.gameCode == gameCode && info.maker == kGameMakerCode)
            found.push_back(path);
    }
    std::stable_sort(found.begin(), found.end());
    return found;
}

} // namespace

std::vector<fs::path> ListGciOfGame(const fs::path& folder, const std::string& gameCode)
{
    return ListGci(folder, gameCode, true);
}

std::vector<fs::path> ListOwnGameGci(const fs::path& folder)
{
    return ListGciOfGame(folder, GameId());
}

bool IsOwnGameSave(const GciInfo& info)
{
    return info.gameCode == GameId() && info.maker == kGameMakerCode;
}

std::vector<fs::path> FindGciInFolder(const fs::path& folder)
{
    for (const char* code : {GameId(), "GM8E", "GM8P", "R3ME", "R3MP"}) {
        std::vector<fs::path> list = ListGci(folder, code, false);
        if (!list.empty())
            return list;
    }
    return {};
}

std::vector<fs::path> GciLinksInFolder(const fs::path& folder)
{
    std::vector<fs::path> links;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (HasGciExtension(it->path()) && platform::IsLinkOrJunction(it->path()))
            links.push_back(it->path());
    }
    std::sort(links.begin(), links.end());
    return links;
}

std::vector<uint8_t> ReadStreamBytes(std::istream& in, uint64_t maxBytes)
{
    std::vector<uint8_t> bytes;
    if (!in)
        return bytes;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (in && end > 0) {
        const uint64_t size = std::min<uint64_t>(uint64_t(end), maxBytes + 1);
        bytes.resize(size_t(size));
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
        bytes.resize(size_t(in.gcount()));
        return bytes;
    }
    in.clear();
    std::streambuf* buf = in.rdbuf();
    for (int c = buf->sgetc(); c != std::char_traits<char>::eof() && bytes.size() <= maxBytes;
         c = buf->snextc())
        bytes.push_back(uint8_t(c));
    return bytes;
}

bool ReadFileBytes(const fs::path& file, std::vector<uint8_t>& bytes, std::string& error)
{
    const std::string name = PathToUtf8Text(file);
    std::error_code ec;
    std::ifstream in;
    if (!fs::is_directory(file, ec))
        in.open(file, std::ios::binary);
    if (!in.is_open()) {
        error = "cannot open " + name;
        return false;
    }
    // Outside input: its size decides before a byte of it is read.
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end > std::streamoff(kMaxImportBytes)) {
        error = "cannot read " + name + ": it is larger than any memory card image (" + std::to_string(end) +
                " bytes)";
        return false;
    }
    std::vector<uint8_t> read = ReadStreamBytes(in);
    if (in.bad()) {
        error = "cannot read " + name;
        return false;
    }
    if (read.size() > kMaxImportBytes) {
        error = "cannot read " + name + ": it is larger than any memory card image";
        return false;
    }
    bytes = std::move(read);
    return true;
}

} // namespace HalvaneLauncher
