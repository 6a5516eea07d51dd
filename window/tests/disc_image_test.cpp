/*
 * Builds small disc images byte by byte, writes them to temporary folders and checks the status,
 * game ID, revision, problem text and PAL answer reported for them. The builders stack: Header
 * makes the eight identifying bytes, Place sets them into a zeroed buffer, and the container
 * builders choose the offset and add their own fields. One table test puts its rows through the
 * same checks. The later tests cover missing paths, extensions, how much of a file is read, links,
 * and names that are not regular files.
 */
#include "window/disc_image.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The id must hold at least six characters; exactly six are copied, without a terminator. The
// result is eight bytes: ID in 0 to 5, disc number in 6, revision in 7.
Bytes Header(const char* id, std::uint8_t disc, std::uint8_t revision)
{
    Bytes header(id, id + 6);
    header.push_back(disc);
    header.push_back(revision);
    return header;
}

// The magic goes in before the bytes, so bytes placed at offset 0 would overwrite it. With a magic
// given, the size must be at least 4, as the copy has no check of its own.
Bytes Place(std::size_t size, std::size_t offset, const Bytes& bytes, const char* magic = nullptr)
{
    Bytes out(size, 0);
    if (magic)
        std::memcpy(out.data(), magic, 4);
    // Bytes that do not fit whole are left out, not cut short. In a 95-byte image, 88 + 8 = 96 is
    // too much, so the header area stays zero.
    if (offset + bytes.size() <= size)
        std::copy(bytes.begin(), bytes.end(), out.begin() + offset);
    return out;
}

Bytes Plain(const char* id, std::uint8_t disc, std::uint8_t revision, std::size_t size = 64)
{
    return Place(size, 0, Header(id, disc, revision));
}

Bytes Wia(const char* magic, std::size_t size, const Bytes& header)
{
    return Place(size, 88, header, magic);
}

// The smallest size that takes the header is 0x8000 + 8 = 0x8008. The header is placed whatever
// firstBlock says, so a row can present a good header whose block is marked as absent.
Bytes Ciso(std::size_t size, std::uint8_t firstBlock, const Bytes& header)
{
    Bytes out = Place(size, 0x8000, header, "CISO");
    if (size > 8)
        out[8] = firstBlock;
    return out;
}

// The header lies at 1 << shift, whatever firstSlot holds: shift 9 gives 512, so 520 bytes are the
// least that take it, and shift 14 gives 16384, so 16392.
Bytes Wbfs(std::size_t size, std::uint8_t shift, std::uint8_t firstSlot, const Bytes& header,
           bool magic = true)
{
    // The limit keeps the shift below the width of size_t, past which the result would be
    // undefined.
    const std::size_t offset = shift < 20 ? std::size_t{1} << shift : 0;
    Bytes out = Place(size, offset, header, magic ? "WBFS" : nullptr);
    // Byte 12 is the last one written, so the image needs at least 13 bytes.
    if (size > 12) {
        out[8] = shift;
        out[12] = firstSlot;
    }
    return out;
}

// The file name and bytes are the input; the fields after them are the expected answers. Rows
// where no header can be read expect an empty ID and revision -1.
struct DiscCase
{
    const char* name;
    const char* fileName;
    Bytes bytes;
    int status;
    std::string gameId;
    int revision;
    // Empty for a good disc, but also for BadContainer, which yields no text of its own.
    const char* problem;
};

