// The width index of long lines: after any edit its chunks, widths and every x are what measuring the line from
// scratch gives, and with Qt's layout the caret's x is that of the whole line laid out as one.
#include "platform/edit/TLayoutMeasurer.h"
#include "platform/edit/TWidthIndex.h"
#include "tests/WidthIndexReference.h"
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTest>
#include <QTextLayout>

namespace {

// Pieces a line is made of: words, scripts drawn letter by letter, CJK, emoji, combining marks, tabs, bytes that
// are not UTF-8, control characters.
const char* const Pieces[] = {
    "the ", "editor ", "keeps ", "every", " byte", "12345", ", ", "; ", "(x) ", "строка ", "текст", "ёж ",
    "λόγος ", "日本語", "テキスト", "한국어 ", "😀", "👍🏽", "👨‍👩‍👧", "é", "ạ̈", "x̃y", "\t", "\t\t", "a\tb",
    "\xFF", "\xC3", "\x80\x80", "\x01", "\x7F", "\xC2\x85", "\r", "\n", "\r\n",
};

QByteArray RandomPiece(QRandomGenerator& Random, int Count)
{
    QByteArray Out;
    for (int I = 0; I < Count; ++I)
        Out += Pieces[Random.bounded(int(std::size(Pieces)))];
    return Out;
}

// A line of words and tabs (one word with a letter the editor font lacks, among letters it has).
QByteArray WordsAndTabs(qsizetype Size)
{
    static const char* const Words[] = {"the", "editor", "keeps", "every", "byte", "строка", "текст", "of", "a",
                                        "line,", "окно;", "12345", "and", "x", "(y)", "«мир»", "вѣра"};
    QRandomGenerator Random(7);
    QByteArray Out;
    while (Out.size() < Size) {
        Out += Words[Random.bounded(int(std::size(Words)))];
        Out += Random.bounded(3) == 0 ? "\t" : Random.bounded(5) == 0 ? "\t\t" : " ";
    }
    return Out;
}

QFont EditorFont()
{
    QFont Font(QStringLiteral("Courier New"));
    Font.setPixelSize(12);
    Font.setStyleHint(QFont::TypeWriter);
    return Font;
}

// Random edits of Line: inserts, deletes and replacements at any byte, a few large ones; after each, the index is
// checked. The line is handed over in two pieces around a gap that moves, as a gap buffer holds it.
// Every x is checked after every Every-th edit, the chunks after each.
void RandomEdits(QByteArray& Line, TWidthIndex& Index, TChunkMeasurer& Measurer, TWidthCheck Check, int Edits,
                 int Every, quint32 Seed)
{
    QRandomGenerator Random(Seed);
    for (int Edit = 0; Edit < Edits; ++Edit) {
        const QByteArray Inserted = RandomPiece(Random, Random.bounded(20) == 0 ? 60 : Random.bounded(3));
        const qsizetype Offset = Random.bounded(int(Line.size() + 1));
        // About as much removed as inserted, so that the line keeps its length.
        qsizetype Removed = Random.bounded(int(2 * Inserted.size() + 2));
        if (Random.bounded(40) == 0)
            Removed = Random.bounded(3 * int(Check.Max));
        Removed = std::min(Removed, Line.size() - Offset);
        Line.replace(Offset, Removed, Inserted);
        const qsizetype Gap = Random.bounded(int(Line.size() + 1));
        const TLineText Text(QByteArrayView(Line).first(Gap), QByteArrayView(Line).sliced(Gap));
        Index.Edit(Text, Offset, Removed, Inserted.size());
        Check.Positions = Edit % Every == 0 || Edit == Edits - 1;
        const QString Error = CheckWidthIndex(Index, Line, Measurer, Check);
        if (!Error.isEmpty())
            QFAIL(qPrintable(QStringLiteral("edit %1 (%2 bytes at %3 replaced by %4): %5")
                                 .arg(Edit).arg(Removed).arg(Offset).arg(Inserted.size()).arg(Error)));
    }
}

// Right-to-left words, digits, brackets and spaces, Count times: no strong cut anywhere.
QByteArray RightToLeft(int Count)
{
    static const char* const Words[] = {"مرحبا  ", "عالم 12  ", "שלום...  ", "עולם (7)  ", "كتاب، 345 "};
    QByteArray Out;
    for (int I = 0; I < Count; ++I)
        Out += Words[I % int(std::size(Words))];
    return Out;
}

// Lays Whole out as one line, with the measurer's options.
QTextLine LayOutAsOneLine(QTextLayout& Whole, const TLayoutMeasurer& Measurer)
{
    Whole.setTextOption(Measurer.Option());
    Whole.beginLayout();
    QTextLine Row = Whole.createLine();
    Row.setLineWidth(1e7);
    Whole.endLayout();
    return Row;
}

} // namespace

