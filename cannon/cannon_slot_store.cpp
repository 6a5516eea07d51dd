#include "cannon/cannon_slot_store.h"

#include "cannon/cannon_file_copy.h"
#include "cannon/texture_file.h"
#include "platform/file_probe.h"
#include "platform/file_sync.h"
#include "platform/regular_file.h"
#include "platform/removable_folder.h"

#include <array>
#include <system_error>

namespace HalvaneLauncher {
namespace fs = std::filesystem;
namespace {

struct CannonTextureRow
{
    const char* caption;
    const char* baseName;
};

constexpr std::array<CannonTextureRow, kCannonTextureCount> kTextures = {{
    {"Cannon texture A", "tex1_128x128_m_3c6ded49d64d30f2_14"},
    {"Cannon texture B", "tex1_128x128_m_bec6d78ea7dd739e_14"},
    {"Shine mask", "tex1_64x64_m_c7625e7ecd9cd5c2_14"},
}};

constexpr std::array<const char*, 6> kStyleFolders = {"xbox",     "playstation", "switch",
                                                      "gamecube", "standard",    "keyboard"};

const char* BaseName(int index)
{
    // Callers pass 0 to 2; anything else names no file rather than reading past the table.
    if (index < 0 || index >= kCannonTextureCount)
        return "";
    return kTextures[static_cast<std::size_t>(index)].baseName;
}

bool IsFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool IsFolder(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool SameFile(const fs::path& a, const fs::path& b)
{
    return platform::IsSameFile(a, b);
}

// Removes by what the path is: a folder goes as a whole tree, anything else
// (a file, a link or junction) on its own. The error a plain remove gives for
// a full folder differs between systems, so it is not relied on; nor is the
// library's own walk, which on Windows steps through junctions.
bool RemovePathOrTree(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        // Nothing to remove, unless the way to it runs through a file.
        for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path()) {
            const fs::file_type type = fs::status(up, ec).type();
            if (type != fs::file_type::not_found)
                return type == fs::file_type::directory;
            if (up == up.parent_path())
                break;
        }
        return true;
    }
    if (ec)
        return false;
    // The platform's walk removes a link or junction itself (the library
    // calls one on Windows a folder).
    if (status.type() == fs::file_type::directory)
        return platform::RemoveFolderTree(path); // a link inside is removed, never followed
    fs::remove(path, ec);
    return !ec;
}

bool IsEmptyFolder(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec) && fs::is_empty(path, ec) && !ec;
}

fs::path ShineFileName(std::string_view extension)
{
    return CannonTextureFileName(kCannonShineIndex, extension);
}

// Copies `source` to `target` by way of a staged file beside it, so that the
// name `target` only ever holds its old file or a whole copy, whatever stops
// the copy (a full disk, a kill). With replace false an existing target stays.
bool CopyThroughStaging(const fs::path& source, const fs::path& target, std::string_view suffix, bool replace)
{
    fs::path staged = target;
    staged += std::string(suffix);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (!CopyCannonFile(source, staged, true)) {
        fs::remove(staged, ec);
        return false;
    }
    std::string ignored;
    // Best effort: a file system that cannot flush still gets the swap.
    platform::FlushFileToDisk(staged, ignored);
    const bool moved = replace ? platform::ReplaceFileDurably(staged, target, ignored)
                               : platform::MoveFileNoReplace(staged, target, ignored) == platform::MoveOutcome::Moved;
    if (!moved)
        fs::remove(staged, ec);
    return moved;
}

// Puts `source` into the slot as texture `index` with `extension`. A failed
// copy leaves the slot's current file alone; only after the swap does the
// file of the other extension go.
bool ReplaceSlotTexture(const fs::path& root, int slot, int index, const fs::path& source,
                        std::string_view extension)
{
    const fs::path dir = CannonSlotDir(root, slot);
    const fs::path target = dir / CannonTextureFileName(index, extension);
    if (!CopyThroughStaging(source, target, ".importing", true))
        return false;
    std::error_code ec;
    for (const char* other : {".png", ".dds"}) {
        if (extension != other)
            fs::remove(dir / CannonTextureFileName(index, other), ec);
    }
    return true;
}

bool SameBytes(const fs::path& a, const fs::path& b)
{
    std::vector<std::uint8_t> left;
    std::vector<std::uint8_t> right;
    platform::RegularFileFailure failure;
    return platform::ReadRegularFile(a, kMaxCannonTextureBytes, left, failure) &&
           platform::ReadRegularFile(b, kMaxCannonTextureBytes, right, failure) && left == right;
}

} // namespace

