#pragma once
// Kill-at-a-random-moment trials for writers of player data.
//
// A crash test starts a small writer program (one of its own) again and
// again, kills it with SIGKILL after a random delay, and after every trial
// asks the test to check what is on disk. The number of trials is the
// test's own default (a few dozen, for CI) unless HALVANE_CRASH_TRIALS says
// otherwise; scripts/crash.sh runs every crash test with 1,000.
//
// Each run prints one line that scripts/crash.sh collects:
//   crash-trials <name>: trials N, killed K, torn T, lost L, temp-left X
//
// POSIX only: on Windows the tests skip (there is no SIGKILL to send).
#ifndef _WIN32

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace HalvaneLauncher::testing {

// What the test found on disk after one trial.
struct CrashCheck
{
    bool torn = false;  // a file that is neither its old nor its new whole self
    bool lost = false;  // data that was there before and is nowhere now
    int tempLeft = 0;   // temporary files left behind (allowed, but counted)
    std::string detail; // said when torn or lost

    // Record a finding; the first one's text is the detail.
    void MarkTorn(const std::string& what) { Mark(torn, what); }
    void MarkLost(const std::string& what) { Mark(lost, what); }

private:
    void Mark(bool& flag, const std::string& what)
    {
        flag = true;
        if (detail.empty())
            detail = what;
    }
};

struct CrashTrialStats
{
    int trials = 0;
    int killed = 0; // trials in which the kill came before the writer ended
    int torn = 0;
    int lost = 0;
    int tempLeft = 0;
    std::string firstFault; // the first trial's detail that was torn or lost
};

inline int CrashTrialCount(int ciDefault)
{
    if (const char* text = std::getenv("HALVANE_CRASH_TRIALS")) {
        const int n = std::atoi(text);
        if (n > 0)
            return n;
    }
    return ciDefault;
}

namespace crash_detail {

struct RunOutcome
{
    bool killed = false; // the kill came before the writer ended
    int exitCode = 0;    // when not killed
    std::chrono::microseconds elapsed{0};
};

// Runs argv; kills it after `delay` unless it ended before.
inline RunOutcome RunAndKill(const std::vector<std::string>& argv, std::chrono::microseconds delay)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    RunOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        outcome.exitCode = -1;
        return outcome;
    }
    if (pid == 0) {
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    auto ended = [&](int status) {
        outcome.elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    };
    const auto deadline = start + delay;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return ended(status);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        outcome.killed = true;
        outcome.elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        return outcome;
    }
    return ended(status);
}

// The upper end of the kill delays. It starts at 1.5 × the fastest of a few
// whole runs and then follows how long writes take now: a trial that ended
// before its kill shows the current length of a whole write, and each further
// trial in a row that ends unkilled halves the window again, so a machine that
// was slow while being measured, or is busy now, still sees kills land inside
// the write. After a kill the window widens a little, so that the last moments
// of a write that has become slower are reached again.
class KillWindow
{
public:
    explicit KillWindow(std::chrono::microseconds fastestWhole) : upper_(Span(fastestWhole)) {}

    std::chrono::microseconds Upper() const { return upper_; }

    void Killed()
    {
        unkilledInARow_ = 0;
        upper_ = std::min<std::chrono::microseconds>(std::chrono::seconds(60),
                                                      upper_ + upper_ / 8 + std::chrono::microseconds(1));
    }

    void Ended(std::chrono::microseconds whole)
    {
        ++unkilledInARow_;
        auto narrowed = Span(whole);
        for (int i = 1; i < unkilledInARow_ && narrowed.count() > 1; ++i)
            narrowed /= 2;
        upper_ = std::min(upper_, narrowed);
    }

private:
    // Half again as long as a whole write, so its last moments are hit too.
    static std::chrono::microseconds Span(std::chrono::microseconds whole)
    {
        return whole * 3 / 2 + std::chrono::microseconds(100);
    }

    std::chrono::microseconds upper_;
    int unkilledInARow_ = 0;
};

} // namespace crash_detail

// Runs `trials` trials of argv. Before each, prepare(trial) lays out the
// scene; after each, check(trial, killed) inspects it. Kill delays are
// uniform below a window that starts at 1.5 × the fastest of three
// uninterrupted runs (each on a prepared scene with trial -1, checked too) and
// narrows while trials end unkilled, so kills land across the whole write
// however busy the machine is.
inline CrashTrialStats RunCrashTrials(const std::string& name, const std::vector<std::string>& argv,
                                      int trials, const std::function<void(int trial)>& prepare,
                                      const std::function<CrashCheck(int trial, bool killed)>& check,
                                      unsigned seed = std::random_device{}())
{
    CrashTrialStats stats;
    auto record = [&](const CrashCheck& c) {
        stats.torn += c.torn ? 1 : 0;
        stats.lost += c.lost ? 1 : 0;
        stats.tempLeft += c.tempLeft;
        if ((c.torn || c.lost) && stats.firstFault.empty())
            stats.firstFault = c.detail.empty() ? "torn or lost" : c.detail;
    };

    // Whole runs measure the writer's time and prove the checker passes a
    // finished write. One run can be slowed by a passing load spike; the
    // fastest of several is the writer's own time.
    std::chrono::microseconds fastest = std::chrono::microseconds::max();
    for (int run = 0; run < 3; ++run) {
        prepare(-1);
        const crash_detail::RunOutcome whole = crash_detail::RunAndKill(argv, std::chrono::seconds(60));
        if (whole.killed || whole.exitCode != 0) {
            stats.firstFault = whole.killed ? std::string("the writer ran for over a minute")
                                            : "the writer failed without a kill (exit " +
                                                  std::to_string(whole.exitCode) + ")";
            stats.lost = 1;
            return stats;
        }
        record(check(-1, false));
        fastest = std::min(fastest, whole.elapsed);
    }

    std::mt19937 rng(seed);
    crash_detail::KillWindow window(fastest);
    for (int i = 0; i < trials; ++i) {
        prepare(i);
        std::uniform_int_distribution<long long> pick(0, window.Upper().count());
        const crash_detail::RunOutcome run =
            crash_detail::RunAndKill(argv, std::chrono::microseconds(pick(rng)));
        ++stats.trials;
        stats.killed += run.killed ? 1 : 0;
        if (run.killed)
            window.Killed();
        else
            window.Ended(run.elapsed);
        CrashCheck c = check(i, run.killed);
        if (!run.killed && run.exitCode != 0 && !c.torn && !c.lost) {
            c.lost = true;
            c.detail = "the writer failed without a kill (exit " + std::to_string(run.exitCode) + ")";
        }
        record(c);
    }
    std::printf("crash-trials %s: trials %d, killed %d, torn %d, lost %d, temp-left %d\n", name.c_str(),
                stats.trials, stats.killed, stats.torn, stats.lost, stats.tempLeft);
    std::fflush(stdout);
    return stats;
}

} // namespace HalvaneLauncher::testing

#endif // _WIN32
