// The view itself: its text and history, the caret and the selection, scrolling, the caret's blink, painting.
// Its input is in TEditViewInput.cpp, its exchange of text with other places in TEditViewTransfer.cpp.
#include "platform/edit/TEditView.h"
#include "platform/edit/CaretUnits.h"
#include "platform/edit/TCharacterIndex.h"
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimerEvent>
#include <algorithm>
#include <climits>
#include <cmath>

QFont TEditView::EditorFont()
{
    // The face is asked for by family name with a typewriter style hint, so where that family is
    // missing Qt's font matching can still pick a fixed-pitch face; the size is in pixels, not
    // points, so it does not scale with the screen's dots per inch.
    QFont Font(QStringLiteral("Courier New"));
    Font.setPixelSize(12);
    Font.setStyleHint(QFont::TypeWriter);
    return Font;
}

QColor TEditView::TextColor()
{
    return QColor(255, 255, 0);
}

QColor TEditView::CaretColor(const QColor& Back)
{
    // Yellow, as the text, unless the background is too close to it to show it.
    const QColor Text = TextColor();
    // Distance is the sum of the three channels' differences, 0 to 765. On white (255,255,255) it
    // is 255, so the yellow is kept; on (240,240,60) it is 15 + 15 + 60 = 90, under 192, and that
    // colour's lightness, (240 + 60) / 2 = 150, is above 127, so the caret is black.
    const int Distance = std::abs(Back.red() - Text.red()) + std::abs(Back.green() - Text.green()) +
                         std::abs(Back.blue() - Text.blue());
    return Distance >= 192 ? Text : (Back.lightness() > 127 ? QColor(0, 0, 0) : QColor(255, 255, 255));
}

TEditView::TEditView(QWidget* Parent)
    : QAbstractScrollArea(Parent)
{
    // Both bars stay shown, so the viewport's size, on which VisibleLines and the horizontal range
    // depend, does not change as the text grows or shrinks.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // Qt need not clear the viewport first: paintEvent fills the whole clip with FColor before
    // drawing.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Edits reach TextChanged, TextInserting and TextRemoving through this listener; the
    // destructor removes it.
    FBuffer.AddListener(this);
    // A line found wider than any seen before widens the horizontal scroll range at once.
    FLayout.OnWider = [this] { UpdateScrollBars(); };
    // An input method is told where the caret is whenever it moves (its candidate window opens there).
    connect(this, &TEditView::SelectionChanged, this, [this] { updateMicroFocus(); });
    UpdateScrollBars();
}

TEditView::~TEditView()
{
    // Both offers are let go while the buffer is still a member and still listened to: members are
    // destroyed only after this body.
    DropOffer();
    if (FCopied)
        FCopied->Drop();
    FBuffer.RemoveListener(this);
}

void TEditView::SetText(QByteArrayView Bytes, qsizetype Caret)
{
    // A load from bytes always counts as a change, so Replace always resets the view here.
    Replace([&] {
        FBuffer.Load(Bytes);
        return true;
    }, Caret);
}

void TEditView::ShareText(const QByteArray& Text, qsizetype Caret)
{
    // (Twice the text where a screen reader's counts are made as well.)
    const qsizetype Work = Text.size() * (FBuffer.Characters().Built() ? 2 : 1) + KeepBytes();
    // The estimate is the text's size (twice that when the character index is built), plus the
    // bytes of a copy that may be kept. A 10 MB text with the index built and 1 MB copied gives 21
    // MB, which Long compares with LongBytes.
    Long(QStringLiteral("Switching pages"), Work, [&] {
        Replace([&] {
            FBuffer.Share(Text);
            return true;
        }, Caret);
    });
}

QByteArray TEditView::TakeText(qsizetype* Breaks)
{
    CommitPreedit();   // the composition belongs to the text being taken
    if (Breaks)
        *Breaks = FBuffer.Lines().Count() - 1;
    QByteArray Text;
    // The cost takes the smaller of the gap's distances from the text's two ends.
    const qsizetype Gap = std::min(FBuffer.GapDistance(0), FBuffer.GapDistance(FBuffer.Length()));
    Long(QStringLiteral("Switching pages"), Gap + KeepBytes(), [&] {
        Replace([&] {
            Text = FBuffer.Take();
            return true;
        }, 0);
    });
    return Text;
}

