#pragma once
// The benchmarks. Each measures the program and its floor in the same run, alternately (and the bare QScintilla
// window where it is built, as a reference column), and adds rows to the report: medians, their ratios, the
// repeat count, the target and whether it holds.
#include "bench/TDataSet.h"
#include "bench/TReport.h"
#include <functional>
#include <vector>

class TReferenceEditor;

struct TContext {
    TReport& Report;
    TDataSet& Data;
    bool Quick = false;               // fewer repeats, for trying the benchmarks out
    QString Log;                      // where started programs write their errors
    TReferenceEditor* Reference = nullptr;   // in this process: the bare QScintilla window, where it is built
    QString ReferenceProgram = {};           // the same in a program of its own, or empty

    std::vector<int> SizeList = {1, 10, 50};   // in MB
    std::vector<int> LineSizes = {1, 10, 100};   // single lines, in MB

    const std::vector<int>& Sizes() const { return SizeList; }
    int Repeats(int Megabytes) const;
};

struct TPair {
    std::vector<double> Ours;
    std::vector<double> Floor;
    std::vector<double> Reference;   // empty where the reference was not measured
};

// Runs Ours, Floor and Reference (each returns the seconds it measured; Floor and Reference may be empty) in
// turn, changing which goes first each round, after one round that is not counted. Repeats rounds are counted,
// fewer where the first round shows that they would take longer than Budget seconds (at least one).
TPair Alternate(int Repeats, const std::function<double()>& Ours, const std::function<double()>& Floor,
                const std::function<double()>& Reference = {}, double Budget = 90);

// Large buffers from newly mapped memory from now on (see InProcess.cpp); set once at the start.
void UseFreshMemory();
// In this process, on the program's main window (MainForm), beside the reference window.
void BenchCodec(TContext& Context);
void BenchLoad(TContext& Context);
void BenchSave(TContext& Context);
void BenchSwitch(TContext& Context);
void BenchKeystroke(TContext& Context);
void BenchLines(TContext& Context);
void BenchPaste(TContext& Context);
// In processes of their own, under the paint probe.
void BenchStartup(TContext& Context);
void BenchMemory(TContext& Context);
// 1 GiB of lines: opened in processes of their own, and saved in this one.
void BenchLarge(TContext& Context);
// The longest the event loop waits during the long edits and the switch of 1 GiB of lines.
void BenchStalls(TContext& Context);
// Saving the text of File (Megabytes MB, named Size in the rows) from a page, against writing it.
void SaveRows(TContext& Context, const QString& File, const QString& Size, int Megabytes);
// From the rows already measured: how each cost grows from 10 to 50 MB.
void AddGrowth(TReport& Report);

// The child process of BenchMemory and BenchLarge: the program as it starts, with File (unless empty) opened
// into its first page before the loop shows the window. A file the page refuses is marked "refused".
// The program with File open, its page then left for an empty one and shown again, or its whole text copied and
// read by another program (xclip) as UTF-8; marks "opened" and then "switched" or "copied".
int ChildSwitchOrCopy(const QString& File, bool Copy);
// Inline: with no worker thread and no progress (TLongWork::Inline), to measure what the progress costs.
int ChildOpen(const QString& File, bool Inline = false);
