/*
 * Turns the bytes of one source into saves on a card. CollectSaves sorts the source into a save
 * taken as it is, a GCI file, or a raw card image whose files ExtractRawImage pulls out through a
 * temporary copy. InstallSaves then takes those images: if some are already of the current kind
 * they go on the card unchanged, otherwise each is converted and the newest alone is installed.
 * Both steps report through the same ImportResult, and the current game id decides which kind is
 * wanted, so SetGameId has to come first.
 */
#include "transfer/import_save.h"

#include "card/big_endian.h"
#include "card/raw_card_export.h"
#include "platform/file_sync.h"
#include "platform/removable_folder.h"
#include "saves/gamecube_writer.h"
#include "saves/save_kind.h"
#include "saves/save_parser.h"
#include "saves/trilogy_writer.h"
#include "transfer/card_install.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"

#include <algorithm>
#include <system_error>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

bool AllInstalled(const std::vector<SaveOutcome>& outcomes)
{
    // all_of is true for an empty list, so emptiness is ruled out first: nothing installed is not
    // success.
    return !outcomes.empty() && std::all_of(outcomes.begin(), outcomes.end(),
                                            [](SaveOutcome o) { return o == SaveOutcome::Installed; });
}

// "it is in the USA layout": what an image of another layout is, for a note.
std::string LayoutOf(const std::vector<uint8_t>& image)
{
    const SaveKind kind = DetectSaveKind(image.data(), image.size());
    if (kind == SaveKind::None)
        return "the game cannot read it";
    return std::string("it is in the ") + SaveKindName(kind) + " layout";
}

// The name a save gets in notes when its caller gave none: its own file name
// in the source.
std::string DefaultLabel(const std::vector<uint8_t>& image, const std::string& sourceName)
{
    GciInfo info;
    std::string ignored;
    // The result is not needed: info is filled once there are 64 bytes, even if a later check
    // fails. A shorter image leaves the name empty and the source name is used.
    ParseGciHeader(image.data(), image.size(), info, ignored);
    return info.fileName.empty() ? sourceName : info.fileName + " from " + sourceName;
}

