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
        std::unique_ptr<QTextLayout> Layout;
    };
    // Run laid out; the last few are kept, since the caret and the mouse come back to the same run.
    const TLaidOut& Lay(QByteArrayView Run, bool Rtl);

    QFont FFont;
    QRawFont FRaw;
    QTextOption FOption, FRtlOption;
    qint64 FTabStop = 1;
    qint32 FBlob = 0;
    QHash<char32_t, qint32> FAdvances;
    // The widths of short runs (a word of a script that is laid out, with its spaces), which recur all along a
    // long line; the key is the run's bytes and a byte for its direction.
    QHash<QByteArray, qint64> FWidths;
    std::array<TLaidOut, 4> FLaidOut;
    size_t FNext = 0;
};
