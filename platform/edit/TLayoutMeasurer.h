#pragma once
// The width index's measurer over Qt's text layout: what QTextLayout gives a run laid out alone with Option(),
// which is also how the view lays runs out (no wrap, left to right, trailing spaces counted, tab stops every
// TabSpaces spaces of the font).
#include "platform/edit/TChunkMeasurer.h"
#include <QChar>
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

// What was measured or laid out, by bytes, the most recently used kept: two generations of up to Generation each;
// a value found in the older one moves to the newer, and when the newer is full the older is dropped.
template <class T> class TKept {
public:
    explicit TKept(qsizetype Generation) : FGeneration(Generation) {}
    // The value kept for Key, or null (valid until the next Keep).
    T* Find(const QByteArray& Key)
    {
        const auto Found = FNew.find(Key);
        if (Found != FNew.end())
            return &*Found;
        const auto Old = FOld.find(Key);
        if (Old == FOld.end())
            return nullptr;
        T Value = std::move(*Old);
        FOld.erase(Old);
        return &Keep(Key, std::move(Value));
    }
    T& Keep(const QByteArray& Key, T Value)
    {
        if (FNew.size() >= FGeneration) {
            FOld = std::move(FNew);
            FNew = {};
        }
        // The key is copied: Key may be a view of bytes that are not ours.
        return *FNew.insert(QByteArray(Key.constData(), Key.size()), std::move(Value));
    }

private:
    QHash<QByteArray, T> FNew, FOld;
    qsizetype FGeneration;
};

class TLayoutMeasurer final : public TChunkMeasurer {
public:
    // A marked block is as wide as this many spaces of the font.
    static constexpr int BlobSpaces = 3;

    explicit TLayoutMeasurer(const QFont& Font, int TabSpaces = 8);

    const QFont& Font() const { return FFont; }
    const QTextOption& Option() const { return FOption; }
    // The same for a run drawn as a right-to-left paragraph, from its left edge.
    const QTextOption& RtlOption() const { return FRtlOption; }

    // A left-to-right run (no character in it raises levels) longer than this is laid out in pieces (TPieces),
    // each alone: their widths add up to the whole run's exactly, and each piece recurs along a long line, so its
    // width and layout are kept; no run of emoji, marks or Indic script is laid out whole again when a part of it
    // is asked about or drawn.
    static constexpr qsizetype PieceRun = 64;
    // Whether Run is laid out in pieces.
    static bool InPieces(QByteArrayView Run, bool Rtl);

    // The pieces of a run laid out in pieces, in order: a word with the spaces after it (a piece ends after a
    // space, before a character that is not a mark, where shaping does not reach across), and each emoji on its
    // own (another font, which shapes nothing across it). Emoji of a few kinds recur all along a line of them, and
    // Qt 6.4 decodes a colour emoji's bitmap for its advance at every layout, so each is laid out once.
    class TPieces {
    public:
        explicit TPieces(QByteArrayView Run) : FRun(Run) {}
        // Moves on to the next piece; false after the last.
        bool Next();
        qsizetype From = 0, To = 0;
        // A character whose script the piece's first characters take within the run (a space, punctuation or an
        // emoji takes that of the letter before it, or at the run's start of the first letter after it, and with
        // the script goes the fallback font), or 0 where they take the same laid out alone.
        char32_t Context = 0;

    private:
        // Follows the script of the run as Qt's itemizer resolves it, past a character.
        void Follow(char32_t Code);

        QByteArrayView FRun;
        QChar::Script FScript = QChar::Script_Common;
        char32_t FLetter = 0;       // a character of FScript
        qsizetype FAhead = -1;      // before the first letter: where it is (the run's end if none), once looked for
        char32_t FAheadLetter = 0;
    };

    // A piece laid out in its context: after the context character and a tab (which keeps shaping apart) when it
    // has one; those are not drawn.
    struct TLaidPiece {
        std::shared_ptr<QTextLayout> Layout;
        int Skip = 0;        // the UTF-16 code units before the piece
        qint64 Shift = 0;    // the x where the piece starts
        qint64 Width = 0;
    };
    // The piece of these bytes laid out after Context (a piece of TPieces), kept by the context's script and the
    // bytes; valid until the next call.
    const TLaidPiece& Piece(QByteArrayView Bytes, char32_t Context);
    qint64 PieceWidth(QByteArrayView Bytes, char32_t Context);

    // Run laid out with Option() (RtlOption() when Rtl), as one line; valid until the next call. The last few long
    // runs are kept, since the caret and the mouse come back to the same run, and many short ones.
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
    // The key a piece is kept by: the script of its context, then its bytes.
    const QByteArray& Key(QByteArrayView Bytes, char32_t Context);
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
    TKept<qint64> FWidths[2] = {TKept<qint64>(65536), TKept<qint64>(65536)};
    std::array<TLaidOut, 4> FLaidOut;
    // Short runs laid out, kept as their widths are: drawing one again shapes nothing.
    TKept<std::shared_ptr<QTextLayout>> FShortLaidOut[2] = {TKept<std::shared_ptr<QTextLayout>>(1024),
                                                            TKept<std::shared_ptr<QTextLayout>>(1024)};
    // Pieces, by their context's script and their bytes (Key), in FKey.
    TKept<qint64> FPieceWidths{1 << 17};
    TKept<TLaidPiece> FPieces{4096};
    QByteArray FKey;
    size_t FNext = 0;
};
