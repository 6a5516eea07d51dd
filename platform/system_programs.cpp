/*
 * Gives the paths from which curl and PowerShell are started. On Windows a fixed tail is joined to
 * the SystemRoot text, without a look at the disk; elsewhere PATH is searched.
 */
#include "platform/system_programs.h"

#include "platform/environment.h"
#include "platform/path_text.h"

#ifndef _WIN32
#include <QStandardPaths>
#include <QString>
#endif

#include <string>

namespace HalvaneLauncher::platform {

namespace {

#ifndef _WIN32
std::filesystem::path FromPath(const char* name)
{
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    // Nothing found gives the bare name, so the result is not empty and the failure shows when the
    // program is started.
    return found.isEmpty() ? std::filesystem::path(name) : PathFromUtf8(found.toStdString());
}
#endif

} // namespace

std::filesystem::path SystemProgramUnder(std::string_view systemRoot, std::string_view relative)
{
    // The fallback also keeps `text` from being empty, which back() below requires.
    std::string text(systemRoot.empty() ? std::string_view("C:/Windows") : systemRoot);
    if (text.back() != '/' && text.back() != '\\')
        text += '/';
    text += relative;
    return PathFromUtf8(text);
}

std::filesystem::path CurlProgram()
{
#ifdef _WIN32
    return SystemProgramUnder(EnvironmentText("SystemRoot"), "System32/curl.exe");
#else
    return FromPath("curl");
#endif
}

std::filesystem::path PowerShellProgram()
{
#ifdef _WIN32
    return SystemProgramUnder(EnvironmentText("SystemRoot"),
                              "System32/WindowsPowerShell/v1.0/powershell.exe");
#else
    return FromPath("pwsh");
#endif
}

} // namespace HalvaneLauncher::platform
