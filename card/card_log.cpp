/*
 * Prints log messages to standard error one line at a time and flushes after each, so a fatal
 * message is out before the process aborts.
 */
#include "card/card_log.h"

#include <cstdio>
#include <cstdlib>

namespace virezu::card {

namespace {

// Nothing raises it: every level is printed.
const int g_minimumLevel = 0;

} // namespace

void LogToStderr(int, const char*, const char* text, size_t length)
{
    std::fprintf(stderr, "%.*s\n", int(length), text);
    std::fflush(stderr);
}

int LogModule::MinimumLevel()
{
    return g_minimumLevel;
}

void ReportFatalAndAbort(const LogModule& module, std::string_view message)
{
    module.Report(kLogFatal, "{}", message);
    std::abort();
}

} // namespace virezu::card
