// Halvane.exe as Windows sees it: its icon in Explorer, its version in the file's
// properties, and its manifest (long paths, per-monitor DPI, common controls 6).
#include "theme/theme.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace HalvaneLauncher::testing {
namespace {

std::wstring Wide(const char* text)
{
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

TEST(LauncherResources, IconVersionAndManifestAreBuiltIn)
{
    const std::wstring exe = Wide(HALVANE_LAUNCHER_EXE);
    const HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot read " << HALVANE_LAUNCHER_EXE;

    int icons = 0;
    EnumResourceNamesW(
        module, MAKEINTRESOURCEW(14), // RT_GROUP_ICON
        [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
            ++*reinterpret_cast<int*>(count);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&icons));
    EXPECT_EQ(icons, 1);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(3)), nullptr); // RT_ICON

    const HRSRC manifestInfo = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(manifestInfo, nullptr) << "no manifest";
    const HGLOBAL manifestData = LoadResource(module, manifestInfo);
    const std::string manifest(static_cast<const char*>(LockResource(manifestData)), SizeofResource(module, manifestInfo));
    for (const char* expected :
         {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
          "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2",
          "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
          "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"})
        EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
    FreeLibrary(module);

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
    ASSERT_GT(size, 0u) << "no version details";
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
    wchar_t* product = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                               reinterpret_cast<void**>(&product), &length));
    EXPECT_EQ(QString::fromWCharArray(product), LauncherVersion());
    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const QStringList parts = LauncherVersion().split(QRegularExpression("[.-]"));
    // 2.0.0-beta.8 is 2.0.0.8: the last number counts the previews.
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), parts.value(0).toUInt());
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), parts.value(1).toUInt());
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), parts.value(2).toUInt());
    EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), parts.last().toUInt());
}

} // namespace
} // namespace HalvaneLauncher::testing
