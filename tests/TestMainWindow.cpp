// The main window as a user sees it at start: layout, menus, tabs; New; the default error report.
#include "pages/PageTable.h"
#include "platform/Exception.h"
#include "platform/edit/TEditView.h"
#include "tests/TestSupport.h"
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>

// Each slot builds its own main form through NewMainForm, so no test depends on what another left
// behind; the data slots feed their namesakes one row at a time.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void StartState();
    void Layout();
    void MenuTable();
    void EightNews();
    void EditorKeysThatDoNothing_data();
    void EditorKeysThatDoNothing();
    void EditorKeysOfAnEditControl();
    void ErrorReport_data();
    void ErrorReport();
    void HandlerErrorIsReported();
};

// Only page 0 exists at start, with an empty line list; every other page slot up to MaxPages has
// no list, no name and no change mark.
void TestMainWindow::StartState()
{
    auto Form = NewMainForm();
    QCOMPARE(Form->Caption(), QString("Листарь"));
    QCOMPARE(Form->TabSet1->Tabs().Count(), 1);
    QCOMPARE(Form->TabSet1->Tabs()[0], QString("Страница"));
    QCOMPARE(Form->TabSet1->TabIndex(), 0);
    QCOMPARE(Pages[0].FileName, UntitledName);
    QVERIFY(!Pages[0].Modified);
    QVERIFY(Pages[0].Lines && Pages[0].Lines->Count() == 0);
    for (int I = 1; I < MaxPages; ++I)
        QVERIFY(!Pages[I].Lines && Pages[I].FileName.isEmpty() && !Pages[I].Modified);
    QVERIFY(Form->Memo1->Text().isEmpty());
    // QTRY_VERIFY spins the event loop until the check holds, because the editor gets focus only
    // once the window is shown and activated.
    QTRY_VERIFY(Form->Memo1->Handle()->hasFocus());
}

