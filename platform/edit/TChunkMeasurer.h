#pragma once
// What the width index asks of the fonts, in 1/64 px (integers, so that sums are exact). A run is valid UTF-8
// with no tab and no marked block in it, laid out on its own, left to right (or, when Rtl, as a right-to-left
// paragraph, so that a run of one odd bidi level keeps that level throughout); offsets into it are in bytes and
// x is from the run's left edge.
#include <QByteArrayView>

class TChunkMeasurer {
public:
    virtual ~TChunkMeasurer() = default;
    // The distance between two tab stops (> 0); the stops are its multiples.
    virtual qint64 TabStop() = 0;
    // The width of the marked block shown for a control character or a byte that is not UTF-8.
    virtual qint32 BlobWidth() = 0;
    // The advance of a simple code point (TextUnits::IsSimple) drawn in the primary font, or -1 when the
    // primary font does not draw it (the run it is in is then laid out).
    virtual qint32 Advance(char32_t Code) = 0;
    // The width of Run laid out as one.
    virtual qint64 Measure(QByteArrayView Run, bool Rtl = false) = 0;
    // The caret's x at byte Offset of Run (a boundary of a character): 0 at the start of a left-to-right run.
    virtual qint64 CursorX(QByteArrayView Run, qsizetype Offset, bool Rtl = false) = 0;
    // The byte offset of the cursor position nearest to X in Run: before or after the glyph under X.
    virtual qsizetype OffsetAt(QByteArrayView Run, qint64 X, bool Rtl = false) = 0;
};
