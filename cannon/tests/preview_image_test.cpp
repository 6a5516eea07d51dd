#include "cannon/preview_image.h"
#include "cannon/tests/dds_test_files.h"
#include "cannon/tests/png_test_files.h"

#include <QGuiApplication>
#include <QColor>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher {
namespace {

class PreviewImageTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (QGuiApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "preview_image_test";
            static char* argv[] = {name, nullptr};
            static QGuiApplication app(argc, argv);
        }
    }

    QString Write(const QString& name, const std::vector<std::uint8_t>& bytes)
    {
        const QString path = dir.filePath(name);
        std::ofstream out(path.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(PreviewImageTest, FallsBackToTheDxt1Decoder)
{
    // Red and blue columns, then the two mixes.
    const std::uint32_t row = 0 | (1 << 2) | (2 << 4) | (3 << 6);
    const QString path =
        Write("tex.dds", testing::MakeDds(4, 4, {{0xF800, 0x001F, row | row << 8 | row << 16 | row << 24}}));
    const QImage image = LoadPreviewImage(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(4, 4));
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(image.pixel(0, 3), qRgba(255, 0, 0, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgba(0, 0, 255, 255));
    EXPECT_EQ(image.pixel(2, 1), qRgba(170, 0, 85, 255));
    EXPECT_EQ(image.pixel(3, 2), qRgba(85, 0, 170, 255));
}

TEST_F(PreviewImageTest, LibraryFormatsComeFirstWhateverTheName)
{
    QImage png(3, 2, QImage::Format_ARGB32);
    png.fill(qRgba(10, 20, 30, 255));
    const QString path = dir.filePath("looks_like.dds");
    ASSERT_TRUE(png.save(path, "PNG"));
    const QImage image = LoadPreviewImage(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(2, 1), qRgba(10, 20, 30, 255));
}

TEST_F(PreviewImageTest, ScalesDownToTheBoxItIsShownIn)
{
    // A whole 256 x 128 DXT1 image: 64 x 32 solid red blocks.
    const std::vector<testing::Dxt1Block> blocks(64 * 32, testing::Dxt1Block{0xF800, 0, 0});
    const QString dds = Write("big.dds", testing::MakeDds(256, 128, blocks));
    const QImage small = LoadPreviewImage(dds, QSize(64, 64));
    ASSERT_FALSE(small.isNull());
    EXPECT_EQ(small.size(), QSize(64, 32));
    EXPECT_EQ(small.pixel(10, 10), qRgba(255, 0, 0, 255));
    EXPECT_EQ(LoadPreviewImage(dds).size(), QSize(256, 128));

    QImage png(300, 600, QImage::Format_ARGB32);
    png.fill(qRgba(1, 2, 3, 255));
    ASSERT_TRUE(png.save(dir.filePath("tall.png"), "PNG"));
    EXPECT_EQ(LoadPreviewImage(dir.filePath("tall.png"), QSize(64, 64)).size(), QSize(32, 64));
    // Smaller than the box: kept as it is.
    EXPECT_EQ(LoadPreviewImage(Write("tiny.dds", testing::MakeDds(4, 4, {{0, 0, 0}})), QSize(64, 64)).size(),
              QSize(4, 4));
}

TEST_F(PreviewImageTest, NothingLoadableGivesANullImage)
{
    EXPECT_TRUE(LoadPreviewImage(QString()).isNull());
    EXPECT_TRUE(LoadPreviewImage(dir.filePath("missing.dds")).isNull());
    EXPECT_TRUE(LoadPreviewImage(dir.path()).isNull());
    EXPECT_TRUE(LoadPreviewImage(Write("junk.png", {1, 2, 3, 4, 5})).isNull());
    EXPECT_TRUE(LoadPreviewImage(Write("dxt5.dds", testing::MakeDds(4, 4, {{0, 0, 0}}, "DXT5"))).isNull());
    // A bare header that claims the largest image.
    EXPECT_TRUE(
        LoadPreviewImage(Write("header.dds", testing::MakeDds(8192, 8192, {})), QSize(64, 64)).isNull());
}

// A DDS file of plain 32-bit pixels, `size` bytes after its header (0 for all that it announces).
std::vector<std::uint8_t> PlainPixelsDds(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> bytes = testing::MakeDds(width, height, {}, std::string(4, '\0'));
    testing::PutU32(bytes, 80, 0x40 | 0x1); // plain colour with alpha, no FourCC
    testing::PutU32(bytes, 88, 32);
    bytes.resize(bytes.size() + std::size_t(width) * height * 4, 0x80);
    return bytes;
}

// Textures up to the largest side the game takes show and import, PNG and DDS alike, a PNG
// past Qt's own allocation limit too; a longer side is refused, and so is a DDS of a format the
// game cannot read. A texture without a preview here is told apart from a broken file.
TEST_F(PreviewImageTest, TexturesUpToTheLargestSideShowAndImport)
{
    using testing::MakeSolidPng;
    using testing::SolidPng;
    std::vector<std::uint8_t> unknown = testing::MakeDds(4, 4, {{0, 0, 0}}, "ABCD");
    testing::PutU32(unknown, 80, 0x4); // a FourCC names the format
    std::vector<std::uint8_t> cutPlain = PlainPixelsDds(4, 4);
    cutPlain.resize(cutPlain.size() - 1);
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t sparseSize; // grown to this size without writing, when not 0
        QSize preview;            // none when not valid
        bool showable;
        bool withoutPreview;
    } cases[] = {
        {"PNG just past Qt's limit", MakeSolidPng(SolidPng{5793, 5793}), 0, {64, 64}, true, false},
        {"PNG of the largest side", MakeSolidPng(SolidPng{8192, 8192}), 0, {64, 64}, true, false},
        {"wide PNG", MakeSolidPng(SolidPng{8192, 128}), 0, {64, 1}, true, false},
        {"interlaced PNG, decoded whole", MakeSolidPng(SolidPng{5800, 5800, {200, 100, 50, 255}, false, true}), 0,
         {64, 64}, true, false},
        {"PNG one pixel too wide", MakeSolidPng(SolidPng{8193, 8}), 0, {}, false, false},
        {"DDS of the largest side", testing::MakeDds(8192, 8192, {{0xF800, 0, 0}}), 128 + 8192ull * 8192 / 2,
         {}, true, false},
        {"DDS one pixel too wide", testing::MakeDds(8193, 4, {}), 128 + 2049ull * 8, {}, false, false},
        {"DDS of an unknown format", unknown, 0, {}, false, false},
        {"DDS of plain pixels", PlainPixelsDds(4, 4), 0, {}, true, true},
        {"DDS of plain pixels, cut short", cutPlain, 0, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write("texture", c.bytes);
        if (c.sparseSize)
            std::filesystem::resize_file(path.toStdString(), c.sparseSize);
        if (c.preview.isValid() || c.withoutPreview) {
            const QImage preview = LoadPreviewImage(path, QSize(64, 64));
            EXPECT_EQ(preview.isNull(), !c.preview.isValid());
            if (!preview.isNull()) {
                EXPECT_EQ(preview.size(), c.preview);
                EXPECT_EQ(QColor(preview.pixel(preview.width() / 2, 0)), QColor(200, 100, 50));
            }
        }
        EXPECT_EQ(IsShowableTexture(path), c.showable);
        EXPECT_EQ(IsTextureWithoutPreview(path), c.withoutPreview);
    }
}

#ifdef __linux__
// Bytes this process has read through the system so far.
long long BytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}
#endif

TEST_F(PreviewImageTest, AHugeFileIsReadOnlyAsFarAsThePictureNeeds)
{
    const std::vector<std::uint8_t> picture = testing::MakeDds(4, 4, {{0xF800, 0x001F, 0}});
    std::vector<std::uint8_t> bigHeader = picture;
    testing::PutU32(bigHeader, 12, 8192);
    testing::PutU32(bigHeader, 16, 8192);
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> start;
        bool shows;
    } cases[] = {
        {"a small DDS with a huge tail", picture, true},
        {"the largest DDS, cut short", bigHeader, true},
        {"DDS of another kind", testing::MakeDds(4, 4, {}, "DXT5"), false},
        {"no picture at all", std::vector<std::uint8_t>(200, 0x5A), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write("big.dds", c.start);
        std::filesystem::resize_file(path.toStdString(), 3ull << 30); // sparse: no room taken
#ifdef __linux__
        const long long before = BytesReadSoFar();
#endif
        const QImage image = LoadPreviewImage(path, QSize(64, 64));
        EXPECT_EQ(image.isNull(), !c.shows);
#ifdef __linux__
        // The header and at most the largest top image, never the file.
        EXPECT_LT(BytesReadSoFar() - before, 40ll << 20);
#endif
    }
}

#ifndef _WIN32
TEST_F(PreviewImageTest, OnlyARegularFileAtTheNameIsRead)
{
    const QString real = Write("real.dds", testing::MakeDds(4, 4, {{0xF800, 0x001F, 0}}));
    ASSERT_FALSE(LoadPreviewImage(real).isNull());
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_symlink(root / "real.dds", root / "link.dds");
    ASSERT_EQ(::mkfifo((root / "fifo.dds").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root / "fifo.png").c_str(), 0600), 0);
    for (const char* name : {"link.dds", "fifo.dds", "fifo.png"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = root / name;
        auto load = std::async(std::launch::async,
                               [path] { return LoadPreviewImage(QString::fromStdString(path.string())); });
        const bool answered = load.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // A reader stuck in open() on the FIFO is let go by a writer that comes and
        // goes (again for each open, should it open the name more than once).
        for (int poke = 0; !answered && poke < 100 &&
                           load.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
             ++poke) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_TRUE(load.get().isNull());
        EXPECT_TRUE(answered) << "the preview waited on the name";
    }
}
#endif

} // namespace
} // namespace HalvaneLauncher
