// The edit control's model alone, no widgets: loading and its line breaks, the line index, undo steps, character
// and word boundaries, capacity; and thousands of random edits against a plain byte string.
#include "platform/Exception.h"
#include "platform/edit/TTextBuffer.h"
#include "platform/edit/TUndoStack.h"
#include "platform/edit/CaretUnits.h"
#include "tests/TEditModel.h"
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <fcntl.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

std::vector<qsizetype> StartsOf(const QByteArray& Text)
{
    std::vector<qsizetype> Starts{0};
    for (qsizetype P = Text.indexOf('\n'); P >= 0; P = Text.indexOf('\n', P + 1))
        Starts.push_back(P + 1);
    Starts.push_back(Text.size());
    return Starts;
}

std::vector<qsizetype> StartsOf(const TTextBuffer& Buffer)
{
    std::vector<qsizetype> Starts;
    for (qsizetype Line = 0; Line <= Buffer.Lines().Count(); ++Line)
        Starts.push_back(Buffer.Lines().Start(Line));
    return Starts;
}

// A file descriptor closed at the end of the scope.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() { if (FFd >= 0) ::close(FFd); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// Records what the buffer tells its listeners.
class TRecorder : public TTextBuffer::TListener {
public:
    void TextChanged(qsizetype Offset, qsizetype Removed, qsizetype Inserted) override
    {
        Calls.push_back({Offset, Removed, Inserted});
    }
    std::vector<std::array<qsizetype, 3>> Calls;
};

// Makes a listener (itself or another) stop listening when told of an insert (Removing: of a delete).
class TLeaver : public TTextBuffer::TListener {
public:
    TLeaver(const TTextBuffer& Buffer, bool Removing) : FBuffer(Buffer), FRemoving(Removing) {}
    void TextRemoving(qsizetype, qsizetype) override
    {
        if (FRemoving)
            Leave();
    }
    void TextChanged(qsizetype, qsizetype, qsizetype) override
    {
        ++Told;
        if (!FRemoving)
            Leave();
    }
    TTextBuffer::TListener* Whom = this;
    int Told = 0;

private:
    void Leave()
    {
        if (Whom)
            FBuffer.RemoveListener(std::exchange(Whom, nullptr));
    }
    const TTextBuffer& FBuffer;
    bool FRemoving;
};

// What the machine has free, as the history in the memory tests sees it.
qsizetype TestFreeMemory = 0;

} // namespace

class TestEditBuffer : public QObject {
    Q_OBJECT

private slots:
    void Load_data();
    void Load();
    void CapacityRefusedBeforeReading();
    void CapacityAfterWidening();
    void CapacityOfAStream();
    void LargeDeleteGivesMemoryBack();
    void LoadedTextIsOneMapping();
    void SlicedEditsKeepTheTextWhole_data();
    void SlicedEditsKeepTheTextWhole();
    void LineBreakPairs_data();
    void LineBreakPairs();
    void Listeners();
    void ListenerLeavesWhileTold_data();
    void ListenerLeavesWhileTold();
    void UndoSteps_data();
    void UndoSteps();
    void UndoMemory_data();
    void UndoMemory();
    void Characters_data();
    void Characters();
    void Words_data();
    void Words();
    void WordsLookOnlyNearby();
    void RandomEdits();
    void LineStartsPast4GiB();
    void WideningGivesTheNarrowStartsBack();
};

void TestEditBuffer::Load_data()
{
    QTest::addColumn<QByteArray>("Input");
    QTest::addColumn<QByteArray>("Expected");
    const qsizetype Block = TTextBuffer::ReadBlock;
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("no break") << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone LF") << QByteArray("a\nb") << QByteArray("a\r\nb");
    QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArray("a\r\nb");
    QTest::newRow("LF CR is two") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb");
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QByteArray("a\r\n\r\nb");
    QTest::newRow("CR at end") << QByteArray("a\r") << QByteArray("a\r\n");
    QTest::newRow("LF at start") << QByteArray("\nz") << QByteArray("\r\nz");
    QTest::newRow("only breaks") << QByteArray("\n\n\r\r\n\r") << QByteArray("\r\n\r\n\r\n\r\n\r\n");
    QTest::newRow("NULs") << QByteArray("a\0\nb\0", 5) << QByteArray("a\0\r\nb\0", 6);
    QTest::newRow("invalid bytes") << QByteArray("\xFF\xC3\n\x80\xED\xA0\x80") << QByteArray("\xFF\xC3\r\n\x80\xED\xA0\x80");
    QTest::newRow("CR LF straddles a read block") << QByteArray(Block - 1, 'a') + "\r\nb"
                                                  << QByteArray(Block - 1, 'a') + "\r\nb";
    QTest::newRow("lone CR ends a read block") << QByteArray(Block - 1, 'a') + "\rb"
                                               << QByteArray(Block - 1, 'a') + "\r\nb";
    QTest::newRow("lone LF starts a read block") << QByteArray(Block, 'a') + "\nb"
                                                 << QByteArray(Block, 'a') + "\r\nb";
    QByteArray Mixed;
    const char* const Kinds[] = {"\r\n", "\n", "\r", "\n\r", "\r\r\n"};
    for (int I = 0; Mixed.size() < 3 * Block; ++I)
        Mixed += QByteArray("line ") + QByteArray::number(I) + Kinds[I % 5] + QByteArray(I % 97, 'x');
    QTest::newRow("every kind over several blocks") << Mixed << TEditModel::Normalized(Mixed);
}

