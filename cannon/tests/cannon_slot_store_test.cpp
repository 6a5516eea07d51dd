#include "cannon/cannon_file_copy.h"
#include "cannon/cannon_slot_store.h"
#include "cannon/texture_file.h"
#include "tests/support/folder_link.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#ifdef __linux__
#include <sys/mount.h>
#endif

namespace HalvaneLauncher {
namespace {

namespace fs = std::filesystem;

const std::string kA = "tex1_128x128_m_3c6ded49d64d30f2_14";
const std::string kB = "tex1_128x128_m_bec6d78ea7dd739e_14";
const std::string kShine = "tex1_64x64_m_c7625e7ecd9cd5c2_14";
const char* const kStyles[] = {"xbox", "playstation", "switch", "gamecube", "standard", "keyboard"};

class CannonStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store.userRoot = root / "user" / "halvane" / "cannon_textures";
        store.appRoot = root / "app" / "halvane" / "cannon_textures";
        store.packDir = root / "user" / "user_textures";
    }

    void TearDown() override { SetCannonCopyFunctionForTesting({}); }

    static void Write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static std::vector<std::string> Names(const fs::path& dir)
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path UserSlot(int slot, const std::string& file) const
    {
        return store.userRoot / ("slot_" + std::to_string(slot)) / file;
    }
    fs::path AppSlot(int slot, const std::string& file) const
    {
        return store.appRoot / ("slot_" + std::to_string(slot)) / file;
    }
    fs::path RemovePreset() const { return store.appRoot / "presets" / "remove_shine" / (kShine + ".dds"); }
    fs::path SavedShine(int slot) const
    {
        return store.userRoot / "presets" / "restore_shine" / ("slot_" + std::to_string(slot)) /
               (kShine + ".dds");
    }

    HalvaneLauncher::testing::TempDir scratch;
    fs::path root = scratch.path();
    CannonTextureStore store;
};

TEST_F(CannonStoreTest, NamesAndLabels)
{
    const std::pair<int, const char*> labels[] = {{0, "Default"}, {1, "Slot 1"},   {3, "Slot 3"},
                                                  {5, "Custom"},  {-1, "Slot -1"}, {7, "Slot 7"}};
    for (const auto& [slot, label] : labels)
        EXPECT_EQ(CannonSlotLabel(slot), label) << slot;
    EXPECT_EQ(CannonSlotFolderName(4), fs::path("slot_4"));
    EXPECT_EQ(CannonSlotDir("r", 2), fs::path("r") / "slot_2");
    EXPECT_EQ(CannonTextureFileName(0, ".dds"), fs::path(kA + ".dds"));
    EXPECT_EQ(CannonTextureFileName(1, ".png"), fs::path(kB + ".png"));
    EXPECT_EQ(CannonTextureFileName(2, ".dds"), fs::path(kShine + ".dds"));
    EXPECT_STREQ(CannonTextureCaption(2), "Shine mask");

    const std::pair<const char*, const char*> extensions[] = {
        {"a/Mask.PNG", ".png"}, {"x.DdS", ".dds"}, {"plain", ""}, {"a.b/c.Jpeg", ".jpeg"}};
    for (const auto& [path, extension] : extensions)
        EXPECT_EQ(LowerCaseExtension(path), extension) << path;
    EXPECT_EQ(PathToUtf8(PathFromUtf8("caf\xc3\xa9/x")), "caf\xc3\xa9/x");
}

