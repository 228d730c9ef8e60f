#pragma once
// The system clipboard, text format. Text crosses it as UTF-8 with LF line breaks, the convention of Linux
// clipboards; what comes back is made CR LF. Mode Selection is X11's primary selection.
#include <QByteArray>
#include <QByteArrayView>
#include <QClipboard>
#include <QString>
#include <limits>

namespace Clipboard {
// Whether the clipboard offers text; asks for the formats only, not for the contents.
bool HasText(QClipboard::Mode Mode = QClipboard::Clipboard);
void SetText(QByteArrayView EditorText);
// The clipboard's text with CR LF line breaks; empty when it holds none.
QByteArray Text(QClipboard::Mode Mode = QClipboard::Clipboard);
// The clipboard's text in UTF-8 with its line breaks as they came (the editor's buffer makes them CR LF as it
// takes them); empty when it holds none. Another program's text on X11 that is longer than Limit bytes is not
// read to its end: empty, and Over (when given) set.
QByteArray Incoming(QClipboard::Mode Mode = QClipboard::Clipboard,
                    qsizetype Limit = std::numeric_limits<qsizetype>::max(), bool* Over = nullptr);
// How long Text is once each of its line breaks (CR LF, a lone CR, a lone LF) is CR LF.
qsizetype CrLfLength(QByteArrayView Text);
// The editor's text as it goes out: LF line breaks.
QString Outgoing(QByteArrayView EditorText);
} // namespace Clipboard
