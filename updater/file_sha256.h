#pragma once
// The SHA-256 of a whole file, read in large blocks.
#include <QString>

namespace HalvaneLauncher {

// Lower-case hexadecimal; empty when the file cannot be read to its end.
QString FileSha256(const QString& path);

} // namespace HalvaneLauncher
