#include "platform/TMemo.h"
#include "platform/TApplication.h"
#include "platform/TClipboard.h"
#include "platform/TFileIO.h"
#include "platform/TForm.h"
#include "platform/TLongWork.h"
#include "platform/edit/TEditAccessible.h"
#include "platform/edit/TEditView.h"
#include <QAccessible>
#include <QKeyEvent>
#include <QPointer>
#include <sys/stat.h>

namespace {

// The edit view with the plain edit control's clipboard keys, which go the same way as the menu commands.
class TMemoView final : public QObject {
public:
    TMemoView(TMemo& Owner, TEditView& View)
        : QObject(&View)
        , FOwner(Owner)
    {
        View.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() != QEvent::KeyPress)
            return false;
        const auto* Key = static_cast<QKeyEvent*>(Event);
        const auto Mods = Key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        void (TMemo::*Command)() = nullptr;
        if (Key->key() == Qt::Key_Delete && Mods == Qt::ShiftModifier)
            Command = &TMemo::CutToClipboard;
        else if (Key->key() == Qt::Key_Insert && Mods == Qt::ControlModifier)
            Command = &TMemo::CopyToClipboard;
        else if (Key->key() == Qt::Key_Insert && Mods == Qt::ShiftModifier)
            Command = &TMemo::PasteFromClipboard;
        if (!Command)
            return false;
        Application->Dispatch([&] { (FOwner.*Command)(); });
        Event->accept();
        return true;
    }

private:
    TMemo& FOwner;
};

// When an assistive technology starts listening while a large text is shown, its characters are counted then, as
// long work, rather than at its first question (which would wait for them).
class TReaderStart final : public QObject, public QAccessible::ActivationObserver {
public:
    explicit TReaderStart(TEditView& View)
        : QObject(&View)
        , FView(&View)
    {
        QAccessible::installActivationObserver(this);
    }
    ~TReaderStart() override { QAccessible::removeActivationObserver(this); }

    void accessibilityActiveChanged(bool Active) override
    {
        if (!Active)
            return;
        TLongWork::WhenDone([View = FView] {
            if (View && View->Buffer().Length() >= TEditView::LongBytes)
                Application->Dispatch([&] { View->CountCharacters(); });
        });
    }

private:
    QPointer<TEditView> FView;
};

// The view, its accessible interface installed before it is first asked for.
TEditView* NewView(QWidget* Parent)
{
    TEditAccessible::Install();
    return new TEditView(Parent);
}

} // namespace

TMemo::TMemo(TForm* Owner)
    : FView(NewView(Owner->Handle()))
{
    new TMemoView(*this, *FView);
    FView->OnChange = [this] { Changed(); };
    FView->Guard = [](const std::function<void()>& Handle) { Application->Dispatch(Handle); };
    // The view's long edits (undo, redo, deletes, pastes of many megabytes) are never cancelled.
    FView->LongWork = [](const QString& Label, qsizetype Total,
                         const std::function<void(const TEditView::TStep&, const TEditView::TApart&)>& Job) {
        TLongWork::RunHere(Label, false, Total, [&Job](TLongWork& Work) {
            Job([&Work](qsizetype Done) { Work.Step(Done); },
                [&Work](const std::function<void()>& Part) { Work.Apart(Part); });
        });
    };
    FView->LongApart = [](const QString& Label, qsizetype Total,
                          const std::function<void(const TEditView::TStep&)>& Part) {
        TLongWork::Run(Label, false, Total, [&Part](TLongWork& Work) {
            Part([&Work](qsizetype Done) { Work.Step(Done); });
        });
    };
    // The context menu's Paste is the Edit menu's.
    FView->Paste = [this] { PasteFromClipboard(); };
    FView->PastePrimary = [this](const std::function<void()>& Then) { PasteFrom(QClipboard::Selection, Then); };
    new TReaderStart(*FView);
    SetColor(QColor(0, 0, 128));
    Owner->InsertControl(FView, TAlign::alClient);
}

TMemo::~TMemo() = default;

QWidget* TMemo::Handle() const
{
    return FView;
}

qsizetype TMemo::Capacity()
{
    return TTextBuffer::FreeMemory();
}

QByteArrayView TMemo::Text() const
{
    return FView->FlatText();
}

QByteArray TMemo::TakeText(qsizetype* Breaks)
{
    return FView->TakeText(Breaks);
}

void TMemo::CheckLines(qsizetype Bytes, qsizetype Count)
{
    // The line index: a start for each line and the end, four bytes each below 4 GiB, eight above.
    const qsizetype Entry = Bytes > TLineStarts::NarrowMax ? 8 : 4;
    if ((Count + 2) > Capacity() / Entry)
        TTextBuffer::OverCapacity();
}