void TestEditBuffer::Load()
{
    QFETCH(QByteArray, Input);
    QFETCH(QByteArray, Expected);
    const auto Check = [&](const TTextBuffer& Buffer, const char* From) {
        QVERIFY2(Buffer.Text() == Expected, From);
        QVERIFY2(StartsOf(Buffer) == StartsOf(Expected), From);
    };

    TTextBuffer FromBytes;
    FromBytes.Insert(0, "left over\n");
    FromBytes.Load(Input);
    Check(FromBytes, "from bytes");

    QTemporaryDir Folder;
    QFile File(Folder.filePath("text"));
    QVERIFY(File.open(QIODevice::WriteOnly) && File.write(Input) == Input.size());
    File.close();
    TFd Fd(::open(QFile::encodeName(File.fileName()).constData(), O_RDONLY));
    QVERIFY(Fd.Get() >= 0);
    TTextBuffer FromFile;
    FromFile.Load(Fd.Get());
    Check(FromFile, "from a file");

    // A pipe gives the bytes in pieces of its own size, and no size beforehand.
    int Pipe[2];
    QVERIFY(::pipe(Pipe) == 0);
    TFd Reader(Pipe[0]);
    std::thread Writer([&] {
        for (qsizetype Done = 0; Done < Input.size();) {
            const ssize_t Wrote = ::write(Pipe[1], Input.constData() + Done, size_t(Input.size() - Done));
            if (Wrote <= 0)
                break;
            Done += Wrote;
        }
        ::close(Pipe[1]);
    });
    TTextBuffer FromPipe;
    FromPipe.Load(Reader.Get());
    Writer.join();
    Check(FromPipe, "from a pipe");
}

void TestEditBuffer::CapacityRefusedBeforeReading()
{
    // A sparse file: as large as the machine's free memory and 1 GiB more, on no disk space at all.
    QTemporaryDir Folder;
    const QByteArray Name = QFile::encodeName(Folder.filePath("huge"));
    TFd Fd(::open(Name.constData(), O_RDWR | O_CREAT, 0600));
    QVERIFY(Fd.Get() >= 0);
    QVERIFY(::ftruncate(Fd.Get(), off_t(TTextBuffer::FreeMemory() + (qsizetype(1) << 30))) == 0);

    TTextBuffer Buffer;
    Buffer.Load(QByteArray("kept\nas it was"));
    QString Message;
    try {
        Buffer.Load(Fd.Get());
    } catch (const EInvalidOperation& E) {
        Message = E.Message();
    }
    QCOMPARE(Message, QStringLiteral("Text exceeds memo capacity"));
    QCOMPARE(Buffer.Text(), QByteArray("kept\r\nas it was"));
    QCOMPARE(Buffer.Lines().Count(), 2);
    QCOMPARE(::lseek(Fd.Get(), 0, SEEK_CUR), off_t(0));   // not a byte read
}

void TestEditBuffer::CapacityAfterWidening()
{
    // 1000 lone LFs fit as read, but not once each is CR LF, nor with the index of their lines.
    TTextBuffer Buffer;
    Buffer.Load(QByteArray("kept"));
    const QByteArray Lf(1000, '\n');
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, Buffer.Load(Lf, 1500));
    QCOMPARE(Buffer.Text(), QByteArray("kept"));
    QCOMPARE(Buffer.Lines().Count(), 1);
    // The 2000 bytes fit in 2500, but not with their 1001 line starts of eight bytes each.
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, Buffer.Load(Lf, 2500));
    QCOMPARE(Buffer.Text(), QByteArray("kept"));
    Buffer.Load(Lf, 100000);
    QCOMPARE(Buffer.Length(), 2000);
    QCOMPARE(Buffer.Lines().Count(), 1001);
}

void TestEditBuffer::CapacityOfAStream()
{
    // No size is known beforehand, and the stream has no end: the read stops once past the capacity.
    TFd Zeros(::open("/dev/zero", O_RDONLY));
    QVERIFY(Zeros.Get() >= 0);
    TTextBuffer Buffer;
    Buffer.Load(QByteArray("kept"));
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, Buffer.Load(Zeros.Get(), 1 << 20));
    QCOMPARE(Buffer.Text(), QByteArray("kept"));
}

// The pages of this process in memory, in bytes.
static qsizetype Resident()
{
    QFile Statm(QStringLiteral("/proc/self/statm"));
    if (!Statm.open(QIODevice::ReadOnly))
        return -1;
    return Statm.readAll().split(' ').value(1).toLongLong() * qsizetype(::sysconf(_SC_PAGESIZE));
}

void TestEditBuffer::LargeDeleteGivesMemoryBack()
{
    constexpr qsizetype MB = qsizetype(1) << 20;
    TTextBuffer Buffer;
    {
        QByteArray Text(64 * MB, 'x');
        for (qsizetype P = 100; P < Text.size(); P += 100)
            Text[P] = '\n';
        Buffer.Load(Text);
    }
    const qsizetype Before = Resident();
    Buffer.Delete(8 * MB, 48 * MB);
    QVERIFY2(Before - Resident() >= 40 * MB, qPrintable(QStringLiteral("%1 MB resident before, %2 MB after")
                                                             .arg(Before / MB).arg(Resident() / MB)));
    QCOMPARE(Buffer.Length(), 64 * MB + 64 * MB / 100 - 48 * MB);
}

