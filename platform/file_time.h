#pragma once
// File times as plain numbers: nanoseconds since the Unix epoch on every
// system. file_time_type's own epoch belongs to the standard library (2174
// with libstdc++, 1601 with MSVC), so its raw count must never be stored,
// compared across systems or handed to anything else.
#include <cstdint>
#include <filesystem>

namespace HalvaneLauncher::platform {

// Saturates at the int64_t limits instead of overflowing.
int64_t FileTimeToUnixNs(std::filesystem::file_time_type time);
std::filesystem::file_time_type FileTimeFromUnixNs(int64_t ns);

} // namespace HalvaneLauncher::platform