TEST_F(CannonStoreTest, LookupPrefersDdsThenUserFolder)
{
    // A user ".png" does not shadow a shipped ".dds" of the same texture.
    Write(UserSlot(1, kA + ".png"), "user png");
    Write(AppSlot(1, kA + ".dds"), "app dds");
    EXPECT_EQ(FindCannonSlotTexture(store, 1, 0), AppSlot(1, kA + ".dds"));
    Write(UserSlot(1, kA + ".dds"), "user dds");
    EXPECT_EQ(FindCannonSlotTexture(store, 1, 0), UserSlot(1, kA + ".dds"));

    Write(AppSlot(1, kB + ".png"), "app png");
    EXPECT_EQ(FindCannonSlotTexture(store, 1, 1), AppSlot(1, kB + ".png"));
    // A folder with a texture's name is not a texture.
    fs::create_directories(UserSlot(1, kShine + ".dds"));
    EXPECT_EQ(FindCannonSlotTexture(store, 1, 2), fs::path());

    Write(store.appRoot / "default" / (kShine + ".png"), "default shine");
    EXPECT_EQ(FindDefaultCannonTexture(store, 2), store.appRoot / "default" / (kShine + ".png"));
    EXPECT_EQ(FindDefaultCannonTexture(store, 0), fs::path());

    // Nothing found: the user path, never an empty one; no shipped folder at all works too.
    EXPECT_EQ(ResolveCannonAsset(store, "x/y.dds"), store.userRoot / "x" / "y.dds");
    store.appRoot.clear();
    EXPECT_EQ(FindCannonSlotTexture(store, 1, 1), fs::path());
    EXPECT_EQ(RemoveShinePresetPath(store), store.userRoot / "presets" / "remove_shine" / (kShine + ".dds"));
    EXPECT_EQ(SavedShinePath(store, 3), SavedShine(3));
}

TEST_F(CannonStoreTest, ApplyIntoPackRootReplacesThePreviousSlot)
{
    Write(UserSlot(2, kA + ".dds"), "2A");
    Write(UserSlot(2, kShine + ".png"), "2S");
    Write(AppSlot(3, kB + ".png"), "3B");
    const fs::path override = store.packDir / "000_halvane_cannon";
    std::string error;

    ASSERT_TRUE(ApplyCannonSlot(store, 2, error)) << error;
    EXPECT_EQ(Names(override), (std::vector<std::string>{kA + ".dds", kShine + ".png"}));
    EXPECT_EQ(Read(override / (kA + ".dds")), "2A");
    EXPECT_EQ(Read(override / (kShine + ".png")), "2S");
    EXPECT_EQ(CannonTargetFolders(store), std::vector<fs::path>{store.packDir});

    ASSERT_TRUE(ApplyCannonSlot(store, 3, error)) << error;
    EXPECT_EQ(Names(override), std::vector<std::string>{kB + ".png"});

    // Default and negative slots only clear; a slot without files leaves no override.
    for (int slot : {0, -1, 4}) {
        ASSERT_TRUE(ApplyCannonSlot(store, 2, error)) << error;
        ASSERT_TRUE(ApplyCannonSlot(store, slot, error)) << error;
        EXPECT_FALSE(fs::exists(override)) << slot;
    }
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(fs::exists(store.packDir));
}

// A link standing where our override folder goes (the player's, or another
// install's) is taken away by itself: what it leads to is never emptied.
TEST_F(CannonStoreTest, ALinkAtAnOverrideFolderIsRemovedNeverWalkedThrough)
{
    Write(UserSlot(2, kA + ".dds"), "2A");
    const fs::path theirs = root / "theirs";
    Write(theirs / "root" / "keep.dds", "theirs");
    Write(theirs / "xbox" / "keep.dds", "theirs");
    Write(store.packDir / "xbox" / "other.dds", "not ours");
    if (!testing::MakeFolderLink(theirs / "root", store.packDir / "000_halvane_cannon") ||
        !testing::MakeFolderLink(theirs / "xbox", store.packDir / "xbox" / "000_halvane_cannon"))
        GTEST_SKIP() << "no link to a folder can be made here";

    std::string error;
    const bool applied = ApplyCannonSlot(store, 2, error);
    EXPECT_EQ(Read(theirs / "root" / "keep.dds"), "theirs");
    EXPECT_EQ(Read(theirs / "xbox" / "keep.dds"), "theirs");
    EXPECT_FALSE(fs::exists(theirs / "xbox" / (kA + ".dds")));
    // Where the system cannot remove a link (Wine's Unix links), that is said.
    if (applied) {
        EXPECT_EQ(Read(store.packDir / "xbox" / "000_halvane_cannon" / (kA + ".dds")), "2A");
    } else {
        EXPECT_EQ(error.rfind("Could not remove ", 0), 0u) << error;
    }
}

