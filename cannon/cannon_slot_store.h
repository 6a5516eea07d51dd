#pragma once
// The file side of the cannon texture slots: where slot files live, finding
// them (user folder before the shipped one), applying a slot into the game's
// texture pack under the override folder we own, importing Custom textures
// and swapping a slot's shine texture. Failures come back as false or an
// empty path plus an English error text; nothing throws.
#include "settings/cannon_texture_store.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace HalvaneLauncher {

// Slot 0 is Default (no override), 1 to 4 the shipped slots, 5 Custom.
inline constexpr int kCannonDefaultSlot = 0;
inline constexpr int kCannonCustomSlot = 5;
inline constexpr int kCannonTextureCount = 3;
inline constexpr int kCannonShineIndex = 2;
inline constexpr std::string_view kCannonOverrideFolder = "000_halvane_cannon";

std::string CannonSlotLabel(int slot);
std::filesystem::path CannonSlotFolderName(int slot);
std::filesystem::path CannonSlotDir(const std::filesystem::path& root, int slot);
// Caption shown for texture row `index` (0 to 2), untranslated.
const char* CannonTextureCaption(int index);
std::filesystem::path CannonTextureFileName(int index, std::string_view extension);
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);
std::string LowerCaseExtension(const std::filesystem::path& path);

std::filesystem::path ResolveCannonAsset(const CannonTextureStore& store, const std::filesystem::path& rel);
std::filesystem::path FindCannonSlotTexture(const CannonTextureStore& store, int slot, int index);
std::filesystem::path FindDefaultCannonTexture(const CannonTextureStore& store, int index);
std::filesystem::path RemoveShinePresetPath(const CannonTextureStore& store);
std::filesystem::path SavedShinePath(const CannonTextureStore& store, int slot);

std::vector<std::filesystem::path> CannonTargetFolders(const CannonTextureStore& store);
bool RemoveAppliedCannon(const CannonTextureStore& store, std::string& error);
bool ApplyCannonSlot(const CannonTextureStore& store, int slot, std::string& error);

std::filesystem::path ImportCannonTexture(const std::filesystem::path& root, int slot, int index,
                                          const std::filesystem::path& source, std::string& error);
void RemoveSlotTexture(const std::filesystem::path& root, int slot, int index);
std::filesystem::path RemoveSlotShine(const CannonTextureStore& store, int slot, std::string& error);
std::filesystem::path RestoreSlotShine(const CannonTextureStore& store, int slot, std::string& error);

void CopyMissingCannonFiles(const CannonTextureStore& store);
bool CopyFileCreatingParents(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace HalvaneLauncher
