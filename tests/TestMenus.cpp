// Menu states, shortcut dispatch, the clipboard commands and the background colour.
#include "pages/PageTable.h"
#include "platform/TClipboard.h"
#include "tests/TestSupport.h"
#include <QAction>
#include <QClipboard>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QShortcutEvent>
#include <QTabBar>
#include <QTemporaryDir>

namespace {
// Counts the key presses that reach a widget, other than of the modifier keys themselves.
class TKeyCounter : public QObject {
public:
    int Presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::KeyPress) {
            const int Key = static_cast<QKeyEvent*>(Event)->key();
            if (Key != Qt::Key_Control && Key != Qt::Key_Shift && Key != Qt::Key_Alt)
                ++Presses;
        }
        return false;
    }
};
} // namespace

class TestMenus : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void States_data();
    void States();
    void LineBreakSelectionIsNotEmpty();
    void ClipboardRoundTrip();
    void PastedLineBreaks_data();
    void PastedLineBreaks();
    void PasteReplacesSelection();
    void PrintDoesNothing();
    void OtherModifiersReachEditor();
    void NonLatinLayoutSaves();
    void NothingWhileModal();
    void QtRunsNoShortcut();
    void ShortcutErrorIsReported();
    void BackgroundColour();

private:
    QWidget* Editor() const { return Form->Memo1->Handle(); }
    void Key(Qt::Key Key, Qt::KeyboardModifiers Mods = Qt::ControlModifier) { QTest::keyClick(Editor(), Key, Mods); }
    QStringList EnabledAfterOpening(TMenuItem* Menu);
    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<TMainForm> Form;
    TKeyCounter Counter;
};

void TestMenus::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    Form = NewMainForm();
    Editor()->installEventFilter(&Counter);
    Counter.Presses = 0;
    QGuiApplication::clipboard()->clear();
}

void TestMenus::cleanup()
{
    QVERIFY2(AllAnswered(), "a dialog the test expected did not open");
    Form.reset();
}

QStringList TestMenus::EnabledAfterOpening(TMenuItem* Menu)
{
    // The drop-down as the user opens it; its items' states are computed on the way.
    Menu->Menu()->popup(Form->Handle()->mapToGlobal(QPoint(0, 0)));
    QStringList Enabled;
    for (QAction* Item : Menu->Menu()->actions())
        if (!Item->isSeparator() && Item->isEnabled())
            Enabled << Item->text().section(u'\t', 0, 0);
    Menu->Menu()->hide();
    return Enabled;
}

void TestMenus::States_data()
{
    QTest::addColumn<bool>("Modified");
    QTest::addColumn<bool>("Titled");
    QTest::addColumn<bool>("Selection");
    QTest::addColumn<QString>("Clipboard");   // "", "text" or "image"
    QTest::addColumn<bool>("Save");
    QTest::addColumn<bool>("CutCopy");
    QTest::addColumn<bool>("Paste");
    QTest::newRow("untitled, modified")      << true  << false << false << ""      << false << false << false;
    QTest::newRow("untitled, unmodified")    << false << false << false << ""      << false << false << false;
    QTest::newRow("titled, unmodified")      << false << true  << false << ""      << false << false << false;
    QTest::newRow("titled, modified")        << true  << true  << false << ""      << true  << false << false;
    QTest::newRow("selection")               << false << false << true  << ""      << false << true  << false;
    QTest::newRow("clipboard text")          << false << false << false << "text"  << false << false << true;
    QTest::newRow("clipboard picture only")  << false << false << false << "image" << false << false << false;
    QTest::newRow("all")                     << true  << true  << true  << "text"  << true  << true  << true;
}

