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
    bool BestValid = false;
    const QString& Text = Layout.text();
    // Whether the character at Cursor belongs to the one before it wherever it stands: a mark, a variation
    // selector, a joiner, an emoji modifier or tag (Qt 6.4 lets the caret stop before some of these after a mark).
    const auto Extends = [&](int Cursor) {
        char32_t Code = Text[Cursor].unicode();
        if (Text[Cursor].isHighSurrogate() && Cursor + 1 < Text.size())
            Code = QChar::surrogateToUcs4(Text[Cursor], Text[Cursor + 1]);
        using TextUnits::TKind;
        return !TextUnits::WeakCut({1, TKind::Complex, U'a', true}, {1, TKind::Complex, Code, true});
    };
    const auto Try = [&](int Cursor) {
        // A place inside a character (Qt answers the one before a variation selector of no width for an x beside
        // the glyph) only while none other is found; one between characters at the same x wins over it.
        const bool Valid = Cursor >= End || (Layout.isValidCursorPosition(Cursor) && !Extends(Cursor));
        if (Best >= 0 && !Valid)
            return;
        const qreal Distance = std::abs(Line.cursorToX(Cursor) - X);
        if (Best < 0 || Distance < BestDistance || (Valid && !BestValid && Distance <= BestDistance)) {
            Best = Cursor;
            BestDistance = Distance;
            BestValid = Valid;
        }
    };
    // Qt's own answer first, so that where two cursor positions share an x (the ends of a right-to-left run) the
    // one Qt's editors take wins.
    Try(std::min(Line.xToCursor(X, QTextLine::CursorBetweenCharacters), End));
    // Over right-to-left text the caret's x does not tell where a glyph's edges are (between a left-to-right run
    // and a right-to-left one the caret stands at the end of the first): Qt's answer stands, as in its editors.
    const qreal Right = Line.horizontalAdvance();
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
        const QByteArray Bytes = QByteArray::fromRawData(Run.data(), Run.size());
        if (const auto* Found = Kept.Find(Bytes))
            return **Found;
        return *Kept.Keep(Bytes, Make());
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

void TLayoutMeasurer::TPieces::Follow(char32_t Code)
{
    // A character of no script of its own (a space, punctuation, an emoji) or a mark continues the script before
    // it; the first character of a script sets it, also a mark after characters of none.
    const QChar::Script Script = QChar::script(Code);
    if (Script == FScript || Script <= QChar::Script_Common)
        return;
    if (FScript > QChar::Script_Common) {
        switch (QChar::category(Code)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            return;
        default:
            break;
        }
    }
    FScript = Script;
    FLetter = Code;
}

bool TLayoutMeasurer::TPieces::Next()
{
    using namespace TextUnits;
    From = To;
    if (From >= FRun.size())
        return false;
    const char* const Begin = FRun.data();
    const char* const End = Begin + FRun.size();
    const char* P = Begin + From;
    const TUnit First = Decode(P, End);
    Context = 0;
    if (QChar::script(First.Code) <= QChar::Script_Common) {
        if (FScript > QChar::Script_Common) {
            Context = FLetter;
        } else {
            // No letter yet: the characters before the run's first letter take its script.
            if (FAhead < From) {
                FAhead = FRun.size();
                FAheadLetter = 0;
                for (const char* Q = P; Q < End;) {
                    const TUnit Unit = Decode(Q, End);
                    if (QChar::script(Unit.Code) > QChar::Script_Common) {
                        FAhead = Q - Begin;
                        FAheadLetter = Unit.Code;
                        break;
                    }
                    Q += Unit.Length;
                }
            }
            Context = FAheadLetter;
        }
    }
    const bool Emoji = StartsEmoji(First.Code);
    int Regional = RegionalIndicator(First.Code) ? 1 : 0;   // regional indicators in a row just before P
    bool Filled = First.Code != ' ';                        // something besides spaces in the piece
    Follow(First.Code);
    TUnit Before = First;
    for (P += First.Length; P < End;) {
        const TUnit After = Decode(P, End);
        // Never inside a character as a reader sees it; regional indicators pair from the first of a row.
        const bool Cut = WeakCut(Before, After) && !(RegionalIndicator(After.Code) && Regional % 2 == 1);
        if (Cut && (Emoji || StartsEmoji(After.Code) || (Filled && Before.Code == ' ' && After.Code != ' ')))
            break;
        Follow(After.Code);
        Regional = RegionalIndicator(After.Code) ? Regional + 1 : 0;
        Filled = Filled || After.Code != ' ';
        Before = After;
        P += After.Length;
    }
    To = P - Begin;
    return true;
}

const QByteArray& TLayoutMeasurer::Key(QByteArrayView Bytes, char32_t Context)
{
    FKey.resize(0);
    FKey.append(char(Context ? QChar::script(Context) : QChar::Script_Unknown));
    FKey.append(Bytes);
    return FKey;
}

