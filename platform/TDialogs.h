#pragma once
// The common dialogs: open, save as, and colour. Each is modal over the whole program and remembers, for the run
// only, what was last confirmed in it; a cancelled dialog changes nothing.
#include "platform/TObject.h"
#include <QColor>
#include <QString>
#include <QStringList>
#include <array>

class TFileDialog : public TObject {
public:
    // Filter: "label|pattern|label|pattern…". A pattern of "*.*" lists every file, also names without a dot.
    void SetFilter(const QString& Filter);
    // The full name of the file last confirmed; offered again at the next opening.
    const QString& FileName() const { return FFileName; }
    // The file type last confirmed, counted from 1.
    int FilterIndex() const { return FFilterIndex; }
    bool Execute();

protected:
    explicit TFileDialog(bool Save) : FSave(Save) {}

private:
    bool FSave;
    QStringList FLabels;
    QStringList FPatterns;
    QString FFileName;
    int FFilterIndex = 1;
};

// Only an existing file in an existing folder can be chosen.
class TOpenDialog : public TFileDialog {
public:
    TOpenDialog() : TFileDialog(false) {}
};

// Asks before an existing file is chosen; the folder must exist; a name without an extension is used as typed.
class TSaveDialog : public TFileDialog {
public:
    TSaveDialog() : TFileDialog(true) {}
};

class TColorDialog : public TObject {
public:
    static constexpr int CustomColorCount = 16;
    // Preselected when the dialog opens; the colour chosen when it was confirmed.
    QColor Color() const { return FColor; }
    void SetColor(const QColor& Color) { FColor = Color; }
    QColor CustomColor(int Index) const { return FCustom[size_t(Index)]; }
    bool Execute();

private:
    QColor FColor = Qt::black;
    std::array<QColor, CustomColorCount> FCustom{};   // unset: invalid colours, shown as white
};
