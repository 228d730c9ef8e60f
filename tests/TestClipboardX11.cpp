// Text that another program offers on a real X server: xclip owns the clipboard (or the primary selection) and
// serves a file, as a user's other program does. The paste reads UTF8_STRING's bytes itself and gives what Qt's
// own reading of the text gives; any other target is Qt's to read; an owner that falls silent or dies mid-way
// leaves nothing to paste and never hangs the program.
#include "platform/TClipboard.h"
#include "platform/TMemo.h"
#include "platform/TX11Selection.h"
#include "tests/TestSupport.h"
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <atomic>
#include <csignal>
#include <thread>

namespace {

// An X server of the test's own. Xvfb picks a display number that is free here, yet another server on the
// machine may answer on it (its socket in the abstract namespace, which other programs share): a screen of an
// odd size tells ours, and a server that is not reached is started again.
class TServer {
public:
    ~TServer() { Stop(); }
    // Whether a server was started that a client can reach.
    bool Start()
    {
        const QString Screen = QStringLiteral("1031x717x24");
        for (int Attempt = 0; Attempt < 5; ++Attempt) {
            Stop();
            FProcess.setStandardErrorFile(QProcess::nullDevice());
            FProcess.start(QStringLiteral("Xvfb"),
                           {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), Screen});
            if (!FProcess.waitForStarted() || !QTest::qWaitFor([&] { return FProcess.canReadLine(); }, 20000))
                continue;
            FDisplay = ":" + FProcess.readLine().trimmed();
            QProcess Client;
            Client.setProcessEnvironment(Environment());
            Client.start(QStringLiteral("xdpyinfo"));
            if (Client.waitForFinished() && Client.exitStatus() == QProcess::NormalExit && Client.exitCode() == 0 &&
                Client.readAllStandardOutput().contains(" " + Screen.section(u'x', 0, 1).toLatin1() + " pixels"))
                return true;
        }
        return false;
    }
    QByteArray Display() const { return FDisplay; }
    // The test's environment with DISPLAY naming this server.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment Result = QProcessEnvironment::systemEnvironment();
        Result.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(FDisplay));
        return Result;
    }

private:
    void Stop()
    {
        FProcess.kill();
        FProcess.waitForFinished();
    }
    QProcess FProcess;
    QByteArray FDisplay;
};

// Bytes of Count times Unit.
QByteArray Times(qsizetype Count, QByteArrayView Unit)
{
    return Unit.toByteArray().repeated(Count);
}

// The bytes a process has written so far (to the X server, for xclip and for this one).
qint64 Written(pid_t Pid)
{
    QFile Io(QStringLiteral("/proc/%1/io").arg(Pid));
    if (!Io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& Line : Io.readAll().split('\n'))
        if (Line.startsWith("wchar:"))
            return Line.mid(6).trimmed().toLongLong();
    return -1;
}

// What another program reads of the clipboard as Target (xclip, which takes a long text in pieces), while the
// event loop runs to answer it.
QByteArray PeerRead(const QString& Target)
{
    QProcess Xclip;
    Xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-t"), Target});
    if (!Xclip.waitForStarted())
        return "xclip did not start";
    QByteArray Out;
    for (int Wait = 0; Wait < 1200 && Xclip.state() != QProcess::NotRunning; ++Wait) {
        QTest::qWait(25);
        Out += Xclip.readAllStandardOutput();
    }
    return Out + Xclip.readAllStandardOutput();
}

// The environment variable that makes ServePeer the other running copy: the file whose text it copies.
constexpr const char* PeerText = "LISTAR_PEER_TEXT";

} // namespace

class TestClipboardX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void Utf8Prefix_data();
    void Utf8Prefix();
    void Utf8PrefixAgreesWithQString();
    void Incoming_data();
    void Incoming();
    void Limit_data();
    void Limit();
    void OwnerFails_data();
    void OwnerFails();
    void PasteIsOneStep();
    void ReadFromQtsServer();
    void CopyKeepsBytes_data();
    void CopyKeepsBytes();
    void TwoCopies_data();
    void TwoCopies();
    void ServePeer();
    void TransferOutlivesOffer_data();
    void TransferOutlivesOffer();
};

void TestClipboardX11::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
}

