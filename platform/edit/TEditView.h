#pragma once
// The edit control's view: a scroll area over the text, which draws only the visible lines and, of a long line,
// only the chunks under the viewport, as its line layout (TLineLayout) lays them out. It takes keys, the mouse
// and input methods, and has the plain edit control's context menu, the clipboard and X11's primary selection,
// and drag-and-drop of text.
// Positions are byte offsets into the buffer; x is in 1/64 px from the start of a line.
#include "platform/edit/TLineLayout.h"
#include "platform/edit/TSelectionData.h"
#include "platform/edit/TTextBuffer.h"
#include "platform/edit/TUndoStack.h"
#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class TEditView final : public QAbstractScrollArea, private TTextBuffer::TListener {
    Q_OBJECT

public:
    explicit TEditView(QWidget* Parent = nullptr);
    ~TEditView() override;

    // The text replaced, line breaks made CR LF; the history emptied, the caret at Caret. Raises no OnChange.
    void SetText(QByteArrayView Bytes, qsizetype Caret = 0);
    // The text replaced by what Fd has left to read, likewise, the caret at the start; returns whether the text
    // changed (the same text leaves the view as it was). Raises what TTextBuffer::Load raises, the text as it
    // was.
    bool LoadText(int Fd);
    // The text replaced by Bytes likewise, unless it is the same.
    bool LoadText(QByteArrayView Bytes);
    // The text replaced by one read already (TTextBuffer::Read), likewise, even if it is the same.
    void AdoptText(TTextBuffer::TIncoming Text);
    // The text replaced by Text as SetText does, its bytes shared rather than copied (TTextBuffer::Share).
    void ShareText(const QByteArray& Text, qsizetype Caret);
    // The whole text handed over without a copy, the view emptied as SetText({}) would leave it. A composition in
    // progress is committed into it first (raising OnChange); replacing the text by any other means drops it.
    // Breaks, unless null, is told the text's line breaks (its line index's count).
    QByteArray TakeText(qsizetype* Breaks = nullptr);
    QByteArray Text() const { return FBuffer.Text(); }
    // The text in one piece; the view lasts until the next change.
    QByteArrayView FlatText() { return FBuffer.Flat(); }
    const TTextBuffer& Buffer() const { return FBuffer; }

    QColor Color() const { return FColor; }
    void SetColor(const QColor& Color);

    // The selection runs from the anchor to the caret (either way round); both are character boundaries.
    qsizetype Caret() const { return FCaret; }
    qsizetype Anchor() const { return FAnchor; }
    qsizetype SelStart() const { return std::min(FCaret, FAnchor); }
    qsizetype SelLength() const { return std::abs(FCaret - FAnchor); }
    // Offsets inside a character or a CR LF are moved to its start.
    void SetSelection(qsizetype Anchor, qsizetype Caret);
    QByteArray SelText() const;
    // The selection replaced by Bytes (line breaks made CR LF) as one step of the history, the caret after it.
    void SetSelText(QByteArrayView Bytes);
    void SelectAll();
    void Undo();
    void Redo();
    bool CanUndo() const { return FUndo.CanUndo(); }
    bool CanRedo() const { return FUndo.CanRedo(); }
    // The context menu's commands. Text goes out with LF line breaks and comes back with CR LF; each edit is a
    // step of the history.
    void CutToClipboard();
    void CopyToClipboard();
    void PasteFromClipboard();
    // Pastes the primary selection; Then, when given, runs once it has been read and before it goes in.
    void PasteSelection(const std::function<void()>& Then);
    void ClearSelection();
    // The selection as offered to X11's primary selection, while the offer stands.
    const TSelectionData* PrimaryOffer() const { return FOffer.data(); }
    // The input method's text being composed, drawn at the caret and not part of the text: the text after the
    // caret moves right to make room for it, and the caret is drawn where the input method puts its cursor in it
    // (at its end unless it says otherwise), or not at all while the input method hides it.
    QString Preedit() const { return FPreedit; }
    // Where a drag over the view would drop its text (a caret is drawn there); -1 when no drag is over it.
    qsizetype DropPoint() const { return FDropPoint; }

    // Raised inside each of the user's edits, after the text changed.
    std::function<void()> OnChange;
    // Runs work that may take long (an edit or a copy of many megabytes, a text taken or shared whole) so that the
    // loop goes on meanwhile: the owner runs Job as long work, its progress under Label and up to Total, and
    // gives Job the step it calls between its slices (TTextBuffer::Sliced) and the way to run a part on a thread
    // of its own (TTextBuffer::Apart). Unset, such work runs at once.
    using TStep = std::function<void(qsizetype Done)>;
    using TApart = std::function<void(const std::function<void()>& Part)>;
    std::function<void(const QString& Label, qsizetype Total,
                       const std::function<void(const TStep& Step, const TApart& Apart)>& Job)>
        LongWork;
    // Runs Part on a thread of its own while the loop goes on, as long work under Label up to Total (Part only
    // reads the text, and gets the step it calls now and then); returns once Part has ended, raising what it
    // raised. Unset, Part runs at once.
    std::function<void(const QString& Label, qsizetype Total, const std::function<void(const TStep& Step)>& Part)>
        LongApart;
    // Work on fewer bytes than this runs at once.
    static constexpr qsizetype LongBytes = qsizetype(4) << 20;
    // The context menu's Paste, where the owner pastes its own way (as its Edit menu's command does); unset, it is
    // PasteFromClipboard.
    std::function<void()> Paste;
    // The primary selection's paste (a middle click, Ctrl+Shift+Insert), where the owner pastes its own way; Then,
    // when given, runs once the text has come and before it goes in (the middle click's caret move). Unset, the
    // view reads the selection itself.
    std::function<void(const std::function<void()>& Then)> PastePrimary;
    // The characters counted for a screen reader (Buffer().Characters()), unless they are: a large text's off the
    // loop's thread through LongApart, the loop going on meanwhile. Called again while that count runs (by a
    // question the loop took meanwhile), it returns once the count is in.
    void CountCharacters();
    // Runs the handling of every input event (keys, mouse, drops, input methods, the context menu), so that an
    // error raised inside one (a text too large for memory) is reported by the owner rather than thrown through Qt.
    std::function<void(const std::function<void()>&)> Guard;

    // Geometry, for the accessible interface and for tests. X in 1/64 px from the line's start.
    qint64 XOf(qsizetype Offset) const;
    // The boundary nearest to X on Line: before or after the glyph drawn there.
    qsizetype OffsetAtX(qsizetype Line, qint64 X) const;
    qint64 LineWidth(qsizetype Line) const { return FLayout.Width(Line); }
    // Where the glyphs of the bytes [From, To) of Line are drawn (one run of them): their left and right x.
    std::pair<qint64, qint64> BoxOf(qsizetype Line, qsizetype From, qsizetype To) const
    {
        const qsizetype Start = FBuffer.Lines().Start(Line);
        return FLayout.Box(Line, From - Start, To - Start);
    }
    int LineHeight() const { return FLayout.LineHeight(); }
    // Where the baseline is, below a line's top: the same for every line, whatever fonts it falls back on.
    int Ascent() const { return FLayout.Ascent(); }
    // The first pixel of the lines shown, and the first line shown (set as far as the text allows).
    qint64 ScrollX() const { return FLeft; }
    void SetScrollX(qint64 Pixels);
    qsizetype TopLine() const { return FTop; }
    void SetTopLine(qsizetype Line);
    TLayoutMeasurer& Measurer() { return FLayout.Measurer(); }
    // The colour of the text and of the caret on Back.
    static QColor TextColor();
    static QColor CaretColor(const QColor& Back);
    // The editor's font: "Courier New" 12 px, any fixed-pitch font in its place.
    static QFont EditorFont();

