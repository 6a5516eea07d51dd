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
constexpr int kMaxSide = int(kMaxCannonTextureSide);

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

// Qt refuses to decode a picture that takes more than its allocation limit (128 MB unless set):
// a PNG of 5,793 pixels a side already does. The side is checked before anything is decoded, so
// the limit is raised once, as far as the largest texture takes (8,192 pixels a side of 16-bit
// channels), and no further. Called on the GUI thread, once no other thread reads pictures.
void AllowTheLargestTexture()
{
    static const bool raised = [] {
        constexpr int kLargestTextureMegabytes = int(std::uint64_t(kMaxSide) * kMaxSide * 8 / (1024 * 1024)) + 1;
        const int limit = QImageReader::allocationLimit();
        if (limit != 0 && limit < kLargestTextureMegabytes)
            QImageReader::setAllocationLimit(kLargestTextureMegabytes);
        return true;
    }();
    (void)raised;
}

// The image library on bytes already read; nothing larger than the decoder's limit. A picture
// larger than `fitInto` is decoded at that size where the format allows it (a PNG of 8 bits a
// channel, not interlaced, row by row), so its full size is never held.
QImage FromLibrary(const std::vector<std::uint8_t>& bytes, QSize fitInto)
{
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QSize size;
    {
        QImageReader reader(&buffer);
        size = reader.size();
        if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide))
            return {};
        if (size.isValid() && fitInto.isValid() &&
            (size.width() > fitInto.width() || size.height() > fitInto.height())) {
            reader.setScaledSize(size.scaled(fitInto, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
            QImage scaled = reader.read();
            if (!scaled.isNull())
                return scaled;
        }
    }
    // Whole, then: small, or of a format that cannot be scaled on reading. Only a picture whose
    // size is known to be within the limit may take more than Qt's own allowance.
    if (size.isValid())
        AllowTheLargestTexture();
    buffer.seek(0);
    QImageReader reader(&buffer);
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

    QImage image = FromLibrary(bytes, fitInto);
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
    if (!check.whole || !check.knownFormat)
        return false;
    return check.kind == TextureKind::Dds || !LoadPreviewImage(path, QSize(64, 64)).isNull();
}

bool IsTextureWithoutPreview(const QString& path)
{
    const TextureCheck check = CheckTextureFile(ToPath(path));
    if (check.kind != TextureKind::Dds || !check.whole || !check.knownFormat)
        return false;
    // The one kind drawn here.
    std::vector<std::uint8_t> header;
    std::uint64_t size = 0;
    platform::RegularFileFailure failure;
    return platform::ReadRegularFileHead(ToPath(path), kDdsHeaderBytes, header, size, failure) &&
           Dxt1TopImageBytes(header) == 0;
}

} // namespace HalvaneLauncher