void TestClipboardX11::Utf8Prefix_data()
{
    // Each fault after runs of text long enough to be checked many bytes at a time, and at the edges of a run.
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<qsizetype>("Prefix");   // how many bytes are whole characters
    const QByteArray Latin = Times(5, "abcdefg "), Russian = Times(5, "жизнь "), Mixed = Times(4, "ab ёж, ");
    QTest::newRow("ASCII") << Latin << Latin.size();
    QTest::newRow("two-byte text") << Russian << Russian.size();
    QTest::newRow("three- and four-byte text") << Mixed + "€😀" + Mixed << Mixed.size() * 2 + 7;
    QTest::newRow("lead without follower, ASCII after") << Latin + "\xd0" "abcdefghijklmnopq" << Latin.size();
    QTest::newRow("lead without follower, a lead after") << Russian + "\xd0\xd0\xb6" + Russian << Russian.size();
    QTest::newRow("follower without lead") << Russian + "\x80" + Russian << Russian.size();
    QTest::newRow("follower after ASCII") << Latin + "a\xb6" + Latin << Latin.size() + 1;
    QTest::newRow("C0 overlong lead") << Russian + "\xc0\x80" + Russian << Russian.size();
    QTest::newRow("C1 overlong lead") << Russian + "\xc1\xbf" + Russian << Russian.size();
    QTest::newRow("F5 lead") << Latin + "\xf5\x80\x80\x80" + Latin << Latin.size();
    QTest::newRow("three-byte overlong") << Mixed + "\xe0\x9f\xbf" + Mixed << Mixed.size();
    QTest::newRow("surrogate") << Mixed + "\xed\xb0\x80" + Mixed << Mixed.size();
    QTest::newRow("four-byte overlong") << Mixed + "\xf0\x8f\xbf\xbf" << Mixed.size();
    QTest::newRow("above U+10FFFF") << Mixed + "\xf4\x90\x80\x80" << Mixed.size();
    QTest::newRow("two-byte character cut at the end") << Russian + "\xd0" << Russian.size();
    QTest::newRow("last of sixteen a lead, cut") << QByteArray("abcdefghijklmno\xd0") << qsizetype(15);
    QTest::newRow("last of sixteen a lead, followed") << QByteArray("abcdefghijklmno\xd0\xb6") << qsizetype(17);
    QTest::newRow("last of sixteen a lead, ASCII after")
        << QByteArray("abcdefghijklmno\xd0" "abcdefghijklmnop") << qsizetype(15);
    QTest::newRow("three-byte character cut at the end") << Russian + "\xe2\x82" << Russian.size();
    QTest::newRow("empty") << QByteArray() << qsizetype(0);
}

void TestClipboardX11::Utf8Prefix()
{
    QFETCH(QByteArray, Text);
    QTEST(X11Selection::Utf8Prefix(Text.constData(), Text.size()), "Prefix");
}

void TestClipboardX11::Utf8PrefixAgreesWithQString()
{
    // Random texts from pieces of characters, whole and broken: the bytes pass as they are exactly when QString
    // would give them back unchanged (a leading byte-order mark aside, which it drops).
    // Mostly whole characters, so that long runs are checked many bytes at a time; now and then a broken one.
    const QByteArrayView Whole[] = {"a", " ", "\n", "ж", "ё", "abcdefghijklmnop", "€", "😀"};
    const QByteArrayView Broken[] = {"\xd0", "\xb6", "\xe2\x82", "\xf0\x9f", "\xc0\x80", "\xed\xa0\x80",
                                     "\xef\xbf\xbf", "\xf4\x90\x80\x80", "\xff"};
    quint32 Seed = 12345;
    const auto Next = [&](quint32 Below) {
        Seed = Seed * 1103515245u + 12345u;
        return (Seed >> 8) % Below;
    };
    for (int Round = 0; Round < 20000; ++Round) {
        QByteArray Text = "x";
        for (quint32 Count = Next(60); Count > 0; --Count)
            Text += Next(24) == 0 ? Broken[Next(std::size(Broken))] : Whole[Next(std::size(Whole))];
        const bool Same = QString::fromUtf8(Text).toUtf8() == Text;
        if ((X11Selection::Utf8Prefix(Text.constData(), Text.size()) == Text.size()) != Same)
            QFAIL(qPrintable("disagree on " + Text.toHex()));
    }
}

