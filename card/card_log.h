#pragma once
// The card store's log: one line per message on standard error. Level 0
// notices, 1 information, 2 warnings, 3 errors, 4 fatal (printed, then abort).
#include <fmt/format.h>
#include <string_view>

namespace virezu::card {

inline constexpr int kLogNotice = 0;
inline constexpr int kLogInfo = 1;
inline constexpr int kLogWarning = 2;
inline constexpr int kLogError = 3;
inline constexpr int kLogFatal = 4;

// Writes the text and a line feed; level and module are not printed.
void LogToStderr(int level, const char* module, const char* text, size_t length);

class LogModule
{
public:
    explicit constexpr LogModule(const char* name) : name_(name) {}

    const char* Name() const { return name_; }

    template <typename... Args> void Report(int level, std::string_view format, const Args&... args) const
    {
        if (level < MinimumLevel())
            return;
        std::string text;
        try {
            text = fmt::format(fmt::runtime(format), args...);
        } catch (const fmt::format_error&) {
            // A message that cannot be formatted is printed as written.
            text.assign(format);
        }
        LogToStderr(level, name_, text.data(), text.size());
    }

    static int MinimumLevel();

private:
    const char* name_;
};

[[noreturn]] void ReportFatalAndAbort(const LogModule& module, std::string_view message);

} // namespace virezu::card
