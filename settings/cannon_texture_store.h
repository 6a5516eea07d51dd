#pragma once
// The folders of the cannon texture slots; the functions that use them live
// with the cannon textures.
#include <filesystem>

namespace HalvaneLauncher {

struct CannonTextureStore
{
    std::filesystem::path userRoot; // slot folders in the user folder
    std::filesystem::path appRoot;  // slot folders shipped beside the launcher
    std::filesystem::path packDir;  // the game's user texture pack folder
};

} // namespace HalvaneLauncher