class TestWidthIndex : public QObject {
    Q_OBJECT
private slots:
    void RandomEditsFixedAdvances_data();
    void RandomEditsFixedAdvances();
    void RandomEditsLaidOut();
    void CaretMatchesTheWholeLineLaidOut();
    void HitTestingMatchesTheWholeLineLaidOut();
    void ClustersAsTheWholeLine_data();
    void ClustersAsTheWholeLine();
    void RightToLeftAsTheWholeLine_data();
    void RightToLeftAsTheWholeLine();
    void RunsWithoutCutsStayBounded_data();
    void RunsWithoutCutsStayBounded();
    void TypingAndDeletingKeepsChunksSized();
    void KeptValuesLastTwoGenerations();
};

void TestWidthIndex::RandomEditsFixedAdvances_data()
{
    QTest::addColumn<qsizetype>("Target");
    QTest::addColumn<qsizetype>("Size");
    QTest::addColumn<int>("Edits");
    QTest::newRow("chunks of 16 bytes") << qsizetype(16) << qsizetype(600) << 4000;
    QTest::newRow("chunks of 64 bytes") << qsizetype(64) << qsizetype(3000) << 2000;
    QTest::newRow("chunks of 1 KB") << qsizetype(1024) << qsizetype(10000) << 400;
}

void TestWidthIndex::RandomEditsFixedAdvances()
{
    QFETCH(qsizetype, Target);
    QFETCH(qsizetype, Size);
    QFETCH(int, Edits);
    TFakeMeasurer Measurer;
    const TWidthIndex::TSizes Sizes{Target, 2 * Target, Target / 4, 32 * Target};
    TWidthIndex Index(Measurer, Sizes);
    QRandomGenerator Random{quint32(Target)};
    QByteArray Line;
    while (Line.size() < Size)
        Line += RandomPiece(Random, 1);
    Index.Assign(Line);
    const TWidthCheck Check{true, true, Sizes.Max, Sizes.Min};
    QVERIFY2(CheckWidthIndex(Index, Line, Measurer, Check).isEmpty(),
             qPrintable(CheckWidthIndex(Index, Line, Measurer, Check)));
    QVERIFY(Index.ChunkCount() > Size / Sizes.Max);
    RandomEdits(Line, Index, Measurer, Check, Edits, 20, quint32(Size));
}

void TestWidthIndex::RandomEditsLaidOut()
{
    // Qt's own layout: widths add exactly at every strong cut, for every script in the pieces.
    TLayoutMeasurer Measurer(EditorFont());
    const TWidthIndex::TSizes Sizes{64, 128, 16, 2048};
    TWidthIndex Index(Measurer, Sizes);
    QRandomGenerator Random(5);
    QByteArray Line;
    while (Line.size() < 3000)
        Line += RandomPiece(Random, 1);
    Index.Assign(Line);
    const TWidthCheck Check{true, true, Sizes.Max, Sizes.Min};
    QVERIFY2(CheckWidthIndex(Index, Line, Measurer, Check).isEmpty(),
             qPrintable(CheckWidthIndex(Index, Line, Measurer, Check)));
    RandomEdits(Line, Index, Measurer, Check, 400, 10, 11);
}

