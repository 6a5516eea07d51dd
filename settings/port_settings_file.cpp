#include "settings/port_settings_file.h"

#include "platform/file_lock.h"
#include "platform/file_sync.h"
#include "platform/file_target.h"
#include "platform/path_text.h"
#include "platform/regular_file.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace HalvaneLauncher {

namespace {

constexpr int kReplaceAttempts = 10;
constexpr std::chrono::milliseconds kReplacePause{20};

std::size_t MarkerIndex(const std::vector<std::string>& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (TrimSettingText(lines[i]) == kVrMarkerLine)
            return i;
    }
    return lines.size();
}

// The n-th pause of a read that waits for the file to hold still. Each is a
// little longer than the one before, round three lengths, so that a writer
// that rewrites the file on a fixed beat is not caught at the same point of
// its beat every time.
void Pause(const SettleTimings& timings, std::size_t n = 0)
{
    const std::chrono::milliseconds pause = timings.pause + (timings.pause / 8) * long(n % 3);
    if (timings.sleep)
        timings.sleep(pause);
    else
        std::this_thread::sleep_for(pause);
}

// The file's text, read through one handle that is checked to be a regular
// file: a FIFO at the name must not hold a save (and its lock) forever, and a
// link put there after the player's link was followed is not followed. A file
// another program holds open without sharing it (an editor, a sync tool) is
// tried again for a while; `inUse` tells when it never came free.
bool ReadSettingsText(const std::filesystem::path& file, const SettleTimings& timings, std::string& text,
                      bool& inUse, std::string& error)
{
    inUse = false;
    std::chrono::milliseconds waited{0};
    for (;;) {
        std::vector<uint8_t> bytes;
        platform::RegularFileFailure failure;
        const bool read = timings.read ? timings.read(file, kMaxSettingsFileBytes, bytes, failure)
                                       : platform::ReadRegularFile(file, kMaxSettingsFileBytes, bytes, failure);
        if (read) {
            text.assign(bytes.begin(), bytes.end());
            return true;
        }
        using Kind = platform::RegularFileFailure::Kind;
        switch (failure.kind) {
        case Kind::Missing:
            text.clear();
            return true;
        case Kind::NotRegular:
            error = failure.reason == "not a regular file" ? "it is not a regular file"
                                                           : "it is " + failure.reason;
            return false;
        case Kind::TooLarge:
            error = "it is larger than 8 MiB, far more than any settings file; it is left as it is";
            return false;
        case Kind::Unreadable:
            break;
        }
        if (failure.inUse) {
            if (waited < timings.inUsePatience) {
                Pause(timings);
                waited += timings.pause;
                continue;
            }
            inUse = true;
            error = "another program has the file open";
            return false;
        }
        error = "it cannot be read: " + failure.reason;
        return false;
    }
}

// The text of the file's bytes as its lines are read: UTF-16 decoded, a
// UTF-8 mark left out.
struct DecodedText
{
    std::string utf8;
    bool oddByte = false; // UTF-16 that ends inside a code unit
};

