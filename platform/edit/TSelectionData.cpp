#include "platform/edit/TSelectionData.h"
#include "platform/TClipboard.h"

TSelectionData::TSelectionData(const TTextBuffer& Buffer, qsizetype Start, qsizetype Length, const QObject* Source)
    : FBuffer(&Buffer)
    , FStart(Start)
    , FLength(Length)
    , FSource(Source)
{
}

QStringList TSelectionData::formats() const
{
    if (Dropped())
        return {};
    return {QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8")};
}

bool TSelectionData::hasFormat(const QString& Type) const
{
    return formats().contains(Type);
}

QVariant TSelectionData::retrieveData(const QString& Type, QMetaType Meta) const
{
    if (!hasFormat(Type))
        return {};
    ++FReads;
    const QString Text = Clipboard::Outgoing(FBuffer->Copy(FStart, FLength));
    if (Meta.id() == QMetaType::QString)
        return Text;
    return Text.toUtf8();
}