bool TEditView::LoadText(int Fd)
{
    // The result is Replace's: false when the load reports no change, and then nothing in the view
    // is reset.
    return Replace([&] { return FBuffer.Load(Fd); }, 0);
}

bool TEditView::LoadText(QByteArrayView Bytes)
{
    return Replace([&] { return FBuffer.Load(Bytes); }, 0);
}

void TEditView::AdoptText(TTextBuffer::TIncoming Text)
{
    // Only the bytes of a copy that may be kept are counted as work here.
    Long(QStringLiteral("Reading file"), KeepBytes(), [&] {
        Replace([&] {
            FBuffer.Adopt(std::move(Text));
            return true;
        }, 0);
    });
}

template <typename TLoad>
bool TEditView::Replace(TLoad&& Load, qsizetype Caret)
{
    // What was copied stays on the clipboard as it was.
    if (FCopied)
        FCopied->Keep();
    // While set, TextChanged still marks a running count stale and clears the drop mark, but
    // leaves offers, click ranges and the layout alone: the reset below redoes them as a whole.
    FFilling = true;
    bool Changed = false;
    try {
        // On an exception the flag is cleared and the exception passes on, leaving the view in the
        // state it had before the reset.
        Changed = Load();
    } catch (...) {
        FFilling = false;
        throw;
    }
    FFilling = false;
    // Nothing changed: the undo history, caret and scroll position stay as they were.
    if (!Changed)
        return false;
    DropPreedit();   // a composition never moves to another text
    DropOffer();
    FUndo.Reset();
    FLayout.Reset();
    FTop = 0;
    FLeft = 0;
    // The caret is clamped to 0 .. Length and moved back to the start of the character it falls
    // in; a caret of 5 in a text of 3 bytes lands at 3. Caret and anchor being equal, nothing is
    // selected.
    FCaret = FAnchor = CharacterStart(FBuffer, std::clamp<qsizetype>(Caret, 0, FBuffer.Length()));
    FDesiredX = -1;
    FClickedWord = FClickedLine = {0, 0};
    // FScrolling around each setValue makes scrollContentsBy ignore the change it triggers, since
    // FTop and FLeft are already set.
    FScrolling = true;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    FScrolling = false;
    UpdateScrollBars();
    EnsureCaretVisible();
    viewport()->update();
    Q_EMIT SelectionChanged();
    return true;
}

void TEditView::SetColor(const QColor& Color)
{
    if (Color == FColor)
        return;
    FColor = Color;
    viewport()->update();
}

// Geometry ----------------------------------------------------------------------------------------------------

qint64 TEditView::XOf(qsizetype Offset) const
{
    const qsizetype Line = FBuffer.Lines().LineOf(Offset);
    return FLayout.X(Line, Offset - FBuffer.Lines().Start(Line));
}

qsizetype TEditView::OffsetAtX(qsizetype Line, qint64 X) const
{
    // Qt's layout may end a character where the caret's units do not (ICU's and Qt's breakers differ here and
    // there): the start of the character then.
    return CharacterStart(FBuffer, FBuffer.Lines().Start(Line) + FLayout.ColumnAt(Line, X));
}

void TEditView::SetScrollX(qint64 Pixels)
{
    // The bar counts in steps of FHScale pixels. With FHScale 2 and a bar maximum of 1000, Max is
    // 2000 pixels; asking for 2500 leaves FLeft at 2000 and the bar at 1000.
    const qint64 Max = qint64(horizontalScrollBar()->maximum()) * FHScale;
    FLeft = std::clamp<qint64>(Pixels, 0, std::max<qint64>(Max, 0));
    FScrolling = true;
    horizontalScrollBar()->setValue(int(FLeft / FHScale));
    FScrolling = false;
    viewport()->update();
}

void TEditView::SetTopLine(qsizetype Line)
{
    // The bar's maximum is the last top line at which the view is still full, as UpdateScrollBars
    // sets it; an unchanged top line repaints nothing.
    const qsizetype Top = std::clamp<qsizetype>(Line, 0, verticalScrollBar()->maximum());
    if (Top == FTop)
        return;
    FTop = Top;
    FScrolling = true;
    verticalScrollBar()->setValue(int(FTop));
    FScrolling = false;
    viewport()->update();
}

