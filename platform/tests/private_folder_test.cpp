// The update's work folder must pass the update step's own check: only this user
// may write to it, whatever the folder above lets others do.
#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>

#include <vector>
#else
#include <sys/stat.h>
#endif

namespace HalvaneLauncher::testing {
namespace {

#ifdef _WIN32
// Gives back the raw bytes of a TOKEN_USER. Its User.Sid points at a SID stored further on in the
// same buffer, so the vector must stay alive for as long as that pointer is used.
std::vector<unsigned char> CurrentUser()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    // Called without a buffer, this fails on purpose and only stores the size needed; the second
    // call, whose result is checked, fills the vector.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    return user;
}

// The folder's access list as read back through a handle to it.
void ExpectOwnerOnly(const QString& path)
{
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and READ_CONTROL is the
    // right that reading the access list takes.
    const HANDLE folder = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                      READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The list returned in dacl lies inside descriptor: the handle can be closed right away, but
    // descriptor is freed only after the last entry has been looked at.
    const DWORD read = GetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                       nullptr, &descriptor);
    CloseHandle(folder);
    ASSERT_EQ(read, static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    // A null list grants everyone full access, while an empty one grants nobody any, so null has
    // to be ruled out before AceCount is read.
    ASSERT_NE(dacl, nullptr) << "no access list: everyone may do anything";
    // Wine keeps no access list, only the Unix mode it turns into one for the owner and
    // SYSTEM: there only that no one else is let in can be seen.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (!wine) {
        EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "inherits from the folder above";
        EXPECT_EQ(dacl->AceCount, 1);
    }
    PSID system = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
    const std::vector<unsigned char> user = CurrentUser();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // The entry's type decides its layout, so it is checked before the cast to
        // ACCESS_ALLOWED_ACE.
        ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // SidStart is only the first part of the SID, the rest follows it within the entry, so its
        // address serves as the SID to compare.
        EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid) ||
                    (wine && EqualSid(&allowed->SidStart, system)))
            << "an entry for someone else";
    }
    FreeSid(system);
    LocalFree(descriptor);
}
#endif

TEST(PrivateFolder, OnlyTheUserMayUseItWhateverTheFolderAbove)
{
    QTemporaryDir above;
    ASSERT_TRUE(above.isValid());
    const QString path = above.filePath("Halvane-update-1");
    QString error;
    ASSERT_TRUE(platform::MakePrivateFolder(path, error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(path).isDir());
#ifdef _WIN32
    ExpectOwnerOnly(path);
#else
    struct stat status{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask keeps the set-user-ID, set-group-ID and sticky bits too: a folder with mode 02700
    // would fail here, although its nine permission bits are right.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
#endif
}

TEST(PrivateFolder, RefusesWhatAlreadyStandsThereAndAMissingParent)
{
    QTemporaryDir above;
    ASSERT_TRUE(above.isValid());
    QFile file(above.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QDir(above.path()).mkdir("folder"));
    // The last name lacks its parent: a call that made parents on the way, as QDir::mkpath does,
    // would succeed and so fail the test.
    for (const char* name : {"file", "folder", "missing/inner"}) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(platform::MakePrivateFolder(above.filePath(name), error));
        EXPECT_TRUE(error.contains(above.filePath(name))) << error.toStdString();
    }
}

} // namespace
} // namespace HalvaneLauncher::testing
