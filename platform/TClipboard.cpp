#include "platform/TClipboard.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

bool Clipboard::HasText()
{
    const QMimeData* Data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return Data && Data->hasText();
}

void Clipboard::SetText(QByteArrayView EditorText)
{
    QByteArray Bytes = EditorText.toByteArray();
    Bytes.replace("\r\n", "\n");
    QGuiApplication::clipboard()->setText(QString::fromUtf8(Bytes), QClipboard::Clipboard);
}

QByteArray Clipboard::Text()
{
    if (!HasText())
        return {};
    // Any line-break convention may arrive: CR LF, lone CR and lone LF each become CR LF.
    QString Text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    Text.replace(u'\n', QStringLiteral("\r\n"));
    return Text.toUtf8();
}
