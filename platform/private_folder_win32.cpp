/*
 * Creates a folder whose access list names the current user alone, and judges whether an existing
 * folder is closed to writes by others. The list is built in memory and given to CreateDirectoryW,
 * so the folder does not exist for even a moment with wider rights. The check reads owner and list
 * back from the disk and answers false whenever something is missing or cannot be read, so a
 * failed query looks the same as an open folder.
 */
#ifdef _WIN32
#include "platform/private_folder.h"

#include "platform/win32_error_text.h"

#include <windows.h>

#include <aclapi.h>

#include <QDir>

#include <memory>
#include <vector>

namespace HalvaneLauncher::platform {

namespace {

QString Failure(const QString& path, const char* what, DWORD code)
{
    // One arg call fills all three places together, so a "%2" inside the path is not taken for a
    // placeholder.
    return QStringLiteral("Could not create %1 (%2): %3")
        .arg(path, QString::fromLatin1(what), QString::fromStdString(Win32ErrorText(code)));
}

// The current user's SID, in `storage`.
PSID CurrentUser(std::vector<unsigned char>& storage)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    // This call only reports the size needed. The SID returned at the end points into `storage`,
    // which the caller must keep as long as it uses the SID.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    storage.assign(size ? size : 1, 0);
    const bool known = GetTokenInformation(token, TokenUser, storage.data(), size, &size);
    CloseHandle(token);
    return known ? reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid : nullptr;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return IsWellKnownSid(sid, type) != FALSE;
}

} // namespace

bool IsOwnerOnlyFolder(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(native.utf16()));
    // The attributes are those of a link itself, not of its target, so the reparse flag is enough
    // to turn links and junctions away.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    std::vector<unsigned char> userStorage;
    const PSID user = CurrentUser(userStorage);
    if (!user)
        return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(reinterpret_cast<const wchar_t*>(native.utf16()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // `owner` and `dacl` point into this one block, so it has to live until the last entry is
    // checked.
    const std::unique_ptr<void, decltype(&LocalFree)> ownedDescriptor(descriptor, &LocalFree);
    // As the update step judges it: the user, the system and the administrators may write,
    // and own the folder.
    const auto trusted = [user](PSID sid) {
        return EqualSid(sid, user) || IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid);
    };
    // These two further SIDs stand for whoever owns or creates an object, not for a fixed account.
    // They are accepted in entries but not as the folder's owner.
    const auto trustedEntry = [&trusted](PSID sid) {
        return trusted(sid) || IsWellKnown(sid, WinCreatorOwnerSid) || IsWellKnown(sid, WinCreatorOwnerRightsSid);
    };
    if (!owner || !trusted(owner))
        return false;
    // No list at all lets everyone in, as a drive without permissions does.
    if (!dacl)
        return false;
    // On a folder the first two rights mean adding files and subfolders. WRITE_DAC and WRITE_OWNER
    // count as writing because their holder could grant itself the rest.
    constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                         WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    // An empty list passes, as it grants nobody anything; that differs from the null list refused
    // above.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // A denial only takes rights away, so it cannot open the folder to anyone.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        // An entry of a kind not read here could let anyone in.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // Others may hold read rights: an entry that lets all users list the folder passes, one
        // that also lets them add files does not. Inherit-only entries are judged like the rest.
        if ((allowed->Mask & kWriteRights) != 0 && !trustedEntry(&allowed->SidStart))
            return false;
    }
    return true;
}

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
    // Kept before CloseHandle can overwrite it.
    const DWORD userError = GetLastError();
    CloseHandle(token);
    if (!known) {
        error = Failure(path, "the user is unknown", userError);
        return false;
    }

    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    // Files and subfolders made inside later inherit the same entry.
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries a SID pointer instead of a name. It points into
    // `user`, which must outlive SetEntriesInAclW.
    access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    PACL acl = nullptr;
    if (const DWORD code = SetEntriesInAclW(1, &access, nullptr, &acl); code != ERROR_SUCCESS) {
        error = Failure(path, "no access list", code);
        return false;
    }
    // The descriptor below refers to this list without copying it, so it must stay allocated until
    // the folder is made.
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
