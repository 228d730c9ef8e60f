#pragma once
// The benchmarks' results: one row per measurement, printed as one table and written as CSV and JSON.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

struct TRow {
    QString Name;                   // "load 10 MB LF"
    QString Unit;                   // of Ours, Floor and P95: "ms", "MB", "GB/s"
    double Ours = 0;                // our median
    std::optional<double> Floor;    // the floor's median, measured in the same run
    std::optional<double> Reference;   // the bare QScintilla window's median, where it was measured
    int Repeats = 0;
    std::optional<double> P95;      // our 95th percentile, where it matters
    QString Target;                 // "≤ 1.2×", "p95 < 16 ms", or empty
    std::optional<bool> Met;        // whether the target holds; none without a target
    QString Note;
    QString Failed;                 // why there is no figure of ours ("refused"); Ours means nothing then

    std::optional<double> Ratio() const;            // Ours / Floor
    std::optional<double> ReferenceRatio() const;   // Ours / Reference
};

class TReport {
public:
    void Add(TRow Row);
    const std::vector<TRow>& Rows() const { return FRows; }
    const TRow* Find(const QString& Name) const;
    // Free-form facts about the run (load average, versions), printed above the table and kept in the JSON.
    void SetInfo(const QString& Key, const QString& Value);

    QString Table() const;
    bool WriteCsv(const QString& Path) const;
    bool WriteJson(const QString& Path) const;

private:
    std::vector<TRow> FRows;
    std::vector<std::pair<QString, QString>> FInfo;
};

// A value in its unit, with as many digits as are meaningful.
QString FormatValue(double Value, const QString& Unit);
