#include "settings/port_settings_file.h"

#include "platform/file_lock.h"
#include "platform/path_text.h"
#include "platform/reparse_tag_for_test.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher {
namespace {

using Lines = std::vector<std::string>;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

PortSettingsFile FileWith(Lines lines)
{
    PortSettingsFile file;
    file.lines = std::move(lines);
    return file;
}

TEST(PortSettingsLine, ParsesKeyValueAndComment)
{
    struct Case
    {
        const char* line;
        const char* key;
        const char* value;
        const char* comment;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"a=1", "a", "1", ""},
        {"  vr_world_scale = 1.50   # scale", "vr_world_scale", "1.50", "# scale"},
        {"disc_path=D:/#games/x.iso", "disc_path", "D:/", "#games/x.iso"},
        {"# a=1", "", "", "# a=1"},
        {"just words", "", "", ""},
        {"words # a=1", "", "", "# a=1"},
        {"=5", "", "5", ""},
        {"a=b=c", "a", "b=c", ""},
        {"\tkey\t=\tv a l\t\r", "key", "v a l", ""},
        {"a=", "a", "", ""},
        {"a= #", "a", "", "#"},
    };
    for (const Case& c : cases) {
        const SettingLine parsed = ParseSettingLine(c.line);
        EXPECT_EQ(parsed.key, c.key) << c.line;
        EXPECT_EQ(parsed.value, c.value) << c.line;
        EXPECT_EQ(parsed.comment, c.comment) << c.line;
    }
    EXPECT_EQ(TrimSettingText(" \t\r x y \r\t "), "x y");
    EXPECT_EQ(TrimSettingText("\n x \n"), "\n x \n");
    EXPECT_EQ(TrimSettingText("   "), "");
    EXPECT_TRUE(IsVrKey("vr_"));
    EXPECT_TRUE(IsVrKey("vr_enabled"));
    EXPECT_FALSE(IsVrKey("vr"));
    EXPECT_FALSE(IsVrKey("VR_enabled"));
    EXPECT_FALSE(IsVrKey("xvr_a"));
}

TEST(PortSettingsFile, GetTakesTheLastMatchingLine)
{
    const PortSettingsFile file = FileWith({"a=1", "# note", "a=2", "A=3", "ab=4", "  b = x y  # c", "#c=5"});
    EXPECT_EQ(file.Get("a"), "2");
    EXPECT_EQ(file.Get("b"), "x y");
    EXPECT_EQ(file.Get("A"), "3");
    EXPECT_FALSE(file.Get("c").has_value());
    EXPECT_FALSE(file.Get("").has_value());
    EXPECT_FALSE(file.Get("missing").has_value());
}

struct EditCase
{
    const char* name;
    Lines before;
    std::vector<std::pair<std::string, std::string>> sets;
    Lines after;
};

// Rewrites keep everything but the rewritten line; new keys land around the marker.
const EditCase kEditCases[] = {
    {"rewrites only the last occurrence", {"a=1", "# note", "a=2"}, {{"a", "3"}}, {"a=1", "# note", "a=3"}},
    {"keeps the comment and the blanks before it, drops the rest of the old spacing",
     {"  vr_world_scale = 1.50   # scale", "vsync=0\t# keep off", "msaa=\t # none yet"},
     {{"vr_world_scale", "2"}, {"vsync", "1"}, {"msaa", "4"}},
     {"vr_world_scale=2   # scale", "vsync=1\t# keep off", "msaa=4\t # none yet"}},
    {"hash inside a value stays a comment",
     {"disc_path=D:/#games/x.iso"},
     {{"disc_path", "E:/y.iso"}},
     {"disc_path=E:/y.iso#games/x.iso"}},
    {"new general key goes above the marker, new vr key below the last vr line",
     {"vsync=0", "# VR (Halvane)", "vr_enabled=1"},
     {{"fullscreen", "1"}, {"vr_multiview", "0"}},
     {"vsync=0", "fullscreen=1", "# VR (Halvane)", "vr_enabled=1", "vr_multiview=0"}},
    {"new vr key follows the last vr line wherever it stands",
     {"# VR (Halvane)", "# comment", "vr_a=1", "x=2", "# tail"},
     {{"vr_b", "1"}},
     {"# VR (Halvane)", "# comment", "vr_a=1", "vr_b=1", "x=2", "# tail"}},
    {"vr lines above the marker do not count",
     {"vr_z=1", "# VR (Halvane)", "x=1"},
     {{"vr_b", "2"}},
     {"vr_z=1", "# VR (Halvane)", "vr_b=2", "x=1"}},
    {"marker without vr lines below takes the key right after it",
     {"a=1", "# VR (Halvane)", "# end"},
     {{"vr_b", "1"}},
     {"a=1", "# VR (Halvane)", "vr_b=1", "# end"}},
    {"empty file, general key first",
     {},
     {{"msaa", "4"}, {"vr_enabled", "0"}},
     {"msaa=4", "# VR (Halvane)", "vr_enabled=0"}},
    {"empty file, vr key first",
     {},
     {{"vr_enabled", "0"}, {"msaa", "4"}},
     {"msaa=4", "# VR (Halvane)", "vr_enabled=0"}},
    {"no marker: general key appended", {"a=1"}, {{"b", "2"}}, {"a=1", "b=2"}},
    {"no marker: vr key appended with a new marker",
     {"a=1", "vr_x=1"},
     {{"vr_y", "2"}},
     {"a=1", "vr_x=1", "# VR (Halvane)", "vr_y=2"}},
    {"blanks around the marker still count",
     {"   # VR (Halvane)  ", "vr_a=1"},
     {{"b", "1"}, {"vr_c", "1"}},
     {"b=1", "   # VR (Halvane)  ", "vr_a=1", "vr_c=1"}},
    {"the marker is case-sensitive",
     {"# vr (halvane)", "vr_a=1"},
     {{"vr_c", "1"}},
     {"# vr (halvane)", "vr_a=1", "# VR (Halvane)", "vr_c=1"}},
    {"the first of two markers counts",
     {"# VR (Halvane)", "vr_a=1", "# VR (Halvane)", "x=1"},
     {{"g", "1"}},
     {"g=1", "# VR (Halvane)", "vr_a=1", "# VR (Halvane)", "x=1"}},
    {"a key on a comment line is not a key", {"#a=1"}, {{"a", "2"}}, {"#a=1", "a=2"}},
    {"ascending new keys stack in order",
     {"# VR (Halvane)", "vr_a=1"},
     {{"b", "1"}, {"c", "1"}, {"vr_b", "1"}, {"vr_c", "1"}},
     {"b=1", "c=1", "# VR (Halvane)", "vr_a=1", "vr_b=1", "vr_c=1"}},
};

TEST(PortSettingsFile, EditsLinesInPlace)
{
    for (const EditCase& c : kEditCases) {
        PortSettingsFile file = FileWith(c.before);
        for (const auto& [key, value] : c.sets)
            file.Set(key, value);
        EXPECT_EQ(file.lines, c.after) << c.name;
    }
}

TEST(PortSettingsFile, KeepsLineEndStyle)
{
    struct Case
    {
        std::string in;
        Lines lines;
        std::string out;
    };
    const Case cases[] = {
        {"a=1\r\nb=2\n", {"a=1", "b=2"}, "a=1\r\nb=2\n"}, // each line keeps its own
        {"a=1\nb=2", {"a=1", "b=2"}, "a=1\nb=2\n"},
        {"a=1", {"a=1"}, "a=1\r\n"}, // no LF: a new object's CR LF stays
        {"a=1\r\r\n", {"a=1\r"}, "a=1\r\r\n"},
        {"a=1\n\nb=2\n", {"a=1", "", "b=2"}, "a=1\n\nb=2\n"},
        {"\n", {""}, "\n"},
        {"", {}, ""},
        // Without any LF, CRs end the lines.
        {"a=1\r", {"a=1"}, "a=1\r"},
        {"a=1\rb=2", {"a=1", "b=2"}, "a=1\rb=2\r"},
        {"a=1\r\rb=2\r", {"a=1", "", "b=2"}, "a=1\r\rb=2\r"},
        {"x\r\ny\nz\r", {"x", "y", "z"}, "x\r\ny\nz\r\n"},
        // In an LF file a trailing CR would come back as CR LF.
        {"a=1\nb=2\r\r", {"a=1", "b=2"}, "a=1\nb=2\n"},
        {"a=1\r\r\nb\r\r\r\n", {"a=1\r", "b\r\r"}, "a=1\r\r\nb\r\r\r\n"},
    };
    for (const Case& c : cases) {
        PortSettingsFile file;
        file.SplitLines(c.in);
        EXPECT_EQ(file.lines, c.lines) << c.in;
        EXPECT_EQ(file.Text(), c.out) << c.in;
    }
    // A text without LF leaves the style of the object as it was.
    PortSettingsFile file;
    file.SplitLines("a=1\n");
    file.SplitLines("b=2");
    EXPECT_EQ(file.Text(), "b=2\n");
}