DecodedText Decode(std::string_view bytes)
{
    DecodedText decoded;
    const TextEncoding encoding = EncodingOf(bytes);
    if (encoding != TextEncoding::Utf8) {
        bytes.remove_prefix(kUtf16LeMark.size());
        decoded.oddByte = bytes.size() % 2 != 0;
        decoded.utf8 = DecodeUtf16(bytes, encoding == TextEncoding::Utf16Be);
        return decoded;
    }
    if (bytes.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
        bytes.remove_prefix(kUtf8ByteOrderMark.size());
    decoded.utf8 = std::string(bytes);
    return decoded;
}

// Lines end in CR alone in a text that has CRs and no LF at all (a text
// with both is read by its LFs, as it always was).
bool IsCrOnly(std::string_view text)
{
    return text.find('\n') == std::string_view::npos && text.find('\r') != std::string_view::npos;
}

// Whether the decoded text has any line end by which its style can be told.
bool HasLineEnd(std::string_view text)
{
    return text.find('\n') != std::string_view::npos || IsCrOnly(text);
}

// How many lines hold each key. A rewrite caught before the last of a key's
// lines holds fewer of them, and its value from an earlier line.
std::map<std::string_view, std::size_t> LinesPerKey(const std::vector<std::string>& lines)
{
    std::map<std::string_view, std::size_t> counts;
    for (const std::string& line : lines) {
        const std::string_view key = ParseSettingLine(line).key;
        if (!key.empty())
            ++counts[key];
    }
    return counts;
}

// Whether `lines` hold fewer lines of some key than `counts` says.
bool LacksLinesOf(const std::map<std::string_view, std::size_t>& counts, const std::vector<std::string>& lines)
{
    const auto have = LinesPerKey(lines);
    return std::any_of(counts.begin(), counts.end(), [&](const auto& entry) {
        const auto it = have.find(entry.first);
        return it == have.end() || it->second < entry.second;
    });
}

// Whether the file's bytes end inside a line (a write may not have reached its end).
bool EndsInsideALine(std::string_view bytes)
{
    const DecodedText decoded = Decode(bytes);
    const std::string& text = decoded.utf8;
    if (decoded.oddByte)
        return true;
    if (text.empty() || text.back() == '\n')
        return false;
    return !(text.back() == '\r' && IsCrOnly(text));
}

// Size and modification time, to tell whether the file changed while it was read.
struct FileStamp
{
    std::uintmax_t size = std::uintmax_t(-1);
    std::filesystem::file_time_type time{};

    static FileStamp Of(const std::filesystem::path& file)
    {
        FileStamp stamp;
        std::error_code ec;
        stamp.size = std::filesystem::file_size(file, ec);
        if (ec)
            stamp.size = std::uintmax_t(-1);
        stamp.time = std::filesystem::last_write_time(file, ec);
        if (ec)
            stamp.time = {};
        return stamp;
    }
    bool operator==(const FileStamp&) const = default;
};

// The file's text as another program left it. A text that may be a write
// in progress (`doubtful`, or the file changed during the read) is read
// again after a pause until two reads agree; `settled` is false when they
// never did within the patience, and `text` is then the last read.
// `previous` holds the last read that was steady, from an earlier call too.
// A settled UTF-16 text that ends inside a character is refused: no line of
// it can be written back as it was.
bool ReadSettledText(const std::filesystem::path& file, const std::function<bool(std::string_view)>& doubtful,
                     const SettleTimings& timings, std::string& text, bool& settled, bool& inUse,
                     std::string& error, std::optional<SteadyRead>& previous)
{
    std::chrono::milliseconds waited{0};
    std::size_t pauses = 0;
    for (;;) {
        const FileStamp before = FileStamp::Of(file);
        if (!ReadSettingsText(file, timings, text, inUse, error))
            return false;
        const FileStamp after = FileStamp::Of(file);
        const bool missing = after.size == std::uintmax_t(-1) && text.empty();
        const bool steady = before == after && (missing || after.size == text.size());
        const bool agrees =
            previous && previous->text == text && previous->size == after.size && previous->time == after.time;
        const int agreements = agrees ? previous->agreements + 1 : 0;
        const int needed = timings.pause.count() > 0
                               ? std::max<int>(1, static_cast<int>(timings.quiet / timings.pause))
                               : 1;
        // A writer held up inside its rewrite keeps the file open for writing.
        const auto quietLongEnough = [&] {
            if (!agrees || agreements < needed)
                return false;
            const platform::FileWriters writers =
                timings.writers ? timings.writers(file) : platform::OtherWritersOf(file);
            return writers != platform::FileWriters::Some;
        };
        if (steady && (!doubtful(text) || quietLongEnough())) {
            settled = true;
            previous.reset();
            if (Decode(text).oddByte) {
                error = "it is UTF-16 text that ends inside a character; it is left as it is";
                return false;
            }
            return true;
        }
        if (steady)
            previous = SteadyRead{text, after.size, after.time, agreements};
        else
            previous.reset();
        if (waited >= timings.patience) {
            settled = false;
            return true;
        }
        Pause(timings, pauses++);
        waited += timings.pause;
    }
}

// Whether `text` may be a write in progress over `base`: its last line has
// no line end, or it holds fewer lines of some key than `base` does.
std::function<bool(std::string_view)> DoubtfulOver(std::string_view base)
{
    auto seen = std::make_shared<PortSettingsFile>();
    seen->SplitLines(base);
    return [seen, counts = LinesPerKey(seen->lines)](std::string_view text) {
        if (EndsInsideALine(text))
            return true;
        if (counts.empty())
            return false;
        PortSettingsFile read;
        read.SplitLines(text);
        return LacksLinesOf(counts, read.lines);
    };
}

} // namespace