// The system's reason at the end of a platform error ("cannot write <path>:
// No space left on device"), without the path.
std::string SystemReason(const std::string& error)
{
    // The last ": " is the one that counts, since a path may hold one too. "cannot write /a/b: No
    // space left on device" gives "No space left on device"; a text without it is returned whole.
    const size_t colon = error.rfind(": ");
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

// Extracts the game's files of a raw card image from a private copy, so the
// card store never opens the player's own file and no one else's.
// False when it gives nothing to install (each reason is a note). The notes
// name the player's file: the copy is the import's own business.
bool ExtractRawImage(ImportResult& result, const std::vector<uint8_t>& bytes, const std::string& sourceName,
                     const fs::path& scratchFolder, std::vector<std::vector<uint8_t>>& images, bool* copyFailed)
{
    // Every failure to make the copy ends here. copyFailed lets the caller tell trouble with the
    // scratch folder from a source that holds nothing usable.
    auto noCopy = [&](const std::string& error) {
        result.AddNote(sourceName + " was not read: no working copy of it could be written in " +
                       PathToUtf8Text(scratchFolder) + " (" + SystemReason(error) + ")");
        if (copyFailed)
            *copyFailed = true;
        return false;
    };
    std::error_code ec;
    fs::create_directories(scratchFolder, ec);
    fs::path privateFolder;
    std::string error;
    if (!platform::CreatePrivateFolder(scratchFolder, privateFolder, error))
        return noCopy(error);
    const fs::path copy = privateFolder / kScratchCardName;
    if (!platform::WriteNewFile(copy, bytes.data(), bytes.size(), error)) {
        platform::RemoveFolderTree(privateFolder);
        return noCopy(error);
    }
    const std::string copyPath = PathToUtf8Text(copy);
    // As large as the whole image, so a file stored inside it fits. It is reused for each export,
    // which is why each result is copied out.
    std::vector<uint8_t> buffer(bytes.size(), 0);
    images.clear();
    bool listed = false;
    bool failed = false;
    // A card can hold saves of both regions, so both codes are tried whatever the current id is. A
    // code that cannot be opened or listed is passed over; only when both fail is the image called
    // unreadable.
    for (const char* code : {"GM8E", "GM8P"}) {
        // One open of the copy serves the listing and every export.
        virezu::card::RawCardReader reader;
        std::vector<std::string> names;
        if (!reader.Open(copyPath.c_str(), code, kGameMakerCode) || !reader.List(CollectCardFileName, &names))
            continue;
        listed = true;
        for (const std::string& name : names) {
            const uint64_t n = reader.Export(name.c_str(), buffer.data(), buffer.size());
            // Checked before n is used as the end of the range, which would otherwise run past the
            // buffer. The break leaves this code's names only; the other code is still tried and
            // may add its own note.
            if (n < 1 || n > buffer.size()) {
                result.AddNote("cannot extract " + name + " from " + sourceName);
                failed = true;
                break;
            }
            images.emplace_back(buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
        }
    }
    // The readers live inside the loop body, so they are gone before the folder holding their file
    // is removed.
    platform::RemoveFolderTree(privateFolder);

    if (listed && images.empty() && !failed)
        result.AddNote(sourceName + " holds no Metroid Prime save");
    if (!listed)
        result.AddNote(sourceName + " is neither a .gci file nor a readable memory card image");
    if (failed)
        images.clear(); // an image not wholly read gives none of its saves
    return !images.empty();
}

} // namespace

// Callback for RawCardReader::List. The user pointer must be a std::vector<std::string>, as the
// cast is unchecked.
void CollectCardFileName(const char* fileName, void* user)
{
    if (fileName && user)
        static_cast<std::vector<std::string>*>(user)->push_back(fileName);
}

bool IsSaveOfCurrentKind(const std::vector<uint8_t>& image)
{
    return DetectSaveKind(image.data(), image.size()) == CurrentSaveKind();
}

bool CollectSaves(const std::vector<uint8_t>& bytes, const std::string& sourceName, const fs::path& scratchFolder,
                  ImportResult& result, std::vector<std::vector<uint8_t>>& images, bool* copyFailed)
{
    images.clear();
    if (copyFailed)
        *copyFailed = false;
    const SaveKind kind = DetectSaveKind(bytes.data(), bytes.size());
    GciInfo info;
    std::string error;
    // Tested before the GCI header, because these two kinds are taken whole and need not pass
    // ParseGciHeader.
    if (kind == SaveKind::TrilogySaveBin || kind == SaveKind::WiiDataBin) {
        images.push_back(bytes);
    } else if (ParseGciHeader(bytes.data(), bytes.size(), info, error)) {
        // A well-formed GCI file is not enough: its content must be detected as a save kind and
        // its maker must match, or it is noted as another game's.
        if (kind != SaveKind::None && info.maker == kGameMakerCode)
            images.push_back(bytes);
        else
            result.AddNote(sourceName + " is a save of another game (" + info.gameCode + ")");
    } else if (bytes.size() < kMinRawCardSize || bytes.size() % kRawCardBlockSize != 0) {
        result.AddNote(sourceName + ": " + error + ", and not a raw memory card image either");
    } else {
        return ExtractRawImage(result, bytes, sourceName, scratchFolder, images, copyFailed);
    }
    return !images.empty();
}

ImportResult ImportSaveBytes(const std::vector<uint8_t>& bytes, const std::string& sourceName,
                             const fs::path& cardFolder, const fs::path& scratchFolder,
                             bool* everySaveInstalled)
{
    ImportResult result;
    std::vector<std::vector<uint8_t>> images;
    // InstallSaves runs only if something was collected. The answer is also false when several
    // saves were converted, since just one of them is installed.
    const bool all = CollectSaves(bytes, sourceName, scratchFolder, result, images) &&
                     AllInstalled(InstallSaves(result, cardFolder, sourceName, std::move(images), GameId()));
    if (everySaveInstalled)
        *everySaveInstalled = all;
    return result;
}

// The outcomes keep the order of the images passed in. Labels and file times are matched by the
// same index, and either list may be missing or shorter than the images.
std::vector<SaveOutcome> InstallSaves(ImportResult& result, const fs::path& cardFolder,
                                      const std::string& sourceName, std::vector<std::vector<uint8_t>> images,
                                      const std::string& gameId, const std::vector<std::string>* labels,
                                      const std::vector<int64_t>* fileTimes)
{
    const size_t count = images.size();
    std::vector<SaveOutcome> outcomes(count, SaveOutcome::Unnamed);
    std::vector<std::string> names(count);
    // The names are taken now because DefaultLabel reads the image, and install later moves the
    // images away.
    for (size_t i = 0; i < count; ++i)
        names[i] = labels && i < labels->size() ? (*labels)[i] : DefaultLabel(images[i], sourceName);
    // A note for an image not installed: always with labels, else none.
    auto passOver = [&](size_t i, const std::string& why) {
        if (!labels)
            return;
        result.AddNote(names[i] + " was not installed: " + why);
        outcomes[i] = SaveOutcome::Named;
    };
    // Installs the chosen images and records what became of each.
    auto install = [&](const std::vector<size_t>& chosen) {
        std::vector<std::vector<uint8_t>> list;
        std::vector<std::string> listNames;
        std::vector<int64_t> listTimes;
        for (size_t i : chosen) {
            list.push_back(std::move(images[i]));
            listNames.push_back(names[i]);
            listTimes.push_back(fileTimes && i < fileTimes->size() ? (*fileTimes)[i] : 0);
        }
        const std::vector<SaveOutcome> done =
            InstallGciList(result, cardFolder, std::move(list), gameId, &listNames, &listTimes);
        // InstallGciList answers in the order of the chosen list, so results are mapped back: with
        // {0, 2} chosen, done[1] belongs to image 2.
        for (size_t k = 0; k < chosen.size(); ++k)
            outcomes[chosen[k]] = done[k];
    };

    std::vector<size_t> current;
    for (size_t i = 0; i < count; ++i) {
        if (IsSaveOfCurrentKind(images[i]))
            current.push_back(i);
    }
    if (!current.empty()) {
        const std::string layout = SaveKindName(CurrentSaveKind());
        // This pass has to come before install, which moves the chosen images out; afterwards
        // their kind could no longer be detected.
        for (size_t i = 0; i < count; ++i) {
            if (!IsSaveOfCurrentKind(images[i]))
                passOver(i, LayoutOf(images[i]) + ", and the saves in the " + layout +
                                " layout beside it go on the card");
        }
        install(current);
        return outcomes;
    }
    const std::vector<uint8_t> banner = CardBannerIcon(cardFolder);
    // An index equal to count means no conversion has succeeded yet.
    size_t bestIndex = count;
    ConvertedSave best;
    std::vector<size_t> converted;
    for (size_t i = 0; i < count; ++i) {
        ConvertedSave candidate;
        std::string error;
        if (!ConvertSaveForCard(images[i], banner, candidate, error, CurrentSaveKind(), nullptr)) {
            // The note is added with or without labels, but only a label names the save itself, so
            // without labels the outcome stays Unnamed.
            result.AddNote((labels ? names[i] : sourceName) + ": " + error);
            if (labels)
                outcomes[i] = SaveOutcome::Named;
            continue;
        }
        converted.push_back(i);
        // The source stamp decides first and the slot stamp breaks a tie: 700/9 beats 700/5. Both
        // comparisons are strict, so on a full tie the earlier image stays.
        if (bestIndex == count || candidate.sourceStamp > best.sourceStamp ||
            (candidate.sourceStamp == best.sourceStamp && candidate.slotStamp > best.slotStamp)) {
            best = std::move(candidate);
            bestIndex = i;
        }
    }
    if (bestIndex == count)
        return outcomes;
    for (size_t i : converted) {
        if (i != bestIndex)
            passOver(i, "only the newest converted save, " + names[bestIndex] + ", goes on the card");
    }
    // The converted bytes take the place of their source image, so install pairs them with that
    // image's name, time and outcome.
    images[bestIndex] = std::move(best.bytes);
    install({bestIndex});
    result.detail = result.detail.empty() ? best.description : result.detail + "; " + best.description;
    return outcomes;
}

// Fills out only on success. The caller passes error empty, since a text already in it would hide
// the message for a missing template.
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
    // With a save.bin target and no template no converter runs, so the error is still empty and
    // gets its text here.
    if (!ok) {
        if (error.empty())
            error = "no Trilogy save.bin to write into";
        return false;
    }
    out.bytes = std::move(converted.output);
    out.description = DescribeConversionSource(converted, image);
    out.slotStamp = converted.newestStamp;
    // The stamp is the four bytes at 0x28, ending at byte 44. For a shorter image the field keeps
    // the value it came with.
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
    // The first cast makes the whole sum 64-bit, so large counts cannot overflow on the way.
    const int64_t dropped =
        int64_t(d.relays) + d.doors + d.cinematics + d.scans + d.worlds + d.areas + d.slotsCutShort;
    if (dropped > 0)
        text += " (" + DropReportText(d) + ")";
    return text;
}

std::vector<uint8_t> CardBannerIcon(const fs::path& cardFolder)
{
    // Goes through the card's own saves in path order and takes the first banner it can copy.
    // Unreadable files are skipped, and a card without one gives an empty vector, which is passed
    // on to the converter.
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