void TestMainWindow::Layout()
{
    auto Form = NewMainForm();
    QWidget* Window = Form->Handle();
    QWidget* Editor = Form->Memo1->Handle();
    QTabBar* Bar = Form->TabSet1->Handle();
    const int MenuHeight = Form->MainMenu1->Bar()->height();
    // The client area below the menu is 306 px high: 285 for the editor plus 21 for the tab bar
    // under it.
    QCOMPARE(Window->width(), 389);
    QCOMPARE(Window->height() - MenuHeight, 306);
    QCOMPARE(Editor->geometry(), QRect(0, MenuHeight, 389, 285));
    QCOMPARE(Bar->geometry(), QRect(0, MenuHeight + 285, 389, 21));
    QCOMPARE(Bar->shape(), QTabBar::RoundedSouth);
    QCOMPARE(Bar->focusPolicy(), Qt::NoFocus);
    // The tab bar's own children, such as its scroll arrows, must also refuse focus; otherwise a
    // click on them would take focus from the editor.
    for (QWidget* Child : Bar->findChildren<QWidget*>())
        QCOMPARE(Child->focusPolicy(), Qt::NoFocus);

    // More tabs than fit: the arrows appear, and the selected tab stays in view.
    for (int I = 1; I < MaxPages; ++I)
        Form->FileNewClick(Form.get());
    // With all MaxPages tabs open the bar overflows. A click on tab 2 must show the scroll arrow
    // and keep that tab's rectangle inside the bar, from 0 to width minus one.
    QTest::mouseClick(Bar, Qt::LeftButton, {}, Bar->tabRect(2).center());
    QVERIFY(Bar->findChild<QToolButton*>() && Bar->findChild<QToolButton*>()->isVisible());
    QVERIFY(Bar->tabRect(2).left() >= 0 && Bar->tabRect(2).right() < Bar->width());

    // After the resize the tab bar stays pinned to the bottom (500 - 21 = 479), and the editor
    // takes the rest below the menu. QTRY waits for the layout to run.
    Window->resize(700, 500);
    QTRY_COMPARE(Bar->geometry(), QRect(0, 500 - 21, 700, 21));
    QCOMPARE(Editor->geometry(), QRect(0, MenuHeight, 700, 500 - 21 - MenuHeight));

    auto* View = dynamic_cast<TEditView*>(Editor);
    QVERIFY(View);
    QCOMPARE(View->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(View->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Navy background, matching the pixel checked below.
    QCOMPARE(Form->Memo1->Color(), QColor(0, 0, 128));
    // Yellow text on navy, in the editor's font: 12 px (9 points at 96 dpi), its lines about 12 px high.
    const QFont Font = View->Measurer().Font();
    QCOMPARE(Font.family(), QString("Courier New"));
    QCOMPARE(Font.pixelSize(), 12);
    QVERIFY2(View->LineHeight() >= 12 && View->LineHeight() <= 18, qPrintable(QString::number(View->LineHeight())));
    // A single "W" fills at most the first dozen pixels of line one. The point (40, 40) inside the
    // viewport is therefore plain background, and only the first 12 columns of the first line are
    // scanned for the glyph.
    Form->Memo1->LoadText("W");
    const QImage Shown = Editor->grab().toImage();
    const QPoint Inside = View->viewport()->geometry().topLeft();
    QCOMPARE(Shown.pixelColor(Inside + QPoint(40, 40)), QColor(0, 0, 128));
    int Yellow = 0;
    for (int Y = 0; Y < View->LineHeight(); ++Y)
        for (int X = 0; X < 12; ++X) {
            const QColor Pixel = Shown.pixelColor(Inside + QPoint(X, Y));
            // Yellow here is bright red and green with little blue; more than 5 such pixels count
            // as the letter drawn in yellow.
            Yellow += Pixel.red() > 150 && Pixel.green() > 150 && Pixel.blue() < 100;
        }
    QVERIFY2(Yellow > 5, "the letter is drawn in yellow");
    // Clears the text so the form is left empty before the tab bar's font and colour are checked.
    Form->Memo1->Clear();
    QCOMPARE(Bar->font().pixelSize(), 12);
    // Tab captions are drawn in pure blue.
    QCOMPARE(Bar->palette().color(QPalette::WindowText), QColor(0, 0, 255));
}

void TestMainWindow::MenuTable()
{
    auto Form = NewMainForm();
    // Every menu-bar item with its drop-down, in menu order, as the user reads them.
    const QStringList Expected = {
        "&Файл", "  Новый\tCtrl+N", "  &Открыть...\tCtrl+O", "  &Закрыть", "  -", "  &Сохранить\tCtrl+S",
        "  Сохранить &как...", "  -", "  &Печать\tCtrl+P", "  Установка&  принтера...", "  -", "  &выход",
        "&Редактирование", "  Вырезать\tCtrl+X", "  &Копировать\tCtrl+C", "  &Вставить\tCtrl+V",
        "&Опции", "  &Фон...",
        "&Помощь", "  &Об авторе...",
    };
    // What a screen reader hears of each: the caption without "&" as its name, the shortcut as its key binding.
    const QStringList ExpectedHeard = {
        "Файл", "  Новый [Ctrl+N]", "  Открыть... [Ctrl+O]", "  Закрыть", "  Сохранить [Ctrl+S]",
        "  Сохранить как...", "  Печать [Ctrl+P]", "  Установка  принтера...", "  выход",
        "Редактирование", "  Вырезать [Ctrl+X]", "  Копировать [Ctrl+C]", "  Вставить [Ctrl+V]",
        "Опции", "  Фон...",
        "Помощь", "  Об авторе...",
    };
    QStringList Shown, Heard;
    QAccessibleInterface* Bar = QAccessible::queryAccessibleInterface(Form->MainMenu1->Bar());
    // Accessible children of the menu bar are indexed in the same order as its actions, so a
    // running index pairs each top action with what a screen reader hears.
    int TopIndex = 0;
    for (QAction* Top : Form->MainMenu1->Bar()->actions()) {
        Shown << Top->text();
        Heard << Bar->child(TopIndex++)->text(QAccessible::Name);
        QAccessibleInterface* Menu = QAccessible::queryAccessibleInterface(Top->menu());
        for (int I = 0; I < Menu->childCount(); ++I) {
            QAccessibleInterface* Item = Menu->child(I);
            // Separators are left out of what is heard. They are still listed as "  -" in what is
            // shown, which is why the two expected lists differ in length.
            if (Item->role() == QAccessible::Separator)
                continue;
            QAccessibleActionInterface* Actions = Item->actionInterface();
            QVERIFY(Actions);
            // As the AT-SPI bridge reports a key binding: the action's own, else the item's accelerator (which
            // for an item without a shortcut is its "&" mnemonic, Alt+letter, left out here).
            QStringList Keys = Actions->keyBindingsForAction(QAccessibleActionInterface::pressAction());
            if (Keys.isEmpty())
                Keys << Item->text(QAccessible::Accelerator);
            const QString Key = Keys.join(u';');
            // For example, "&Открыть..." with Ctrl+O is heard as "  Открыть... [Ctrl+O]".
            // "&Закрыть" has no shortcut, so its binding is the Alt+ mnemonic and no bracket is
            // added.
            Heard << "  " + Item->text(QAccessible::Name) + (Key.startsWith("Alt+") || Key.isEmpty() ? "" : " [" + Key + u']');
        }
        for (QAction* Item : Top->menu()->actions()) {
            // The menu shows the shortcut beside the caption, as Qt draws an action's shortcut.
            const QString Key = Item->shortcut().toString(QKeySequence::NativeText);
            // The shortcut's native text follows a tab after the caption, the same form as the
            // Expected list.
            Shown << (Item->isSeparator() ? QString("  -") : "  " + Item->text() + (Key.isEmpty() ? "" : u'\t' + Key));
            // Every drop-down item must be enabled in the start state.
            QVERIFY(Item->isEnabled());
        }
    }
    QCOMPARE(Shown, Expected);
    QCOMPARE(Heard, ExpectedHeard);
    // The Save action is checked on its own as well: its caption and its Ctrl+S combination.
    QCOMPARE(Form->FileSave->Caption(), QString("&Сохранить"));
    QCOMPARE(Form->FileSave->ShortCut(), QKeyCombination(Qt::CTRL | Qt::Key_S));
}

void TestMainWindow::EightNews()
{
    auto Form = NewMainForm();
    QTest::keyClicks(Form->Memo1->Handle(), "abc");
    const QByteArray Typed = Form->Memo1->Text().toByteArray();
    for (int I = 1; I <= 9; ++I) {
        Form->FileNewClick(Form.get());
        QCOMPARE(Form->TabSet1->Tabs().Count(), std::min(I + 1, MaxPages));
        QCOMPARE(Form->TabSet1->TabIndex(), 0);
    }
    for (int I = 0; I < MaxPages; ++I) {
        QCOMPARE(Form->TabSet1->Tabs()[I], QString("Страница"));
        QVERIFY(Pages[I].Lines);
        QCOMPARE(Pages[I].FileName, UntitledName);
        // Only page 0 is marked changed, by the typed "abc"; each new page starts unmodified and
        // untitled.
        QCOMPARE(Pages[I].Modified, I == 0);
    }
    QCOMPARE(Form->Memo1->Text(), QByteArrayView(Typed));
    QCOMPARE(Typed, QByteArray("abc"));
}

void TestMainWindow::EditorKeysThatDoNothing_data()
{
    // Keys and modifiers are stored as plain ints in the data table and turned back into Qt types
    // when used.
    QTest::addColumn<int>("Key");
    QTest::addColumn<int>("Mods");
    QTest::newRow("Ctrl+D duplicates no line") << int(Qt::Key_D) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+L cuts no line")       << int(Qt::Key_L) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+T transposes nothing") << int(Qt::Key_T) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+U changes no case")    << int(Qt::Key_U) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Shift+U")              << int(Qt::Key_U) << int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Ctrl+Y redoes nothing")     << int(Qt::Key_Y) << int(Qt::ControlModifier);
    QTest::newRow("Alt+F types nothing")       << int(Qt::Key_F) << int(Qt::AltModifier);
    QTest::newRow("Ctrl+Alt+S types nothing")  << int(Qt::Key_S) << int(Qt::ControlModifier | Qt::AltModifier);
    QTest::newRow("Tab")                       << int(Qt::Key_Tab) << 0;
    QTest::newRow("Insert toggles nothing")    << int(Qt::Key_Insert) << 0;
}