const TLayoutMeasurer::TLaidPiece& TLayoutMeasurer::Piece(QByteArrayView Bytes, char32_t Context)
{
    const QByteArray& Kept = Key(Bytes, Context);
    if (const TLaidPiece* Found = FPieces.Find(Kept))
        return *Found;
    QString Text;
    if (Context) {
        Text = QString::fromUcs4(&Context, 1);
        Text += u'\t';
    }
    TLaidPiece Laid;
    Laid.Skip = int(Text.size());
    Text += QString::fromUtf8(Bytes);
    Laid.Layout = std::make_shared<QTextLayout>(Text, FFont);
    Laid.Layout->setTextOption(FOption);
    Laid.Layout->setCacheEnabled(true);
    LayOutOneLine(*Laid.Layout);
    const QTextLine Line = Laid.Layout->lineAt(0);
    if (Line.isValid()) {
        Laid.Shift = Fixed(Line.cursorToX(Laid.Skip));
        Laid.Width = Fixed(Line.horizontalAdvance()) - Laid.Shift;
    }
    FPieceWidths.Keep(Kept, Laid.Width);
    return FPieces.Keep(Kept, std::move(Laid));
}

qint64 TLayoutMeasurer::PieceWidth(QByteArrayView Bytes, char32_t Context)
{
    if (const qint64* Found = FPieceWidths.Find(Key(Bytes, Context)))
        return *Found;
    return Piece(Bytes, Context).Width;
}

qint64 TLayoutMeasurer::Measure(QByteArrayView Run, bool Rtl)
{
    if (!InPieces(Run, Rtl))
        return MeasureWhole(Run, Rtl);
    qint64 Width = 0;
    for (TPieces Pieces(Run); Pieces.Next();)
        Width += PieceWidth(Run.sliced(Pieces.From, Pieces.To - Pieces.From), Pieces.Context);
    return Width;
}

qint64 TLayoutMeasurer::CursorX(QByteArrayView Run, qsizetype Offset, bool Rtl)
{
    if (!InPieces(Run, Rtl))
        return CursorXWhole(Run, Offset, Rtl);
    qint64 X = 0;
    for (TPieces Pieces(Run); Pieces.Next();) {
        const QByteArrayView Bytes = Run.sliced(Pieces.From, Pieces.To - Pieces.From);
        if (Offset < Pieces.To || Pieces.To == Run.size()) {
            if (Offset <= Pieces.From)
                return X;
            const TLaidPiece& Laid = Piece(Bytes, Pieces.Context);
            const QTextLine Line = Laid.Layout->lineAt(0);
            const int At = Laid.Skip + Utf16Index(Bytes, Offset - Pieces.From);
            return X + (Line.isValid() ? Fixed(Line.cursorToX(At)) - Laid.Shift : 0);
        }
        X += PieceWidth(Bytes, Pieces.Context);
    }
    return X;
}

qsizetype TLayoutMeasurer::OffsetAt(QByteArrayView Run, qint64 X, bool Rtl)
{
    if (!InPieces(Run, Rtl))
        return OffsetAtWhole(Run, X, Rtl);
    qint64 At = 0;
    for (TPieces Pieces(Run); Pieces.Next();) {
        const QByteArrayView Bytes = Run.sliced(Pieces.From, Pieces.To - Pieces.From);
        const qint64 Width = PieceWidth(Bytes, Pieces.Context);
        if (X < At + Width || Pieces.To == Run.size()) {
            const TLaidPiece& Laid = Piece(Bytes, Pieces.Context);
            const QTextLine Line = Laid.Layout->lineAt(0);
            if (!Line.isValid())
                return Pieces.From;
            const int Cursor = NearestCursor(*Laid.Layout, Line, qreal(X - At + Laid.Shift) / 64);
            return Pieces.From + (Cursor <= Laid.Skip ? 0 : ByteOffset(Bytes, Cursor - Laid.Skip));
        }
        At += Width;
    }
    return Run.size();
}

qint64 TLayoutMeasurer::MeasureWhole(QByteArrayView Run, bool Rtl)
{
    if (Run.isEmpty())
        return 0;
    const bool Short = Run.size() <= PieceRun;
    auto& Kept = FWidths[Rtl];
    const QByteArray Bytes = QByteArray::fromRawData(Run.data(), Run.size());
    if (Short)
        if (const qint64* Found = Kept.Find(Bytes))
            return *Found;
    const QTextLine Line = Layout(Run, Rtl).lineAt(0);
    const qint64 Width = Line.isValid() ? Fixed(Line.horizontalAdvance()) : 0;
    if (Short)
        Kept.Keep(Bytes, Width);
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
