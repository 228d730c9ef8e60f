#include "platform/edit/TLayoutMeasurer.h"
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

const TLayoutMeasurer::TLaidOut& TLayoutMeasurer::Lay(QByteArrayView Run, bool Rtl)
{
    for (const TLaidOut& Slot : FLaidOut)
        if (Slot.Layout && Slot.Rtl == Rtl && Slot.Bytes == Run)
            return Slot;
    TLaidOut& Slot = FLaidOut[FNext];
    FNext = (FNext + 1) % FLaidOut.size();
    Slot.Bytes = Run.toByteArray();
    Slot.Rtl = Rtl;
    Slot.Layout = std::make_unique<QTextLayout>(QString::fromUtf8(Run), FFont);
    Slot.Layout->setTextOption(Rtl ? FRtlOption : FOption);
    Slot.Layout->setCacheEnabled(true);
    LayOutOneLine(*Slot.Layout);
    return Slot;
}

qint64 TLayoutMeasurer::Measure(QByteArrayView Run, bool Rtl)
{
    if (Run.isEmpty())
        return 0;
    constexpr qsizetype ShortRun = 64;
    QByteArray Key;
    if (Run.size() <= ShortRun) {
        Key.reserve(Run.size() + 1);
        Key.append(Run.data(), Run.size()).append(Rtl ? '\1' : '\0');
        const auto Found = FWidths.constFind(Key);
        if (Found != FWidths.constEnd())
            return *Found;
    }
    const QTextLine Line = Lay(Run, Rtl).Layout->lineAt(0);
    const qint64 Width = Line.isValid() ? Fixed(Line.horizontalAdvance()) : 0;
    if (!Key.isEmpty()) {
        if (FWidths.size() >= 65536)
            FWidths.clear();
        FWidths.insert(Key, Width);
    }
    return Width;
}

qint64 TLayoutMeasurer::CursorX(QByteArrayView Run, qsizetype Offset, bool Rtl)
{
    if (Run.isEmpty())
        return 0;
    const QTextLine Line = Lay(Run, Rtl).Layout->lineAt(0);
    return Line.isValid() ? Fixed(Line.cursorToX(Utf16Index(Run, Offset))) : 0;
}

qsizetype TLayoutMeasurer::OffsetAt(QByteArrayView Run, qint64 X, bool Rtl)
{
    if (Run.isEmpty())
        return 0;
    const TLaidOut& Laid = Lay(Run, Rtl);
    const QTextLine Line = Laid.Layout->lineAt(0);
    if (!Line.isValid())
        return 0;
    return ByteOffset(Run, NearestCursor(*Laid.Layout, Line, qreal(X) / 64));
}
