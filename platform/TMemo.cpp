#include "platform/TMemo.h"
#include "platform/Exception.h"
#include "platform/LineChunks.h"
#include "platform/TApplication.h"
#include "platform/TClipboard.h"
#include "platform/TForm.h"
#include "platform/TMemoAccessible.h"
#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qsciscintilla.h>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

// The QScintilla widget, configured as a plain edit control.
class TMemo::TEditor : public QsciScintilla {
public:
    TEditor(TMemo& Owner, QWidget* Parent);

    long Send(unsigned int Message, unsigned long WParam = 0, long LParam = 0) const
    {
        return SendScintilla(Message, WParam, LParam);
    }

    // Gives every long line its chunks (see LineChunks.h), after the text was replaced.
    void ChunkLongLines();
    // Runs Change with no change notifications and nothing recorded for undo.
    template <class F> void Unrecorded(F&& Change)
    {
        const long Mask = Send(SCI_GETMODEVENTMASK);
        Send(SCI_SETMODEVENTMASK, 0);
        Send(SCI_SETUNDOCOLLECTION, 0);
        Change();
        Send(SCI_SETUNDOCOLLECTION, 1);
        Send(SCI_SETMODEVENTMASK, static_cast<unsigned long>(Mask));
    }

protected:
    bool event(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;

private:
    void BindKeys();
    // Notes where an edit is about to change the text, so that its lines are chunked again before they are drawn.
    void Edited(int Type, qsizetype Position, qsizetype Length);
    // Chunks again what the edits since the last call changed; Scintilla asks before it draws changed text.
    void Restyle();
    // Chunks the line from Start to End again, from the chunk before From to where the new chunks meet the old
    // ones again after To.
    void Rechunk(qsizetype Start, qsizetype End, qsizetype From, qsizetype To);
    // Whether the runs of one style from the one before From to the one after To are all under 30 bytes, so
    // that the line needs no new chunks there (a few letters typed into a chunk make three short runs).
    bool ShortRuns(qsizetype Start, qsizetype End, qsizetype From, qsizetype To) const;
    // Gives the caret's line, when long, room to grow in Scintilla's laid-out form.
    void ReserveLayout();
    // Sizes Scintilla's cache of segment widths for the longest chunked line.
    void SizeWidthCache(qsizetype Longest, bool Shrink);
    int StyleAt(qsizetype Position) const { return int(Send(SCI_GETSTYLEAT, static_cast<unsigned long>(Position))); }

    TMemo& FOwner;
    std::vector<std::pair<qsizetype, qsizetype>> FEdited;   // ranges changed since the last restyling
    long FWidthCacheSize = 0;
    long FReservedLine = -1;       // the line laid out with room, and the length it has room for
    qsizetype FReservedLength = 0;
    bool FRestyling = false;
};

TMemo::TEditor::TEditor(TMemo& Owner, QWidget* Parent)
    : QsciScintilla(Parent)
    , FOwner(Owner)
{
    setUtf8(true);
    setEolMode(EolWindows);
    setEolVisibility(false);
    setWrapMode(WrapNone);
    // Laid-out lines kept for the whole visible page and the caret's line (setWrapMode keeps the caret's only).
    Send(SCI_SETLAYOUTCACHE, SC_CACHE_PAGE);
    FWidthCacheSize = Send(SCI_GETPOSITIONCACHE);
    for (int Margin = 0; Margin < 5; ++Margin)
        setMarginWidth(Margin, 0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The horizontal range follows the longest line drawn, so its end is always reachable.
    Send(SCI_SETSCROLLWIDTH, 1);
    Send(SCI_SETSCROLLWIDTHTRACKING, 1);
    Send(SCI_SETPASTECONVERTENDINGS, 1);
    // One notification before each change, nothing after: O(1) per edit, whatever the text's size. The
    // after-change notifications would also wake QScintilla's accessibility bridge, which counts characters from
    // the start of the text on each of them.
    Send(SCI_SETMODEVENTMASK, SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    BindKeys();
    // Our accessible interface, asked before QScintilla's (which counts from the start of the text).
    TMemoAccessible::Install([](const QObject* Object) { return dynamic_cast<const TEditor*>(Object) != nullptr; });

    connect(this, &QsciScintillaBase::SCN_MODIFIED, this, [this](int Position, int Type, const char*, int Length,
                                                                int, int, int, int, int, int) {
        if (Type & (SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE)) {
            Edited(Type, Position, Length);
            FOwner.Changed();
        }
    });
    // Without a lexer Scintilla asks its container for styles before it draws text changed since the last answer.
    connect(this, &QsciScintillaBase::SCN_STYLENEEDED, this, [this](int) { Restyle(); });
}

void TMemo::TEditor::Edited(int Type, qsizetype Position, qsizetype Length)
{
    // Kept in positions after the edit: the ranges noted before move with it.
    const bool Insert = Type & SC_MOD_BEFOREINSERT;
    const auto Move = [&](qsizetype& At) {
        if (Insert)
            At += At > Position ? Length : 0;
        else
            At = At > Position + Length ? At - Length : std::min(At, Position);
    };
    for (auto& [From, To] : FEdited) {
        Move(From);
        if (Insert && To == Position)
            To += Length;
        else
            Move(To);
    }
    FEdited.emplace_back(Position, Insert ? Position + Length : Position);
    if (FEdited.size() > 32) {
        // Many edits before one paint: chunking their whole span again costs no more than reading it.
        qsizetype From = FEdited.front().first, To = FEdited.front().second;
        for (const auto& Range : FEdited) {
            From = std::min(From, Range.first);
            To = std::max(To, Range.second);
        }
        FEdited.assign(1, {From, To});
    }
}

void TMemo::TEditor::Restyle()
{
    if (FRestyling)
        return;
    FRestyling = true;
    // The ranges in order, those that touch merged.
    std::sort(FEdited.begin(), FEdited.end());
    std::vector<std::pair<qsizetype, qsizetype>> Ranges;
    for (const auto& Range : FEdited)
        if (!Ranges.empty() && Range.first <= Ranges.back().second)
            Ranges.back().second = std::max(Ranges.back().second, Range.second);
        else
            Ranges.push_back(Range);
    FEdited.clear();
    const qsizetype Length = Send(SCI_GETLENGTH);
    qsizetype Longest = 0;
    for (auto [From, To] : Ranges) {
        From = std::clamp<qsizetype>(From, 0, Length);
        To = std::clamp<qsizetype>(To, From, Length);
        const long Last = Send(SCI_LINEFROMPOSITION, static_cast<unsigned long>(To));
        for (long Line = Send(SCI_LINEFROMPOSITION, static_cast<unsigned long>(From)); Line <= Last; ++Line) {
            const qsizetype Start = Send(SCI_POSITIONFROMLINE, static_cast<unsigned long>(Line));
            const qsizetype End = Send(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(Line));
            if (End - Start > LineChunks::LongLine
                && !ShortRuns(Start, End, std::max(From, Start), std::min(To, End))) {
                Rechunk(Start, End, std::max(From, Start), std::min(To, End));
                Longest = std::max(Longest, End - Start);
            }
        }
    }
    SizeWidthCache(Longest, false);
    // Styled to the end: Scintilla asks again only after the next edit.
    Send(SCI_STARTSTYLING, static_cast<unsigned long>(Length));
    FRestyling = false;
}

bool TMemo::TEditor::ShortRuns(qsizetype Start, qsizetype End, qsizetype From, qsizetype To) const
{
    // Left as they are, the styles change nothing Scintilla has laid out: after a letter typed, the line is laid
    // out once, not once more for new chunks.
    constexpr qsizetype Limit = LineChunks::MaxChunk + 1;
    if (To - From >= Limit)
        return false;
    qsizetype Run = std::max(From - 1, Start);
    const int First = StyleAt(Run);
    while (Run > Start && StyleAt(Run - 1) == First)
        if (From - --Run >= Limit)
            return false;
    while (Run < End && Run <= To) {
        const int Style = StyleAt(Run);
        qsizetype Next = Run + 1;
        while (Next < End && StyleAt(Next) == Style)
            if (++Next - Run >= Limit)
                return false;
        Run = Next;
    }
    return true;
}

void TMemo::TEditor::Rechunk(qsizetype Start, qsizetype End, qsizetype From, qsizetype To)
{
    // Back to the start of the run the change begins in: a cut made from the bytes, where chunking starts over.
    qsizetype Begin = From;
    if (Begin > Start) {
        const int Run = StyleAt(Begin - 1);
        while (Begin > Start && StyleAt(Begin - 1) == Run)
            --Begin;
    }
    int Left = Begin > Start ? StyleAt(Begin - 1) : 0;
    // The text from Begin, copied out as far as chunking needs it, so that the gap in Scintilla's buffer stays
    // where it is. A chunk's end is final only where the copy reaches past it as far as a cut looks.
    const qsizetype Length = End - Begin;
    QByteArray Text;
    const auto CopyTo = [&](qsizetype Size) {
        Size = std::min(Size, Length);
        const qsizetype Have = Text.size();
        Text.resize(Size + 1);
        SendScintilla(SCI_GETTEXTRANGE, long(Begin + Have), long(Begin + Size), Text.data() + Have);
        Text.chop(1);
    };
    CopyTo(To - Begin + 4096);
    QByteArray Styles;
    for (qsizetype Cut = 0; Cut < Length;) {
        if (Text.size() < Length && Text.size() - Cut < LineChunks::MaxChunk + 4)
            CopyTo(2 * Text.size());
        qsizetype Next = LineChunks::ChunkEnd(Text, Cut);
        while (Next == Text.size() && Next < Length) {
            CopyTo(2 * Text.size());
            Next = LineChunks::ChunkEnd(Text, Cut);
        }
        // Past the change, a cut that is also an old chunk's start: from there on the old chunks stand.
        int Right = 0;
        if (Next < Length && Begin + Next > To) {
            const int Before = StyleAt(Begin + Next - 1), After = StyleAt(Begin + Next);
            if (Before != After && Before != 0 && After != 0)
                Right = After;
        }
        const int Style = LineChunks::ChunkStyle(QByteArrayView(Text).sliced(Cut, Next - Cut), Left, Right);
        Styles.append(Next - Cut, char(Style));
        Left = Style;
        Cut = Next;
        if (Right)
            break;
    }
    Send(SCI_STARTSTYLING, static_cast<unsigned long>(Begin));
    SendScintilla(SCI_SETSTYLINGEX, static_cast<unsigned long>(Styles.size()), Styles.constData());
}

void TMemo::TEditor::ChunkLongLines()
{
    FEdited.clear();
    const qsizetype Length = Send(SCI_GETLENGTH);
    // Just filled: the gap in Scintilla's buffer is at the end, so the text is already in one piece.
    const auto* Data = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    // A line longer than LongLine holds a window of half that with no line feed, and the windows below, each
    // starting after the last line feed of the one before, come to the start of every such line.
    constexpr qsizetype Window = LineChunks::LongLine / 2;
    qsizetype Longest = 0;
    for (qsizetype At = 0; At + Window <= Length;) {
        if (const void* Feed = memrchr(Data + At, '\n', size_t(Window))) {
            At = static_cast<const char*>(Feed) - Data + 1;
            continue;
        }
        const long Line = Send(SCI_LINEFROMPOSITION, static_cast<unsigned long>(At));
        const qsizetype Start = Send(SCI_POSITIONFROMLINE, static_cast<unsigned long>(Line));
        const qsizetype End = Send(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(Line));
        if (End - Start > LineChunks::LongLine) {
            Rechunk(Start, End, Start, End);
            Longest = std::max(Longest, End - Start);
        }
        At = std::max(End, At + 1);
    }
    SizeWidthCache(Longest, true);
    Send(SCI_STARTSTYLING, static_cast<unsigned long>(Length));
}

void TMemo::TEditor::SizeWidthCache(qsizetype Longest, bool Shrink)
{
    // The cache is two-way associative and evicts what collides: it keeps nearly all the chunks of the text
    // before and after each edit only when it is several times larger than their number. So one entry for each
    // byte of the longest line (20 to 29 for each chunk), at most 2^21: 16 bytes of table per entry, 32 MB at
    // most, and each entry filled holds the widths of under 30 bytes, about 5 bytes for each byte measured.
    long Size = 1024;
    if (Longest > LineChunks::LongLine)
        Size = long(std::clamp<quint64>(std::bit_ceil(quint64(Longest)), 1024, quint64(1) << 21));
    if (Size > FWidthCacheSize || (Shrink && Size != FWidthCacheSize)) {
        Send(SCI_SETPOSITIONCACHE, static_cast<unsigned long>(Size));
        FWidthCacheSize = Size;
    }
}

void TMemo::TEditor::BindKeys()
{
    // Only a plain edit control's keys: moving and selecting, Backspace, Delete, Enter, undo, select all.
    // Scintilla's other commands (line duplication, case changes, zoom …) get no key.
    QsciCommandSet* Commands = standardCommands();
    for (QsciCommand* Command : Commands->commands()) {
        Command->setKey(0);
        Command->setAlternateKey(0);
    }
    const int Shift = Qt::SHIFT, Ctrl = Qt::CTRL, Alt = Qt::ALT;
    const std::initializer_list<std::tuple<QsciCommand::Command, int, int>> Keys = {
        {QsciCommand::LineDown, Qt::Key_Down, 0},
        {QsciCommand::LineDownExtend, Qt::Key_Down | Shift, 0},
        {QsciCommand::LineUp, Qt::Key_Up, 0},
        {QsciCommand::LineUpExtend, Qt::Key_Up | Shift, 0},
        {QsciCommand::CharLeft, Qt::Key_Left, 0},
        {QsciCommand::CharLeftExtend, Qt::Key_Left | Shift, 0},
        {QsciCommand::CharRight, Qt::Key_Right, 0},
        {QsciCommand::CharRightExtend, Qt::Key_Right | Shift, 0},
        {QsciCommand::WordLeft, Qt::Key_Left | Ctrl, 0},
        {QsciCommand::WordLeftExtend, Qt::Key_Left | Ctrl | Shift, 0},
        {QsciCommand::WordRight, Qt::Key_Right | Ctrl, 0},
        {QsciCommand::WordRightExtend, Qt::Key_Right | Ctrl | Shift, 0},
        {QsciCommand::Home, Qt::Key_Home, 0},
        {QsciCommand::HomeExtend, Qt::Key_Home | Shift, 0},
        {QsciCommand::LineEnd, Qt::Key_End, 0},
        {QsciCommand::LineEndExtend, Qt::Key_End | Shift, 0},
        {QsciCommand::DocumentStart, Qt::Key_Home | Ctrl, 0},
        {QsciCommand::DocumentStartExtend, Qt::Key_Home | Ctrl | Shift, 0},
        {QsciCommand::DocumentEnd, Qt::Key_End | Ctrl, 0},
        {QsciCommand::DocumentEndExtend, Qt::Key_End | Ctrl | Shift, 0},
        {QsciCommand::PageUp, Qt::Key_PageUp, 0},
        {QsciCommand::PageUpExtend, Qt::Key_PageUp | Shift, 0},
        {QsciCommand::PageDown, Qt::Key_PageDown, 0},
        {QsciCommand::PageDownExtend, Qt::Key_PageDown | Shift, 0},
        {QsciCommand::Delete, Qt::Key_Delete, 0},
        {QsciCommand::DeleteBack, Qt::Key_Backspace, Qt::Key_Backspace | Shift},
        {QsciCommand::Newline, Qt::Key_Return, Qt::Key_Enter},
        {QsciCommand::Undo, Qt::Key_Z | Ctrl, Qt::Key_Backspace | Alt},
        {QsciCommand::SelectAll, Qt::Key_A | Ctrl, 0},
    };
    for (const auto& [Which, Key, Alternate] : Keys)
        if (QsciCommand* Command = Commands->find(Which)) {
            Command->setKey(Key);
            Command->setAlternateKey(Alternate);
        }
}

bool TMemo::TEditor::event(QEvent* Event)
{
    // The Tab key does nothing at all: it neither inserts nor moves the focus.
    if (Event->type() == QEvent::KeyPress) {
        const int Key = static_cast<QKeyEvent*>(Event)->key();
        if (Key == Qt::Key_Tab || Key == Qt::Key_Backtab) {
            Event->accept();
            return true;
        }
    }
    return QsciScintilla::event(Event);
}

void TMemo::TEditor::keyPressEvent(QKeyEvent* Event)
{
    // The edit control's own clipboard keys, through the same clipboard path as the menu commands.
    const auto Mods = Event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (Event->key() == Qt::Key_Delete && Mods == Qt::ShiftModifier)
        FOwner.CutToClipboard();
    else if (Event->key() == Qt::Key_Insert && Mods == Qt::ControlModifier)
        FOwner.CopyToClipboard();
    else if (Event->key() == Qt::Key_Insert && Mods == Qt::ShiftModifier)
        FOwner.PasteFromClipboard();
    else if (Mods & (Qt::ControlModifier | Qt::AltModifier)) {
        // With Ctrl or Alt held a key runs a bound command or nothing: it never types its character.
        QKeyEvent Command(Event->type(), Event->key(), Event->modifiers(), Event->nativeScanCode(),
                          Event->nativeVirtualKey(), Event->nativeModifiers());
        QsciScintilla::keyPressEvent(&Command);
        Event->setAccepted(Command.isAccepted());
        return;
    } else {
        ReserveLayout();
        QsciScintilla::keyPressEvent(Event);
        return;
    }
    Event->accept();
}

void TMemo::TEditor::ReserveLayout()
{
    // Scintilla lays a line out into arrays exactly as long as the line, made anew whenever the line has grown:
    // on a long line, at every letter typed. Laid out once with room to spare, the line keeps its arrays while it
    // grows into that room. The room is made of spaces inserted and removed with nothing recorded or reported,
    // so the text, the undo history and the events are as they were.
    constexpr qsizetype Room = 4096;
    const long Line = Send(SCI_LINEFROMPOSITION, static_cast<unsigned long>(Send(SCI_GETCURRENTPOS)));
    const qsizetype Start = Send(SCI_POSITIONFROMLINE, static_cast<unsigned long>(Line));
    const qsizetype End = Send(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(Line));
    if (End - Start <= LineChunks::LongLine || (Line == FReservedLine && End - Start < FReservedLength))
        return;
    if (!FEdited.empty())
        Restyle();   // chunked first, so that laying it out measures nothing new
    static const QByteArray Spaces(Room, ' ');
    static const QByteArray Styles = [] {
        QByteArray Bytes(Room, 1);
        for (qsizetype I = 0; I < Room; ++I)
            Bytes[I] = char(1 + I / 25 % 2);
        return Bytes;
    }();
    Unrecorded([&] {
        // Through the target, which leaves the selection where it is (SCI_INSERTTEXT would empty it).
        const long TargetStart = Send(SCI_GETTARGETSTART), TargetEnd = Send(SCI_GETTARGETEND);
        Send(SCI_SETTARGETRANGE, static_cast<unsigned long>(End), long(End));
        SendScintilla(SCI_REPLACETARGET, static_cast<unsigned long>(Room), Spaces.constData());
        Send(SCI_STARTSTYLING, static_cast<unsigned long>(End));
        SendScintilla(SCI_SETSTYLINGEX, static_cast<unsigned long>(Room), Styles.constData());
        Send(SCI_POINTXFROMPOSITION, 0, long(End + Room));   // lays the line out now, room included
        Send(SCI_SETTARGETRANGE, static_cast<unsigned long>(End), long(End + Room));
        SendScintilla(SCI_REPLACETARGET, 0UL, "");
        Send(SCI_SETTARGETRANGE, static_cast<unsigned long>(TargetStart), TargetEnd);
    });
    Send(SCI_STARTSTYLING, static_cast<unsigned long>(Send(SCI_GETLENGTH)));
    FReservedLine = Line;
    FReservedLength = End - Start + Room;
}

void TMemo::TEditor::focusInEvent(QFocusEvent* Event)
{
    Send(SCI_HIDESELECTION, 0);
    QsciScintilla::focusInEvent(Event);
}

void TMemo::TEditor::focusOutEvent(QFocusEvent* Event)
{
    // The selection is hidden while the editor does not have the focus.
    Send(SCI_HIDESELECTION, 1);
    QsciScintilla::focusOutEvent(Event);
}

void TMemo::TEditor::contextMenuEvent(QContextMenuEvent* Event)
{
    // The plain edit control's menu.
    QMenu Menu(this);
    const bool Selected = FOwner.SelLength() > 0;
    Menu.addAction(QStringLiteral("&Отменить"), this, [this] { undo(); })->setEnabled(isUndoAvailable());
    Menu.addSeparator();
    Menu.addAction(QStringLiteral("Вырезать"), this, [this] { FOwner.CutToClipboard(); })->setEnabled(Selected);
    Menu.addAction(QStringLiteral("&Копировать"), this, [this] { FOwner.CopyToClipboard(); })->setEnabled(Selected);
    Menu.addAction(QStringLiteral("&Вставить"), this, [this] { FOwner.PasteFromClipboard(); })
        ->setEnabled(Clipboard::HasText());
    Menu.addAction(QStringLiteral("&Удалить"), this, [this] { Send(SCI_CLEAR); })->setEnabled(Selected);
    Menu.addSeparator();
    Menu.addAction(QStringLiteral("Выделить &все"), this, [this] { Send(SCI_SELECTALL); })
        ->setEnabled(Send(SCI_GETLENGTH) > 0);
    Menu.exec(Event->globalPos());
}

TMemo::TMemo(TForm* Owner)
    : FEditor(new TEditor(*this, Owner->Handle()))
{
    // 12 pixels at 96 dpi. Scintilla sizes its fonts in points, so the size is given in points.
    QFont Font(QStringLiteral("Courier New"));
    Font.setPointSize(9);
    Font.setStyleHint(QFont::TypeWriter);
    FEditor->setFont(Font);
    FEditor->Send(QsciScintillaBase::SCI_STYLESETFORE, QsciScintillaBase::STYLE_DEFAULT, 0x00FFFF);   // yellow, as BGR
    FEditor->setCaretForegroundColor(QColor(255, 255, 0));
    SetColor(QColor(0, 0, 128));
    Owner->InsertControl(FEditor, TAlign::alClient);
}

TMemo::~TMemo() = default;

QWidget* TMemo::Handle() const
{
    return FEditor;
}

QByteArrayView TMemo::Text() const
{
    const auto* Data = static_cast<const char*>(FEditor->SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
    return {Data, qsizetype(FEditor->Send(QsciScintillaBase::SCI_GETLENGTH))};
}

void TMemo::Fill(QByteArrayView Text, qsizetype Caret)
{
    // One update: painting suspended, no undo history, no change notifications, one repaint at the end.
    FEditor->setUpdatesEnabled(false);
    FEditor->Unrecorded([&] {
        FEditor->Send(QsciScintillaBase::SCI_CLEARALL);
        // Room to type after the text: otherwise one of the first letters makes the buffer grow by a full copy.
        FEditor->Send(QsciScintillaBase::SCI_ALLOCATE, static_cast<unsigned long>(Text.size() + 65536));
        if (!Text.isEmpty())
            FEditor->SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, static_cast<unsigned long>(Text.size()),
                                   Text.data());
        FEditor->ChunkLongLines();
        FEditor->Send(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    });
    FEditor->Send(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(Caret));
    FEditor->setUpdatesEnabled(true);
}

void TMemo::AssignLines(const QByteArray& Lines, qsizetype Count)
{
    Fill(Lines, Lines.size());   // appended line by line, the caret ends after the last
    for (qsizetype I = 0; I < Count && OnChange; ++I)
        OnChange(this);
}

void TMemo::LoadText(const QByteArray& Text)
{
    if (Text.size() > Capacity)
        throw EInvalidOperation(QStringLiteral("Text exceeds memo capacity"));
    if (this->Text() == QByteArrayView(Text))
        return;
    Fill(Text, 0);
    if (OnChange)
        OnChange(this);
}

void TMemo::Clear()
{
    Fill({}, 0);
}

void TMemo::Changed()
{
    if (OnChange)
        Application->Dispatch([this] { OnChange(this); });
}

qsizetype TMemo::SelStart() const
{
    return FEditor->Send(QsciScintillaBase::SCI_GETSELECTIONSTART);
}

qsizetype TMemo::SelLength() const
{
    return FEditor->Send(QsciScintillaBase::SCI_GETSELECTIONEND) - SelStart();
}

void TMemo::SetSelection(qsizetype Start, qsizetype Length)
{
    FEditor->Send(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(Start), long(Start + Length));
}

void TMemo::CopyToClipboard()
{
    if (SelLength() > 0)
        Clipboard::SetText(Text().sliced(SelStart(), SelLength()));
}

void TMemo::CutToClipboard()
{
    if (SelLength() == 0)
        return;
    CopyToClipboard();
    FEditor->Send(QsciScintillaBase::SCI_CLEAR);
}

void TMemo::PasteFromClipboard()
{
    const QByteArray Pasted = Clipboard::Text();
    if (Pasted.isEmpty())
        return;
    if (FEditor->Send(QsciScintillaBase::SCI_GETLENGTH) - SelLength() + Pasted.size() > Capacity)
        throw EInvalidOperation(QStringLiteral("Text exceeds memo capacity"));
    FEditor->Send(QsciScintillaBase::SCI_BEGINUNDOACTION);
    if (SelLength() > 0)
        FEditor->Send(QsciScintillaBase::SCI_CLEAR);   // with nothing selected it would delete the next character
    FEditor->SendScintilla(QsciScintillaBase::SCI_ADDTEXT, static_cast<unsigned long>(Pasted.size()),
                           Pasted.data());
    FEditor->Send(QsciScintillaBase::SCI_ENDUNDOACTION);
    FEditor->Send(QsciScintillaBase::SCI_SCROLLCARET);
}

void TMemo::SetColor(const QColor& Color)
{
    if (Color == FColor)
        return;
    FColor = Color;
    FEditor->Send(QsciScintillaBase::SCI_STYLESETBACK, QsciScintillaBase::STYLE_DEFAULT,
                  long(Color.red() | (Color.green() << 8) | (Color.blue() << 16)));
    FEditor->Send(QsciScintillaBase::SCI_STYLECLEARALL);
}
