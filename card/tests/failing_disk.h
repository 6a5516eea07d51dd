#pragma once
// Disk failures injected into the card's file writes, undone when the object
// goes (so a failed assertion cannot leave them on for the next test).
#include <string>

#include "card/card_file.h"

namespace virezu::card::testing {

// Every file sync fails with "disk went away": atomic writes fail at their last step.
class SyncFails
{
public:
    SyncFails() { SetFileSyncFunctionForTesting(&Fail); }
    ~SyncFails() { SetFileSyncFunctionForTesting(nullptr); }
    SyncFails(const SyncFails&) = delete;
    SyncFails& operator=(const SyncFails&) = delete;

private:
    static bool Fail(const std::string&, std::string& error)
    {
        error = "disk went away";
        return false;
    }
};

// Every durable replace of a file fails with "replace failed".
class ReplaceFails
{
public:
    ReplaceFails() { SetFileReplaceFunctionForTesting(&Fail); }
    ~ReplaceFails() { SetFileReplaceFunctionForTesting(nullptr); }
    ReplaceFails(const ReplaceFails&) = delete;
    ReplaceFails& operator=(const ReplaceFails&) = delete;

private:
    static bool Fail(const std::string&, const std::string&, std::string& error)
    {
        error = "replace failed";
        return false;
    }
};

} // namespace virezu::card::testing
