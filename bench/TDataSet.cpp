#include "bench/TDataSet.h"
#include "bench/TextGen.h"
#include <QDir>
#include <QFile>

TDataSet::TDataSet(QString Folder)
    : FFolder(std::move(Folder))
{
    QDir().mkpath(FFolder);
}

TDataSet::~TDataSet()
{
    QDir(FFolder).removeRecursively();
}

QString TDataSet::Scratch(const QString& Name) const
{
    return FFolder + u'/' + Name;
}

QString TDataSet::Make(const QString& Name, const std::function<QByteArray()>& Bytes)
{
    const QString Path = Scratch(Name);
    if (FMade.contains(Name))
        return Path;
    const QByteArray Text = Bytes();
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) || File.write(Text) != Text.size())
        qFatal("cannot write %s", qPrintable(Path));
    FMade.insert(Name);
    return Path;
}

QString TDataSet::Text(int Megabytes, bool CrLf)
{
    const QString Name = QStringLiteral("text-%1MB-%2.txt").arg(Megabytes).arg(CrLf ? "crlf" : "lf");
    const QByteArrayView Break = CrLf ? QByteArrayView("\r\n") : QByteArrayView("\n");
    return Make(Name, [=] { return MakeText(Megabytes * MB, Break); });
}

QString TDataSet::Line(int Megabytes)
{
    return Make(QStringLiteral("line-%1MB.txt").arg(Megabytes), [=] { return MakeLine(Megabytes * MB); });
}

QString TDataSet::ClusterLine(int Megabytes)
{
    return Make(QStringLiteral("clusters-%1MB.txt").arg(Megabytes), [=] { return MakeClusterLine(Megabytes * MB); });
}

QString TDataSet::Lines(qsizetype Count, const QByteArray& Line)
{
    const QString Name = QStringLiteral("lines-%1-of-%2.txt").arg(Count).arg(Line.size());
    return Make(Name, [=] { return (Line + "\r\n").repeated(Count); });
}
