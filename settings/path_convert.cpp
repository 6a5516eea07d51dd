/*
 * Converts paths between Qt strings and std::filesystem in both directions, passing UTF-16 through
 * the platform helpers and keeping no state.
 */
#include "settings/path_convert.h"

#include "platform/path_text.h"

namespace HalvaneLauncher {

std::filesystem::path ToPath(const QString& text)
{
    // The view borrows text's buffer for this call; size() counts UTF-16 code units, so a
    // surrogate pair counts as two.
    return platform::PathFromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                       static_cast<std::size_t>(text.size())));
}

QString ToQString(const std::filesystem::path& path)
{
    const std::u16string utf16 = platform::PathToUtf16(path);
    return QString::fromStdU16String(utf16);
}

} // namespace HalvaneLauncher
