// Long work on a slowed reader and writer (open, save, a paste from another program) and on slowed slices (undo,
// redo, deletes, page switches, the clipboard's copy, a drag-and-drop move, a screen reader's first count): the
// progress comes after 0.3 s and moves, the loop goes on meanwhile, input waits, Cancel leaves the page as it was
// where there is one; a save or an edit has none.
#include "pages/PageTable.h"
#include "platform/TClipboard.h"
#include "platform/TLongWork.h"
#include "platform/edit/TEditAccessible.h"
#include "platform/edit/TEditView.h"
#include "platform/edit/TSelectionData.h"
#include "platform/edit/TTextBuffer.h"
#include "tests/TestSupport.h"
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QLibraryInfo>
#include <QVersionNumber>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace {

// A text of Blocks reads of the buffer's block size, in lines with CR LF breaks.
QByteArray Text(int Blocks, char Letter)
{
    QByteArray Line(62, Letter);
    Line += "\r\n";
    return Line.repeated(int(TTextBuffer::ReadBlock / Line.size()) * Blocks);
}

// The editor under a memo, for what only the view itself takes (drops, the context menu).
TEditView& ViewOf(TMemo& Memo)
{
    return *qobject_cast<TEditView*>(Memo.Handle());
}

// The view's own selection dragged and dropped on the top left corner of its viewport (the text's start, the
// view scrolled there), moved.
void DropOwnSelection(TEditView& View)
{
    View.SetTopLine(0);
    View.SetScrollX(0);
    TSelectionData Data(View.Buffer(), View.SelStart(), View.SelLength(), &View);
    const QPoint Point(2, 2);
    const Qt::DropActions Actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent Enter(Point, Actions, &Data, Qt::LeftButton, {});
    QApplication::sendEvent(View.viewport(), &Enter);
    QDropEvent Drop(QPointF(Point), Actions, &Data, Qt::LeftButton, {});
    QApplication::sendEvent(View.viewport(), &Drop);
}

// Paste chosen from the editor's context menu, with the mouse, as a user does.
void ContextMenuPaste(TEditView& View);

// A paste the way How names: from the clipboard through the Edit menu or the context menu, or from the primary
// selection by a middle click or Ctrl+Shift+Insert.
void Paste(TMainForm& Form, const QString& How)
{
    TEditView& View = ViewOf(*Form.Memo1);
    if (How == u"context menu")
        ContextMenuPaste(View);
    else if (How == u"middle click")
        QTest::mouseClick(View.viewport(), Qt::MiddleButton, {}, QPoint(10, 10));
    else if (How == u"Ctrl+Shift+Insert")
        QTest::keyClick(View.viewport(), Qt::Key_Insert, Qt::ControlModifier | Qt::ShiftModifier);
    else
        Form.EditPasteClick(&Form);
}

QClipboard::Mode ModeOf(const QString& How)
{
    return How == u"middle click" || How == u"Ctrl+Shift+Insert" ? QClipboard::Selection : QClipboard::Clipboard;
}

void ContextMenuPaste(TEditView& View)
{
    QTimer::singleShot(50, &View, [] {
        auto* Menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(Menu);
        for (QAction* Action : Menu->actions())
            if (Action->text() == QStringLiteral("&Вставить"))
                QTest::mouseClick(Menu, Qt::LeftButton, {}, Menu->actionGeometry(Action).center());
    });
    const QPoint At(10, 10);
    QContextMenuEvent Event(QContextMenuEvent::Mouse, At, View.viewport()->mapToGlobal(At));
    QApplication::sendEvent(View.viewport(), &Event);
}

// How the long work went, as seen from the loop.
struct TSeen {
    QElapsedTimer Clock;
    qint64 Started = -1;      // the file dialog accepted
    qint64 Shown = -1;        // the progress visible
    QString Title;
    QString Label;
    bool HasCancel = false;
    std::vector<int> Values;  // the bar, every 50 ms while shown
    qint64 LongestGap = 0;    // between two ticks of a 20 ms timer
};

} // namespace

