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

// Runs argv; kills it after `delay` unless it ended before. True when killed.
inline bool RunAndKill(const std::vector<std::string>& argv, std::chrono::microseconds delay,
                       int* exitCode)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + delay;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return true;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

} // namespace crash_detail

// Runs `trials` trials of argv. Before each, prepare(trial) lays out the
// scene; after each, check(trial, killed) inspects it. The kill delay is
// uniform over [0, 1.5 × one uninterrupted run], measured first (on a
// prepared scene that is checked too), so kills land across the whole write.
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

    // One whole run measures the writer's time and proves the checker passes
    // a finished write.
    prepare(-1);
    const auto start = std::chrono::steady_clock::now();
    int exitCode = 0;
    crash_detail::RunAndKill(argv, std::chrono::seconds(60), &exitCode);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    if (exitCode != 0) {
        stats.firstFault = "the writer failed without a kill (exit " + std::to_string(exitCode) + ")";
        stats.lost = 1;
        return stats;
    }
    record(check(-1, false));

    std::mt19937 rng(seed);
    std::uniform_int_distribution<long long> pick(0, whole.count() * 3 / 2 + 100);
    for (int i = 0; i < trials; ++i) {
        prepare(i);
        int code = 0;
        const bool killed = crash_detail::RunAndKill(argv, std::chrono::microseconds(pick(rng)), &code);
        ++stats.trials;
        stats.killed += killed ? 1 : 0;
        CrashCheck c = check(i, killed);
        if (!killed && code != 0 && !c.torn && !c.lost) {
            c.lost = true;
            c.detail = "the writer failed without a kill (exit " + std::to_string(code) + ")";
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