void TestMenus::States()
{
    QFETCH(bool, Modified);
    QFETCH(bool, Titled);
    QFETCH(bool, Selection);
    QFETCH(QString, Clipboard);
    QFETCH(bool, Save);
    QFETCH(bool, CutCopy);
    QFETCH(bool, Paste);

    const QString Path = Dir->filePath("page.txt");
    QFile(Path).open(QIODevice::WriteOnly);
    if (Titled) {
        WhenModal(ChooseFile(Path));
        Form->FileOpenClick(Form.get());
    }
    QTest::keyClicks(Editor(), "hello");
    Pages[0].Modified = Modified;
    if (Selection)
        Form->Memo1->SetSelection(1, 3);
    if (Clipboard == "text")
        QGuiApplication::clipboard()->setText("pasted");
    if (Clipboard == "image") {
        QImage Picture(4, 4, QImage::Format_RGB32);
        Picture.fill(Qt::red);
        QGuiApplication::clipboard()->setImage(Picture);
    }

    QStringList File = {"Новый", "&Открыть...", "&Закрыть", "Сохранить &как...", "&Печать",
                        "Установка&  принтера...", "&выход"};
    if (Save)
        File.insert(3, "&Сохранить");
    QCOMPARE(EnabledAfterOpening(Form->FileMenu), File);
    QStringList Edit;
    if (CutCopy)
        Edit << "Вырезать" << "&Копировать";
    if (Paste)
        Edit << "&Вставить";
    QCOMPARE(EnabledAfterOpening(Form->EditMenu), Edit);

    // The same rules decide the shortcuts; a shortcut never reaches the editor, enabled or not.
    Counter.Presses = 0;
    const QByteArray Before = Form->Memo1->Text().toByteArray();
    Key(Qt::Key_S);
    QCOMPARE(Pages[0].Modified, Modified && !Titled);
    if (Titled)
        QCOMPARE(QFile(Path).size(), Modified ? qint64(5) : qint64(0));
    Key(Qt::Key_C);
    const QString Copied = CutCopy ? QString("ell") : Clipboard == "text" ? QString("pasted") : QString();
    QCOMPARE(QGuiApplication::clipboard()->text(), Copied);
    Key(Qt::Key_V);
    const QByteArray Pasted = Selection ? "h" + Copied.toUtf8() + "o" : Before + Copied.toUtf8();
    QCOMPARE(Form->Memo1->Text().toByteArray(), Copied.isEmpty() ? Before : Pasted);
    QCOMPARE(Counter.Presses, 0);
}

void TestMenus::LineBreakSelectionIsNotEmpty()
{
    QTest::keyClick(Editor(), Qt::Key_Return);
    QCOMPARE(Counter.Presses, 1);   // the counter sees what the editor gets
    Form->Memo1->SetSelection(0, 2);
    QCOMPARE(Form->Memo1->SelLength(), 2);
    QVERIFY(EnabledAfterOpening(Form->EditMenu).contains("Вырезать"));
    Pages[0].Modified = false;
    Key(Qt::Key_X);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("\n"));
    QVERIFY(Form->Memo1->Text().isEmpty());
    QVERIFY(Pages[0].Modified);
}

void TestMenus::ClipboardRoundTrip()
{
    TypeText(Editor(), "один");
    QTest::keyClick(Editor(), Qt::Key_Return);
    QTest::keyClicks(Editor(), "two");
    Pages[0].Modified = false;
    Form->Memo1->SetSelection(0, Form->Memo1->Text().size());
    Counter.Presses = 0;

    Key(Qt::Key_C);   // copy: clipboard has the text with LF, the page stays unmodified
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("один\ntwo"));
    QVERIFY(!Pages[0].Modified);

    Key(Qt::Key_X);   // cut: gone from the editor, the page modified
    QVERIFY(Form->Memo1->Text().isEmpty());
    QVERIFY(Pages[0].Modified);

    Pages[0].Modified = false;
    Key(Qt::Key_V);   // paste: back with CR LF, modified
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("один\r\ntwo"));
    QVERIFY(Pages[0].Modified);

    // Text from another program, with any line breaks, arrives as CR LF.
    QGuiApplication::clipboard()->setText("a\nb\rc\r\nd");
    Form->Memo1->SetSelection(0, Form->Memo1->Text().size());
    Form->EditPasteClick(Form.get());
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("a\r\nb\r\nc\r\nd"));
    QCOMPARE(Counter.Presses, 0);
}