// Changes -----------------------------------------------------------------------------------------------------

void TEditView::TextChanged(qsizetype Offset, qsizetype Removed, qsizetype Inserted)
{
    // A count running off the loop's thread was made on the text before this edit; Stale makes
    // TakeCounts discard it.
    if (FCounting)
        FCounting->Stale = true;
    // Reset before the FFilling check, so a load clears the drop mark too.
    FDropPoint = -1;   // the next move of a drag over the view shows it again
    if (FFilling)
        return;
    // The offers follow an edit before them; one that reaches into them withdraws the primary selection's and
    // leaves the clipboard's with a copy (a delete's was taken before it).
    if (FOffer && Offset + Removed <= FOffer->Start())
        FOffer->Move(Inserted - Removed);
    else if (FOffer && Offset < FOffer->Start() + FOffer->Length())
        DropOffer();
    // The copy moves only for an edit wholly before it. Below, each click bound at or after Offset
    // follows the edit: with Offset 10, Removed 4 and Inserted 2, a bound at 12, inside the
    // removed bytes, goes to 10; one at 20 goes to 18; one at 9 stays.
    if (FCopied && FCopied->OnBuffer() && Offset + Removed <= FCopied->Start())
        FCopied->Move(Inserted - Removed);
    // The word or line a double or a triple click took follows the edit, as a caret would.
    for (qsizetype* At : {&FClickedWord.first, &FClickedWord.second, &FClickedLine.first, &FClickedLine.second})
        if (*At >= Offset)
            *At = *At < Offset + Removed ? Offset : *At + Inserted - Removed;
    const qsizetype Line = FBuffer.Lines().LineOf(Offset);
    // When the layout's TextChanged returns true, the scroll ranges are recomputed and every
    // visible line from the edited one down is repainted; otherwise only the edited line is.
    if (FLayout.TextChanged(Offset, Removed, Inserted)) {
        UpdateScrollBars();
        UpdateLines(Line, FTop + VisibleLines());
    } else {
        UpdateLines(Line, Line);
    }
    if (OnChange)
        OnChange();
}

void TEditView::TextInserting(qsizetype Offset)
{
    // Only an insertion strictly inside the copied range makes it keep its bytes: at its start
    // TextChanged moves the range, and at its end the range is untouched.
    if (FCopied && FCopied->OnBuffer() && Offset > FCopied->Start() && Offset < FCopied->Start() + FCopied->Length())
        FCopied->Keep();
}

qsizetype TEditView::KeepBytes() const
{
    // Each cost estimate adds this, since the edit being estimated may make the copy keep its
    // bytes.
    return FCopied && FCopied->OnBuffer() ? FCopied->Length() : 0;
}

void TEditView::Long(const QString& Label, qsizetype Bytes, const std::function<void()>& Work)
{
    // Work runs at once without a LongWork handler, below LongBytes, or when Sliced is already
    // set, that is inside long work already begun: SetSelText's call to Insert then runs inline.
    if (!LongWork || Bytes < LongBytes || FBuffer.Sliced) {
        Work();
        return;
    }
    LongWork(Label, Bytes, [&](const TStep& Step, const TApart& Apart) {
        qsizetype Done = 0;
        // Done accumulates the slices: slices of 3 and then 5 bytes report 3, then 8.
        FBuffer.Sliced = [&](qsizetype Slice) { Step(Done += Slice); };
        FBuffer.Apart = Apart;
        // The guard clears the buffer's hooks however Work ends, a thrown exception included.
        const auto Unset = qScopeGuard([this] {
            FBuffer.Sliced = nullptr;
            FBuffer.Apart = nullptr;
        });
        Work();
    });
}