void TMemo::AssignLines(const QByteArray& Lines, qsizetype Count)
{
    if (Lines.size() < TEditView::LongBytes) {
        FView->ShareText(Lines, Lines.size());   // appended line by line, the caret ends after the last
        for (qsizetype I = 0; I < Count && OnChange; ++I)
            OnChange(this);
        return;
    }
    // A large text's line index is made, and its lines told, while the loop goes on.
    TLongWork::RunHere(QStringLiteral("Switching pages"), false, 0, [&](TLongWork& Work) {
        FView->ShareText(Lines, Lines.size());
        Work.Stage(Count, false);
        for (qsizetype I = 0; I < Count && OnChange; ++I) {
            OnChange(this);
            if ((I + 1) % 65536 == 0)
                Work.Step(I + 1);
        }
    });
}

void TMemo::LoadText(const QByteArray& Text)
{
    // The buffer refuses a text over Capacity before it takes anything, and keeps a text that is the same.
    if (FView->LoadText(Text) && OnChange)
        OnChange(this);
}

void TMemo::LoadFromFile(const QString& Name)
{
    const TFd File = OpenForReading(Name);
    struct stat Info {};
    const qint64 Size = ::fstat(File.Get(), &Info) == 0 ? qint64(Info.st_size) : 0;
    // The file is read into a block of its own off the event loop's thread, and compared there with the text
    // there is (which the windows only read meanwhile); the editor takes it here, past cancelling.
    const qsizetype Room = Capacity();
    // Where a screen reader has had the characters counted, the new text's are counted there too: left to its
    // next question, they would be counted on the loop's thread (2 s for 2 GiB, the window frozen meanwhile).
    const bool Count = FView->Buffer().Characters().Built();
    bool Changed = false;
    TLongWork::RunHere(QStringLiteral("Reading file"), true, Size, [&](TLongWork& Work) {
        TTextBuffer::TIncoming Text;
        bool Same = false;
        Work.Apart([&] {
            Text = TTextBuffer::Read(File.Get(), Room, [&Work](qsizetype Done) { Work.Step(Done); });
            Same = FView->Buffer().Equals(Text);
            if (Count && !Same)
                Text.CountCharacters([&Work, Size](qsizetype) { Work.Step(Size); });
        });
        if (Same)
            return;
        Work.Stage(0, false);
        FView->AdoptText(std::move(Text));
        Changed = true;
    });
    if (Changed && OnChange)
        OnChange(this);
}

void TMemo::SaveToFile(const QString& Path, const QString& Name) const
{
    const TTextBuffer& Buffer = FView->Buffer();
    const auto [First, Second] = Buffer.Parts(0, Buffer.Length());
    WriteFileBytes(Path, TFileBytes{First, Second}, Name);
}

void TMemo::Clear()
{
    FView->SetText({}, 0);
}

void TMemo::Changed()
{
    if (OnChange)
        Application->Dispatch([this] { OnChange(this); });
}

qsizetype TMemo::SelStart() const
{
    return FView->SelStart();
}

qsizetype TMemo::SelLength() const
{
    return FView->SelLength();
}

void TMemo::SetSelection(qsizetype Start, qsizetype Length)
{
    FView->SetSelection(Start, Start + Length);
}

void TMemo::CopyToClipboard()
{
    FView->CopyToClipboard();
}

void TMemo::CutToClipboard()
{
    FView->CutToClipboard();
}

void TMemo::PasteFromClipboard()
{
    PasteFrom(QClipboard::Clipboard, {});
}

void TMemo::PasteFrom(QClipboard::Mode Mode, const std::function<void()>& Then)
{
    // The buffer makes the line breaks CR LF as it copies the text in. Another program's text longer than the
    // memory there is is refused before it is all read. The text is read while the loop goes on, and until it
    // has all come Cancel stops the paste: nothing changed, what came freed.
    TLongWork::RunHere(QStringLiteral("Pasting text"), true, 0, [this, Mode, &Then](TLongWork& Work) {
        bool Over = false;
        Clipboard::TReadSteps Steps;
        qsizetype Announced = 0;
        Steps.Step = [&Work, &Announced](qsizetype Done, qsizetype Expected) {
            if (Expected > 0 && Announced == 0)
                Work.Stage(Announced = Expected, true);
            Work.Step(Done);
        };
        Steps.Apart = [&Work](const std::function<void()>& Part) { Work.Apart(Part); };
        const QByteArray Pasted = Clipboard::Incoming(Mode, Capacity(), &Over, Steps);
        if (Over)
            TTextBuffer::OverCapacity();
        if (Then)
            Then();
        if (Pasted.isEmpty())
            return;
        // Refused before the selection goes: the text as it was. The line breaks are counted only when the text
        // might not fit with each byte made two.
        if (Pasted.size() * 2 - SelLength() > Capacity() && Clipboard::CrLfLength(Pasted) - SelLength() > Capacity())
            TTextBuffer::OverCapacity();
        FView->SetSelText(Pasted);
    });
}

void TMemo::SetColor(const QColor& Color)
{
    FView->SetColor(Color);
}

QColor TMemo::Color() const
{
    return FView->Color();
}
