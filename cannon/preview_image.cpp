#include "cannon/preview_image.h"

#include "cannon/dds_decoder.h"
#include "cannon/texture_file.h"
#include "platform/regular_file.h"
#include "settings/path_convert.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstring>
#include <memory>

namespace HalvaneLauncher {
namespace {

constexpr std::size_t kDdsHeaderBytes = 128;
// Enough of any file for the image library to tell its format.
constexpr std::size_t kFormatProbeBytes = 4096;
constexpr int kMaxSide = 8192;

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

// The image library on bytes already read; nothing larger than the decoder's limit.
QImage FromLibrary(const std::vector<std::uint8_t>& bytes)
{
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide))
        return {};
    return reader.read();
}

std::uint32_t U32Le(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | (std::uint32_t(bytes[at + 1]) << 8) | (std::uint32_t(bytes[at + 2]) << 16) |
           (std::uint32_t(bytes[at + 3]) << 24);
}

// The bytes of a DXT1 top image after the header, 0 when the header names no image we decode.
std::size_t Dxt1TopImageBytes(const std::vector<std::uint8_t>& header)
{
    if (header.size() < kDdsHeaderBytes || std::memcmp(header.data() + 84, "DXT1", 4) != 0)
        return 0;
    const std::uint32_t height = U32Le(header, 12);
    const std::uint32_t width = U32Le(header, 16);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return 0;
    return std::size_t((width + 3) / 4) * ((height + 3) / 4) * 8;
}

} // namespace

QImage LoadPreviewImage(const QString& path, QSize fitInto)
{
    if (path.isEmpty())
        return {};
    // Read without following a link and without waiting on a FIFO, and only
    // as far as the picture needs: the header and the top image of a DDS,
    // and of anything else no more than a texture can take.
    platform::RegularFileReader file;
    platform::RegularFileFailure failure;
    std::vector<std::uint8_t> bytes;
    if (!file.Open(ToPath(path), failure) || !file.ReadMore(kDdsHeaderBytes, bytes, failure))
        return {};
    const bool dds = bytes.size() >= 4 && std::memcmp(bytes.data(), "DDS ", 4) == 0;
    if (dds) {
        if (!file.ReadMore(Dxt1TopImageBytes(bytes), bytes, failure))
            return {};
    } else {
        if (file.Size() > kMaxCannonTextureBytes || !file.ReadMore(kFormatProbeBytes, bytes, failure))
            return {};
        QByteArray start = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<qsizetype>(bytes.size()));
        QBuffer probe(&start);
        probe.open(QIODevice::ReadOnly);
        if (QImageReader::imageFormat(&probe).isEmpty())
            return {};
        if (!file.ReadMore(std::size_t(kMaxCannonTextureBytes), bytes, failure))
            return {};
    }

    QImage image = FromLibrary(bytes);
    if (!image.isNull())
        return FitInto(std::move(image), fitInto);
    if (!dds)
        return {};
    DecodedImage decoded = DecodeDxt1Dds(bytes.data(), bytes.size());
    if (decoded.width == 0 || decoded.height == 0)
        return {};
    return FitInto(AdoptPixels(std::move(decoded)), fitInto);
}

bool IsShowableTexture(const QString& path)
{
    const TextureCheck check = CheckTextureFile(ToPath(path));
    if (!check.whole)
        return false;
    return check.kind == TextureKind::Dds || !LoadPreviewImage(path, QSize(64, 64)).isNull();
}

} // namespace HalvaneLauncher