class TestLongWork : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void OpenShowsProgress();
    void OpenCancelled_data();
    void OpenCancelled();
    void InputWaits();
    void SaveCannotBeCancelled();
    void ShortWorkShowsNothing();
    void EditShowsProgress_data();
    void EditShowsProgress();
    void ScreenReaderCount_data();
    void ScreenReaderCount();
    void PasteFromAnotherProgram_data();
    void PasteFromAnotherProgram();
    void PasteCancelled_data();
    void PasteCancelled();

private:
    QString File(const QString& Name) const { return Dir->filePath(Name); }
    // Opens Path through the file dialog, watching the progress; Then runs on the progress once it shows.
    void Open(const QString& Path, TSeen& Seen, std::function<void(QWidget*)> Then = {});
    // Starts watching: the ticks of a timer, and once the progress shows, its bar.
    void Watch(TSeen& Seen, QWidget* Progress);
    // Runs Action as the program runs a command, watching the loop and the progress; Then runs on the progress.
    void Perform(TSeen& Seen, const std::function<void()>& Action, std::function<void(QWidget*)> Then = {});
    // Checks what every long work shows: the progress after 0.3 s under Label, its bar moving, the loop going on.
    static void CheckSeen(const TSeen& Seen, const QString& Label);
    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<QTimer> Ticker;
};

void TestLongWork::init()
{
    // A cancelled command raises: it must be caught by the program, never by Qt on its way out of a handler.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("exception thrown from an event handler")));
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Form = NewMainForm();
    // Each block the reader or the writer takes waits 40 ms: 16 blocks last 0.64 s.
    TLongWork::OnStep = [](qint64) { QThread::msleep(40); };
}

void TestLongWork::cleanup()
{
    TLongWork::OnStep = nullptr;
    QVERIFY2(AllAnswered(), "a dialog the test expected did not open");
    Ticker.reset();
    Form.reset();
    Dir.reset();
}

void TestLongWork::Watch(TSeen& Seen, QWidget* Progress)
{
    Seen.Shown = Seen.Clock.elapsed();
    Seen.Title = Progress->windowTitle();
    if (auto* Label = Progress->findChild<QLabel*>())
        Seen.Label = Label->text();
    Seen.HasCancel = Progress->findChild<QPushButton*>() != nullptr;
    auto* Bar = Progress->findChild<QProgressBar*>();
    QVERIFY(Bar);
    auto* Sampler = new QTimer(Progress);
    connect(Sampler, &QTimer::timeout, Progress, [Bar, &Seen] { Seen.Values.push_back(Bar->value()); });
    Sampler->start(50);
}

void TestLongWork::Perform(TSeen& Seen, const std::function<void()>& Action, std::function<void(QWidget*)> Then)
{
    Ticker = std::make_unique<QTimer>();
    qint64 Last = -1;
    connect(Ticker.get(), &QTimer::timeout, [&Seen, &Last] {
        const qint64 Now = Seen.Clock.elapsed();
        if (Seen.Started >= 0 && Last >= 0)
            Seen.LongestGap = std::max(Seen.LongestGap, Now - Last);
        Last = Now;
    });
    Seen.Clock.start();
    Seen.Started = 0;
    Ticker->start(20);
    WhenModal([this, &Seen, Then](QWidget* Progress) {
        Watch(Seen, Progress);
        if (Then)
            Then(Progress);
    });
    // As the menu and the keys run it: through Dispatch, which also takes a cancelled command's EAbort.
    Application->Dispatch(Action);
    Ticker->stop();
}

void TestLongWork::Open(const QString& Path, TSeen& Seen, std::function<void(QWidget*)> Then)
{
    const auto Choose = ChooseFile(Path);
    WhenModal([&Seen, Choose](QWidget* Dialog) {
        Seen.Started = Seen.Clock.elapsed();
        Choose(Dialog);
    });
    Perform(Seen, [this] { Form->FileOpenClick(Form.get()); }, std::move(Then));
}

void TestLongWork::CheckSeen(const TSeen& Seen, const QString& Label)
{
    QVERIFY2(Seen.Shown >= 0, "no progress shown");
    QVERIFY2(Seen.Shown - Seen.Started >= TLongWork::ShowAfter - 10,
             qPrintable(QStringLiteral("shown after %1 ms").arg(Seen.Shown - Seen.Started)));
    QCOMPARE(Seen.Title, QStringLiteral("Листарь"));
    QCOMPARE(Seen.Label, Label);
    // The bar moves forward with the work.
    QVERIFY(Seen.Values.size() >= 3);
    QVERIFY(std::is_sorted(Seen.Values.begin(), Seen.Values.end()));
    QVERIFY2(Seen.Values.front() < Seen.Values.back(), "the bar did not move");
    // The loop went on: the timer was never held up the way the whole work (over a second) would hold it, nor
    // for longer than a window may seem frozen.
    QVERIFY2(Seen.LongestGap < 500, qPrintable(QStringLiteral("longest gap %1 ms").arg(Seen.LongestGap)));
}

