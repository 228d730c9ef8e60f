// Open, Save, Save As, Close and the close query, with real dialogs and real files.
#include "pages/PageTable.h"
#include "platform/TLongWork.h"
#include "tests/TestSupport.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestFileCommands : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void LoadAndSave_data();
    void LoadAndSave();
    void OpenOnModifiedUntitled();
    void OpenOnModifiedTitled_data();
    void OpenOnModifiedTitled();
    void OpenCancelled();
    void SameFileInTwoPages();
    void SaveAsLowersNewName();
    void SaveAsKeepsExistingName();
    void SaveAsFolderMustExist();
    void DialogsRememberType_data();
    void DialogsRememberType();
    void DialogsReadNoFile_data();
    void DialogsReadNoFile();
    void Close_data();
    void Close();
    void CloseUntitledYesThenCancel();
    void ExitNothingModified();
    void ExitEightPagesAllNo();
    void ExitEightPagesAllYes();
    void ExitCancelOnFirstOfTwo();
    void ExitYesForPageNotCurrent();
    void ExitUntitledDialogCancelled();
    void CloseRequestFromWindow();

private:
    QString File(const QString& Name) const { return Dir->filePath(Name); }
    void Type(const QString& Text) { QTest::keyClicks(Form->Memo1->Handle(), Text); }
    void Open(const QString& Path);
    bool CloseQuery();
    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<TMainForm> Form;
};

void TestFileCommands::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Form = NewMainForm();
}

void TestFileCommands::cleanup()
{
    QVERIFY2(AllAnswered(), "a dialog the test expected did not open");
    Form.reset();
    Dir.reset();
}

void TestFileCommands::Open(const QString& Path)
{
    WhenModal(ChooseFile(Path));
    Form->FileOpenClick(Form.get());
}

bool TestFileCommands::CloseQuery()
{
    bool CanClose = true;
    Form->FormCloseQuery(Form.get(), CanClose);
    return CanClose;
}

void TestFileCommands::LoadAndSave_data()
{
    QTest::addColumn<QByteArray>("OnDisk");
    QTest::addColumn<QByteArray>("Shown");
    QTest::addColumn<QByteArray>("Saved");
    QTest::newRow("CR LF")        << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("LF alone")     << QByteArray("a\nb\n")     << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("CR alone")     << QByteArray("a\rb")       << QByteArray("a\r\nb")     << QByteArray("a\r\nb");
    QTest::newRow("no final break") << QByteArray("abc")      << QByteArray("abc")        << QByteArray("abc");
    QTest::newRow("empty file")   << QByteArray()             << QByteArray()             << QByteArray();
    QTest::newRow("NUL kept")     << QByteArray("a\0b\nc", 5) << QByteArray("a\0b\r\nc", 6) << QByteArray("a\0b\r\nc", 6);
    QTest::newRow("invalid UTF-8 and BOM") << QByteArray("\xef\xbb\xbf\xff\xc3(\n") << QByteArray("\xef\xbb\xbf\xff\xc3(\r\n")
                                           << QByteArray("\xef\xbb\xbf\xff\xc3(\r\n");
    QTest::newRow("Cyrillic")     << QByteArray("Привет\n")   << QByteArray("Привет\r\n") << QByteArray("Привет\r\n");
}

void TestFileCommands::LoadAndSave()
{
    QFETCH(QByteArray, OnDisk);
    WriteFile(File("Notes.TXT"), OnDisk);
    Open(File("Notes.TXT"));
    QTEST(Form->Memo1->Text().toByteArray(), "Shown");
    QVERIFY(!Pages[0].Modified);
    QCOMPARE(Pages[0].FileName, LowerAscii(File("Notes.TXT")));
    QCOMPARE(Form->TabSet1->Tabs()[0], QString("Notes.txt"));
    QCOMPARE(Pages[0].Lines->Count(), 0);
    Form->FileSaveClick(Form.get());
    QTEST(ReadFile(File("Notes.TXT")), "Saved");
    QVERIFY(!QFile::exists(File("notes.txt")));   // the file as chosen is the one written
}

