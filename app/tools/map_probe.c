/* Start-up probe for scripts/bench.sh: starts a program on the current X display and reports
 * the time from exec to the map of its first top-level window, the CPU time it used by then,
 * its peak resident set at that moment, and its resident set after an idle wait.
 *
 *   map_probe IDLE_MS PROGRAM [ARGS...]
 *   prints: wall_ms cpu_ms peak_rss_kib idle_rss_kib
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double NowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

/* A "Name:   1234 kB" line of /proc/PID/status. */
static long StatusKib(pid_t pid, const char* name)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t n = strlen(name);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, name, n) == 0 && line[n] == ':') {
            value = strtol(line + n + 1, NULL, 10);
            break;
        }
    }
    fclose(f);
    return value;
}

/* User plus system time from /proc/PID/stat, in milliseconds. */
static double CpuMs(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    char buf[1024];
    const size_t got = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[got] = 0;
    const char* p = strrchr(buf, ')'); /* the command name may hold blanks */
    if (!p)
        return -1;
    unsigned long utime = 0, stime = 0;
    /* after the name: state, ppid, pgrp, session, tty, tpgid, flags, four fault counts, utime, stime */
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s IDLE_MS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const int idleMs = atoi(argv[1]);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "map_probe: cannot open the X display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const double start = NowMs();
    const pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        close(ConnectionNumber(display));
        execvp(argv[2], argv + 2);
        _exit(127);
    }

    double mapped = -1;
    const double deadline = start + 30000;
    while (mapped < 0 && NowMs() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                mapped = NowMs();
                break;
            }
        }
        if (mapped >= 0)
            break;
        struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 5);
        if (waitpid(pid, NULL, WNOHANG) == pid) {
            fprintf(stderr, "map_probe: %s ended before it mapped a window\n", argv[2]);
            return 1;
        }
    }
    if (mapped < 0) {
        fprintf(stderr, "map_probe: no window within 30 s\n");
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
        return 1;
    }
    const double cpu = CpuMs(pid);
    const long peak = StatusKib(pid, "VmHWM");
    usleep((useconds_t)idleMs * 1000);
    const long idle = StatusKib(pid, "VmRSS");
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    printf("%.1f %.1f %ld %ld\n", mapped - start, cpu, peak, idle);
    XCloseDisplay(display);
    return 0;
}
