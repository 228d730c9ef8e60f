#include "platform/edit/TSelectionData.h"
#include <QPointer>
#include <new>

// The bytes an offer held when a transfer began, for as long as the transfer lasts: read from the buffer while
// they are there as they were, then from the offer's copy of them, else none.
class TSelectionReader final : public TClipboardText, private TTextBuffer::TListener {
public:
    // The reader may ask the offer to keep its copy, as the view would have it do.
    explicit TSelectionReader(const TSelectionData& Offer)
        : FOffer(const_cast<TSelectionData*>(&Offer))
        , FBuffer(Offer.FBuffer)
        , FStart(Offer.FStart)
        , FLength(Offer.FLength)
        , FCopy(Offer.FCopy)
    {
        if (FBuffer)
            FBuffer->AddListener(this);
    }
    TSelectionReader(const TSelectionReader& Other)
        : TClipboardText()
        , TTextBuffer::TListener()
        , FOffer(Other.FOffer)
        , FBuffer(Other.FBuffer)
        , FStart(Other.FStart)
        , FLength(Other.FLength)
        , FCopy(Other.FCopy)
    {
        if (FBuffer)
            FBuffer->AddListener(this);
    }
    TSelectionReader& operator=(const TSelectionReader&) = delete;
    ~TSelectionReader() override
    {
        if (FBuffer)
            FBuffer->RemoveListener(this);
    }
    qsizetype Size() const override { return FBuffer || !FCopy.isNull() ? FLength : 0; }
    std::unique_ptr<const TClipboardText> Reader() const override
    {
        return std::make_unique<TSelectionReader>(*this);
    }

protected:
    QByteArrayView Read(qsizetype From, qsizetype Count, QByteArray& Scratch) const override
    {
        if (FBuffer)
            return FBuffer->Range(FStart + From, Count, Scratch);
        return FCopy.isNull() ? QByteArrayView() : QByteArrayView(FCopy).sliced(From, Count);
    }

private:
    // The bytes under the reader are about to change (an insert into them, a delete reaching into them) or have
    // (a load): the clipboard's offer takes its copy before a change, whichever of the view and the reader is
    // told first (before a load the view had it taken), and the reader shares that copy, or has nothing.
    void Leave(bool Before)
    {
        if (Before && FOffer && FOffer->OnBuffer() && FOffer->Kept() && FOffer->Start() == FStart)
            FOffer->Keep();
        if (FOffer && !FOffer->OnBuffer() && FOffer->Length() == FLength)
            FCopy = FOffer->FCopy;
        FBuffer->RemoveListener(this);
        FBuffer = nullptr;
    }
    void TextRemoving(qsizetype Offset, qsizetype Count) override
    {
        if (FBuffer && Offset < FStart + FLength && Offset + Count > FStart)
            Leave(true);
    }
    void TextInserting(qsizetype Offset) override
    {
        if (FBuffer && Offset > FStart && Offset < FStart + FLength)
            Leave(true);
    }
    void TextChanged(qsizetype Offset, qsizetype Removed, qsizetype Inserted) override
    {
        if (!FBuffer)
            return;
        if (FBuffer->LastChange().Kind == TTextBuffer::TChange::TKind::Load)
            Leave(false);
        else if (Offset + Removed <= FStart)
            FStart += Inserted - Removed;
        else if (Offset < FStart + FLength)
            Leave(false);
    }
    void BufferGone() override { FBuffer = nullptr; }

    QPointer<TSelectionData> FOffer;
    const TTextBuffer* FBuffer;
    qsizetype FStart, FLength;
    QByteArray FCopy;
};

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
    if (!OnBuffer())
        return;
    if (!FKept || FLength > TTextBuffer::FreeMemory()) {
        Drop();
        return;
    }
    try {
        QByteArray Bytes(FLength, Qt::Uninitialized);
        FBuffer->CopyTo(FStart, FLength, Bytes.data());
        FCopy = std::move(Bytes);
        FBuffer = nullptr;
    } catch (const std::bad_alloc&) {
        Drop();
    }
}

std::unique_ptr<const TClipboardText> TSelectionData::Reader() const
{
    return std::make_unique<TSelectionReader>(*this);
}

QByteArrayView TSelectionData::Read(qsizetype From, qsizetype Count, QByteArray& Scratch) const
{
    if (Dropped())
        return {};
    if (!OnBuffer())
        return QByteArrayView(FCopy).sliced(From, Count);
    return FBuffer->Range(FStart + From, Count, Scratch);
}
