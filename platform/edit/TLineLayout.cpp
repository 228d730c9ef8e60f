#include "platform/edit/TLineLayout.h"
#include "platform/edit/TextUnits.h"
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

using TextUnits::TKind;

// What holds a marked block's place in a short line's string: as wide as BlobWidth, and drawn over afterwards.
const QLatin1StringView BlobHolder = QLatin1StringView("        ").first(TLayoutMeasurer::BlobSpaces);

// The names shown in the marked block of a control character.
const char* const ControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT", "LF",
                                      "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                      "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

QString BlobLabel(const char* Bytes, qsizetype Length)
{
    const TextUnits::TUnit Unit = TextUnits::Decode(Bytes, Bytes + Length);
    if (Unit.Valid && Unit.Code < 32)
        return QString::fromLatin1(ControlNames[Unit.Code]);
    if (Unit.Valid && Unit.Code == 0x7F)
        return QStringLiteral("DEL");
    if (Unit.Valid && Unit.Code == 0x2028)
        return QStringLiteral("LS");
    if (Unit.Valid && Unit.Code == 0x2029)
        return QStringLiteral("PS");
    return QStringLiteral("x%1").arg(uint(Unit.Valid ? Unit.Code : static_cast<unsigned char>(*Bytes)), 2, 16,
                                     QLatin1Char('0')).toUpper().replace(0, 1, QLatin1Char('x'));
}

} // namespace

TLineLayout::TLineLayout(const TTextBuffer& Buffer, const QFont& Font)
    : FBuffer(Buffer)
    , FMeasurer(Font)
{
    const QFontMetricsF Metrics(FMeasurer.Font());
    FLineHeight = std::max(1, int(std::ceil(Metrics.height())));
    FAscent = int(std::ceil(Metrics.ascent()));
    FLineCount = FBuffer.Lines().Count();
}

void TLineLayout::DrawBlob(QPainter& Painter, const QFont& Font, const QRectF& Box, const char* Bytes,
                           qsizetype Length, const QColor& Text, const QColor& Back)
{
    Painter.save();
    Painter.setClipRect(Box, Qt::IntersectClip);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(Text);
    Painter.drawRect(Box.adjusted(0.5, 1, -0.5, -1));
    QFont Small = Font;
    Small.setPixelSize(8);
    Painter.setFont(Small);
    Painter.setPen(Back);
    Painter.drawText(Box, Qt::AlignCenter, BlobLabel(Bytes, Length));
    Painter.restore();
}

// Lines -------------------------------------------------------------------------------------------------------

qsizetype TLineLayout::LineLength(qsizetype Line) const
{
    const TLineIndex& Lines = FBuffer.Lines();
    return Lines.Start(Line + 1) - Lines.Start(Line) - (Line + 1 < Lines.Count() ? 2 : 0);
}

TLineText TLineLayout::LineText(qsizetype Line) const
{
    const auto [Head, Tail] = FBuffer.Parts(FBuffer.Lines().Start(Line), LineLength(Line));
    return TLineText(Head, Tail);
}

void TLineLayout::Seen(qint64 Width) const
{
    if (Width > FWidest) {
        FWidest = Width;
        if (OnWider)
            OnWider();
    }
}

TWidthIndex& TLineLayout::Index(qsizetype Line) const
{
    auto Found = FIndexes.find(Line);
    if (Found == FIndexes.end()) {
        auto Index = std::make_unique<TWidthIndex>(FMeasurer);
        Index->Assign(LineText(Line));
        Found = FIndexes.emplace(Line, std::move(Index)).first;
        Seen(Found->second->Width());
    }
    return *Found->second;
}

