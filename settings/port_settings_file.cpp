#include "settings/port_settings_file.h"

#include "platform/file_lock.h"
#include "platform/file_sync.h"
#include "platform/file_target.h"

#include <fstream>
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

bool WriteFlushedFile(const std::filesystem::path& file, std::string_view data)
{
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out)
            return false;
        out.close();
        if (out.fail())
            return false;
    }
    // The rename must never make visible a file whose data is still in the cache.
    std::string ignored;
    return platform::FlushFileToDisk(file, ignored);
}

} // namespace

SettingsSaveOps SettingsSaveOps::Real()
{
    SettingsSaveOps ops;
    ops.writeFlushed = WriteFlushedFile;
    ops.replace = [](const std::filesystem::path& staged, const std::filesystem::path& target) {
        std::string ignored;
        return platform::ReplaceKeepingPermission(staged, target, ignored);
    };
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
    lines.clear();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return true;
    if (status.type() == std::filesystem::file_type::directory) {
        error = "it is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "it cannot be opened";
        return false;
    }
    // Read one byte past the limit, so a file that grows meanwhile is refused too.
    std::string content;
    char buffer[16384];
    while (content.size() <= kMaxSettingsFileBytes && (in.read(buffer, sizeof buffer) || in.gcount() > 0))
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        error = "it cannot be read";
        return false;
    }
    if (content.size() > kMaxSettingsFileBytes) {
        error = "it is larger than 8 MiB, far more than any settings file; it is left as it is";
        return false;
    }
    SplitLines(content);
    return true;
}

void PortSettingsFile::SplitLines(std::string_view text)
{
    lines.clear();
    if (text.empty())
        return;
    if (text.find('\n') != std::string_view::npos)
        crlf = text.find("\r\n") != std::string_view::npos;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // In an LF file a CR left at a line's end would be written back as
        // CR LF, and the file would then read as CR LF.
        while (!crlf && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (lf == std::string_view::npos)
            break;
        pos = lf + 1;
    }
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
                rewritten += ' ';
                rewritten += parsed.comment;
            }
            lines[i] = std::move(rewritten);
            return;
        }
    }

    std::string newLine = key + "=" + value;
    const std::size_t marker = MarkerIndex(lines);
    if (IsVrKey(key)) {
        if (marker == lines.size()) {
            lines.emplace_back(kVrMarkerLine);
            lines.push_back(std::move(newLine));
            return;
        }
        std::size_t insertAt = marker + 1;
        for (std::size_t i = marker + 1; i < lines.size(); ++i) {
            if (IsVrKey(ParseSettingLine(lines[i]).key))
                insertAt = i + 1;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(newLine));
        return;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(marker), std::move(newLine));
}

std::string PortSettingsFile::Text() const
{
    const std::string_view end = crlf ? "\r\n" : "\n";
    std::size_t size = 0;
    for (const std::string& line : lines)
        size += line.size() + end.size();
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines) {
        std::string_view body = line;
        while (!crlf && !body.empty() && body.back() == '\r')
            body.remove_suffix(1);
        text += body;
        text += end;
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
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec); // a failure shows in the next step

    // The player's link stays and the file it names is updated; the staged
    // file and the lock sit beside that file, so the rename stays in its folder.
    std::filesystem::path target;
    std::string linkError;
    if (!platform::ResolveLinkTarget(path, target, linkError)) {
        error = "cannot follow the link to the settings file: " + linkError;
        return false;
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
        error = "cannot write the settings file";
        return false;
    }

    std::string text;
    if (!compose(target, text, error))
        return false;

    // Something other than a file at the staging name is not ours to remove.
    const std::filesystem::file_status stagedStatus = std::filesystem::symlink_status(staged, ec);
    const bool stagedIsForeign = stagedStatus.type() != std::filesystem::file_type::not_found &&
                                 stagedStatus.type() != std::filesystem::file_type::regular;
    const auto removeStaged = [&] {
        if (!stagedIsForeign) {
            std::error_code ignored;
            std::filesystem::remove(staged, ignored);
        }
    };

    if (stagedIsForeign || !ops.writeFlushed(staged, text)) {
        removeStaged();
        error = "cannot write the settings file";
        return false;
    }
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (ops.replace(staged, target))
            return true;
        ops.sleep(kReplacePause);
    }
    removeStaged();
    error = "cannot replace the settings file";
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
    return Update(path, edit, textRead, error, SettingsSaveOps::Real());
}

bool PortSettingsFile::Update(const std::filesystem::path& path,
                              const std::function<void(PortSettingsFile&)>& edit, std::string& textRead,
                              std::string& error, const SettingsSaveOps& ops)
{
    // Read under the lock: a file read before it may already be stale, and
    // writing it back whole would undo another writer's keys.
    return ReplaceSettingsFile(
        path, error, ops, [&](const std::filesystem::path& target, std::string& text, std::string& failure) {
            std::string reason;
            if (!Load(target, reason)) {
                failure = "cannot read the settings file: " + reason;
                return false;
            }
            textRead = Text();
            edit(*this);
            text = Text();
            return true;
        });
}

} // namespace HalvaneLauncher
