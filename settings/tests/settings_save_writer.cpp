// Saves a tagged settings file again and again, as a second launcher would.
// Usage: settings_save_writer <ini> <tag> <lines> <saves>
#include "settings/tests/settings_writer_text.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <ini> <tag> <lines> <saves>\n", argv[0]);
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