const TLineLayout::TShort& TLineLayout::Short(qsizetype Line) const
{
    auto Found = FShorts.find(Line);
    if (Found != FShorts.end())
        return Found->second;
    TShort Laid;
    Laid.Bytes = FBuffer.Copy(FBuffer.Lines().Start(Line), LineLength(Line));
    const char* const Begin = Laid.Bytes.constData();
    const char* const End = Begin + Laid.Bytes.size();
    QString String;
    String.reserve(Laid.Bytes.size());
    for (const char* P = Begin; P < End;) {
        const TextUnits::TUnit Unit = TextUnits::Decode(P, End);
        Laid.Units.emplace_back(P - Begin, int(String.size()));
        if (Unit.Kind == TKind::Blob) {
            Laid.Blobs.push_back(P - Begin);
            String.append(BlobHolder);
        } else if (Unit.Code > 0xFFFF) {
            String.append(QChar(QChar::highSurrogate(Unit.Code)));
            String.append(QChar(QChar::lowSurrogate(Unit.Code)));
        } else {
            String.append(QChar(char16_t(Unit.Code)));
        }
        P += Unit.Length;
    }
    Laid.Units.emplace_back(Laid.Bytes.size(), int(String.size()));
    Laid.Layout = std::make_unique<QTextLayout>(String, FMeasurer.Font());
    Laid.Layout->setTextOption(FMeasurer.Option());
    Laid.Layout->setCacheEnabled(true);
    LayOutOneLine(*Laid.Layout);
    auto& Stored = FShorts.emplace(Line, std::move(Laid)).first->second;
    Seen(Fixed(Stored.Layout->lineAt(0).horizontalAdvance()));
    return Stored;
}

// Geometry ----------------------------------------------------------------------------------------------------

int TLineLayout::Utf16(const TShort& Laid, qsizetype Column)
{
    return std::lower_bound(Laid.Units.begin(), Laid.Units.end(), Column,
                            [](const auto& U, qsizetype C) { return U.first < C; })->second;
}

qint64 TLineLayout::X(qsizetype Line, qsizetype Column) const
{
    if (IsLong(Line))
        return Index(Line).X(LineText(Line), Column);
    const TShort& Laid = Short(Line);
    const auto Unit = std::upper_bound(Laid.Units.begin(), Laid.Units.end(), Column,
                                       [](qsizetype C, const auto& U) { return C < U.first; }) - 1;
    return Fixed(Laid.Layout->lineAt(0).cursorToX(Unit->second));
}

qsizetype TLineLayout::ColumnAt(qsizetype Line, qint64 X) const
{
    if (IsLong(Line))
        return Index(Line).OffsetAt(LineText(Line), X);
    const TShort& Laid = Short(Line);
    const int At = NearestCursor(*Laid.Layout, Laid.Layout->lineAt(0), qreal(X) / 64);
    auto Unit = std::upper_bound(Laid.Units.begin(), Laid.Units.end(), At,
                                 [](int A, const auto& U) { return A < U.second; }) - 1;
    // Inside the spaces that hold a marked block's place: the nearer side of the block.
    if (At > Unit->second && At - Unit->second >= (TLayoutMeasurer::BlobSpaces + 1) / 2 &&
        Unit + 1 != Laid.Units.end())
        ++Unit;
    return Unit->first;
}

std::pair<qint64, qint64> TLineLayout::Box(qsizetype Line, qsizetype From, qsizetype To) const
{
    if (IsLong(Line)) {
        if (Index(Line).Bidi())
            return Index(Line).Box(LineText(Line), From, To);
    } else if (From < To) {
        std::vector<quint8> Levels;
        const TShort& Laid = Short(Line);
        if (TextUnits::BidiLevels(Laid.Bytes, Levels)) {
            const int First = Utf16(Laid, From);
            qreal Left = 0, Right = 0;
            bool Any = false;
            for (const QGlyphRun& Glyphs : Laid.Layout->lineAt(0).glyphRuns(First, Utf16(Laid, To) - First)) {
                const QRectF Extent = Glyphs.boundingRect();
                Left = Any ? std::min(Left, Extent.left()) : Extent.left();
                Right = Any ? std::max(Right, Extent.right()) : Extent.right();
                Any = true;
            }
            if (Any)
                return {Fixed(Left), Fixed(Right)};
        }
    }
    const qint64 A = X(Line, From), B = X(Line, To);
    return {std::min(A, B), std::max(A, B)};
}

qint64 TLineLayout::Width(qsizetype Line) const
{
    if (IsLong(Line))
        return Index(Line).Width();
    return Fixed(Short(Line).Layout->lineAt(0).horizontalAdvance());
}

// Changes -----------------------------------------------------------------------------------------------------

void TLineLayout::Reset()
{
    FIndexes.clear();
    FShorts.clear();
    FLineCount = FBuffer.Lines().Count();
    FWidest = 0;
}

