// One editor, several pages: what a tab press stores and shows, and exactly when a page becomes modified.
#include "pages/PageTable.h"
#include "platform/edit/TEditView.h"
#include "tests/TestSupport.h"
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFile>
#include <QScopeGuard>
#include <QTabBar>
#include <QTemporaryDir>
#include <QWheelEvent>

class TestSwitching : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void StoreAndShow();
    void ShowingStoredLinesSetsFlag_data();
    void ShowingStoredLinesSetsFlag();
    void PressesThatDoNotSwitch_data();
    void PressesThatDoNotSwitch();
    void ScreenReaderPress_data();
    void ScreenReaderPress();
    void LongLineSurvives();
    void NewRaisesNothing();
    void AmpersandShownAsItIs();
    void ChangeEvents();
    void TextMovesNotCopied();
    void SwitchOverCapacity();

private:
    void PressTab(int Index, Qt::MouseButton Button = Qt::LeftButton);
    void Type(const QString& Text);
    std::unique_ptr<TMainForm> Form;
    int Changes = 0;
    int Clicks = 0;
};

void TestSwitching::init()
{
    Form = NewMainForm();
    Changes = Clicks = 0;
    // Count the events as they reach the window's own handlers.
    Form->TabSet1->OnChange = [this](TObject* S, int NewTab, bool& Allow) {
        ++Changes;
        QCOMPARE(Form->TabSet1->TabIndex() == NewTab, false);   // still the old index
        Form->TabSet1Change(S, NewTab, Allow);
    };
    Form->TabSet1->OnClick = [this](TObject* S) {
        ++Clicks;
        Form->TabSet1Click(S);
    };
}

void TestSwitching::cleanup()
{
    Form.reset();
}

void TestSwitching::PressTab(int Index, Qt::MouseButton Button)
{
    QTabBar* Bar = Form->TabSet1->Handle();
    QTest::mousePress(Bar, Button, {}, Bar->tabRect(Index).center());
    QTest::mouseRelease(Bar, Button, {}, Bar->tabRect(Index).center());
}

void TestSwitching::Type(const QString& Text)
{
    QTest::keyClicks(Form->Memo1->Handle(), Text);
}

void TestSwitching::StoreAndShow()
{
    Type("abc");
    QVERIFY(Pages[0].Modified);
    Form->FileNewClick(Form.get());
    PressTab(1);
    QCOMPARE(Form->TabSet1->TabIndex(), 1);
    QCOMPARE(Pages[0].Lines->Count(), 1);
    QCOMPARE(Pages[0].Lines->Strings(0), QByteArray("abc"));
    QVERIFY(Form->Memo1->Text().isEmpty());
    QVERIFY(!Pages[1].Modified);

    PressTab(0);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("abc\r\n"));
    QCOMPARE(Pages[1].Lines->Count(), 0);
    QVERIFY(Pages[0].Modified);
    QVERIFY(!Pages[1].Modified);
    QCOMPARE(Changes, 2);
    QCOMPARE(Clicks, 2);
    // The caret stands at the end of the text shown.
    auto* View = dynamic_cast<TEditView*>(Form->Memo1->Handle());
    QVERIFY(View);
    QCOMPARE(View->Caret(), qsizetype(5));
    // While a page is current, the editor alone holds its text: its stored lines let go of it when it was shown,
    // and typing does not reach them; leaving it stores what the editor holds.
    QCOMPARE(Pages[0].Lines->Count(), 0);
    Type("d");
    QCOMPARE(Pages[0].Lines->Count(), 0);
    QVERIFY(Pages[0].Lines->Text().isEmpty());
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("abc\r\nd"));
    PressTab(1);
    QCOMPARE(Pages[0].Lines->Count(), 2);
    QCOMPARE(Pages[0].Lines->Strings(1), QByteArray("d"));
}

