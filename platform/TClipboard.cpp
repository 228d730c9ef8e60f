#include "platform/TClipboard.h"
#include "platform/TWaylandSelection.h"
#include "platform/TX11Selection.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>
#include <cstring>

namespace {

// The first Byte at or after From, or End.
const char* Next(const char* From, const char* End, char Byte)
{
    if (From == End)   // (an empty text may have no bytes at all: memchr is not given a null pointer)
        return End;
    const void* At = std::memchr(From, Byte, size_t(End - From));
    return At ? static_cast<const char*>(At) : End;
}

// Text with every line break made CR LF: CR LF, a lone CR and a lone LF are one line break each. One pass for
// the size and one to copy, so that the cost grows with the text, not with the square of its lines; text that
// has only CR LF is given back as it is.
QByteArray WithCrLfBreaks(QByteArray Text)
{
    const char* const Begin = Text.constData();
    const char* const End = Begin + Text.size();
    const qsizetype Size = Clipboard::CrLfLength(Text);
    if (Size == Text.size())
        return Text;

    QByteArray Out(Size, Qt::Uninitialized);
    char* To = Out.data();
    const char* From = Begin;
    // The next LF and the next CR at or after From: each is looked for again only once From has passed it.
    const char* Lf = Next(Begin, End, '\n');
    const char* Cr = Next(Begin, End, '\r');
    for (;;) {
        const char* Break = std::min(Lf, Cr);
        std::memcpy(To, From, size_t(Break - From));
        To += Break - From;
        if (Break == End)
            break;
        *To++ = '\r';
        *To++ = '\n';
        From = Break + (Break == Cr && Break + 1 < End && Break[1] == '\n' ? 2 : 1);
        if (Lf < From)
            Lf = Next(From, End, '\n');
        if (Cr < From)
            Cr = Next(From, End, '\r');
    }
    return Out;
}

// A copy of bytes, offered as they are.
class TClipboardBytes final : public TClipboardText {
public:
    explicit TClipboardBytes(QByteArrayView Bytes) : FBytes(Bytes.toByteArray()) {}
    explicit TClipboardBytes(const QByteArray& Bytes) : FBytes(Bytes) {}
    qsizetype Size() const override { return FBytes.size(); }
    // The bytes never change: the reader shares them.
    std::unique_ptr<const TClipboardText> Reader() const override
    {
        return std::make_unique<TClipboardBytes>(FBytes);
    }

protected:
    QByteArrayView Read(qsizetype From, qsizetype Count, QByteArray&) const override
    {
        return QByteArrayView(FBytes).sliced(From, Count);
    }

private:
    QByteArray FBytes;
};

// How many bytes the broken start of a character at P takes: the lead and as many followers as fit it.
qsizetype BrokenLength(const unsigned char* P, const unsigned char* End)
{
    const auto [Follow, Low, High] = X11Selection::LeadOf(*P);
    qsizetype Length = 1;
    if (Follow > 0 && End - P > 1 && P[1] >= Low && P[1] <= High) {
        ++Length;
        while (Length <= Follow && End - P > Length && (P[Length] & 0xc0) == 0x80)
            ++Length;
    }
    return std::min<qsizetype>(Length, std::max(Follow, 1));   // a whole character would not be broken
}

// Appends Count bytes at From, each CR before an LF left out.
void AppendLf(QByteArray& Out, const char* From, qsizetype Count)
{
    const char* const End = From + Count;
    for (const char* Cr = Next(From, End, '\r'); Cr != End; Cr = Next(From, End, '\r')) {
        const bool Pair = Cr + 1 < End && Cr[1] == '\n';
        Out.append(From, Cr - From + (Pair ? 0 : 1));
        From = Cr + 1;
    }
    Out.append(From, End - From);
}

// Another program's UTF-8 as Qt takes text: one NUL that ends it dropped; what is not UTF-8, and a byte-order mark
// that begins it, left to QString, which replaces the one and drops the other.
void AsQtTakesText(QByteArray& Bytes, bool Utf8Only)
{
    if (Bytes.endsWith('\0'))
        Bytes.chop(1);
    if (!Utf8Only || Bytes.startsWith("\xef\xbb\xbf"))
        Bytes = QString::fromUtf8(Bytes).toUtf8();
}

// Whether Qt's own clipboard holds what the program offered on Mode's selection (through Qt).
bool Qts(QClipboard::Mode Mode)
{
    QClipboard* const Board = QGuiApplication::clipboard();
    return Mode == QClipboard::Clipboard ? Board->ownsClipboard() : Board->ownsSelection();
}

} // namespace