bool TLineLayout::TextChanged(qsizetype Offset, qsizetype Removed, qsizetype Inserted)
{
    const TLineIndex& Lines = FBuffer.Lines();
    const qsizetype Line = Lines.LineOf(Offset);
    const qsizetype Delta = Lines.Count() - FLineCount;
    // The breaks in the inserted bytes, each the start of a line in them or just after them.
    const qsizetype Breaks = Inserted > 0 ? Lines.LineOf(Offset + Inserted) - Line : 0;
    if (Delta == 0 && Breaks == 0) {
        FShorts.erase(Line);
        const auto Found = FIndexes.find(Line);
        if (Found != FIndexes.end()) {
            if (IsLong(Line)) {
                Found->second->Edit(LineText(Line), Offset - Lines.Start(Line), Removed, Inserted);
                Seen(Found->second->Width());
            } else {
                FIndexes.erase(Found);
            }
        }
        return false;
    }
    // Lines [Line, Line + Breaks - Delta] before the edit became [Line, Line + Breaks]; those after moved by Delta.
    const qsizetype LastOld = Line + Breaks - Delta;
    std::map<qsizetype, std::unique_ptr<TWidthIndex>> Indexes;
    for (auto& [Number, Index] : FIndexes)
        if (Number < Line)
            Indexes.emplace(Number, std::move(Index));
        else if (Number > LastOld)
            Indexes.emplace(Number + Delta, std::move(Index));
    FIndexes = std::move(Indexes);
    FShorts.erase(FShorts.lower_bound(Line), FShorts.end());
    FLineCount = Lines.Count();
    return true;
}

void TLineLayout::Trim(qsizetype First, qsizetype Count) const
{
    if (qsizetype(FShorts.size()) > 2 * Count + 16) {
        FShorts.erase(FShorts.begin(), FShorts.lower_bound(First));
        FShorts.erase(FShorts.upper_bound(First + Count), FShorts.end());
    }
}

// Painting ----------------------------------------------------------------------------------------------------

qint64 TLineLayout::PaintRun(QPainter& Painter, QByteArrayView Run, qreal X, int Top, bool Rtl) const
{
    QTextLayout Layout(QString::fromUtf8(Run), FMeasurer.Font());
    Layout.setTextOption(Rtl ? FMeasurer.RtlOption() : FMeasurer.Option());
    LayOutOneLine(Layout);
    // Every run on the line's one baseline, whatever fonts the run falls back on.
    Layout.draw(&Painter, QPointF(X, Top + FAscent - Layout.lineAt(0).ascent()));
    return Fixed(Layout.lineAt(0).horizontalAdvance());
}

void TLineLayout::DrawPiece(QPainter& Painter, const TLayoutMeasurer::TLaidPiece& Laid, qint64 X, int Top) const
{
    const QTextLayout& Layout = *Laid.Layout;
    const QPointF At(qreal(X - Laid.Shift) / 64, Top + FAscent - Layout.lineAt(0).ascent());
    if (Laid.Skip == 0) {
        Layout.draw(&Painter, At);
        return;
    }
    // Only the piece's glyphs, not those of the context before it.
    for (const QGlyphRun& Glyphs : Layout.glyphRuns(Laid.Skip, int(Layout.text().size()) - Laid.Skip))
        Painter.drawGlyphRun(At, Glyphs);
}

void TLineLayout::Paint(QPainter& Painter, qsizetype Line, int Top, const QRect& Clip, const TPaint& How) const
{
    PaintSelection(Painter, Line, Top, Clip, How);
    Painter.setPen(How.Text);
    if (IsLong(Line))
        PaintLong(Painter, Line, Top, Clip, How);
    else
        PaintShort(Painter, Line, Top, How);
}