void TestMenus::PastedLineBreaks_data()
{
    QTest::addColumn<QString>("Offered");   // what another program puts on the clipboard
    QTest::addColumn<QByteArray>("Pasted");
    QTest::newRow("empty")              << ""                 << QByteArray();
    QTest::newRow("no line break")      << "один"             << QByteArray("один");
    QTest::newRow("lone LF")            << "a\nb"             << QByteArray("a\r\nb");
    QTest::newRow("lone CR")            << "a\rb"             << QByteArray("a\r\nb");
    QTest::newRow("CR LF kept")         << "a\r\nb"           << QByteArray("a\r\nb");
    QTest::newRow("LF CR is two")       << "a\n\rb"           << QByteArray("a\r\n\r\nb");
    QTest::newRow("CR CR LF is two")    << "a\r\r\nb"         << QByteArray("a\r\n\r\nb");
    QTest::newRow("leading LF")         << "\nb"              << QByteArray("\r\nb");
    QTest::newRow("trailing CR")        << "a\r"              << QByteArray("a\r\n");
    QTest::newRow("trailing LF")        << "a\n"              << QByteArray("a\r\n");
    QTest::newRow("only breaks")        << "\r\n\n\r\r"       << QByteArray("\r\n\r\n\r\n\r\n");
    QTest::newRow("mixed, with NUL")    << QString::fromUtf8("x\0y\nз\rж\r\n", 11)
                                        << QByteArray("x\0y\r\nз\r\nж\r\n", 13);
}

void TestMenus::PastedLineBreaks()
{
    QFETCH(QString, Offered);
    QGuiApplication::clipboard()->setText(Offered);
    QTEST(Clipboard::Text(), "Pasted");
}

void TestMenus::PasteReplacesSelection()
{
    QTest::keyClicks(Editor(), "abcdef");
    QGuiApplication::clipboard()->setText("XY");
    Form->Memo1->SetSelection(2, 2);
    Form->EditMenu->Click();
    Form->EditPaste->Action()->trigger();   // chosen from the menu
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("abXYef"));
}

void TestMenus::PrintDoesNothing()
{
    QTest::keyClicks(Editor(), "text");
    Pages[0].Modified = false;
    Counter.Presses = 0;
    Key(Qt::Key_P);
    Form->FilePrint->Action()->trigger();
    Form->FilePrintSetup->Action()->trigger();
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("text"));
    QVERIFY(!Pages[0].Modified);
    QCOMPARE(Counter.Presses, 0);
    QCOMPARE(Form->TabSet1->Tabs().Count(), 1);
}

void TestMenus::OtherModifiersReachEditor()
{
    QTest::keyClicks(Editor(), "x");
    Counter.Presses = 0;
    Key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    Key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    Key(Qt::Key_N, Qt::AltModifier);
    QCOMPARE(Counter.Presses, 3);
    QCOMPARE(Form->TabSet1->Tabs().Count(), 1);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("x"));   // and they type nothing there
    // A key Qt has no name for matches no item, not even one without a shortcut (Close would empty the page).
    Pages[0].Modified = false;
    QKeyEvent Unknown(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier);
    QApplication::sendEvent(Editor(), &Unknown);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("x"));
    QCOMPARE(Counter.Presses, 4);
    Key(Qt::Key_N);
    QCOMPARE(Form->TabSet1->Tabs().Count(), 2);
    QCOMPARE(Counter.Presses, 4);
}

void TestMenus::NonLatinLayoutSaves()
{
    const QString Path = Dir->filePath("ru.txt");
    QFile(Path).open(QIODevice::WriteOnly);
    WhenModal(ChooseFile(Path));
    Form->FileOpenClick(Form.get());
    TypeText(Editor(), "текст");
    Counter.Presses = 0;
    // Ctrl with the S key under a Russian layout: the key is "Ы", the key's position (X key code 39) is S's.
    QKeyEvent Press(QEvent::KeyPress, 0x42b, Qt::ControlModifier, 39, 0x6f9, 0, QString::fromUtf8("ы"));
    QApplication::sendEvent(Editor(), &Press);
    QCOMPARE(QFile(Path).size(), qint64(QByteArray("текст").size()));
    QVERIFY(!Pages[0].Modified);
    QCOMPARE(Counter.Presses, 0);
}