SettingsSaveOps SettingsSaveOps::Real()
{
    SettingsSaveOps ops;
    ops.writeFlushed = platform::WriteFileFlushed;
    ops.replace = platform::ReplaceKeepingPermission;
    ops.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return ops;
}

std::string_view TrimSettingText(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool IsVrKey(std::string_view key)
{
    return key.size() >= 3 && key.substr(0, 3) == "vr_";
}

SettingLine ParseSettingLine(std::string_view line)
{
    SettingLine result;
    if (line.empty())
        return result;
    std::string_view body = line;
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) {
        result.comment = line.substr(hash);
        if (hash == 0)
            return result;
        body = line.substr(0, hash);
    }
    const std::size_t eq = body.find('=');
    if (eq == std::string_view::npos)
        return result;
    result.key = TrimSettingText(body.substr(0, eq));
    result.value = TrimSettingText(body.substr(eq + 1));
    return result;
}

bool PortSettingsFile::Load(const std::filesystem::path& path)
{
    std::string ignored;
    return Load(path, ignored);
}

bool PortSettingsFile::Load(const std::filesystem::path& path, std::string& error)
{
    RereadKind ignored;
    return Reread(path, {}, ignored, error);
}

bool PortSettingsFile::Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                              std::string& error)
{
    return Reread(path, base, kind, error, SettleTimings{});
}

bool PortSettingsFile::Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                              std::string& error, const SettleTimings& timings)
{
    std::optional<SteadyRead> earlier;
    return Reread(path, base, kind, error, timings, earlier);
}

bool PortSettingsFile::Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                              std::string& error, const SettleTimings& timings,
                              std::optional<SteadyRead>& earlier)
{
    lines.clear();
    // The player's link is followed here, once; the file at its end is read
    // without following anything further.
    std::filesystem::path file;
    if (!platform::ResolveLinkTarget(path, file, error))
        return false;
    std::string text;
    bool settled = false;
    bool inUse = false;
    if (!ReadSettledText(file, DoubtfulOver(base), timings, text, settled, inUse, error, earlier)) {
        if (inUse)
            error += "; close it, then open Halvane again";
        return false;
    }
    kind = SplitLinesOver(text, base, settled);
    return true;
}

void PortSettingsFile::SplitLines(std::string_view text)
{
    lines.clear();
    lineEnds.clear();
    encoding = EncodingOf(text);
    bom = encoding == TextEncoding::Utf8 && text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark;
    const DecodedText decoded = Decode(text);
    const std::string_view body = decoded.utf8;
    if (body.empty())
        return;
    if (body.find('\n') != std::string_view::npos) {
        // Lines added or changed take the line end most lines have, so a
        // file that one program wrote with CR LF and another appended LF
        // lines to stays mostly as it was.
        std::size_t withCrlf = 0;
        std::size_t withLf = 0;
        for (std::size_t at = body.find('\n'); at != std::string_view::npos; at = body.find('\n', at + 1))
            ++(at > 0 && body[at - 1] == '\r' ? withCrlf : withLf);
        crlf = withCrlf >= withLf;
        crOnly = false;
    } else if (IsCrOnly(body)) {
        crOnly = true;
    }
    const char end = crOnly ? '\r' : '\n';
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t found = body.find(end, pos);
        const std::size_t stop = found == std::string_view::npos ? body.size() : found;
        std::string_view line = body.substr(pos, stop - pos);
        LineEnd lineEnd = LineEnd::File;
        if (!crOnly) {
            const bool crBefore = !line.empty() && line.back() == '\r';
            if (crBefore)
                line.remove_suffix(1);
            if (found != std::string_view::npos)
                lineEnd = crBefore ? LineEnd::CrLf : LineEnd::Lf;
            // A line written with LF must not end in CR, or it would read
            // back as a CR LF line.
            while (lineEnd == LineEnd::File && !crlf && !line.empty() && line.back() == '\r')
                line.remove_suffix(1);
        }
        lines.emplace_back(line);
        lineEnds.push_back(lineEnd);
        if (found == std::string_view::npos)
            break;
        pos = found + 1;
    }
}

