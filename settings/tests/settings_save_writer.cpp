// A second launcher saving the settings file again and again.
// Usage: settings_save_writer <ini> <tag> <lines> <saves>
//          saves a whole tagged file each time
//        settings_save_writer --edit <ini> <tag> <saves> <key>...
//          sets each key to "<tag>-<n>" in save n (1 to saves), as Save Settings
//          does with the keys the player changed
#include "settings/tests/settings_writer_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int EditKeys(const char* ini, const std::string& tag, int saves, const std::vector<std::string>& keys)
{
    for (int n = 1; n <= saves; ++n) {
        const std::string value = tag + "-" + std::to_string(n);
        HalvaneLauncher::PortSettingsFile file;
        std::string read;
        std::string error;
        const auto edit = [&](HalvaneLauncher::PortSettingsFile& f) {
            for (const std::string& key : keys)
                f.Set(key, value);
        };
        if (!file.Update(ini, edit, read, error)) {
            std::fprintf(stderr, "save %d failed: %s\n", n, error.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && std::strcmp(argv[1], "--edit") == 0)
        return EditKeys(argv[2], argv[3], std::atoi(argv[4]),
                        std::vector<std::string>(argv + 5, argv + argc));
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <ini> <tag> <lines> <saves>\n       %s --edit <ini> <tag> <saves> <key>...\n",
                     argv[0], argv[0]);
        return 2;
    }
    const HalvaneLauncher::PortSettingsFile file =
        HalvaneLauncher::testing::TaggedSettingsFile(argv[2], std::atoi(argv[3]));
    const int saves = std::atoi(argv[4]);
    for (int i = 0; i < saves; ++i) {
        std::string error;
        if (!file.Save(argv[1], error)) {
            std::fprintf(stderr, "save %d failed: %s\n", i, error.c_str());
            return 1;
        }
    }
    return 0;
}