void TLineLayout::PaintSelection(QPainter& Painter, qsizetype Line, int Top, const QRect& Clip,
                                 const TPaint& How) const
{
    // The selection, behind the text.
    const qsizetype Start = FBuffer.Lines().Start(Line), Length = LineLength(Line);
    const qsizetype Low = How.SelLow, High = How.SelHigh;
    if (High <= Low || Low > Start + Length + 1 || High <= Start)
        return;
    const qint64 Left = How.Left;
    const auto Box = [&](qint64 X0, qint64 X1) {
        if (X1 < X0)
            std::swap(X0, X1);
        Painter.fillRect(QRectF(qreal(X0 - Left) / 64, Top, qreal(X1 - X0) / 64, FLineHeight), How.Highlight);
    };
    const qsizetype From = std::max(Low, Start) - Start, To = std::min(High, Start + Length) - Start;
    std::vector<quint8> Levels;
    if (Length <= TWidthIndex::LongLine && From < To && TextUnits::BidiLevels(Short(Line).Bytes, Levels)) {
        // Right-to-left text: for each run of one level, the box the layout gives its glyphs, where the line's
        // bidi order puts them.
        const TShort& Laid = Short(Line);
        const QTextLine Row = Laid.Layout->lineAt(0);
        for (qsizetype Run = From; Run < To;) {
            qsizetype End = Run + 1;
            while (End < To && Levels[size_t(End)] == Levels[size_t(Run)])
                ++End;
            const int First = Utf16(Laid, Run);
            for (const QGlyphRun& Glyphs : Row.glyphRuns(First, Utf16(Laid, End) - First)) {
                const QRectF Extent = Glyphs.boundingRect();
                Box(Fixed(Extent.left()), Fixed(Extent.right()));
            }
            Run = End;
        }
    } else if (From < To && Length > TWidthIndex::LongLine && Index(Line).Bidi()) {
        // A long line with right-to-left text: the selected part of each span in view. An edge inside a span
        // is a caret position between two characters of one level; the others are the span's own edges.
        const qint64 ClipLeft = Left + qint64(Clip.left()) * 64, ClipRight = Left + qint64(Clip.right() + 1) * 64;
        Index(Line).ForEachSpan(LineText(Line), ClipLeft, ClipRight, [&](const TWidthIndex::TSpan& Span) {
            const qsizetype A = std::max(From, Span.From), B = std::min(To, Span.To);
            if (A >= B)
                return;
            Box(A > Span.From ? X(Line, A) : Span.Rtl() ? Span.X + Span.Width : Span.X,
                B < Span.To ? X(Line, B) : Span.Rtl() ? Span.X : Span.X + Span.Width);
        });
    } else if (From < To) {
        Box(X(Line, From), X(Line, To));
    }
    if (High > Start + Length) {
        const qint64 End = X(Line, Length);   // the line break, a space wide
        Box(End, End + FMeasurer.Measure(" "));
    }
}

void TLineLayout::PaintShort(QPainter& Painter, qsizetype Line, int Top, const TPaint& How) const
{
    const qint64 Left = How.Left;
    const TShort& Laid = Short(Line);
    const QTextLine Row = Laid.Layout->lineAt(0);
    Laid.Layout->draw(&Painter, QPointF(qreal(-Left) / 64, Top + FAscent - Row.ascent()));
    for (const qsizetype Blob : Laid.Blobs) {
        const auto Unit = std::lower_bound(Laid.Units.begin(), Laid.Units.end(), Blob,
                                           [](const auto& U, qsizetype B) { return U.first < B; });
        const qreal X = Row.cursorToX(Unit->second) - qreal(Left) / 64;
        DrawBlob(Painter, FMeasurer.Font(), QRectF(X, Top, qreal(FMeasurer.BlobWidth()) / 64, FLineHeight),
                 Laid.Bytes.constData() + Blob, (Unit + 1)->first - Blob, How.Text, How.Back);
    }
}