TEST_F(CannonStoreTest, ApplyIntoEveryStyleFolderWhenThePackUsesThem)
{
    Write(store.packDir / "switch" / "other.dds", "not ours");
    Write(store.packDir / "000_halvane_cannon" / (kA + ".dds"), "stale root override");
    Write(UserSlot(1, kA + ".dds"), "1A");
    std::string error;

    std::vector<fs::path> expected;
    for (const char* style : kStyles)
        expected.push_back(store.packDir / style);
    EXPECT_EQ(CannonTargetFolders(store), expected);

    ASSERT_TRUE(ApplyCannonSlot(store, 1, error)) << error;
    EXPECT_FALSE(fs::exists(store.packDir / "000_halvane_cannon"));
    for (const char* style : kStyles)
        EXPECT_EQ(Read(store.packDir / style / "000_halvane_cannon" / (kA + ".dds")), "1A") << style;

    // Re-applying keeps all six; Default removes the five we made, "switch" keeps its own file.
    ASSERT_TRUE(ApplyCannonSlot(store, 1, error)) << error;
    EXPECT_EQ(Names(store.packDir).size(), 6u);
    ASSERT_TRUE(ApplyCannonSlot(store, 0, error)) << error;
    EXPECT_EQ(Names(store.packDir), std::vector<std::string>{"switch"});
    EXPECT_EQ(Names(store.packDir / "switch"), std::vector<std::string>{"other.dds"});
}

TEST_F(CannonStoreTest, ApplyReportsWhatItCouldNotDo)
{
    Write(UserSlot(1, kA + ".dds"), "1A");
    Write(UserSlot(1, kB + ".dds"), "1B");
    Write(store.packDir / "xbox" / "theirs.png", "x");
    std::string error;

    // The third copy fails: the two before it stay, the error names the destination.
    int copies = 0;
    SetCannonCopyFunctionForTesting([&](const fs::path& from, const fs::path& to, bool) {
        if (++copies == 3)
            return false;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return true;
    });
    EXPECT_FALSE(ApplyCannonSlot(store, 1, error));
    const fs::path failed = store.packDir / "switch" / "000_halvane_cannon" / (kA + ".dds");
    EXPECT_EQ(error, "Could not copy cannon texture to:\n" + PathToUtf8(failed));
    EXPECT_TRUE(fs::exists(store.packDir / "playstation" / "000_halvane_cannon" / (kA + ".dds")));
    SetCannonCopyFunctionForTesting({});

    // An override that cannot be removed stops the apply before anything is copied.
    CannonTextureStore broken = store;
    broken.packDir = root / "pack_is_a_file";
    Write(broken.packDir, "x");
    error.clear();
    EXPECT_FALSE(ApplyCannonSlot(broken, 1, error));
    EXPECT_EQ(error, "Could not remove " + PathToUtf8(broken.packDir / "000_halvane_cannon"));
    EXPECT_FALSE(RemoveAppliedCannon(broken, error));

    // A style override that cannot be removed stops the clean-up there; what went before stays gone.
    CannonTextureStore styled = store;
    styled.packDir = root / "styled_pack";
    Write(styled.packDir / "000_halvane_cannon" / (kA + ".dds"), "old root override");
    Write(styled.packDir / "xbox" / "000_halvane_cannon" / (kA + ".dds"), "old xbox override");
    Write(styled.packDir / "playstation", "a file where a style folder would be");
    Write(styled.packDir / "switch" / "000_halvane_cannon" / (kA + ".dds"), "old switch override");
    error.clear();
    EXPECT_FALSE(ApplyCannonSlot(styled, 1, error));
    EXPECT_EQ(error, "Could not remove " + PathToUtf8(styled.packDir / "playstation" / "000_halvane_cannon"));
    EXPECT_FALSE(fs::exists(styled.packDir / "000_halvane_cannon"));
    EXPECT_FALSE(fs::exists(styled.packDir / "xbox"));
    EXPECT_TRUE(fs::exists(styled.packDir / "switch" / "000_halvane_cannon" / (kA + ".dds")));
}