void TestFileCommands::OpenOnModifiedUntitled()
{
    WriteFile(File("other.txt"), "other");
    Type("draft");
    WhenModal(ChooseFile({}));   // the Save As dialog comes first, with no question; cancelled
    Form->FileOpenClick(Form.get());
    QVERIFY(AllAnswered());
    QVERIFY(Pages[0].Modified);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("draft"));
    QCOMPARE(Pages[0].FileName, UntitledName);

    WhenModal(ChooseFile(File("draft.txt")));
    WhenModal(ChooseFile(File("other.txt")));
    Form->FileOpenClick(Form.get());
    QCOMPARE(ReadFile(File("draft.txt")), QByteArray("draft"));
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("other"));
    QCOMPARE(Form->TabSet1->Tabs()[0], QString("Other.txt"));
    QVERIFY(!Pages[0].Modified);
}

void TestFileCommands::OpenOnModifiedTitled_data()
{
    QTest::addColumn<int>("StepMs");
    QTest::newRow("quick save") << 0;
    // A save slow enough for its progress to show (a busy disk): the Open dialog comes after it all the same.
    QTest::newRow("slow save") << TLongWork::ShowAfter + 200;
}

void TestFileCommands::OpenOnModifiedTitled()
{
    QFETCH(int, StepMs);
    WriteFile(File("a.txt"), "old");
    Open(File("a.txt"));
    Type("new ");
    if (StepMs > 0)
        TLongWork::OnStep = [StepMs](qint64) { QThread::msleep(StepMs); };
    WhenModal(ChooseFile({}));   // the Open dialog, cancelled: the page was saved first without a question
    Form->FileOpenClick(Form.get());
    TLongWork::OnStep = nullptr;
    QCOMPARE(ReadFile(File("a.txt")), QByteArray("new old"));
    QVERIFY(!Pages[0].Modified);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("new old"));
}

void TestFileCommands::OpenCancelled()
{
    Type("kept");
    Pages[0].Modified = false;
    Open({});
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("kept"));
    QCOMPARE(Pages[0].FileName, UntitledName);
}

void TestFileCommands::SameFileInTwoPages()
{
    WriteFile(File("same.txt"), "base");
    Open(File("same.txt"));
    Form->FileNewClick(Form.get());
    PressTab(*Form, 1);
    Open(File("same.txt"));
    Type("1");
    Form->FileSaveClick(Form.get());
    QCOMPARE(ReadFile(File("same.txt")), QByteArray("1base"));
    PressTab(*Form, 0);   // page 0 shows its own stored copy and saves it over the other
    Form->FileSaveClick(Form.get());
    QCOMPARE(ReadFile(File("same.txt")), QByteArray("base\r\n"));
}

void TestFileCommands::SaveAsLowersNewName()
{
    Type("x");
    WhenModal(ChooseFile(File("New.TXT")));
    Form->FileSaveAsClick(Form.get());
    QCOMPARE(ReadFile(File("new.txt")), QByteArray("x"));
    QVERIFY(!QFile::exists(File("New.TXT")));
    QCOMPARE(Pages[0].FileName, LowerAscii(File("New.TXT")));
    QCOMPARE(Form->TabSet1->Tabs()[0], QString("New.txt"));
    QVERIFY(!Pages[0].Modified);
    // Later saves go to the file that was created.
    Type("y");
    Form->FileSaveClick(Form.get());
    QCOMPARE(ReadFile(File("new.txt")), QByteArray("xy"));
}

