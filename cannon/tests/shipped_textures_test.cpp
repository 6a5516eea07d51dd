// The textures drawn at build time must be where the store looks for them
// and must decode through our own preview decoder.
#include "cannon/cannon_slot_store.h"
#include "cannon/dds_decoder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>

namespace HalvaneLauncher {
namespace {

namespace fs = std::filesystem;

// A file that fails to open raises nothing here: it gives an empty vector, so the failure shows
// only in what the decoder returns for zero bytes.
DecodedImage DecodeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return DecodeDxt1Dds(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::size_t DistinctColors(const DecodedImage& image)
{
    std::set<std::uint32_t> colors;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
        colors.insert(ReadU32Le(image.rgba.data() + i));
    return colors.size();
}

TEST(ShippedCannonTextures, EverySlotHasThreeDecodableTextures)
{
    CannonTextureStore store;
    // The texture tool creates no folder of this name, so a hit has to come from appRoot, which
    // the parent check below confirms.
    store.userRoot = fs::path(HALVANE_TEST_CANNON_DIR) / "no_user_folder";
    store.appRoot = HALVANE_TEST_CANNON_DIR;
    const std::uint32_t sides[] = {128, 128, 64};

    std::set<std::vector<std::uint8_t>> slotLooks;
    // Slot 0 stands for the default set, which has a lookup of its own; 1 to 4 are the numbered
    // slots.
    for (int slot = 0; slot <= 4; ++slot) {
        for (int index = 0; index < 3; ++index) {
            const fs::path file = slot == 0 ? FindDefaultCannonTexture(store, index)
                                            : FindCannonSlotTexture(store, slot, index);
            ASSERT_FALSE(file.empty()) << "slot " << slot << " texture " << index;
            // Textures lie at root/folder/name, so two steps up must give the root.
            EXPECT_EQ(file.parent_path().parent_path(), store.appRoot);
            const DecodedImage image = DecodeFile(file);
            EXPECT_EQ(image.width, sides[index]) << file;
            EXPECT_EQ(image.height, sides[index]) << file;
            EXPECT_GT(DistinctColors(image), 1u) << file;
            // Only the first texture is compared, because the shine mask is drawn the same for
            // every slot. The default and four slots make five looks.
            if (index == 0)
                slotLooks.insert(image.rgba);
        }
    }
    EXPECT_EQ(slotLooks.size(), 5u) << "each slot should look different";
    // These are the numbers just outside the range 1 to 4, and the slot lookup must refuse both.
    for (int slot : {0, 5})
        EXPECT_TRUE(FindCannonSlotTexture(store, slot, 0).empty()) << slot;
}

TEST(ShippedCannonTextures, RemoveShinePresetIsAnOpaqueBlackMask)
{
    CannonTextureStore store;
    store.userRoot = fs::path(HALVANE_TEST_CANNON_DIR) / "no_user_folder";
    store.appRoot = HALVANE_TEST_CANNON_DIR;
    const DecodedImage image = DecodeFile(RemoveShinePresetPath(store));
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 64u);
    // Read as little-endian, 0xFF000000 is red, green and blue 0 with alpha 255.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        ASSERT_EQ(ReadU32Le(image.rgba.data() + i), 0xFF000000u) << "pixel " << i / 4;
}

} // namespace
} // namespace HalvaneLauncher