TEST_F(CannonStoreTest, ImportReplacesTheSlotTexture)
{
    const fs::path source = root / "in" / "Mask.PNG";
    Write(source, "new mask");
    Write(UserSlot(5, kShine + ".dds"), "old dds");
    std::string error;

    const fs::path written = ImportCannonTexture(store.userRoot, 5, 2, source, error);
    EXPECT_EQ(written, UserSlot(5, kShine + ".png"));
    EXPECT_EQ(Read(written), "new mask");
    EXPECT_EQ(Names(UserSlot(5, "").parent_path()), std::vector<std::string>{kShine + ".png"});

    // The slot's own file again: nothing is copied, the same path comes back.
    int copies = 0;
    SetCannonCopyFunctionForTesting([&](const fs::path&, const fs::path&, bool) { return ++copies, true; });
    EXPECT_EQ(ImportCannonTexture(store.userRoot, 5, 2, written, error), written);
    EXPECT_EQ(copies, 0);
    EXPECT_TRUE(error.empty());

    const fs::path jpeg = root / "in" / "photo.jpg";
    Write(jpeg, "jpeg");
    EXPECT_EQ(ImportCannonTexture(store.userRoot, 5, 0, jpeg, error), fs::path());
    EXPECT_EQ(error, "Cannon textures must be PNG or DDS files.");
}

TEST_F(CannonStoreTest, FailedImportKeepsTheSlotFile)
{
    Write(UserSlot(5, kA + ".dds"), "keep me");
    Write(UserSlot(5, kB + ".png"), "keep me too");
    const fs::path png = root / "in" / "a.png";
    const fs::path dds = root / "in" / "b.dds";
    Write(png, "png");
    Write(dds, "dds");
    const fs::path folderNamedPng = root / "in" / "folder.png";
    fs::create_directories(folderNamedPng);

    SetCannonCopyFunctionForTesting([](const fs::path& from, const fs::path& to, bool) {
        std::ofstream(to) << "partial"; // a copy that dies half way
        (void)from;
        return false;
    });
    const struct
    {
        int index;
        fs::path source;
    } cases[] = {{0, png}, {0, dds}, {1, dds}, {1, png}};
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(ImportCannonTexture(store.userRoot, 5, c.index, c.source, error), fs::path());
        EXPECT_EQ(error, "Could not copy the selected texture into the slot.");
    }
    SetCannonCopyFunctionForTesting({});
    std::string error;
    EXPECT_EQ(ImportCannonTexture(store.userRoot, 5, 0, folderNamedPng, error), fs::path());

    // The copy works but the swap cannot: a folder holds the target's name.
    fs::create_directories(UserSlot(5, kA + ".png") / "in the way");
    error.clear();
    EXPECT_EQ(ImportCannonTexture(store.userRoot, 5, 0, png, error), fs::path());
    EXPECT_EQ(error, "Could not copy the selected texture into the slot.");
    fs::remove_all(UserSlot(5, kA + ".png"));

    EXPECT_EQ(Names(UserSlot(5, "").parent_path()), (std::vector<std::string>{kA + ".dds", kB + ".png"}));
    EXPECT_EQ(Read(UserSlot(5, kA + ".dds")), "keep me");
    EXPECT_EQ(Read(UserSlot(5, kB + ".png")), "keep me too");
}

