// Arbitrary file contents through the preview loader (the image library,
// then the DXT1 decoder) asked for the 64 x 64 preview: whatever comes back
// must fit the box, and the pixels of a DDS are never copied whole. The same
// file through the import's judgement of its header: a texture without a
// preview is always one the game can show.
#include "cannon/preview_image.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (size == 0 || !dir.isValid())
        return 0;
    // The first byte picks the name: the loader must not trust it.
    const QString path = dir.filePath((data[0] & 1) ? QStringLiteral("t.dds") : QStringLiteral("t.png"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
    }
    const QImage image = HalvaneLauncher::LoadPreviewImage(path, QSize(64, 64));
    if (!image.isNull() && (image.width() > 64 || image.height() > 64 || image.width() < 1))
        std::abort();
    if (HalvaneLauncher::IsTextureWithoutPreview(path) && !HalvaneLauncher::IsShowableTexture(path))
        std::abort();
    return 0;
}