RereadKind PortSettingsFile::SplitLinesOver(std::string_view text, std::string_view base, bool settled)
{
    PortSettingsFile seen;
    seen.crlf = crlf;
    seen.crOnly = crOnly;
    seen.SplitLines(base);
    // Nothing in the text tells its line ends: they stay those of the file
    // as last seen. An empty text is a file begun anew, which has none yet.
    const std::string decoded = Decode(text).utf8;
    if (!decoded.empty() && !HasLineEnd(decoded) && HasLineEnd(Decode(base).utf8)) {
        crlf = seen.crlf;
        crOnly = seen.crOnly;
    }
    SplitLines(text);
    if (!settled) {
        // A read that never settled may end inside a line still being written
        // ("vr_fov=11" of "vr_fov=110"): that line stands for nothing.
        if (EndsInsideALine(text) && !lines.empty()) {
            lines.pop_back();
            lineEnds.resize(std::min(lineEnds.size(), lines.size()));
        }
        return RereadKind::Unfinished;
    }
    // What settled is the file: a key it lacks was removed, and is not put back.
    const auto have = LinesPerKey(lines);
    for (const auto& [key, count] : LinesPerKey(seen.lines)) {
        if (!have.count(key))
            return RereadKind::Short;
    }
    return RereadKind::Complete;
}

std::optional<std::string> PortSettingsFile::Get(std::string_view key) const
{
    std::optional<std::string> result;
    if (key.empty())
        return result;
    for (const std::string& line : lines) {
        const SettingLine parsed = ParseSettingLine(line);
        if (parsed.key == key)
            result = std::string(parsed.value);
    }
    return result;
}

void PortSettingsFile::Set(const std::string& key, const std::string& value)
{
    if (!key.empty()) {
        for (std::size_t i = lines.size(); i-- > 0;) {
            const SettingLine parsed = ParseSettingLine(lines[i]);
            if (parsed.key != key)
                continue;
            std::string rewritten = key + "=" + value;
            if (!parsed.comment.empty()) {
                // The blanks between the old value and the comment stay, so
                // a comment lined up with others stays lined up.
                const std::string_view body =
                    std::string_view(lines[i]).substr(0, lines[i].size() - parsed.comment.size());
                rewritten += body.substr(body.find_last_not_of(" \t\r") + 1);
                rewritten += parsed.comment;
            }
            // A changed line takes the file's line end; written with LF, it
            // must not end in the CR it had before its own CR LF.
            while (!crlf && !crOnly && !rewritten.empty() && rewritten.back() == '\r')
                rewritten.pop_back();
            lines[i] = std::move(rewritten);
            if (i < lineEnds.size())
                lineEnds[i] = LineEnd::File;
            return;
        }
    }

    std::string newLine = key + "=" + value;
    // New lines take the file's line end, and the lines around them keep theirs.
    const auto insert = [this](std::size_t at, std::string line) {
        if (at < lineEnds.size())
            lineEnds.insert(lineEnds.begin() + static_cast<std::ptrdiff_t>(at), LineEnd::File);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    };
    const std::size_t marker = MarkerIndex(lines);
    if (IsVrKey(key)) {
        if (marker == lines.size()) {
            insert(lines.size(), std::string(kVrMarkerLine));
            insert(lines.size(), std::move(newLine));
            return;
        }
        std::size_t insertAt = marker + 1;
        for (std::size_t i = marker + 1; i < lines.size(); ++i) {
            if (IsVrKey(ParseSettingLine(lines[i]).key))
                insertAt = i + 1;
        }
        insert(insertAt, std::move(newLine));
        return;
    }
    insert(marker, std::move(newLine));
}