TEST_F(CannonStoreTest, RemoveAndRestoreShineKeepTheFirstSavedShine)
{
    Write(RemovePreset(), "no shine");
    Write(AppSlot(1, kShine + ".png"), "shipped shine");
    std::string error;

    for (int round = 0; round < 2; ++round) {
        // Twice in a row: the second call must not save the preset over the first shine.
        for (int call = 0; call < 2; ++call) {
            const fs::path written = RemoveSlotShine(store, 1, error);
            ASSERT_EQ(written, UserSlot(1, kShine + ".dds")) << error;
            EXPECT_EQ(Read(written), "no shine");
            EXPECT_EQ(Read(SavedShine(1)), "shipped shine");
        }
        const fs::path restored = RestoreSlotShine(store, 1, error);
        ASSERT_EQ(restored, UserSlot(1, kShine + ".dds")) << error;
        EXPECT_EQ(Read(restored), "shipped shine");
        EXPECT_TRUE(fs::exists(SavedShine(1)));
        EXPECT_EQ(FindCannonSlotTexture(store, 1, 2), restored);
    }
    EXPECT_TRUE(error.empty());

    // A user ".png" shine is removed along with the swap and saved under ".dds".
    Write(UserSlot(3, kShine + ".png"), "png shine");
    ASSERT_FALSE(RemoveSlotShine(store, 3, error).empty()) << error;
    EXPECT_EQ(Names(UserSlot(3, "").parent_path()), std::vector<std::string>{kShine + ".dds"});
    EXPECT_EQ(Read(SavedShine(3)), "png shine");

    // No shine at all: nothing saved, the preset still goes in.
    ASSERT_FALSE(RemoveSlotShine(store, 4, error).empty()) << error;
    EXPECT_FALSE(fs::exists(SavedShine(4)));
    EXPECT_EQ(Read(UserSlot(4, kShine + ".dds")), "no shine");
    EXPECT_EQ(RestoreSlotShine(store, 4, error), fs::path());
    EXPECT_EQ(error, "Could not find the saved shine texture for this slot.");
}

TEST_F(CannonStoreTest, ShineErrorsLeaveTheSlotAsItWas)
{
    std::string error;
    Write(UserSlot(2, kShine + ".dds"), "slot shine");

    EXPECT_EQ(RemoveSlotShine(store, 2, error), fs::path());
    EXPECT_EQ(error, "Could not find the remove-shine DDS at:\n" +
                         PathToUtf8(store.userRoot / "presets" / "remove_shine" / (kShine + ".dds")));

    Write(RemovePreset(), "no shine");
    Write(SavedShine(2).parent_path(), "a file where the folder should be");
    EXPECT_EQ(RemoveSlotShine(store, 2, error), fs::path());
    EXPECT_EQ(error, "Could not save the current slot shine texture into:\n" + PathToUtf8(SavedShine(2)));
    EXPECT_EQ(Read(UserSlot(2, kShine + ".dds")), "slot shine");
    fs::remove(SavedShine(2).parent_path());

    // The shine is saved, then the preset copy fails: the slot keeps its shine.
    const fs::path slotDir = UserSlot(2, "").parent_path();
    SetCannonCopyFunctionForTesting([slotDir](const fs::path& from, const fs::path& to, bool) {
        // Copies into the slot fail; saving the shine elsewhere works.
        if (to.parent_path() == slotDir)
            return false;
        return fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    });
    EXPECT_EQ(RemoveSlotShine(store, 2, error), fs::path());
    EXPECT_EQ(error, "Could not copy the remove-shine texture into the slot.");
    EXPECT_EQ(Read(UserSlot(2, kShine + ".dds")), "slot shine");
    EXPECT_EQ(Read(SavedShine(2)), "slot shine");

    EXPECT_EQ(RestoreSlotShine(store, 2, error), fs::path());
    EXPECT_EQ(error, "Could not copy the default shine texture into the slot.");
    EXPECT_EQ(Names(UserSlot(2, "").parent_path()), std::vector<std::string>{kShine + ".dds"});
}

