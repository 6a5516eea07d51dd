// An update package as a download might deliver it, through the check made before unpacking.
#include "updater/apply_update/package_check.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace fs = std::filesystem;
    // The process id keeps fuzzers running side by side off each other's file; each input
    // overwrites the last one.
    static const fs::path file =
        fs::temp_directory_path() / ("halvane-package-fuzz-" + std::to_string(::getpid()) + ".zip");
    {
        // The inner block closes the stream, so the check reads the bytes in full.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string error;
    HalvaneLauncher::update::ExamineUpdateArchive(file, "/nonexistent/extracted", error);
    std::error_code ec;
    // With ec a failed removal does not throw.
    fs::remove(file, ec);
    return 0;
}