void TestLongWork::OpenShowsProgress()
{
    const QByteArray Bytes = Text(32, 'a');
    WriteFile(File("big.txt"), Bytes);
    TSeen Seen;
    Open(File("big.txt"), Seen);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView(Bytes));
    QCOMPARE(Form->TabSet1->Tabs()[0], QStringLiteral("Big.txt"));
    QVERIFY(!Pages[0].Modified);
    CheckSeen(Seen, QStringLiteral("Reading file"));
    QVERIFY(Seen.HasCancel);
}

void TestLongWork::OpenCancelled_data()
{
    QTest::addColumn<QString>("How");
    QTest::newRow("Cancel button") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close button") << "close";
}

void TestLongWork::OpenCancelled()
{
    QFETCH(QString, How);
    WriteFile(File("old.txt"), "old text");
    TLongWork::OnStep = nullptr;
    WhenModal(ChooseFile(File("old.txt")));
    Form->FileOpenClick(Form.get());
    TLongWork::OnStep = [](qint64) { QThread::msleep(40); };
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("old text"));
    WriteFile(File("big.txt"), Text(32, 'b'));

    TSeen Seen;
    Open(File("big.txt"), Seen, [How](QWidget* Progress) {
        QTimer::singleShot(200, Progress, [How, Progress] {
            if (How == "button")
                Progress->findChild<QPushButton*>()->click();
            else if (How == "escape")
                QTest::keyClick(Progress, Qt::Key_Escape);
            else
                Progress->close();
        });
    });
    // Nothing changed and nothing reported.
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("old text"));
    QCOMPARE(Form->TabSet1->Tabs()[0], QStringLiteral("Old.txt"));
    QCOMPARE(Pages[0].FileName, LowerAscii(File("old.txt")));
    QCOMPARE(Pages[0].Path, File("old.txt"));
    QVERIFY(!Pages[0].Modified);
    QVERIFY(!QApplication::activeModalWidget());
    // Stopped at once, not after the whole read (1.3 s).
    QVERIFY2(Seen.Clock.elapsed() - Seen.Started < 900,
             qPrintable(QStringLiteral("ended after %1 ms").arg(Seen.Clock.elapsed() - Seen.Started)));
    QVERIFY(!TLongWork::Running());
}

void TestLongWork::InputWaits()
{
    const QByteArray Bytes = Text(16, 'c');
    WriteFile(File("big.txt"), Bytes);
    TSeen Seen;
    QWidget* Memo = Form->Memo1->Handle();
    // Keys for the editor, once the work runs and before the progress shows, and while it shows.
    QTimer Early;
    connect(&Early, &QTimer::timeout, Memo, [Memo, &Early] {
        if (!TLongWork::Running())
            return;
        Early.stop();
        QTest::keyClicks(Memo, "typed");
        QTest::keyClick(Memo, Qt::Key_N, Qt::ControlModifier);
    });
    Early.start(20);
    Open(File("big.txt"), Seen, [Memo](QWidget*) {
        QTest::keyClicks(Memo, "more");
        QTest::mouseClick(Memo, Qt::LeftButton);
    });
    QCOMPARE(Form->Memo1->Text(), QByteArrayView(Bytes));
    QVERIFY(!Pages[0].Modified);
    QVERIFY(!Pages[1].Lines);   // Ctrl+N made no page
}

