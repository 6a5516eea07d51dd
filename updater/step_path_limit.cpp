/*
 * Works out from a package's directory, before anything is unpacked, which paths the update step
 * will need, and records the first one that is too long. CheckStepPaths walks the entries twice:
 * once for the unpacked copies, finding the launcher's folder on the way, then for the installed,
 * backup and set-aside places of the files below that folder. Both walks share one StepPathCheck
 * through Checker. The returned bool only says whether the directory could be read, so a caller
 * must also look at `check.fits` before using StepPathTooLongText.
 */
#include "updater/step_path_limit.h"

#include "settings/path_convert.h"
#include "updater/apply_update/central_directory.h"

#include <QCoreApplication>
#include <QDir>

#include <string>
#include <vector>

namespace HalvaneLauncher {

namespace {

// As many as the step takes; a package with more is refused by the step itself.
constexpr std::size_t kMaxEntries = 20000;

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::UpdateDialog", text);
}

// Windows counts UTF-16 units; an entry not marked UTF-8 is read one character a byte.
QString EntryName(const update::DirectoryRecord& record)
{
    QString name = record.utf8Flag ? QString::fromUtf8(record.name.data(), qsizetype(record.name.size()))
                                   : QString::fromLatin1(record.name.data(), qsizetype(record.name.size()));
    // From here on names hold only backslashes, which the later searches for folders rely on.
    return name.replace(u'/', u'\\');
}

class Checker
{
public:
    Checker(const StepPathLimit& limit, StepPathCheck& check) : limit(limit), check(check) {}

    // `path` with `room` more characters for a name made from it; its folders too.
    void File(const QString& path, int room = 0)
    {
        // The room counts for the file alone: with 40 of room, a path of 225 characters needs 265,
        // while its folder is measured as it stands.
        Fits(path, path.size() + room, limit.file);
        const qsizetype slash = path.lastIndexOf(u'\\');
        if (slash > 0)
            Folder(path.left(slash));
    }
    void Folder(const QString& path) { Fits(path, path.size(), limit.folder); }

private:
    void Fits(const QString& path, qsizetype length, int most)
    {
        // The first misfit stays, a limit of 0 or less is off, and a length equal to the limit
        // still fits.
        if (!check.fits || most <= 0 || length <= most)
            return;
        check.fits = false;
        check.path = path;
        check.length = int(length);
        check.limit = most;
    }

    const StepPathLimit& limit;
    StepPathCheck& check;
};

} // namespace

bool CheckStepPaths(const QString& archive, const QString& workDir, const QString& installDir,
                    const StepPathLimit& limit, StepPathCheck& check, QString& error)
{
    // A misfit left from an earlier call would make Fits skip every path.
    check = StepPathCheck();
    if (limit.file <= 0 && limit.folder <= 0)
        return true;
    std::vector<update::DirectoryRecord> records;
    std::string readError;
    if (update::ReadCentralDirectory(ToPath(archive), kMaxEntries, records, readError) !=
        update::DirectoryResult::Read) {
        // An empty reason is taken to mean that the entry limit was passed.
        error = readError.empty() ? Tr("The update package holds too many files.") : QString::fromStdString(readError);
        return false;
    }
    const auto trimmed = [](QString path) {
        path = QDir::toNativeSeparators(QDir::cleanPath(path)).replace(u'/', u'\\');
        // Each join below adds its own backslash, so "C:\" becomes "C:" here and the count is not
        // one too high.
        while (path.size() > 1 && path.endsWith(u'\\'))
            path.chop(1);
        return path;
    };
    const QString work = trimmed(workDir);
    const QString target = trimmed(installDir);
    const QString extract = work + QStringLiteral("\\extracted");
    Checker checker(limit, check);

    // The package's install folder: where its one launcher lies.
    QString source;
    int launchers = 0;
    for (const update::DirectoryRecord& record : records) {
        const QString name = EntryName(record);
        if (name.endsWith(u'\\')) {
            // A folder is measured without its closing backslash.
            checker.Folder(extract + u'\\' + name.chopped(1));
            continue;
        }
        checker.File(extract + u'\\' + name);
        const qsizetype slash = name.lastIndexOf(u'\\');
        // Windows finds it, and the folders on its way, whatever the letters' case.
        if (name.mid(slash + 1).compare(QLatin1String("Halvane.exe"), Qt::CaseInsensitive) == 0) {
            ++launchers;
            // Keeps the closing backslash: "top\Halvane.exe" gives "top\", and a launcher at the
            // root gives an empty prefix, which every entry matches.
            source = name.left(slash + 1);
        }
    }
    // Without exactly one the step stops before it installs anything.
    if (launchers != 1)
        return true;
    for (const update::DirectoryRecord& record : records) {
        const QString name = EntryName(record);
        if (name.endsWith(u'\\') || !name.startsWith(source, Qt::CaseInsensitive))
            continue;
        const QString relative = name.mid(source.size());
        // Entries below "user" were measured only as unpacked files; no installed, backup or
        // set-aside path is counted for them.
        if (relative.section(u'\\', 0, 0).compare(QLatin1String("user"), Qt::CaseInsensitive) == 0)
            continue;
        checker.File(target + u'\\' + relative, kStepTemporaryNameRoom);
        checker.File(work + QStringLiteral("\\backup\\") + relative);
        checker.File(work + QStringLiteral("\\incomplete\\") + relative);
    }
    return true;
}

QString StepPathTooLongText(const StepPathCheck& check)
{
    return Tr("Halvane's folder is too deep for the Windows update helper: updating it needs a path of %1 "
              "characters (%2), and Windows PowerShell takes at most %3. Your installation has not changed. "
              "Move Halvane to a folder with a shorter path and install again, or use \"Open GitHub releases\" "
              "to download the update and install it by hand.")
        .arg(check.length)
        .arg(check.path)
        .arg(check.limit);
}

} // namespace HalvaneLauncher