void TLineLayout::PaintLong(QPainter& Painter, qsizetype Line, int Top, const QRect& Clip, const TPaint& How) const
{
    const qsizetype Start = FBuffer.Lines().Start(Line);
    const qint64 Left = How.Left;
    const TWidthIndex& Index = this->Index(Line);
    QByteArray Scratch;
    const qint64 ClipLeft = Left + qint64(Clip.left()) * 64, ClipRight = Left + qint64(Clip.right() + 1) * 64;
    if (Index.Bidi()) {
        // Right-to-left text: each span where the line's bidi order puts it.
        Index.ForEachSpan(LineText(Line), ClipLeft, ClipRight, [&](const TWidthIndex::TSpan& Span) {
            const qreal X = qreal(Span.X - Left) / 64;
            if (Span.Blob) {
                DrawBlob(Painter, FMeasurer.Font(), QRectF(X, Top, qreal(Span.Width) / 64, FLineHeight),
                         FBuffer.Range(Start + Span.From, Span.To - Span.From, Scratch).data(), Span.To - Span.From,
                         How.Text, How.Back);
                return;
            }
            if (Span.Tab)
                return;
            const QByteArrayView Bytes = FBuffer.Range(Start + Span.From, Span.To - Span.From, Scratch);
            if (!Span.Simple || Span.Rtl()) {
                PaintRun(Painter, Bytes, X, Top, Span.Rtl());
                return;
            }
            // Simple characters left to right: only those in view, as on a line that runs one way.
            const char* const End = Bytes.data() + Bytes.size();
            const char* First = Bytes.data();
            const char* Last = End;
            qint64 At = Span.X;
            qint64 From = At;
            for (const char* P = First; P < End;) {
                const TextUnits::TUnit Unit = TextUnits::Decode(P, End);
                const qint64 Next = At + FMeasurer.Advance(Unit.Code);
                P += Unit.Length;
                if (Next <= ClipLeft) {
                    First = P;
                    From = Next;
                }
                At = Next;
                if (At >= ClipRight) {
                    Last = P;
                    break;
                }
            }
            if (First < Last)
                PaintRun(Painter, QByteArrayView(First, Last - First), qreal(From - Left) / 64, Top);
        });
        return;
    }
    Index.ForEachChunk(ClipLeft, ClipRight, [&](const TWidthIndex::TChunk& Chunk) {
        const QByteArrayView Bytes = FBuffer.Range(Start + Chunk.Start, Chunk.Length, Scratch);
        const char* const Begin = Bytes.data();
        const char* const End = Begin + Bytes.size();
        qint64 X = Chunk.X;
        const char* Run = Begin;
        const auto Flush = [&](const char* To) {
            if (To <= Run)
                return;
            // A run of simple characters in the primary font is drawn from the first glyph in view to the last:
            // each is drawn alike wherever the run is cut, so the part looks as the whole would.
            bool Simple = true;
            qint64 At = X, From = X;
            const char* First = Run;
            const char* Last = To;
            for (const char* P = Run; P < To && Simple;) {
                const TextUnits::TUnit Unit = TextUnits::Decode(P, To);
                const qint32 Advance = Unit.Kind == TKind::Simple ? FMeasurer.Advance(Unit.Code) : -1;
                Simple = Advance >= 0;
                if (At + Advance <= ClipLeft) {
                    First = P + Unit.Length;
                    From = At + Advance;
                }
                At += Advance;
                P += Unit.Length;
                if (At >= ClipRight && Last == To)
                    Last = P;
            }
            const QByteArrayView Whole(Run, To - Run);
            if (!Simple && !TLayoutMeasurer::InPieces(Whole, false)) {
                X += PaintRun(Painter, Whole, qreal(X - Left) / 64, Top);
                return;
            }
            if (!Simple) {
                // In the measurer's pieces: only those in view (and a line's height beside it, for glyphs that
                // reach past their advance) are laid out.
                const qint64 Margin = qint64(FLineHeight) * 64;
                for (TLayoutMeasurer::TPieces Pieces(Whole); Pieces.Next();) {
                    const QByteArrayView Piece = Whole.sliced(Pieces.From, Pieces.To - Pieces.From);
                    const qint64 Width = FMeasurer.PieceWidth(Piece, Pieces.Context);
                    if (X + Width > ClipLeft - Margin && X < ClipRight + Margin)
                        DrawPiece(Painter, FMeasurer.Piece(Piece, Pieces.Context), X - Left, Top);
                    X += Width;
                }
                return;
            }
            if (First < Last)
                PaintRun(Painter, QByteArrayView(First, Last - First), qreal(From - Left) / 64, Top);
            X = At;
        };
        for (const char* P = Begin; P < End;) {
            const TextUnits::TUnit Unit = TextUnits::Decode(P, End);
            if (Unit.Kind == TKind::Tab || Unit.Kind == TKind::Blob) {
                Flush(P);
                if (Unit.Kind == TKind::Tab) {
                    X = Index.NextStop(X);
                } else {
                    DrawBlob(Painter, FMeasurer.Font(),
                             QRectF(qreal(X - Left) / 64, Top, qreal(FMeasurer.BlobWidth()) / 64, FLineHeight), P,
                             Unit.Length, How.Text, How.Back);
                    X += FMeasurer.BlobWidth();
                }
                Run = P + Unit.Length;
            }
            P += Unit.Length;
        }
        Flush(End);
    });
}