std::string PortSettingsFile::Text() const
{
    const std::string_view fileEnd = crOnly ? "\r" : crlf ? "\r\n" : "\n";
    std::size_t size = 0;
    for (const std::string& line : lines)
        size += line.size() + 2;
    std::string text;
    text.reserve(size + kUtf8ByteOrderMark.size());
    if (bom && encoding == TextEncoding::Utf8)
        text += kUtf8ByteOrderMark;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineEnd own = crOnly || i >= lineEnds.size() ? LineEnd::File : lineEnds[i];
        const std::string_view end = own == LineEnd::CrLf ? "\r\n" : own == LineEnd::Lf ? "\n" : fileEnd;
        std::string_view body = lines[i];
        // A CR before a lone LF would make it a CR LF line when read back.
        while (end == "\n" && !body.empty() && body.back() == '\r')
            body.remove_suffix(1);
        text += body;
        text += end;
    }
    switch (encoding) {
    case TextEncoding::Utf8:
        return text;
    case TextEncoding::Utf16Le:
        return std::string(kUtf16LeMark) + EncodeUtf16(text, false);
    case TextEncoding::Utf16Be:
        return std::string(kUtf16BeMark) + EncodeUtf16(text, true);
    }
    return text;
}

namespace {

// Everything a save does around the text it writes: follows a link to the file
// it names, takes the lock that makes launchers take turns, lets `compose`
// produce the text (reading the file afresh if it needs to) and replaces the
// file with it through the staged file.
bool ReplaceSettingsFile(const std::filesystem::path& path, std::string& error, const SettingsSaveOps& ops,
                         const std::function<bool(const std::filesystem::path& target, std::string& text,
                                                  std::string& error)>& compose)
{
    std::error_code ec;
    // The player's link stays and the file it names is updated; the staged
    // file and the lock sit beside that file, so the rename stays in its folder.
    std::filesystem::path target;
    std::string linkError;
    if (!platform::ResolveLinkTarget(path, target, linkError)) {
        error = "cannot follow the link to the settings file: " + linkError;
        return false;
    }

    // A folder renamed or removed while the launcher ran is not made again
    // at its old place, which would hold a stray copy of the settings.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    if (std::filesystem::status(folder, ec).type() == std::filesystem::file_type::not_found) {
        if (!ops.createFolder) {
            error = "the folder " + platform::PathToUtf8(folder) +
                    " is gone: it was renamed or removed while Halvane was open. Nothing was saved; start "
                    "Halvane again from where it is now";
            return false;
        }
        std::filesystem::create_directories(folder, ec); // a failure shows in the next step
    }

    std::filesystem::path staged = target;
    staged += ".launcher.tmp";

    // Two launchers share the one staging name: the second must not truncate
    // the first's staged file between its write and its rename.
    std::filesystem::path lockFile = target;
    lockFile += ".launcher.lock";
    platform::FileLock lock;
    std::string lockError;
    switch (lock.Acquire(lockFile, ops.lockWait, lockError)) {
    case platform::LockResult::Locked:
        break;
    case platform::LockResult::Busy:
        error = "another program is saving the settings file";
        return false;
    case platform::LockResult::Failed:
        error = lockError;
        return false;
    }

    // As Windows refuses to replace it, a file the player marked read-only
    // is left as it is.
    if (platform::IsReadOnlyFile(target)) {
        error = "the file is read-only, so it was left as it is; allow changes to it, then save again";
        return false;
    }

    std::string text;
    if (!compose(target, text, error))
        return false;
    // The reader refuses a larger file, so writing one would lock every
    // launcher out of the settings for good.
    if (text.size() > kMaxSettingsFileBytes) {
        error = "the settings file would grow larger than 8 MiB, too large to read again; it is left as it is";
        return false;
    }

    // Something other than a file at the staging name is not ours to remove.
    const std::filesystem::file_status stagedStatus = std::filesystem::symlink_status(staged, ec);
    const std::filesystem::file_type stagedType = stagedStatus.type();
    const bool stagedIsForeign = stagedType != std::filesystem::file_type::not_found &&
                                 stagedType != std::filesystem::file_type::regular;
    const auto removeStaged = [&] {
        if (!stagedIsForeign) {
            std::error_code ignored;
            std::filesystem::remove(staged, ignored);
        }
    };

