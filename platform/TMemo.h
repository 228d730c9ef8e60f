#pragma once
// The multi-line editor. Its text is bytes with CR LF line breaks, held as they are: nothing decodes or
// re-encodes them on the way in or out. OnChange runs synchronously inside every edit by the user (typing,
// deleting, cut, paste, undo, by keyboard, context menu or menu command), once per line when the lines are
// replaced, once when a loaded text differs from the present one, and never when the editor is emptied.
#include "platform/TObject.h"
#include <QByteArray>
#include <QByteArrayView>
#include <QClipboard>
#include <QColor>
#include <QString>
#include <functional>

class TEditView;
class TForm;
class QWidget;

class TMemo : public TObject {
public:
    // The largest text the editor takes now, in bytes: what the machine has free.
    static qsizetype Capacity();

    explicit TMemo(TForm* Owner);
    ~TMemo() override;

    // The whole text. The view stays valid until the text next changes.
    QByteArrayView Text() const;
    // The whole text handed over without a copy; the editor is left empty, with no OnChange for that. An input
    // method's composition in progress goes into the text first, as typed text does (OnChange). Breaks, unless
    // null, is told how many CR LF pairs the text holds (the editor knows: nothing is counted).
    QByteArray TakeText(qsizetype* Breaks = nullptr);
    // Replaces the text with Lines, made of Count lines each followed by CR LF; runs OnChange Count times. The
    // editor shares Lines' bytes rather than copying them: once the caller lets go of its own, the text is held
    // once. Only the line index is new, and a text whose index would not fit in Capacity raises EInvalidOperation
    // with the editor as it was; CheckLines tells that beforehand.
    void AssignLines(const QByteArray& Lines, qsizetype Count);
    // Raises EInvalidOperation "Text exceeds memo capacity" unless AssignLines of Count lines in Bytes bytes fits.
    static void CheckLines(qsizetype Bytes, qsizetype Count);
    // Replaces the text with a loaded one, unless it is the same; runs OnChange once when it is not.
    // A text over Capacity raises EInvalidOperation and leaves the editor as it was.
    void LoadText(const QByteArray& Text);
    // Likewise with the text of the file Name, read straight into the editor: a file that cannot be opened
    // raises EFOpenError, a failed read EReadError, and a file larger than Capacity EInvalidOperation before it
    // is read; each leaves the editor as it was. A long read shows its progress and may be cancelled, which
    // raises EAbort and leaves the editor as it was (TLongWork).
    void LoadFromFile(const QString& Name);
    // The text written to the file Path as WriteFileBytes writes it, Name the file's name in messages.
    void SaveToFile(const QString& Path, const QString& Name) const;
    // Empties the editor without an OnChange.
    void Clear();

    qsizetype SelStart() const;
    qsizetype SelLength() const;   // in bytes: a line break counts two
    void SetSelection(qsizetype Start, qsizetype Length);
    void CutToClipboard();
    void CopyToClipboard();
    void PasteFromClipboard();

    QColor Color() const;
    void SetColor(const QColor& Color);

    TNotifyEvent OnChange;

    QWidget* Handle() const;   // the Qt widget, for the form and for tests

private:
    void Changed();
    // A paste of the clipboard or the primary selection; Then runs once the text has come, before it goes in.
    void PasteFrom(QClipboard::Mode Mode, const std::function<void()>& Then);

    TEditView* FView;   // owned by the form's widget
};
