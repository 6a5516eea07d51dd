/*
 * Checks how settings from legacy ini files become pairs of schema key and text: splitting the
 * text into sections, mapping old keys and values, then choosing between Config/Halvane.ini and
 * Config/Qt.ini. The first three tests call the parsing and mapping functions directly; the rest
 * load a scratch folder through the LegacyInstall fixture.
 */
#include "settings/legacy_settings.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace HalvaneLauncher {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(LegacyIni, ParsesSectionsKeysAndQuotes)
{
    // Section names are trimmed and compared without case, so "[ Runtime ]" and "[RUNTIME]" share
    // one section and the later world_scale=3 replaces 2.0. Line ends are mixed, and the last line
    // has none.
    const IniSections got = ParseIniText("top=1\r\n"
                                         "[ Runtime ]\r\n"
                                         "  world_scale = 2.0  \r\n"
                                         "# comment=1\n"
                                         "; other=1\n"
                                         "no equals sign\n"
                                         "quoted=\"1.25\"\n"
                                         "inner=\"a\"b\"\n"
                                         "half=\"x\n"
                                         "one=\"\n"
                                         "eq=a=b\n"
                                         "=empty key\n"
                                         "Case=1\n"
                                         "case=2\n"
                                         "[other]\n"
                                         "x=1\n"
                                         "[RUNTIME]\n"
                                         "world_scale=3");
    // Quotes go only as a pair around the whole value: "1.25" loses both, while an opening quote
    // without its partner, or a value that is one quote, stays. Keys keep their case, so Case and
    // case are two entries.
    const IniSections expected = {
        {"", {{"top", "1"}}},
        {"runtime",
         {{"world_scale", "3"},
          {"quoted", "1.25"},
          {"inner", "a\"b"},
          {"half", "\"x"},
          {"one", "\""},
          {"eq", "a=b"},
          {"", "empty key"},
          {"Case", "1"},
          {"case", "2"}}},
        {"other", {{"x", "1"}}},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ParseIniText(""), (IniSections{{"", {}}}));
}

TEST(LegacyIni, TrimAndBool)
{
    EXPECT_EQ(TrimWhitespace(" \t\r\nx y\r\n\t "), "x y");
    EXPECT_EQ(TrimWhitespace(" \t "), "");
    for (const char* yes : {"1", "on", "YES", "True", "tRuE"})
        EXPECT_EQ(NormalizeLegacyBool(yes), "1") << yes;
    // The value is not trimmed here, so " 1" counts as off, as do words such as y and enabled.
    for (const char* no : {"0", "off", "", " 1", "2", "y", "enabled"})
        EXPECT_EQ(NormalizeLegacyBool(no), "0") << no;
}

TEST(LegacyIni, MapsRenamesPrefixesAndValues)
{
    // A plain key gains a "vr_" prefix and must then match a schema row, so vr_overlays_enabled
    // becomes vr_vr_overlays_enabled. rumble_hand_mode and halvane_trackpad_press_threshold are
    // renamed instead.
    const IniSection section = {
        {"world_scale", "2.0"},
        {"vr_world_scale", "2"}, // second prefix: no such row
        {"vr_overlays_enabled", "TRUE"},
        {"multiview", "off"},
        {"rumble_hand_mode", "1"},
        {"enabled", "1"},
        {"halvane_trackpad_press_threshold", " 0.5 "},
        {"no_such_setting", "1"},
        {"Multiview", "1"}, // keys are exact
    };
    // The pairs come in the order of the old keys, not the new ones:
    // halvane_trackpad_press_threshold sorts before multiview, so vr_trackpad_press_threshold
    // leads.
    const Pairs expected = {
        {"vr_trackpad_press_threshold", "0.5"}, {"vr_multiview", "0"},   {"vr_rumble_hand", "left"},
        {"vr_vr_overlays_enabled", "1"},        {"vr_world_scale", "2"},
    };
    EXPECT_EQ(MapLegacySettings(section), expected);

    struct Case
    {
        const char* value;
        const char* hand;
    };
    // After trimming, 0 means both hands and 1 the left; the other values tried, even an empty
    // one, give the right.
    for (const Case& c : {Case{"0", "both"}, Case{" 1 ", "left"}, Case{"2", "right"}, Case{"", "right"}})
        EXPECT_EQ(MapLegacySettings({{"rumble_hand_mode", c.value}}), (Pairs{{"vr_rumble_hand", c.hand}}))
            << c.value;
    // An unparsable value takes the schema default.
    EXPECT_EQ(MapLegacySettings({{"world_scale", "big"}}), (Pairs{{"vr_world_scale", "1.5"}}));
}

// Gives each test its own scratch folder, whose Config folder holds the ini files.
class LegacyInstall : public ::testing::Test
{
protected:
    void Write(const std::string& name, const std::string& text)
    {
        testing::WriteBytes(scratch.path() / "Config" / name, text);
    }
    LegacySettings Load() const { return LoadLegacySettings(scratch.path()); }
    fs::path Ini(const char* name) const { return scratch.path() / "Config" / name; }

    testing::TempDir scratch;
};

