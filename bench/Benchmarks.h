#pragma once
// The benchmarks. Each measures the program and its floor in the same run, alternately, and adds rows to the
// report: medians, their ratio, the repeat count, the target and whether it holds.
#include "bench/TDataSet.h"
#include "bench/TReport.h"
#include <functional>
#include <vector>

class TFloorWindow;

struct TContext {
    TReport& Report;
    TDataSet& Data;
    bool Quick = false;               // fewer repeats, for trying the benchmarks out
    QString Log;                      // where started programs write their errors
    TFloorWindow* Floor = nullptr;    // the in-process floor: a bare window with a QScintilla editor

    std::vector<int> SizeList = {1, 10, 50};   // in MB

    const std::vector<int>& Sizes() const { return SizeList; }
    int Repeats(int Megabytes) const;
};

struct TPair {
    std::vector<double> Ours;
    std::vector<double> Floor;
};

// Runs Ours and Floor (each returns the seconds it measured) Repeats times each, alternating which goes first,
// after one round that is not counted.
TPair Alternate(int Repeats, const std::function<double()>& Ours, const std::function<double()>& Floor);

// Large buffers from newly mapped memory from now on (see InProcess.cpp); set once at the start.
void UseFreshMemory();
// In this process, on the program's main window (MainForm) and on the floor window.
void BenchCodec(TContext& Context);
void BenchLoad(TContext& Context);
void BenchSave(TContext& Context);
void BenchSwitch(TContext& Context);
void BenchKeystroke(TContext& Context);
void BenchPaste(TContext& Context);
// In processes of their own, under the paint probe.
void BenchStartup(TContext& Context);
void BenchMemory(TContext& Context);
void BenchCapacity(TContext& Context);
// From the rows already measured: how each cost grows from 10 to 50 MB.
void AddGrowth(TReport& Report);

// The child process of BenchMemory and BenchCapacity: the program as it starts, with File opened into its first
// page before the loop shows the window.
int ChildOpen(const QString& File);