void TestSwitching::ShowingStoredLinesSetsFlag_data()
{
    QTest::addColumn<QString>("Typed");        // what page 1 holds when it is left
    QTest::addColumn<bool>("WasModified");     // its flag before it is shown again
    QTest::addColumn<bool>("Modified");        // its flag after it is shown
    QTest::addColumn<QByteArray>("Shown");
    QTest::newRow("one line")             << "x"       << false << true  << QByteArray("x\r\n");
    QTest::newRow("a lone line break")    << "\r"      << false << true  << QByteArray("\r\n");
    QTest::newRow("two line breaks kept") << "a\r\r"   << false << true  << QByteArray("a\r\n\r\n");
    QTest::newRow("empty, flag clear")    << ""        << false << false << QByteArray();
    QTest::newRow("empty, flag set")      << ""        << true  << true  << QByteArray();
}

void TestSwitching::ShowingStoredLinesSetsFlag()
{
    QFETCH(QString, Typed);
    QFETCH(bool, WasModified);
    Form->FileNewClick(Form.get());
    PressTab(1);
    Type(Typed);
    PressTab(0);
    Pages[1].Modified = WasModified;
    PressTab(1);
    QTEST(Pages[1].Modified, "Modified");
    QTEST(Form->Memo1->Text().toByteArray(), "Shown");
    QVERIFY(!Pages[0].Modified);   // the page left keeps its flag
}

void TestSwitching::PressesThatDoNotSwitch_data()
{
    QTest::addColumn<QString>("How");
    QTest::newRow("the selected tab") << "same";
    QTest::newRow("right button")     << "right";
    QTest::newRow("middle button")    << "middle";
    QTest::newRow("empty strip")      << "empty";
    QTest::newRow("wheel")            << "wheel";
    QTest::newRow("keyboard")         << "keys";
}

void TestSwitching::PressesThatDoNotSwitch()
{
    QFETCH(QString, How);
    Form->FileNewClick(Form.get());
    Type("unsaved");
    Pages[0].Modified = false;
    QTabBar* Bar = Form->TabSet1->Handle();
    if (How == "same")
        PressTab(0);
    else if (How == "right")
        PressTab(1, Qt::RightButton);
    else if (How == "middle")
        PressTab(1, Qt::MiddleButton);
    else if (How == "empty")
        QTest::mouseClick(Bar, Qt::LeftButton, {}, QPoint(Bar->width() - 3, Bar->height() / 2));
    else if (How == "wheel") {
        for (int Delta : {-120, 120}) {
            QWheelEvent Wheel(QPointF(Bar->tabRect(0).center()), QPointF(Bar->mapToGlobal(Bar->tabRect(0).center())),
                              QPoint(), QPoint(0, Delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(Bar, &Wheel);
        }
    } else if (How == "keys") {
        for (Qt::Key Key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Tab})
            QTest::keyClick(Bar, Key);
        QTest::keyClick(Bar, Qt::Key_Tab, Qt::ControlModifier);
    }
    QCOMPARE(Form->TabSet1->TabIndex(), 0);
    QCOMPARE(Changes, 0);
    QCOMPARE(Clicks, 0);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("unsaved"));
    QVERIFY(!Pages[0].Modified);
    QVERIFY(!Pages[1].Modified);
}

void TestSwitching::ScreenReaderPress_data()
{
    QTest::addColumn<bool>("Allow");   // what OnChange answers
    QTest::newRow("allowed") << true;
    QTest::newRow("refused") << false;
}

