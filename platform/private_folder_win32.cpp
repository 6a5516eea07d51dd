#ifdef _WIN32
#include "platform/private_folder.h"

#include "platform/win32_error_text.h"

#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <vector>

namespace HalvaneLauncher::platform {

namespace {

QString Failure(const QString& path, const char* what, DWORD code)
{
    return QStringLiteral("Could not create %1 (%2): %3")
        .arg(path, QString::fromLatin1(what), QString::fromStdString(Win32ErrorText(code)));
}

} // namespace

bool MakePrivateFolder(const QString& path, QString& error)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = Failure(path, "the user is unknown", GetLastError());
        return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size ? size : 1);
    const bool known = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    const DWORD userError = GetLastError();
    CloseHandle(token);
    if (!known) {
        error = Failure(path, "the user is unknown", userError);
        return false;
    }

    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    PACL acl = nullptr;
    if (const DWORD code = SetEntriesInAclW(1, &access, nullptr, &acl); code != ERROR_SUCCESS) {
        error = Failure(path, "no access list", code);
        return false;
    }
    const std::unique_ptr<ACL, decltype(&LocalFree)> ownedAcl(acl, &LocalFree);

    // Protected: the folder above passes nothing on to it.
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        error = Failure(path, "no security descriptor", GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
    if (!CreateDirectoryW(reinterpret_cast<const wchar_t*>(path.utf16()), &attributes)) {
        error = Failure(path, "the folder", GetLastError());
        return false;
    }
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
