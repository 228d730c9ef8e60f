#pragma once
// A program started for one measurement, with the paint probe preloaded (PaintProbe.cpp): it reports through
// Probe.h and ends once its first window is painted.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

struct TMark {
    QByteArray What;    // "painted", or what the program itself marked
    double Time = 0;    // seconds on the monotonic clock
    double Peak = 0;    // peak resident bytes at that moment
    double Resident = 0;
};

struct TChildRun {
    double Started = 0;   // just before the process was created
    std::vector<TMark> Marks;
    QString Error;        // empty when the program painted and ended by itself

    const TMark* Find(const QByteArray& What) const;
};

// Starts Program with Args, its standard output discarded and its errors appended to Log, and waits (at most
// Timeout seconds, then it is killed) until it ends.
TChildRun RunProbed(const QString& Program, const QStringList& Args, const QString& Log, double Timeout = 300);

// Where the paint probe library is.
void SetProbeLibrary(const QString& Path);
