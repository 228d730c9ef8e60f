#pragma once
// The benchmarks' input files, made by the benchmark itself in a folder of its own (see TextGen.h).
#include <QByteArray>
#include <QSet>
#include <QString>
#include <functional>

class TDataSet {
public:
    static constexpr qsizetype MB = qsizetype(1) << 20;

    explicit TDataSet(QString Folder);
    ~TDataSet();   // removes the folder and every file in it

    // Text of at least Megabytes MB in whole lines, with LF or CR LF line breaks.
    QString Text(int Megabytes, bool CrLf);
    // One line of Megabytes MB, no line break.
    QString Line(int Megabytes = 1);
    // One line of about Megabytes MB of emoji sequences, combining marks and Devanagari, no line break.
    QString ClusterLine(int Megabytes);
    // Count lines, each Line followed by CR LF.
    QString Lines(qsizetype Count, const QByteArray& Line);
    // A path in the folder for a file the benchmark writes.
    QString Scratch(const QString& Name) const;

private:
    // The file Name, made from Bytes the first time it is asked for.
    QString Make(const QString& Name, const std::function<QByteArray()>& Bytes);
    QString FFolder;
    QSet<QString> FMade;
};