void TEditView::CountCharacters()
{
    const TCharacterIndex& Index = FBuffer.Characters();
    if (Index.Built())
        return;
    // A count is running and its result not yet taken: this question waits in a nested event loop,
    // so the window keeps handling events.
    if (FCounting && !FCounting->Taken) {
        // A question the loop took while the text is counted: its answer waits for the count, the loop going on.
        QEventLoop Wait;
        // The local shared pointer keeps the count alive after FCounting is reset by the call that
        // started it.
        const std::shared_ptr<TCounting> Counting = FCounting;
        Counting->Waiting.push_back(&Wait);
        Wait.exec();
        // Still not built after the wait, as when the count went stale: the text is counted again
        // below.
        if (Index.Built())
            return;
    }
    // Counted on this thread when there is no LongApart, the text is under LongBytes, or a count
    // is still set, so two background counts never run at once.
    if (!LongApart || FBuffer.Length() < LongBytes || FCounting) {
        Index.Count();   // counted at once
        return;
    }
    const auto Counting = std::make_shared<TCounting>();
    FCounting = Counting;
    const auto Unset = qScopeGuard([this] { FCounting.reset(); });
    // The lambda captures the shared count, not FCounting, so the result and the queued call
    // outlive the reset by Unset.
    LongApart(QStringLiteral("Counting characters"), FBuffer.Length(), [this, Counting](const TStep& Step) {
        // However the count ends, the questions waiting for it are let go from the loop as soon as it has.
        const auto Tell = qScopeGuard([this, Counting] {
            // Queued to the view's thread; TakeCounts, called directly after LongApart returns,
            // does the same, and whichever runs second does nothing because Taken is set.
            QMetaObject::invokeMethod(this, [this, Counting] { TakeCounts(*Counting); }, Qt::QueuedConnection);
        });
        Counting->Starts = TCharacterIndex::Count(FBuffer, Step);
        Counting->Done = true;
    });
    // Runs before Unset resets FCounting, so waiters are released while the count is still the
    // current one.
    TakeCounts(*Counting);
}

void TEditView::TakeCounts(TCounting& Counting)
{
    // Taking happens once per count, whichever of the two calls comes first.
    if (Counting.Taken)
        return;
    Counting.Taken = true;
    // Adopted only when the count finished, no edit came in meanwhile and nothing else built the
    // index in the meantime.
    if (Counting.Done && !Counting.Stale && !FBuffer.Characters().Built())
        FBuffer.Characters().Adopt(std::move(Counting.Starts));
    // The list is emptied first; each nested loop returns only once control comes back to it.
    for (QEventLoop* Wait : std::exchange(Counting.Waiting, {}))
        Wait->quit();
}

void TEditView::TextRemoving(qsizetype Offset, qsizetype Count)
{
    // Any overlap with the copied range keeps its bytes before they go: with a copy of [10, 20),
    // removing [18, 25) overlaps and [20, 25) does not.
    if (FCopied && FCopied->OnBuffer() && Offset < FCopied->Start() + FCopied->Length() &&
        Offset + Count > FCopied->Start())
        FCopied->Keep();
}

void TEditView::Edited()
{
    FComposedOver = false;
    // After any edit nothing is selected, and later vertical moves keep the caret's new x.
    FAnchor = FCaret;
    FDesiredX = XOf(FCaret);
    RestartBlink();
    EnsureCaretVisible();
    Q_EMIT SelectionChanged();
}

void TEditView::DeleteSelection(TUndoStack::TMerge Merge)
{
    const qsizetype Start = SelStart(), Length = SelLength();
    // Both ends go to the start before the removal, so neither points into removed bytes.
    FCaret = FAnchor = Start;
    Remove(Start, Length, Merge);
}

void TEditView::Remove(qsizetype From, qsizetype Count, TUndoStack::TMerge Merge)
{
    // Cost: the removed bytes twice, the gap's distance to the nearer end of the removed range,
    // and a copy that may be kept.
    const qsizetype Gap = std::min(FBuffer.GapDistance(From), FBuffer.GapDistance(From + Count));
    Long(QStringLiteral("Editing text"), 2 * Count + Gap + KeepBytes(), [&] { FUndo.Remove(From, Count, Merge); });
}