// The start and the end of the mapping of this process's memory that holds Address; (0, 0) when none does.
static std::pair<quintptr, quintptr> MappingOf(const void* Address)
{
    QFile Maps(QStringLiteral("/proc/self/maps"));
    if (!Maps.open(QIODevice::ReadOnly))
        return {0, 0};
    const auto At = reinterpret_cast<quintptr>(Address);
    for (const QByteArray& Line : Maps.readAll().split('\n')) {
        const QList<QByteArray> Range = Line.split(' ').value(0).split('-');
        const quintptr Start = Range.value(0).toULongLong(nullptr, 16), End = Range.value(1).toULongLong(nullptr, 16);
        if (Start <= At && At < End)
            return {Start, End};
    }
    return {0, 0};
}

void TestEditBuffer::LoadedTextIsOneMapping()
{
    // A large text read in lies in one mapping of the kernel's (the advice of 2 MB pages for it covers its whole
    // block), so that realloc can grow the block by remapping its pages rather than by copying the text.
    constexpr qsizetype MB = qsizetype(1) << 20;
    QByteArray Text(64 * MB, 'x');
    for (qsizetype P = 100; P < Text.size(); P += 100)
        Text[P] = '\n';
    TTextBuffer Buffer;
    Buffer.Load(Text);
    const auto [First, Second] = Buffer.Parts(0, Buffer.Length());
    QVERIFY(Second.isEmpty());
    const auto Mapping = MappingOf(First.data());
    QVERIFY(Mapping.first != 0);
    QCOMPARE(MappingOf(First.data() + First.size() - 1), Mapping);
}

void TestEditBuffer::SlicedEditsKeepTheTextWhole_data()
{
    // On 20 MB of lines, edits of many lines as long work makes them: at every slice the text, its line index and
    // what the listeners were told are as before the edit; what goes Apart (memory given back) runs on a thread
    // of its own while the text, changed by then, is read.
    QTest::addColumn<QString>("Edit");
    QTest::addColumn<int>("Aparts");   // at least
    QTest::newRow("insert of LF lines") << "insert LF" << 0;
    QTest::newRow("insert of CR LF lines") << "insert CR LF" << 0;
    QTest::newRow("delete of many lines") << "delete" << 1;
    QTest::newRow("undo of the delete") << "undo" << 1;
    QTest::newRow("redo of the delete") << "redo" << 1;
}

void TestEditBuffer::SlicedEditsKeepTheTextWhole()
{
    QFETCH(QString, Edit);
    QFETCH(int, Aparts);
    constexpr qsizetype MB = qsizetype(1) << 20;
    QByteArray Text;
    for (int I = 0; Text.size() < 20 * MB; ++I)
        Text += "line " + QByteArray::number(I) + QByteArray(I % 61, 'x') + "\r\n";
    TTextBuffer Buffer;
    Buffer.Load(Text);
    TUndoStack Undo(Buffer);
    const qsizetype From = Buffer.Lines().Start(1000);
    const qsizetype Count = Buffer.Lines().Start(Buffer.Lines().Count() - 1000) - From;
    const QByteArray Deleted = Text.left(From) + Text.mid(From + Count);
    if (Edit != u"delete" && Edit != u"insert LF" && Edit != u"insert CR LF")
        Undo.Remove(From, Count);
    if (Edit == u"redo")
        Undo.Undo();
    QByteArray Inserted;
    for (int I = 0; Inserted.size() < 6 * MB; ++I)
        Inserted += "new " + QByteArray::number(I) + (Edit == u"insert LF" ? "\n" : "\r\n");
    const QByteArray Expected = Edit == u"delete" || Edit == u"redo" ? Deleted
                                : Edit == u"undo"                   ? Text
                                                                    : Text.left(From) + TEditModel::Normalized(Inserted) + Text.mid(From);

    TRecorder Recorder;
    Buffer.AddListener(&Recorder);
    const QByteArray Before = Buffer.Text();
    // Read as a window reads it (a copy would be sliced itself).
    const auto TextIs = [&Buffer](const QByteArray& Bytes) {
        if (Buffer.Length() != Bytes.size())
            return false;
        const auto [First, Second] = Buffer.Parts(0, Buffer.Length());
        return First == QByteArrayView(Bytes).first(First.size()) && Second == QByteArrayView(Bytes).sliced(First.size());
    };
    QString Broken;
    int Slices = 0, Apart = 0;
    Buffer.Sliced = [&](qsizetype) {
        // The whole text checked now and then: it costs the whole text each time.
        if (++Slices % 8 != 1 || !Broken.isEmpty())
            return;
        if (!Recorder.Calls.empty())
            Broken = QStringLiteral("slice %1 after the listeners were told").arg(Slices);
        else if (!TextIs(Before))
            Broken = QStringLiteral("slice %1: the text changed").arg(Slices);
        else if (const QString Wrong = Buffer.CheckInvariants(); !Wrong.isEmpty())
            Broken = QStringLiteral("slice %1: %2").arg(Slices).arg(Wrong);
    };
    Buffer.Apart = [&](const std::function<void()>& Part) {
        ++Apart;
        std::thread Worker(Part);
        const bool Whole = TextIs(Expected) && Recorder.Calls.size() == 1;
        Worker.join();
        if (!Whole && Broken.isEmpty())
            Broken = QStringLiteral("apart %1: the text read meanwhile is not the new one").arg(Apart);
    };
    if (Edit == u"delete")
        Undo.Remove(From, Count);
    else if (Edit == u"undo")
        Undo.Undo();
    else if (Edit == u"redo")
        Undo.Redo();
    else
        Undo.Insert(From, Inserted);
    Buffer.Sliced = nullptr;
    Buffer.Apart = nullptr;
    Buffer.RemoveListener(&Recorder);

    QVERIFY2(Broken.isEmpty(), qPrintable(Broken));
    QVERIFY2(Slices > 8, qPrintable(QStringLiteral("%1 slices").arg(Slices)));
    QVERIFY2(Apart >= Aparts, qPrintable(QStringLiteral("%1 parts apart").arg(Apart)));
    QCOMPARE(Recorder.Calls.size(), size_t(1));
    QVERIFY(Buffer.Text() == Expected);
    QVERIFY2(Buffer.CheckInvariants().isEmpty(), qPrintable(Buffer.CheckInvariants()));
    QVERIFY(StartsOf(Buffer) == StartsOf(Expected));
    QVERIFY2(Undo.CheckInvariants().isEmpty(), qPrintable(Undo.CheckInvariants()));
}

