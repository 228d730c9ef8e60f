#pragma once
// A range of the editor's text offered as text/plain (to the primary selection, or to a drag) without copying
// it: the bytes are read, and their line breaks made LF, only when someone asks for them, so offering a 1 GB
// selection costs nothing until then. The view withdraws the offer, in the edit itself, when an edit reaches
// into its text; a dropped offer gives nothing.
#include "platform/edit/TTextBuffer.h"
#include <QMimeData>

class TSelectionData final : public QMimeData {
    Q_OBJECT
public:
    TSelectionData(const TTextBuffer& Buffer, qsizetype Start, qsizetype Length, const QObject* Source);

    // The view that made the offer, and the range it offers.
    const QObject* Source() const { return FSource; }
    qsizetype Start() const { return FStart; }
    qsizetype Length() const { return FLength; }
    bool Dropped() const { return FBuffer == nullptr; }
    void Drop() { FBuffer = nullptr; }
    // The range moved by an edit before it.
    void Move(qsizetype By) { FStart += By; }
    // How many times the bytes were read.
    int Reads() const { return FReads; }

    QStringList formats() const override;
    bool hasFormat(const QString& Type) const override;

protected:
    QVariant retrieveData(const QString& Type, QMetaType Meta) const override;

private:
    const TTextBuffer* FBuffer;
    qsizetype FStart, FLength;
    const QObject* FSource;
    mutable int FReads = 0;
};