void TEditView::Insert(QByteArrayView Bytes, TUndoStack::TMerge Merge)
{
    // Bytes of the buffer itself are copied first: the edit moves them.
    QByteArray Copy;
    // A view into the buffer would be left pointing at moved bytes once the edit changes the
    // buffer.
    if (FBuffer.Holds(Bytes)) {
        Copy = Bytes.toByteArray();
        Bytes = Copy;
    }
    // Cost: the inserted and the selected bytes twice, the gap's distance to the selection's
    // start, and a copy that may be kept.
    const qsizetype Cost = 2 * (Bytes.size() + SelLength()) + FBuffer.GapDistance(SelStart()) + KeepBytes();
    Long(QStringLiteral("Editing text"), Cost, [&] {
        if (SelLength() > 0) {
            DeleteSelection(TUndoStack::TMerge::Step);
            // Replacing a selection changes the merge kind, so the insertion joins the deletion in
            // the undo history: typing becomes TypedOver, any other kind Joined.
            Merge = Merge == TUndoStack::TMerge::Typing ? TUndoStack::TMerge::TypedOver : TUndoStack::TMerge::Joined;
        }
        // The caret advances by what FUndo.Insert returns.
        FCaret += FUndo.Insert(FCaret, Bytes, Merge);
    });
    Edited();
}

void TEditView::SetSelection(qsizetype Anchor, qsizetype Caret)
{
    const qsizetype Length = FBuffer.Length();
    const qsizetype NewAnchor = CharacterStart(FBuffer, std::clamp<qsizetype>(Anchor, 0, Length));
    // The first move puts both ends at the new anchor and the second extends the caret from there,
    // leaving the anchor fixed.
    FAnchor = FCaret;
    MoveTo(NewAnchor, false);
    MoveTo(CharacterStart(FBuffer, std::clamp<qsizetype>(Caret, 0, Length)), true);
}

QByteArray TEditView::SelText() const
{
    return FBuffer.Copy(SelStart(), SelLength());
}

void TEditView::SetSelText(QByteArrayView Bytes)
{
    const qsizetype Cost = 2 * (Bytes.size() + SelLength()) + FBuffer.GapDistance(SelStart()) + KeepBytes();
    Long(QStringLiteral("Pasting text"), Cost, [&] {
        // Breaks before and after make the paste an undo step of its own, not merged with typing
        // around it.
        FUndo.Break();
        Insert(Bytes, TUndoStack::TMerge::Step);
        FUndo.Break();
    });
}

void TEditView::ClearSelection()
{
    if (SelLength() == 0)
        return;
    const qsizetype Gap = std::min(FBuffer.GapDistance(SelStart()), FBuffer.GapDistance(SelStart() + SelLength()));
    Long(QStringLiteral("Deleting text"), 2 * SelLength() + Gap + KeepBytes(), [&] {
        FUndo.Break();
        DeleteSelection(TUndoStack::TMerge::Step);
        FUndo.Break();
    });
    Edited();
}

void TEditView::SelectAll()
{
    SetSelection(0, FBuffer.Length());
}

void TEditView::Undo()
{
    // The size and place of the next undo give its cost; Undo returns a negative caret when there
    // is nothing to undo, which Moved ignores.
    const auto [Bytes, At] = FUndo.UndoSize();
    qsizetype Caret = -1;
    Long(QStringLiteral("Undoing"), 2 * Bytes + FBuffer.GapDistance(At) + KeepBytes(), [&] { Caret = FUndo.Undo(); });
    Moved(Caret);
}

void TEditView::Redo()
{
    const auto [Bytes, At] = FUndo.RedoSize();
    qsizetype Caret = -1;
    Long(QStringLiteral("Redoing"), 2 * Bytes + FBuffer.GapDistance(At) + KeepBytes(), [&] { Caret = FUndo.Redo(); });
    Moved(Caret);
}

void TEditView::Moved(qsizetype At)
{
    // A negative position means nothing was undone or redone: caret and selection stay.
    if (At < 0)
        return;
    FCaret = CharacterStart(FBuffer, std::clamp<qsizetype>(At, 0, FBuffer.Length()));
    Edited();
}

// Caret and selection -----------------------------------------------------------------------------------------

int TEditView::VisibleLines() const
{
    return std::max(1, viewport()->height() / LineHeight());
}