void TestEditBuffer::LineBreakPairs_data()
{
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<int>("Offset");
    QTest::addColumn<int>("Removed");
    QTest::addColumn<QByteArray>("Inserted");
    QTest::addColumn<QByteArray>("Expected");   // empty: refused
    QTest::newRow("lone LF typed") << QByteArray("ab") << 1 << 0 << QByteArray("\n") << QByteArray("a\r\nb");
    QTest::newRow("lone CR typed") << QByteArray("ab") << 1 << 0 << QByteArray("\r") << QByteArray("a\r\nb");
    QTest::newRow("LF CR pasted") << QByteArray("ab") << 1 << 0 << QByteArray("\n\r") << QByteArray("a\r\n\r\nb");
    QTest::newRow("CR before a break") << QByteArray("a\r\nb") << 1 << 0 << QByteArray("\r")
                                       << QByteArray("a\r\n\r\nb");
    QTest::newRow("LF after a break") << QByteArray("a\r\nb") << 3 << 0 << QByteArray("\n")
                                      << QByteArray("a\r\n\r\nb");
    QTest::newRow("insert inside a pair") << QByteArray("a\r\nb") << 2 << 0 << QByteArray("x") << QByteArray();
    QTest::newRow("delete from inside a pair") << QByteArray("a\r\nb") << 2 << 2 << QByteArray() << QByteArray();
    QTest::newRow("delete to inside a pair") << QByteArray("a\r\nb") << 0 << 2 << QByteArray() << QByteArray();
    QTest::newRow("delete a whole pair") << QByteArray("a\r\nb") << 1 << 2 << QByteArray() << QByteArray("ab");
    QTest::newRow("past the end") << QByteArray("ab") << 3 << 0 << QByteArray("x") << QByteArray();
}

void TestEditBuffer::LineBreakPairs()
{
    QFETCH(QByteArray, Text);
    QFETCH(int, Offset);
    QFETCH(int, Removed);
    QFETCH(QByteArray, Inserted);
    QFETCH(QByteArray, Expected);
    TTextBuffer Buffer;
    Buffer.Load(Text);
    const auto Edit = [&] {
        if (Removed)
            Buffer.Delete(Offset, Removed);
        else
            Buffer.Insert(Offset, Inserted);
    };
    if (Expected.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, Edit());
        Expected = Text;
    } else {
        Edit();
    }
    QCOMPARE(Buffer.Text(), Expected);
    QVERIFY(StartsOf(Buffer) == StartsOf(Expected));
}

void TestEditBuffer::Listeners()
{
    TTextBuffer Buffer;
    TRecorder Recorder;
    Buffer.AddListener(&Recorder);
    Buffer.Load(QByteArray("one\ntwo"));
    Buffer.Insert(3, "\nx");
    Buffer.Delete(0, 3);
    Buffer.RemoveListener(&Recorder);
    Buffer.Insert(0, "unheard");
    const std::vector<std::array<qsizetype, 3>> Expected = {{0, 0, 8}, {3, 0, 3}, {0, 3, 0}};
    QVERIFY(Recorder.Calls == Expected);
}

void TestEditBuffer::ListenerLeavesWhileTold_data()
{
    QTest::addColumn<bool>("Removing");   // leaves when told of the delete to come, else of the change
    QTest::addColumn<bool>("Itself");     // the listener leaves, else it makes the one after it leave
    QTest::newRow("leaves itself, told of a change") << false << true;
    QTest::newRow("leaves itself, told of a delete to come") << true << true;
    QTest::newRow("makes the next leave, told of a change") << false << false;
    QTest::newRow("makes the next leave, told of a delete to come") << true << false;
}

void TestEditBuffer::ListenerLeavesWhileTold()
{
    // A listener stops listening (or makes the next one stop) while the buffer tells the listeners: every one
    // still listening is told, once, and the one that stopped is told nothing more.
    QFETCH(bool, Removing);
    QFETCH(bool, Itself);
    TTextBuffer Buffer;
    Buffer.Load(QByteArray("some text"));
    TRecorder Before, After;
    TLeaver Leaver(Buffer, Removing);
    TLeaver Next(Buffer, false);
    Next.Whom = nullptr;
    Buffer.AddListener(&Before);
    Buffer.AddListener(&Leaver);
    Buffer.AddListener(&Next);
    Buffer.AddListener(&After);
    if (!Itself)
        Leaver.Whom = &Next;
    if (Removing)
        Buffer.Delete(0, 5);
    else
        Buffer.Insert(0, "more ");
    Buffer.Insert(0, "x");
    const std::array<qsizetype, 3> First = Removing ? std::array<qsizetype, 3>{0, 5, 0} : std::array<qsizetype, 3>{0, 0, 5};
    const std::vector<std::array<qsizetype, 3>> Expected = {First, {0, 0, 1}};
    QVERIFY(Before.Calls == Expected);
    QVERIFY(After.Calls == Expected);
    // The one that left was told of the change it left on, if it left itself while told of it; else of nothing.
    const int Told = Itself && !Removing ? 1 : 0;
    QCOMPARE(Itself ? Leaver.Told : Next.Told, Told);
    QCOMPARE(Itself ? Next.Told : Leaver.Told, 2);
    // The listeners go before the buffer they were made after: they stop listening first.
    const std::initializer_list<TTextBuffer::TListener*> Listeners = {&Before, &Leaver, &Next, &After};
    for (TTextBuffer::TListener* Listener : Listeners)
        Buffer.RemoveListener(Listener);
}