void TestWidthIndex::CaretMatchesTheWholeLineLaidOut()
{
    TLayoutMeasurer Measurer(EditorFont());
    const QByteArray Line = WordsAndTabs(36000);
    TWidthIndex Index(Measurer);
    Index.Assign(Line);
    QVERIFY(Index.ChunkCount() > 20);

    // The same line laid out as one, with the same tab stops.
    const QString Text = QString::fromUtf8(Line);
    QTextLayout Whole(Text, Measurer.Font());
    const QTextLine Row = LayOutAsOneLine(Whole, Measurer);

    qsizetype Byte = 0;
    int Tabs = 0;
    for (int Char = 0; Char <= 30000; ++Char) {
        const qint64 Want = qint64(std::llround(Row.cursorToX(Char) * 64));
        const qint64 Got = Index.X(Line, Byte);
        if (Got != Want)
            QFAIL(qPrintable(QStringLiteral("character %1 (byte %2): x %3/64, the whole line %4/64")
                                 .arg(Char).arg(Byte).arg(Got).arg(Want)));
        Tabs += Text[Char] == u'\t';
        Byte += QStringView(Text).mid(Char, 1).toUtf8().size();
    }
    QVERIFY(Tabs > 3000);
}

void TestWidthIndex::HitTestingMatchesTheWholeLineLaidOut()
{
    TLayoutMeasurer Measurer(EditorFont());
    const QByteArray Line = WordsAndTabs(3000);
    TWidthIndex Index(Measurer, {64, 128, 16, 2048});
    Index.Assign(Line);
    const QString Text = QString::fromUtf8(Line);
    QTextLayout Whole(Text, Measurer.Font());
    const QTextLine Row = LayOutAsOneLine(Whole, Measurer);

    // Every 37/64 px to the end, except on a glyph's very middle, where either side would do.
    for (qint64 X = 0; X < Index.Width(); X += 37) {
        const int Char = Row.xToCursor(qreal(X) / 64, QTextLine::CursorBetweenCharacters);
        const qint64 Left = qint64(std::llround(Row.cursorToX(std::max(0, Char - 1)) * 64));
        const qint64 Right = qint64(std::llround(Row.cursorToX(std::min(int(Text.size()), Char + 1)) * 64));
        const qint64 Here = qint64(std::llround(Row.cursorToX(Char) * 64));
        if (2 * X == Left + Here || 2 * X == Here + Right)
            continue;
        const qsizetype Want = QStringView(Text).first(Char).toUtf8().size();
        const qsizetype Got = Index.OffsetAt(Line, X);
        if (Got != Want)
            QFAIL(qPrintable(QStringLiteral("x %1/64: byte %2, the whole line byte %3").arg(X).arg(Got).arg(Want)));
    }
}

void TestWidthIndex::ClustersAsTheWholeLine_data()
{
    QTest::addColumn<QByteArrayList>("Words");
    QTest::addColumn<QByteArray>("Lead");   // the line's start, before the words
    const QByteArrayList Mixed = {"👨‍👩‍👧‍👦", "🇺🇦🇩🇪", "👋🏽", "❤️", "🏳️‍🌈", "e\u0301",
                                  "a\u0301\u0323\u0308", "नमस्ते", "क्षत्रिय", "र्क्ष्म्य", " \u0301", "x",
                                  "12", "«", "!"};
    QTest::newRow("words of emoji, marks and Devanagari") << Mixed << QByteArray();
    // Before the run's first letter, what has no script of its own takes the script of the letter after it.
    QTest::newRow("emoji before the first letter") << Mixed << QByteArray("❤️ ! ✌🏼 12👍 « नमस्ते ");
    QTest::newRow("emoji right after letters")
        << QByteArrayList{"नमस्ते❤️", "x👋🏽!", "क्ष12🇺🇦", "e\u0301☺️", "«ज्ञान»", "x"} << QByteArray();
    // Two regional indicators make a flag, counted from the first of a row, also after a joiner.
    QTest::newRow("flags in a row") << QByteArrayList{"🇺🇦", "🇩🇪🇯🇵🇫🇷", "🇺🇦🇩🇪🇯🇵", "x\u200D🇺🇦🇩🇪", "हिन्दी", "x"}
                                    << QByteArray("🇯🇵🇫🇷🇺 ");
}

