// The file commands against real faults: a full disk, read-only and vanished files and folders, a read error,
// files that are not regular files, a text over the editor's capacity, symbolic links (through linked folders
// too, and to nothing yet), names of 250 and 255 bytes, and permission bits. Each row runs one command as the
// user would and checks the boxes shown, the page afterwards and the files on disk.
#include "pages/PageTable.h"
#include "platform/TApplication.h"
#include "tests/TestSupport.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A full disk for this process: no file may grow past Bytes. SIGXFSZ is ignored meanwhile, so that a write past
// the limit fails with EFBIG instead of ending the process. Both are restored afterwards.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes)
    {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit Limit{Bytes, FOld.rlim_max};
        setrlimit(RLIMIT_FSIZE, &Limit);
    }
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void Fault_data();
    void Fault();

private:
    QString File(const QString& Name) const { return Name.startsWith(u'/') ? Name : Dir->filePath(Name); }
    QString Expand(QString Text) const;
    static QString LongName(const QString& Fault);
    void Write(const QString& Name, const QByteArray& Bytes, mode_t Mode = 0644);
    void Open(const QString& Name);
    void Type(const QString& Text) { QTest::keyClicks(Form->Memo1->Handle(), Text); }
    void Prepare(const QString& Fault, const QString& Command);
    void AfterChoice(const QString& Fault);
    void AnswerUnexpected();

    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<TMainForm> Form;
    QStringList Seen;   // every box shown during the command: "Title|Text|Button"
    QTimer Watchdog;
    QWidget* Pending = nullptr;
    int PendingTicks = 0;
};

void TestFaults::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Form = NewMainForm();
    Seen.clear();
    // A box that no queued answer expects is recorded and closed, so that a wrong box fails the row instead of
    // hanging the run.
    Watchdog.setInterval(250);
    connect(&Watchdog, &QTimer::timeout, this, &TestFaults::AnswerUnexpected, Qt::UniqueConnection);
    Watchdog.start();
}

void TestFaults::cleanup()
{
    // Answers that a failed row left queued would answer the next row's dialogs: boxes of no use take them.
    if (!AllAnswered())
        WhenModal([](QWidget*) {});   // polls again, should the queue have stopped
    for (int I = 0; I < 10 && !AllAnswered(); ++I) {
        QMessageBox Spare(QMessageBox::NoIcon, QStringLiteral("spare"), QString());
        Spare.setWindowModality(Qt::ApplicationModal);
        QTimer::singleShot(1000, &Spare, &QDialog::reject);
        Spare.exec();
    }
    Watchdog.stop();
    Form.reset();
    Dir.reset();
}

void TestFaults::AnswerUnexpected()
{
    // The queued answers take their dialog within milliseconds: one still open after a second is not expected.
    QWidget* Modal = QApplication::activeModalWidget();
    if (!Modal || !Modal->isVisible() || Modal != Pending) {
        Pending = Modal;
        PendingTicks = 0;
        return;
    }
    if (++PendingTicks < 4)
        return;
    if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
        Seen << "unexpected " + Box->windowTitle() + u'|' + Box->text();
        Box->reject();
    } else {
        Seen << QStringLiteral("unexpected ") + Modal->metaObject()->className();
        Modal->close();
    }
    Pending = nullptr;
}

// %D: the temporary folder's path; %d: the same with its ASCII capitals made small, as a page's FileName has it.
QString TestFaults::Expand(QString Text) const
{
    return Text.replace(QStringLiteral("%D"), Dir->path()).replace(QStringLiteral("%d"), LowerAscii(Dir->path()));
}

// A file name of the length the fault names ("long name 250"), in bytes, the longest a folder entry may have.
QString TestFaults::LongName(const QString& Fault)
{
    return QString(Fault.section(u' ', -1).toInt() - 4, u'n') + QStringLiteral(".txt");
}

