#pragma once
// The width index's measurer over Qt's text layout: what QTextLayout gives a run laid out alone with Option(),
// which is also how the view lays runs out (no wrap, left to right, trailing spaces counted, tab stops every
// TabSpaces spaces of the font).
#include "platform/edit/TChunkMeasurer.h"
#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QString>
#include <QTextLayout>
#include <QTextOption>
#include <array>
#include <cmath>
#include <memory>

// The cursor position of Layout's line Line nearest to X: before or after the character under X. Qt's own
// CursorBetweenCharacters answer is wrong after a combining mark (it gives the line's end), and so is its
// CursorOnCharacter answer exactly on the edge after one (the end of the run), so this asks for the character
// under X and a hair either side of it, and takes the nearest of their edges (beside the line, the position drawn
// at that end of it, which is not the line's end or start where right-to-left text ends or starts it).
int NearestCursor(const QTextLayout& Layout, const QTextLine& Line, qreal X);
// Lays Layout's text out as one line that nothing wraps.
void LayOutOneLine(QTextLayout& Layout);

// 1/64 px from Qt's pixels, which are themselves multiples of 1/64.
inline qint64 Fixed(qreal Pixels)
{
    return qint64(std::llround(Pixels * 64));
}

class TLayoutMeasurer final : public TChunkMeasurer {
public:
    // A marked block is as wide as this many spaces of the font.
    static constexpr int BlobSpaces = 3;

    explicit TLayoutMeasurer(const QFont& Font, int TabSpaces = 8);

    const QFont& Font() const { return FFont; }
    const QTextOption& Option() const { return FOption; }
    // The same for a run drawn as a right-to-left paragraph, from its left edge.
    const QTextOption& RtlOption() const { return FRtlOption; }

    // A left-to-right run (no character in it raises levels) longer than this is laid out in pieces, each alone:
    // a piece ends after a space, before a letter of a script, where shaping does not reach across and every
    // character keeps its script (see PieceEnd). Their widths add up to the whole run's exactly, and each piece, a
    // word or a few, recurs along a long line, so its width is kept; no run of emoji, marks or Indic script is
    // laid out whole again when a part of it is asked about or drawn.
    static constexpr qsizetype PieceRun = 64;
    // Whether Run is laid out in pieces, and the end of the piece that starts at From (the run's end for the last).
    static bool InPieces(QByteArrayView Run, bool Rtl);
    static qsizetype PieceEnd(QByteArrayView Run, qsizetype From);

    // Run laid out with Option() (RtlOption() when Rtl), as one line; valid until the next call. The last few long
    // runs are kept, since the caret and the mouse come back to the same run, and many short ones (a piece).
    const QTextLayout& Layout(QByteArrayView Run, bool Rtl = false);

    qint64 TabStop() override { return FTabStop; }
    qint32 BlobWidth() override { return FBlob; }
    qint32 Advance(char32_t Code) override;
    qint64 Measure(QByteArrayView Run, bool Rtl = false) override;
    qint64 CursorX(QByteArrayView Run, qsizetype Offset, bool Rtl = false) override;
    qsizetype OffsetAt(QByteArrayView Run, qint64 X, bool Rtl = false) override;

private:
    struct TLaidOut {
        QByteArray Bytes;
        bool Rtl = false;
        std::shared_ptr<QTextLayout> Layout;
    };
    // The same for Run laid out as one, whatever its length.
    qint64 MeasureWhole(QByteArrayView Run, bool Rtl);
    qint64 CursorXWhole(QByteArrayView Run, qsizetype Offset, bool Rtl);
    qsizetype OffsetAtWhole(QByteArrayView Run, qint64 X, bool Rtl);

    QFont FFont;
    QRawFont FRaw;
    QTextOption FOption, FRtlOption;
    qint64 FTabStop = 1;
    qint32 FBlob = 0;
    QHash<char32_t, qint32> FAdvances;
    // The widths of short runs (a word of a script that is laid out, with its spaces), which recur all along a
    // long line, by their bytes: left to right [0] and right to left [1].
    QHash<QByteArray, qint64> FWidths[2];
    std::array<TLaidOut, 4> FLaidOut;
    // Short runs laid out, kept as their widths are: drawing a piece again shapes nothing.
    QHash<QByteArray, std::shared_ptr<QTextLayout>> FShortLaidOut[2];
    size_t FNext = 0;
};
