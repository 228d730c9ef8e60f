#pragma once
// The system clipboard, text format. Text crosses it as UTF-8 with LF line breaks, the convention of Linux
// clipboards; what comes back is made CR LF.
#include <QByteArray>
#include <QByteArrayView>

namespace Clipboard {
// Whether the clipboard offers text; asks for the formats only, not for the contents.
bool HasText();
void SetText(QByteArrayView EditorText);
// The clipboard's text with CR LF line breaks; empty when it holds none.
QByteArray Text();
} // namespace Clipboard