void TestLongWork::SaveCannotBeCancelled()
{
    TLongWork::OnStep = nullptr;
    WriteFile(File("s.txt"), Text(1, 'o'));
    WhenModal(ChooseFile(File("s.txt")));
    Form->FileOpenClick(Form.get());
    // Written 8 MB a step: 3 steps, each 300 ms.
    const QByteArray Bytes = Text(96, 'n');
    Form->Memo1->LoadText(Bytes);
    QVERIFY(Pages[0].Modified);
    TLongWork::OnStep = [](qint64) { QThread::msleep(300); };

    TSeen Seen;
    QByteArray DuringSave = "(not seen)";
    Seen.Clock.start();
    WhenModal([&](QWidget* Progress) {
        Watch(Seen, Progress);
        // Neither Escape nor the close button stops it, and the old file is whole meanwhile.
        QTest::keyClick(Progress, Qt::Key_Escape);
        Progress->close();
        DuringSave = ReadFile(File("s.txt"));
    });
    Form->FileSaveClick(Form.get());
    QVERIFY2(Seen.Shown >= TLongWork::ShowAfter - 10, qPrintable(QStringLiteral("shown at %1 ms").arg(Seen.Shown)));
    QCOMPARE(Seen.Title, QStringLiteral("Листарь"));
    QCOMPARE(Seen.Label, QStringLiteral("Writing file"));
    QVERIFY(!Seen.HasCancel);
    QCOMPARE(DuringSave, Text(1, 'o'));
    QCOMPARE(ReadFile(File("s.txt")), Bytes);
    QVERIFY(!Pages[0].Modified);
}

void TestLongWork::ShortWorkShowsNothing()
{
    TLongWork::OnStep = nullptr;
    WriteFile(File("small.txt"), Text(16, 'd'));
    WhenModal(ChooseFile(File("small.txt")));
    bool Modal = false;
    QTimer Watcher;
    connect(&Watcher, &QTimer::timeout, [&] {
        if (auto* W = QApplication::activeModalWidget(); W && W->findChild<QProgressBar*>())
            Modal = true;
    });
    Watcher.start(5);
    Form->FileOpenClick(Form.get());
    QCOMPARE(Form->Memo1->Text(), QByteArrayView(Text(16, 'd')));
    QVERIFY(!Modal);
}

void TestLongWork::EditShowsProgress_data()
{
    // Each edit on a text of 24 MB; Ready makes the state before it at full speed, Act is the user's command,
    // Expected the text after it.
    using TStep = std::function<void(TestLongWork&)>;
    QTest::addColumn<TStep>("Ready");
    QTest::addColumn<TStep>("Act");
    QTest::addColumn<QString>("Label");
    QTest::addColumn<QByteArray>("Expected");
    const QByteArray Big = Text(96, 'e');
    const auto Key = [](int Key, Qt::KeyboardModifiers Mods = {}) {
        return TStep([=](TestLongWork& T) { QTest::keyClick(T.Form->Memo1->Handle(), Qt::Key(Key), Mods); });
    };
    const auto Then = [](std::vector<TStep> Steps) {
        return TStep([=](TestLongWork& T) {
            for (const TStep& Step : Steps)
                Step(T);
        });
    };
    const TStep Load = [Big](TestLongWork& T) { T.Form->Memo1->LoadText(Big); };
    const TStep Delete = Then({Load, Key(Qt::Key_A, Qt::ControlModifier), Key(Qt::Key_Delete)});
    QTest::newRow("Select All + Delete") << Then({Load, Key(Qt::Key_A, Qt::ControlModifier)}) << Key(Qt::Key_Delete)
                                         << "Deleting text" << QByteArray();
    QTest::newRow("undo of the delete") << Delete << Key(Qt::Key_Z, Qt::ControlModifier) << "Undoing" << Big;
    QTest::newRow("redo of the delete") << Then({Delete, Key(Qt::Key_Z, Qt::ControlModifier)})
                                        << Key(Qt::Key_Y, Qt::ControlModifier) << "Redoing" << QByteArray();
    QTest::newRow("switch to the page") << Then({Load, [](TestLongWork& T) {
                                                     T.Form->FileNewClick(T.Form.get());
                                                     PressTab(*T.Form, 1);
                                                 }})
                                        << TStep([](TestLongWork& T) { PressTab(*T.Form, 0); }) << "Switching pages"
                                        << Big;
    // Copied whole, then typed into: the clipboard takes its copy before the text under it changes.
    const qsizetype Middle = Big.size() / 2;
    QTest::newRow("typed into the copy") << Then({Load, Key(Qt::Key_A, Qt::ControlModifier),
                                                  [Middle](TestLongWork& T) {
                                                      T.Form->EditCopyClick(T.Form.get());
                                                      T.Form->Memo1->SetSelection(Middle, 0);
                                                  }})
                                         << TStep([](TestLongWork& T) { TypeText(T.Form->Memo1->Handle(), "x"); })
                                         << "Editing text" << Big.left(Middle) + "x" + Big.mid(Middle);
    // The second half dragged to the start: one step of the history, which one undo takes back.
    const QByteArray Halves = Text(48, 'e') + Text(48, 'f');
    const qsizetype Half = Halves.size() / 2;
    const TStep Moved = [Halves, Half](TestLongWork& T) {
        T.Form->Memo1->LoadText(Halves);
        T.Form->Memo1->SetSelection(Half, Halves.size() - Half);
        DropOwnSelection(ViewOf(*T.Form->Memo1));
    };
    QTest::newRow("drag-and-drop move") << TStep([Halves, Half](TestLongWork& T) {
        T.Form->Memo1->LoadText(Halves);
        T.Form->Memo1->SetSelection(Half, Halves.size() - Half);
    }) << TStep([](TestLongWork& T) { DropOwnSelection(ViewOf(*T.Form->Memo1)); })
                                        << "Moving text" << Halves.mid(Half) + Halves.left(Half);
    QTest::newRow("undo of the move") << Moved << Key(Qt::Key_Z, Qt::ControlModifier) << "Undoing" << Halves;
}

