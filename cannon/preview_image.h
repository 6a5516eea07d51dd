#pragma once
// Loads a texture file for a small preview: whatever the image library reads,
// else a DXT1 DDS through our own decoder.
#include <QImage>
#include <QString>

namespace HalvaneLauncher {

// A null image when the path is empty or nothing could be decoded.
QImage LoadPreviewImage(const QString& path);

} // namespace HalvaneLauncher
