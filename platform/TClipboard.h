#pragma once
// The system clipboard, text format. Text crosses it to other programs as UTF-8 with LF line breaks, the
// convention of Linux clipboards (bytes that are not UTF-8 replaced); what comes back is made CR LF. Text of our
// own, in this program or in another running copy of it, crosses it exactly, through a private format of ours
// (ExactFormat) beside the text ones. Mode Selection is X11's primary selection.
#include <QByteArray>
#include <QByteArrayView>
#include <QClipboard>
#include <QMimeData>
#include <QString>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>

// Text of our own on the clipboard, the primary selection or a drag: its exact bytes, CR LF line breaks, read a
// piece at a time when someone asks for them. It offers text/plain (UTF-8, LF) and ExactFormat (the bytes).
class TClipboardText : public QMimeData {
    Q_OBJECT
public:
    // The bytes offered; 0 once the offer is withdrawn, which then gives nothing.
    virtual qsizetype Size() const = 0;
    // Bytes [From, From + Count) of the offer: a view of its own memory, or a copy in Scratch; valid until the
    // offer or Scratch changes.
    QByteArrayView Piece(qsizetype From, qsizetype Count, QByteArray& Scratch) const
    {
        ++FReads;
        return Read(From, Count, Scratch);
    }
    QByteArray Bytes() const;
    // How many times bytes were read (a piece, or the whole).
    int Reads() const { return FReads; }
    // The offer's bytes as they are now, for a transfer to another program that may outlast the offer (another
    // program takes the clipboard, or a new copy replaces it, while the transfer is under way): they read as
    // they were for as long as that is possible without a copy of them, and give nothing (Size() 0) once not.
    virtual std::unique_ptr<const TClipboardText> Reader() const = 0;

    QStringList formats() const override;
    bool hasFormat(const QString& Type) const override;

protected:
    QVariant retrieveData(const QString& Type, QMetaType Meta) const override;
    virtual QByteArrayView Read(qsizetype From, qsizetype Count, QByteArray& Scratch) const = 0;

private:
    mutable std::atomic<int> FReads{0};   // read by a paste's worker too
};

namespace Clipboard {
// The private format that carries our exact bytes, as a MIME type and as an X11 target.
inline const QString ExactFormat = QStringLiteral("application/x-listar-text");
// A selection this large is given to other programs only as UTF-8 (UTF8_STRING), which is served in pieces
// straight from the offer; the other text targets would convert it whole.
inline constexpr qsizetype WholeLimit = qsizetype(16) << 20;

// Whether the clipboard offers text; asks for the formats only, not for the contents.
bool HasText(QClipboard::Mode Mode = QClipboard::Clipboard);
// Puts Text on the clipboard (or the primary selection), which owns it from then on.
void Offer(TClipboardText* Text, QClipboard::Mode Mode = QClipboard::Clipboard);
// Takes Text off the clipboard (or the primary selection) if it is still there.
void Withdraw(const TClipboardText* Text, QClipboard::Mode Mode = QClipboard::Clipboard);
// Offers a copy of EditorText.
void SetText(QByteArrayView EditorText);
// The clipboard's text with CR LF line breaks; empty when it holds none.
QByteArray Text(QClipboard::Mode Mode = QClipboard::Clipboard);
// The clipboard's text with its line breaks as they came (the editor's buffer makes them CR LF as it takes
// them): our own exact bytes when it is ours or another copy's of this program, else UTF-8; empty when it holds
// none. Another program's text on X11 or Wayland that is longer than Limit bytes is not read to its end: empty,
// and Over (when given) set.
// How a long read goes, when the caller keeps the loop going meanwhile: Step after each piece of another program's
// text and while it is awaited (done and announced bytes, 0 when not announced; it may raise to stop the read,
// which keeps nothing), and Apart to run a part that only reads (the transfer, a copy of our own offer, a
// conversion) away from the loop's thread. Either may be empty.
struct TReadSteps {
    std::function<void(qsizetype Done, qsizetype Expected)> Step;
    std::function<void(const std::function<void()>& Part)> Apart;
};
QByteArray Incoming(QClipboard::Mode Mode = QClipboard::Clipboard,
                    qsizetype Limit = std::numeric_limits<qsizetype>::max(), bool* Over = nullptr,
                    const TReadSteps& Steps = {});
// For a read of another program's text: empties Bytes on the way out unless Done was set, so that a read that
// stops midway (its Step raised) keeps nothing.
struct TKeepNothing {
    QByteArray& Bytes;
    bool Done = false;
    ~TKeepNothing()
    {
        if (!Done)
            Bytes = QByteArray();
    }
};
// How long Text is once each of its line breaks (CR LF, a lone CR, a lone LF) is CR LF.
qsizetype CrLfLength(QByteArrayView Text);
// The editor's text as it goes out to other programs: UTF-8, each CR LF made LF, each piece of a character that
// is not UTF-8 replaced by U+FFFD (one for each longest broken start of a character, as Unicode recommends).
QByteArray Outgoing(QByteArrayView EditorText);
// Where a piece of the editor's text may end when more follows it: Bytes' size, or a little before it, so that
// no character and no CR LF is cut (the piece converted alone goes out as the whole would).
qsizetype PieceEnd(QByteArrayView Bytes);
// The piece of Text that a transfer to another program sends next: up to Count bytes from From, cut by PieceEnd
// unless it reaches the end; Used tells how many bytes of the offer it holds. Converted alone (Outgoing), it goes
// out as the whole would.
QByteArrayView PieceAt(const TClipboardText& Text, qsizetype From, qsizetype Count, QByteArray& Scratch,
                       qsizetype& Used);
} // namespace Clipboard