void TEditView::UpdateScrollBars()
{
    QScrollBar* Vertical = verticalScrollBar();
    // The top line at which the last line sits at the bottom of the view; 0 when the text fits.
    const qsizetype LastTop = std::max<qsizetype>(0, FLayout.LineCount() - VisibleLines());
    FScrolling = true;
    Vertical->setRange(0, int(std::min<qsizetype>(LastTop, INT_MAX)));
    Vertical->setPageStep(VisibleLines());
    Vertical->setSingleStep(1);
    // QScrollBar counts in int: past that, a step is several pixels.
    // The range grows by a quarter of the view at a time: a change of range repaints both scroll bars, which
    // would otherwise cost more than the letter typed at the end of a long line.
    const qint64 Width = viewport()->width();
    const qint64 Step = std::max<qint64>(16, Width / 4);
    // Widest is in 64ths of a pixel, rounded up to whole pixels with 2 to spare. With a width of
    // 800 (Step 200) and a widest line of 64032, Need is 1001 + 2 - 800 = 203, and MaxLeft rounds
    // up to 400.
    const qint64 Need = (FLayout.Widest() + 63) / 64 + 2 - Width;
    const qint64 MaxLeft = Need <= 0 ? 0 : (Need + Step - 1) / Step * Step;
    // FHScale is 1 while MaxLeft fits an int, and larger beyond, so the bar's range never
    // overflows.
    FHScale = MaxLeft / INT_MAX + 1;
    QScrollBar* Horizontal = horizontalScrollBar();
    Horizontal->setRange(0, int(MaxLeft / FHScale));
    Horizontal->setPageStep(int(std::max<qint64>(1, Width / FHScale)));
    Horizontal->setSingleStep(int(std::max<qint64>(1, 20 / FHScale)));
    FLeft = std::min(FLeft, MaxLeft);
    FTop = std::min(FTop, LastTop);
    Horizontal->setValue(int(FLeft / FHScale));
    Vertical->setValue(int(FTop));
    FScrolling = false;
}

void TEditView::scrollContentsBy(int, int)
{
    if (FScrolling)
        return;
    FTop = verticalScrollBar()->value();
    const qint64 Value = horizontalScrollBar()->value();
    // FLeft is replaced only when the bar really moved, keeping the pixels between steps: with
    // FHScale 3 and FLeft 1000 the bar shows 333, and FLeft stays 1000 instead of becoming 999.
    if (Value != FLeft / FHScale)
        FLeft = Value * FHScale;
    viewport()->update();
    updateMicroFocus();
}

void TEditView::resizeEvent(QResizeEvent* Event)
{
    QAbstractScrollArea::resizeEvent(Event);
    UpdateScrollBars();
}

void TEditView::UpdateLines(qsizetype First, qsizetype Last)
{
    // Only visible lines are repainted; To may be one past the last whole line, the one partly
    // shown at the bottom.
    const qsizetype From = std::max(First, FTop), To = std::min(Last, FTop + VisibleLines());
    if (From > To)
        return;
    viewport()->update(QRect(0, int(From - FTop) * LineHeight(), viewport()->width(),
                             int(To - From + 1) * LineHeight()));
}

QRect TEditView::CaretRect(qsizetype At, qint64 Shift) const
{
    const qsizetype Line = FBuffer.Lines().LineOf(At);
    // An empty rectangle for a caret off the view; painting and update calls then do nothing with
    // it.
    if (Line < FTop || Line > FTop + VisibleLines())
        return {};
    const qint64 X = XOf(At) + Shift - FLeft * 64;
    if (X < -64 || X > qint64(viewport()->width() + 1) * 64)
        return {};
    // Floor rather than truncation, so a caret at -0.5 pixels is drawn at -1, not 0.
    return QRect(int(std::floor(qreal(X) / 64)), int(Line - FTop) * LineHeight(), 1, LineHeight());
}

void TEditView::EnsureCaretVisible()
{
    const qsizetype Line = FBuffer.Lines().LineOf(FCaret);
    const qsizetype Visible = VisibleLines();
    qsizetype Top = FTop;
    // The view scrolls only as far as needed to show the caret's line, at the top or the bottom.
    if (Line < Top)
        Top = Line;
    else if (Line >= Top + Visible)
        Top = Line - Visible + 1;
    SetTopLine(Top);
    // The layout is told the caret line's width before the horizontal range is used.
    FLayout.Seen(LineWidth(Line));
    const qint64 X = (XOf(FCaret) + PreeditX(FPreeditCaret)) / 64;
    const qint64 Width = viewport()->width();
    // Horizontally the view jumps, leaving the caret a third of the width in from the edge it
    // crossed, so typing does not scroll at each letter.
    if (X < FLeft)
        SetScrollX(X - Width / 3);
    else if (X > FLeft + Width - 2)
        SetScrollX(X - Width * 2 / 3);
}

