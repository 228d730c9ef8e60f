#pragma once
// Timing and the statistics the benchmarks report: medians and percentiles of repeated runs.
#include <vector>

// Seconds on the monotonic clock, which every process on the machine shares.
double Now();
// The median of Samples (the mean of the middle two for an even count).
double Median(std::vector<double> Samples);
// The value below which Percent of Samples lie (nearest rank).
double Percentile(std::vector<double> Samples, double Percent);
// Peak and present resident memory of this process, in bytes.
double PeakResident();
double Resident();
