#pragma once
// The layout of the text's lines under the view: where a line's characters are drawn, which boundary is nearest
// to an x, how wide a line is, and the painting of a line, each one question for short lines and long. A short
// line (up to TWidthIndex::LongLine bytes) is laid out whole with QTextLayout, a few kept for the visible lines; a
// long line is measured by a width index of its own, made when the line is first needed and kept through its
// edits. Tabs stop every 8 spaces; a control character, U+2028/9 and a byte that is not UTF-8 are drawn as a
// marked block of a fixed width (the measurer's BlobWidth), kept byte for byte.
// Lines are known by number: TextChanged moves what is kept to the lines' new numbers. What is kept is the
// layout's own state, so every question is const. Columns are byte offsets from a line's start; x is in 1/64 px
// from the start of a line.
#include "platform/edit/TLayoutMeasurer.h"
#include "platform/edit/TTextBuffer.h"
#include "platform/edit/TWidthIndex.h"
#include <QColor>
#include <QRect>
#include <QTextLayout>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QPainter;

class TLineLayout {
public:
    TLineLayout(const TTextBuffer& Buffer, const QFont& Font);

    TLayoutMeasurer& Measurer() const { return FMeasurer; }
    int LineHeight() const { return FLineHeight; }
    // Where the baseline is, below a line's top: the same for every line, whatever fonts it falls back on.
    int Ascent() const { return FAscent; }
    // The lines as the layout last followed them (the buffer's count but while the text is being replaced).
    qsizetype LineCount() const { return FLineCount; }
    qsizetype LineLength(qsizetype Line) const;   // without its line break

    qint64 X(qsizetype Line, qsizetype Column) const;
    // The boundary nearest to X on Line: before or after the glyph drawn there.
    qsizetype ColumnAt(qsizetype Line, qint64 X) const;
    qint64 Width(qsizetype Line) const;
    // Where the glyphs of the characters [From, To) of Line are drawn: their left and right x (the edges of a
    // right-to-left run swapped, the runs' own edges at a change of direction). A short line's come from its
    // layout's glyph runs, as its selection is drawn; a long line's from the span that holds From.
    std::pair<qint64, qint64> Box(qsizetype Line, qsizetype From, qsizetype To) const;
    // The widest line laid out or measured since the text was replaced.
    qint64 Widest() const { return FWidest; }
    void Seen(qint64 Width) const;
    // Raised when Widest grows.
    std::function<void()> OnWider;

    // The text was replaced whole: nothing kept, nothing seen.
    void Reset();
    // Follows an edit of the buffer; returns whether lines after the edited one moved (or others were made).
    bool TextChanged(qsizetype Offset, qsizetype Removed, qsizetype Inserted);
    // Keeps the layouts of the Count lines from First only, once many more than those are kept.
    void Trim(qsizetype First, qsizetype Count) const;

    struct TPaint {
        qint64 Left = 0;                 // the first x in view, in 1/64 px
        qsizetype SelLow = 0, SelHigh = 0;   // the selection drawn (none when equal)
        QColor Highlight, Text, Back;
    };
    // Draws Line with its top at Top, what lies in Clip.
    void Paint(QPainter& Painter, qsizetype Line, int Top, const QRect& Clip, const TPaint& How) const;
    // How a marked block is drawn, at Box, for the unit of Length bytes at Bytes; its label is in Font, small.
    static void DrawBlob(QPainter& Painter, const QFont& Font, const QRectF& Box, const char* Bytes,
                         qsizetype Length, const QColor& Text, const QColor& Back);

private:
    // A short line laid out whole: its string has TLayoutMeasurer::BlobSpaces spaces for each marked block,
    // Units the byte and UTF-16 starts of its units (and one past the end).
    struct TShort {
        std::unique_ptr<QTextLayout> Layout;
        std::vector<std::pair<qsizetype, int>> Units;
        std::vector<qsizetype> Blobs;     // byte offsets of the marked blocks
        QByteArray Bytes;
    };

    // The UTF-16 position in a short line's string of the unit at (or the first after) byte Column.
    static int Utf16(const TShort& Laid, qsizetype Column);
    TLineText LineText(qsizetype Line) const;
    bool IsLong(qsizetype Line) const { return LineLength(Line) > TWidthIndex::LongLine; }
    TWidthIndex& Index(qsizetype Line) const;
    const TShort& Short(qsizetype Line) const;
    void PaintSelection(QPainter& Painter, qsizetype Line, int Top, const QRect& Clip, const TPaint& How) const;
    void PaintShort(QPainter& Painter, qsizetype Line, int Top, const TPaint& How) const;
    void PaintLong(QPainter& Painter, qsizetype Line, int Top, const QRect& Clip, const TPaint& How) const;
    // Draws Run laid out alone at X (as a right-to-left paragraph when Rtl); returns its width.
    qint64 PaintRun(QPainter& Painter, QByteArrayView Run, qreal X, int Top, bool Rtl = false) const;
    // A piece of a run laid out in pieces, its start at X (1/64 px from the view's left).
    void DrawPiece(QPainter& Painter, const TLayoutMeasurer::TLaidPiece& Laid, qint64 X, int Top) const;

    const TTextBuffer& FBuffer;
    mutable TLayoutMeasurer FMeasurer;
    mutable std::map<qsizetype, std::unique_ptr<TWidthIndex>> FIndexes;
    mutable std::map<qsizetype, TShort> FShorts;
    mutable qint64 FWidest = 0;
    qsizetype FLineCount = 0;
    int FLineHeight = 1;
    int FAscent = 0;
};