void TestLongWork::EditShowsProgress()
{
    using TStep = std::function<void(TestLongWork&)>;
    QFETCH(TStep, Ready);
    QFETCH(TStep, Act);
    QFETCH(QString, Label);
    QFETCH(QByteArray, Expected);
    TLongWork::OnStep = nullptr;
    Ready(*this);
    const qsizetype Tabs = Form->TabSet1->Tabs().Count();
    const QByteArray Copied = Clipboard::Text();
    // A slice takes a megabyte: each waits 25 ms.
    TLongWork::OnStep = [](qint64) { QThread::msleep(25); };
    TSeen Seen;
    QWidget* Memo = Form->Memo1->Handle();
    Perform(Seen, [&] { Act(*this); }, [Memo](QWidget* Progress) {
        // Neither stops it, and the keys reach nothing.
        QTest::keyClick(Progress, Qt::Key_Escape);
        Progress->close();
        QTest::keyClicks(Memo, "typed");
        QTest::keyClick(Memo, Qt::Key_N, Qt::ControlModifier);
    });
    QCOMPARE(Form->Memo1->Text(), QByteArrayView(Expected));
    QCOMPARE(Form->TabSet1->Tabs().Count(), Tabs);
    QCOMPARE(Clipboard::Text(), Copied);
    CheckSeen(Seen, Label);
    QVERIFY(!Seen.HasCancel);
    QVERIFY(!TLongWork::Running());
}

void TestLongWork::ScreenReaderCount_data()
{
    QTest::addColumn<bool>("ReaderStarts");
    QTest::newRow("first question") << false;
    QTest::newRow("screen reader starts") << true;
}

void TestLongWork::ScreenReaderCount()
{
    // A screen reader that starts once a large text is open: the characters are counted off the loop's thread as
    // long work, when it starts listening or at its first question, whichever comes first. A question that comes
    // meanwhile (from the loop, which goes on) gets its answer once the count is in, and it is exact.
    QFETCH(bool, ReaderStarts);
    TLongWork::OnStep = nullptr;
    QByteArray Line;
    for (int I = 0; I < 31; ++I)
        Line += "ж";
    Line += "\r\n";   // 64 bytes, 33 characters
    const int Lines = 24 << 14;
    Form->Memo1->LoadText(Line.repeated(Lines));
    auto* Interface = dynamic_cast<TEditAccessible*>(QAccessible::queryAccessibleInterface(Form->Memo1->Handle()));
    QVERIFY(Interface);
    QVERIFY(!Interface->Characters().Built());
    // A slice takes a megabyte: each waits 25 ms.
    TLongWork::OnStep = [](qint64) { QThread::msleep(25); };
    TSeen Seen;
    int Asked = -1, Meanwhile = -1;
    Perform(Seen, [&] {
        if (ReaderStarts) {
            // Only the observers hear of it: the platform's own state is not changed.
            QAccessible::setActive(true);
            QAccessible::setActive(false);
            QVERIFY(QTest::qWaitFor([&] { return Interface->Characters().Built(); }, 10000));
        } else {
            Asked = Interface->characterCount();
        }
    }, [&](QWidget*) { Meanwhile = Interface->textInterface()->characterCount(); });
    CheckSeen(Seen, QStringLiteral("Counting characters"));
    QVERIFY(!Seen.HasCancel);
    QCOMPARE(Meanwhile, 33 * Lines);
    if (!ReaderStarts)
        QCOMPARE(Asked, 33 * Lines);
    QCOMPARE(Interface->Characters().LineStart(Lines - 1), qsizetype(33) * (Lines - 1));
    QVERIFY(!TLongWork::Running());
}