void TestEditBuffer::UndoSteps_data()
{
    // Script, ';' between edits: tX types X at the caret; b Backspace; d Delete; | the caret moved (a break);
    // @N the caret put at N with no break; pX pastes X; jX inserts X joined to the step before; sN-M deletes the selection [N, M); rN-M:X replaces it by
    // X; f fills the buffer with "new".
    QTest::addColumn<QByteArray>("Start");
    QTest::addColumn<QByteArray>("Script");
    QTest::addColumn<QByteArray>("AfterUndo");
    QTest::newRow("typed letters merge") << QByteArray() << QByteArray("tH;te;tl;tl;to") << QByteArray();
    QTest::newRow("a typed space merges too") << QByteArray() << QByteArray("tu;tn;t ;tm;te") << QByteArray();
    QTest::newRow("caret moved ends the step") << QByteArray() << QByteArray("ta;tb;|;tc") << QByteArray("ab");
    QTest::newRow("typing elsewhere ends the step") << QByteArray() << QByteArray("ta;tb;@0;tc") << QByteArray("ab");
    QTest::newRow("backspaces merge") << QByteArray("abcd") << QByteArray("b;b;b") << QByteArray("abcd");
    QTest::newRow("deletes merge") << QByteArray("abcd") << QByteArray("@0;d;d") << QByteArray("abcd");
    QTest::newRow("backspace after typing is its own step") << QByteArray() << QByteArray("ta;tb;b")
                                                            << QByteArray("ab");
    QTest::newRow("typing after backspace is its own step") << QByteArray("ab") << QByteArray("b;tx")
                                                            << QByteArray("a");
    QTest::newRow("a paste is one step") << QByteArray() << QByteArray("ta;pXYZ") << QByteArray("a");
    QTest::newRow("typing after a paste is its own step") << QByteArray() << QByteArray("pXY;tz")
                                                          << QByteArray("XY");
    QTest::newRow("a selection deleted is one step") << QByteArray("hello world") << QByteArray("s0-6")
                                                     << QByteArray("hello world");
    QTest::newRow("a selection replaced is one step") << QByteArray("hello world") << QByteArray("r0-5:HI")
                                                      << QByteArray("hello world");
    QTest::newRow("a joined edit after a break is its own step") << QByteArray() << QByteArray("ta;|;jX")
                                                                 << QByteArray("a");
    QTest::newRow("filling records nothing") << QByteArray() << QByteArray("ta;f") << QByteArray("new");
}

void TestEditBuffer::UndoSteps()
{
    QFETCH(QByteArray, Start);
    QFETCH(QByteArray, Script);
    QFETCH(QByteArray, AfterUndo);
    using M = TUndoStack::TMerge;
    TTextBuffer Buffer;
    TUndoStack Undo(Buffer);
    Buffer.Load(Start);
    qsizetype Caret = Buffer.Length();
    const auto Range = [](const QByteArray& Edit) {
        const QList<QByteArray> Ends = Edit.split(':').first().split('-');
        return std::pair{qsizetype(Ends[0].toInt()), qsizetype(Ends[1].toInt())};
    };
    for (const QByteArray& Edit : Script.split(';')) {
        const QByteArray Rest = Edit.mid(1);
        switch (Edit[0]) {
        case 't': Caret += Undo.Insert(Caret, Rest, M::Typing); break;
        case 'b': Undo.Remove(Caret - 1, 1, M::Deleting); --Caret; break;
        case 'd': Undo.Remove(Caret, 1, M::Deleting); break;
        case '|': Undo.Break(); break;
        case '@': Caret = Rest.toInt(); break;
        case 'p': Caret += Undo.Insert(Caret, Rest); break;
        case 'j': Caret += Undo.Insert(Caret, Rest, M::Joined); break;
        case 's': {
            const auto [From, To] = Range(Rest);
            Undo.Remove(From, To - From);
            Caret = From;
            break;
        }
        case 'r': {
            const auto [From, To] = Range(Rest);
            Undo.Remove(From, To - From);
            Caret = From + Undo.Insert(From, Rest.mid(Rest.indexOf(':') + 1), M::Joined);
            break;
        }
        case 'f': Buffer.Load(QByteArray("new")); Undo.Reset(); break;
        }
    }
    const QByteArray Done = Buffer.Text();
    Undo.Undo();
    QCOMPARE(Buffer.Text(), AfterUndo);
    if (Undo.CanRedo()) {
        Undo.Redo();
        QCOMPARE(Buffer.Text(), Done);
    } else {
        QCOMPARE(AfterUndo, Done);   // nothing was there to undo
    }
}

void TestEditBuffer::UndoMemory_data()
{
    // Memory as the history sees it is 3 MB free: it may keep up to 1.5 MB.
    QTest::addColumn<bool>("Redoing");   // the redo of a remove, else the undo of an insert
    QTest::addColumn<int>("Count");
    QTest::addColumn<bool>("Kept");
    QTest::newRow("undo of an insert that fits") << false << (1 << 20) + 100 << true;
    QTest::newRow("undo of an insert over half of what is free") << false << (2 << 20) << false;
    QTest::newRow("redo of a remove that fits") << true << (1 << 20) + 100 << true;
    QTest::newRow("redo of a remove over half of what is free") << true << (2 << 20) << false;
}