void TestClipboardX11::Incoming_data()
{
    QTest::addColumn<QByteArray>("Offered");
    QTest::addColumn<QString>("Target");
    QTest::addColumn<int>("Mode");
    QTest::addColumn<bool>("ReadHere");   // whether the bytes come over our own connection, not through Qt
    QTest::addColumn<bool>("Utf8Only");
    QTest::addColumn<QByteArray>("Pasted");   // what the paste takes, line breaks as they came

    const QString Utf8 = QStringLiteral("UTF8_STRING");
    const int Board = QClipboard::Clipboard;
    const QByteArray Bad = "\xef\xbf\xbd";   // U+FFFD, as QString puts it for bytes that are not UTF-8
    QTest::newRow("LF text") << QByteArray("one\ntwo\n") << Utf8 << Board << true << true
                             << QByteArray("one\ntwo\n");
    QTest::newRow("Cyrillic, CR LF, lone CR") << QByteArray("один\r\nдва\rтри") << Utf8 << Board << true << true
                                              << QByteArray("один\r\nдва\rтри");
    QTest::newRow("NUL inside kept") << QByteArray("x\0y", 3) << Utf8 << Board << true << true
                                     << QByteArray("x\0y", 3);
    QTest::newRow("one NUL at the end dropped") << QByteArray("xy\0\0", 4) << Utf8 << Board << true << true
                                                << QByteArray("xy\0", 3);
    QTest::newRow("leading byte-order mark dropped") << QByteArray("\xef\xbb\xbf" "abc") << Utf8 << Board << true
                                                     << true << QByteArray("abc");
    QTest::newRow("byte-order mark inside kept") << QByteArray("x\xef\xbb\xbf") << Utf8 << Board << true << true
                                                 << QByteArray("x\xef\xbb\xbf");
    QTest::newRow("noncharacter kept") << QByteArray("a\xef\xbf\xbf" "b") << Utf8 << Board << true << true
                                       << QByteArray("a\xef\xbf\xbf" "b");
    QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x98\x80!") << Utf8 << Board << true << true
                                         << QByteArray("\xf0\x9f\x98\x80!");
    QTest::newRow("invalid byte replaced") << QByteArray("a\xff" "b") << Utf8 << Board << true << false
                                           << "a" + Bad + "b";
    QTest::newRow("overlong form replaced") << QByteArray("a\xc0\xaf") << Utf8 << Board << true << false
                                            << "a" + Bad + Bad;
    QTest::newRow("surrogate replaced") << QByteArray("\xed\xa0\x80z") << Utf8 << Board << true << false
                                        << Bad + Bad + Bad + "z";
    QTest::newRow("cut character at the end") << QByteArray("ab\xd0") << Utf8 << Board << true << false
                                              << "ab" + Bad;
    // Over a megabyte xclip sends a piece at a time; a piece of an odd size cuts a two-byte character.
    QTest::newRow("3 MB in pieces, characters cut between them")
        << Times(300000, "жжж\nжж\r\n") << Utf8 << Board << true << true << Times(300000, "жжж\nжж\r\n");
    QTest::newRow("3 MB in pieces, a byte not UTF-8 in the second")
        << Times(150000, "abcdef\n") + "\xfe" + Times(300000, "ghijk\n") << Utf8 << Board << true << false
        << Times(150000, "abcdef\n") + Bad + Times(300000, "ghijk\n");
    QTest::newRow("3 MB in pieces, cut character at the end")
        << Times(500000, "abcde\n") + "\xe2\x82" << Utf8 << Board << true << false
        << Times(500000, "abcde\n") + Bad + Bad;
    QTest::newRow("primary selection") << QByteArray("middle\nclick") << Utf8 << int(QClipboard::Selection) << true
                                       << true << QByteArray("middle\nclick");
    QTest::newRow("Latin-1 STRING, through Qt") << QByteArray("caf\xe9") << QStringLiteral("STRING") << Board
                                                << false << false << QByteArray("café");
}

void TestClipboardX11::Incoming()
{
    QFETCH(QByteArray, Offered);
    QFETCH(QString, Target);
    QFETCH(int, Mode);
    QFETCH(bool, ReadHere);
    QFETCH(bool, Utf8Only);
    QFETCH(QByteArray, Pasted);
    const auto Selection = QClipboard::Mode(Mode);
    TOwner Owner(Offered, Target, Selection);
    QVERIFY(Owner.Serving());

    QByteArray Bytes;
    bool WellFormed = !Utf8Only;
    const auto Result = X11Selection::ReadUtf8(Selection == QClipboard::Clipboard ? "CLIPBOARD" : "PRIMARY", Bytes,
                                               WellFormed);
    QCOMPARE(Result, ReadHere ? X11Selection::TResult::Read : X11Selection::TResult::NotOffered);
    if (ReadHere) {
        QCOMPARE(Bytes.size(), Offered.size());
        QVERIFY(Bytes == Offered);
        QCOMPARE(WellFormed, Utf8Only);
    }
    const QByteArray Incoming = Clipboard::Incoming(Selection);
    QCOMPARE(Incoming.size(), Pasted.size());
    QVERIFY(Incoming == Pasted);
    // What Qt's own reading of the text gives.
    QVERIFY(Incoming == QGuiApplication::clipboard()->text(Selection).toUtf8());
}

