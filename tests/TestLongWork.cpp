// Long work (open and save) on a slowed reader and writer: the progress comes after 0.3 s and moves, the loop
// goes on meanwhile, input waits, Cancel leaves the page as it was, a save cannot be cancelled.
#include "pages/PageTable.h"
#include "platform/TLongWork.h"
#include "platform/edit/TTextBuffer.h"
#include "tests/TestSupport.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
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

private:
    QString File(const QString& Name) const { return Dir->filePath(Name); }
    void Write(const QString& Name, const QByteArray& Bytes);
    QByteArray Read(const QString& Name) const;
    // Opens Path through the file dialog, watching the progress; Then runs on the progress once it shows.
    void Open(const QString& Path, TSeen& Seen, std::function<void(QWidget*)> Then = {});
    // Starts watching: the ticks of a timer, and once the progress shows, its bar.
    void Watch(TSeen& Seen, QWidget* Progress);
    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<QTimer> Ticker;
};

void TestLongWork::init()
{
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

void TestLongWork::Write(const QString& Name, const QByteArray& Bytes)
{
    QFile F(File(Name));
    QVERIFY(F.open(QIODevice::WriteOnly));
    QCOMPARE(F.write(Bytes), Bytes.size());
}

QByteArray TestLongWork::Read(const QString& Name) const
{
    QFile F(File(Name));
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("(missing)");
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

void TestLongWork::Open(const QString& Path, TSeen& Seen, std::function<void(QWidget*)> Then)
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
    Ticker->start(20);
    const auto Choose = ChooseFile(Path);
    WhenModal([&Seen, Choose](QWidget* Dialog) {
        Seen.Started = Seen.Clock.elapsed();
        Choose(Dialog);
    });
    WhenModal([this, &Seen, Then](QWidget* Progress) {
        Watch(Seen, Progress);
        if (Then)
            Then(Progress);
    });
    // As the menu runs it: through Dispatch, which also takes a cancelled command's EAbort.
    Application->Dispatch([this] { Form->FileOpenClick(Form.get()); });
    Ticker->stop();
}

void TestLongWork::OpenShowsProgress()
{
    const QByteArray Bytes = Text(32, 'a');
    Write("big.txt", Bytes);
    TSeen Seen;
    Open(File("big.txt"), Seen);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView(Bytes));
    QCOMPARE(Form->TabSet1->Tabs()[0], QStringLiteral("Big.txt"));
    QVERIFY(!Pages[0].Modified);

    QVERIFY2(Seen.Shown >= 0, "no progress shown");
    QVERIFY2(Seen.Shown - Seen.Started >= TLongWork::ShowAfter - 10,
             qPrintable(QStringLiteral("shown after %1 ms").arg(Seen.Shown - Seen.Started)));
    QCOMPARE(Seen.Title, QStringLiteral("Листарь"));
    QCOMPARE(Seen.Label, QStringLiteral("Reading file"));
    QVERIFY(Seen.HasCancel);
    // The bar moves forward with the reading.
    QVERIFY(Seen.Values.size() >= 3);
    QVERIFY(std::is_sorted(Seen.Values.begin(), Seen.Values.end()));
    QVERIFY2(Seen.Values.front() < Seen.Values.back(), "the bar did not move");
    // The loop went on: the timer was never held up the way the whole read (1.3 s) would hold it, nor for
    // longer than a window may seem frozen.
    QVERIFY2(Seen.LongestGap < 500, qPrintable(QStringLiteral("longest gap %1 ms").arg(Seen.LongestGap)));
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
    Write("old.txt", "old text");
    TLongWork::OnStep = nullptr;
    WhenModal(ChooseFile(File("old.txt")));
    Form->FileOpenClick(Form.get());
    TLongWork::OnStep = [](qint64) { QThread::msleep(40); };
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("old text"));
    Write("big.txt", Text(32, 'b'));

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
    Write("big.txt", Bytes);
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
    Write("s.txt", Text(1, 'o'));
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
        DuringSave = Read("s.txt");
    });
    Form->FileSaveClick(Form.get());
    QVERIFY2(Seen.Shown >= TLongWork::ShowAfter - 10, qPrintable(QStringLiteral("shown at %1 ms").arg(Seen.Shown)));
    QCOMPARE(Seen.Title, QStringLiteral("Листарь"));
    QCOMPARE(Seen.Label, QStringLiteral("Writing file"));
    QVERIFY(!Seen.HasCancel);
    QCOMPARE(DuringSave, Text(1, 'o'));
    QCOMPARE(Read("s.txt"), Bytes);
    QVERIFY(!Pages[0].Modified);
}

void TestLongWork::ShortWorkShowsNothing()
{
    TLongWork::OnStep = nullptr;
    Write("small.txt", Text(16, 'd'));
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

LISTAR_TEST_MAIN(TestLongWork)
#include "TestLongWork.moc"