void TestFileCommands::SaveAsKeepsExistingName()
{
    // An existing file keeps its name; and a different file under the small-letter name is never replaced.
    WriteFile(File("Keep.TXT"), "old");
    WriteFile(File("keep.txt"), "someone else's");
    Type("mine");
    WhenModal(ChooseFile(File("Keep.TXT")));
    WhenModal(ClickButton("&Yes"));   // the dialog asks before replacing an existing file
    Form->FileSaveAsClick(Form.get());
    QCOMPARE(ReadFile(File("Keep.TXT")), QByteArray("mine"));
    QCOMPARE(ReadFile(File("keep.txt")), QByteArray("someone else's"));

    Form->FileNewClick(Form.get());
    PressTab(*Form, 1);
    WriteFile(File("other.txt"), "theirs");
    Type("page 1");
    WhenModal(ChooseFile(File("Other.txt")));   // does not exist; other.txt does, and is a different file
    Form->FileSaveAsClick(Form.get());
    QCOMPARE(ReadFile(File("Other.txt")), QByteArray("page 1"));
    QCOMPARE(ReadFile(File("other.txt")), QByteArray("theirs"));
}

void TestFileCommands::SaveAsFolderMustExist()
{
    Type("text");
    WhenModal(ChooseFile(File("missing/x.txt")));
    WhenModal([](QWidget* Modal) {   // the dialog says so and stays open
        auto* Box = qobject_cast<QMessageBox*>(Modal);
        QVERIFY(Box && Box->text().contains("does not exist"));
        Box->accept();
    });
    WhenModal(ChooseFile({}));
    Form->FileSaveAsClick(Form.get());
    QVERIFY(AllAnswered());
    QCOMPARE(Pages[0].FileName, UntitledName);
    QVERIFY(Pages[0].Modified);
    QVERIFY(!QFileInfo::exists(File("missing")));
}

namespace {
// The dialog's "Files of type" box: the combo box that lists the three labels.
QComboBox* TypeBox(QWidget* Dialog)
{
    for (auto* Box : Dialog->findChildren<QComboBox*>())
        if (Box->count() == 3 && Box->itemText(0) == u"All files (*.*)")
            return Box;
    return nullptr;
}

// Chooses the type as a user does, from the keyboard in the box: Down from the first entry, Steps times.
void ChooseType(QWidget* Dialog, int Steps)
{
    QComboBox* Box = TypeBox(Dialog);
    QVERIFY(Box);
    Box->setFocus();
    QTest::keyClick(Box, Qt::Key_Home);
    for (int I = 0; I < Steps; ++I)
        QTest::keyClick(Box, Qt::Key_Down);
}

// What the dialog offers as it opens: the type shown and the name in the file-name field.
QString Offered(QWidget* Dialog)
{
    QComboBox* Box = TypeBox(Dialog);
    auto* Name = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return (Box ? Box->currentText() : QStringLiteral("<no type box>")) + u'|'
        + (Name ? QFileInfo(Name->text()).fileName() : QStringLiteral("<no name field>"));
}
} // namespace

void TestFileCommands::DialogsRememberType_data()
{
    QTest::addColumn<bool>("Save");
    QTest::addColumn<QString>("Name");
    QTest::addColumn<int>("Steps");
    QTest::addColumn<QString>("Label");
    QTest::newRow("Open, text files")   << false << "a.txt" << 1 << "Text files (*.txt)";
    QTest::newRow("Save As, Pascal")    << true  << "x.pas" << 2 << "Pascal files (*.pas)";
}

void TestFileCommands::DialogsRememberType()
{
    // Each dialog offers the file and the type of its last confirmation; a cancelled one leaves both alone.
    QFETCH(bool, Save);
    QFETCH(QString, Name);
    QFETCH(int, Steps);
    QFETCH(QString, Label);
    WriteFile(File(Name), "on disk");
    const auto Run = [&] { Save ? Form->FileSaveAsClick(Form.get()) : Form->FileOpenClick(Form.get()); };
    QStringList Seen;
    WhenModal([&](QWidget* Dialog) {
        Seen << Offered(Dialog);
        ChooseType(Dialog, Steps);
        ChooseFile(File(Name))(Dialog);
    });
    if (Save)
        WhenModal(ClickButton("&Yes"));   // it exists: replace it
    Run();
    WhenModal([&](QWidget* Dialog) {
        Seen << Offered(Dialog);
        ChooseType(Dialog, 0);            // changed, then cancelled
        ChooseFile({})(Dialog);
    });
    Run();
    WhenModal([&](QWidget* Dialog) {
        Seen << Offered(Dialog);
        ChooseFile({})(Dialog);
    });
    Run();
    QVERIFY(AllAnswered());
    const QString Remembered = Label + u'|' + Name;
    QCOMPARE(Seen, QStringList({"All files (*.*)|", Remembered, Remembered}));
}