void TestClipboardX11::Limit_data()
{
    // A text longer than the limit is refused (a paste of more than the memory there is), whole or in pieces.
    QTest::addColumn<qsizetype>("Size");
    QTest::addColumn<qsizetype>("Limit");
    QTest::addColumn<bool>("Taken");
    QTest::newRow("short, at the limit") << qsizetype(1000) << qsizetype(1000) << true;
    QTest::newRow("short, over the limit") << qsizetype(1000) << qsizetype(999) << false;
    const qsizetype Long = qsizetype(3) << 20;
    QTest::newRow("in pieces, at the limit") << Long << Long << true;
    QTest::newRow("in pieces, over the limit") << Long << Long - 1 << false;
}

void TestClipboardX11::Limit()
{
    QFETCH(qsizetype, Size);
    QFETCH(qsizetype, Limit);
    QFETCH(bool, Taken);
    // An owner may give up serving once a transfer is left unfinished (xclip does): one for each read.
    TOwner Owner(Times(Size / 4, "abc\n"), QStringLiteral("UTF8_STRING"));
    QVERIFY(Owner.Serving());
    QByteArray Bytes;
    bool Utf8Only = false;
    const auto Result =
        X11Selection::ReadUtf8("CLIPBOARD", Bytes, Utf8Only, X11Selection::DefaultTimeoutMs, Limit);
    QCOMPARE(Result, Taken ? X11Selection::TResult::Read : X11Selection::TResult::TooLong);
    QCOMPARE(Bytes.size(), Taken ? Size : 0);
    TOwner Again(Times(Size / 4, "abc\n"), QStringLiteral("UTF8_STRING"));
    QVERIFY(Again.Serving());
    bool Over = false;
    QCOMPARE(Clipboard::Incoming(QClipboard::Clipboard, Limit, &Over).size(), Taken ? Size : 0);
    QCOMPARE(Over, !Taken);
}

void TestClipboardX11::OwnerFails_data()
{
    QTest::addColumn<QString>("Fault");
    QTest::newRow("owner stopped, never answers") << "stopped";
    QTest::newRow("owner killed before it answers") << "killed before";
    QTest::newRow("owner killed mid-transfer") << "killed mid-way";
}

void TestClipboardX11::OwnerFails()
{
    QFETCH(QString, Fault);
    const qsizetype Size = qsizetype(40) << 20;
    TOwner Owner(Times(Size / 8, "1234567\n"), QStringLiteral("UTF8_STRING"));
    QVERIFY(Owner.Serving());
    const pid_t Pid = Owner.Pid();
    if (Fault != "killed mid-way")
        QCOMPARE(::kill(Pid, SIGSTOP), 0);
    // Killed from beside the read: before xclip answers, or once it has sent a few megabytes.
    std::atomic<bool> Done = false;
    std::thread Killer([&] {
        if (Fault == "stopped")
            return;
        const qint64 Start = Written(Pid);
        while (!Done && Fault == "killed mid-way" && Written(Pid) - Start < (qint64(4) << 20))
            std::this_thread::yield();
        if (Fault == "killed before")
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(Pid, SIGKILL);
    });
    // A silent owner is given up on after the timeout; a dead one at once, long before it.
    const int TimeoutMs = Fault == "stopped" ? 300 : 60000;
    QElapsedTimer Clock;
    Clock.start();
    QByteArray Bytes;
    bool Utf8Only = true;
    const auto Result = X11Selection::ReadUtf8("CLIPBOARD", Bytes, Utf8Only, TimeoutMs);
    const qint64 Took = Clock.elapsed();
    Done = true;
    Killer.join();
    QCOMPARE(Result, X11Selection::TResult::Failed);
    QVERIFY(Bytes.isEmpty());
    QVERIFY2(Took < TimeoutMs / 2 || Fault == "stopped", qPrintable(QString::number(Took)));
    if (Fault == "stopped")
        ::kill(Pid, SIGCONT);
}