void TestEditBuffer::UndoMemory()
{
    // An undo that takes text out, or a redo that does, keeps the bytes only where they fit in half the memory
    // that is free; where they do not, it is made all the same, and what would take it back is gone: for the
    // undo, the redo of its step; for the redo, every step before it. The steps on the other side stay.
    QFETCH(bool, Redoing);
    QFETCH(int, Count);
    QFETCH(bool, Kept);
    const QByteArray Big(Count, 'b');
    TestFreeMemory = qsizetype(1) << 40;
    TTextBuffer Buffer;
    TUndoStack Undo(Buffer, [] { return TestFreeMemory; });
    Buffer.Load("head " + (Redoing ? Big : QByteArray()) + "tail");
    Undo.Insert(0, "1 ");                   // a step before
    Undo.Break();
    if (Redoing)
        Undo.Remove(7, Count);
    else
        Undo.Insert(7, Big);
    Undo.Break();
    Undo.Insert(0, "z");                    // a step after
    Undo.Break();
    Undo.Undo();
    if (Redoing)
        Undo.Undo();                        // the big text back, kept by the buffer alone
    TestFreeMemory = qsizetype(3) << 20;
    const auto Again = [&] { return Redoing ? Undo.Redo() : Undo.Undo(); };
    Again();
    QVERIFY2(Undo.CheckInvariants().isEmpty(), qPrintable(Undo.CheckInvariants()));
    QCOMPARE(Buffer.Text(), QByteArray("1 head tail"));
    QCOMPARE(Redoing ? Undo.CanUndo() : Undo.CanRedo(), Kept);
    QVERIFY(Redoing ? Undo.CanRedo() : Undo.CanUndo());
    Again();
    QCOMPARE(Buffer.Text(), Redoing ? QByteArray("z1 head tail") : QByteArray("head tail"));
    QVERIFY2(Undo.CheckInvariants().isEmpty(), qPrintable(Undo.CheckInvariants()));
}

