/*
 * Gives the current time and local time text; SaveClockNow and ScopedSaveClock both work on one
 * replaceable clock function.
 */
#include "saves/save_clock.h"

#include <chrono>
#include <ctime>

namespace HalvaneLauncher {
namespace {

std::function<int64_t()>& Clock()
{
    static std::function<int64_t()> clock;
    return clock;
}

} // namespace

int64_t SaveClockNow()
{
    // Empty while no clock is installed; the system clock then answers.
    if (Clock())
        return Clock()();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string FormatLocalTime(int64_t t, const char* format)
{
    const std::time_t value = static_cast<std::time_t>(t);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &value) != 0)
        return {};
#else
    if (!localtime_r(&value, &local))
        return {};
#endif
    char text[64] = {};
    // Text that needs more than 63 characters gives length 0, hence an empty string.
    const size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

ScopedSaveClock::ScopedSaveClock(std::function<int64_t()> clock) : previous_(Clock())
{
    Clock() = std::move(clock);
}

// Scopes must end in reverse order, as each restores the clock it found.
ScopedSaveClock::~ScopedSaveClock()
{
    Clock() = std::move(previous_);
}

} // namespace HalvaneLauncher