std::string CannonSlotLabel(int slot)
{
    if (slot == kCannonCustomSlot)
        return "Custom";
    if (slot == kCannonDefaultSlot)
        return "Default";
    return "Slot " + std::to_string(slot);
}

fs::path CannonSlotFolderName(int slot)
{
    return fs::path("slot_" + std::to_string(slot));
}

fs::path CannonSlotDir(const fs::path& root, int slot)
{
    return root / CannonSlotFolderName(slot);
}

const char* CannonTextureCaption(int index)
{
    if (index < 0 || index >= kCannonTextureCount)
        return "";
    return kTextures[static_cast<std::size_t>(index)].caption;
}

fs::path CannonTextureFileName(int index, std::string_view extension)
{
    return PathFromUtf8(std::string(BaseName(index)) + std::string(extension));
}

fs::path PathFromUtf8(std::string_view utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string LowerCaseExtension(const fs::path& path)
{
    std::string extension = PathToUtf8(path.extension());
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

fs::path ResolveCannonAsset(const CannonTextureStore& store, const fs::path& rel)
{
    const fs::path user = store.userRoot / rel;
    if (IsFile(user))
        return user;
    if (!store.appRoot.empty()) {
        const fs::path shipped = store.appRoot / rel;
        if (IsFile(shipped))
            return shipped;
    }
    return user;
}

namespace {

fs::path FindTextureIn(const CannonTextureStore& store, const fs::path& folder, int index)
{
    for (const char* extension : {".dds", ".png"}) {
        const fs::path found = ResolveCannonAsset(store, folder / CannonTextureFileName(index, extension));
        if (IsFile(found))
            return found;
    }
    return {};
}

} // namespace

fs::path FindCannonSlotTexture(const CannonTextureStore& store, int slot, int index)
{
    return FindTextureIn(store, CannonSlotFolderName(slot), index);
}

fs::path FindDefaultCannonTexture(const CannonTextureStore& store, int index)
{
    return FindTextureIn(store, "default", index);
}

fs::path RemoveShinePresetPath(const CannonTextureStore& store)
{
    return ResolveCannonAsset(store, fs::path("presets") / "remove_shine" / ShineFileName(".dds"));
}

fs::path SavedShinePath(const CannonTextureStore& store, int slot)
{
    return ResolveCannonAsset(store, fs::path("presets") / "restore_shine" / CannonSlotFolderName(slot) /
                                         ShineFileName(".dds"));
}

std::vector<fs::path> CannonTargetFolders(const CannonTextureStore& store)
{
    for (const char* style : kStyleFolders) {
        if (!IsFolder(store.packDir / style))
            continue;
        std::vector<fs::path> all;
        for (const char* name : kStyleFolders)
            all.push_back(store.packDir / name);
        return all;
    }
    return {store.packDir};
}

bool RemoveAppliedCannon(const CannonTextureStore& store, std::string& error)
{
    const fs::path root = store.packDir / PathFromUtf8(kCannonOverrideFolder);
    if (!RemovePathOrTree(root)) {
        error = "Could not remove " + PathToUtf8(root);
        return false;
    }
    for (const char* style : kStyleFolders) {
        const fs::path styleDir = store.packDir / style;
        const fs::path override = styleDir / PathFromUtf8(kCannonOverrideFolder);
        if (!RemovePathOrTree(override)) {
            error = "Could not remove " + PathToUtf8(override);
            return false;
        }
        // Style folders that held only our override were most likely made by us.
        if (IsEmptyFolder(styleDir)) {
            std::error_code ec;
            fs::remove(styleDir, ec);
        }
    }
    return true;
}

bool ApplyCannonSlot(const CannonTextureStore& store, int slot, std::string& error)
{
    if (!RemoveAppliedCannon(store, error))
        return false;
    if (slot <= kCannonDefaultSlot)
        return true;
    const std::vector<fs::path> targets = CannonTargetFolders(store);
    for (int index = 0; index < kCannonTextureCount; ++index) {
        const fs::path found = FindCannonSlotTexture(store, slot, index);
        if (found.empty())
            continue;
        const std::string extension = LowerCaseExtension(found);
        if (extension != ".png" && extension != ".dds") {
            error = "Cannon textures must be PNG or DDS files.";
            return false;
        }
        for (const fs::path& target : targets) {
            const fs::path destination =
                target / PathFromUtf8(kCannonOverrideFolder) / CannonTextureFileName(index, extension);
            if (!CopyFileCreatingParents(found, destination)) {
                error = "Could not copy cannon texture to:\n" + PathToUtf8(destination);
                return false;
            }
        }
    }
    return true;
}

fs::path ImportCannonTexture(const fs::path& root, int slot, int index, const fs::path& source,
                             std::string& error)
{
    const std::string extension = LowerCaseExtension(source);
    if (extension != ".png" && extension != ".dds") {
        error = "Cannon textures must be PNG or DDS files.";
        return {};
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(source, ec);
    if (!ec && size > kMaxCannonTextureBytes) {
        error = "This file is larger than any texture the game can use.";
        return {};
    }
    const fs::path target = CannonSlotDir(root, slot) / CannonTextureFileName(index, extension);
    if (SameFile(source, target))
        return target;
    if (!ReplaceSlotTexture(root, slot, index, source, extension)) {
        error = "Could not copy the selected texture into the slot.";
        return {};
    }
    return target;
}

void RemoveSlotTexture(const fs::path& root, int slot, int index)
{
    std::error_code ec;
    fs::remove(CannonSlotDir(root, slot) / CannonTextureFileName(index, ".png"), ec);
    fs::remove(CannonSlotDir(root, slot) / CannonTextureFileName(index, ".dds"), ec);
}

fs::path RemoveSlotShine(const CannonTextureStore& store, int slot, std::string& error)
{
    const fs::path preset = RemoveShinePresetPath(store);
    if (!IsFile(preset)) {
        error = "Could not find the remove-shine DDS at:\n" + PathToUtf8(preset);
        return {};
    }
    // Only the first shine is kept: it is the one to come back to. A kept copy
    // shorter than its own header says (cut by an older launcher, a full disk
    // or a crash) is no such shine: the slot's own file is kept again, unless
    // the slot already holds the preset and the cut copy is all that is left.
    const fs::path kept = SavedShinePath(store, slot);
    if (!IsFile(kept) || !IsTrustworthyCopy(kept)) {
        const fs::path current = FindCannonSlotTexture(store, slot, kCannonShineIndex);
        if (!current.empty() && !SameFile(current, preset) && !(IsFile(kept) && SameBytes(current, preset))) {
            const fs::path saved = store.userRoot / "presets" / "restore_shine" / CannonSlotFolderName(slot) /
                                   ShineFileName(".dds");
            if (!CopyThroughStaging(current, saved, ".saving", true)) {
                error = "Could not save the current slot shine texture into:\n" + PathToUtf8(saved);
                return {};
            }
        }
    }
    if (!ReplaceSlotTexture(store.userRoot, slot, kCannonShineIndex, preset, ".dds")) {
        error = "Could not copy the remove-shine texture into the slot.";
        return {};
    }
    return CannonSlotDir(store.userRoot, slot) / ShineFileName(".dds");
}

fs::path RestoreSlotShine(const CannonTextureStore& store, int slot, std::string& error)
{
    const fs::path saved = SavedShinePath(store, slot);
    if (!IsFile(saved)) {
        error = "Could not find the saved shine texture for this slot.";
        return {};
    }
    if (!IsTrustworthyCopy(saved)) {
        error = "The saved shine texture for this slot is incomplete:\n" + PathToUtf8(saved);
        return {};
    }
    const std::string extension = LowerCaseExtension(saved);
    if (!ReplaceSlotTexture(store.userRoot, slot, kCannonShineIndex, saved, extension)) {
        error = "Could not copy the default shine texture into the slot.";
        return {};
    }
    return CannonSlotDir(store.userRoot, slot) / ShineFileName(extension);
}

void CopyMissingCannonFiles(const CannonTextureStore& store)
{
    if (store.appRoot.empty() || !IsFolder(store.appRoot) || SameFile(store.appRoot, store.userRoot))
        return;
    std::error_code ec;
    fs::recursive_directory_iterator it(store.appRoot, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entryEc;
        if (!it->is_regular_file(entryEc))
            continue;
        // Lexical, so a link inside the shipped folder cannot aim a copy outside the user folder.
        const fs::path rel = it->path().lexically_relative(store.appRoot);
        if (rel.empty() || *rel.begin() == "..")
            continue;
        const fs::path target = store.userRoot / rel;
        if (fs::symlink_status(target, entryEc).type() != fs::file_type::not_found)
            continue;
        // Staged, so a copy cut short is never taken for the user's own file and kept forever.
        CopyThroughStaging(it->path(), target, ".copying", false);
    }
}

bool CopyFileCreatingParents(const fs::path& source, const fs::path& destination)
{
    // The game reads the pack while it runs: it never sees a texture cut short.
    return CopyThroughStaging(source, destination, ".partial", true);
}

} // namespace HalvaneLauncher