    if (stagedIsForeign) {
        const char* what = stagedType == std::filesystem::file_type::directory ? "it is a folder"
                           : stagedType == std::filesystem::file_type::symlink ? "it is a link"
                                                                               : "it is not a regular file";
        error = "cannot write " + platform::PathToUtf8(staged) + ": " + what;
        return false;
    }
    // A file left at the staging name is not written into: it may be another name of a file of
    // the player's (a hard link) or another user's file. Under the lock it is no one's staging,
    // so its name goes (never the file behind another name) and the staged file is made anew.
    if (stagedType == std::filesystem::file_type::regular && !std::filesystem::remove(staged, ec) && ec) {
        error = "cannot write " + platform::PathToUtf8(staged) +
                ": a file there cannot be removed: " + ec.message();
        return false;
    }
    if (!ops.writeFlushed(staged, text, error)) {
        removeStaged();
        return false;
    }
    const bool hadFile = std::filesystem::symlink_status(target, ec).type() == std::filesystem::file_type::regular;
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (ops.replace(staged, target, error))
            return true;
        ops.sleep(kReplacePause);
    }
    // A replace can fail after it has moved the old file away (Windows, when
    // the new file cannot be moved in after it): the staged file is then the
    // only copy. It is written at the file's name, or kept for the player.
    if (hadFile && std::filesystem::symlink_status(target, ec).type() == std::filesystem::file_type::not_found) {
        std::string direct;
        if (ops.writeFlushed(target, text, direct)) {
            removeStaged();
            return true;
        }
        error += "; the settings file is gone, and the settings are kept in " + platform::PathToUtf8(staged) +
                 ": rename that file to " + platform::PathToUtf8(target.filename());
        return false;
    }
    removeStaged();
    return false;
}

} // namespace

bool PortSettingsFile::Save(const std::filesystem::path& path, std::string& error) const
{
    return Save(path, error, SettingsSaveOps::Real());
}

bool PortSettingsFile::Save(const std::filesystem::path& path, std::string& error,
                            const SettingsSaveOps& ops) const
{
    return ReplaceSettingsFile(path, error, ops,
                               [this](const std::filesystem::path&, std::string& text, std::string&) {
                                   text = Text();
                                   return true;
                               });
}

bool PortSettingsFile::Update(const std::filesystem::path& path,
                              const std::function<void(PortSettingsFile&)>& edit, std::string& textRead,
                              std::string& error)
{
    return Update(path, {}, edit, textRead, error, SettingsSaveOps::Real());
}

bool PortSettingsFile::Update(const std::filesystem::path& path,
                              const std::function<void(PortSettingsFile&)>& edit, std::string& textRead,
                              std::string& error, const SettingsSaveOps& ops)
{
    return Update(path, {}, edit, textRead, error, ops);
}

bool PortSettingsFile::Update(const std::filesystem::path& path, std::string_view base,
                              const std::function<void(PortSettingsFile&)>& edit, std::string& textRead,
                              std::string& error)
{
    return Update(path, base, edit, textRead, error, SettingsSaveOps::Real());
}

bool PortSettingsFile::Update(const std::filesystem::path& path, std::string_view base,
                              const std::function<void(PortSettingsFile&)>& edit, std::string& textRead,
                              std::string& error, const SettingsSaveOps& ops)
{
    // Read under the lock: a file read before it may already be stale, and
    // writing it back whole would undo another writer's keys.
    return ReplaceSettingsFile(
        path, error, ops, [&](const std::filesystem::path& target, std::string& text, std::string& failure) {
            std::string content;
            std::string reason;
            bool settled = false;
            bool inUse = false;
            std::optional<SteadyRead> earlier;
            if (!ReadSettledText(target, DoubtfulOver(base), ops.settle, content, settled, inUse, reason,
                                 earlier)) {
                lines.clear();
                failure = inUse ? std::string(kSettingsInUseText) : "cannot read the settings file: " + reason;
                return false;
            }
            // Writing a read that never settled would either drop the keys
            // not yet written back or put back ones that were removed.
            if (SplitLinesOver(content, base, settled) == RereadKind::Unfinished) {
                lines.clear();
                failure = "another program kept writing the settings file, so nothing was saved; save again "
                          "in a moment";
                return false;
            }
            textRead = Text();
            edit(*this);
            text = Text();
            return true;
        });
}

} // namespace HalvaneLauncher