void TestClipboardX11::PasteIsOneStep()
{
    // A long text replaces the selection with its line breaks made CR LF, and one undo takes it back.
    const auto Form = NewMainForm();
    TMemo& Memo = *Form->Memo1;
    Memo.LoadText("keep\r\nthis");
    const QByteArray Offered = Times(200000, "строка\nline\r") + "end";
    TOwner Owner(Offered, QStringLiteral("UTF8_STRING"));
    QVERIFY(Owner.Serving());
    Memo.SetSelection(2, 2);
    Form->EditPasteClick(Form.get());
    const QByteArray Expected = "ke" + Times(200000, "строка\r\nline\r\n") + "end\r\nthis";
    QCOMPARE(Memo.Text().size(), Expected.size());
    QVERIFY(Memo.Text() == QByteArrayView(Expected));
    QTest::keyClick(Memo.Handle(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(Memo.Text() == QByteArrayView("keep\r\nthis"));
}

void TestClipboardX11::ReadFromQtsServer()
{
    // A second X server, with an owner of its own, and DISPLAY naming it once Qt has connected to the first: the
    // paste reads from the server the program shows on.
    TServer Server;
    QVERIFY(Server.Start());
    const QByteArray Other = Server.Display();
    const QProcessEnvironment Environment = Server.Environment();
    const TOwner OtherOwner("other server", QStringLiteral("UTF8_STRING"), QClipboard::Clipboard, Environment);
    QVERIFY(QTest::qWaitFor([&] {
        QProcess Peer;
        Peer.setProcessEnvironment(Environment);
        Peer.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                             QStringLiteral("clipboard")});
        return Peer.waitForFinished() && Peer.readAllStandardOutput() == "other server";
    }, 20000));
    TOwner Owner("this server", QStringLiteral("UTF8_STRING"));
    QVERIFY(Owner.Serving());

    const QByteArray Display = qgetenv("DISPLAY");
    qputenv("DISPLAY", Other);
    const auto Restore = qScopeGuard([&] { qputenv("DISPLAY", Display); });
    QByteArray Bytes;
    bool Utf8Only = false;
    const auto Result = X11Selection::ReadUtf8("CLIPBOARD", Bytes, Utf8Only);
    const QByteArray Incoming = Clipboard::Incoming();
    QCOMPARE(Result, X11Selection::TResult::Read);
    QCOMPARE(Bytes, QByteArray("this server"));
    QCOMPARE(Incoming, QByteArray("this server"));
}

void TestClipboardX11::CopyKeepsBytes_data()
{
    // Text as the editor holds it; what another program gets as UTF-8; an edit between the copy and the paste.
    QTest::addColumn<QByteArray>("Held");
    QTest::addColumn<QByteArray>("Others");
    QTest::addColumn<QString>("Edit");
    const QByteArray Bad = "\xef\xbf\xbd";
    const QByteArray Broken = "a\xff\xfe b\xc0\xaf\r\nz\xe2\x82";
    const QByteArray BrokenOut = "a" + Bad + Bad + " b" + Bad + Bad + "\nz" + Bad;
    QTest::newRow("bytes not UTF-8") << Broken << BrokenOut << "none";
    QTest::newRow("leading UTF-8 byte-order mark") << QByteArray("\xef\xbb\xbf" "abc\r\ndef")
                                                   << QByteArray("\xef\xbb\xbf" "abc\ndef") << "none";
    // A UTF-16 file "hi", CR LF as the editor loads it (each of its CR and LF bytes a line break of its own).
    QTest::newRow("UTF-16 byte-order mark") << QByteArray("\xff\xfeh\0i\0\r\n\0\r\n\0", 12)
                                            << Bad + Bad + QByteArray("h\0i\0\n\0\n\0", 8) << "none";
    QTest::newRow("typed into after the copy") << Broken << BrokenOut << "typed";
    QTest::newRow("deleted across after the copy") << Broken << BrokenOut << "deleted";
    // Long enough to go to other programs a piece at a time, pieces cut inside characters and line breaks.
    const QByteArray Long = Times(150000, "жж\xff\r\nab€");
    QTest::newRow("3 MB in pieces") << Long << Times(150000, "жж" + Bad + "\nab€") << "none";
}

