#pragma once
// Where a QString path meets std::filesystem. Lossless on Windows (both are
// UTF-16); elsewhere the path holds UTF-8 and lone surrogates become U+FFFD.
// Neither direction throws.
#include <QString>

#include <filesystem>

namespace HalvaneLauncher {

std::filesystem::path ToPath(const QString& text);
QString ToQString(const std::filesystem::path& path);

} // namespace HalvaneLauncher
