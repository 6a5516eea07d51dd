// Halvane.exe as Windows sees it: its icon in Explorer, its version in the file's
// properties, and its manifest (long paths, per-monitor DPI, common controls 6).
#include "theme/theme.h"

#include <QString>
#include <QStringList>

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace HalvaneLauncher::testing {
namespace {

// Each char becomes one wchar_t with no code page conversion, so the text has to be plain ASCII.
std::wstring Wide(const char* text)
{
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

TEST(LauncherResources, IconVersionAndManifestAreBuiltIn)
{
    const std::wstring exe = Wide(HALVANE_LAUNCHER_EXE);
    // Both flags map the program for its resources alone: none of its code runs, and its imports
    // are not loaded.
    const HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot read " << HALVANE_LAUNCHER_EXE;

    int icons = 0;
    // The callback captures nothing, since only such a lambda converts to the plain function
    // pointer the call takes; the counter reaches it as an integer holding the address of `icons`.
    EnumResourceNamesW(
        module, MAKEINTRESOURCEW(14), // RT_GROUP_ICON
        [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
            ++*reinterpret_cast<int*>(count);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&icons));
    EXPECT_EQ(icons, 1);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(3)), nullptr); // RT_ICON

    // The icon has a picture of its own for each size Windows shows it at, and each of them
    // loads at that size: a title bar or a list does not scale the 256-pixel one down.
    const HRSRC groupInfo = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    ASSERT_NE(groupInfo, nullptr);
    // A locked resource points into the mapped module: there is nothing to release, but it is
    // valid only until FreeLibrary.
    auto* group = static_cast<BYTE*>(LockResource(LoadResource(module, groupInfo)));
    ASSERT_NE(group, nullptr);
    // The directory starts with three WORDs, reserved, type and count, which puts the count at
    // byte 4.
    const WORD count = *reinterpret_cast<const WORD*>(group + 4);
    std::vector<int> sides;
    for (WORD i = 0; i < count; ++i) {
        // Entries are 14 packed bytes after the 6-byte header, so the third one (i = 2) starts at
        // byte 34.
        const BYTE* entry = group + 6 + 14 * i; // width, height, colours, reserved, planes, bits, size, id
        // A side is stored in one byte, which cannot hold 256; the format writes 0 for it.
        sides.push_back(entry[0] == 0 ? 256 : entry[0]);
        EXPECT_EQ(entry[1], entry[0]);
        EXPECT_EQ(*reinterpret_cast<const WORD*>(entry + 6), 32) << "bits a pixel at " << sides.back();
    }
    // The order counts too: the pictures have to lie in the directory from smallest to largest.
    EXPECT_EQ(sides, (std::vector<int>{16, 32, 48, 256}));
    for (const int side : {16, 32, 48, 256}) {
        SCOPED_TRACE(side);
        // The lookup returns the best fit, not necessarily an exact one; that each size exists is
        // settled by the comparison of `sides` above.
        const int id = LookupIconIdFromDirectoryEx(group, TRUE, side, side, LR_DEFAULTCOLOR);
        ASSERT_NE(id, 0);
        const HRSRC pictureInfo = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
        ASSERT_NE(pictureInfo, nullptr);
        const HICON icon = CreateIconFromResourceEx(static_cast<BYTE*>(LockResource(LoadResource(module, pictureInfo))),
                                                    SizeofResource(module, pictureInfo), TRUE, 0x00030000, side,
                                                    side, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr);
        ICONINFO parts{};
        // GetIconInfo makes new bitmaps that belong to the caller, so both are deleted below,
        // apart from the icon itself.
        ASSERT_TRUE(GetIconInfo(icon, &parts));
        BITMAP bitmap{};
        // A monochrome icon has no colour bitmap; its mask is then measured, which is as wide as
        // the icon though twice as high.
        ASSERT_NE(GetObjectW(parts.hbmColor ? parts.hbmColor : parts.hbmMask, sizeof bitmap, &bitmap), 0);
        EXPECT_EQ(bitmap.bmWidth, side);
        DeleteObject(parts.hbmColor);
        DeleteObject(parts.hbmMask);
        DestroyIcon(icon);
    }

    // Number 1 is the manifest Windows applies when it starts a program.
    const HRSRC manifestInfo = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(manifestInfo, nullptr) << "no manifest";
    const HGLOBAL manifestData = LoadResource(module, manifestInfo);
    // Resource data has no terminating zero, so the length comes from the resource's size.
    const std::string manifest(static_cast<const char*>(LockResource(manifestData)), SizeofResource(module, manifestInfo));
    // The texts are matched to the letter, spacing included. The PerMonitorV2 one stops before the
    // closing tag, so further fallback values may follow it.
    for (const char* expected :
         {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
          "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2",
          "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
          "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"})
        EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
    FreeLibrary(module);

    DWORD handle = 0;
    // The version calls open the file by its path and do not need the module freed above.
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
    ASSERT_GT(size, 0u) << "no version details";
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
    wchar_t* product = nullptr;
    UINT length = 0;
    // 040904B0 is the block for US English in Unicode. The pointer returned leads into `info`,
    // which has to outlive it.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                               reinterpret_cast<void**>(&product), &length));
    EXPECT_EQ(QString::fromWCharArray(product), LauncherVersion());
    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD holds two parts of 16 bits: 2.0.0.1008 is 0x00020000 in the high one and
    // 0x000003F0 in the low one.
    const QString fileVersion = QStringLiteral("%1.%2.%3.%4")
                                    .arg(HIWORD(fixed->dwFileVersionMS))
                                    .arg(LOWORD(fixed->dwFileVersionMS))
                                    .arg(HIWORD(fixed->dwFileVersionLS))
                                    .arg(LOWORD(fixed->dwFileVersionLS));
    // 2.0.0-beta.8 is 2.0.0.1008, below 2.0.0 at 2.0.0.3000: Windows, and whatever installs over
    // the program, takes a beta for older than its release.
    EXPECT_EQ(fileVersion, HALVANE_FILE_VERSION);
    EXPECT_EQ(fileVersion, QStringLiteral("%1.%2.%3.%4")
                               .arg(HIWORD(fixed->dwProductVersionMS))
                               .arg(LOWORD(fixed->dwProductVersionMS))
                               .arg(HIWORD(fixed->dwProductVersionLS))
                               .arg(LOWORD(fixed->dwProductVersionLS)));
    const QStringList release = QString(HALVANE_RELEASE_FILE_VERSION).split('.');
    // Packed into 64 bits with the major part on top, versions compare as plain numbers:
    // 2.0.0.1008 and 2.0.0.3000 differ only in the lowest 16 bits, 0x03F0 against 0x0BB8.
    const quint64 ours = (quint64(fixed->dwFileVersionMS) << 32) | fixed->dwFileVersionLS;
    const quint64 itsRelease = (quint64(release.value(0).toUInt()) << 48) | (quint64(release.value(1).toUInt()) << 32) |
                               (quint64(release.value(2).toUInt()) << 16) | release.value(3).toUInt();
    // A hyphen in the version marks a pre-release, which must sort strictly below its release;
    // without one the two must be equal.
    if (LauncherVersion().contains('-'))
        EXPECT_LT(ours, itsRelease) << fileVersion.toStdString() << " against " << HALVANE_RELEASE_FILE_VERSION;
    else
        EXPECT_EQ(ours, itsRelease);
}

} // namespace
} // namespace HalvaneLauncher::testing