TEST_F(CannonStoreTest, CopyMissingFilesNeverOverwrites)
{
    Write(AppSlot(1, kA + ".dds"), "shipped A");
    Write(AppSlot(1, kB + ".dds"), "shipped B");
    Write(RemovePreset(), "preset");
    Write(UserSlot(1, kB + ".dds"), "user changed B");

    CopyMissingCannonFiles(store);
    EXPECT_EQ(Read(UserSlot(1, kA + ".dds")), "shipped A");
    EXPECT_EQ(Read(UserSlot(1, kB + ".dds")), "user changed B");
    EXPECT_EQ(Read(store.userRoot / "presets" / "remove_shine" / (kShine + ".dds")), "preset");

    // Same folder, a missing one or none at all: nothing happens.
    const struct
    {
        const char* name;
        fs::path appRoot;
    } cases[] = {{"same", store.userRoot}, {"missing", root / "nowhere"}, {"empty", fs::path()}};
    for (const auto& c : cases) {
        CannonTextureStore other = store;
        other.appRoot = c.appRoot;
        other.userRoot = c.appRoot.empty() ? root / "fresh" : c.appRoot;
        const auto before = Names(other.userRoot);
        CopyMissingCannonFiles(other);
        EXPECT_EQ(Names(other.userRoot), before) << c.name;
    }
}

// A DXT1 DDS of `side` x `side` pixels whose blocks are all `seed`: whole,
// and told apart from another by its seed.
std::string DdsTexture(std::uint32_t side, char seed)
{
    std::string bytes(128, '\0');
    bytes.replace(0, 4, "DDS ");
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(4, 124);
    put(12, side);
    put(16, side);
    put(76, 32);
    put(80, 0x4);
    bytes.replace(84, 4, "DXT1");
    bytes.append(std::size_t(side / 4) * (side / 4) * 8, seed);
    return bytes;
}