void TestClipboardX11::CopyKeepsBytes()
{
    // Copied on one page and pasted into another, the bytes come back exactly; another program gets UTF-8
    // with LF line breaks, or our exact bytes through our own target.
    QFETCH(QByteArray, Held);
    QFETCH(QString, Edit);
    const auto Form = NewMainForm();
    TMemo& Memo = *Form->Memo1;
    Memo.LoadText(Held);
    QVERIFY(Memo.Text() == QByteArrayView(Held));
    Memo.SetSelection(0, Held.size());
    Form->EditCopyClick(Form.get());
    QTEST(PeerRead(QStringLiteral("UTF8_STRING")), "Others");
    QVERIFY(PeerRead(Clipboard::ExactFormat) == Held);
    if (Edit == "typed") {
        Memo.SetSelection(3, 0);
        TypeText(Memo.Handle(), QStringLiteral("typed"));
    } else if (Edit == "deleted") {
        Memo.SetSelection(2, 6);
        QTest::keyClick(Memo.Handle(), Qt::Key_Delete);
    }
    QCOMPARE(Memo.Text() == QByteArrayView(Held), Edit == "none");
    Form->FileNewClick(Form.get());
    PressTab(*Form, 1);
    QVERIFY(Memo.Text().isEmpty());
    Form->EditPasteClick(Form.get());
    QCOMPARE(Memo.Text().size(), Held.size());
    QVERIFY(Memo.Text() == QByteArrayView(Held));
    QTEST(PeerRead(QStringLiteral("UTF8_STRING")), "Others");
    QCOMPARE(X11Selection::Serving(), 0);   // every transfer ended
}

void TestClipboardX11::TwoCopies_data()
{
    QTest::addColumn<QByteArray>("Held");
    QTest::addColumn<bool>("Pieces");
    QTest::newRow("bytes not UTF-8, byte-order marks")
        << QByteArray("\xef\xbb\xbfone\r\n\xff\xfe\0t\xc0wo\r\n", 17) << false;
    QTest::newRow("8 MB in pieces") << Times(400000, "\xff\xfeстрока\r\nx") << true;
}

void TestClipboardX11::TwoCopies()
{
    // Another running copy of the program copies a text; this one pastes it byte for byte.
    QFETCH(QByteArray, Held);
    QTemporaryDir Dir;
    const QString Text = Dir.filePath(QStringLiteral("held.txt"));
    {
        QFile File(Text);
        QVERIFY(File.open(QIODevice::WriteOnly) && File.write(Held) == Held.size());
    }
    QClipboard* Board = QGuiApplication::clipboard();
    Board->setText(QStringLiteral("ours"));
    QProcess Peer;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QString::fromLatin1(PeerText), Text);
    Peer.setProcessEnvironment(Environment);
    Peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("ServePeer")});
    const auto Stop = qScopeGuard([&] {
        QFile(Text + ".done").open(QIODevice::WriteOnly);
        if (!Peer.waitForFinished(20000))
            Peer.kill();
    });
    QVERIFY(Peer.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return !Board->ownsClipboard(); }, 20000));
    const QMimeData* Data = Board->mimeData();
    QVERIFY(Data && Data->formats().contains(Clipboard::ExactFormat));
    const QByteArray Pasted = Clipboard::Incoming();
    QCOMPARE(Pasted.size(), Held.size());
    QVERIFY(Pasted == Held);
    // What the other copy offers other programs is UTF-8.
    const QByteArray Others = PeerRead(QStringLiteral("UTF8_STRING"));
    QVERIFY(Others == Clipboard::Outgoing(Held));
    QCOMPARE(X11Selection::Utf8Prefix(Others.constData(), Others.size()), Others.size());
}

void TestClipboardX11::ServePeer()
{
    // The other running copy for TwoCopies: it copies the text of the file named, and serves it until told to
    // stop (by a file beside it).
    const QString Text = qEnvironmentVariable(PeerText);
    if (Text.isEmpty())
        QSKIP("Run by TwoCopies as the other copy of the program.");
    const auto Form = NewMainForm();
    Form->Memo1->LoadFromFile(Text);
    Form->Memo1->SetSelection(0, Form->Memo1->Text().size());
    Form->EditCopyClick(Form.get());
    QVERIFY(QGuiApplication::clipboard()->ownsClipboard());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(Text + ".done"); }, 60000));
}