Q_SIGNALS:
    // Whenever the caret or the anchor may have moved (the accessible interface reports them).
    void SelectionChanged();

protected:
    bool event(QEvent* Event) override;
    bool viewportEvent(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void timerEvent(QTimerEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dragLeaveEvent(QDragLeaveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    void inputMethodEvent(QInputMethodEvent* Event) override;

public:
    QVariant inputMethodQuery(Qt::InputMethodQuery Query) const override;

private:
    // The context menu's Paste: the owner's (Paste) or the view's own.
    void ContextPaste();
    void TextChanged(qsizetype Offset, qsizetype Removed, qsizetype Inserted) override;
    void TextRemoving(qsizetype Offset, qsizetype Count) override;
    void TextInserting(qsizetype Offset) override;
    // Runs Work, which costs about Bytes bytes of copying and scanning, as LongWork when they are many, else at
    // once (and inside other such work, as part of it).
    void Long(const QString& Label, qsizetype Bytes, const std::function<void()>& Work);
    // The bytes the clipboard's offer would copy before an edit reaches into it.
    qsizetype KeepBytes() const;
    // A count of the characters under way off the loop's thread, and the questions waiting for it.
    struct TCounting {
        TLineStarts Starts;
        bool Done = false;       // counted (else it failed)
        bool Stale = false;      // the text changed meanwhile: the counts are not its
        bool Taken = false;      // put in, and the waiting let go
        std::vector<QEventLoop*> Waiting;
    };
    // The count put in, once, and the questions waiting for it let go.
    void TakeCounts(TCounting& Counting);
    // The text replaced by Load; unless Load says nothing changed, the view's state made new, the caret at Caret.
    template <typename TLoad> bool Replace(TLoad&& Load, qsizetype Caret);

    int VisibleLines() const;
    void UpdateScrollBars();
    void UpdateLines(qsizetype First, qsizetype Last);
    // Where the caret is drawn: at FCaret, or inside the composition at the input method's cursor.
    QRect CaretRect() const { return CaretRect(FCaret, PreeditX(FPreeditCaret)); }
    // The caret's box at At, Shift (1/64 px) to the right of it; null when out of view.
    QRect CaretRect(qsizetype At, qint64 Shift = 0) const;
    // The x of the UTF-16 position Position in the composition, from its start, in 1/64 px (0 when none).
    qint64 PreeditX(int Position) const;
    // Lays the composition out anew with the input method's formats.
    void LayOutPreedit(const QList<QTextLayout::FormatRange>& Formats);
    // Draws the caret's line with the composition at the caret, the text after it moved right by its width.
    void PaintPreeditLine(QPainter& Painter, qsizetype Line, const QRect& Clip, const TLineLayout::TPaint& How);
    void SetDropPoint(qsizetype At);
    // Moves the caret (and the anchor unless Extend), scrolls it into view, repaints what changed.
    void MoveTo(qsizetype Caret, bool Extend, bool KeepX = false);
    void EnsureCaretVisible();
    qsizetype HitTest(const QPoint& Point);
    // After an undo or a redo: the caret at At (unless -1, nothing done).
    void Moved(qsizetype At);
    // The line that holds At, with its line break: [start, next line's start).
    std::pair<qsizetype, qsizetype> LineAround(qsizetype At) const;
    // A drag of the mouse to At (FDragPoint), or a Shift+click there: the selection extended by characters, or by
    // words or lines after a double or a triple click.
    void DragTo(qsizetype At);
    // The input method's composition committed at the caret (by the input method, else as it is shown).
    void CommitPreedit();
    // The composition given up, nothing put in: the text it was composed on is going.
    void DropPreedit();
    // Ctrl+BackSpace and Ctrl+Delete: [From, To) removed as a step of its own, or the selection if there is one.
    void DeleteWord(qsizetype From, qsizetype To);
    void DeleteSelection(TUndoStack::TMerge Merge);
    // FUndo's Remove, as long work when it moves many bytes (the gap from far away).
    void Remove(qsizetype From, qsizetype Count, TUndoStack::TMerge Merge);
    void Insert(QByteArrayView Bytes, TUndoStack::TMerge Merge);
    void Edited();
    void RestartBlink();
    // Offers the selection to X11's primary selection, unless it is what stands offered.
    void OfferSelection();
    // Withdraws the offer: an edit reached into its text, the text was replaced, or the view goes.
    void DropOffer();
    void StartDrag();
    // The drop's action (move or copy) when it can land, else IgnoreAction.
    Qt::DropAction DropActionFor(const QDropEvent& Event) const;
    // The text around the caret given to input methods: from Start, up to a few hundred bytes either side.
    struct TSurrounding {
        qsizetype Start = 0;
        QString Text;
        int Caret = 0, Anchor = 0;   // UTF-16 positions in Text
    };
    TSurrounding Surrounding() const;

    TTextBuffer FBuffer;
    TUndoStack FUndo{FBuffer};
    TLineLayout FLayout{FBuffer, EditorFont()};
    QColor FColor = QColor(0, 0, 128);
    qsizetype FCaret = 0, FAnchor = 0;
    qint64 FDesiredX = -1;        // Up and Down keep this x, in 1/64 px
    qint64 FLeft = 0;             // px
    qsizetype FTop = 0;
    qint64 FHScale = 1;           // px per step of the horizontal scroll bar
    bool FFilling = false;
    bool FCaretOn = true;
    bool FDragging = false;
    bool FScrolling = false;
    QPoint FDragPoint;
    bool FDragPending = false;    // pressed inside the selection: a drag if the mouse moves far enough
    bool FDropHandled = false;    // the drag started here landed here
    qsizetype FDropPoint = -1;
    QPoint FPressPoint;
    // After a double click a drag, and a Shift+click until the next plain click, extend by words from the word it
    // selected; after a triple click, by lines from the line. Empty otherwise; they follow edits.
    std::pair<qsizetype, qsizetype> FClickedWord{0, 0}, FClickedLine{0, 0};
    QElapsedTimer FDoubleClicked;   // a press soon after a double click, near it, is a triple click
    QPoint FDoubleClickPoint;
    QPointer<TSelectionData> FOffer;    // on the primary selection
    QPointer<TSelectionData> FCopied;   // on the clipboard
    QString FPreedit;
    std::unique_ptr<QTextLayout> FPreeditLayout;   // FPreedit with its formats, while there is one
    int FPreeditCaret = 0;        // the input method's cursor in FPreedit, a UTF-16 position
    bool FPreeditCaretShown = true;
    QString FCommitted;           // a composition just committed or dropped, which ibus may yet commit again
    bool FComposedOver = false;   // composing took a selection's place, no edit since: the commit joins that step
    QBasicTimer FBlink, FAutoScroll;
    std::shared_ptr<TCounting> FCounting;
};