void TestWidthIndex::ClustersAsTheWholeLine()
{
    // Words of emoji sequences, combining marks (one on a space) and Devanagari conjuncts, with no strong cut in
    // them: the measurer takes such runs in pieces (a word, an emoji), and the width, the caret's x between the
    // parts the line is made of and the hit test there are still the whole line's. A space, a digit or an emoji
    // takes the script of the letter before it in the run, and with it a font (after Devanagari "!" is drawn in
    // another font than after Latin): a piece measured or kept apart from that context shows here.
    QFETCH(QByteArrayList, Words);
    QFETCH(QByteArray, Lead);
    QRandomGenerator Random(3);
    QByteArray Line;
    std::vector<std::pair<qsizetype, int>> Between;   // byte and UTF-16 offsets between two parts
    int Utf16 = 0;
    const auto Add = [&](const QByteArray& Part) {
        Between.emplace_back(Line.size(), Utf16);
        Line += Part;
        Utf16 += int(QString::fromUtf8(Part).size());
    };
    if (!Lead.isEmpty())
        Add(Lead);
    while (Line.size() < 12000) {
        for (int I = Random.bounded(1, 4); I > 0; --I)
            Add(Words[Random.bounded(int(Words.size()))]);
        Add(Random.bounded(4) == 0 ? "  " : " ");
    }
    TLayoutMeasurer Measurer(EditorFont());
    TWidthIndex Index(Measurer);
    Index.Assign(Line);
    QVERIFY(Index.ChunkCount() > 5);
    const QString Text = QString::fromUtf8(Line);
    QTextLayout Whole(Text, Measurer.Font());
    const QTextLine Row = LayOutAsOneLine(Whole, Measurer);
    QCOMPARE(Index.Width(), qint64(std::llround(Row.horizontalAdvance() * 64)));
    for (size_t I = 0; I < Between.size(); ++I) {
        const auto [Byte, Char] = Between[I];
        const qint64 Want = qint64(std::llround(Row.cursorToX(Char) * 64));
        const qint64 Got = Index.X(Line, Byte);
        if (Got != Want)
            QFAIL(qPrintable(QStringLiteral("byte %1: x %2/64, the whole line %3/64").arg(Byte).arg(Got).arg(Want)));
        if (I % 16 != 0)
            continue;   // the whole line's hit test is slow: every 16th part
        const int Nearest = NearestCursor(Whole, Row, qreal(Got + 1) / 64);
        const qsizetype Hit = QStringView(Text).first(Nearest).toUtf8().size();
        if (Index.OffsetAt(Line, Got + 1) != Hit)
            QFAIL(qPrintable(QStringLiteral("byte %1: a hit just right of its x lands at %2, on the whole line %3")
                                 .arg(Byte).arg(Index.OffsetAt(Line, Got + 1)).arg(Hit)));
    }
}

void TestWidthIndex::RightToLeftAsTheWholeLine_data()
{
    QTest::addColumn<QByteArray>("Line");
    QTest::newRow("right to left") << RightToLeft(400);
    QTest::newRow("Latin around it") << "Latin words, " + RightToLeft(400) + " and more Latin";
    QTest::newRow("tabs in it") << RightToLeft(150) + "\t12 " + RightToLeft(150) + " !\t! " + RightToLeft(100);
}

