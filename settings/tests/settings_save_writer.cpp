// A second launcher saving the settings file again and again.
// Usage: settings_save_writer <ini> <tag> <lines> <saves>
//          saves a whole tagged file each time
//        settings_save_writer --edit <ini> <tag> <saves> <key>...
//          sets each key to "<tag>-<n>" in save n (1 to saves), as Save Settings
//          does with the keys the player changed
//        settings_save_writer --game <ini> <lines> <rewrites>
//          rewrites the file in place as the game does, without the lock:
//          truncates it, writes half, then the rest, pausing in between, and
//          rests before the next rewrite; the lines of other keys it found
//          are written back after its own
#include "settings/tests/settings_writer_text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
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

int RewriteInPlace(const char* ini, int lines, int rewrites)
{
    using std::chrono::milliseconds;
    for (int n = 1; n <= rewrites; ++n) {
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += "key_" + std::to_string(i) + "=game-" + std::to_string(n) + "\n";
        // As a game that keeps the keys it does not know.
        std::ifstream in(ini, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!in.eof() && !line.empty() && line.rfind("key_", 0) != 0)
                text += line + "\n";
        }
        in.close();
        const std::size_t half = text.size() / 2 + 3; // inside a line
        std::ofstream out(ini, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::fprintf(stderr, "rewrite %d: cannot open %s\n", n, ini);
            return 1;
        }
        std::this_thread::sleep_for(milliseconds(1));
        out.write(text.data(), static_cast<std::streamsize>(half));
        out.flush();
        std::this_thread::sleep_for(milliseconds(1));
        out.write(text.data() + half, static_cast<std::streamsize>(text.size() - half));
        out.close();
        std::this_thread::sleep_for(milliseconds(8));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--game") == 0)
        return RewriteInPlace(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc >= 6 && std::strcmp(argv[1], "--edit") == 0)
        return EditKeys(argv[2], argv[3], std::atoi(argv[4]),
                        std::vector<std::string>(argv + 5, argv + argc));
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <ini> <tag> <lines> <saves>\n       %s --edit <ini> <tag> <saves> <key>...\n"
                     "       %s --game <ini> <lines> <rewrites>\n",
                     argv[0], argv[0], argv[0]);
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
