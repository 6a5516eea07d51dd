#include "cannon/preview_image.h"

#include "cannon/dds_decoder.h"

#include <QByteArray>
#include <QFile>
#include <QImageReader>

#include <memory>

namespace HalvaneLauncher {
namespace {

QImage FitInto(QImage image, QSize box)
{
    if (image.isNull() || !box.isValid() || (image.width() <= box.width() && image.height() <= box.height()))
        return image;
    return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The image takes the decoded pixels over instead of copying them.
QImage AdoptPixels(DecodedImage decoded)
{
    auto* pixels = new std::vector<std::uint8_t>(std::move(decoded.rgba));
    return QImage(
        pixels->data(), static_cast<int>(decoded.width), static_cast<int>(decoded.height),
        static_cast<qsizetype>(decoded.width) * 4, QImage::Format_RGBA8888,
        [](void* info) { delete static_cast<std::vector<std::uint8_t>*>(info); }, pixels);
}

} // namespace

QImage LoadPreviewImage(const QString& path, QSize fitInto)
{
    if (path.isEmpty())
        return {};
    QImageReader reader(path);
    QImage image = reader.read();
    if (!image.isNull())
        return FitInto(std::move(image), fitInto);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    DecodedImage decoded = DecodeDxt1Dds(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                         static_cast<std::size_t>(bytes.size()));
    if (decoded.width == 0 || decoded.height == 0)
        return {};
    return FitInto(AdoptPixels(std::move(decoded)), fitInto);
}

} // namespace HalvaneLauncher