void TestWidthIndex::RightToLeftAsTheWholeLine()
{
    // A run of 4 KB with no strong cut, four times Hard: the caret's x at every character, and the character a
    // click lands beside, are the whole line's; after edits that change the levels around them too.
    QFETCH(QByteArray, Line);
    TLayoutMeasurer Measurer(EditorFont());
    const TWidthIndex::TSizes Sizes{64, 128, 16, 1024};
    TWidthIndex Index(Measurer, Sizes);
    Index.Assign(Line);
    const auto Check = [&](const char* When) {
        const TWidthCheck Chunks{false, false, Sizes.Max, Sizes.Min, false};
        const QString Error = CheckWidthIndex(Index, Line, Measurer, Chunks);
        if (!Error.isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(When, Error)));
        const QString Text = QString::fromUtf8(Line);
        QTextLayout Whole(Text, Measurer.Font());
        Whole.setCacheEnabled(true);
        const QTextLine Row = LayOutAsOneLine(Whole, Measurer);
        QCOMPARE(Index.Width(), qint64(std::llround(Row.horizontalAdvance() * 64)));
        std::vector<qsizetype> Bytes{0};   // the byte where each character starts, and the end
        for (qsizetype Char = 0; Char < Text.size(); ++Char)
            Bytes.push_back(Bytes.back() + QStringView(Text).mid(Char, 1).toUtf8().size());
        for (qsizetype Char = 0; Char <= Text.size(); ++Char) {
            const qint64 Want = qint64(std::llround(Row.cursorToX(int(Char)) * 64));
            const qint64 Got = Index.X(Line, Bytes[size_t(Char)]);
            if (Got != Want)
                QFAIL(qPrintable(QStringLiteral("%1: character %2 (byte %3): x %4/64, the whole line %5/64")
                                     .arg(When).arg(Char).arg(Bytes[size_t(Char)]).arg(Got).arg(Want)));
        }
        for (qint64 X = 5; X < Index.Width(); X += 131) {
            const int Char = Row.xToCursor(qreal(X) / 64, QTextLine::CursorOnCharacter);
            const qsizetype Got = Index.OffsetAt(Line, X);
            if (Got == Bytes[size_t(Char)] || Got == Bytes[size_t(Char) + 1])
                continue;
            // Not on the very edge between two glyphs, where either would do.
            if (Row.xToCursor(qreal(X - 2) / 64, QTextLine::CursorOnCharacter) != Char
                || Row.xToCursor(qreal(X + 2) / 64, QTextLine::CursorOnCharacter) != Char)
                continue;
            QFAIL(qPrintable(QStringLiteral("%1: x %2/64: byte %3, the glyph drawn there is bytes %4 to %5")
                                     .arg(When).arg(X).arg(Got).arg(Bytes[size_t(Char)]).arg(Bytes[size_t(Char) + 1])));
        }
    };
    Check("as assigned");
    const auto Edit = [&](qsizetype Offset, qsizetype Removed, const QByteArray& Inserted) {
        // At a character boundary.
        while ((static_cast<unsigned char>(Line[Offset]) & 0xC0) == 0x80)
            ++Offset;
        qsizetype End = Offset + Removed;
        while (End < Line.size() && (static_cast<unsigned char>(Line[End]) & 0xC0) == 0x80)
            ++End;
        Line.replace(Offset, End - Offset, Inserted);
        Index.Edit(Line, Offset, End - Offset, Inserted.size());
    };
    Edit(Line.size() / 2, 0, "كلمة 99 ");
    Check("a word typed in the middle");
    Edit(Line.size() / 3, 300, {});
    Check("300 bytes deleted");
    Edit(Line.size() / 4, 0, "\t");
    Check("a tab typed");
    Edit(Line.size() * 2 / 3, 1, "x");
    Check("a Latin letter typed");
}

void TestWidthIndex::RunsWithoutCutsStayBounded_data()
{
    QTest::addColumn<QByteArray>("Run");
    QTest::newRow("Arabic") << QByteArray("مرحبا بالعالم ");
    QTest::newRow("emoji") << QByteArray("😀👍🏽");
    QTest::newRow("combining marks") << QByteArray("\xCC\x81\xCC\x88");
    QTest::newRow("CR LF") << QByteArray("\r\n");
}

