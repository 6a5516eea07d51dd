#ifndef _WIN32
#include "platform/private_folder.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace HalvaneLauncher::platform {

bool MakePrivateFolder(const QString& path, QString& error)
{
    // The mode is masked by the umask, which can only take rights away.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        error = QStringLiteral("Could not create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool IsOwnerOnlyFolder(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace HalvaneLauncher::platform
#endif
