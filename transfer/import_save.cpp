#include "transfer/import_save.h"

#include "card/big_endian.h"
#include "card/raw_card_export.h"
#include "platform/file_sync.h"
#include "saves/gamecube_writer.h"
#include "saves/save_kind.h"
#include "saves/save_parser.h"
#include "saves/trilogy_writer.h"
#include "transfer/card_install.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"

#include <system_error>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

// Extracts the game's files of a raw card image from a private copy, so the
// card store never opens the player's own file and no one else's.
void ImportRawImage(ImportResult& result, const std::vector<uint8_t>& bytes, const std::string& sourceName,
                    const fs::path& cardFolder, const fs::path& scratchFolder)
{
    std::error_code ec;
    fs::create_directories(scratchFolder, ec);
    fs::path privateFolder;
    std::string error;
    if (!platform::CreatePrivateFolder(scratchFolder, privateFolder, error)) {
        result.AddNote(std::move(error));
        return;
    }
    const fs::path copy = privateFolder / kScratchCardName;
    if (!platform::WriteNewFile(copy, bytes.data(), bytes.size(), error)) {
        fs::remove_all(privateFolder, ec);
        result.AddNote(std::move(error));
        return;
    }
    const std::string copyPath = PathToUtf8Text(copy);
    std::vector<uint8_t> buffer(bytes.size(), 0);
    std::vector<std::vector<uint8_t>> images;
    bool listed = false;
    bool failed = false;
    for (const char* code : {"GM8E", "GM8P"}) {
        // One open of the copy serves the listing and every export.
        virezu::card::RawCardReader reader;
        std::vector<std::string> names;
        if (!reader.Open(copyPath.c_str(), code, kGameMakerCode) || !reader.List(CollectCardFileName, &names))
            continue;
        listed = true;
        for (const std::string& name : names) {
            const uint64_t n = reader.Export(name.c_str(), buffer.data(), buffer.size());
            if (n < 1 || n > buffer.size()) {
                result.AddNote("cannot extract " + name + " from " + sourceName);
                failed = true;
                break;
            }
            images.emplace_back(buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
        }
    }
    fs::remove_all(privateFolder, ec);

    if (listed && images.empty() && !failed)
        result.AddNote(sourceName + " holds no Metroid Prime save");
    if (!listed)
        result.AddNote(sourceName + " is neither a .gci file nor a readable memory card image");
    if (!failed)
        InstallSaves(result, cardFolder, sourceName, std::move(images), GameId());
}

} // namespace

void CollectCardFileName(const char* fileName, void* user)
{
    if (fileName && user)
        static_cast<std::vector<std::string>*>(user)->push_back(fileName);
}

bool IsSaveOfCurrentKind(const std::vector<uint8_t>& image)
{
    return DetectSaveKind(image.data(), image.size()) == CurrentSaveKind();
}

ImportResult ImportSaveBytes(const std::vector<uint8_t>& bytes, const std::string& sourceName,
                             const fs::path& cardFolder, const fs::path& scratchFolder)
{
    ImportResult result;
    const SaveKind kind = DetectSaveKind(bytes.data(), bytes.size());
    if (kind == SaveKind::TrilogySaveBin || kind == SaveKind::WiiDataBin) {
        InstallSaves(result, cardFolder, sourceName, {bytes}, GameId());
        return result;
    }
    GciInfo info;
    std::string error;
    if (ParseGciHeader(bytes.data(), bytes.size(), info, error)) {
        if (kind != SaveKind::None && info.maker == kGameMakerCode)
            InstallSaves(result, cardFolder, sourceName, {bytes}, GameId());
        else
            result.AddNote(sourceName + " is a save of another game (" + info.gameCode + ")");
        return result;
    }
    if (bytes.size() < kMinRawCardSize || bytes.size() % kRawCardBlockSize != 0) {
        result.AddNote(sourceName + ": " + error + ", and not a raw memory card image either");
        return result;
    }
    ImportRawImage(result, bytes, sourceName, cardFolder, scratchFolder);
    return result;
}

void InstallSaves(ImportResult& result, const fs::path& cardFolder, const std::string& sourceName,
                  std::vector<std::vector<uint8_t>> images, const std::string& gameId)
{
    std::vector<std::vector<uint8_t>> current;
    for (auto& image : images) {
        if (IsSaveOfCurrentKind(image))
            current.push_back(std::move(image));
    }
    if (!current.empty()) {
        InstallGciList(result, cardFolder, std::move(current), gameId);
        return;
    }
    const std::vector<uint8_t> banner = CardBannerIcon(cardFolder);
    bool haveBest = false;
    ConvertedSave best;
    for (const auto& image : images) {
        ConvertedSave candidate;
        std::string error;
        if (!ConvertSaveForCard(image, banner, candidate, error, CurrentSaveKind(), nullptr)) {
            result.AddNote(sourceName + ": " + error);
            continue;
        }
        if (!haveBest || candidate.sourceStamp > best.sourceStamp ||
            (candidate.sourceStamp == best.sourceStamp && candidate.slotStamp > best.slotStamp)) {
            best = std::move(candidate);
            haveBest = true;
        }
    }
    if (!haveBest)
        return;
    std::vector<std::vector<uint8_t>> chosen;
    chosen.push_back(std::move(best.bytes));
    InstallGciList(result, cardFolder, std::move(chosen), gameId);
    result.detail = result.detail.empty() ? best.description : result.detail + "; " + best.description;
}

bool ConvertSaveForCard(const std::vector<uint8_t>& image, const std::vector<uint8_t>& banner,
                        ConvertedSave& out, std::string& error, SaveKind targetKind,
                        const std::vector<uint8_t>* trilogyTemplate)
{
    ConversionResult converted;
    bool ok = false;
    if (targetKind == SaveKind::TrilogySaveBin) {
        if (trilogyTemplate)
            ok = ConvertToTrilogy(image.data(), image.size(), trilogyTemplate->data(),
                                  trilogyTemplate->size(), converted, error);
    } else {
        ok = ConvertToGameCube(image.data(), image.size(), targetKind, banner, converted, error);
    }
    if (!ok) {
        if (error.empty())
            error = "no Trilogy save.bin to write into";
        return false;
    }
    out.bytes = std::move(converted.output);
    out.description = DescribeConversionSource(converted, image);
    out.slotStamp = converted.newestStamp;
    if (image.size() >= 44)
        out.sourceStamp = virezu::card::ReadBe32(image.data() + 0x28);
    return true;
}

std::string DescribeConversionSource(const ConversionResult& result, const std::vector<uint8_t>& image)
{
    std::string word;
    if (image.size() >= 4 && image[0] == 'R' && image[1] == '3' && image[2] == 'M')
        word = image[3] == 'P' ? "Trilogy (PAL)" : "Trilogy (USA)";
    else
        word = SaveKindName(result.sourceKind);
    std::string text = "converted from " + word;
    const DropReport& d = result.drops;
    const int64_t dropped =
        int64_t(d.relays) + d.doors + d.cinematics + d.scans + d.worlds + d.areas + d.slotsCutShort;
    if (dropped > 0)
        text += " (" + DropReportText(d) + ")";
    return text;
}

std::vector<uint8_t> CardBannerIcon(const fs::path& cardFolder)
{
    for (const fs::path& path : ListOwnGameGci(cardFolder)) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!ReadFileBytes(path, bytes, error))
            continue;
        std::vector<uint8_t> banner = CopyBannerIcon(bytes.data(), bytes.size());
        if (!banner.empty())
            return banner;
    }
    return {};
}

} // namespace HalvaneLauncher
