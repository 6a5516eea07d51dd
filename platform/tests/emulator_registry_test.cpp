/*
 * Checks where the emulator's own user folders are looked for and how a text value is read from
 * the user's part of the registry. The folder test works on paths alone and runs everywhere. The
 * registry tests run on Windows against a real key, which the fixture makes before the test and
 * deletes after it.
 */
#include "platform/emulator_registry.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;

TEST(EmulatorOwnFolders, RegistryThenDataHomeThenDotFolder)
{
    // Only the paths matter: nothing is created.
    const fs::path base = fs::temp_directory_path() / "halvane-emulator-facts";
    const fs::path home = base / "home";
    EXPECT_TRUE(EmulatorOwnUserFolders({}).empty());

    EmulatorFolderFacts facts;
    facts.registryFolder = base / "reg";
    facts.xdgDataHome = base / "data";
    facts.home = home;
    facts.documents = base / "docs"; // never one of the emulator's own
    // Comparing whole vectors fixes the order as well as the content, and shows that `documents`
    // adds nothing.
    EXPECT_EQ(EmulatorOwnUserFolders(facts),
              (std::vector<fs::path>{base / "reg", base / "data" / "dolphin-emu", home / ".dolphin-emu"}));
    // An empty registry folder drops its entry, but an empty data home is replaced by
    // ".local/share" under home, so two entries remain.
    facts.registryFolder.clear();
    facts.xdgDataHome.clear();
    EXPECT_EQ(EmulatorOwnUserFolders(facts),
              (std::vector<fs::path>{home / ".local" / "share" / "dolphin-emu", home / ".dolphin-emu"}));
}

#ifdef _WIN32

// A key of this test alone, removed afterwards.
class RegistryText : public ::testing::Test
{
protected:
    RegistryText()
    {
        // The process id keeps test runs at the same time out of each other's key.
        const std::wstring name = L"Software\\HalvaneTest-" + std::to_wstring(::GetCurrentProcessId());
        // Copied unit by unit, which loses nothing: wchar_t and char16_t are both 16 bits wide on
        // Windows.
        subKey.assign(name.begin(), name.end());
        ::RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr);
    }
    ~RegistryText() override
    {
        ::RegCloseKey(key);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(subKey.begin(), subKey.end()).c_str());
    }

    // The registry wants the size in bytes with the ending null counted, hence the + 1.
    void Put(const wchar_t* name, DWORD type, const std::wstring& text)
    {
        ::RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    fs::path Read(const char16_t* name) { return UserRegistryText(subKey, name, 259); }

    std::u16string subKey;
    HKEY key = nullptr;
};

TEST_F(RegistryText, OnlyTextValuesAndExpandableOnesExpanded)
{
    Put(L"plain", REG_SZ, L"D:\\Dolphin\\User");
    ::SetEnvironmentVariableW(L"HALVANE_REG_TEST", L"C:\\Users\\J\u00f6rg");
    Put(L"expand", REG_EXPAND_SZ, L"%HALVANE_REG_TEST%\\Dolphin");
    Put(L"empty", REG_SZ, L"");
    const DWORD number = 42;
    ::RegSetValueExW(key, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    // The length is given because the text has nulls inside and would otherwise end at the first.
    // Put adds one more null, which closes the list.
    Put(L"multi", REG_MULTI_SZ, std::wstring(L"D:\\a\0D:\\b\0", 10));
    // With the limit of 259 that Read passes, 258 characters must come back whole, while the 300
    // below must give an empty path, not a shortened one.
    Put(L"fits", REG_SZ, std::wstring(258, L'x'));
    Put(L"long", REG_SZ, std::wstring(300, L'x'));

    EXPECT_EQ(Read(u"plain"), fs::path(L"D:\\Dolphin\\User"));
    EXPECT_EQ(Read(u"expand"), fs::path(L"C:\\Users\\J\u00f6rg\\Dolphin"));
    EXPECT_TRUE(Read(u"empty").empty());
    EXPECT_TRUE(Read(u"number").empty());
    EXPECT_TRUE(Read(u"multi").empty());
    EXPECT_EQ(Read(u"fits"), fs::path(std::wstring(258, L'x')));
    EXPECT_TRUE(Read(u"long").empty());
    EXPECT_TRUE(Read(u"missing").empty());
    // A missing key reads like a missing value: empty, with no error to tell them apart.
    EXPECT_TRUE(UserRegistryText(u"Software\\HalvaneTest-no-such-key", u"plain", 259).empty());
}

#endif

} // namespace
} // namespace HalvaneLauncher::platform