namespace {

// A file whose opening blocks: a write lease on it makes the kernel hold back every other open until the lease is
// given up. Here it is given up at once, and the opening noted, so that a dialog that reads a file's content to
// draw it is caught without hanging the test.
class TLeasedFile {
public:
    explicit TLeasedFile(const QString& Path)
    {
        FFd = ::open(QFile::encodeName(Path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct sigaction Action{};
        Action.sa_handler = &TLeasedFile::Broken;
        Action.sa_flags = SA_RESTART;
        ::sigaction(SIGIO, &Action, &FOld);
        FLeased = FFd >= 0 && ::write(FFd, "content", 7) == 7 && ::fcntl(FFd, F_SETLEASE, F_WRLCK) == 0;
        FError = errno;
        Fd = FFd;
        Opened = 0;
    }
    ~TLeasedFile()
    {
        if (FFd >= 0)
            ::close(FFd);
        Fd = -1;
        ::sigaction(SIGIO, &FOld, nullptr);
    }
    bool Leased() const { return FLeased; }
    QByteArray Error() const { return std::strerror(FError); }
    static bool OpenedByOthers() { return Opened != 0; }

private:
    // The kernel asks the holder to give up the lease: someone opens the file.
    static void Broken(int)
    {
        Opened = 1;
        ::fcntl(Fd, F_SETLEASE, F_UNLCK);
    }
    static inline volatile sig_atomic_t Opened = 0;
    static inline int Fd = -1;
    int FFd = -1;
    int FError = 0;
    bool FLeased = false;
    struct sigaction FOld{};
};

// The names the dialog's list shows.
QStringList Listed(QWidget* Dialog)
{
    auto* View = Dialog->findChild<QListView*>(QStringLiteral("listView"));
    QStringList Names;
    if (!View || !View->model())
        return Names;
    for (int Row = 0; Row < View->model()->rowCount(View->rootIndex()); ++Row)
        Names << View->model()->index(Row, 0, View->rootIndex()).data().toString();
    return Names;
}

} // namespace

void TestFileCommands::DialogsReadNoFile_data()
{
    QTest::addColumn<bool>("Save");
    QTest::newRow("Open")    << false;
    QTest::newRow("Save As") << true;
}

void TestFileCommands::DialogsReadNoFile()
{
    // A folder with a plain file, a FIFO named like a text file (no writer: a read would wait for good) and a
    // file whose opening blocks. The dialog lists the folder, its name field takes the folder's path, Escape
    // closes it, and nothing has opened either special file.
    QFETCH(bool, Save);
    WriteFile(File("plain.txt"), "text");
    QCOMPARE(::mkfifo(QFile::encodeName(File("notes.txt")).constData(), 0644), 0);
    const TLeasedFile Leased(File("journal"));
    QVERIFY2(Leased.Leased(), Leased.Error().constData());

    bool Closed = false;
    WhenModal([&](QWidget* Modal) {
        auto* Dialog = qobject_cast<QFileDialog*>(Modal);
        QVERIFY(Dialog);
        Dialog->setDirectory(Dir->path());
        QTRY_VERIFY_WITH_TIMEOUT(Listed(Dialog).contains("plain.txt"), 20000);
        auto* Name = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(Name);
        QTest::keyClicks(Name, Dir->path() + u'/');
        QTest::qWait(50);   // the completer looks the folder up
        for (int Press = 0; Press < 3 && Dialog->isVisible(); ++Press) {
            QWidget* Popup = QApplication::activePopupWidget();
            QTest::keyClick(Popup ? Popup : QApplication::focusWidget(), Qt::Key_Escape);
        }
        Closed = !Dialog->isVisible();
        if (!Closed)
            Dialog->reject();
    });
    Save ? Form->FileSaveAsClick(Form.get()) : Form->FileOpenClick(Form.get());
    QVERIFY(AllAnswered());
    QVERIFY(Closed);
    QVERIFY2(!TLeasedFile::OpenedByOthers(), "the dialog opened a file to draw it");
    QCOMPARE(Pages[0].FileName, UntitledName);
}

void TestFileCommands::Close_data()
{
    QTest::addColumn<QString>("Answer");
    QTest::addColumn<QByteArray>("OnDisk");
    QTest::addColumn<bool>("Reset");
    QTest::newRow("Yes saves, then resets") << "&Yes"   << QByteArray("edit base") << true;
    QTest::newRow("No loses the changes")   << "&No"    << QByteArray("base")      << true;
    QTest::newRow("Cancel changes nothing") << "Cancel" << QByteArray("base")      << false;
}

void TestFileCommands::Close()
{
    QFETCH(QString, Answer);
    QFETCH(bool, Reset);
    WriteFile(File("c.txt"), "base");
    Open(File("c.txt"));
    Type("edit ");
    WhenModal(ClickButton(Answer, "Warning", "Save changes to C.txt?"));
    Form->FileCloseClick(Form.get());
    QTEST(ReadFile(File("c.txt")), "OnDisk");
    if (Reset) {
        QCOMPARE(Pages[0].FileName, UntitledName);
        QCOMPARE(Form->TabSet1->Tabs()[0], UntitledName);
        QVERIFY(Form->Memo1->Text().isEmpty());
        QVERIFY(!Pages[0].Modified);
    } else {
        QCOMPARE(Form->TabSet1->Tabs()[0], QString("C.txt"));
        QCOMPARE(Form->Memo1->Text(), QByteArrayView("edit base"));
        QVERIFY(Pages[0].Modified);
    }
    QCOMPARE(Form->TabSet1->Tabs().Count(), 1);

    // A page that is not modified is reset at once, without a question.
    WriteFile(File("d.txt"), "d");
    Pages[0].Modified = false;
    Open(File("d.txt"));
    Form->FileCloseClick(Form.get());
    QCOMPARE(Pages[0].FileName, UntitledName);
    QVERIFY(Form->Memo1->Text().isEmpty());
}

void TestFileCommands::CloseUntitledYesThenCancel()
{
    Type("draft");
    WhenModal(ClickButton("&Yes", "Warning", "Save changes to Страница?"));
    WhenModal(ChooseFile({}));
    Form->FileCloseClick(Form.get());
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("draft"));
    QVERIFY(Pages[0].Modified);
    QCOMPARE(Pages[0].FileName, UntitledName);
}

void TestFileCommands::ExitNothingModified()
{
    Form->FileNewClick(Form.get());
    QVERIFY(CloseQuery());
}

void TestFileCommands::ExitEightPagesAllNo()
{
    for (int I = 1; I < MaxPages; ++I)
        Form->FileNewClick(Form.get());
    for (int I = 0; I < MaxPages; ++I) {
        PressTab(*Form, I);
        Type(QString("page %1").arg(I));
    }
    for (int I = 0; I < MaxPages; ++I)
        WhenModal(ClickButton("&No", "Warning", "Save changes to Страница?"));
    QVERIFY(CloseQuery());
    QVERIFY(AllAnswered());
    QCOMPARE(QDir(Dir->path()).entryList(QDir::Files), QStringList());
    for (const TPageRec& Page : Pages)
        QVERIFY(!Page.Modified);
}

void TestFileCommands::ExitEightPagesAllYes()
{
    // Pages 0-3 bound to files, 4-7 untitled; every page edited.
    for (int I = 1; I < MaxPages; ++I)
        Form->FileNewClick(Form.get());
    for (int I = 0; I < MaxPages; ++I) {
        PressTab(*Form, I);
        if (I < 4) {
            WriteFile(File(QString("f%1.txt").arg(I)), "");
            Open(File(QString("f%1.txt").arg(I)));
        }
        Type(QString("text %1").arg(I));
    }
    QStringList Order;
    for (int I = 0; I < MaxPages; ++I) {
        const QString Caption = I < 4 ? QString("F%1.txt").arg(I) : QString("Страница");
        WhenModal([&Order, Caption](QWidget* Modal) {
            Order << Caption;
            ClickButton("&Yes", "Warning", "Save changes to " + Caption + "?")(Modal);
        });
        if (I >= 4)
            WhenModal(ChooseFile(File(QString("u%1.txt").arg(I))));
    }
    QVERIFY(CloseQuery());
    QCOMPARE(Order.size(), MaxPages);
    for (int I = 0; I < MaxPages; ++I) {
        // The current page (7) is written from the editor; the others from their stored lines.
        const QByteArray Expected = QString("text %1").arg(I).toUtf8() + (I == 7 ? "" : "\r\n");
        QCOMPARE(ReadFile(File(QString(I < 4 ? "f%1.txt" : "u%1.txt").arg(I))), Expected);
        QVERIFY(!Pages[I].Modified);
    }
    QCOMPARE(Form->TabSet1->Tabs()[5], QString("U5.txt"));
}

void TestFileCommands::ExitCancelOnFirstOfTwo()
{
    Type("one");
    Form->FileNewClick(Form.get());
    PressTab(*Form, 1);
    Type("two");
    WhenModal(ClickButton("Cancel"));
    WhenModal(ClickButton("&No"));   // the second is still asked
    QVERIFY(!CloseQuery());
    QVERIFY(Pages[0].Modified);
    QVERIFY(!Pages[1].Modified);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("two"));   // the text stays in the page
    // A later exit asks about the first page only.
    WhenModal(ClickButton("&No", "Warning", "Save changes to Страница?"));
    QVERIFY(CloseQuery());
}