void TEditView::MoveTo(qsizetype Caret, bool Extend, bool KeepX)
{
    // The old selection and caret are taken before the move, for the repaint below.
    const qsizetype OldLow = std::min(FCaret, FAnchor), OldHigh = std::max(FCaret, FAnchor);
    const QRect OldCaret = CaretRect();
    FCaret = Caret;
    if (!Extend)
        FAnchor = Caret;
    if (!KeepX)
        FDesiredX = XOf(FCaret);
    // Any caret move ends undo merging: typing after it starts a new step.
    FUndo.Break();
    const TLineIndex& Lines = FBuffer.Lines();
    // With a selection before or after, all lines between the lowest and highest of the old and
    // new ends are repainted; otherwise only the old caret.
    if (OldHigh > OldLow || FCaret != FAnchor) {
        const qsizetype Low = std::min({OldLow, FCaret, FAnchor}), High = std::max({OldHigh, FCaret, FAnchor});
        UpdateLines(Lines.LineOf(Low), Lines.LineOf(High));
    } else {
        viewport()->update(OldCaret);
    }
    RestartBlink();
    EnsureCaretVisible();
    viewport()->update(CaretRect());
    // While dragging, the selection is offered when the drag ends, not at each move.
    if (!FDragging)
        OfferSelection();
    Q_EMIT SelectionChanged();
}

void TEditView::RestartBlink()
{
    FCaretOn = true;
    const int Flash = QApplication::cursorFlashTime();
    // Each half of the flash time toggles the caret; unfocused or with a flash time of 0 it stays
    // on without blinking.
    if (hasFocus() && Flash > 0)
        FBlink.start(Flash / 2, this);
    else
        FBlink.stop();
}

void TEditView::focusInEvent(QFocusEvent* Event)
{
    QAbstractScrollArea::focusInEvent(Event);
    RestartBlink();
    viewport()->update();
}

void TEditView::focusOutEvent(QFocusEvent* Event)
{
    QAbstractScrollArea::focusOutEvent(Event);
    FBlink.stop();
    viewport()->update();
}

void TEditView::timerEvent(QTimerEvent* Event)
{
    if (Event->timerId() == FBlink.timerId()) {
        FCaretOn = !FCaretOn;
        viewport()->update(CaretRect());
    } else if (Event->timerId() == FAutoScroll.timerId()) {
        const QRect Area = viewport()->rect();
        // The autoscroll moves one line per tick above or below the view, and sideways by as many
        // pixels as the pointer is outside.
        if (FDragPoint.y() < Area.top())
            FTop = std::max<qsizetype>(0, FTop - 1);
        else if (FDragPoint.y() > Area.bottom())
            FTop = std::min<qsizetype>(verticalScrollBar()->maximum(), FTop + 1);
        FScrolling = true;
        verticalScrollBar()->setValue(int(FTop));
        FScrolling = false;
        if (FDragPoint.x() < Area.left())
            SetScrollX(FLeft - (Area.left() - FDragPoint.x()));
        else if (FDragPoint.x() > Area.right())
            SetScrollX(FLeft + (FDragPoint.x() - Area.right()));
        viewport()->update();
        // The selection then follows the point under the pointer in the scrolled text.
        DragTo(HitTest(FDragPoint));
    } else {
        QAbstractScrollArea::timerEvent(Event);
    }
}

// Painting ----------------------------------------------------------------------------------------------------

qint64 TEditView::PreeditX(int Position) const
{
    if (!FPreeditLayout)
        return 0;
    // cursorToX gives pixels; times 64 and rounded, in the units XOf uses.
    return qint64(std::llround(FPreeditLayout->lineAt(0).cursorToX(Position) * 64));
}

