#include "platform/TClipboard.h"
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

} // namespace

bool Clipboard::HasText(QClipboard::Mode Mode)
{
    const QMimeData* Data = QGuiApplication::clipboard()->mimeData(Mode);
    return Data && Data->hasText();
}

QString Clipboard::Outgoing(QByteArrayView EditorText)
{
    QByteArray Bytes = EditorText.toByteArray();
    Bytes.replace("\r\n", "\n");
    return QString::fromUtf8(Bytes);
}

void Clipboard::SetText(QByteArrayView EditorText)
{
    QGuiApplication::clipboard()->setText(Outgoing(EditorText), QClipboard::Clipboard);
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

QByteArray Clipboard::Incoming(QClipboard::Mode Mode, qsizetype Limit, bool* Over)
{
    if (Over)
        *Over = false;
    QClipboard* const Board = QGuiApplication::clipboard();
    // Another program's text on X11 is read as the bytes it sends; what our own program owns, and every other
    // target, through Qt.
    const bool Ours = Mode == QClipboard::Clipboard ? Board->ownsClipboard() : Board->ownsSelection();
    if (QGuiApplication::platformName() == u"xcb" && !Ours &&
        (Mode == QClipboard::Clipboard || Mode == QClipboard::Selection)) {
        QByteArray Bytes;
        bool Utf8Only = false;
        switch (X11Selection::ReadUtf8(Mode == QClipboard::Clipboard ? "CLIPBOARD" : "PRIMARY", Bytes, Utf8Only,
                                       X11Selection::DefaultTimeoutMs, Limit)) {
        case X11Selection::TResult::Read:
            // As Qt takes text: one NUL that ends it dropped; what is not UTF-8, and a byte-order mark that
            // begins it, left to QString, which replaces the one and drops the other.
            if (Bytes.endsWith('\0'))
                Bytes.chop(1);
            return Utf8Only && !Bytes.startsWith("\xef\xbb\xbf") ? Bytes : QString::fromUtf8(Bytes).toUtf8();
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
    if (!HasText(Mode))
        return {};
    return Board->text(Mode).toUtf8();
}

QByteArray Clipboard::Text(QClipboard::Mode Mode)
{
    // Any line-break convention may arrive.
    return WithCrLfBreaks(Incoming(Mode));
}
