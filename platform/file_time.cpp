/*
 * Shifts times between the file clock's zero and the Unix epoch, clamping a sum or difference that
 * leaves int64_t.
 */
#include "platform/file_time.h"

#include <chrono>
#include <limits>

namespace HalvaneLauncher::platform {

namespace {

using Ns = std::chrono::nanoseconds;
using FileTime = std::filesystem::file_time_type;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Where the file clock's zero lies on the Unix time line, in nanoseconds.
int64_t FileEpochInUnixNs()
{
    const auto zero = std::chrono::file_clock::to_sys(FileTime{});
    return std::chrono::duration_cast<Ns>(zero.time_since_epoch()).count();
}

} // namespace

int64_t FileTimeToUnixNs(FileTime time)
{
    const int64_t count = std::chrono::duration_cast<Ns>(time.time_since_epoch()).count();
    const int64_t epoch = FileEpochInUnixNs();
    // Overflow needs count and epoch of the same sign, so the epoch's sign alone tells which limit
    // was passed.
    int64_t unixNs = 0;
    if (__builtin_add_overflow(count, epoch, &unixNs))
        return epoch > 0 ? kMax : kMin;
    return unixNs;
}

FileTime FileTimeFromUnixNs(int64_t ns)
{
    const int64_t epoch = FileEpochInUnixNs();
    int64_t count = 0;
    // Subtracting a negative epoch can only overflow upward: ns = kMax with a 1601 epoch gives
    // kMax.
    if (__builtin_sub_overflow(ns, epoch, &count))
        count = epoch < 0 ? kMax : kMin;
    // The cast drops what is finer than the clock's tick: with 100 ns ticks, 250 becomes 200.
    return FileTime(std::chrono::duration_cast<FileTime::duration>(Ns(count)));
}

} // namespace HalvaneLauncher::platform