// Saving must be a fixed point: what is read back keeps the style and lines
// of what was written, or the launcher takes its own write for someone else's.
TEST(PortSettingsFile, TextReadsBackAsTheSameLines)
{
    const std::string inputs[] = {
        "a=1\nb=2\r\r", "a=1\nb=2\r\r\n", "\r\n\r",          "\r\r\n\n",
        "\n\r",         "a\r\rb\nc\r",    "x=1\r\n\r\r",     "\r",
        "# c\r\r\r\n",  "a=\r1\nb=2\n",   "k=v\r\n\r\r\n\r",
    };
    for (const std::string& in : inputs) {
        for (const bool startCrlf : {true, false}) {
            PortSettingsFile first;
            first.crlf = startCrlf;
            first.SplitLines(in);
            const std::string saved = first.Text();
            PortSettingsFile again;
            again.crlf = !startCrlf;
            again.SplitLines(saved);
            EXPECT_EQ(again.lines, first.lines) << ::testing::PrintToString(in);
            EXPECT_EQ(again.Text(), saved) << ::testing::PrintToString(in);
        }
    }
    // Lines given directly (as an edit makes them) are held to it too.
    PortSettingsFile edited = FileWith({"a=1\r"});
    edited.crlf = false;
    EXPECT_EQ(edited.Text(), "a=1\n");
}

