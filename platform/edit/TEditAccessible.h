#pragma once
// The edit control's accessible interface: an editable, multi-line text whose offsets are characters (Unicode
// code points, as AT-SPI counts them: CR LF is two), mapped to the view's byte positions through a per-line
// character count (TCharacterIndex), so that no query costs more than the line it touches (asking for the whole
// text costs the whole text). Qt makes the interface whenever the view is shown, so nothing is counted until the
// first question (an assistive technology's). While one listens, edits are reported with their text (unless very
// large), and caret and selection moves once the view has settled; a fill is reported as a caret event, so that
// the whole text is read again.
// The count a large text needs before the first answer (a screen reader that starts once a huge text is open) is
// made off the loop's thread as long work, and the question waits for it: offsets count from the text's start and
// the character count is the whole text's, which no part counted so far can give truly, while the window keeps
// answering meanwhile (progress, pings, paints). Every answer is exact; a client whose call outlasts its own
// timeout gets no answer, never a wrong one. The count starts as soon as an assistive technology starts
// listening (TMemo), usually before its first question.
// A byte that does not begin a valid UTF-8 character, a non-character and NUL each read as U+FFFD, one character.
#include "platform/edit/TCharacterIndex.h"
#include <QAccessibleWidget>
#include <QTimer>
#include <utility>

class TEditView;

class TEditAccessible final : public QAccessibleWidget,
                              public QAccessibleTextInterface,
                              private TTextBuffer::TListener {
public:
    // Makes this the interface Qt gives for every TEditView, asked before Qt's own for scroll areas; called
    // before the first view is made (TMemo does), later calls do nothing.
    static void Install();
    // The most characters offered (AT-SPI's offsets are 32-bit: the text past INT_MAX characters is not
    // reached), and the most one answer holds (a text, a line, the whole text asked for: the part of it around
    // the offset asked about, with its true offsets). Tests lower them.
    static constexpr int DefaultMaxSlice = 1 << 18;
    static void SetLimits(int MaxCount, int MaxSlice);

    explicit TEditAccessible(TEditView* View);
    ~TEditAccessible() override;

    // The character index, for tests: whether anything is counted yet.
    const TCharacterIndex& Characters() const { return Text().Characters(); }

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

    const TTextBuffer& Text() const;
    // The character index, counted first where it is not (TEditView::CountCharacters: a large text's off the
    // loop's thread, the question waiting for it).
    const TCharacterIndex& Counts() const;
    // Whether a large text is not counted yet: an edit is then told as a fill, its offsets never counted inside
    // the buffer's change.
    bool Uncounted() const;
    int LineCount() const;
    qsizetype LineStartByte(int Line) const;   // Line may be LineCount(): the end of the text
    int LineStartChar(int Line) const;         // likewise
    int LineOf(int Offset) const;
    // [Start, End) cut to at most the slice's size: around Around when it lies inside, else at the end nearer it.
    static void Cut(int& Start, int& End, int Around);
    qsizetype ByteOf(int Offset) const;        // Offset clamped to 0 .. characterCount()
    int OffsetOf(qsizetype Position) const;    // a position inside a character counts as its start
    qsizetype LineEnd(qsizetype Line) const;   // the byte before its line break
    // Where character Offset of Line is drawn: its glyph's left and right x; none (equal) for a line break.
    std::pair<qint64, qint64> BoxOf(qsizetype Line, int Offset) const;
    QString Segment(TSide Side, int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                    int* EndOffset) const;
    // Around: a character of the line (or its end) the pieces are wanted near.
    QList<int> Boundaries(int Line, QAccessible::TextBoundaryType Boundary, int Around) const;

    void TextRemoving(qsizetype Offset, qsizetype Count) override;
    void TextChanged(qsizetype Offset, qsizetype Removed, qsizetype Inserted) override;
    void BufferGone() override;
    // Reports the caret and the selection where they differ from what was reported last.
    void SelectionUpdated();

    TEditView* FView;
    bool FViewGone = false;   // the view is being destroyed (its buffer is gone)
    int FReportedCaret = -1;
    int FReportedSelStart = -1;
    int FReportedSelEnd = -1;
    bool FFilled = false;   // text changed without an edit reported since the last caret report
    QTimer FSettle;         // the caret and selection are reported once the view's event is done
};
