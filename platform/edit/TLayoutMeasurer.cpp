#include "platform/edit/TLayoutMeasurer.h"
#include "platform/edit/TextUnits.h"
#include <algorithm>
#include <cmath>

namespace {

// The UTF-16 index of byte Offset of valid UTF-8 Run.
int Utf16Index(QByteArrayView Run, qsizetype Offset)
{
    int Index = 0;
    for (qsizetype I = 0; I < Offset; ++I) {
        const auto Byte = static_cast<unsigned char>(Run[I]);
        if ((Byte & 0xC0) != 0x80)
            Index += Byte >= 0xF0 ? 2 : 1;
    }
    return Index;
}

// The byte offset of UTF-16 Index in valid UTF-8 Run.
qsizetype ByteOffset(QByteArrayView Run, int Index)
{
    qsizetype I = 0;
    while (I < Run.size() && Index > 0) {
        const auto Byte = static_cast<unsigned char>(Run[I]);
        const int Length = Byte >= 0xF0 ? 4 : Byte >= 0xE0 ? 3 : Byte >= 0xC0 ? 2 : 1;
        Index -= Length == 4 ? 2 : 1;
        I += Length;
    }
    return std::min(I, Run.size());
}

} // namespace

int NearestCursor(const QTextLayout& Layout, const QTextLine& Line, qreal X)
{
    const int End = Line.textStart() + Line.textLength();
    int Best = -1;
    qreal BestDistance = 0;
    const auto Try = [&](int Cursor) {
        const qreal Distance = std::abs(Line.cursorToX(Cursor) - X);
        if (Best < 0 || Distance < BestDistance) {
            Best = Cursor;
            BestDistance = Distance;
        }
    };
    // Qt's own answer first, so that where two cursor positions share an x (the ends of a right-to-left run) the
    // one Qt's editors take wins.
    Try(std::min(Line.xToCursor(X, QTextLine::CursorBetweenCharacters), End));
    // Over right-to-left text the caret's x does not tell where a glyph's edges are (between a left-to-right run
    // and a right-to-left one the caret stands at the end of the first): Qt's answer stands, as in its editors.
    const qreal Right = Line.horizontalAdvance();
    const QString Text = Layout.text();
    if (X > 0 && X < Right && std::any_of(Text.begin(), Text.end(), [](QChar C) {
            const QChar::Direction D = C.direction();
            return D == QChar::DirR || D == QChar::DirAL || D == QChar::DirRLE || D == QChar::DirRLO
                   || D == QChar::DirRLI;
        }))
        return Best;
    for (const qreal At : {X, X - 1.0 / 128, X + 1.0 / 128}) {
        const int On = Line.xToCursor(At, QTextLine::CursorOnCharacter);
        Try(std::min(On, End));
        if (On < End)
            Try(Layout.nextCursorPosition(On));
    }
    // Qt answers the line's start left of the line and its end right of it, which right-to-left text at either
    // end draws elsewhere: there the caret goes to the position drawn nearest, looked for in the whole line.
    const bool Beside = (X >= Right && Line.cursorToX(End) < Right - 1.0 / 64)
                        || (X <= 0 && Line.cursorToX(Line.textStart()) > 1.0 / 64);
    if (Beside && BestDistance > 1)
        for (int Cursor = Line.textStart();; Cursor = Layout.nextCursorPosition(Cursor)) {
            Try(Cursor);
            if (Cursor >= End)
                break;
        }
    return Best;
}

void LayOutOneLine(QTextLayout& Layout)
{
    Layout.beginLayout();
    QTextLine Line = Layout.createLine();
    if (Line.isValid())
        Line.setLineWidth(1e7);
    Layout.endLayout();
}

TLayoutMeasurer::TLayoutMeasurer(const QFont& Font, int TabSpaces)
    : FFont(Font)
    , FRaw(QRawFont::fromFont(Font))
{
    FOption.setWrapMode(QTextOption::NoWrap);
    FOption.setTextDirection(Qt::LeftToRight);
    FOption.setFlags(QTextOption::IncludeTrailingSpaces);
    const qint64 Space = Measure(" ");
    FOption.setTabStopDistance(qreal(Space * TabSpaces) / 64);
    // What the layout makes of it (the distance rounded to 1/64 px and scaled for the screen).
    FTabStop = std::max<qint64>(1, Measure("\t"));
    FBlob = qint32(BlobSpaces * Space);
    FRtlOption = FOption;
    FRtlOption.setTextDirection(Qt::RightToLeft);
    FRtlOption.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    for (auto& Slot : FLaidOut)
        Slot = {};
}

qint32 TLayoutMeasurer::Advance(char32_t Code)
{
    const auto Found = FAdvances.constFind(Code);
    if (Found != FAdvances.constEnd())
        return *Found;
    qint32 Width = -1;
    if (FRaw.supportsCharacter(uint(Code))) {
        const char32_t One[] = {Code};
        Width = qint32(Measure(QString::fromUcs4(One, 1).toUtf8()));
    }
    FAdvances.insert(Code, Width);
    return Width;
}

