#pragma once
// Launchers of a throw-away install started as programs of their own, as the player starts
// them: the test launcher (instance_launcher.cpp) as the install's Halvane.exe, each writing
// what becomes of its window into a log of its own.
#include "app/launcher_instance.h"
#include "tests/standin_game/test_install.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace HalvaneLauncher::testing {

namespace fs = std::filesystem;

inline QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

inline QStringList Lines(const fs::path& log)
{
    QFile file(Q(log));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

inline bool IsUp(const fs::path& log)
{
    return Lines(log).contains("up");
}

// The lines "box <title><TAB><text>" of the log, each as title and text.
inline std::vector<std::pair<QString, QString>> Boxes(const fs::path& log)
{
    std::vector<std::pair<QString, QString>> boxes;
    for (const QString& line : Lines(log))
        if (line.startsWith("box "))
            boxes.emplace_back(line.mid(4).section(u'\t', 0, 0),
                               line.section(u'\t', 1).replace(QStringLiteral("\\n"), QStringLiteral("\n")));
    return boxes;
}

// QProcess learns of the end only while it waits.
inline bool StillRuns(QProcess& launcher)
{
    return !launcher.waitForFinished(200) && launcher.state() == QProcess::Running;
}

inline void End(QProcess& launcher)
{
    if (launcher.state() != QProcess::NotRunning) {
        launcher.kill();
        launcher.waitForFinished(10000);
    }
}

// An install with the test launcher as its Halvane.exe. Its launchers meet in folders of the
// install's own: a temporary folder that every user may write to, as /tmp is, and a runtime
// folder and home of the player's.
struct LauncherInstall
{
    LauncherInstall()
    {
        fs::copy_file(HALVANE_INSTANCE_LAUNCHER_EXE, install.AppDir() / "Halvane.exe");
        fs::create_directories(shared);
        fs::create_directories(runtime);
        fs::create_directories(home);
#ifndef _WIN32
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::permissions(home, fs::perms::owner_all);
#endif
    }

    TestInstall install;
    const fs::path shared = install.Root() / "shared";
    const fs::path runtime = install.Root() / "runtime";
    const fs::path home = install.Root() / "home";
    int started = 0;

    fs::path Exe() const
    {
        return install.AppDir() / "Halvane.exe";
    }

    QProcessEnvironment Environment(const fs::path& log, bool minimize = false) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HALVANE_TEST_WINDOW_LOG", Q(log));
        environment.insert("TMPDIR", Q(shared));
        environment.insert("TEMP", Q(shared));
        environment.insert("TMP", Q(shared));
        environment.insert("XDG_RUNTIME_DIR", Q(runtime));
        environment.insert("HOME", Q(home));
        environment.remove("XDG_CACHE_HOME");
        if (minimize)
            environment.insert("HALVANE_TEST_MINIMIZE", "1");
        return environment;
    }

    fs::path NextLog()
    {
        return install.Root() / ("window-" + std::to_string(++started) + ".log");
    }

    // Starts the install's launcher; its window's log is returned through `log`. `extra` adds
    // to its environment; `program` and `arguments` start it through another program.
    std::unique_ptr<QProcess> Start(fs::path& log, bool minimize = false,
                                    const std::map<QString, QString>& extra = {}, const QString& program = {},
                                    const QStringList& arguments = {})
    {
        log = NextLog();
        auto launcher = std::make_unique<QProcess>();
        QProcessEnvironment environment = Environment(log, minimize);
        for (const auto& [name, value] : extra)
            environment.insert(name, value);
        launcher->setProcessEnvironment(environment);
        launcher->setProgram(program.isEmpty() ? Q(Exe()) : program);
        launcher->setArguments(arguments);
        launcher->setWorkingDirectory(Q(install.AppDir()));
        launcher->start();
        EXPECT_TRUE(launcher->waitForStarted(10000));
        return launcher;
    }

    // Every name a launcher of this install left in the places it was given, as the places
    // are listed now (the install's own folder and logs aside).
    std::vector<fs::path> Leftovers() const
    {
        std::vector<fs::path> names;
        for (const fs::path& place : {shared, runtime, home / ".cache" / "halvane-runtime"}) {
            std::error_code ec;
            for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().filename().string().rfind("halvane", 0) == 0)
                    names.push_back(it->path());
        }
#ifdef _WIN32
        // There the player's own place is the local application data, where the locks of every
        // other install lie too: only this install's is taken.
        const fs::path own =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdWString();
        const fs::path lock =
            own / L"Halvane" / (LauncherInstanceName(Q(install.AppDir())) + ".lock").toStdWString();
        if (fs::exists(fs::symlink_status(lock)))
            names.push_back(lock);
#endif
        return names;
    }
};

// The second launcher ends at once with success, and the first one's window, minimised by the
// player, is shown again and active.
inline void ExpectBroughtForward(LauncherInstall& install, QProcess& first, const fs::path& firstLog,
                                 const std::map<QString, QString>& extra = {})
{
    const int before = int(Lines(firstLog).size());
    fs::path secondLog;
    const std::unique_ptr<QProcess> second = install.Start(secondLog, false, extra);
    ASSERT_TRUE(second->waitForFinished(30000)) << "the second launcher stays";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_FALSE(IsUp(secondLog)) << "the second launcher showed a window";
    EXPECT_TRUE(WaitFor([&] {
        const QStringList lines = Lines(firstLog);
        return lines.size() > before && lines.contains("minimized=0 active=1") &&
               lines.lastIndexOf("minimized=0 active=1") >= before;
    })) << Lines(firstLog).join(" | ").toStdString();
    EXPECT_TRUE(StillRuns(first));
}

} // namespace HalvaneLauncher::testing
