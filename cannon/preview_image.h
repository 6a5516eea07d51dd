#pragma once
// Loads a texture file for a small preview: whatever the image library reads,
// else a DXT1 DDS through our own decoder.
#include <QImage>
#include <QSize>
#include <QString>

namespace HalvaneLauncher {

// A null image when the path is empty or nothing could be decoded. With a
// valid `fitInto`, a larger image comes back scaled down to fit inside it, so
// the caller never holds the full-size pixels.
QImage LoadPreviewImage(const QString& path, QSize fitInto = QSize());

// Whether the file is a texture the game can show: a DDS file of a format the
// game reads, holding all its header announces, or a whole PNG file the image
// library decodes, at most 8,192 pixels a side either way.
bool IsShowableTexture(const QString& path);

// Whether the file is a texture the game can show of which no preview is drawn
// here: a whole DDS file of a format the game reads other than DXT1. Reads the
// file's header only.
bool IsTextureWithoutPreview(const QString& path);

} // namespace HalvaneLauncher