void TestSwitching::ScreenReaderPress()
{
    // one.txt on tab 0, two.txt on tab 1, tab 1 current; then tab 0 pressed as a screen reader presses it.
    QFETCH(bool, Allow);
    QTemporaryDir Dir;
    const auto Write = [&](const QString& Name, const QByteArray& Bytes) {
        QFile File(Dir.filePath(Name));
        QVERIFY(File.open(QIODevice::WriteOnly) && File.write(Bytes) == Bytes.size());
    };
    const auto Read = [&](const QString& Name) {
        QFile File(Dir.filePath(Name));
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<missing>");
    };
    Write("one.txt", "ONE");
    Write("two.txt", "TWO");
    WhenModal(ChooseFile(Dir.filePath("one.txt")));
    Form->FileOpenClick(Form.get());
    Form->FileNewClick(Form.get());
    PressTab(1);
    WhenModal(ChooseFile(Dir.filePath("two.txt")));
    Form->FileOpenClick(Form.get());
    QVERIFY(AllAnswered());
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("TWO"));
    if (!Allow)
        Form->TabSet1->OnChange = [this](TObject*, int, bool& AllowChange) {
            ++Changes;
            AllowChange = false;
        };
    Changes = Clicks = 0;

    QAccessibleInterface* Strip = QAccessible::queryAccessibleInterface(Form->TabSet1->Handle());
    QVERIFY(Strip);
    QAccessibleInterface* Tab = Strip->child(0);
    QVERIFY(Tab && Tab->actionInterface());
    QCOMPARE(Tab->role(), QAccessible::PageTab);
    QVERIFY(Tab->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    Tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

    const int Shown = Allow ? 0 : 1;
    QCOMPARE(Form->TabSet1->TabIndex(), Shown);
    QCOMPARE(Form->TabSet1->Handle()->currentIndex(), Shown);   // what the strip shows selected
    QCOMPARE(Changes, 1);
    QCOMPARE(Clicks, Allow ? 1 : 0);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView(Allow ? "ONE\r\n" : "TWO"));

    Type("typed");
    const QByteArray Edited = Form->Memo1->Text().toByteArray();
    QTest::keyClick(Form->Memo1->Handle(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(Read(Allow ? "one.txt" : "two.txt"), Edited);
    QCOMPARE(Read(Allow ? "two.txt" : "one.txt"), QByteArray(Allow ? "TWO" : "ONE"));
    QVERIFY(Edited.contains(Allow ? "ONE" : "TWO"));
}

void TestSwitching::LongLineSurvives()
{
    QByteArray Line(100000, 'x');
    for (qsizetype I = 0; I < Line.size(); I += 97)
        Line[I] = char('a' + I % 26);
    Form->Memo1->LoadText(Line);
    Form->FileNewClick(Form.get());
    PressTab(1);
    QCOMPARE(Pages[0].Lines->Count(), 1);
    QCOMPARE(Pages[0].Lines->Strings(0), Line);
    PressTab(0);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView(Line + "\r\n"));
}

void TestSwitching::NewRaisesNothing()
{
    Type("text");
    Pages[0].Modified = false;
    Form->FileNewClick(Form.get());
    QCOMPARE(Changes, 0);
    QCOMPARE(Clicks, 0);
    QCOMPARE(Form->TabSet1->TabIndex(), 0);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("text"));
    QVERIFY(!Pages[0].Modified);
    QVERIFY(!Pages[1].Modified);
}

void TestSwitching::AmpersandShownAsItIs()
{
    Form->FileNewClick(Form.get());
    Form->TabSet1->Tabs().Set(1, "R&D.txt");
    QCOMPARE(Form->TabSet1->Tabs()[1], QString("R&D.txt"));
    QCOMPARE(Form->TabSet1->Handle()->tabText(1), QString("R&&D.txt"));   // Qt's form of a literal "&"
    QCOMPARE(Changes + Clicks, 0);
    // Alt with the character after "&" selects nothing.
    QTest::keyClick(Form->Memo1->Handle(), Qt::Key_D, Qt::AltModifier);
    QCOMPARE(Form->TabSet1->TabIndex(), 0);
}