TEST_F(LegacyInstall, NothingWithoutConfig)
{
    const LegacySettings got = Load();
    EXPECT_TRUE(got.sourceIni.empty());
    EXPECT_TRUE(got.pairs.empty());
    EXPECT_TRUE(got.discPath.empty());
}

TEST_F(LegacyInstall, FirstOfTheThreeSectionsOfTheMainFileIsUsedAlone)
{
    // Rank decides, not place in the file: runtime is taken though halvyn stands above it, and
    // neither of the other sections adds its msaa or vsync.
    Write("Halvane.ini", "[halvyn]\nmsaa=8\n[Runtime]\nworld_scale=2.0\n[halvane]\nvsync=1\n");
    Write("Qt.ini", "[halvane]\nmultiview=0\n");
    LegacySettings got = Load();
    EXPECT_EQ(got.sourceIni, Ini("Halvane.ini"));
    EXPECT_EQ(got.pairs, (Pairs{{"vr_world_scale", "2"}}));

    // A chosen section that maps to nothing still wins over the Qt file.
    Write("Halvane.ini", "[halvane]\nunknown=1\n[halvyn]\nworld_scale=3\n");
    got = Load();
    EXPECT_EQ(got.sourceIni, Ini("Halvane.ini"));
    EXPECT_TRUE(got.pairs.empty());
}

TEST_F(LegacyInstall, QtFileWhenTheMainFileHasNoSection)
{
    Write("Halvane.ini", "world_scale=3\n[other]\nworld_scale=3\n");
    // Unlike the main file, the Qt file has its sections merged: world_scale comes from halvyn,
    // while multiview=off from halvane overrides halvyn's 1.
    Write("Qt.ini", "[halvyn]\nworld_scale=2\nmultiview=1\n[halvane]\nmultiview=off\n"
                    "[MainWindow]\nselected_metroid_prime_path=\"D:/Games/prime.iso\"\n");
    const LegacySettings got = Load();
    EXPECT_EQ(got.sourceIni, Ini("Qt.ini"));
    EXPECT_EQ(got.pairs, (Pairs{{"vr_multiview", "0"}, {"vr_world_scale", "2"}}));
    EXPECT_EQ(got.discPath, "D:/Games/prime.iso");
}

TEST_F(LegacyInstall, CannonSlotFromQtGoesLastWhicheverFileGaveTheRest)
{
    // The main file's slot gives way to Qt's " 4 ", trimmed, and that pair is added after the
    // others; by old key order it would come first.
    Write("Halvane.ini", "[runtime]\ncannon_texture_slot=1\nworld_scale=2\n");
    Write("Qt.ini", "[halvane]\ncannon_texture_slot= 4 \n");
    LegacySettings got = Load();
    EXPECT_EQ(got.sourceIni, Ini("Halvane.ini"));
    EXPECT_EQ(got.pairs, (Pairs{{"vr_world_scale", "2"}, {"vr_cannon_texture_slot", "4"}}));

    Write("Qt.ini", "[halvane]\ncannon_texture_slot=x\n");
    // With the main file gone the Qt file is the source, and a slot that is no number becomes 0.
    fs::remove(Ini("Halvane.ini"));
    got = Load();
    EXPECT_EQ(got.sourceIni, Ini("Qt.ini"));
    EXPECT_EQ(got.pairs, (Pairs{{"vr_cannon_texture_slot", "0"}}));

    // Only the disc path: no settings file is named.
    Write("Qt.ini", "[mainwindow]\nselected_metroid_prime_path=D:/a.iso\n");
    got = Load();
    EXPECT_TRUE(got.sourceIni.empty());
    EXPECT_EQ(got.discPath, "D:/a.iso");
}

TEST_F(LegacyInstall, OversizedOrMisplacedFilesAreIgnored)
{
    // Over the limit, even though it starts like a real settings file.
    Write("Halvane.ini", "[runtime]\nworld_scale=2\n" + std::string(kMaxLegacyIniBytes, '#'));
    // The main file exceeds the limit by its 24 bytes of real text, so the whole file is skipped
    // rather than read in part, and Qt takes over.
    Write("Qt.ini", "[halvane]\nmultiview=0\n");
    LegacySettings got = Load();
    EXPECT_EQ(got.sourceIni, Ini("Qt.ini"));
    EXPECT_EQ(got.pairs, (Pairs{{"vr_multiview", "0"}}));
    // Empty means no sections at all, unlike ParseIniText(""), which still gives the unnamed one.
    EXPECT_TRUE(ReadIniFile(Ini("Halvane.ini")).empty());

    // A folder where a file belongs counts as no file.
    fs::remove(Ini("Halvane.ini"));
    fs::create_directories(Ini("Halvane.ini"));
    fs::remove(Ini("Qt.ini"));
    fs::create_directories(Ini("Qt.ini"));
    got = Load();
    EXPECT_TRUE(got.sourceIni.empty());
    EXPECT_TRUE(got.pairs.empty());
    EXPECT_TRUE(ReadIniFile(scratch.path() / "missing.ini").empty());
}

} // namespace
} // namespace HalvaneLauncher