void TestLongWork::PasteFromAnotherProgram_data()
{
    QTest::addColumn<QString>("How");
    for (const char* How : {"Edit menu", "context menu", "middle click", "Ctrl+Shift+Insert"})
        QTest::newRow(How) << QString::fromLatin1(How);
}

void TestLongWork::PasteFromAnotherProgram()
{
    if (QGuiApplication::platformName() != u"xcb")
        QSKIP("another program's clipboard needs an X server");
    QFETCH(QString, How);
    if (How == u"context menu" && QLibraryInfo::version() >= QVersionNumber(6, 5))
        QSKIP("the test's click into the context menu is not taken by Qt 6.5 and later's menu in time");
    const QByteArray Lf = QByteArray(62, 'p').append('\n').repeated(200000);   // 12.6 MB, pieces of a megabyte
    TOwner Owner(Lf, QStringLiteral("UTF8_STRING"), ModeOf(How));
    QVERIFY(Owner.Serving());
    TLongWork::OnStep = [](qint64) { QThread::msleep(25); };
    TSeen Seen;
    QWidget* Memo = Form->Memo1->Handle();
    Perform(Seen, [&] { Paste(*Form, How); },
            [Memo](QWidget*) { QTest::keyClicks(Memo, "typed"); });
    QByteArray Expected = Lf;
    Expected.replace('\n', "\r\n");
    QCOMPARE(Form->Memo1->Text(), QByteArrayView(Expected));
    QVERIFY(Pages[0].Modified);
    CheckSeen(Seen, QStringLiteral("Pasting text"));
    QVERIFY(Seen.HasCancel);
}

void TestLongWork::PasteCancelled_data()
{
    PasteFromAnotherProgram_data();
}

void TestLongWork::PasteCancelled()
{
    if (QGuiApplication::platformName() != u"xcb")
        QSKIP("another program's clipboard needs an X server");
    QFETCH(QString, How);
    if (How == u"context menu" && QLibraryInfo::version() >= QVersionNumber(6, 5))
        QSKIP("the test's click into the context menu is not taken by Qt 6.5 and later's menu in time");
    WriteFile(File("old.txt"), "old text");
    WhenModal(ChooseFile(File("old.txt")));
    Form->FileOpenClick(Form.get());
    Form->Memo1->SetSelection(4, 0);
    TOwner Owner(QByteArray(62, 'q').append('\n').repeated(200000), QStringLiteral("UTF8_STRING"), ModeOf(How));
    QVERIFY(Owner.Serving());
    // Each piece the reader takes waits long enough for Cancel to come while it reads.
    TLongWork::OnStep = [](qint64) { QThread::msleep(200); };
    TSeen Seen;
    Perform(Seen, [&] { Paste(*Form, How); },
            [](QWidget* Progress) {
                if (auto* Cancel = Progress->findChild<QPushButton*>())
                    Cancel->click();
            });
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("old text"));
    QCOMPARE(Form->Memo1->SelStart(), 4);
    QCOMPARE(Form->TabSet1->Tabs()[0], QStringLiteral("Old.txt"));
    QVERIFY(!Pages[0].Modified);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(Seen.HasCancel);
    QVERIFY2(Seen.Clock.elapsed() < 2000, qPrintable(QStringLiteral("ended after %1 ms").arg(Seen.Clock.elapsed())));
    QVERIFY(!TLongWork::Running());
}

LISTAR_TEST_MAIN(TestLongWork)
#include "TestLongWork.moc"