// Windows editors begin the file with a UTF-8 byte order mark: the first key
// is read past it, and the mark is written back where it was.
// One key changed or added: every other line comes back byte for byte, whatever its line end,
// mark, lone CR or NUL; the changed or new line takes the line end most lines have.
TEST(PortSettingsFile, AnEditLeavesEveryOtherByteAsItWas)
{
    const std::string bom = "\xEF\xBB\xBF";
    const std::string nul("a=\0x\n", 5);
    struct Case
    {
        std::string in;
        std::string out; // after Set("k", "9")
    };
    const std::vector<Case> cases = {
        {"a=1\r\nk=2\nb=3\r\n", "a=1\r\nk=9\r\nb=3\r\n"},
        {"a=1\nk=2\r\nb=3\n", "a=1\nk=9\nb=3\n"},
        {"a=x\ry\r\nk=2\r\n", "a=x\ry\r\nk=9\r\n"},
        {"a=1\r\r\nk=2\n", "a=1\r\r\nk=9\r\n"},
        {nul + "k=2\n", nul + "k=9\n"},
        {bom + "a=1\rk=2\r", bom + "a=1\rk=9\r"},
        {bom + "a=1\nk=2", bom + "a=1\nk=9\n"},
        {"\n\n", "\n\nk=9\n"},
        {"\r\n\n\n", "\r\n\n\nk=9\n"},
        {"\r\r", "\r\rk=9\r"},
        {bom, bom + "k=9\r\n"},
        {"a=1\r\nb=2\n" + std::string(1 << 20, 'x') + "\n", "a=1\r\nb=2\n" + std::string(1 << 20, 'x') + "\nk=9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in.substr(0, 40)));
        PortSettingsFile file;
        file.SplitLines(c.in);
        file.Set("k", "9");
        EXPECT_EQ(file.Text(), c.out);
    }
}

TEST(PortSettingsFile, ReadsPastAByteOrderMarkAndKeepsIt)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case
    {
        std::string in;
        Lines lines;
        std::pair<std::string, std::string> set;
        std::string out;
    };
    const Case cases[] = {
        {bom + "a=1\r\nb=2\r\n", {"a=1", "b=2"}, {"a", "3"}, bom + "a=3\r\nb=2\r\n"},
        {bom + "a=1\n", {"a=1"}, {"c", "4"}, bom + "a=1\nc=4\n"},
        {bom, {}, {"a", "1"}, bom + "a=1\r\n"},
        // Only the first mark is the file's; one further in is part of a line.
        {bom + bom + "a=1\n", {bom + "a=1"}, {"a", "2"}, bom + bom + "a=1\na=2\n"},
        {"a=1\n" + bom + "b=2\n", {"a=1", bom + "b=2"}, {"a", "5"}, "a=5\n" + bom + "b=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        PortSettingsFile file;
        file.SplitLines(c.in);
        EXPECT_EQ(file.lines, c.lines);
        EXPECT_EQ(file.Text(), c.in);
        file.Set(c.set.first, c.set.second);
        EXPECT_EQ(file.Text(), c.out);
    }
    PortSettingsFile file;
    file.SplitLines(bom + "a=1\n");
    EXPECT_EQ(file.Get("a"), "1");
    file.SplitLines("a=1\n");
    EXPECT_FALSE(file.bom);
    EXPECT_EQ(file.Text(), "a=1\n");
}

struct RereadCase
{
    const char* name;
    std::string seen; // the text last read or written
    std::string now;  // what the re-read finds
    bool settled;     // whether two reads of it agreed
    RereadKind kind;
    std::string read; // the text as the re-read leaves it
};

std::string Utf16Le(std::string_view ascii)
{
    std::string units = "\xFF\xFE";
    for (const char c : ascii) {
        units += c;
        units += '\0';
    }
    return units;
}

// A re-read that settled is the file as it is: a key another program
// removed, or the whole text, is gone, and nothing last seen is put back.
// Only a read that never settled is cut: its last line without a line end
// may be part of a value still being written.
const RereadCase kRereadCases[] = {
    {"empty", "a=1\n# note\nb=2\n# VR (Halvane)\nvr_x=1\n", "", false, RereadKind::Unfinished, ""},
    {"empty and settled", "a=1\nb=2\n", "", true, RereadKind::Short, ""},
    {"cut inside a value", "a=1\nb=20\nc=3\n", "a=7\nb=2", false, RereadKind::Unfinished, "a=7\n"},
    {"settled without a final line end", "a=1\nb=20\nc=3\n", "a=7\nb=2", true, RereadKind::Short,
     "a=7\nb=2\n"},
    {"cut inside the first key", "alpha=1\nb=2\n", "alp", false, RereadKind::Unfinished, ""},
    {"cut after a line end", "a=1\nb=2\n# VR (Halvane)\nvr_x=1\n", "a=5\n", false, RereadKind::Unfinished,
     "a=5\n"},
    // Whole up to its CR, the line stands; the read is still no settled file.
    {"cut between CR and LF", "a=1\nb=2\n", "a=1\r", false, RereadKind::Unfinished, "a=1\r"},
    {"a key gone from the middle", "a=1\nb=2\nc=3\n", "a=1\nc=9\n", true, RereadKind::Short, "a=1\nc=9\n"},
    {"only the last line of a key counts", "a=1\nb=1\na=2\nc=1\n", "c=1\n", true, RereadKind::Short, "c=1\n"},
    {"new keys of the other writer stay", "a=1\nb=2\n", "a=1\nb=2\nz=9\n", true, RereadKind::Complete,
     "a=1\nb=2\nz=9\n"},
    // "a=2" may be the start of "a=25": without its line end it cannot stand for the key.
    {"a lone line cut off counts for nothing", "a=1\n", "a=2", false, RereadKind::Unfinished, ""},
    {"a lone line that settled counts", "a=1\n", "a=2", true, RereadKind::Complete, "a=2\n"},
    {"a key's last line cut off", "msaa=4\nx=1\nmsaa=16\n", "msaa=4\nx=1\nmsaa=1", false,
     RereadKind::Unfinished, "msaa=4\nx=1\n"},
    {"without a key's earlier line", "msaa=4\nx=1\nmsaa=16\n", "x=1\nmsaa=8\n", true, RereadKind::Complete,
     "x=1\nmsaa=8\n"},
    {"the byte order mark of a file caught empty",
     "\xEF\xBB\xBF"
     "a=1\n",
     "", false, RereadKind::Unfinished, ""},
    {"whole", "a=1\nb=2\n", "b=3\r\na=1\r\nnew=1", true, RereadKind::Complete, "b=3\r\na=1\r\nnew=1\r\n"},
    {"no line end takes those last seen", "# note\n", "a=2", true, RereadKind::Complete, "a=2\n"},
    {"no line end takes CR alone last seen", "# note\rb=1\r", "b=2", true, RereadKind::Complete, "b=2\r"},
    {"CR alone", "a=1\rb=2\r", "a=1\rb=3\r", true, RereadKind::Complete, "a=1\rb=3\r"},
    {"UTF-16 with a key gone", Utf16Le("a=1\r\nb=2\r\n"), Utf16Le("a=1\r\n"), true, RereadKind::Short,
     Utf16Le("a=1\r\n")},
    // Cut after half a code unit: the line before is whole, the one being written is not.
    {"UTF-16 cut inside a character", Utf16Le("a=1\r\nb=2\r\n"), Utf16Le("a=1\r\nb=2\r\n").substr(0, 15),
     false, RereadKind::Unfinished, Utf16Le("a=1\r\n")},
    {"nothing seen before", "", "", true, RereadKind::Complete, ""},
    {"nothing seen before, cut", "", "a=1\nb=2", false, RereadKind::Unfinished, "a=1\n"},
    {"comments only seen", "# just a note\n", "", true, RereadKind::Complete, ""},
};

TEST(PortSettingsFile, ARereadIsTheFileAsItSettled)
{
    for (const RereadCase& c : kRereadCases) {
        SCOPED_TRACE(c.name);
        PortSettingsFile file;
        EXPECT_EQ(file.SplitLinesOver(c.now, c.seen, c.settled), c.kind);
        EXPECT_EQ(file.Text(), c.read);
        // What the launcher writes reads back as the same lines.
        PortSettingsFile again;
        again.SplitLines(c.read);
        EXPECT_EQ(again.lines, file.lines);
    }
}

class PortSettingsDisk : public ::testing::Test
{
protected:
    TempDir dir;
    std::filesystem::path ini = dir / "port_settings.ini";
    std::filesystem::path staged = dir / "port_settings.ini.launcher.tmp";
};

TEST_F(PortSettingsDisk, LoadReadsBytesAndTreatsMissingAsEmpty)
{
    PortSettingsFile file;
    file.crlf = false;
    EXPECT_TRUE(file.Load(ini));
    EXPECT_TRUE(file.lines.empty());
    EXPECT_FALSE(file.crlf);

    WriteBytes(ini, "a=1\r\n# \xC3\xA4\r\n");
    EXPECT_TRUE(file.Load(ini));
    EXPECT_EQ(file.lines, (Lines{"a=1", "# \xC3\xA4"}));
    EXPECT_TRUE(file.crlf);

    // Something that exists but is no readable file is a failure, not an empty file.
    std::filesystem::create_directories(dir / "folder.ini");
    EXPECT_FALSE(file.Load(dir / "folder.ini"));
    EXPECT_TRUE(file.lines.empty());
}

TEST_F(PortSettingsDisk, ASavedLfFileStaysLf)
{
    WriteBytes(ini, "a=1\nb=2\r\r");
    PortSettingsFile file;
    ASSERT_TRUE(file.Load(ini));
    file.Set("c", "3");
    std::string error;
    ASSERT_TRUE(file.Save(ini, error)) << error;
    EXPECT_EQ(ReadBytes(ini), "a=1\nb=2\nc=3\n");
    PortSettingsFile again;
    ASSERT_TRUE(again.Load(ini));
    EXPECT_FALSE(again.crlf);
    EXPECT_EQ(again.Text(), file.Text());
}

TEST_F(PortSettingsDisk, RefusesAnOversizedFileAndLeavesItAlone)
{
    std::string big(kMaxSettingsFileBytes, '#');
    big[0] = 'a';
    big[1] = '=';
    big.back() = '\n';
    WriteBytes(ini, big);
    PortSettingsFile file;
    std::string error;
    EXPECT_TRUE(file.Load(ini, error)) << error; // exactly the limit is fine
    EXPECT_EQ(file.lines.size(), 1u);

    big += "b=2\n";
    WriteBytes(ini, big);
    EXPECT_FALSE(file.Load(ini, error));
    EXPECT_NE(error.find("8 MiB"), std::string::npos) << error;
    EXPECT_TRUE(file.lines.empty());
    EXPECT_EQ(std::filesystem::file_size(ini), big.size());

    error.clear();
    EXPECT_FALSE(file.Load(dir.path(), error));
    EXPECT_FALSE(error.empty());

    // A file just under the limit may not grow past it: no launcher could read
    // or save it again. The save is refused and the file stays as it was.
    std::string nearly(kMaxSettingsFileBytes - 1, '#');
    nearly.replace(0, 4, "a=1\n");
    nearly.back() = '\n';
    WriteBytes(ini, nearly);
    for (const char* value : {"12", "1234"}) {
        SCOPED_TRACE(value);
        std::string read;
        error.clear();
        const bool fits = std::string_view(value).size() == 2; // "a=12" is one byte more: the limit exactly
        EXPECT_EQ(file.Update(
                      ini, [&](PortSettingsFile& f) { f.Set("a", value); }, read, error),
                  fits)
            << error;
        if (fits) {
            EXPECT_EQ(std::filesystem::file_size(ini), kMaxSettingsFileBytes);
            WriteBytes(ini, nearly);
        } else {
            EXPECT_NE(error.find("larger than 8 MiB"), std::string::npos) << error;
            EXPECT_TRUE(ReadBytes(ini) == nearly);
        }
        EXPECT_FALSE(std::filesystem::exists(staged));
    }
}

TEST_F(PortSettingsDisk, SaveReplacesTheFileAndCreatesMissingFolders)
{
    WriteBytes(ini, "old\n");
    PortSettingsFile file;
    ASSERT_TRUE(file.Load(ini));
    file.Set("a", "1");
    std::string error = "untouched";
    ASSERT_TRUE(file.Save(ini, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(ReadBytes(ini), "old\na=1\n");
    EXPECT_FALSE(std::filesystem::exists(staged));

    const std::filesystem::path nested = dir / "new" / "deeper" / "port_settings.ini";
    ASSERT_TRUE(file.Save(nested, error));
    EXPECT_EQ(ReadBytes(nested), "old\na=1\n");
}

TEST_F(PortSettingsDisk, StagedFileIsCompleteBeforeTheRename)
{
    WriteBytes(ini, "old\n");
    PortSettingsFile file = FileWith({"a=1", "b=2"});
    std::vector<std::string> calls;
    SettingsSaveOps ops = SettingsSaveOps::Real();
    const auto realWrite = ops.writeFlushed;
    const auto realReplace = ops.replace;
    ops.writeFlushed = [&](const std::filesystem::path& p, std::string_view data, std::string& e) {
        calls.push_back("write " + p.filename().string());
        return realWrite(p, data, e);
    };
    ops.replace = [&](const std::filesystem::path& from, const std::filesystem::path& to, std::string& e) {
        calls.push_back("replace " + from.filename().string() + " " + to.filename().string());
        EXPECT_EQ(ReadBytes(from), "a=1\r\nb=2\r\n");
        EXPECT_EQ(ReadBytes(to), "old\n");
        return realReplace(from, to, e);
    };
    std::string error;
    ASSERT_TRUE(file.Save(ini, error, ops));
    EXPECT_EQ(calls, (std::vector<std::string>{"write port_settings.ini.launcher.tmp",
                                               "replace port_settings.ini.launcher.tmp port_settings.ini"}));
    EXPECT_EQ(ReadBytes(ini), "a=1\r\nb=2\r\n");
}

TEST_F(PortSettingsDisk, RenameRetriesThenGivesUpLeavingTheOldFile)
{
    WriteBytes(ini, "old=1\r\n");
    const PortSettingsFile file = FileWith({"new=2"});
    struct Case
    {
        int failures;
        bool ok;
    };
    for (const Case c : {Case{0, true}, Case{3, true}, Case{9, true}, Case{10, false}, Case{1000, false}}) {
        WriteBytes(ini, "old=1\r\n");
        int replaceCalls = 0;
        std::vector<long> sleeps;
        SettingsSaveOps ops = SettingsSaveOps::Real();
        const auto realReplace = ops.replace;
        // Each failed rename says why; the last reason is the one reported.
        ops.replace = [&](const std::filesystem::path& from, const std::filesystem::path& to,
                          std::string& e) {
            if (++replaceCalls > c.failures)
                return realReplace(from, to, e);
            e = "cannot rename onto " + platform::PathToUtf8(to) + ": in use, try " +
                std::to_string(replaceCalls);
            return false;
        };
        ops.sleep = [&](std::chrono::milliseconds ms) { sleeps.push_back(static_cast<long>(ms.count())); };
        std::string error;
        EXPECT_EQ(file.Save(ini, error, ops), c.ok) << c.failures;
        EXPECT_EQ(replaceCalls, std::min(c.failures + 1, 10)) << c.failures;
        EXPECT_EQ(sleeps, std::vector<long>(std::min(c.failures, 10), 20)) << c.failures;
        EXPECT_FALSE(std::filesystem::exists(staged)) << c.failures;
        if (c.ok) {
            EXPECT_EQ(ReadBytes(ini), "new=2\r\n");
        } else {
            EXPECT_EQ(error, "cannot rename onto " + platform::PathToUtf8(ini) + ": in use, try 10");
            EXPECT_EQ(ReadBytes(ini), "old=1\r\n");
        }
    }
}

// A replace can fail after it has moved the old file away (Windows' file
// replace when it cannot then move the new file in): the staged file is the
// only copy left, and is never removed while the settings file is gone.
TEST_F(PortSettingsDisk, AReplaceThatTakesTheOldFileAwayAndFailsLosesNothing)
{
    const PortSettingsFile file = FileWith({"new=2"});
    struct Case
    {
        const char* name;
        int failures;        // replaces that take the file away and fail
        bool writeAtTheName; // whether writing straight to the file's name works
        bool ok;
    };
    const Case cases[] = {
        {"fails once, then the move works", 1, true, true},
        {"fails every time, the file is written at its name", 1000, true, true},
        {"fails every time, nothing can be written at the name", 1000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(ini, "old=1\r\n");
        int replaceCalls = 0;
        SettingsSaveOps ops = SettingsSaveOps::Real();
        const auto realReplace = ops.replace;
        const auto realWrite = ops.writeFlushed;
        ops.replace = [&](const std::filesystem::path& from, const std::filesystem::path& to, std::string& e) {
            if (++replaceCalls > c.failures)
                return realReplace(from, to, e);
            std::error_code ec;
            std::filesystem::remove(to, ec);
            e = "cannot rename onto " + platform::PathToUtf8(to) + ": the replacement could not be moved";
            return false;
        };
        ops.writeFlushed = [&](const std::filesystem::path& to, std::string_view data, std::string& e) {
            if (to == ini && !c.writeAtTheName) {
                e = "cannot write " + platform::PathToUtf8(to) + ": access denied";
                return false;
            }
            return realWrite(to, data, e);
        };
        ops.sleep = [](std::chrono::milliseconds) {};
        std::string error;
        EXPECT_EQ(file.Save(ini, error, ops), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(ReadBytes(ini), "new=2\r\n");
            EXPECT_FALSE(std::filesystem::exists(staged));
        } else {
            ASSERT_TRUE(std::filesystem::exists(staged));
            EXPECT_EQ(ReadBytes(staged), "new=2\r\n");
            EXPECT_NE(error.find(platform::PathToUtf8(staged)), std::string::npos) << error;
            std::filesystem::remove(staged);
        }
    }
}

// Every failure names the file that failed and the system's reason, and
// leaves the old file as it was.
TEST_F(PortSettingsDisk, WriteFailureLeavesOldFileAndNoStagedFile)
{
    WriteBytes(ini, "old=1\n");
    const PortSettingsFile file = FileWith({"new=2"});
    std::string error;
    const std::string stagedName = platform::PathToUtf8(staged);
    const std::string lockName = platform::PathToUtf8(dir / "port_settings.ini.launcher.lock");

    // The disk fills up after part of the data reached the staged file.
    SettingsSaveOps ops = SettingsSaveOps::Real();
    bool replaced = false;
    ops.writeFlushed = [](const std::filesystem::path& p, std::string_view, std::string& e) {
        WriteBytes(p, "ne");
        e = "cannot write " + platform::PathToUtf8(p) + ": No space left on device";
        return false;
    };
    ops.replace = [&](const std::filesystem::path&, const std::filesystem::path&, std::string&) {
        return replaced = true;
    };
    EXPECT_FALSE(file.Save(ini, error, ops));
    EXPECT_EQ(error, "cannot write " + stagedName + ": No space left on device");
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(std::filesystem::exists(staged));
    EXPECT_EQ(ReadBytes(ini), "old=1\n");

    // A folder squatting on the staged name is left alone.
    error.clear();
    std::filesystem::create_directories(staged / "keep");
    EXPECT_FALSE(file.Save(ini, error));
    EXPECT_EQ(error, "cannot write " + stagedName + ": it is a folder");
    EXPECT_TRUE(std::filesystem::exists(staged / "keep"));
    EXPECT_EQ(ReadBytes(ini), "old=1\n");
    std::filesystem::remove_all(staged);

    // The lock cannot be made: a folder holds its name, or the folder it
    // belongs in is a file. The system's reason follows the name.
    struct Case
    {
        const char* name;
        std::filesystem::path save;
        std::string file;
    };
    std::filesystem::remove(dir / "port_settings.ini.launcher.lock");
    std::filesystem::create_directories(dir / "port_settings.ini.launcher.lock" / "keep");
    const Case cases[] = {
        {"lock is a folder", ini, lockName},
        {"parent is a file", ini / "port_settings.ini",
         platform::PathToUtf8(ini / "port_settings.ini.launcher.lock")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_FALSE(file.Save(c.save, error));
        const std::string prefix = "cannot open " + c.file + ": ";
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_GT(error.size(), prefix.size()) << "no reason given";
        EXPECT_EQ(ReadBytes(ini), "old=1\n");
        EXPECT_FALSE(std::filesystem::exists(staged));
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "port_settings.ini.launcher.lock" / "keep"));
}

TEST_F(PortSettingsDisk, WaitsForAnotherSaveAndGivesUpWithoutTouchingAnything)
{
    WriteBytes(ini, "old=1\n");
    WriteBytes(staged, "theirs");
    platform::FileLock other;
    std::string error;
    ASSERT_EQ(other.Acquire(dir / "port_settings.ini.launcher.lock", std::chrono::seconds(1), error),
              platform::LockResult::Locked)
        << error;
    SettingsSaveOps ops = SettingsSaveOps::Real();
    ops.lockWait = std::chrono::milliseconds(50);
    const PortSettingsFile file = FileWith({"new=2"});
    EXPECT_FALSE(file.Save(ini, error, ops));
    EXPECT_EQ(error, "another program is saving the settings file");
    // The other save's staged file is its own, not ours to remove.
    EXPECT_EQ(ReadBytes(staged), "theirs");
    EXPECT_EQ(ReadBytes(ini), "old=1\n");

    other.Release();
    ASSERT_TRUE(file.Save(ini, error, ops)) << error;
    EXPECT_EQ(ReadBytes(ini), "new=2\r\n");
    EXPECT_FALSE(std::filesystem::exists(staged));
}

struct LinkCase
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> links; // name in dir, what it points at
    const char* file;                                       // the file at the end, relative to dir
    bool exists;
};

// A player who linked port_settings.ini elsewhere keeps the link, and the file
// it names is the one updated, replaced beside itself.
TEST_F(PortSettingsDisk, SavingThroughALinkUpdatesTheFileItNames)
{
    const std::string elsewhere = (dir / "elsewhere").string();
    const LinkCase cases[] = {
        {"absolute link", {{"port_settings.ini", elsewhere + "/real.ini"}}, "elsewhere/real.ini", true},
        {"relative link", {{"port_settings.ini", "elsewhere/real.ini"}}, "elsewhere/real.ini", true},
        {"chain of links",
         {{"port_settings.ini", "hop.ini"}, {"hop.ini", elsewhere + "/real.ini"}},
         "elsewhere/real.ini",
         true},
        {"link to a file not made yet",
         {{"port_settings.ini", "elsewhere/new.ini"}},
         "elsewhere/new.ini",
         false},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "elsewhere");
        std::filesystem::create_directories(dir / "elsewhere");
        for (const auto& [name, to] : c.links) {
            std::filesystem::remove(dir / name);
            std::error_code ec;
            std::filesystem::create_symlink(to, dir / name, ec);
            if (ec) {
                GTEST_SKIP() << "no symbolic links here: " << ec.message();
            }
        }
        const std::filesystem::path real = dir / c.file;
        const std::string original = c.exists ? "a=1\n# note\n" : "";
        if (c.exists)
            WriteBytes(real, original);

        for (const std::string value : {"2", "3"}) {
            PortSettingsFile file;
            std::string read;
            std::string error;
            ASSERT_TRUE(file.Update(
                ini, [&](PortSettingsFile& f) { f.Set("b", value); }, read, error))
                << error;
            ASSERT_TRUE(std::filesystem::is_symlink(ini));
            for (const auto& [name, to] : c.links)
                EXPECT_EQ(std::filesystem::read_symlink(dir / name), std::filesystem::path(to)) << name;
            EXPECT_EQ(ReadBytes(real), c.exists ? "a=1\n# note\nb=" + value + "\n" : "b=" + value + "\r\n");
            if (value == "2") {
                EXPECT_EQ(read, original);
            }
        }
        EXPECT_FALSE(std::filesystem::exists(staged));
        EXPECT_FALSE(std::filesystem::exists(real.string() + ".launcher.tmp"));
    }

    // Links that lead round in a circle name no file: nothing is written.
    std::filesystem::remove(ini);
    std::filesystem::create_symlink("loop.ini", ini);
    std::filesystem::create_symlink("port_settings.ini", dir / "loop.ini");
    PortSettingsFile file;
    std::string read;
    std::string error;
    EXPECT_FALSE(file.Update(
        ini, [](PortSettingsFile& f) { f.Set("b", "2"); }, read, error));
    EXPECT_NE(error.find("link"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(ini));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "loop.ini"));
}

// The new file takes the old one's permission: a read-only file stays read-only.
TEST_F(PortSettingsDisk, SavingKeepsThePermissionOfTheReplacedFile)
{
    using std::filesystem::perms;
    const std::filesystem::path real = dir / "elsewhere" / "real.ini";
    std::error_code linkError;
    std::filesystem::create_directories(real.parent_path());
    std::filesystem::create_symlink(real, dir / "link.ini", linkError);
    for (const perms mode : {perms(0600), perms(0640), perms(0664), perms(0200)}) {
        for (const bool throughLink : {false, true}) {
            if (throughLink && linkError)
                continue; // no symbolic links here
            const std::filesystem::path saved = throughLink ? dir / "link.ini" : ini;
            const std::filesystem::path file = throughLink ? real : ini;
            char octal[8];
            std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
            SCOPED_TRACE(std::string(octal) + (throughLink ? " through a link" : ""));
            WriteBytes(file, "a=1\n");
            std::filesystem::permissions(file, mode);
            const perms before = std::filesystem::status(file).permissions();

            PortSettingsFile settings;
            std::string read;
            std::string error;
            ASSERT_TRUE(settings.Update(
                saved, [](PortSettingsFile& f) { f.Set("a", "2"); }, read, error))
                << error;
            EXPECT_EQ(ReadBytes(file), "a=2\n");
            EXPECT_EQ(std::filesystem::status(file).permissions(), before);
            std::filesystem::permissions(file, perms::owner_all, std::filesystem::perm_options::add);
        }
    }
}

// A file the player marked read-only is left as it is, as Windows would
// leave it: nothing is staged beside it, and the lock is let go. The mark is
// read from the file's bits, so root, whom no permission stops, is refused too.
TEST_F(PortSettingsDisk, AReadOnlyFileIsNotSavedOver)
{
    using std::filesystem::perms;
    for (const perms mode : {perms(0444), perms(0400), perms(0555)}) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        SCOPED_TRACE(octal);
        WriteBytes(ini, "a=1\n");
        std::filesystem::permissions(ini, mode);
        PortSettingsFile file;
        std::string read;
        std::string error;
        EXPECT_FALSE(file.Update(
            ini, [](PortSettingsFile& f) { f.Set("a", "2"); }, read, error));
        EXPECT_EQ(error, "the file is read-only, so it was left as it is; allow changes to it, then save again");
        EXPECT_FALSE(PortSettingsFile{}.Save(ini, error));
        EXPECT_EQ(ReadBytes(ini), "a=1\n");
        EXPECT_FALSE(std::filesystem::exists(staged));
        platform::FileLock lock;
        std::string lockError;
        EXPECT_EQ(lock.Acquire(dir / "port_settings.ini.launcher.lock", std::chrono::milliseconds(0), lockError),
                  platform::LockResult::Locked);
        std::filesystem::permissions(ini, perms::owner_all, std::filesystem::perm_options::add);
    }
}