void TestMainWindow::EditorKeysThatDoNothing()
{
    QFETCH(int, Key);
    QFETCH(int, Mods);
    auto Form = NewMainForm();
    QWidget* Editor = Form->Memo1->Handle();
    QTest::keyClicks(Editor, "ab");
    QTest::keyClick(Editor, Qt::Key_Return);
    QTest::keyClicks(Editor, "cd");
    // The caret ends between "c" and "d". If the key under test did nothing, the "x" typed next
    // lands there, giving "ab\r\ncxd"; any line, case or caret change would give different text.
    QTest::keyClick(Editor, Qt::Key_Left);
    Pages[0].Modified = false;
    QTest::keyClick(Editor, Qt::Key(Key), Qt::KeyboardModifiers(Mods));
    QTest::keyClicks(Editor, "x");   // Insert mode is still on: x goes in, nothing is overwritten
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("ab\r\ncxd"));
}

void TestMainWindow::EditorKeysOfAnEditControl()
{
    auto Form = NewMainForm();
    QWidget* Editor = Form->Memo1->Handle();
    QTest::keyClicks(Editor, "  word");
    // "1" goes before the two spaces, and End then appends "2", making "1  word2": eight
    // characters, which is what Ctrl+A selects.
    QTest::keyClick(Editor, Qt::Key_Home);   // the line's start, not its first word
    QTest::keyClicks(Editor, "1");
    QTest::keyClick(Editor, Qt::Key_End);
    QTest::keyClicks(Editor, "2");
    QTest::keyClick(Editor, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(Form->Memo1->SelLength(), 8);
    QTest::keyClick(Editor, Qt::Key_Delete);
    QVERIFY(Form->Memo1->Text().isEmpty());
    // One undo brings back the whole text removed by the delete of the full selection.
    QTest::keyClick(Editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("1  word2"));
}

void TestMainWindow::ErrorReport_data()
{
    QTest::addColumn<QString>("Message");
    QTest::addColumn<QString>("Shown");
    // In these rows a full stop is added after a letter, digit or slash. Text ending in ".", "!"
    // or "," is kept, and an empty message stays empty.
    QTest::newRow("letter gets a stop")     << "Cannot open file /tmp/x" << "Cannot open file /tmp/x.";
    QTest::newRow("full stop kept")         << "Done."                   << "Done.";
    QTest::newRow("exclamation kept")       << "Stop!"                   << "Stop!";
    QTest::newRow("digit gets a stop")      << "Code 42"                 << "Code 42.";
    QTest::newRow("slash gets a stop")      << "/tmp/"                   << "/tmp/.";
    QTest::newRow("comma kept")             << "a,"                      << "a,";
    QTest::newRow("Cyrillic gets a stop")   << "Ошибка"                  << "Ошибка.";
    QTest::newRow("empty stays empty")      << ""                        << "";
}

void TestMainWindow::ErrorReport()
{
    QFETCH(QString, Message);
    // QTEST compares the result with the "Shown" column of the current row.
    QTEST(TApplication::ErrorReportText(Message), "Shown");
}

void TestMainWindow::HandlerErrorIsReported()
{
    auto Form = NewMainForm();
    QString Title, Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    int Buttons = 0;
    // WhenModal handles the next modal dialog. It records the box and clicks its first button,
    // which closes the box so that Dispatch can return.
    WhenModal([&](QWidget* Modal) {
        auto* Box = qobject_cast<QMessageBox*>(Modal);
        QVERIFY(Box);
        Title = Box->windowTitle();
        Text = Box->text();
        Icon = Box->icon();
        Buttons = int(Box->buttons().size());
        Box->buttons().first()->click();
    });
    bool After = false;
    // Dispatch catches the thrown EFOpenError and reports it in a critical box with a single
    // button and the message given a full stop. The throw leaves the lambda, so After stays false.
    Application->Dispatch([&] {
        throw EFOpenError("Cannot open file /tmp/missing");
        After = true;
    });
    // Confirms the expected message box actually opened and was answered.
    QVERIFY(AllAnswered());
    QCOMPARE(Title, QString("Листарь"));
    QCOMPARE(Text, QString("Cannot open file /tmp/missing."));
    QCOMPARE(Icon, QMessageBox::Critical);
    QCOMPARE(Buttons, 1);
    QVERIFY(!After);
    // The program goes on: the window still takes commands.
    Form->FileNewClick(Form.get());
    // A second tab appears, so the form keeps handling commands after the report.
    QCOMPARE(Form->TabSet1->Tabs().Count(), 2);
}

LISTAR_TEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"
