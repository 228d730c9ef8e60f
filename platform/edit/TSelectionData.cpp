#include "platform/edit/TSelectionData.h"
#include <new>

TSelectionData::TSelectionData(const TTextBuffer& Buffer, qsizetype Start, qsizetype Length, const QObject* Source,
                               bool Kept)
    : FBuffer(&Buffer)
    , FStart(Start)
    , FLength(Length)
    , FSource(Source)
    , FKept(Kept)
{
}

void TSelectionData::Drop()
{
    FBuffer = nullptr;
    FCopy = QByteArray();
}

void TSelectionData::Keep()
{
    if (OnBuffer())
        Copy({{FStart, FLength}, {0, 0}});
}

void TSelectionData::KeepAround(qsizetype Offset, qsizetype Inserted)
{
    if (OnBuffer())
        Copy({{FStart, Offset - FStart}, {Offset + Inserted, FStart + FLength - Offset}});
}

void TSelectionData::Copy(const std::pair<qsizetype, qsizetype> (&Parts)[2])
{
    if (!FKept || FLength > TTextBuffer::FreeMemory()) {
        Drop();
        return;
    }
    try {
        QByteArray Bytes(FLength, Qt::Uninitialized);
        FBuffer->CopyTo(Parts[0].first, Parts[0].second, Bytes.data());
        FBuffer->CopyTo(Parts[1].first, Parts[1].second, Bytes.data() + Parts[0].second);
        FCopy = std::move(Bytes);
        FBuffer = nullptr;
    } catch (const std::bad_alloc&) {
        Drop();
    }
}

QByteArrayView TSelectionData::Read(qsizetype From, qsizetype Count, QByteArray& Scratch) const
{
    if (Dropped())
        return {};
    if (!OnBuffer())
        return QByteArrayView(FCopy).sliced(From, Count);
    return FBuffer->Range(FStart + From, Count, Scratch);
}
