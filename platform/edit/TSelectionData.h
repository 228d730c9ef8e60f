#pragma once
// A range of the editor's text offered as text (to the clipboard, to the primary selection, or to a drag)
// without copying it: its bytes are read, a piece at a time, only when someone asks for them, so offering a 1 GB
// selection costs nothing until then. The view tells the offer of each edit. The clipboard's offer is kept: it
// takes a copy of its bytes before an edit reaches into them (or the text is replaced), since the clipboard
// holds what was copied; when even that copy does not fit in memory, it is withdrawn. Every other offer is
// withdrawn then. A withdrawn offer gives nothing.
// A reader of the offer (a transfer to another program under way) follows the buffer's edits itself, so that it
// outlives the offer: it reads the bytes from the buffer while they stay as they were, then the clipboard's copy
// of them where the offer took one, and nothing once neither holds them.
#include "platform/TClipboard.h"
#include "platform/edit/TTextBuffer.h"

class TSelectionData final : public TClipboardText {
    Q_OBJECT
public:
    TSelectionData(const TTextBuffer& Buffer, qsizetype Start, qsizetype Length, const QObject* Source,
                   bool Kept = false);

    // The view that made the offer, and the range it offers while its bytes are read from the buffer.
    const QObject* Source() const { return FSource; }
    qsizetype Start() const { return FStart; }
    qsizetype Length() const { return FLength; }
    bool Kept() const { return FKept; }
    // Whether the bytes are still read from the buffer.
    bool OnBuffer() const { return FBuffer != nullptr; }
    bool Dropped() const { return FBuffer == nullptr && FCopy.isNull(); }
    void Drop();
    // The range moved by an edit before it.
    void Move(qsizetype By) { FStart += By; }
    // The bytes copied before the buffer's text under them changes (the offer withdrawn when the copy does not
    // fit), before it: for an insert inside the range, a delete reaching into it or a load.
    void Keep();

    qsizetype Size() const override { return Dropped() ? 0 : FLength; }
    std::unique_ptr<const TClipboardText> Reader() const override;

protected:
    QByteArrayView Read(qsizetype From, qsizetype Count, QByteArray& Scratch) const override;

private:
    friend class TSelectionReader;
    const TTextBuffer* FBuffer;
    qsizetype FStart, FLength;
    const QObject* FSource;
    bool FKept;
    QByteArray FCopy;   // the bytes once the buffer no longer holds them as offered
};