void TestSwitching::ChangeEvents()
{
    int Events = 0;
    Form->Memo1->OnChange = [&](TObject*) { ++Events; };
    QWidget* Editor = Form->Memo1->Handle();

    QTest::keyClicks(Editor, "hello");
    QCOMPARE(Events, 5);
    for (auto [Key, Mods] : {std::pair{Qt::Key_Backspace, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier},
                             {Qt::Key_Z, Qt::ControlModifier}}) {
        Events = 0;
        QTest::keyClick(Editor, Key, Mods);
        QVERIFY2(Events >= 1, qPrintable(QKeySequence(Key | Mods).toString()));
    }
    // Tab inserts nothing.
    Events = 0;
    const QByteArray Before = Form->Memo1->Text().toByteArray();
    QTRY_VERIFY(Editor->hasFocus());
    QTest::keyClick(Editor, Qt::Key_Tab);
    QCOMPARE(Events, 0);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView(Before));
    QVERIFY(Editor->hasFocus());

    Events = 0;
    Form->Memo1->AssignLines("a\r\nb\r\n\r\n", 3);
    QCOMPARE(Events, 3);
    Events = 0;
    Form->Memo1->AssignLines({}, 0);
    QCOMPARE(Events, 0);
    Form->Memo1->LoadText("same\r\n");
    Events = 0;
    Form->Memo1->LoadText("same\r\n");
    QCOMPARE(Events, 0);
    Form->Memo1->LoadText("other\r\n");
    QCOMPARE(Events, 1);
    Events = 0;
    Form->Memo1->Clear();
    QCOMPARE(Events, 0);
    QVERIFY(Form->Memo1->Text().isEmpty());
    // Enter inserts CR LF.
    QTest::keyClicks(Editor, "a");
    QTest::keyClick(Editor, Qt::Key_Return);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("a\r\n"));
}

void TestSwitching::TextMovesNotCopied()
{
    // A page holds its text once, shown or not: a switch hands the bytes over, it copies none of them.
    const QByteArray Text = QByteArray("line of page one\r\n").repeated(5000);
    Form->Memo1->LoadText(Text);
    Form->FileNewClick(Form.get());
    const char* const Shown = Form->Memo1->Text().data();
    PressTab(1);
    QVERIFY(Pages[0].Lines->Text() == Text);
    QCOMPARE(Pages[0].Lines->Text().constData(), Shown);   // the editor's own bytes, now the page's
    Type("two");
    PressTab(0);
    QVERIFY(Form->Memo1->Text() == QByteArrayView(Text));
    QCOMPARE(Form->Memo1->Text().data(), Shown);           // and back again
    QVERIFY(Pages[0].Lines->Text().isEmpty());
    QCOMPARE(Pages[1].Lines->Strings(0), QByteArray("two"));
    // Typing into the text shown edits it where it is.
    Type("!");
    QVERIFY(Form->Memo1->Text() == QByteArrayView(Text + "!"));
    PressTab(1);
    QCOMPARE(Pages[0].Lines->Count(), 5001);
    QCOMPARE(Pages[0].Lines->Strings(5000), QByteArray("!"));
}

void TestSwitching::SwitchOverCapacity()
{
    // A page whose line index would not fit is not shown: the error report, and nothing changed.
    const QByteArray Lines = QByteArray("x\r\n").repeated(200000);   // an index of 800 KB
    Form->Memo1->LoadText(Lines);
    Form->FileNewClick(Form.get());
    PressTab(1);
    Type("kept");
    Pages[1].Modified = false;
    Changes = Clicks = 0;
    TTextBuffer::SetMemoryLimit(qsizetype(400) << 10);
    const auto Restore = qScopeGuard([] { TTextBuffer::SetMemoryLimit(std::numeric_limits<qsizetype>::max()); });
    WhenModal(ClickButton(QStringLiteral("OK"), QStringLiteral("Листарь"), QStringLiteral("Text exceeds memo capacity.")));
    PressTab(0);
    QVERIFY(AllAnswered());
    QCOMPARE(Form->TabSet1->TabIndex(), 1);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("kept"));
    QCOMPARE(Pages[0].Lines->Count(), 200000);
    QVERIFY(Pages[0].Lines->Text() == Lines);
    QVERIFY(Pages[1].Lines->Text().isEmpty());
    QVERIFY(!Pages[1].Modified);
    QCOMPARE(Clicks, 0);
    // With room again the switch goes through.
    TTextBuffer::SetMemoryLimit(std::numeric_limits<qsizetype>::max());
    PressTab(0);
    QCOMPARE(Form->TabSet1->TabIndex(), 0);
    QVERIFY(Form->Memo1->Text() == QByteArrayView(Lines));
    QCOMPARE(Pages[1].Lines->Strings(0), QByteArray("kept"));
}

LISTAR_TEST_MAIN(TestSwitching)
#include "TestSwitching.moc"