// Lines the launcher does not change stay byte for byte in the encoding and
// line ends the file has now, whoever wrote it last: UTF-16 (Notepad's
// "Unicode", either byte order), CR alone, a UTF-8 mark. A key another program
// removed, or the whole file deleted, stays so: only the launcher's key is
// written into the file as it is.
TEST_F(PortSettingsDisk, ASaveWritesItsKeyIntoTheFileAsItIsNow)
{
    const auto utf16 = [](std::string_view utf8, bool bigEndian) {
        return std::string(bigEndian ? "\xFE\xFF" : "\xFF\xFE") + EncodeUtf16(utf8, bigEndian);
    };
    // Letters past ASCII and past the first plane, in a comment and a value.
    const std::string notes = "# R\xC3\xA9glages \xF0\x9D\x84\x9E\r\ndisc_path=C:/Spiele/\xC3\x9C/mp.iso\r\n";
    struct Case
    {
        const char* name;
        std::string seen;                 // the text the launcher last read or wrote
        std::optional<std::string> disk;  // the file now; none: deleted
        std::pair<std::string, std::string> set;
        std::string saved;
    };
    const Case cases[] = {
        {"a key removed by an editor", "a=1\r\nb=2\r\nc=3\r\n", "a=1\r\nc=3\r\n", {"a", "5"}, "a=5\r\nc=3\r\n"},
        {"the key removed is the one set", "a=1\nb=2\n", "a=1\n", {"b", "7"}, "a=1\nb=7\n"},
        {"the file deleted", "a=1\nb=2\n", std::nullopt, {"b", "7"}, "b=7\r\n"},
        {"UTF-16 little endian", utf16(notes + "msaa=4\r\n", false), utf16(notes + "msaa=4\r\n", false),
         {"msaa", "8"}, utf16(notes + "msaa=8\r\n", false)},
        {"UTF-16 big endian, a new key", utf16(notes, true), utf16(notes, true), {"vsync", "1"},
         utf16(notes + "vsync=1\r\n", true)},
        {"UTF-16 without a final line end", utf16("a=1\r\nb=2", false), utf16("a=1\r\nb=2", false),
         {"a", "3"}, utf16("a=3\r\nb=2\r\n", false)},
        {"UTF-16 made by another program", "a=1\n", utf16("a=1\r\nb=2\r\n", false), {"c", "3"},
         utf16("a=1\r\nb=2\r\nc=3\r\n", false)},
        {"CR alone", "a=1\rb=2\r", "a=1\rb=2\r", {"b", "3"}, "a=1\rb=3\r"},
        {"CR alone, a new key", "# note\ra=1", "# note\ra=1", {"vr_x", "2"}, "# note\ra=1\r# VR (Halvane)\rvr_x=2\r"},
        {"a UTF-8 mark", "\xEF\xBB\xBF" "a=1\n", "\xEF\xBB\xBF" "a=1\n", {"b", "2"}, "\xEF\xBB\xBF" "a=1\nb=2\n"},
        // Mixed line ends: each line left alone keeps its own; a changed or
        // new line takes the one most lines have.
        {"mixed, CR LF most, an LF line changed", "a=1\r\nb=2\nc=3\r\n# note\n\r\nd=4\r\n",
         "a=1\r\nb=2\nc=3\r\n# note\n\r\nd=4\r\n", {"b", "5"}, "a=1\r\nb=5\r\nc=3\r\n# note\n\r\nd=4\r\n"},
        {"mixed, LF most, new keys", "a=1\nb=2\r\n# VR (Halvane)\r\nvr_x=1\nvr_y=2\n",
         "a=1\nb=2\r\n# VR (Halvane)\r\nvr_x=1\nvr_y=2\n", {"vr_z", "3"},
         "a=1\nb=2\r\n# VR (Halvane)\r\nvr_x=1\nvr_y=2\nvr_z=3\n"},
        {"mixed, LF most, a new key above the marker", "a=1\nb=2\r\n# VR (Halvane)\r\nvr_x=1\nvr_y=2\n",
         "a=1\nb=2\r\n# VR (Halvane)\r\nvr_x=1\nvr_y=2\n", {"c", "3"},
         "a=1\nb=2\r\nc=3\n# VR (Halvane)\r\nvr_x=1\nvr_y=2\n"},
        {"mixed, a CR before its own CR LF kept", "a=1\nb=2 # x\r\r\nc=3\n", "a=1\nb=2 # x\r\r\nc=3\n",
         {"a", "9"}, "a=9\nb=2 # x\r\r\nc=3\n"},
        {"mixed, that line changed in an LF file", "a=1\nb=2 # x\r\r\nc=3\n", "a=1\nb=2 # x\r\r\nc=3\n",
         {"b", "4"}, "a=1\nb=4 # x\nc=3\n"},
        {"mixed, the last line without a line end", "a=1\r\nb=2\nc=3\r\nd=4", "a=1\r\nb=2\nc=3\r\nd=4",
         {"a", "0"}, "a=0\r\nb=2\nc=3\r\nd=4\r\n"},
        {"mixed, as many of each", "a=1\nb=2\r\n", "a=1\nb=2\r\n", {"c", "3"}, "a=1\nb=2\r\nc=3\r\n"},
        {"mixed in UTF-16", utf16("a=1\r\nb=2\nc=3\r\n", false), utf16("a=1\r\nb=2\nc=3\r\n", false),
         {"c", "5"}, utf16("a=1\r\nb=2\nc=5\r\n", false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(ini);
        if (c.disk)
            WriteBytes(ini, *c.disk);
        SettingsSaveOps ops = SettingsSaveOps::Real();
        ops.settle.sleep = [](std::chrono::milliseconds) {};
        PortSettingsFile file;
        std::string read;
        std::string error;
        ASSERT_TRUE(file.Update(
            ini, c.seen, [&](PortSettingsFile& f) { f.Set(c.set.first, c.set.second); }, read, error, ops))
            << error;
        EXPECT_EQ(::testing::PrintToString(ReadBytes(ini)), ::testing::PrintToString(c.saved));

        // Read back, the file gives the values it holds, and is a fixed point.
        PortSettingsFile again;
        ASSERT_TRUE(again.Load(ini, error)) << error;
        EXPECT_EQ(again.Get(c.set.first), c.set.second);
        EXPECT_EQ(again.Text(), c.saved);
    }
}

// Another program that holds the file open without sharing it (Windows) is
// waited for a while, as a virus scanner lets go in a moment; one that keeps
// it is named in one sentence that says what to do, and nothing is written.
TEST_F(PortSettingsDisk, AFileHeldOpenByAnotherProgramIsWaitedForThenNamed)
{
    WriteBytes(ini, "a=1\n");
    for (const int heldFor : {0, 5, 1000}) {
        SCOPED_TRACE(heldFor);
        SettingsSaveOps ops = SettingsSaveOps::Real();
        int pauses = 0;
        int reads = 0;
        ops.settle.sleep = [&](std::chrono::milliseconds) { ++pauses; };
        ops.settle.read = [&](const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                              platform::RegularFileFailure& failure) {
            if (reads++ < heldFor) {
                failure.kind = platform::RegularFileFailure::Kind::Unreadable;
                failure.reason = "The process cannot access the file because it is being used by another "
                                 "process (error 32)";
                failure.inUse = true;
                return false;
            }
            return platform::ReadRegularFile(file, maxBytes, bytes, failure);
        };
        PortSettingsFile file;
        std::string read;
        std::string error;
        const bool saved = file.Update(
            ini, [&](PortSettingsFile& f) { f.Set("a", std::to_string(heldFor)); }, read, error, ops);
        const int most = int(ops.settle.inUsePatience / ops.settle.pause);
        if (heldFor <= most) {
            ASSERT_TRUE(saved) << error;
            EXPECT_EQ(pauses, heldFor);
            EXPECT_EQ(ReadBytes(ini), "a=" + std::to_string(heldFor) + "\n");
        } else {
            EXPECT_FALSE(saved);
            EXPECT_EQ(error, "another program has the file open; close it and save again");
            EXPECT_EQ(pauses, most);
            EXPECT_EQ(ReadBytes(ini), "a=5\n");
            EXPECT_FALSE(std::filesystem::exists(staged));
        }
    }
    // Other failures are not waited for.
    SettingsSaveOps ops = SettingsSaveOps::Real();
    int pauses = 0;
    ops.settle.sleep = [&](std::chrono::milliseconds) { ++pauses; };
    ops.settle.read = [](const std::filesystem::path&, uint64_t, std::vector<uint8_t>&,
                         platform::RegularFileFailure& failure) {
        failure.kind = platform::RegularFileFailure::Kind::Unreadable;
        failure.reason = "Access is denied (error 5)";
        return false;
    };
    PortSettingsFile file;
    std::string read;
    std::string error;
    EXPECT_FALSE(file.Update(
        ini, [](PortSettingsFile& f) { f.Set("a", "9"); }, read, error, ops));
    EXPECT_EQ(error, "cannot read the settings file: it cannot be read: Access is denied (error 5)");
    EXPECT_EQ(pauses, 0);
}

// A folder renamed or removed since the caller saw it is not made again at
// its old place: the save says it is gone. A caller that has never seen it
// (a user folder named before it exists) has it made.
TEST_F(PortSettingsDisk, AFolderThatIsGoneIsNotMadeAgain)
{
    const std::filesystem::path install = dir / "Halvane";
    const std::filesystem::path file = install / "user" / "port_settings.ini";
    std::filesystem::create_directories(file.parent_path());
    WriteBytes(file, "a=1\n");
    std::filesystem::rename(install, dir / "Halvane old");

    SettingsSaveOps ops = SettingsSaveOps::Real();
    ops.createFolder = false;
    PortSettingsFile settings;
    std::string read;
    std::string error;
    EXPECT_FALSE(settings.Update(
        file, "a=1\n", [](PortSettingsFile& f) { f.Set("a", "2"); }, read, error, ops));
    EXPECT_EQ(error, "the folder " + platform::PathToUtf8(file.parent_path()) +
                         " is gone: it was renamed or removed while Halvane was open. Nothing was saved; start "
                         "Halvane again from where it is now");
    EXPECT_FALSE(std::filesystem::exists(install));
    EXPECT_EQ(ReadBytes(dir / "Halvane old" / "user" / "port_settings.ini"), "a=1\n");

    ops.createFolder = true;
    ASSERT_TRUE(settings.Update(
        file, [](PortSettingsFile& f) { f.Set("a", "2"); }, read, error, ops))
        << error;
    EXPECT_EQ(ReadBytes(file), "a=2\r\n");
}

// The game truncates port_settings.ini and writes it again through the same
// handle a moment later, without the launchers' lock. A save in between
// re-reads the file empty or half written: it waits for the game to finish
// and takes the game's finished lines, keeping the file's LF line ends; when
// the game is still writing once it gives up, it saves nothing over it.
TEST_F(PortSettingsDisk, ASaveWhileTheGameRewritesTheFileInPlaceWaitsForIt)
{
    std::string seen;
    std::string gameText;
    for (int i = 0; i < 50; ++i) {
        seen += "key_" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        gameText += "key_" + std::to_string(i) + "=" + std::to_string(i + (i == 3 ? 100 : 0)) + "\n";
    }
    const std::size_t halfway = gameText.find("key_20=") + 5; // inside "key_20"
    struct Case
    {
        const char* name;
        std::size_t writtenBefore; // of the game's text, when the launcher re-reads
        bool finishes;             // within the save's first pause, else a byte a pause
    };
    const Case cases[] = {
        {"empty re-read, the game finishes", 0, true},
        {"half-written re-read, the game finishes", halfway, true},
        {"empty re-read, the game still writing", 0, false},
        {"half-written re-read, the game still writing", halfway, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(ini, seen);
        std::size_t written = c.writtenBefore;
        WriteBytes(ini, gameText.substr(0, written));
        SettingsSaveOps ops = SettingsSaveOps::Real();
        int pauses = 0;
        ops.settle.sleep = [&](std::chrono::milliseconds) {
            ++pauses;
            const std::size_t more = c.finishes ? gameText.size() - written : 1;
            std::ofstream(ini, std::ios::binary | std::ios::app).write(gameText.data() + written, more);
            written += more;
        };

        PortSettingsFile file;
        std::string read;
        std::string error;
        const bool saved = file.Update(
            ini, seen, [](PortSettingsFile& f) { f.Set("L", "1"); }, read, error, ops);
        EXPECT_EQ(pauses, c.finishes ? 1 : 10);
        if (!c.finishes) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(ReadBytes(ini), gameText.substr(0, written));
            continue;
        }
        ASSERT_TRUE(saved) << error;
        EXPECT_EQ(ReadBytes(ini), gameText + "L=1\n");
    }
}

// How another program rewrites the file the launcher last saw as `before`:
// the file's content once the rewrite has written `at` bytes of `after`.
struct Rewrite
{
    const char* name;
    std::string before;
    std::string after;
    std::string (*onDisk)(const Rewrite&, std::size_t at);
};

std::string TruncatedAndWritten(const Rewrite& r, std::size_t at)
{
    return r.after.substr(0, at);
}

std::string RenamedOver(const Rewrite& r, std::size_t at)
{
    return at < r.after.size() ? r.before : r.after; // the temporary file is not the settings file
}

std::string Appended(const Rewrite& r, std::size_t at)
{
    return r.after.substr(0, r.before.size() + at);
}

std::map<std::string, std::string> EffectiveValues(std::string_view text)
{
    PortSettingsFile file;
    file.SplitLines(text);
    std::map<std::string, std::string> values;
    for (const std::string& line : file.lines) {
        const SettingLine parsed = ParseSettingLine(line);
        if (!parsed.key.empty())
            values[std::string(parsed.key)] = std::string(parsed.value);
    }
    return values;
}

// Another program rewrites the file in each of the ways it can, and the
// launcher's re-read catches the rewrite at every byte of it. A save takes
// the file as it settles: the finished rewrite, or the file where the writer
// stopped at a line end, with only the launcher's key set, never a value cut
// short and never a key put back that the file no longer holds. A file whose
// writer never stops is not saved over. The watcher's re-read takes the file
// as the save does.
TEST_F(PortSettingsDisk, ASaveOverARewriteCaughtAtEveryByteTakesTheFileAsItSettles)
{
    const std::string base = "# written by the game\nmsaa=4 # samples\ndisc_path=D:/games/mp.iso\n"
                             "vsync=0   # keep off\n# VR (Halvane)\nvr_fov=90\nvr_world_scale=2\n";
    const std::string bom = "\xEF\xBB\xBF";
    const Rewrite rewrites[] = {
        {"truncated, then written in chunks", base,
         "# written by the game\nmsaa=16 # samples\ndisc_path=D:/games/mp.iso\nvsync=0   # keep off\n"
         "# VR (Halvane)\nvr_fov=110\nvr_world_scale=2.5\n",
         TruncatedAndWritten},
        {"a temporary file renamed over it", base,
         "msaa=8\ndisc_path=E:/mp.iso\nvsync=0\n# VR (Halvane)\nvr_fov=100\nvr_world_scale=2\n", RenamedOver},
        {"appended to", base, base + "vr_fov=110\nvr_new_key=7\n", Appended},
        {"rewritten with CR LF", base,
         "# written by the game\r\nmsaa=16 # samples\r\ndisc_path=D:/games/mp.iso\r\nvsync=1\r\n"
         "# VR (Halvane)\r\nvr_fov=110\r\nvr_world_scale=2\r\n",
         TruncatedAndWritten},
        {"with a byte order mark", base, bom + "msaa=16\ndisc_path=D:/games/mp.iso\nvsync=0\nvr_fov=110\n",
         TruncatedAndWritten},
        {"as UTF-16", base, Utf16Le("msaa=16\r\ndisc_path=D:/games/mp.iso\r\nvsync=0\r\nvr_fov=110\r\n"),
         TruncatedAndWritten},
        {"duplicate keys", "msaa=4\nvsync=0\nmsaa=16\nvr_fov=90\n", "msaa=4\nvsync=1\nmsaa=16\nvr_fov=90\n",
         TruncatedAndWritten},
        {"no final line end (as Notepad saves)", base,
         "# written by the game\nmsaa=4 # samples\ndisc_path=D:/games/mp.iso\nvsync=0   # keep off\n"
         "# VR (Halvane)\nvr_world_scale=2\nvr_fov=110",
         TruncatedAndWritten},
        {"a key removed", base,
         "# written by the game\nmsaa=4 # samples\nvsync=0   # keep off\n# VR (Halvane)\nvr_fov=110\n"
         "vr_world_scale=2\n",
         TruncatedAndWritten},
    };
    enum class Then { Finishes, StopsAtALineEnd, KeepsWriting };
    constexpr char kEdited[] = "anisotropy";

    for (const Rewrite& r : rewrites) {
        const std::size_t length = r.after.size() - (r.onDisk == Appended ? r.before.size() : 0);
        for (std::size_t at = 0; at <= length; ++at) {
            for (const Then then : {Then::Finishes, Then::StopsAtALineEnd, Then::KeepsWriting}) {
                const std::string caught = r.onDisk(r, at);
                // A writer stopped inside a line for longer than the read waits leaves
                // that line in the file as it stands; no read can tell it from a whole one.
                PortSettingsFile caughtFile;
                caughtFile.SplitLines(caught);
                if (then == Then::StopsAtALineEnd && !caught.empty() &&
                    caughtFile.Text().size() != caught.size())
                    continue;
                SCOPED_TRACE(std::string(r.name) + ", caught at byte " + std::to_string(at) +
                             (then == Then::Finishes          ? ", then finished"
                              : then == Then::StopsAtALineEnd ? ", then stopped"
                                                              : ", still writing"));
                // The disk as each read finds it; the pauses between reads move the writer on.
                std::shared_ptr<std::size_t> pauses;
                std::string lastWritten;
                const auto playRewrite = [&](SettleTimings& timings) {
                    WriteBytes(ini, caught);
                    lastWritten = caught;
                    auto step = std::make_shared<std::size_t>(0);
                    pauses = step;
                    timings.sleep = [&, step](std::chrono::milliseconds) {
                        ++*step;
                        if (then == Then::Finishes && *step == 1)
                            lastWritten = r.onDisk(r, length);
                        else if (then == Then::KeepsWriting) // back and forth: no two reads agree
                            lastWritten = r.onDisk(r, *step % 2 ? (at ? at - 1 : at + 1) : at);
                        else
                            return;
                        WriteBytes(ini, lastWritten);
                    };
                };

                SettingsSaveOps ops = SettingsSaveOps::Real();
                playRewrite(ops.settle);
                PortSettingsFile file;
                std::string read;
                std::string error;
                const bool saved = file.Update(
                    ini, r.before, [&](PortSettingsFile& f) { f.Set(kEdited, "16"); }, read, error, ops);
                if (!saved) {
                    EXPECT_EQ(then, Then::KeepsWriting) << error;
                    EXPECT_EQ(error, "another program kept writing the settings file, so nothing was saved; "
                                     "save again in a moment");
                    EXPECT_EQ(ReadBytes(ini), lastWritten);
                    continue;
                }
                // What the save took: the file at once when it was not in doubt,
                // else as it was once it held still.
                const std::string taken = *pauses == 0 ? caught : lastWritten;
                auto expected = EffectiveValues(taken);
                expected[kEdited] = "16";
                const std::string now = ReadBytes(ini);
                EXPECT_EQ(EffectiveValues(now), expected) << now;

                // The watcher, reading the same rewrite, sees what the save read.
                SettleTimings timings;
                playRewrite(timings);
                PortSettingsFile watched;
                RereadKind kind;
                ASSERT_TRUE(watched.Reread(ini, r.before, kind, error, timings)) << error;
                EXPECT_EQ(watched.Text(), read);
                if (then != Then::KeepsWriting) {
                    EXPECT_NE(kind, RereadKind::Unfinished);
                }
            }
        }
    }
}

// A game held up inside its rewrite in place (a busy machine, a disk that stalls
// its writes) leaves the file truncated or half written, and still open for
// writing, for as long as it is held up: that file is never taken as settled,
// however long it holds still, and nothing is saved over it. Once the writer
// has let go, a file that holds still is the file.
TEST_F(PortSettingsDisk, AFileHeldOpenByAWriterHeldUpInsideItsRewriteNeverSettles)
{
    const std::string base = "a=1\nb=2\nc=3\n";
    struct Case
    {
        const char* name;
        std::string caught;
    };
    const Case cases[] = {{"truncated", ""}, {"half written", "a=1\nb="}, {"at a line end", "a=1\n"}};
    for (const Case& c : cases) {
        for (const platform::FileWriters writers : {platform::FileWriters::Some, platform::FileWriters::None}) {
            const bool held = writers == platform::FileWriters::Some;
            SCOPED_TRACE(std::string(c.name) + (held ? ", held open for writing" : ", let go"));
            WriteBytes(ini, c.caught);
            SettingsSaveOps ops = SettingsSaveOps::Real();
            ops.settle.sleep = [](std::chrono::milliseconds) {}; // the file holds still throughout
            ops.settle.writers = [&](const std::filesystem::path&) { return writers; };

            PortSettingsFile watched;
            RereadKind kind;
            std::string error;
            ASSERT_TRUE(watched.Reread(ini, base, kind, error, ops.settle)) << error;
            EXPECT_EQ(kind, held ? RereadKind::Unfinished : RereadKind::Short);

            PortSettingsFile file;
            std::string read;
            const bool saved =
                file.Update(ini, base, [](PortSettingsFile& f) { f.Set("d", "4"); }, read, error, ops);
            EXPECT_EQ(saved, !held) << error;
            if (held) {
                EXPECT_EQ(error, "another program kept writing the settings file, so nothing was saved; save "
                                 "again in a moment");
                EXPECT_EQ(ReadBytes(ini), c.caught);
            } else {
                EXPECT_EQ(file.Get("d"), "4");
            }
        }
    }
#ifndef _WIN32
    // The same with a real writer: another process that holds the truncated file open.
    WriteBytes(ini, "");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open(ini.c_str(), O_WRONLY | O_APPEND);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(fd >= 0 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    SettleTimings timings;
    timings.sleep = [](std::chrono::milliseconds) {};
    PortSettingsFile watched;
    RereadKind kind;
    std::string error;
    EXPECT_TRUE(watched.Reread(ini, base, kind, error, timings)) << error;
    EXPECT_EQ(kind, RereadKind::Unfinished);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(watched.Reread(ini, base, kind, error, timings)) << error;
    EXPECT_EQ(kind, RereadKind::Short);
#endif
}

// The same with the file's byte order mark: read past, written back once.
TEST_F(PortSettingsDisk, AnUpdateKeepsTheByteOrderMark)
{
    WriteBytes(ini, "\xEF\xBB\xBF"
                    "a=1\r\nb=2\r\n");
    PortSettingsFile file;
    std::string read;
    std::string error;
    ASSERT_TRUE(file.Update(
        ini, [](PortSettingsFile& f) { f.Set("a", "3"); }, read, error))
        << error;
    EXPECT_EQ(ReadBytes(ini), "\xEF\xBB\xBF"
                              "a=3\r\nb=2\r\n");
    PortSettingsFile again;
    ASSERT_TRUE(again.Load(ini));
    EXPECT_EQ(again.Get("a"), "3");
}

// A link at the lock's name must not make the save create or lock a file
// wherever it points; the save fails and says so.
TEST_F(PortSettingsDisk, ALinkAtTheLockIsNotFollowed)
{
    WriteBytes(ini, "a=1\n");
    std::filesystem::create_directories(dir / "elsewhere");
    const std::filesystem::path lock = dir / "port_settings.ini.launcher.lock";
    std::error_code ec;
    std::filesystem::create_symlink(dir / "elsewhere" / "made.lock", lock, ec);
    if (ec) {
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    }
    PortSettingsFile file;
    std::string read;
    std::string error;
    EXPECT_FALSE(file.Update(
        ini, [](PortSettingsFile& f) { f.Set("a", "2"); }, read, error));
    EXPECT_EQ(error.rfind("cannot open " + platform::PathToUtf8(lock) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("link"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
    EXPECT_EQ(ReadBytes(ini), "a=1\n");
    EXPECT_TRUE(std::filesystem::is_symlink(lock));
}

#ifdef _WIN32
// An install on a OneDrive Desktop: the folder, the file and its lock carry cloud reparse tags
// (given here through the test hook, as Wine makes none). None of them is a link.
TEST_F(PortSettingsDisk, AFileAndFolderSyncedByOneDriveAreReadAndSaved)
{
    constexpr std::uint32_t kCloudTag = 0x9000601A;
    WriteBytes(ini, "a=1\n");
    const std::filesystem::path lock = dir / "port_settings.ini.launcher.lock";
    WriteBytes(lock, "");
    for (const std::filesystem::path& path : {dir.path(), ini, lock})
        ASSERT_TRUE(platform::SetReparseTagForTest(path, kCloudTag)) << path.string();
    struct Untag
    {
        ~Untag() { platform::ClearReparseTagsForTest(); }
    } untag;

    PortSettingsFile file;
    std::string error;
    ASSERT_TRUE(file.Load(ini, error)) << error;
    EXPECT_EQ(file.Get("a"), "1");
    std::string read;
    ASSERT_TRUE(file.Update(
        ini, [](PortSettingsFile& f) { f.Set("a", "2"); }, read, error))
        << error;
    EXPECT_EQ(ReadBytes(ini), "a=2\n");
}
#endif

#ifndef _WIN32
// What an earlier run, the player or another user left at the staging name is never written
// into: the player's file behind a second name or a link stays as it was, and the saved file is
// a new one of this user's.
TEST_F(PortSettingsDisk, NothingAtTheStagingNameIsWrittenThrough)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::filesystem::path& player)> put;
        bool saves;
    };
    const Case cases[] = {
        {"a hard link to the player's file",
         [&](const std::filesystem::path& player) { std::filesystem::create_hard_link(player, staged); },
         true},
        {"another user's file",
         [&](const std::filesystem::path&) {
             WriteBytes(staged, "theirs");
             ASSERT_EQ(::chown(staged.c_str(), 65534, 65534), 0);
         },
         true},
        {"a link to the player's file",
         [&](const std::filesystem::path& player) { std::filesystem::create_symlink(player, staged); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(staged);
        std::filesystem::remove(ini);
        const std::filesystem::path player = dir / "memory_card_notes.txt";
        WriteBytes(player, "the player's own words\n");
        WriteBytes(ini, "a=0\n");
        c.put(player);
        std::string error;
        EXPECT_EQ(FileWith({"a=1"}).Save(ini, error), c.saves) << error;
        EXPECT_EQ(ReadBytes(player), "the player's own words\n");
        EXPECT_EQ(ReadBytes(ini), c.saves ? FileWith({"a=1"}).Text() : "a=0\n");
        struct stat saved = {};
        ASSERT_EQ(::lstat(ini.c_str(), &saved), 0);
        EXPECT_EQ(saved.st_uid, ::geteuid());
        EXPECT_EQ(saved.st_nlink, 1u);
    }
}

// A FIFO at port_settings.ini (or at the end of the player's link) is refused
// at once: nothing waits for a writer, least of all a save holding the lock.
TEST_F(PortSettingsDisk, AFifoIsRefusedWithoutWaiting)
{
    const std::filesystem::path fifo = dir / "pipe.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("pipe.ini", dir / "link.ini");
    for (const std::filesystem::path& at : {fifo, dir / "link.ini"}) {
        for (const bool save : {false, true}) {
            SCOPED_TRACE(at.filename().string() + (save ? ", save" : ", load"));
            auto done = std::async(std::launch::async, [&] {
                PortSettingsFile file;
                std::string read;
                std::string error;
                const bool ok = save ? file.Update(
                                           at, [](PortSettingsFile& f) { f.Set("a", "1"); }, read, error)
                                     : file.Load(at, error);
                return std::make_pair(ok, error);
            });
            if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                // Give the stuck reader a writer, so the test fails instead of hanging.
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                ADD_FAILURE() << "waited for a writer on the FIFO";
            }
            const auto [ok, error] = done.get();
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, save ? "cannot read the settings file: it is a FIFO" : "it is a FIFO");
        }
    }
    // The save gave up before writing anything.
    EXPECT_FALSE(std::filesystem::exists(dir / "pipe.ini.launcher.tmp"));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}
#endif

TEST_F(PortSettingsDisk, RealRenameOntoAFolderFailsCleanly)
{
    const std::filesystem::path target = dir / "occupied";
    std::filesystem::create_directories(target / "inside");
    const PortSettingsFile file = FileWith({"a=1"});
    SettingsSaveOps ops = SettingsSaveOps::Real();
    int sleeps = 0;
    ops.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
    std::string error;
    EXPECT_FALSE(file.Save(target, error, ops));
    const std::string prefix = "cannot rename onto " + platform::PathToUtf8(target) + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size()) << "no reason given";
    EXPECT_EQ(sleeps, 10);
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_FALSE(std::filesystem::exists(dir / "occupied.launcher.tmp"));
}

} // namespace
} // namespace HalvaneLauncher