void TestFaults::Write(const QString& Name, const QByteArray& Bytes, mode_t Mode)
{
    QFile F(File(Name));
    QVERIFY(F.open(QIODevice::WriteOnly));
    QCOMPARE(F.write(Bytes), Bytes.size());
    F.close();
    QCOMPARE(::chmod(QFile::encodeName(F.fileName()).constData(), Mode), 0);
}

void TestFaults::Open(const QString& Name)
{
    WhenModal(ChooseFile(File(Name)));
    Form->FileOpenClick(Form.get());
    QVERIFY(AllAnswered());
    QVERIFY(!Pages[Form->TabSet1->TabIndex()].Modified);
}

// The state before the command. Open rows start on prev.txt, loaded and not modified; the others on a.txt (or
// the file the fault names), loaded and edited to "old\r\nnew\r\n". The close query rows also have an edited
// untitled page 1, which is asked about unless the query ends early.
void TestFaults::Prepare(const QString& Fault, const QString& Command)
{
    const auto Native = [this](const QString& Name) { return QFile::encodeName(File(Name)); };
    if (Command == u"Open") {
        Write("prev.txt", "prev\r\n");
        Open("prev.txt");
        if (Fault == u"read error")   // a regular file whose read fails with EIO
            QCOMPARE(::symlink("/proc/self/mem", Native("mem").constData()), 0);
        else if (Fault == u"FIFO" || Fault == u"character device")
            Write(Fault == u"FIFO" ? "pipe" : "zero", "chosen while it was a plain file");
        else if (Fault == u"over capacity") {
            const int Fd = ::open(Native("big.txt").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            QVERIFY(Fd >= 0);
            // Larger than the memory the machine has free; sparse: no disk space used.
            QCOMPARE(::ftruncate(Fd, TMemo::Capacity() * 2 + 1), 0);
            ::close(Fd);
        }
        return;
    }

    if (Fault == u"symlink target") {
        Write("real.txt", "old\r\n");
        QCOMPARE(::symlink("real.txt", Native("link.txt").constData()), 0);
        Open("link.txt");
    } else if (Fault.startsWith(u"linked folder") || Fault.endsWith(u"dangling link")) {
        // "..." in a link is taken from the folder the link lies in, which alias/ only leads to.
        QVERIFY(QDir(Dir->path()).mkpath("real/dir"));
        QCOMPARE(::symlink("real/dir", Native("alias").constData()), 0);
        Write("real/data.txt", "old\r\n");
        QCOMPARE(::symlink("../data.txt", Native("real/dir/link.txt").constData()), 0);
        QCOMPARE(::symlink("../made.txt", Native("real/dir/dangling.txt").constData()), 0);
        if (Fault == u"linked folder beside a namesake")
            Write("data.txt", "unrelated\r\n");
        Open(Fault.endsWith(u"dangling link") ? "real/data.txt" : "alias/link.txt");
    } else if (Fault.startsWith(u"long name")) {
        Write(LongName(Fault), "old\r\n");
        Open(LongName(Fault));
    } else if (Fault == u"folder removed") {
        QVERIFY(QDir(Dir->path()).mkdir("sub"));
        Write("sub/a.txt", "old\r\n");
        Open("sub/a.txt");
    } else {
        Write("a.txt", "old\r\n");
        Open("a.txt");
    }
    Form->Memo1->SetSelection(Form->Memo1->Text().size(), 0);
    Type("new");
    QTest::keyClick(Form->Memo1->Handle(), Qt::Key_Return);
    if (Command == u"close query Yes") {
        Form->FileNewClick(Form.get());
        PressTab(*Form, 1);
        Type("second");
        PressTab(*Form, 0);
    }

    if (Fault == u"read-only file")
        QCOMPARE(::chmod(Native("a.txt").constData(), 0444), 0);
    else if (Fault == u"folder removed")
        QVERIFY(QDir(File("sub")).removeRecursively());
    else if (Fault == u"directory") {
        QVERIFY(QFile::remove(File("a.txt")));
        QCOMPARE(::mkdir(Native("a.txt").constData(), 0755), 0);
    } else if (Fault == u"FIFO")
        QVERIFY(::mkfifo(Native("pipe").constData(), 0644) == 0 && ::chmod(Native("pipe").constData(), 0644) == 0);
    else if (Fault == u"mode 0640") {
        QCOMPARE(::chmod(Native("a.txt").constData(), 0640), 0);
        if (::geteuid() == 0)   // root may give the file away; a save must give it back to its owner
            QCOMPARE(::chown(Native("a.txt").constData(), 4321, 4321), 0);
    } else if (Fault == u"mode 0755")
        Write("b.txt", "other", 0755);
}

// The Open dialog lists only plain files and folders, so a FIFO or a device cannot be chosen in it; but the file
// chosen may become one before it is read.
void TestFaults::AfterChoice(const QString& Fault)
{
    const auto Native = [this](const QString& Name) { return QFile::encodeName(File(Name)); };
    if (Fault == u"FIFO") {
        QVERIFY(QFile::remove(File("pipe")));
        QVERIFY(::mkfifo(Native("pipe").constData(), 0644) == 0 && ::chmod(Native("pipe").constData(), 0644) == 0);
    } else if (Fault == u"character device") {
        QVERIFY(QFile::remove(File("zero")));
        QCOMPARE(::symlink("/dev/zero", Native("zero").constData()), 0);
    }
}

void TestFaults::Fault_data()
{
    QTest::addColumn<QString>("Fault");
    QTest::addColumn<QString>("Command");
    QTest::addColumn<QString>("Chosen");        // the name given to the Open or Save As dialog
    QTest::addColumn<QStringList>("Boxes");     // "Title|Text|Button", in the order shown
    QTest::addColumn<QString>("FileName");      // page 0 afterwards
    QTest::addColumn<QString>("Caption");
    QTest::addColumn<bool>("Modified");
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<bool>("WindowOpen");
    QTest::addColumn<QString>("Target");        // the file on disk afterwards: its kind, bytes and mode
    QTest::addColumn<QString>("Kind");          // file, fifo, dir, missing, or sparse (only its size is read)
    QTest::addColumn<QByteArray>("Bytes");
    QTest::addColumn<int>("Mode");
    QTest::addColumn<QString>("Link");          // "name->target": a symbolic link that must be there as it was
    QTest::addColumn<QStringList>("Files");     // everything in the folder afterwards: no temporary file left

    const QString WriteError = "Error|Error writing file|OK";
    const QString ReadError = "Error|Error reading file|OK";
    const QString PromptA = "Warning|Save changes to A.txt?|&Yes";
    const QString PromptSecond = "Warning|Save changes to Страница?|&No";
    const QString CannotCreateA = "Листарь|Cannot create file %d/a.txt.|OK";
    const QByteArray Edited = "old\r\nnew\r\n";
    const QByteArray Old = "old\r\n";
    const QByteArray Prev = "prev\r\n";
    const mode_t Umask = ::umask(0);
    ::umask(Umask);
    const int NewFileMode = int(0666 & ~Umask);   // a file made by the save

    QTest::newRow("full disk, Save")
        << "full disk" << "Save" << "" << QStringList{WriteError}
        << "%d/a.txt" << "A.txt" << true << Edited << true
        << "a.txt" << "file" << Old << 0644 << "" << QStringList{"a.txt"};
    QTest::newRow("full disk, close query Yes: later pages still asked")
        << "full disk" << "close query Yes" << "" << QStringList{PromptA, WriteError, PromptSecond}
        << "%d/a.txt" << "A.txt" << true << Edited << true
        << "a.txt" << "file" << Old << 0644 << "" << QStringList{"a.txt"};
    QTest::newRow("read-only file, Save")
        << "read-only file" << "Save" << "" << QStringList{CannotCreateA}
        << "%d/a.txt" << "A.txt" << true << Edited << true
        << "a.txt" << "file" << Old << 0444 << "" << QStringList{"a.txt"};
    QTest::newRow("read-only file, close query Yes: ends the query")
        << "read-only file" << "close query Yes" << "" << QStringList{PromptA, CannotCreateA}
        << "%d/a.txt" << "A.txt" << true << Edited << true
        << "a.txt" << "file" << Old << 0444 << "" << QStringList{"a.txt"};
    QTest::newRow("folder removed, Close Yes: page not reset")
        << "folder removed" << "Close Yes" << "" << QStringList{PromptA, "Листарь|Cannot create file %d/sub/a.txt.|OK"}
        << "%d/sub/a.txt" << "A.txt" << true << Edited << true
        << "sub" << "missing" << QByteArray() << 0 << "" << QStringList{};
    QTest::newRow("read error, Open")
        << "read error" << "Open" << "mem" << QStringList{ReadError}
        << "%d/prev.txt" << "Prev.txt" << false << Prev << true
        << "prev.txt" << "file" << Prev << 0644 << "mem->/proc/self/mem" << QStringList{"mem", "prev.txt"};
    QTest::newRow("FIFO, Open: refused, never blocks")
        << "FIFO" << "Open" << "pipe" << QStringList{"Листарь|Cannot open file %D/pipe.|OK"}
        << "%d/prev.txt" << "Prev.txt" << false << Prev << true
        << "pipe" << "fifo" << QByteArray() << 0644 << "" << QStringList{"pipe", "prev.txt"};
    QTest::newRow("FIFO, Save As: not replaced by a file")
        << "FIFO" << "Save As" << "pipe"
        << QStringList{"Save As|pipe already exists.\nDo you want to replace it?|&Yes",
                       "Листарь|Cannot create file %d/pipe.|OK"}
        << "%d/pipe" << "Pipe" << true << Edited << true
        << "pipe" << "fifo" << QByteArray() << 0644 << "" << QStringList{"a.txt", "pipe"};
    QTest::newRow("character device, Open: refused, never read")
        << "character device" << "Open" << "zero" << QStringList{"Листарь|Cannot open file %D/zero.|OK"}
        << "%d/prev.txt" << "Prev.txt" << false << Prev << true
        << "prev.txt" << "file" << Prev << 0644 << "zero->/dev/zero" << QStringList{"prev.txt", "zero"};
    QTest::newRow("directory, Save")
        << "directory" << "Save" << "" << QStringList{CannotCreateA}
        << "%d/a.txt" << "A.txt" << true << Edited << true
        << "a.txt" << "dir" << QByteArray() << 0755 << "" << QStringList{"a.txt"};
    QTest::newRow("over capacity, Open")
        << "over capacity" << "Open" << "big.txt" << QStringList{"Листарь|Text exceeds memo capacity.|OK"}
        << "%d/prev.txt" << "Prev.txt" << false << Prev << true
        << "big.txt" << "sparse" << QByteArray() << 0644 << "" << QStringList{"big.txt", "prev.txt"};
    QTest::newRow("symlink target, Save: link kept, target rewritten")
        << "symlink target" << "Save" << "" << QStringList{}
        << "%d/link.txt" << "Link.txt" << false << Edited << true
        << "real.txt" << "file" << Edited << 0644 << "link.txt->real.txt" << QStringList{"link.txt", "real.txt"};
    QTest::newRow("mode 0640, close query Yes: mode and owner kept")
        << "mode 0640" << "close query Yes" << "" << QStringList{PromptA, PromptSecond}
        << "%d/a.txt" << "A.txt" << false << Edited << false
        << "a.txt" << "file" << Edited << 0640 << "" << QStringList{"a.txt"};
    QTest::newRow("link through a linked folder, Save: the file the kernel reaches")
        << "linked folder" << "Save" << "" << QStringList{}
        << "%d/alias/link.txt" << "Link.txt" << false << Edited << true
        << "real/data.txt" << "file" << Edited << 0644 << "alias/link.txt->../data.txt"
        << QStringList{"alias", "real"};
    QTest::newRow("link through a linked folder, Save: a namesake beside it untouched")
        << "linked folder beside a namesake" << "Save" << "" << QStringList{}
        << "%d/alias/link.txt" << "Link.txt" << false << Edited << true
        << "data.txt" << "file" << QByteArray("unrelated\r\n") << 0644 << "alias/link.txt->../data.txt"
        << QStringList{"alias", "data.txt", "real"};
    QTest::newRow("dangling link through a linked folder, Save As: the file it names made")
        << "dangling link" << "Save As" << "alias/dangling.txt" << QStringList{}
        << "%d/alias/dangling.txt" << "Dangling.txt" << false << Edited << true
        << "real/made.txt" << "file" << Edited << NewFileMode << "alias/dangling.txt->../made.txt"
        << QStringList{"alias", "real"};
    QTest::newRow("dangling link, Save As on a full disk: the file it names not left behind")
        << "full disk, dangling link" << "Save As" << "alias/dangling.txt" << QStringList{WriteError}
        << "%d/alias/dangling.txt" << "Dangling.txt" << true << Edited << true
        << "real/made.txt" << "missing" << QByteArray() << 0 << "alias/dangling.txt->../made.txt"
        << QStringList{"alias", "real"};
    for (const int Length : {250, 255}) {
        const QString Name = LongName(QStringLiteral("long name %1").arg(Length));
        const QString Caption = Name.left(12).replace(0, 1, u'N');
        QTest::addRow("%d-byte name, Save", Length)
            << QStringLiteral("long name %1").arg(Length) << "Save" << "" << QStringList{}
            << "%d/" + Name << Caption << false << Edited << true
            << Name << "file" << Edited << 0644 << "" << QStringList{Name};
        QTest::addRow("%d-byte name, Save As a new file, then Save", Length)
            << QStringLiteral("new long name %1").arg(Length) << "Save As, then Save" << Name << QStringList{}
            << "%d/" + Name << Caption << false << Edited << true
            << Name << "file" << Edited << NewFileMode << "" << QStringList{"a.txt", Name};
    }
    QTest::newRow("mode 0755, Save As over it: mode kept")
        << "mode 0755" << "Save As" << "b.txt"
        << QStringList{"Save As|b.txt already exists.\nDo you want to replace it?|&Yes"}
        << "%d/b.txt" << "B.txt" << false << Edited << true
        << "b.txt" << "file" << Edited << 0755 << "" << QStringList{"a.txt", "b.txt"};
}

void TestFaults::Fault()
{
    QFETCH(QString, Fault);
    QFETCH(QString, Command);
    QFETCH(QString, Chosen);
    QFETCH(QStringList, Boxes);
    QFETCH(QString, Target);
    QFETCH(QString, Kind);
    QFETCH(QByteArray, Bytes);
    QFETCH(int, Mode);
    QFETCH(QString, Link);

    Prepare(Fault, Command);
    if (QTest::currentTestFailed())
        return;
    const QByteArray TargetNative = QFile::encodeName(File(Target));
    struct stat Before {};
    const bool ExistedBefore = ::stat(TargetNative.constData(), &Before) == 0;

    bool CanClose = false;
    const auto CloseQuery = Form->OnCloseQuery;
    Form->OnCloseQuery = [&CanClose, CloseQuery](TObject* Sender, bool& Result) {
        CloseQuery(Sender, Result);
        CanClose = Result;
    };

    // The command, as the menu runs it: through Dispatch, which shows the default error report.
    if (Command == u"Open" || Command.startsWith(u"Save As"))
        WhenModal([this, Fault, Command, Chosen](QWidget* Modal) {
            ChooseFile(File(Chosen))(Modal);
            if (Command == u"Open")
                AfterChoice(Fault);
        });
    for (const QString& Box : Boxes) {
        const QString Button = Box.section(u'|', 2);
        WhenModal([this, Button](QWidget* Modal) {
            auto* MessageBox = qobject_cast<QMessageBox*>(Modal);
            Seen << (MessageBox ? MessageBox->windowTitle() + u'|' + MessageBox->text() + u'|' + Button
                                : QStringLiteral("not a message box: ") + Modal->metaObject()->className());
            ClickButton(Button)(Modal);
        });
    }
    {
        std::optional<TFileSizeLimit> FullDisk;
        if (Fault.startsWith(u"full disk"))
            FullDisk.emplace(4);
        if (Command == u"Open")
            Application->Dispatch([this] { Form->FileOpenClick(Form.get()); });
        else if (Command == u"Save")
            Application->Dispatch([this] { Form->FileSaveClick(Form.get()); });
        else if (Command == u"Save As")
            Application->Dispatch([this] { Form->FileSaveAsClick(Form.get()); });
        else if (Command == u"Save As, then Save") {
            Application->Dispatch([this] { Form->FileSaveAsClick(Form.get()); });
            Application->Dispatch([this] { Form->FileSaveClick(Form.get()); });
        }
        else if (Command == u"Close Yes")
            Application->Dispatch([this] { Form->FileCloseClick(Form.get()); });
        else if (Command == u"close query Yes")
            Form->Handle()->close();   // the window's close button; CanClose below is what the query answered
        else
            QFAIL("unknown command");
    }

    // The boxes.
    QStringList Expected;
    for (const QString& Box : Boxes)
        Expected << Expand(Box);
    QCOMPARE(Seen, Expected);
    QVERIFY(AllAnswered());

    // The page.
    QFETCH(QString, FileName);
    QCOMPARE(Form->TabSet1->TabIndex(), 0);
    QCOMPARE(Pages[0].FileName, Expand(FileName));
    QTEST(Form->TabSet1->Tabs()[0], "Caption");
    QTEST(Pages[0].Modified, "Modified");
    QTEST(Form->Memo1->Text().toByteArray(), "Text");
    QTEST(Form->Visible() && !CanClose, "WindowOpen");

    // The disk.
    struct stat After {};
    const bool Exists = ::lstat(TargetNative.constData(), &After) == 0;
    if (Kind == u"missing") {
        QVERIFY2(!Exists, "the file is there");
    } else {
        QVERIFY2(Exists, "the file is gone");
        QCOMPARE(int(After.st_mode & 07777), Mode);
        if (Kind == u"file") {
            QVERIFY2(S_ISREG(After.st_mode), "not a regular file");
            QFile F(File(Target));
            QVERIFY(F.open(QIODevice::ReadOnly));
            QCOMPARE(F.readAll(), Bytes);
        } else if (Kind == u"sparse") {
            QVERIFY(S_ISREG(After.st_mode));
            QVERIFY(qint64(After.st_size) > TMemo::Capacity());
        } else if (Kind == u"fifo") {
            QVERIFY2(S_ISFIFO(After.st_mode), "the FIFO was replaced");
        } else if (Kind == u"dir") {
            QVERIFY2(S_ISDIR(After.st_mode), "the folder was replaced");
        } else {
            QFAIL("unknown kind");
        }
        if (ExistedBefore) {   // the owner and group stay as they were
            QCOMPARE(After.st_uid, Before.st_uid);
            QCOMPARE(After.st_gid, Before.st_gid);
        }
    }
    if (!Link.isEmpty()) {
        const QByteArray LinkNative = QFile::encodeName(File(Link.section(QStringLiteral("->"), 0, 0)));
        char Text[PATH_MAX] = {};
        QVERIFY2(::readlink(LinkNative.constData(), Text, sizeof Text - 1) > 0, "the link was replaced");
        QCOMPARE(QString::fromLocal8Bit(Text), Link.section(QStringLiteral("->"), 1));
    }
    QDir Folder(Dir->path());
    QTEST(Folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
          "Files");
}

LISTAR_TEST_MAIN(TestFaults)
#include "TestFaults.moc"
