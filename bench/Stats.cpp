/*
 * Gives the benchmarks a monotonic clock in seconds, the median and nearest-rank percentile of a
 * sample list, and this process's resident memory read from /proc/self/status. The statistics sort
 * their own copy of the samples, and an empty list yields 0.
 */
#include "bench/Stats.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

double Now()
{
    timespec Time{};
    clock_gettime(CLOCK_MONOTONIC, &Time);
    return double(Time.tv_sec) + double(Time.tv_nsec) * 1e-9;
}

double Median(std::vector<double> Samples)
{
    if (Samples.empty())
        return 0;
    std::sort(Samples.begin(), Samples.end());
    const size_t Half = Samples.size() / 2;
    // For the sorted samples {1, 2, 3, 9}, Half is 2 and the result is (2 + 3) / 2 = 2.5; for five
    // samples it is the third.
    return Samples.size() % 2 ? Samples[Half] : (Samples[Half - 1] + Samples[Half]) / 2;
}

double Percentile(std::vector<double> Samples, double Percent)
{
    if (Samples.empty())
        return 0;
    std::sort(Samples.begin(), Samples.end());
    // 75 percent of 4 samples gives rank 3, the third smallest; the clamp makes 0 percent give the
    // first.
    const double Rank = std::ceil(Percent / 100 * double(Samples.size()));
    return Samples[size_t(std::clamp(Rank, 1.0, double(Samples.size()))) - 1];
}

namespace {
double StatusField(const char* Name)
{
    FILE* File = std::fopen("/proc/self/status", "r");
    if (!File)
        return 0;
    char Line[256];
    double Kilobytes = 0;
    const size_t Length = std::strlen(Name);
    while (std::fgets(Line, sizeof Line, File))
        if (std::strncmp(Line, Name, Length) == 0 && Line[Length] == ':') {
            // The kernel gives the field in kB after the colon; it stays 0 when the file or field
            // is absent.
            Kilobytes = std::atof(Line + Length + 1);
            break;
        }
    std::fclose(File);
    return Kilobytes * 1024;
}
} // namespace

double PeakResident()
{
    return StatusField("VmHWM");
}

double Resident()
{
    return StatusField("VmRSS");
}