void TestClipboardX11::TransferOutlivesOffer_data()
{
    // What happens to our offer while another program is reading it a piece at a time, and whether that program
    // then gets the whole text as it was offered, or none of it (never a part passed for the whole).
    QTest::addColumn<QString>("Change");
    QTest::addColumn<int>("Mode");
    QTest::addColumn<bool>("Whole");
    const int Board = QClipboard::Clipboard, Primary = QClipboard::Selection;
    QTest::newRow("another program takes the clipboard") << "taken" << Board << true;
    QTest::newRow("another text copied") << "copied" << Board << true;
    QTest::newRow("typed into the copied text") << "typed into" << Board << true;
    QTest::newRow("the page's text replaced") << "replaced" << Board << true;
    QTest::newRow("another program takes it, then typed into") << "taken, typed into" << Board << false;
    QTest::newRow("primary, typed before it") << "typed before" << Primary << true;
    QTest::newRow("primary, typed into") << "typed into" << Primary << false;
}

void TestClipboardX11::TransferOutlivesOffer()
{
    QFETCH(QString, Change);
    QFETCH(int, Mode);
    QFETCH(bool, Whole);
    const auto Selection = QClipboard::Mode(Mode);
    const auto Form = NewMainForm();
    TMemo& Memo = *Form->Memo1;
    // Numbered lines, so that bytes read from the wrong place show.
    QByteArray Held;
    for (int Line = 0; Line < 700000; ++Line)
        Held += QByteArray::number(Line).rightJustified(10, '0') + "\r\n";
    Memo.LoadText("head\r\n" + Held + "tail");
    Memo.SetSelection(6, Held.size());   // offered to the primary selection
    if (Selection == QClipboard::Clipboard)
        Form->EditCopyClick(Form.get());
    const qint64 Before = Written(::getpid());
    QProcess Peer;
    Peer.start(QStringLiteral("xclip"),
               {QStringLiteral("-o"), QStringLiteral("-selection"),
                Selection == QClipboard::Clipboard ? QStringLiteral("clipboard") : QStringLiteral("primary"),
                QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
    QVERIFY(Peer.waitForStarted());
    const auto Stop = qScopeGuard([&] {
        Peer.kill();
        Peer.waitForFinished();
    });
    // Some megabytes sent, the peer is held still while the offer changes, so that the transfer is under way.
    const pid_t Pid = pid_t(Peer.processId());
    QVERIFY(QTest::qWaitFor([&] { return Written(::getpid()) - Before > (qint64(2) << 20); }, 60000));
    QCOMPARE(::kill(Pid, SIGSTOP), 0);
    QVERIFY(X11Selection::Serving() > 0);

    std::unique_ptr<TOwner> Other;
    if (Change.startsWith("taken")) {
        Other = std::make_unique<TOwner>("another program's", QStringLiteral("UTF8_STRING"));
        QVERIFY(Other->Serving());
    } else if (Change == "copied") {
        Memo.SetSelection(0, 4);
        Form->EditCopyClick(Form.get());
    } else if (Change == "replaced") {
        Memo.LoadText("another text");
    }
    if (Change.endsWith("typed into")) {
        Memo.SetSelection(100, 0);
        TypeText(Memo.Handle(), QStringLiteral("typed"));
    } else if (Change == "typed before") {
        Memo.SetSelection(2, 0);
        TypeText(Memo.Handle(), QStringLiteral("typed"));
    }
    QVERIFY(X11Selection::Serving() > 0);
    QCOMPARE(::kill(Pid, SIGCONT), 0);
    if (Whole) {
        QVERIFY(QTest::qWaitFor([&] { return Peer.state() == QProcess::NotRunning; }, 60000));
        const QByteArray Read = Peer.readAllStandardOutput();
        QCOMPARE(Read.size(), Held.size() / 12 * 11);
        QVERIFY(Read == Clipboard::Outgoing(Held));
    } else {
        // The transfer ends unfinished at the peer's next request: it gets no last piece, so it is still
        // waiting, with nothing written.
        QVERIFY(QTest::qWaitFor([] { return X11Selection::Serving() == 0; }, 20000));
        QTest::qWait(1000);
        QCOMPARE(Peer.state(), QProcess::Running);
        QVERIFY(Peer.readAllStandardOutput().isEmpty());
    }
    QCOMPARE(X11Selection::Serving(), 0);
}

LISTAR_TEST_MAIN(TestClipboardX11)
#include "TestClipboardX11.moc"