void TestFileCommands::ExitYesForPageNotCurrent()
{
    WriteFile(File("first.txt"), "");
    WriteFile(File("second.txt"), "untouched");
    Open(File("first.txt"));
    Type("first page");
    Form->FileNewClick(Form.get());
    PressTab(*Form, 1);
    Open(File("second.txt"));
    WhenModal(ClickButton("&Yes", "Warning", "Save changes to First.txt?"));
    QVERIFY(CloseQuery());
    QCOMPARE(ReadFile(File("first.txt")), QByteArray("first page\r\n"));
    QCOMPARE(ReadFile(File("second.txt")), QByteArray("untouched"));
}

void TestFileCommands::ExitUntitledDialogCancelled()
{
    Type("draft");
    WhenModal(ClickButton("&Yes"));
    WhenModal(ChooseFile({}));
    QVERIFY(!CloseQuery());
    QVERIFY(Pages[0].Modified);

    WhenModal(ClickButton("&Yes"));
    WhenModal(ChooseFile(File("Draft.txt")));
    QVERIFY(CloseQuery());
    QCOMPARE(ReadFile(File("draft.txt")), QByteArray("draft"));
    QCOMPARE(Form->TabSet1->Tabs()[0], QString("Draft.txt"));
}

void TestFileCommands::CloseRequestFromWindow()
{
    // A close request from the window runs the close query; a refusal keeps the window and the program.
    Type("text");
    WhenModal(ClickButton("Cancel"));
    Form->Handle()->close();
    QVERIFY(AllAnswered());
    QVERIFY(Form->Visible());
    QVERIFY(!Application->Terminated());
    QVERIFY(Pages[0].Modified);

    WhenModal(ClickButton("&No"));
    Form->FileExitClick(Form.get());
    QVERIFY(AllAnswered());
    QVERIFY(!Pages[0].Modified);
    QVERIFY(Application->Terminated());
    QVERIFY(Form->Visible());   // it stays visible until the loop ends
}

LISTAR_TEST_MAIN(TestFileCommands)
#include "TestFileCommands.moc"