QByteArray TClipboardText::Bytes() const
{
    QByteArray Scratch;
    const QByteArrayView View = Piece(0, Size(), Scratch);
    return Scratch.isEmpty() || View.data() != Scratch.constData() ? View.toByteArray() : Scratch;
}

QStringList TClipboardText::formats() const
{
    if (Size() == 0)
        return {};
    return {QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8"), Clipboard::ExactFormat};
}

bool TClipboardText::hasFormat(const QString& Type) const
{
    return formats().contains(Type);
}

QVariant TClipboardText::retrieveData(const QString& Type, QMetaType Meta) const
{
    if (!hasFormat(Type))
        return {};
    if (Type == Clipboard::ExactFormat)
        return Bytes();
    QByteArray Scratch;
    const QByteArray Text = Clipboard::Outgoing(Piece(0, Size(), Scratch));
    if (Meta.id() == QMetaType::QString)
        return QString::fromUtf8(Text);
    return Text;
}

bool Clipboard::HasText(QClipboard::Mode Mode)
{
    if (WaylandSelection::Start() && !Qts(Mode))
        return WaylandSelection::HasText(Mode);
    const QMimeData* Data = QGuiApplication::clipboard()->mimeData(Mode);
    return Data && Data->hasText();
}

QByteArray Clipboard::Outgoing(QByteArrayView EditorText)
{
    QByteArray Out;
    Out.reserve(EditorText.size());
    const auto* P = reinterpret_cast<const unsigned char*>(EditorText.data());
    const auto* const End = P + EditorText.size();
    while (P < End) {
        const qsizetype Whole = X11Selection::Utf8Prefix(reinterpret_cast<const char*>(P), End - P);
        AppendLf(Out, reinterpret_cast<const char*>(P), Whole);
        P += Whole;
        if (P == End)
            break;
        Out.append("\xef\xbf\xbd");
        P += BrokenLength(P, End);
    }
    return Out;
}

qsizetype Clipboard::PieceEnd(QByteArrayView Bytes)
{
    // Back over the followers of a character that may go on after the piece (at most three), and before a CR
    // whose LF may come next.
    qsizetype End = Bytes.size();
    const auto Follower = [&](qsizetype At) { return (static_cast<unsigned char>(Bytes[At]) & 0xc0) == 0x80; };
    qsizetype Back = End;
    while (Back > 0 && End - Back < 3 && Follower(Back - 1))
        --Back;
    if (Back > 0 && static_cast<unsigned char>(Bytes[Back - 1]) >= 0xc0)
        End = Back - 1;   // a lead whose character may go on
    if (End > 0 && Bytes[End - 1] == '\r')
        --End;
    return End > 0 ? End : Bytes.size();
}

void Clipboard::Offer(TClipboardText* Text, QClipboard::Mode Mode)
{
    if (WaylandSelection::Start() && WaylandSelection::Offer(Text, Mode))
        return;
    X11Selection::Serve();
    QGuiApplication::clipboard()->setMimeData(Text, Mode);
}

void Clipboard::Withdraw(const TClipboardText* Text, QClipboard::Mode Mode)
{
    WaylandSelection::Withdraw(Text, Mode);
    QClipboard* const Board = QGuiApplication::clipboard();
    if (Board->mimeData(Mode) == Text)
        Board->clear(Mode);
}

QByteArrayView Clipboard::PieceAt(const TClipboardText& Text, qsizetype From, qsizetype Count, QByteArray& Scratch,
                                  qsizetype& Used)
{
    const QByteArrayView Bytes = Text.Piece(From, Count, Scratch);
    Used = From + Count < Text.Size() ? PieceEnd(Bytes) : Bytes.size();
    return Bytes.first(Used);
}

void Clipboard::SetText(QByteArrayView EditorText)
{
    Offer(new TClipboardBytes(EditorText));
}

qsizetype Clipboard::CrLfLength(QByteArrayView Text)
{
    const char* const Begin = Text.data();
    const char* const End = Begin + Text.size();
    qsizetype Size = Text.size();
    for (const char* Lf = Next(Begin, End, '\n'); Lf != End; Lf = Next(Lf + 1, End, '\n'))
        Size += Lf == Begin || Lf[-1] != '\r';
    for (const char* Cr = Next(Begin, End, '\r'); Cr != End; Cr = Next(Cr + 1, End, '\r'))
        Size += Cr + 1 == End || Cr[1] != '\n';
    return Size;
}

QByteArray Clipboard::Incoming(QClipboard::Mode Mode, qsizetype Limit, bool* Over, const TReadSteps& Steps)
{
    if (Over)
        *Over = false;
    const auto Apart = [&Steps](const std::function<void()>& Part) { Steps.Apart ? Steps.Apart(Part) : Part(); };
    QClipboard* const Board = QGuiApplication::clipboard();
    const QMimeData* const Data = Board->mimeData(Mode);
    // Our own text, exactly as it was copied.
    const bool Ours = Qts(Mode);
    const auto* Own = Ours ? qobject_cast<const TClipboardText*>(Data) : nullptr;
    const bool Wayland = WaylandSelection::Start();
    if (Wayland && !Ours)
        Own = WaylandSelection::Offered(Mode);
    if (Own) {
        QByteArray Bytes;
        Apart([&] { Bytes = Own->Bytes(); });
        return Bytes;
    }
    // Another program's text on Wayland, from its pipe: another copy of this program's exact bytes when it offers
    // them, else UTF-8.
    if (Wayland && !Ours) {
        WaylandSelection::TIncoming Pipe(Mode);
        if (!Pipe.Offered())
            return {};
        QByteArray Bytes;
        auto Result = WaylandSelection::TResult::NotOffered;
        Apart([&] {
            Result = Pipe.Take(Bytes, Limit, X11Selection::DefaultTimeoutMs, Steps.Step);
            if (Result == WaylandSelection::TResult::Read && !Pipe.Exact())
                AsQtTakesText(Bytes, X11Selection::Utf8Prefix(Bytes.constData(), Bytes.size()) == Bytes.size());
        });
        if (Result == WaylandSelection::TResult::TooLong && Over)
            *Over = true;
        return Result == WaylandSelection::TResult::Read ? Bytes : QByteArray();
    }
    // Another program's text on X11 is read as the bytes it sends: another copy of this program's exact bytes
    // when its targets (which Qt asks for once) name them, else UTF-8; what our own program owns, and every other
    // target, through Qt.
    if (QGuiApplication::platformName() == u"xcb" && !Ours &&
        (Mode == QClipboard::Clipboard || Mode == QClipboard::Selection)) {
        const char* const Selection = Mode == QClipboard::Clipboard ? "CLIPBOARD" : "PRIMARY";
        QByteArray Bytes;
        bool Utf8Only = false;
        auto Result = X11Selection::TResult::NotOffered;
        const QByteArray Exact = ExactFormat.toLatin1();
        const bool OffersExact = Data && Data->formats().contains(ExactFormat);
        Apart([&] {
            if (OffersExact)
                Result = X11Selection::ReadUtf8(Selection, Bytes, Utf8Only, X11Selection::DefaultTimeoutMs, Limit,
                                                Exact.constData(), Steps.Step);
            if (Result == X11Selection::TResult::Read)
                return;   // another copy's exact bytes, as they are
            if (Result == X11Selection::TResult::NotOffered)
                Result = X11Selection::ReadUtf8(Selection, Bytes, Utf8Only, X11Selection::DefaultTimeoutMs, Limit,
                                                "UTF8_STRING", Steps.Step);
            if (Result == X11Selection::TResult::Read)
                AsQtTakesText(Bytes, Utf8Only);
        });
        switch (Result) {
        case X11Selection::TResult::Read:
            return Bytes;
        case X11Selection::TResult::Failed:
            return {};
        case X11Selection::TResult::TooLong:
            if (Over)
                *Over = true;
            return {};
        case X11Selection::TResult::NotOffered:
            break;
        }
    }
    // Another copy of this program on a platform whose clipboard Qt reads (Wayland): its exact bytes.
    if (Data && Data->hasFormat(ExactFormat))
        return Data->data(ExactFormat);
    if (!HasText(Mode))
        return {};
    return Board->text(Mode).toUtf8();
}

QByteArray Clipboard::Text(QClipboard::Mode Mode)
{
    // Any line-break convention may arrive.
    return WithCrLfBreaks(Incoming(Mode));
}
