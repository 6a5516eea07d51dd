#include "cannon/preview_image.h"
#include "cannon/tests/dds_test_files.h"

#include <QGuiApplication>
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