void TestWidthIndex::RunsWithoutCutsStayBounded()
{
    // No strong cut anywhere: chunks of about Hard bytes, cut where no character is split.
    QFETCH(QByteArray, Run);
    TFakeMeasurer Measurer;
    const TWidthIndex::TSizes Sizes{64, 128, 16, 1024};
    TWidthIndex Index(Measurer, Sizes);
    QByteArray Line = "abc";
    while (Line.size() < 12000)
        Line += Run;
    Index.Assign(Line);
    QVERIFY(Index.ChunkCount() >= 12000 / (Sizes.Hard + 4));
    for (qsizetype I = 0; I < Index.ChunkCount(); ++I)
        QVERIFY(Index.Chunk(I).Length <= Sizes.Hard + 4);
    const TWidthCheck Check{false, false, Sizes.Max, Sizes.Min};
    QVERIFY2(CheckWidthIndex(Index, Line, Measurer, Check).isEmpty(),
             qPrintable(CheckWidthIndex(Index, Line, Measurer, Check)));
    RandomEdits(Line, Index, Measurer, Check, 200, 50, 3);
}

void TestWidthIndex::TypingAndDeletingKeepsChunksSized()
{
    // Letters typed into one place: the chunk there is cut again as it grows; deleted all along, chunks are joined.
    TFakeMeasurer Measurer;
    const TWidthIndex::TSizes Sizes{64, 128, 16, 2048};
    TWidthIndex Index(Measurer, Sizes);
    QByteArray Line = WordsAndTabs(6000);
    Index.Assign(Line);
    const qsizetype Before = Index.ChunkCount();
    const TWidthCheck Check{true, true, Sizes.Max, Sizes.Min};
    for (int I = 0; I < 3000; ++I) {
        Line.insert(3000 + I, 'a' + I % 26);
        Index.Edit(Line, 3000 + I, 0, 1);
    }
    QVERIFY2(CheckWidthIndex(Index, Line, Measurer, Check).isEmpty(),
             qPrintable(CheckWidthIndex(Index, Line, Measurer, Check)));
    QVERIFY(Index.ChunkCount() >= Before + 3000 / Sizes.Max);
    // Deleted from the middle of every chunk in turn, away from its ends, so that each chunk shrinks on its own.
    for (bool Deleted = true; Deleted && Line.size() > 600;) {
        Deleted = false;
        for (qsizetype Chunk = 0; Chunk < Index.ChunkCount() && Line.size() > 600; ++Chunk) {
            const TWidthIndex::TChunk Middle = Index.Chunk(Chunk);
            if (Middle.Length < 12)
                continue;
            const qsizetype Offset = Middle.Start + Middle.Length / 2;
            Line.remove(Offset, 1);
            Index.Edit(Line, Offset, 1, 0);
            Deleted = true;
        }
    }
    QVERIFY2(CheckWidthIndex(Index, Line, Measurer, Check).isEmpty(),
             qPrintable(CheckWidthIndex(Index, Line, Measurer, Check)));
    QVERIFY2(Index.ChunkCount() <= Line.size() / Sizes.Min + 2, qPrintable(QString::number(Index.ChunkCount())));
}

void TestWidthIndex::KeptValuesLastTwoGenerations()
{
    // What the measurer keeps of pieces, two generations of four here: a value found is the one kept for its key,
    // also after it moved up from the older generation, where it would have been dropped with it.
    TKept<int> Kept(4);
    const auto Keep = [&](int Key) { Kept.Keep(QByteArray::number(Key), Key * 10); };
    const auto Found = [&](int Key) {
        const int* Value = Kept.Find(QByteArray::number(Key));
        return Value ? *Value : -1;
    };
    for (int Key = 0; Key < 5; ++Key)
        Keep(Key);              // 0 to 3 fill a generation, 4 starts the next
    QCOMPARE(Found(0), 0);      // moved up from the older one
    for (int Key = 5; Key < 8; ++Key)
        Keep(Key);              // 7 starts a third: 1 to 3 are dropped, 0 is not
    QCOMPARE(Found(1), -1);
    QCOMPARE(Found(0), 0);
    QCOMPARE(Found(6), 60);
    for (int Key = 8; Key < 20; ++Key)
        Keep(Key);
    QCOMPARE(Found(0), -1);
    QCOMPARE(Found(16), 160);
    QCOMPARE(Found(19), 190);
}

QTEST_MAIN(TestWidthIndex)
#include "TestWidthIndex.moc"