void TestEditBuffer::Characters_data()
{
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<QList<int>>("Boundaries");
    QTest::newRow("ASCII") << QByteArray("ab") << QList<int>{0, 1, 2};
    QTest::newRow("CR LF is one") << QByteArray("a\r\nb") << QList<int>{0, 1, 3, 4};
    QTest::newRow("Cyrillic, two bytes") << QByteArray("\xD0\xB6\xD0\xB6") << QList<int>{0, 2, 4};
    QTest::newRow("CJK, three bytes") << QByteArray("\xE6\xBC\xA2x") << QList<int>{0, 3, 4};
    QTest::newRow("emoji, four bytes") << QByteArray("\xF0\x9F\x98\x80") << QList<int>{0, 4};
    QTest::newRow("combining mark joins its letter") << QByteArray("ae\xCC\x81x") << QList<int>{0, 1, 4, 5};
    QTest::newRow("family joined by ZWJ") << QByteArray("a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                                        "\xF0\x9F\x91\xA7x") << QList<int>{0, 1, 19, 20};
    QTest::newRow("flags pair up") << QByteArray("a\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
                                                 "x") << QList<int>{0, 1, 9, 17, 18};
    QTest::newRow("a lone regional indicator after a pair")
        << QByteArray("\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6\xF0\x9F\x87\xA9") << QList<int>{0, 8, 12};
    QTest::newRow("skin tone") << QByteArray("a\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBDx") << QList<int>{0, 1, 9, 10};
    QTest::newRow("VS16") << QByteArray("a\xE2\x9D\xA4\xEF\xB8\x8Fx") << QList<int>{0, 1, 7, 8};
    QTest::newRow("Devanagari vowel sign") << QByteArray("a\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xA4\xE0\xA5\x87x")
                                           << QList<int>{0, 1, 4, 7, 13, 14};
    QTest::newRow("Hangul jamo make a syllable") << QByteArray("\xE1\x84\x80\xE1\x85\xA1x") << QList<int>{0, 6, 7};
    QTest::newRow("combining mark after CR LF") << QByteArray("a\r\n\xCC\x81") << QList<int>{0, 1, 3, 5};
    QTest::newRow("combining mark after an invalid byte") << QByteArray("\xFF\xCC\x81") << QList<int>{0, 1, 3};
    QTest::newRow("combining mark after NUL") << QByteArray("\0\xCC\x81", 3) << QList<int>{0, 1, 3};
    QTest::newRow("combining mark after a tab") << QByteArray("\t\xCC\x81") << QList<int>{0, 1, 3};
    QTest::newRow("invalid byte alone") << QByteArray("a\xFF" "b") << QList<int>{0, 1, 2, 3};
    QTest::newRow("truncated sequence") << QByteArray("\xE6\xBC" "a") << QList<int>{0, 1, 2, 3};
    QTest::newRow("stray continuations") << QByteArray("\x80\x80") << QList<int>{0, 1, 2};
    QTest::newRow("overlong") << QByteArray("\xC0\xAF") << QList<int>{0, 1, 2};
    QTest::newRow("overlong of three bytes") << QByteArray("\xE0\x80\xAF") << QList<int>{0, 1, 2, 3};
    QTest::newRow("overlong of four bytes") << QByteArray("\xF0\x80\x80\xAF") << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QList<int>{0, 1, 2, 3};
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("NUL") << QByteArray("\0\0", 2) << QList<int>{0, 1, 2};
}

void TestEditBuffer::Characters()
{
    QFETCH(QByteArray, Text);
    QFETCH(QList<int>, Boundaries);
    TTextBuffer Buffer;
    Buffer.Load(Text);
    for (qsizetype I = 0; I + 1 < Boundaries.size(); ++I) {
        QCOMPARE(NextCharacter(Buffer, Boundaries[I]), Boundaries[I + 1]);
        QCOMPARE(PreviousCharacter(Buffer, Boundaries[I + 1]), Boundaries[I]);
        for (int P = Boundaries[I]; P < Boundaries[I + 1]; ++P)
            QCOMPARE(CharacterStart(Buffer, P), Boundaries[I]);
    }
}

void TestEditBuffer::Words_data()
{
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<int>("Offset");
    QTest::addColumn<int>("Next");
    QTest::addColumn<int>("Previous");
    QTest::addColumn<int>("First");   // of the run at Offset
    QTest::addColumn<int>("Last");
    QTest::newRow("word and spaces") << QByteArray("one  two") << 1 << 5 << 0 << 0 << 3;
    QTest::newRow("punctuation is a run") << QByteArray("a.,b") << 1 << 3 << 0 << 1 << 3;
    QTest::newRow("Cyrillic is a word") << QByteArray("\xD0\xB6\xD0\xB6 x") << 2 << 5 << 0 << 0 << 4;
    QTest::newRow("line break is a run") << QByteArray("a\r\nb") << 1 << 3 << 0 << 1 << 3;
    QTest::newRow("back over spaces and a word") << QByteArray("one two  ") << 9 << 9 << 4 << 7 << 9;
}

void TestEditBuffer::Words()
{
    QFETCH(QByteArray, Text);
    QFETCH(int, Offset);
    TTextBuffer Buffer;
    Buffer.Load(Text);
    QTEST(int(NextWordStart(Buffer, Offset)), "Next");
    QTEST(int(PreviousWordStart(Buffer, Offset)), "Previous");
    const auto [First, Last] = WordAt(Buffer, Offset);
    QTEST(int(First), "First");
    QTEST(int(Last), "Last");
}

void TestEditBuffer::WordsLookOnlyNearby()
{
    // On a line that is one word of 1 MB the moves stop at the window, on a character boundary.
    TTextBuffer Buffer;
    QByteArray Line = "a";
    while (Line.size() < (1 << 20))
        Line += "\xE6\xBC\xA2";   // three bytes each: the window's edge, 4096 bytes on, falls inside one
    Buffer.Load(Line);
    const qsizetype Middle = 1 + 3 * 100000;
    const qsizetype Next = NextWordStart(Buffer, Middle);
    QVERIFY(Next > Middle && Next <= Middle + WordWindow);
    QCOMPARE(Next, CharacterStart(Buffer, Next));
    const qsizetype Previous = PreviousWordStart(Buffer, Middle);
    QVERIFY(Previous < Middle && Previous >= Middle - WordWindow - 3);
    QCOMPARE(Previous, CharacterStart(Buffer, Previous));
    const auto [First, Last] = WordAt(Buffer, Middle);
    QVERIFY(First >= Middle - WordWindow - 3 && Last <= Middle + WordWindow && First < Middle && Last > Middle);
}

void TestEditBuffer::RandomEdits()
{
    constexpr quint32 Seed = 20261217;
    QRandomGenerator Random(Seed);
    const auto Choose = [&](quint32 Bound) { return Bound ? Random.bounded(Bound) : 0; };
    TEditModel Model;
    std::vector<QString> Recent;
    for (int Edit = 0; Edit < 6000; ++Edit) {
        Recent.push_back(Model.RandomEdit(Choose));
        if (Recent.size() > 6)
            Recent.erase(Recent.begin());
        const QString Mismatch = Model.Mismatch(Edit % 20 == 0);
        if (!Mismatch.isEmpty())
            QFAIL(qPrintable(QStringLiteral("seed %1, edit %2: %3 (last edits: %4)")
                                 .arg(Seed).arg(Edit).arg(Mismatch, QStringList(Recent.begin(), Recent.end()).join(u"; "))));
    }
}

void TestEditBuffer::LineStartsPast4GiB()
{
    // The index alone (it reads no bytes), with lines of about 2 MB: edits take the text from under 4 GiB to past
    // it and back, and every start stays what a plain list of them says; four bytes a start until the text first
    // passes 4 GiB, eight from then on. Now and then an insert brings several lines at once, as a paste does.
    constexpr qsizetype GiB = qsizetype(1) << 30;
    QRandomGenerator Random(17), Many(29);
    std::vector<qsizetype> Model{0};
    while (Model.back() < 4 * GiB - 300 * 1024 * 1024)
        Model.push_back(Model.back() + 1 + Random.bounded(4 * 1024 * 1024));
    Model.push_back(Model.back() + 1000);
    TLineStarts Starts;
    for (const qsizetype Start : Model)
        Starts.push_back(Start);
    TLineIndex Index;
    Index.Reset(std::move(Starts));
    QCOMPARE(Index.EntryBytes(), sizeof(quint32));

    bool Passed = false;
    for (int Edit = 0; Edit < 3000; ++Edit) {
        const qsizetype Line = Random.bounded(int(Model.size() - 1));
        const qsizetype Length = Model[size_t(Line) + 1] - Model[size_t(Line)];
        switch (Random.bounded(3)) {
        case 0: {   // bytes in, now and then a line break among them
            const qsizetype Delta = 1 + Random.bounded(Edit % 200 < 100 ? 600 * 1024 * 1024 : 4096);
            if (Many.bounded(3) == 0) {
                const qsizetype Offset = Model[size_t(Line)];
                std::vector<qsizetype> Starts(1 + Many.bounded(6));
                for (qsizetype& Start : Starts)
                    Start = 1 + Many.bounded(int(std::min<qsizetype>(Delta, GiB)));
                std::sort(Starts.begin(), Starts.end());
                Index.Prepare(Line, qsizetype(Starts.size()), Model.back() + Delta);
                Index.PutLines(Starts, Offset, 0, Starts.size() / 2);
                Index.PutLines(Starts, Offset, Starts.size() / 2, Starts.size());
                Index.InsertText(Line, Delta);
                Index.InsertLines(qsizetype(Starts.size()));
                for (size_t K = size_t(Line) + 1; K < Model.size(); ++K)
                    Model[K] += Delta;
                for (size_t K = Starts.size(); K-- > 0;)
                    Model.insert(Model.begin() + Line + 1, Offset + Starts[K]);
                break;
            }
            Index.InsertText(Line, Delta);
            for (size_t K = size_t(Line) + 1; K < Model.size(); ++K)
                Model[K] += Delta;
            if (Random.bounded(2)) {
                const qsizetype Start = Model[size_t(Line)] + 1 + Random.bounded(int(std::min<qsizetype>(Delta, 1 << 30)));
                Index.InsertLine(Line + 1, Start);
                Model.insert(Model.begin() + Line + 1, Start);
            }
            break;
        }
        case 1: {   // bytes out of one line
            const qsizetype Delta = Length > 1 ? 1 + qsizetype(Random.generateDouble() * double(Length - 1)) : 0;
            Index.InsertText(Line, -Delta);
            for (size_t K = size_t(Line) + 1; K < Model.size(); ++K)
                Model[K] -= Delta;
            break;
        }
        default: {  // a few whole lines out, as a delete across them does
            const qsizetype Number = std::min<qsizetype>(1 + Random.bounded(3), qsizetype(Model.size()) - 2 - Line);
            if (Number <= 0)
                break;
            const qsizetype Removed = Model[size_t(Line + Number)] - Model[size_t(Line)];
            Index.RemoveLines(Line + 1, Number);
            Index.InsertText(Line, -Removed);
            Model.erase(Model.begin() + Line + 1, Model.begin() + Line + 1 + Number);
            for (size_t K = size_t(Line) + 1; K < Model.size(); ++K)
                Model[K] -= Removed;
            break;
        }
        }
        Passed = Passed || Model.back() > TLineStarts::NarrowMax;
        QCOMPARE(Index.EntryBytes(), Passed ? sizeof(qsizetype) : sizeof(quint32));
        QCOMPARE(Index.Count(), qsizetype(Model.size()) - 1);
        QVERIFY2(Index.CheckInvariants().isEmpty(), qPrintable(Index.CheckInvariants()));
        for (size_t K = 0; K < Model.size(); K += Edit % 50 == 0 ? 1 : 97)
            if (Index.Start(qsizetype(K)) != Model[K])
                QFAIL(qPrintable(QStringLiteral("edit %1, line %2: %3, the list %4")
                                     .arg(Edit).arg(K).arg(Index.Start(qsizetype(K))).arg(Model[K])));
        const qsizetype Probe = Model.back() > 0 ? qsizetype(Random.generateDouble() * double(Model.back())) : 0;
        const auto Holder = std::upper_bound(Model.begin(), Model.end() - 1, Probe) - Model.begin() - 1;
        QCOMPARE(Index.LineOf(Probe), qsizetype(Holder));
    }
    QVERIFY(Passed);

    // Lines at once past 4 GiB, brought by the insert that takes the text there: their starts are eight bytes
    // from the first written.
    constexpr qsizetype End = TLineStarts::NarrowMax - 10;
    TLineStarts Two;
    Two.push_back(0);
    Two.push_back(End);
    TLineIndex Past;
    Past.Reset(std::move(Two));
    const std::vector<qsizetype> New{5, 110};
    Past.Prepare(0, 2, End + 200);
    Past.PutLines(New, End, 0, 2);
    Past.InsertText(0, 200);
    Past.InsertLines(2);
    QCOMPARE(Past.Count(), 3);
    QCOMPARE(Past.Start(1), End + 5);
    QCOMPARE(Past.Start(2), End + 110);
    QCOMPARE(Past.Start(3), End + 200);
}

void TestEditBuffer::WideningGivesTheNarrowStartsBack()
{
    // 16 M lines of four-byte starts (64 MB) become eight-byte ones as the text passes 4 GiB: the index then holds
    // 128 MB, 64 MB more than before, the four-byte starts given back.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("AddressSanitizer holds freed memory in quarantine: the resident size cannot show it given back");
#endif
#endif
    constexpr qsizetype MB = qsizetype(1) << 20, Lines = 16 * MB;
    TLineIndex Index;
    {
        TLineStarts Starts;
        Starts.reserve(size_t(Lines) + 1);
        for (qsizetype Line = 0; Line <= Lines; ++Line)
            Starts.push_back(Line * 16);
        Index.Reset(std::move(Starts));
    }
    const qsizetype Before = Resident();
    Index.InsertText(Lines / 2, TLineStarts::NarrowMax);
    const qsizetype Grown = Resident() - Before;
    QCOMPARE(Index.EntryBytes(), sizeof(qsizetype));
    QCOMPARE(Index.Start(Lines), Lines * 16 + TLineStarts::NarrowMax);
    QVERIFY2(Grown <= 4 * Lines + 16 * MB, qPrintable(QStringLiteral("%1 MB more resident").arg(Grown / MB)));
}

QTEST_GUILESS_MAIN(TestEditBuffer)
#include "TestEditBuffer.moc"