const QTextLayout& TLayoutMeasurer::Layout(QByteArrayView Run, bool Rtl)
{
    const auto Make = [&] {
        auto Made = std::make_shared<QTextLayout>(QString::fromUtf8(Run), FFont);
        Made->setTextOption(Rtl ? FRtlOption : FOption);
        Made->setCacheEnabled(true);
        LayOutOneLine(*Made);
        return Made;
    };
    if (Run.size() <= PieceRun) {
        auto& Kept = FShortLaidOut[Rtl];
        // Looked for by the bytes where they lie; a copy is made only to keep a new one.
        const auto Found = Kept.constFind(QByteArray::fromRawData(Run.data(), Run.size()));
        if (Found != Kept.constEnd())
            return **Found;
        if (Kept.size() >= 1024)
            Kept.clear();
        return **Kept.insert(Run.toByteArray(), Make());
    }
    for (const TLaidOut& Slot : FLaidOut)
        if (Slot.Layout && Slot.Rtl == Rtl && Slot.Bytes == Run)
            return *Slot.Layout;
    TLaidOut& Slot = FLaidOut[FNext];
    FNext = (FNext + 1) % FLaidOut.size();
    Slot.Bytes = Run.toByteArray();
    Slot.Rtl = Rtl;
    Slot.Layout = Make();
    return *Slot.Layout;
}

bool TLayoutMeasurer::InPieces(QByteArrayView Run, bool Rtl)
{
    return !Rtl && Run.size() > PieceRun && !TextUnits::AnyRaisesLevel(Run);
}

qsizetype TLayoutMeasurer::PieceEnd(QByteArrayView Run, qsizetype From)
{
    // A character of no script of its own (a space, punctuation, an emoji) takes the script of the letter before
    // it in the run, or where none is, of the one after it; with the script goes the fallback font. So a piece
    // starts with a letter of a script, after a space, and the piece before it holds such a letter too: every
    // character then takes the same script in its piece as in the whole run.
    const auto OfAScript = [](const TextUnits::TUnit& Unit) {
        if (!Unit.Valid)
            return false;
        const QChar::Script Script = QChar::script(Unit.Code);
        return Script != QChar::Script_Common && Script != QChar::Script_Inherited
               && Script != QChar::Script_Unknown;
    };
    const char* const Begin = Run.data();
    const char* const End = Begin + Run.size();
    const char* P = Begin + From;
    TextUnits::TUnit Before = TextUnits::Decode(P, End);
    bool Lettered = OfAScript(Before);
    for (P += Before.Length; P < End;) {
        const TextUnits::TUnit After = TextUnits::Decode(P, End);
        const bool Letter = OfAScript(After);
        if (Lettered && Letter && Before.Valid && Before.Code == ' ' && TextUnits::WeakCut(Before, After))
            return P - Begin;
        Lettered = Lettered || Letter;
        Before = After;
        P += After.Length;
    }
    return Run.size();
}

qint64 TLayoutMeasurer::Measure(QByteArrayView Run, bool Rtl)
{
    if (!InPieces(Run, Rtl))
        return MeasureWhole(Run, Rtl);
    qint64 Width = 0;
    for (qsizetype From = 0; From < Run.size();) {
        const qsizetype To = PieceEnd(Run, From);
        Width += MeasureWhole(Run.sliced(From, To - From), false);
        From = To;
    }
    return Width;
}

qint64 TLayoutMeasurer::CursorX(QByteArrayView Run, qsizetype Offset, bool Rtl)
{
    if (!InPieces(Run, Rtl))
        return CursorXWhole(Run, Offset, Rtl);
    qint64 X = 0;
    for (qsizetype From = 0;;) {
        const qsizetype To = PieceEnd(Run, From);
        if (Offset < To || To == Run.size())
            return X + CursorXWhole(Run.sliced(From, To - From), Offset - From, false);
        X += MeasureWhole(Run.sliced(From, To - From), false);
        From = To;
    }
}

qsizetype TLayoutMeasurer::OffsetAt(QByteArrayView Run, qint64 X, bool Rtl)
{
    if (!InPieces(Run, Rtl))
        return OffsetAtWhole(Run, X, Rtl);
    qint64 At = 0;
    for (qsizetype From = 0;;) {
        const qsizetype To = PieceEnd(Run, From);
        const QByteArrayView Piece = Run.sliced(From, To - From);
        const qint64 Width = MeasureWhole(Piece, false);
        if (X < At + Width || To == Run.size())
            return From + OffsetAtWhole(Piece, X - At, false);
        At += Width;
        From = To;
    }
}

qint64 TLayoutMeasurer::MeasureWhole(QByteArrayView Run, bool Rtl)
{
    if (Run.isEmpty())
        return 0;
    const bool Short = Run.size() <= PieceRun;
    auto& Kept = FWidths[Rtl];
    if (Short) {
        const auto Found = Kept.constFind(QByteArray::fromRawData(Run.data(), Run.size()));
        if (Found != Kept.constEnd())
            return *Found;
    }
    const QTextLine Line = Layout(Run, Rtl).lineAt(0);
    const qint64 Width = Line.isValid() ? Fixed(Line.horizontalAdvance()) : 0;
    if (Short) {
        if (Kept.size() >= 65536)
            Kept.clear();
        Kept.insert(Run.toByteArray(), Width);
    }
    return Width;
}

qint64 TLayoutMeasurer::CursorXWhole(QByteArrayView Run, qsizetype Offset, bool Rtl)
{
    if (Run.isEmpty())
        return 0;
    const QTextLine Line = Layout(Run, Rtl).lineAt(0);
    return Line.isValid() ? Fixed(Line.cursorToX(Utf16Index(Run, Offset))) : 0;
}

qsizetype TLayoutMeasurer::OffsetAtWhole(QByteArrayView Run, qint64 X, bool Rtl)
{
    if (Run.isEmpty())
        return 0;
    const QTextLayout& Laid = Layout(Run, Rtl);
    const QTextLine Line = Laid.lineAt(0);
    if (!Line.isValid())
        return 0;
    return ByteOffset(Run, NearestCursor(Laid, Line, qreal(X) / 64));
}
