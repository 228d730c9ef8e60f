#pragma once
// The report channel between a program under measurement and the benchmark that started it: lines of
// "<what> <seconds on the monotonic clock> <peak resident bytes> <resident bytes>" written to the file
// descriptor named by LISTAR_PROBE_FD. Without that variable nothing is written.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <unistd.h>

inline void ProbeMark(const char* What)
{
    const char* Fd = std::getenv("LISTAR_PROBE_FD");
    if (!Fd)
        return;
    timespec Time{};
    clock_gettime(CLOCK_MONOTONIC, &Time);
    long Peak = 0, Present = 0;
    if (FILE* Status = std::fopen("/proc/self/status", "r")) {
        char Line[256];
        while (std::fgets(Line, sizeof Line, Status)) {
            if (std::strncmp(Line, "VmHWM:", 6) == 0)
                Peak = std::atol(Line + 6) * 1024;
            else if (std::strncmp(Line, "VmRSS:", 6) == 0)
                Present = std::atol(Line + 6) * 1024;
        }
        std::fclose(Status);
    }
    char Text[160];
    const int Length = std::snprintf(Text, sizeof Text, "%s %ld.%09ld %ld %ld\n", What, long(Time.tv_sec),
                                     long(Time.tv_nsec), Peak, Present);
    if (Length > 0 && ::write(std::atoi(Fd), Text, size_t(Length)) < 0) {
        // The benchmark is gone; nothing to tell.
    }
}