void TEditView::LayOutPreedit(const QList<QTextLayout::FormatRange>& Formats)
{
    if (FPreedit.isEmpty()) {
        FPreeditLayout.reset();
        return;
    }
    // Laid out with the editor's font and text option on one line, so it matches the text around
    // it.
    FPreeditLayout = std::make_unique<QTextLayout>(FPreedit, FLayout.Measurer().Font());
    FPreeditLayout->setTextOption(FLayout.Measurer().Option());
    FPreeditLayout->setFormats(Formats);
    FPreeditLayout->beginLayout();
    FPreeditLayout->createLine();
    FPreeditLayout->endLayout();
}

void TEditView::PaintPreeditLine(QPainter& Painter, qsizetype Line, const QRect& Clip, const TLineLayout::TPaint& How)
{
    // As in Qt's editors the composition stands in the line at the caret: what is left of the caret is drawn as
    // it is, what is right of it the composition's width further right.
    const int Top = int(Line - FTop) * LineHeight();
    const qreal At = qreal(XOf(FCaret) - How.Left) / 64;
    const QTextLine Composed = FPreeditLayout->lineAt(0);
    const qreal Width = Composed.horizontalAdvance();
    const QRectF Row(Clip.left(), Top, Clip.width(), LineHeight());
    Painter.save();
    // The left part of the line, up to the caret, is drawn in place.
    Painter.setClipRect(Row.intersected(QRectF(Row.left(), Top, At - Row.left(), LineHeight())));
    FLayout.Paint(Painter, Line, Top, Clip, How);
    Painter.restore();
    Painter.save();
    // The right part is drawn shifted right by the composition's width, clipped to start after it.
    Painter.setClipRect(Row.intersected(QRectF(At + Width, Top, Row.right() - At - Width, LineHeight())));
    Painter.translate(Width, 0);
    // The clip grows left by the width so that the shifted paint covers the characters that move
    // into view.
    FLayout.Paint(Painter, Line, Top, Clip.adjusted(-int(std::ceil(Width)), 0, 0, 0), How);
    Painter.restore();
    Painter.setPen(How.Text);
    FPreeditLayout->draw(&Painter, QPointF(At, Top + Ascent() - Composed.ascent()));
}

void TEditView::paintEvent(QPaintEvent* Event)
{
    QPainter Painter(viewport());
    const QRect Clip = Event->rect();
    Painter.fillRect(Clip, FColor);
    Painter.setFont(FLayout.Measurer().Font());
    // First and last lines touched by the clip; Last stops at the text's last line, below which
    // only the fill is drawn.
    const qsizetype First = FTop + Clip.top() / LineHeight();
    // Clip.bottom() is the last pixel row inside, so a line starting just below the clip is not
    // drawn.
    const qsizetype Last = std::min<qsizetype>(FBuffer.Lines().Count() - 1, FTop + Clip.bottom() / LineHeight());
    TLineLayout::TPaint How;
    How.Left = FLeft * 64;
    if (hasFocus()) {   // the selection is drawn while the editor has the focus
        How.SelLow = SelStart();
        How.SelHigh = SelStart() + SelLength();
        How.Highlight = palette().color(QPalette::Active, QPalette::Highlight);
    }
    How.Text = TextColor();
    How.Back = FColor;
    const qsizetype PreeditLine = FPreeditLayout ? FBuffer.Lines().LineOf(FCaret) : -1;
    for (qsizetype Line = First; Line <= Last; ++Line) {
        if (Line == PreeditLine)
            PaintPreeditLine(Painter, Line, Clip, How);
        else
            FLayout.Paint(Painter, Line, int(Line - FTop) * LineHeight(), Clip, How);
    }
    // During a composition the caret is drawn only when the input method asks for it to be shown.
    if (hasFocus() && FCaretOn && (FPreeditCaretShown || !FPreeditLayout)) {
        const QRect Caret = CaretRect();
        if (Caret.intersects(Clip))
            Painter.fillRect(Caret, CaretColor(FColor));
    }
    // Where a drag would drop, focused or not (the drag may come from another window), and steady.
    if (FDropPoint >= 0) {
        const QRect Drop = CaretRect(FDropPoint);
        if (Drop.intersects(Clip))
            Painter.fillRect(Drop, CaretColor(FColor));
    }
    // Keep the layouts of the visible lines only.
    FLayout.Trim(FTop, VisibleLines());
}
