#include "cannon/preview_image.h"
#include "cannon/tests/dds_test_files.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <fstream>
#include <gtest/gtest.h>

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

} // namespace
} // namespace HalvaneLauncher
