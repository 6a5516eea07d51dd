/*
 * Copies a file through std::filesystem unless a replacement function has been set, in which case
 * that function's answer is the result.
 */
#include "cannon/cannon_file_copy.h"

#include <system_error>
#include <utility>

namespace HalvaneLauncher {
namespace {

CannonCopyFunction& CopyOverride()
{
    static CannonCopyFunction copy;
    return copy;
}

} // namespace

bool CopyCannonFile(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite)
{
    if (CopyOverride())
        return CopyOverride()(from, to, overwrite);
    std::error_code ec;
    const auto options =
        overwrite ? std::filesystem::copy_options::overwrite_existing : std::filesystem::copy_options::none;
    // With overwrite false, an existing target counts as a failure and is left alone.
    return std::filesystem::copy_file(from, to, options, ec) && !ec;
}

void SetCannonCopyFunctionForTesting(CannonCopyFunction copy)
{
    CopyOverride() = std::move(copy);
}

} // namespace HalvaneLauncher
