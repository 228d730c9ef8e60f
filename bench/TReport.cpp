#include "bench/TReport.h"
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <algorithm>
#include <cmath>

namespace {
std::optional<double> RatioTo(const TRow& Row, const std::optional<double>& Other)
{
    if (!Row.Failed.isEmpty() || !Other || *Other <= 0)
        return std::nullopt;
    return Row.Ours / *Other;
}
} // namespace

std::optional<double> TRow::Ratio() const
{
    return RatioTo(*this, Floor);
}

std::optional<double> TRow::ReferenceRatio() const
{
    return RatioTo(*this, Reference);
}

QString FormatValue(double Value, const QString& Unit)
{
    const double Magnitude = std::fabs(Value);
    const int Decimals = Magnitude >= 100 ? 0 : Magnitude >= 10 ? 1 : Magnitude >= 1 ? 2 : 3;
    return QString::number(Value, 'f', Decimals) + (Unit.isEmpty() ? QString() : u' ' + Unit);
}

void TReport::Add(TRow Row)
{
    FRows.push_back(std::move(Row));
}

const TRow* TReport::Find(const QString& Name) const
{
    for (const TRow& Row : FRows)
        if (Row.Name == Name)
            return &Row;
    return nullptr;
}

void TReport::SetInfo(const QString& Key, const QString& Value)
{
    for (auto& [K, V] : FInfo)
        if (K == Key) {
            V = Value;
            return;
        }
    FInfo.emplace_back(Key, Value);
}

namespace {

QString RatioText(const std::optional<double>& Ratio)
{
    return Ratio ? QString::number(*Ratio, 'f', 2) + u'×' : QString();
}

QString MetText(const TRow& Row)
{
    if (!Row.Met)
        return {};
    return *Row.Met ? QStringLiteral("ok") : QStringLiteral("MISSED");
}

QStringList Cells(const TRow& Row)
{
    return {Row.Name,
            Row.Failed.isEmpty() ? FormatValue(Row.Ours, Row.Unit) : Row.Failed,
            Row.Floor ? FormatValue(*Row.Floor, Row.Unit) : QString(),
            RatioText(Row.Ratio()),
            Row.Reference ? FormatValue(*Row.Reference, Row.Unit) : QString(),
            RatioText(Row.ReferenceRatio()),
            Row.P95 && Row.Failed.isEmpty() ? FormatValue(*Row.P95, Row.Unit) : QString(),
            QString::number(Row.Repeats),
            Row.Target,
            MetText(Row),
            Row.Note};
}

QString CsvField(QString Text)
{
    if (Text.contains(u',') || Text.contains(u'"') || Text.contains(u'\n'))
        return u'"' + Text.replace(u'"', QStringLiteral("\"\"")) + u'"';
    return Text;
}

QJsonValue Number(const std::optional<double>& Value)
{
    return Value ? QJsonValue(*Value) : QJsonValue();
}

} // namespace

QString TReport::Table() const
{
    const QStringList Header = {"benchmark", "ours", "floor", "× floor", "QScintilla", "× QScintilla",
                                "ours p95", "n", "target", "result", "note"};
    std::vector<QStringList> Lines = {Header};
    for (const TRow& Row : FRows)
        Lines.push_back(Cells(Row));
    std::vector<qsizetype> Width(size_t(Header.size()), 0);
    for (const QStringList& Line : Lines)
        for (qsizetype I = 0; I < Line.size(); ++I)
            Width[size_t(I)] = std::max(Width[size_t(I)], Line[I].size());

    QString Out;
    for (const auto& [Key, Value] : FInfo)
        Out += Key + QStringLiteral(": ") + Value + u'\n';
    Out += u'\n';
    for (size_t L = 0; L < Lines.size(); ++L) {
        QString Text;
        for (qsizetype I = 0; I < Lines[L].size(); ++I) {
            // Names and notes read left to right; figures line up on the right.
            const bool Left = I == 0 || I >= 8;
            const QString Cell = Left ? Lines[L][I].leftJustified(Width[size_t(I)])
                                      : Lines[L][I].rightJustified(Width[size_t(I)]);
            Text += (I ? QStringLiteral("  ") : QString()) + Cell;
        }
        Out += Text.trimmed() + u'\n';
        if (L == 0)
            Out += QString(Text.trimmed().size(), u'-') + u'\n';
    }
    return Out;
}

bool TReport::WriteCsv(const QString& Path) const
{
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream Out(&File);
    Out << "benchmark,unit,ours,floor,ratio,qscintilla,qscintilla_ratio,ours_p95,repeats,target,met,note,failed\n";
    for (const TRow& Row : FRows) {
        const auto Opt = [](const std::optional<double>& V) { return V ? QString::number(*V, 'g', 6) : QString(); };
        const QString Ours = Row.Failed.isEmpty() ? QString::number(Row.Ours, 'g', 6) : QString();
        Out << CsvField(Row.Name) << ',' << Row.Unit << ',' << Ours << ',' << Opt(Row.Floor) << ','
            << Opt(Row.Ratio()) << ',' << Opt(Row.Reference) << ',' << Opt(Row.ReferenceRatio()) << ','
            << Opt(Row.Failed.isEmpty() ? Row.P95 : std::nullopt) << ',' << Row.Repeats << ','
            << CsvField(Row.Target) << ',' << (Row.Met ? (*Row.Met ? "yes" : "no") : "") << ','
            << CsvField(Row.Note) << ',' << CsvField(Row.Failed) << '\n';
    }
    Out.flush();
    return File.error() == QFileDevice::NoError;
}

bool TReport::WriteJson(const QString& Path) const
{
    QJsonObject Info;
    for (const auto& [Key, Value] : FInfo)
        Info.insert(Key, Value);
    QJsonArray Rows;
    for (const TRow& Row : FRows) {
        Rows.append(QJsonObject{
            {"benchmark", Row.Name},
            {"unit", Row.Unit},
            {"ours", Row.Failed.isEmpty() ? QJsonValue(Row.Ours) : QJsonValue()},
            {"floor", Number(Row.Floor)},
            {"ratio", Number(Row.Ratio())},
            {"qscintilla", Number(Row.Reference)},
            {"qscintilla_ratio", Number(Row.ReferenceRatio())},
            {"ours_p95", Number(Row.Failed.isEmpty() ? Row.P95 : std::nullopt)},
            {"repeats", Row.Repeats},
            {"target", Row.Target},
            {"met", Row.Met ? QJsonValue(*Row.Met) : QJsonValue()},
            {"note", Row.Note},
            {"failed", Row.Failed},
        });
    }
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray Json = QJsonDocument(QJsonObject{{"run", Info}, {"rows", Rows}}).toJson();
    return File.write(Json) == Json.size();
}
