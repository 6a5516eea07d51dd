#pragma once
// The time the writers stamp into a save, behind a seam so tests are exact.
#include <cstdint>
#include <functional>
#include <string>

namespace HalvaneLauncher {

// Seconds since 1970-01-01 UTC: the system clock, or the clock a test installed.
int64_t SaveClockNow();

// Local date and time of t formatted with strftime's format.
std::string FormatLocalTime(int64_t t, const char* format);

class ScopedSaveClock
{
public:
    explicit ScopedSaveClock(std::function<int64_t()> clock);
    ~ScopedSaveClock();
    ScopedSaveClock(const ScopedSaveClock&) = delete;
    ScopedSaveClock& operator=(const ScopedSaveClock&) = delete;

private:
    std::function<int64_t()> previous_;
};

} // namespace HalvaneLauncher
