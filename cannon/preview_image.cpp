#include "cannon/preview_image.h"

#include "cannon/dds_decoder.h"

#include <QByteArray>
#include <QFile>

namespace HalvaneLauncher {

QImage LoadPreviewImage(const QString& path)
{
    if (path.isEmpty())
        return {};
    QImage image(path);
    if (!image.isNull())
        return image;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const DecodedImage decoded = DecodeDxt1Dds(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                               static_cast<std::size_t>(bytes.size()));
    if (decoded.width == 0 || decoded.height == 0)
        return {};
    const QImage view(decoded.rgba.data(), static_cast<int>(decoded.width), static_cast<int>(decoded.height),
                      static_cast<qsizetype>(decoded.width) * 4, QImage::Format_RGBA8888);
    return view.copy();
}

} // namespace HalvaneLauncher
