#pragma once
// The editor's accessible interface, in place of QScintilla's: an editable text whose offsets are characters
// (Unicode code points, as AT-SPI counts them), mapped to the editor's byte positions through Scintilla's UTF-32
// line index, so that no query costs more than the line it touches (asking for the whole text costs the whole
// text). Qt makes the interface whenever the editor is shown, so the index is allocated only on the first question
// (an assistive technology's); until then nothing is counted. While one listens, caret moves, selection changes
// and edits are reported.
// A byte that does not begin a valid UTF-8 character, a non-character and NUL each read as U+FFFD, one character
// as the index counts it.
#include <QAccessibleWidget>
#include <QByteArray>
#include <QMetaObject>
#include <QTimer>
#include <cstdint>

class QsciScintillaBase;

class TMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // Makes this the interface Qt gives for every editor IsEditor recognises. Called once the first QScintilla
    // widget exists, so that it is asked before QScintilla's own; later calls do nothing.
    static void Install(bool (*IsEditor)(const QObject* Object));

    explicit TMemoAccessible(QsciScintillaBase* Editor);
    ~TMemoAccessible() override;

    void* interface_cast(QAccessible::InterfaceType Type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text Which) const override;

    void selection(int SelectionIndex, int* StartOffset, int* EndOffset) const override;
    int selectionCount() const override;
    void addSelection(int StartOffset, int EndOffset) override;
    void removeSelection(int SelectionIndex) override;
    void setSelection(int SelectionIndex, int StartOffset, int EndOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int Position) override;

    QString text(int StartOffset, int EndOffset) const override;
    QString textBeforeOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                             int* EndOffset) const override;
    QString textAfterOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                            int* EndOffset) const override;
    QString textAtOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                         int* EndOffset) const override;
    int characterCount() const override;

    QRect characterRect(int Offset) const override;
    int offsetAtPoint(const QPoint& Point) const override;
    void scrollToSubstring(int StartIndex, int EndIndex) override;
    QString attributes(int Offset, int* StartOffset, int* EndOffset) const override;

private:
    enum class TSide : std::uint8_t { Before, At, After };

    long Send(unsigned int Message, unsigned long WParam = 0, long LParam = 0) const;
    int LineCount() const;
    long LineStartByte(int Line) const;   // Line may be LineCount(): the end of the text
    int LineStartChar(int Line) const;    // likewise
    int LineOf(int Offset) const;
    void NeedIndex() const;
    QByteArray Bytes(long Start, long End) const;
    long ByteOf(int Offset) const;        // Offset within 0 .. characterCount()
    int OffsetOf(long Position) const;    // a position inside a character counts as its start
    QString Segment(TSide Side, int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                    int* EndOffset) const;
    QList<int> Boundaries(int Line, QAccessible::TextBoundaryType Boundary) const;

    void SelectionUpdated(int Updated);
    void Modifying(int Position, int Type, int Length);
    void FlushInsert();

    struct TPendingInsert {
        long Position = -1;
        long Length = 0;
        int Offset = 0;
        long LengthAfter = 0;
    };

    QsciScintillaBase* FEditor;
    mutable bool FIndexed = false;
    QMetaObject::Connection FUpdateConnection;
    QMetaObject::Connection FModifiedConnection;
    int FReportedCaret = -1;
    int FReportedSelStart = -1;
    int FReportedSelEnd = -1;
    bool FTextReported = false;   // an edit was reported since the last screen update
    TPendingInsert FPendingInsert;
    QTimer FFlushTimer;
};