// The path goes through UTF-16 so that names outside ASCII survive on each platform. The stream
// closes on return, so the caller can read the file at once.
void WriteFile(const QString& path, const Bytes& bytes)
{
    std::ofstream out(std::filesystem::path(path.toStdU16String()), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(DiscImageCheck, JudgesContainersTruncationsExtensionsAndRevisions)
{
    // Revision 2 is not zero, so a container row that expects it cannot pass on blank bytes.
    const Bytes usa2 = Header("GM8E01", 0, 2);
    const Bytes pal0 = Header("GM8P01", 0, 0);
    // Sizes sit on both sides of the limits: 95 and 96 for RVZ, 0x8007 and 0x8008 for CISO, 519
    // and 520 for WBFS with shift 9. Shifts 8 and 15 are refused although their headers fit. The
    // magic selects the container even under .iso, while a .wbfs name without the magic is a bad
    // container. An unknown RVZ magic is read as a plain disc, so its first six bytes become the
    // ID; the explicit length 6 keeps the zeros in the expected string.
    const DiscCase cases[] = {
        {"usa rev 0", "a.iso", Plain("GM8E01", 0, 0), Ok, "GM8E01", 0, ""},
        {"usa rev 2", "a.iso", Plain("GM8E01", 0, 2), Ok, "GM8E01", 2, ""},
        {"usa rev 3", "a.iso", Plain("GM8E01", 0, 3), WrongRevision, "GM8E01", 3, "Wrong revision"},
        {"pal rev 0", "a.gcm", Plain("GM8P01", 0, 0), Ok, "GM8P01", 0, ""},
        {"pal rev 1", "a.gcm", Plain("GM8P01", 0, 1), WrongRevision, "GM8P01", 1, "Wrong revision"},
        {"second disc", "a.iso", Plain("GM8E01", 1, 0), WrongGame, "GM8E01", 0, "Wrong game"},
        {"other game", "a.iso", Plain("GALE01", 0, 0), WrongGame, "GALE01", 0, "Wrong game"},
        {"other maker", "a.iso", Plain("GM8E02", 0, 0), WrongGame, "GM8E02", 0, "Wrong game"},
        {"japan", "a.iso", Plain("GM8J01", 0, 0), WrongGame, "GM8J01", 0, "Wrong game"},
        {"upper-case ext", "A.ISO", Plain("GM8E01", 0, 1), Ok, "GM8E01", 1, ""},
        {"nkit.iso", "a.nkit.iso", Plain("GM8E01", 0, 0), Ok, "GM8E01", 0, ""},
        {"nkit", "a.nkit", Plain("GM8E01", 0, 0), Ok, "GM8E01", 0, ""},
        {"7 bytes", "a.iso", Bytes{'G', 'M', '8', 'E', '0', '1', 0}, Unreadable, "", -1, "Cannot read file"},
        {"8 bytes", "a.iso", Plain("GM8E01", 0, 0, 8), Ok, "GM8E01", 0, ""},
        {"empty", "a.iso", Bytes{}, Unreadable, "", -1, "Cannot read file"},
        {"rvz 95", "a.rvz", Wia("RVZ\x01", 95, usa2), Unreadable, "", -1, "Cannot read file"},
        {"rvz 96", "a.rvz", Wia("RVZ\x01", 96, usa2), Ok, "GM8E01", 2, ""},
        {"wia", "a.iso", Wia("WIA\x01", 200, pal0), Ok, "GM8P01", 0, ""},
        {"rvz wrong rev", "a.rvz", Wia("RVZ\x01", 96, Header("GM8E01", 0, 7)), WrongRevision, "GM8E01", 7,
         "Wrong revision"},
        {"rvz magic v2 is plain", "a.rvz", Wia("RVZ\x02", 96, usa2), WrongGame, std::string("RVZ\x02\0\0", 6),
         0, "Wrong game"},
        {"ciso", "a.ciso", Ciso(0x8008, 1, usa2), Ok, "GM8E01", 2, ""},
        {"ciso block 0 empty", "a.ciso", Ciso(0x8008, 0, usa2), Unreadable, "", -1, "Cannot read file"},
        {"ciso short", "a.ciso", Ciso(0x8007, 1, usa2), Unreadable, "", -1, "Cannot read file"},
        {"ciso magic in .iso", "a.iso", Ciso(0x9000, 1, pal0), Ok, "GM8P01", 0, ""},
        {"wbfs 512", "a.wbfs", Wbfs(520, 9, 1, usa2), Ok, "GM8E01", 2, ""},
        {"wbfs 519", "a.wbfs", Wbfs(519, 9, 1, usa2), BadContainer, "", -1, ""},
        {"wbfs shift 14", "a.wbfs", Wbfs(16392, 14, 1, pal0), Ok, "GM8P01", 0, ""},
        {"wbfs shift 15", "a.wbfs", Wbfs(32776, 15, 1, usa2), BadContainer, "", -1, ""},
        {"wbfs shift 8", "a.wbfs", Wbfs(1024, 8, 1, usa2), BadContainer, "", -1, ""},
        {"wbfs no slot", "a.wbfs", Wbfs(1024, 9, 0, usa2), BadContainer, "", -1, ""},
        {"wbfs 12 bytes", "a.wbfs", Bytes{'W', 'B', 'F', 'S', 0, 0, 0, 0, 9, 0, 0, 0}, BadContainer, "", -1,
         ""},
        {"wbfs without magic", "a.wbfs", Plain("GM8E01", 0, 0, 1024), BadContainer, "", -1, ""},
        {"wbfs magic in .iso", "a.iso", Wbfs(1024, 9, 1, usa2), Ok, "GM8E01", 2, ""},
        {"txt", "a.txt", Plain("GM8E01", 0, 0), FormatNotSupported, "", -1, "Format not supported"},
        {"no extension", "disc", Plain("GM8E01", 0, 0), FormatNotSupported, "", -1, "Format not supported"},
    };

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int serial = 0;
    for (const DiscCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Many rows share the name a.iso, so each gets a numbered folder of its own.
        const QString folder = dir.filePath(QString::number(serial++));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/" + c.fileName;
        WriteFile(path, c.bytes);
        const DiscImageInfo info = IdentifyDiscImage(std::filesystem::path(path.toStdU16String()));
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.gameId, c.gameId);
        EXPECT_EQ(info.revision, c.revision);
        EXPECT_EQ(DiscProblemText(path, info.status), QString::fromUtf8(c.problem));
        // The answer follows the ID and not the status: the PAL row with revision 1 is a wrong
        // revision and still a PAL disc.
        EXPECT_EQ(IsPalDisc(path), c.gameId == "GM8P01");
    }
}

TEST(DiscImageCheck, MissingFilesAndEmptyPaths)
{
    QTemporaryDir dir;
    const QString missingIso = dir.filePath("missing.iso");
    EXPECT_EQ(IdentifyDiscImage(missingIso.toStdU16String()).status, Unreadable);
    // The status is the same for a missing file and an unreadable one, so the text must come from
    // looking at the path as well; the folder below gets the other text.
    EXPECT_EQ(DiscProblemText(missingIso, Unreadable), "File not found");
    // Judged by name alone: never opened, so a missing .txt is still "not supported".
    const QString missingTxt = dir.filePath("missing.txt");
    EXPECT_EQ(IdentifyDiscImage(missingTxt.toStdU16String()).status, FormatNotSupported);
    EXPECT_EQ(DiscProblemText(missingTxt, FormatNotSupported), "Format not supported");
    // A folder with a disc name exists but cannot be read as one.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("folder.iso")));
    EXPECT_EQ(IdentifyDiscImage(dir.filePath("folder.iso").toStdU16String()).status, Unreadable);
    EXPECT_EQ(DiscProblemText(dir.filePath("folder.iso"), Unreadable), "Cannot read file");

    // With no disc chosen there is nothing to complain about, whatever the status.
    for (int status : {Ok, WrongGame, WrongRevision, FormatNotSupported, BadContainer, Unreadable})
        EXPECT_TRUE(DiscProblemText(QString(), status).isEmpty());
    EXPECT_FALSE(IsPalDisc(QString()));
}

TEST(DiscImageCheck, ExtensionsAreLowerCasedAsciiOnly)
{
    EXPECT_EQ(LowerExtensionUtf8("x/Game.NKit.ISO"), ".iso");
    EXPECT_EQ(LowerExtensionUtf8("noext"), "");
    // U+00C9 is C3 89 in UTF-8 and must stay as it is, while the S and O after it are lowered.
    EXPECT_EQ(LowerExtensionUtf8(std::filesystem::path(u8"a.\u00C9SO")), ".\xC3\x89so");
    for (const char* name : {"a.iso", "a.GCM", "a.Rvz", "a.wbfs", "a.ciso", "a.NKIT"})
        EXPECT_TRUE(HasDiscImageExtension(name)) << name;
    // Only the end of the last path component counts, so a dot in a folder name does not make an
    // extension.
    for (const char* name : {"a.isos", "a.zip", "a", "a.iso.txt", ".iso/x"})
        EXPECT_FALSE(HasDiscImageExtension(name)) << name;
}

TEST(DiscImageCheck, LargeSparseImageIsReadOnlyAtItsStart)
{
    QTemporaryDir dir;
    const std::filesystem::path path(dir.filePath("big.ciso").toStdU16String());
    WriteFile(QString::fromStdU16String(path.u16string()), Ciso(0x8008, 1, Header("GM8E01", 0, 1)));
    // Growing the file fills it with zeros after the header. The count below must stop at the
    // probe size, not follow the 1.4 billion bytes.
    std::filesystem::resize_file(path, 1'400'000'000ull);

    std::vector<std::uint8_t> buffer;
    std::size_t count = 0;
    ASSERT_TRUE(ReadDiscImageStart(path, buffer, count));
    EXPECT_EQ(count, kDiscProbeBytes);
    EXPECT_EQ(buffer.size(), kDiscProbeBytes);

    const DiscImageInfo info = IdentifyDiscImage(path);
    EXPECT_EQ(info.status, Ok);
    EXPECT_EQ(info.gameId, "GM8E01");
    EXPECT_EQ(info.revision, 1);
}

TEST(DiscImageCheck, ShortFileLeavesTheRestOfTheBufferZero)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("short.iso");
    WriteFile(path, Bytes(100, 0xAB));
    // Filled with 0xFF beforehand, so any byte the read fails to clear shows up. Index 99 is the
    // last byte of the file and index 100 the first that must be zero.
    std::vector<std::uint8_t> buffer(kDiscProbeBytes, 0xFF);
    std::size_t count = 0;
    ASSERT_TRUE(ReadDiscImageStart(path.toStdU16String(), buffer, count));
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(buffer[99], 0xAB);
    EXPECT_EQ(buffer[100], 0);
    EXPECT_EQ(buffer.back(), 0);
}

// A disc kept on another drive is often chosen through a link of the player's own: the file at
// its end is what is checked, whether the link is relative or absolute, or leads to another link.
TEST(DiscImageCheck, ADiscChosenThroughALinkIsReadFromTheFileAtItsEnd)
{
    QTemporaryDir dir;
    const std::filesystem::path root(dir.path().toStdString());
    std::filesystem::create_directory(root / "drive");
    WriteFile(dir.filePath("drive/usa.iso"), Plain("GM8E01", 0, 2));
    WriteFile(dir.filePath("drive/pal.gcm"), Plain("GM8P01", 0, 0));
    // The order matters: the third link points to the second one, which must exist by then. A
    // relative target is resolved from the folder of the link, not from the current directory.
    const struct
    {
        const char* link;
        std::filesystem::path to;
        const char* gameId;
    } cases[] = {
        {"usa.iso", root / "drive" / "usa.iso", "GM8E01"},
        {"pal.gcm", std::filesystem::path("drive") / "pal.gcm", "GM8P01"},
        {"again.iso", "pal.gcm", "GM8P01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        std::error_code ec;
        // The error code form does not throw, so a system that refuses links skips the test
        // instead of failing it.
        std::filesystem::create_symlink(c.to, root / c.link, ec);
        if (ec)
            GTEST_SKIP() << "no links here: " << ec.message();
        const QString path = QString::fromStdString((root / c.link).string());
        const DiscImageInfo info = IdentifyDiscImage(root / c.link);
        EXPECT_EQ(info.status, Ok);
        EXPECT_EQ(info.gameId, c.gameId);
        EXPECT_EQ(DiscProblemText(path, info.status), "");
        EXPECT_EQ(IsPalDisc(path), std::string(c.gameId) == "GM8P01");
    }
}

#ifndef _WIN32
// The disc's name is saved and checked at every start: what lies there, or at the end of a link
// there, may never hold the check up.
TEST(DiscImageCheck, OnlyARegularFileIsRead)
{
    QTemporaryDir dir;
    const std::filesystem::path root(dir.path().toStdString());
    std::filesystem::create_directory(root / "folder.iso");
    ASSERT_EQ(::mkfifo((root / "fifo.iso").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root / "fifo.gcm").c_str(), 0600), 0);
    std::filesystem::create_symlink(root / "fifo.gcm", root / "to-fifo.gcm");
    std::filesystem::create_symlink("folder.iso", root / "to-folder.iso");

    for (const char* name : {"folder.iso", "fifo.iso", "fifo.gcm", "to-fifo.gcm", "to-folder.iso"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = root / name;
        // Opening a FIFO for reading blocks until a writer comes, so the check runs on its own
        // thread, where the wait can time out.
        auto check = std::async(std::launch::async, [path] { return IdentifyDiscImage(path); });
        const bool answered = check.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // A reader stuck in open() on the FIFO is let go by a writer that comes and
        // goes (again for each open, should it open the name more than once).
        for (int poke = 0; !answered && poke < 100 &&
                           check.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
             ++poke) {
            // Without blocking, this open fails at once when no reader waits, so the poke cannot
            // get stuck itself.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        // This waits without a limit, which is why the pokes come first. The answer was recorded
        // before them, so a reader they let go still fails the test.
        const DiscImageInfo info = check.get();
        EXPECT_TRUE(answered) << "the check waited on the name";
        EXPECT_EQ(info.status, Unreadable);
        EXPECT_TRUE(info.gameId.empty());
        EXPECT_EQ(DiscProblemText(QString::fromStdString(path.string()), info.status), "Cannot read file");
        EXPECT_FALSE(IsPalDisc(QString::fromStdString(path.string())));
    }
}
#endif

} // namespace
} // namespace HalvaneLauncher
