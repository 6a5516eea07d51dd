#pragma once
// The one place where the cannon store copies a file, so tests can make a
// copy fail where no folder trick reaches (e.g. into a freshly made folder).
#include <filesystem>
#include <functional>

namespace HalvaneLauncher {

using CannonCopyFunction =
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite)>;

// Copies one file; never throws. True when the copy succeeded.
bool CopyCannonFile(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);

// Tests only: routes every copy through `copy`; an empty function restores the real copy.
void SetCannonCopyFunctionForTesting(CannonCopyFunction copy);

} // namespace HalvaneLauncher