// A copy that runs out of room half way, as on a full disk.
bool NoRoomCopy(const fs::path& from, const fs::path& to, bool)
{
    std::ifstream in(from, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream(to, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    return false;
}

TEST_F(CannonStoreTest, AFullDiskNeverLeavesACutCopyUnderATextureName)
{
    const std::string original = DdsTexture(512, 'o');
    const std::string preset = DdsTexture(64, 'p');
    Write(RemovePreset(), preset);
    Write(UserSlot(1, kShine + ".dds"), original);
    Write(AppSlot(2, kA + ".dds"), DdsTexture(128, 'a'));
    std::string error;

    // Remove Shine runs out of room while keeping the slot's shine: the slot
    // keeps it, and no cut copy waits to be trusted by the next press.
    SetCannonCopyFunctionForTesting(NoRoomCopy);
    EXPECT_EQ(RemoveSlotShine(store, 1, error), fs::path());
    EXPECT_EQ(error, "Could not save the current slot shine texture into:\n" + PathToUtf8(SavedShine(1)));
    EXPECT_FALSE(fs::exists(SavedShine(1)));
    EXPECT_EQ(Read(UserSlot(1, kShine + ".dds")), original);

    // Applying runs out of room in the pack; a new user folder gets no cut shipped file.
    EXPECT_FALSE(ApplyCannonSlot(store, 2, error));
    EXPECT_FALSE(fs::exists(store.packDir / "000_halvane_cannon" / (kA + ".dds")));
    CopyMissingCannonFiles(store);
    EXPECT_FALSE(fs::exists(UserSlot(2, kA + ".dds")));

    // With room again, the next press keeps the whole shine and Restore brings it back.
    SetCannonCopyFunctionForTesting({});
    ASSERT_FALSE(RemoveSlotShine(store, 1, error).empty()) << error;
    EXPECT_EQ(Read(SavedShine(1)), original);
    EXPECT_EQ(Read(UserSlot(1, kShine + ".dds")), preset);
    ASSERT_FALSE(RestoreSlotShine(store, 1, error).empty()) << error;
    EXPECT_EQ(Read(UserSlot(1, kShine + ".dds")), original);
    CopyMissingCannonFiles(store);
    EXPECT_EQ(Read(UserSlot(2, kA + ".dds")), DdsTexture(128, 'a'));
    for (const fs::path& dir : {UserSlot(1, "").parent_path(), SavedShine(1).parent_path()})
        for (const std::string& name : Names(dir))
            EXPECT_EQ(name.find('.', name.find('.') + 1), std::string::npos) << "left behind: " << name;
}

TEST_F(CannonStoreTest, AKeptShineCutShortIsNotTrusted)
{
    const std::string original = DdsTexture(512, 'o');
    const std::string preset = DdsTexture(64, 'p');
    Write(RemovePreset(), preset);
    std::string error;
    const struct
    {
        const char* name;
        std::string kept;
    } cases[] = {
        {"empty", ""},
        {"cut in the header", original.substr(0, 60)},
        {"cut in the blocks", original.substr(0, 688)},
        {"cut PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Left by an older launcher: Remove Shine keeps the slot's whole shine instead.
        Write(UserSlot(1, kShine + ".dds"), original);
        Write(SavedShine(1), c.kept);
        EXPECT_FALSE(IsTrustworthyCopy(SavedShine(1)));
        ASSERT_FALSE(RemoveSlotShine(store, 1, error).empty()) << error;
        EXPECT_EQ(Read(SavedShine(1)), original);

        // Restore Shine does not put a cut copy into the slot.
        Write(SavedShine(1), c.kept);
        EXPECT_EQ(RestoreSlotShine(store, 1, error), fs::path());
        EXPECT_EQ(error, "The saved shine texture for this slot is incomplete:\n" + PathToUtf8(SavedShine(1)));
        EXPECT_EQ(Read(UserSlot(1, kShine + ".dds")), preset);
        // And with only the preset in the slot, the cut copy is not replaced by it.
        ASSERT_FALSE(RemoveSlotShine(store, 1, error).empty()) << error;
        EXPECT_EQ(Read(SavedShine(1)), c.kept);
    }
    // Whole copies, and bytes that are no DDS or PNG at all, are taken as they are.
    for (const std::string& kept : {original, std::string("shipped shine")}) {
        Write(SavedShine(1), kept);
        EXPECT_TRUE(IsTrustworthyCopy(SavedShine(1)));
    }
}

#ifdef __linux__
// The same on a real small disk, where the test may mount one.
TEST_F(CannonStoreTest, RemoveShineOnARealFullDisk)
{
    const fs::path disk = root / "small";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small disk here";
    struct Unmount
    {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    store.userRoot = disk / "cannon_textures";
    const std::string original = DdsTexture(1024, 'o'); // 512 KiB
    Write(RemovePreset(), DdsTexture(64, 'p'));
    Write(UserSlot(1, kShine + ".dds"), original);
    const fs::path filler = disk / "filler";
    Write(filler, std::string(1200 * 1024, 'f'));

    std::string error;
    EXPECT_EQ(RemoveSlotShine(store, 1, error), fs::path());
    EXPECT_FALSE(fs::exists(SavedShine(1)));
    EXPECT_EQ(Read(UserSlot(1, kShine + ".dds")), original);

    fs::remove(filler);
    ASSERT_FALSE(RemoveSlotShine(store, 1, error).empty()) << error;
    EXPECT_EQ(Read(SavedShine(1)), original);
}
#endif

} // namespace
} // namespace HalvaneLauncher