void TestMenus::NothingWhileModal()
{
    WhenModal([this](QWidget* Modal) {
        QTest::keyClick(Editor(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(Form->TabSet1->Tabs().Count(), 1);
        Modal->close();
    });
    Application->ShowException("A box");
    QCOMPARE(Form->TabSet1->Tabs().Count(), 1);
}

void TestMenus::QtRunsNoShortcut()
{
    // The items carry their shortcuts for the menus to show and for screen readers, but Qt never acts on them:
    // not with a drop-down open, and not when its shortcut machinery delivers the key to the item itself.
    TMenuItem* File = Form->MainMenu1->Items(0);
    File->Menu()->popup(Form->Handle()->mapToGlobal(QPoint(0, 0)));
    QVERIFY(QTest::qWaitForWindowExposed(File->Menu()));
    QTest::keyClick(File->Menu(), Qt::Key_N, Qt::ControlModifier);
    QShortcutEvent Shortcut(Form->FileNew->Action()->shortcut(), 0);
    QApplication::sendEvent(Form->FileNew->Action(), &Shortcut);
    File->Menu()->hide();
    QCOMPARE(Form->TabSet1->Tabs().Count(), 1);
    QCOMPARE(Form->FileNew->Action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
}

void TestMenus::ShortcutErrorIsReported()
{
    QTemporaryDir Gone;
    const QString Path = Gone.filePath("Vanish.txt");
    QFile(Path).open(QIODevice::WriteOnly);
    WhenModal(ChooseFile(Path));
    Form->FileOpenClick(Form.get());
    QTest::keyClicks(Editor(), "keep me");
    Counter.Presses = 0;
    Gone.remove();
    WhenModal(ClickButton("OK", "Листарь", "Cannot create file " + LowerAscii(Path) + "."));
    Key(Qt::Key_S);
    QVERIFY(AllAnswered());
    QVERIFY(Pages[0].Modified);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("keep me"));
    QCOMPARE(Counter.Presses, 0);
}

void TestMenus::BackgroundColour()
{
    QColor Preselected;
    auto Answer = [&Preselected](QColor Choose, bool Ok) {
        return [&Preselected, Choose, Ok](QWidget* Modal) {
            auto* Dialog = qobject_cast<QColorDialog*>(Modal);
            QVERIFY(Dialog);
            Preselected = Dialog->currentColor();
            if (Ok) {
                Dialog->setCurrentColor(Choose);
                QColorDialog::setCustomColor(0, Qt::green);
                Dialog->accept();
            } else {
                QColorDialog::setCustomColor(1, Qt::magenta);
                Dialog->reject();
            }
        };
    };
    WhenModal(Answer(QColor(10, 20, 30), false));
    Form->OptionsBackgroundClick(Form.get());
    QCOMPARE(Preselected, QColor(Qt::black));   // not the editor's navy
    QCOMPARE(Form->Memo1->Color(), QColor(0, 0, 128));

    WhenModal(Answer(QColor(10, 20, 30), true));
    Form->OptionsBackground->Action()->trigger();
    QCOMPARE(Form->Memo1->Color(), QColor(10, 20, 30));
    QCOMPARE(Form->ColorDialog1->CustomColor(0), QColor(Qt::green));
    QVERIFY(Form->ColorDialog1->CustomColor(1) != QColor(Qt::magenta));   // defined in a cancelled visit: lost

    WhenModal(Answer(QColor(200, 0, 0), false));
    Form->OptionsBackgroundClick(Form.get());
    QCOMPARE(Preselected, QColor(10, 20, 30));
    WhenModal(Answer({}, false));
    Form->OptionsBackgroundClick(Form.get());
    QCOMPARE(Preselected, QColor(10, 20, 30));   // a cancel keeps what was preselected before
    QCOMPARE(Form->Memo1->Color(), QColor(10, 20, 30));

    // One editor for every page: the colour stays through New, switching and Close.
    Form->FileNewClick(Form.get());
    QTabBar* Bar = Form->TabSet1->Handle();
    QTest::mouseClick(Bar, Qt::LeftButton, {}, Bar->tabRect(1).center());
    Form->FileCloseClick(Form.get());
    QCOMPARE(Form->Memo1->Color(), QColor(10, 20, 30));
}

LISTAR_TEST_MAIN(TestMenus)
#include "TestMenus.moc"
