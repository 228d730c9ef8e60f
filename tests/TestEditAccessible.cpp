// The edit control as an assistive technology reads it: the accessible interface over a view alone, its
// character offsets over the view's bytes, caret, selection, lines and words, geometry, a large text, edits, the
// character index against a fresh count after random edits, and the events it sends.
#include "platform/edit/TCharacterIndex.h"
#include "platform/edit/TEditAccessible.h"
#include "platform/edit/TEditView.h"
#include "tests/AccessibleSupport.h"
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPixmap>
#include <QInputMethodEvent>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <climits>
#include <memory>

namespace {

// The character index of Buffer counted afresh, line by line, against Index.
void CompareWithFresh(const TTextBuffer& Buffer, const TCharacterIndex& Index)
{
    TTextBuffer Copy;   // the same bytes, loaded: counted afresh
    Copy.Load(Buffer.Text());
    const TCharacterIndex& Fresh = Copy.Characters();
    const qsizetype Lines = Buffer.Lines().Count();
    QCOMPARE(Index.Count(), Fresh.Count());
    for (qsizetype Line = 0; Line <= Lines; ++Line)
        QCOMPARE(Index.LineStart(Line), Fresh.LineStart(Line));
    QCOMPARE(Fresh.Count(), TCharacterIndex::Decode(Buffer.Text()).toUcs4().size());
}

} // namespace

class TestEditAccessible : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void IsOurs();
    void Lifetimes();
    void Offsets_data();
    void Offsets();
    void CaretAndSelection();
    void Lines_data();
    void Lines();
    void Words_data();
    void Words();
    void Geometry();
    void ScrolledGeometry();
    void GlyphBoxes_data();
    void GlyphBoxes();
    void CharacterBoxes_data();
    void CharacterBoxes();
    void LargeText();
    void CappedAndSliced_data();
    void CappedAndSliced();
    void LongLineWords();
    void FollowsEdits();
    void IndexFollowsRandomEdits();
    void FirstQuestionInsideAnEdit_data();
    void FirstQuestionInsideAnEdit();
    void SharedTextCountedWhileRead();
    void Events();

private:
    void Load(const QByteArray& Bytes);
    std::unique_ptr<TEditView> View;
    QAccessibleTextInterface* Text = nullptr;
};

void TestEditAccessible::initTestCase()
{
    // As TMemo does before it makes its view.
    TEditAccessible::Install();
}

void TestEditAccessible::init()
{
    View = std::make_unique<TEditView>();
    View->resize(640, 12 * 14 + 30);
    View->show();
    QVERIFY(QTest::qWaitForWindowExposed(View.get()));
    Text = TextOf(View.get());
    QVERIFY(Text);
}

void TestEditAccessible::cleanup()
{
    Text = nullptr;
    View.reset();
}

void TestEditAccessible::Load(const QByteArray& Bytes)
{
    View->SetText(Bytes);
}

void TestEditAccessible::IsOurs()
{
    // Qt made the interface when the view was shown; nothing is counted until someone asks.
    auto* Interface = dynamic_cast<TEditAccessible*>(QAccessible::queryAccessibleInterface(View.get()));
    QVERIFY(Interface);
    QCOMPARE(Interface->role(), QAccessible::EditableText);
    QVERIFY(Interface->state().editable && Interface->state().multiLine && Interface->state().focusable);
    Load("whole\r\ntext");
    QTest::keyClick(View.get(), Qt::Key_End);
    Type(View.get(), "s");
    QVERIFY(!Interface->Characters().Built());
    QCOMPARE(Interface->text(QAccessible::Value), QString());   // never the whole text at once
    QVERIFY(!Interface->Characters().Built());
    QCOMPARE(Text->text(0, Text->characterCount()), QString("wholes\r\ntext"));
    QVERIFY(Interface->Characters().Built());
    // A new fill is counted again on the next question, not when it is made.
    Load("новый");
    QVERIFY(!Interface->Characters().Built());
    QCOMPARE(Text->characterCount(), 5);

    // Every view gets it, not only the first.
    TEditView Other;
    QVERIFY(dynamic_cast<TEditAccessible*>(QAccessible::queryAccessibleInterface(&Other)));
}

void TestEditAccessible::Lifetimes()
{
    // The interface deleted while the view lives stops listening to it; a new one is made on the next ask.
    Load("text");
    QCOMPARE(Text->characterCount(), 4);
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(View.get())));
    Type(View.get(), "more");
    View->SetSelection(0, 2);
    Text = TextOf(View.get());
    QVERIFY(Text);
    QCOMPARE(Text->characterCount(), 8);
    // A view destroyed with its interface (as after every test) leaves nothing behind that listens.
    auto Short = std::make_unique<TEditView>();
    Short->SetText("short");
    QCOMPARE(TextOf(Short.get())->characterCount(), 5);
    Short.reset();
}

void TestEditAccessible::Offsets_data()
{
    QTest::addColumn<QByteArray>("Bytes");
    QTest::addColumn<QString>("Expected");   // one code point for each character as the view counts them
    QTest::newRow("ASCII") << QByteArray("abc") << QStringLiteral("abc");
    QTest::newRow("Cyrillic") << QByteArray("Жук ёж") << QStringLiteral("Жук ёж");
    QTest::newRow("emoji, a surrogate pair") << QByteArray("a😀b") << QStringLiteral("a😀b");
    QTest::newRow("combining mark") << QByteArray("e\xCC\x81t") << QStringLiteral("e\u0301t");
    QTest::newRow("line breaks are two") << QByteArray("a\r\nб\r\n") << QStringLiteral("a\r\nб\r\n");
    QTest::newRow("lone CR and LF made CR LF") << QByteArray("a\rb\nc") << QStringLiteral("a\r\nb\r\nc");
    QTest::newRow("invalid byte") << QByteArray("a\xFF" "b") << QStringLiteral("a\uFFFDb");
    QTest::newRow("truncated sequence") << QByteArray("\xE2\x82" "a") << QStringLiteral("\uFFFD\uFFFDa");
    QTest::newRow("truncated at the end") << QByteArray("a\xF0\x9F\x98") << QStringLiteral("a\uFFFD\uFFFD\uFFFD");
    QTest::newRow("overlong") << QByteArray("\xC0\xAF" "x") << QStringLiteral("\uFFFD\uFFFDx");
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    QTest::newRow("non-character U+FFFE") << QByteArray("x\xEF\xBF\xBE" "y") << QStringLiteral("x\uFFFDy");
    QTest::newRow("non-character U+FDD0") << QByteArray("x\xEF\xB7\x90" "y") << QStringLiteral("x\uFFFDy");
    QTest::newRow("non-character U+1FFFF") << QByteArray("\xF0\x9F\xBF\xBF" "y") << QStringLiteral("\uFFFDy");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD");
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QStringLiteral("a\uFFFDb");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestEditAccessible::Offsets()
{
    QFETCH(QByteArray, Bytes);
    QFETCH(QString, Expected);
    Load(Bytes);
    const QList<uint> Points = Expected.toUcs4();
    QCOMPARE(Text->characterCount(), int(Points.size()));
    QCOMPARE(Text->text(0, Text->characterCount()), Expected);
    QCOMPARE(Text->text(0, -1), Expected);
    for (int I = 0; I < Points.size(); ++I) {
        const QString One = QString::fromUcs4(reinterpret_cast<const char32_t*>(&Points[I]), 1);
        QCOMPARE(Text->text(I, I + 1), One);
        const TPiece Char = Piece(Text, 0, I, QAccessible::CharBoundary);
        QCOMPARE(Char.Text, One);
        QCOMPARE(Char.Start, I);
        QCOMPARE(Char.End, I + 1);
        // The caret stands before each code point but the LF of a line break and a combining mark, which it
        // cannot split from what comes before.
        Text->setCursorPosition(I);
        QCOMPARE(Text->cursorPosition(), One == "\n" || QChar::category(Points[I]) == QChar::Mark_NonSpacing ? I - 1 : I);
    }
    QCOMPARE(Piece(Text, 0, int(Points.size()), QAccessible::CharBoundary).Text, QString());
}

void TestEditAccessible::CaretAndSelection()
{
    // Offsets: a0 b1 _2 Ж3 😀4 x5 CR6 LF7 в8; bytes: Ж at 3, 😀 at 5, x at 9, в at 12.
    Load("ab Ж😀x\r\nвторая");
    const std::initializer_list<std::pair<int, qsizetype>> Carets = {{0, 0}, {3, 3}, {4, 5}, {5, 9}, {8, 12}, {9, 14}};
    for (const auto& [Offset, Byte] : Carets) {
        Text->setCursorPosition(Offset);
        QCOMPARE(View->Caret(), Byte);
        QCOMPARE(View->SelLength(), 0);
        QCOMPARE(Text->cursorPosition(), Offset);
        QCOMPARE(Text->selectionCount(), 0);
    }
    // Offsets outside the text are refused: the caret stays.
    Text->setCursorPosition(1000);
    QCOMPARE(View->Caret(), qsizetype(14));
    Text->setCursorPosition(-5);
    QCOMPARE(View->Caret(), qsizetype(14));
    Text->setCursorPosition(Text->characterCount());
    QCOMPARE(View->Caret(), View->Text().size());
    QCOMPARE(Text->cursorPosition(), Text->characterCount());

    int Start = -1, End = -1;
    View->SetSelection(9, 5);   // the emoji, selected in the view, backwards
    QCOMPARE(Text->selectionCount(), 1);
    Text->selection(0, &Start, &End);
    QCOMPARE(std::pair(Start, End), std::pair(4, 5));
    QCOMPARE(Text->cursorPosition(), 4);

    Text->setSelection(0, 9, 3);   // backwards: the caret at Ж
    QCOMPARE(View->SelStart(), 3);
    QCOMPARE(View->SelLength(), 14 - 3);
    QCOMPARE(View->Caret(), 3);
    QCOMPARE(Text->cursorPosition(), 3);
    Text->selection(0, &Start, &End);
    QCOMPARE(std::pair(Start, End), std::pair(3, 9));
    Text->selection(1, &Start, &End);   // there is no second one
    QCOMPARE(std::pair(Start, End), std::pair(0, 0));

    Text->removeSelection(0);
    QCOMPARE(Text->selectionCount(), 0);
    QCOMPARE(Text->cursorPosition(), 3);
    Text->selection(0, &Start, &End);
    QCOMPARE(std::pair(Start, End), std::pair(0, 0));

    Text->addSelection(0, 2);   // one selection, as in a plain edit control
    QCOMPARE(Text->selectionCount(), 1);
    Text->selection(0, &Start, &End);
    QCOMPARE(std::pair(Start, End), std::pair(0, 2));
    QCOMPARE(View->SelLength(), 2);
    QCOMPARE(View->Anchor(), 0);
}

void TestEditAccessible::Lines_data()
{
    QTest::addColumn<QByteArray>("Bytes");
    QTest::addColumn<int>("Side");   // -1 before, 0 at, 1 after
    QTest::addColumn<int>("Offset");
    QTest::addColumn<QString>("Expected");
    QTest::addColumn<int>("Start");
    QTest::addColumn<int>("End");
    // Lines [0,7) [7,17) [17,19) [19,23); the emoji is at 14.
    const QByteArray Four("first\r\nвторая 😀\r\n\r\nlast");
    QTest::newRow("at the start") << Four << 0 << 0 << "first\r\n" << 0 << 7;
    QTest::newRow("at a line break") << Four << 0 << 6 << "first\r\n" << 0 << 7;
    QTest::newRow("after an emoji") << Four << 0 << 15 << "вторая 😀\r\n" << 7 << 17;
    QTest::newRow("empty line") << Four << 0 << 17 << "\r\n" << 17 << 19;
    QTest::newRow("last line") << Four << 0 << 21 << "last" << 19 << 23;
    QTest::newRow("end of the text") << Four << 0 << 23 << "last" << 19 << 23;
    QTest::newRow("-1 is the end") << Four << 0 << -1 << "last" << 19 << 23;
    QTest::newRow("past the end") << Four << 0 << 24 << "" << -1 << -1;
    QTest::newRow("none before the first") << Four << -1 << 3 << "" << -1 << -1;
    QTest::newRow("before, from a line start") << Four << -1 << 7 << "first\r\n" << 0 << 7;
    QTest::newRow("before the end") << Four << -1 << 23 << "\r\n" << 17 << 19;
    QTest::newRow("after") << Four << 1 << 8 << "\r\n" << 17 << 19;
    QTest::newRow("none after the last") << Four << 1 << 20 << "" << -1 << -1;
    // Lines [0,3) [3,6) and the empty one after the final line break.
    const QByteArray Ended("a\r\nб\r\n");
    QTest::newRow("final break: at the end") << Ended << 0 << 6 << "" << 6 << 6;
    QTest::newRow("final break: after") << Ended << 1 << 4 << "" << 6 << 6;
    QTest::newRow("final break: before the end") << Ended << -1 << 6 << "б\r\n" << 3 << 6;
    QTest::newRow("empty text") << QByteArray() << 0 << 0 << "" << 0 << 0;
}

void TestEditAccessible::Lines()
{
    QFETCH(QByteArray, Bytes);
    QFETCH(int, Side);
    QFETCH(int, Offset);
    Load(Bytes);
    for (const auto Boundary : {QAccessible::LineBoundary, QAccessible::ParagraphBoundary}) {
        const TPiece Line = Piece(Text, Side, Offset, Boundary);
        QTEST(Line.Text, "Expected");
        QTEST(Line.Start, "Start");
        QTEST(Line.End, "End");
    }
}

void TestEditAccessible::Words_data()
{
    QTest::addColumn<int>("Boundary");
    QTest::addColumn<int>("Side");
    QTest::addColumn<int>("Offset");
    QTest::addColumn<QString>("Expected");
    QTest::addColumn<int>("Start");
    QTest::addColumn<int>("End");
    // 😀0 _1 м2 и3 р4 ,5 _6 h7 … o11 CR12 LF13 n14 … t17 _18 w19 … d22, 23 in all.
    const int Word = QAccessible::WordBoundary, Sentence = QAccessible::SentenceBoundary;
    QTest::newRow("word at") << Word << 0 << 3 << "мир" << 2 << 5;
    QTest::newRow("word at its start") << Word << 0 << 7 << "hello" << 7 << 12;
    QTest::newRow("gap after a word") << Word << 1 << 3 << ", " << 5 << 7;
    QTest::newRow("word before a gap") << Word << -1 << 6 << "мир" << 2 << 5;
    QTest::newRow("line break after the last word") << Word << 1 << 9 << "\r\n" << 12 << 14;
    QTest::newRow("after, on the next line") << Word << 1 << 12 << "next" << 14 << 18;
    QTest::newRow("before, on the line before") << Word << -1 << 14 << "\r\n" << 12 << 14;
    QTest::newRow("last word, before the end") << Word << -1 << 23 << "word" << 19 << 23;
    QTest::newRow("nothing at the end") << Word << 0 << 23 << "" << -1 << -1;
    QTest::newRow("nothing after the last") << Word << 1 << 20 << "" << -1 << -1;
    QTest::newRow("sentence at") << Sentence << 0 << 3 << "😀 мир, hello\r\n" << 0 << 14;
    QTest::newRow("sentence after") << Sentence << 1 << 3 << "next word" << 14 << 23;
    QTest::newRow("whole text") << int(QAccessible::NoBoundary) << 0 << 9 << "😀 мир, hello\r\nnext word" << 0 << 23;
    QTest::newRow("nothing after the whole") << int(QAccessible::NoBoundary) << 1 << 9 << "" << -1 << -1;
}

void TestEditAccessible::Words()
{
    QFETCH(int, Boundary);
    QFETCH(int, Side);
    QFETCH(int, Offset);
    Load("😀 мир, hello\r\nnext word");
    const TPiece Word = Piece(Text, Side, Offset, QAccessible::TextBoundaryType(Boundary));
    QTEST(Word.Text, "Expected");
    QTEST(Word.Start, "Start");
    QTEST(Word.End, "End");
}

void TestEditAccessible::Geometry()
{
    Load("ab\r\nЖ😀xy\r\n");
    // Each character's rectangle leads back to the character; they stand left to right, a line below the other,
    // where the view draws them.
    QRect Previous;
    const QPoint Origin = View->viewport()->mapToGlobal(QPoint(0, 0));
    for (int Offset : {4, 5, 6, 7}) {   // Ж😀xy
        const QRect Rect = Text->characterRect(Offset);
        QVERIFY2(Rect.width() > 0 && Rect.height() > 0, qPrintable(QString::number(Offset)));
        QCOMPARE(Text->offsetAtPoint(Rect.center()), Offset);
        QCOMPARE(Rect.top() - Origin.y(), View->LineHeight());
        if (Offset > 4)
            QVERIFY(Rect.left() >= Previous.right() && Rect.top() == Previous.top());
        Previous = Rect;
    }
    QCOMPARE(Text->characterRect(6).left() - Origin.x(), int(View->XOf(4 + 2 + 4) / 64));
    QVERIFY(Text->characterRect(4).top() > Text->characterRect(0).top());
    QVERIFY(Text->characterRect(10).isValid());   // the end of the text, where the caret may stand
    QCOMPARE(Text->characterRect(-1), QRect());
    QCOMPARE(Text->characterRect(11), QRect());
    QCOMPARE(Text->offsetAtPoint(Origin - QPoint(10, 10)), -1);
    QCOMPARE(Text->offsetAtPoint(Origin + QPoint(400, 1)), -1);   // past the end of the first line
}

void TestEditAccessible::ScrolledGeometry()
{
    // A thousand lines, the 500th long: the rectangles follow the view's scrolling, and scrolling to a piece of
    // text brings it into view.
    QByteArray Bytes;
    for (int I = 0; I < 1000; ++I)
        Bytes += (I == 500 ? QByteArray(3000, 'x') + "цель" : "строка " + QByteArray::number(I)) + "\r\n";
    Load(Bytes);
    // The long line's first character, 500 lines down.
    int Start = -1, End = -1;
    int Target = 0;
    for (int Line = 0; Line < 500; ++Line) {
        Text->textAtOffset(Target, QAccessible::LineBoundary, &Start, &End);
        Target = End;
    }
    QCOMPARE(Text->text(Target + 3000, Target + 3004), QStringLiteral("цель"));
    const QRect Viewport(View->viewport()->mapToGlobal(QPoint(0, 0)), View->viewport()->size());
    QVERIFY(!Viewport.contains(Text->characterRect(Target + 3000).center()));
    Text->scrollToSubstring(Target + 3000, Target + 3004);
    QVERIFY(View->TopLine() > 400 && View->ScrollX() > 0);
    for (int Offset = Target + 3000; Offset < Target + 3004; ++Offset) {
        const QRect Rect = Text->characterRect(Offset);
        QVERIFY2(Viewport.contains(Rect), qPrintable(QString::number(Offset - Target)));
        QCOMPARE(Text->offsetAtPoint(Rect.center()), Offset);
    }
    // And back to the start.
    Text->scrollToSubstring(0, 1);
    QCOMPARE(View->TopLine(), 0);
    QCOMPARE(View->ScrollX(), 0);
    QCOMPARE(Text->offsetAtPoint(Text->characterRect(0).center()), 0);
}

void TestEditAccessible::GlyphBoxes_data()
{
    // A right-to-left word beside a number and spaces: the number and the spaces around it take the word's
    // direction, so the characters stand in another order on the screen than in the text.
    QTest::addColumn<QByteArray>("Before");
    QTest::addColumn<QByteArray>("After");
    QTest::newRow("short line") << QByteArray() << QByteArray();
    QTest::newRow("short line, text after") << QByteArray("ab ") << QByteArray(" \u05D0\u05D1 cd");
    // Laid out by the width index in chunks, the mixed text in the middle of one.
    QTest::newRow("long line") << QByteArray(5000, 'a') + ' ' << ' ' + QByteArray(3000, 'b');
    QTest::newRow("long line, right-to-left first") << "\u05D0 " + QByteArray(6000, 'c') + ' '
                                                    << QByteArray(" 7 \u05D1");
}

void TestEditAccessible::GlyphBoxes()
{
    QFETCH(QByteArray, Before);
    QFETCH(QByteArray, After);
    const QByteArray Mixed = "x = \u05E9\u05DC\u05D5\u05DD 42 ok";
    Load(Before + Mixed + After + "\r\n");
    View->SetSelection(View->Buffer().Length(), View->Buffer().Length());   // the caret away, on the next line
    const int From = int(QString::fromUtf8(Before).size()), To = From + int(QString::fromUtf8(Mixed).size());
    Text->scrollToSubstring(From, To);
    QTest::qWait(20);
    // Each character's box where the view draws its glyph: ink in it unless it is a space, no ink in a space's;
    // no two boxes overlapping; and the point at its centre gives the character back.
    const QImage Image = View->viewport()->grab().toImage();
    const QPoint Origin = View->viewport()->mapToGlobal(QPoint(0, 0));
    const int Back = qGray(Image.pixel(Image.width() - 1, Image.height() - 1));   // below the text
    const auto Ink = [&](const QRect& Box) {
        for (int Y = Box.top(); Y <= Box.bottom(); ++Y)
            for (int X = Box.left(); X <= Box.right(); ++X)
                if (std::abs(qGray(Image.pixel(X, Y)) - Back) > 64)
                    return true;
        return false;
    };
    const QString Characters = QString::fromUtf8(Mixed);
    QList<QRect> Boxes;
    for (int Offset = From; Offset < To; ++Offset) {
        const QChar Character = Characters[Offset - From];
        const QString Name = QStringLiteral("%1 (U+%2)").arg(Offset - From).arg(Character.unicode(), 4, 16, QLatin1Char('0'));
        const QRect Box = Text->characterRect(Offset).translated(-Origin);
        QVERIFY2(QRect(QPoint(0, 0), Image.size()).contains(Box), qPrintable(Name));
        if (Character == QLatin1Char(' '))
            QVERIFY2(!Ink(Box.adjusted(1, 0, -1, 0)), qPrintable(Name + " has ink"));
        else
            QVERIFY2(Ink(Box), qPrintable(Name + " is blank"));
        for (const QRect& Other : Boxes)
            QVERIFY2(Box.intersected(Other).width() <= 1, qPrintable(Name + " overlaps another"));
        Boxes.append(Box);
        QCOMPARE(Text->offsetAtPoint(Box.center() + Origin), Offset);
    }
}

void TestEditAccessible::CharacterBoxes_data()
{
    // Characters of several code points: an accent that combines, a family joined by zero-width joiners, a flag
    // (two regional indicators), a skin tone; in right-to-left text too.
    QTest::addColumn<QByteArray>("Before");
    QTest::newRow("short line") << QByteArray("ab ");
    QTest::newRow("long line") << QByteArray(5000, 'a') + ' ';
}

void TestEditAccessible::CharacterBoxes()
{
    QFETCH(QByteArray, Before);
    const QByteArray Characters[] = {"e\xCC\x81", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
                                     "\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6", "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD",
                                     "\xD7\xA9\xD6\xB8", "\xD7\x9C"};
    QByteArray Line = Before;
    for (const QByteArray& Character : Characters)
        Line += Character + ' ';
    Load(Line + "\r\n");
    View->SetSelection(View->Buffer().Length(), View->Buffer().Length());
    int Offset = int(QString::fromUtf8(Before).toUcs4().size());
    Text->scrollToSubstring(Offset, int(QString::fromUtf8(Line).toUcs4().size()));
    // Each code point of a character has the character's box, and the point at its centre gives the character's
    // first code point, where the caret stands before it.
    for (const QByteArray& Character : Characters) {
        const int Points = int(QString::fromUtf8(Character).toUcs4().size());
        const QRect Box = Text->characterRect(Offset);
        QVERIFY2(Box.width() > 1, Character.toHex().constData());
        for (int Point = 1; Point < Points; ++Point)
            QCOMPARE(Text->characterRect(Offset + Point), Box);
        QCOMPARE(Text->offsetAtPoint(Box.center()), Offset);
        Offset += Points + 1;
    }
}

void TestEditAccessible::LargeText()
{
    // 200,000 lines, each with two-byte letters and a four-byte emoji.
    constexpr int Lines = 200000;
    QByteArray Bytes;
    int Count = 0;
    for (int I = 0; I < Lines; ++I) {
        const QByteArray Line = "строка 😀 " + QByteArray::number(I) + "\r\n";
        Bytes += Line;
        Count += 6 + 1 + 1 + 1 + int(QByteArray::number(I).size()) + 2;
    }
    Load(Bytes);
    QCOMPARE(Text->characterCount(), Count);

    const QString Last = QStringLiteral("строка 😀 199999\r\n");
    const int LastStart = Count - 17;
    TPiece Line = Piece(Text, 0, Count - 3, QAccessible::LineBoundary);
    QCOMPARE(Line.Text, Last);
    QCOMPARE(std::pair(Line.Start, Line.End), std::pair(LastStart, Count));
    Line = Piece(Text, -1, LastStart, QAccessible::LineBoundary);
    QCOMPARE(Line.Text, QStringLiteral("строка 😀 199998\r\n"));
    QCOMPARE(Line.End, LastStart);
    QCOMPARE(Text->text(Count - 5, Count), QString("999\r\n"));
    QCOMPARE(Text->text(LastStart + 7, LastStart + 8), QStringLiteral("😀"));
    const TPiece Word = Piece(Text, 0, LastStart + 12, QAccessible::WordBoundary);
    QCOMPARE(Word.Text, QString("199999"));
    QCOMPARE(Word.Start, LastStart + 9);

    Text->setCursorPosition(Count - 2);
    QCOMPARE(View->Caret(), Bytes.size() - 2);
    QCOMPARE(Text->cursorPosition(), Count - 2);
    Text->setSelection(0, LastStart + 7, LastStart + 8);
    QCOMPARE(View->SelStart(), Bytes.size() - 26 + 13);   // the line takes 26 bytes; the emoji starts at 13
    QCOMPARE(View->SelLength(), 4);
    const QRect Rect = Text->characterRect(Count - 3);
    QCOMPARE(Text->offsetAtPoint(Rect.center()), Count - 3);
}

void TestEditAccessible::CappedAndSliced_data()
{
    // A text of 3 lines, "a" x 60, "b" x 30, "c" x 30 (each with CR LF), read with the count capped at 70 and
    // answers cut to 10 characters, as a text of more than 2^31 characters and a huge line are read.
    QTest::addColumn<int>("Offset");
    QTest::addColumn<int>("Boundary");
    QTest::addColumn<int>("Side");      // -1 before, 0 at, 1 after
    QTest::addColumn<QString>("Piece");
    QTest::addColumn<int>("Start");
    QTest::addColumn<int>("End");
    const int Line = QAccessible::LineBoundary, None = QAccessible::NoBoundary, Char = QAccessible::CharBoundary;
    QTest::newRow("line around the offset") << 30 << Line << 0 << QString(10, u'a') << 25 << 35;
    QTest::newRow("line near its start") << 2 << Line << 0 << QString(10, u'a') << 0 << 10;
    QTest::newRow("line near its end") << 61 << Line << 0 << QString(8, u'a') + "\r\n" << 52 << 62;
    QTest::newRow("line after, cut at the cap") << 30 << Line << 1 << QString(8, u'b') << 62 << 70;
    QTest::newRow("line before: its end") << 65 << Line << -1 << QString(8, u'a') + "\r\n" << 52 << 62;
    QTest::newRow("whole text: around the offset") << 40 << None << 0 << QString(10, u'a') << 35 << 45;
    QTest::newRow("last character offered") << 69 << Char << 0 << QString("b") << 69 << 70;
    QTest::newRow("offset past the cap") << 71 << Line << 0 << QString() << -1 << -1;
    QTest::newRow("line past the cap") << 65 << Line << 1 << QString() << -1 << -1;
}

void TestEditAccessible::CappedAndSliced()
{
    Load(QByteArray(60, 'a') + "\r\n" + QByteArray(30, 'b') + "\r\n" + QByteArray(30, 'c') + "\r\n");
    TEditAccessible::SetLimits(70, 10);
    const auto Restore = qScopeGuard([] { TEditAccessible::SetLimits(INT_MAX, TEditAccessible::DefaultMaxSlice); });
    QFETCH(int, Offset);
    QFETCH(int, Boundary);
    QFETCH(int, Side);
    const auto Type = QAccessible::TextBoundaryType(Boundary);
    int Start = -2, End = -2;
    const QString Piece = Side < 0   ? Text->textBeforeOffset(Offset, Type, &Start, &End)
                          : Side > 0 ? Text->textAfterOffset(Offset, Type, &Start, &End)
                                     : Text->textAtOffset(Offset, Type, &Start, &End);
    QTEST(Piece, "Piece");
    QTEST(Start, "Start");
    QTEST(End, "End");
    // Every answer a true part of the text at its offsets.
    if (Start >= 0)
        QCOMPARE(Piece, TCharacterIndex::Decode(View->Text()).mid(Start, End - Start));

    QCOMPARE(Text->characterCount(), 70);
    QCOMPARE(Text->text(0, -1), QString(10, u'a'));
    QCOMPARE(Text->text(65, 100), QString(5, u'b'));
    Text->setCursorPosition(70);
    QCOMPARE(View->Caret(), qsizetype(70));
    Text->setCursorPosition(71);
    QCOMPARE(View->Caret(), qsizetype(70));
    Text->setCursorPosition(-1);
    QCOMPARE(View->Caret(), qsizetype(70));
    View->SetSelection(100, 100);   // past the cap: offered as its end
    QCOMPARE(Text->cursorPosition(), 70);
}

void TestEditAccessible::LongLineWords()
{
    // Words on a line of 200,000 characters, read near where they are, with their offsets; and the pieces either
    // side of the line's ends.
    QByteArray Line;
    for (int I = 0; I < 20000; ++I)
        Line += I == 12345 ? "цель😀 " : "слово ";
    Load("до\r\n" + Line + "\r\nпосле");
    const int Target = 4 + 12345 * 6;
    TPiece Word = Piece(Text, 0, Target + 2, QAccessible::WordBoundary);
    QCOMPARE(Word.Text, QStringLiteral("цель"));
    QCOMPARE(std::pair(Word.Start, Word.End), std::pair(Target, Target + 4));
    Word = Piece(Text, -1, Target + 2, QAccessible::WordBoundary);
    QCOMPARE(Word.Text, QStringLiteral(" "));
    QCOMPARE(std::pair(Word.Start, Word.End), std::pair(Target - 1, Target));
    Word = Piece(Text, 1, Target + 2, QAccessible::WordBoundary);
    QCOMPARE(Word.Text, QStringLiteral("😀 "));
    QCOMPARE(Word.Start, Target + 4);
    Word = Piece(Text, 0, Target + 6, QAccessible::WordBoundary);
    QCOMPARE(Word.Text, QStringLiteral("слово"));
    QCOMPARE(Word.Start, Target + 6);
    const int End = 4 + int(TCharacterIndex::Decode(Line).toUcs4().size());
    Word = Piece(Text, 1, End - 3, QAccessible::WordBoundary);   // in the last word: the line break
    QCOMPARE(std::pair(Word.Start, Word.End), std::pair(End - 1, End + 2));
    Word = Piece(Text, -1, 4, QAccessible::WordBoundary);   // at the line's start: the break before it
    QCOMPARE(Word.Text, QStringLiteral("\r\n"));
    QCOMPARE(std::pair(Word.Start, Word.End), std::pair(2, 4));
    Word = Piece(Text, 1, End + 1, QAccessible::WordBoundary);   // on the break after it: the next line's word
    QCOMPARE(Word.Text, QStringLiteral("после"));
    Word = Piece(Text, -1, End + 2, QAccessible::WordBoundary);   // from the next line: the line's last piece
    QCOMPARE(Word.Text, QStringLiteral(" \r\n"));
    QCOMPARE(Word.Start, End - 1);
    Word = Piece(Text, -1, End, QAccessible::WordBoundary);
    QCOMPARE(Word.Text, QStringLiteral("слово"));
    QCOMPARE(Word.Start, End - 6);
}

void TestEditAccessible::FollowsEdits()
{
    // Counted once, then kept right by typing, undo, Backspace, Return, paste and a new fill.
    Load("Жук\r\nжук 😀");
    QCOMPARE(Text->characterCount(), 10);
    auto* Interface = dynamic_cast<TEditAccessible*>(QAccessible::queryAccessibleInterface(View.get()));
    QTest::keyClick(View.get(), Qt::Key_End, Qt::ControlModifier);
    Type(View.get(), QStringLiteral("ё😀"));
    QCOMPARE(Text->characterCount(), 12);
    QCOMPARE(Text->cursorPosition(), 12);
    QCOMPARE(Piece(Text, 0, 12, QAccessible::LineBoundary).Text, QStringLiteral("жук 😀ё😀"));
    QTest::keyClick(View.get(), Qt::Key_Backspace);
    QCOMPARE(Text->text(0, Text->characterCount()), QStringLiteral("Жук\r\nжук 😀ё"));
    QTest::keyClick(View.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(View.get(), Qt::Key_Right);
    QTest::keyClick(View.get(), Qt::Key_Return);
    QCOMPARE(Text->characterCount(), 13);
    QCOMPARE(Piece(Text, 0, 0, QAccessible::LineBoundary).Text, QStringLiteral("Ж\r\n"));
    QCOMPARE(Piece(Text, 0, 4, QAccessible::LineBoundary).Text, QStringLiteral("ук\r\n"));
    QCOMPARE(Text->cursorPosition(), 3);
    CompareWithFresh(View->Buffer(), Interface->Characters());
    QGuiApplication::clipboard()->setText(QStringLiteral("a\nб😀\nв"));   // LF on the clipboard, CR LF here
    View->PasteFromClipboard();
    QCOMPARE(Text->characterCount(), 13 + 8);
    QCOMPARE(Piece(Text, 0, 6, QAccessible::LineBoundary).Text, QStringLiteral("б😀\r\n"));
    CompareWithFresh(View->Buffer(), Interface->Characters());
    QTest::keyClick(View.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Text->characterCount(), 13);
    QTest::keyClick(View.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Text->characterCount(), 11);
    CompareWithFresh(View->Buffer(), Interface->Characters());
    Load("новый\r\nтекст!");
    QCOMPARE(Text->characterCount(), 13);
    QCOMPARE(Piece(Text, 0, 9, QAccessible::LineBoundary).Text, QString("текст!"));
    QCOMPARE(Text->text(2, 5), QString("вый"));
}

void TestEditAccessible::IndexFollowsRandomEdits()
{
    // Thousands of inserts and deletes of pieces that join into characters, split them and make and remove
    // line breaks, at random places; after each the index counted along equals a fresh count.
    static const QByteArray Pieces[] = {
        "a", "bc ", "\r\n", "\n", "\r", "Ж", "\xD0", "\x96", "😀", "\xF0\x9F", "\x98\x80", "e\xCC\x81", "\xFF",
        QByteArray("\0", 1), "\xE2\x82", "\xAC", "\xEF\xBF\xBE", "\xF4\x90\x80\x80", "строка\r\nещё\r\n", "\t",
        QByteArray(300, 'x') + "\r\n\r\n" + QByteArray(200, 'y'),
    };
    QRandomGenerator Random(17);
    TTextBuffer Buffer;
    Buffer.Load(QByteArrayView("first\r\nline"));
    const TCharacterIndex& Index = Buffer.Characters();
    QCOMPARE(Index.Count(), 11);   // counted once, followed from here on
    qsizetype At = 0;
    for (int Step = 0; Step < 3000; ++Step) {
        // Half the edits near the last, as a caret's are.
        const qsizetype Length = Buffer.Length();
        At = Random.bounded(2) ? std::clamp<qsizetype>(At + Random.bounded(-12, 13), 0, Length)
                               : qsizetype(Random.bounded(quint32(Length + 1)));
        if (Buffer.SplitsLineBreak(At))
            --At;
        if (Length > 0 && Random.bounded(3) == 0) {
            qsizetype End = std::min(Length, At + qsizetype(Random.bounded(12)));
            if (Buffer.SplitsLineBreak(End))
                ++End;
            Buffer.Delete(At, End - At);
        } else {
            Buffer.Insert(At, Pieces[Random.bounded(int(std::size(Pieces)))]);
        }
        if (Step % 10 == 0 || Length < 64) {
            CompareWithFresh(Buffer, Index);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QString("after step %1").arg(Step)));
        }
        // A byte's character and back, at a random place or, as a caret's, near the edit.
        const qsizetype Near = std::clamp<qsizetype>(At + Random.bounded(-9, 10), 0, Buffer.Length());
        const qsizetype Byte = Random.bounded(2) ? Near : qsizetype(Random.bounded(quint32(Buffer.Length() + 1)));
        const qsizetype Character = Index.CharacterOf(Byte);
        const qsizetype Start = Index.ByteOf(Character);
        QVERIFY(Start <= Byte && Byte - Start < 4);
        QCOMPARE(TCharacterIndex::Decode(Buffer.Copy(0, Start)).toUcs4().size(), Character);
        const qsizetype Other = std::clamp<qsizetype>(Character + Random.bounded(-6, 7), 0, Index.Count());
        QCOMPARE(Index.CharacterOf(Index.ByteOf(Other)), Other);
    }
}

void TestEditAccessible::FirstQuestionInsideAnEdit_data()
{
    QTest::addColumn<bool>("Removing");   // a delete, else an insert
    QTest::addColumn<bool>("Before");     // asked when told before the edit, else after it
    QTest::addColumn<bool>("First");      // the asker listening before the index is reached, else after
    QTest::newRow("delete, asked before it") << true << true << false;
    QTest::newRow("delete, asked before it by an earlier listener") << true << true << true;
    QTest::newRow("delete, asked after it by an earlier listener") << true << false << true;
    QTest::newRow("insert, asked after it") << false << false << false;
    QTest::newRow("insert, asked after it by an earlier listener") << false << false << true;
}

void TestEditAccessible::FirstQuestionInsideAnEdit()
{
    // Another listener asks its first question while the buffer tells of a delete or an insert, as the accessible
    // interface does to report it, or as anything the view runs on a change may: the index counts the text as it
    // is then, and follows the edit from there, once.
    QFETCH(bool, Removing);
    QFETCH(bool, Before);
    QFETCH(bool, First);
    struct TAsker : TTextBuffer::TListener {
        const TCharacterIndex* Index = nullptr;
        bool Before = false;
        qsizetype Asked = -1;
        void TextRemoving(qsizetype, qsizetype) override
        {
            if (Before)
                Asked = Index->Count();
        }
        void TextChanged(qsizetype, qsizetype, qsizetype) override
        {
            if (!Before)
                Asked = Index->Count();
        }
    };
    TAsker Asker;   // outlives the buffer
    Asker.Before = Before;
    TTextBuffer Buffer;
    Buffer.Load(QByteArrayView("ab\xE2\x82\xAC\r\nЖ"));   // a b € CR LF Ж
    if (First)
        Buffer.AddListener(&Asker);
    const TCharacterIndex& Index = Buffer.Characters();
    Asker.Index = &Index;
    if (!First)
        Buffer.AddListener(&Asker);
    if (Removing)
        Buffer.Delete(1, 3);   // b and the €'s first two bytes: its last is left, a character of its own
    else
        Buffer.Insert(2, "\xE2");   // a lead byte before the €: one character more
    const qsizetype Old = 6, New = Removing ? 5 : 7;
    QCOMPARE(Asker.Asked, Before ? Old : New);
    QCOMPARE(Index.Count(), New);
    CompareWithFresh(Buffer, Index);
}

void TestEditAccessible::SharedTextCountedWhileRead()
{
    // A text shared in (a page shown again) is counted with its line starts once a screen reader has asked, in
    // the switch's own slices, not at the reader's next question; while nobody has asked, nothing is counted.
    const QByteArray Shown("\xD0\x96\xD1\x83\xD0\xBA\r\n\xF0\x9F\x98\x80 \xFF x");
    View->ShareText(Shown, 0);
    QVERIFY(!View->Buffer().Characters().Built());
    QCOMPARE(Text->characterCount(), 10);
    View->ShareText(QByteArray("one\r\ntwo"), 0);
    QVERIFY(View->Buffer().Characters().Built());
    QCOMPARE(View->Buffer().Characters().LineStart(1), 5);
    View->ShareText(Shown, 0);
    QVERIFY(View->Buffer().Characters().Built());
    QCOMPARE(View->Buffer().Characters().Count(), 10);
    QCOMPARE(View->Buffer().Characters().LineStart(1), 5);
    QCOMPARE(Text->text(6, 10), QStringLiteral(" \uFFFD x"));
}

void TestEditAccessible::Events()
{
    // Events go out only while an assistive technology listens; the run under an accessibility bus checks them.
    if (qEnvironmentVariableIsEmpty("LISTAR_TEST_ACCESSIBILITY_BUS"))
        QSKIP("needs an accessibility bus");
    QVERIFY(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000));
    // With an assistive technology listening from the start, a new view still gets our interface.
    View = std::make_unique<TEditView>();
    View->resize(640, 200);
    View->show();
    QVERIFY(QTest::qWaitForWindowExposed(View.get()));
    Text = TextOf(View.get());
    QVERIFY(dynamic_cast<TEditAccessible*>(QAccessible::queryAccessibleInterface(View.get())));

    TEventLog::Entries.clear();
    TEventLog::Watched = View.get();
    const QAccessible::UpdateHandler Previous = QAccessible::installUpdateHandler(TEventLog::Handler);
    const auto Restore = qScopeGuard([Previous] { QAccessible::installUpdateHandler(Previous); });
    auto Last = [](QAccessible::Event Type) {
        for (qsizetype I = TEventLog::Entries.size() - 1; I >= 0; --I)
            if (TEventLog::Entries[I].Type == Type)
                return TEventLog::Entries[I];
        return TEventLog::TEntry();
    };
    auto Has = [&](QAccessible::Event Type) { return Last(Type).Type == Type; };

    // A fill raises no text events, which would carry the whole text, but a caret event, also where the caret
    // stays: read again.
    Load("x");
    QTRY_VERIFY(Has(QAccessible::TextCaretMoved));
    TEventLog::Entries.clear();
    Load("a😀b\r\nЖ");
    QTRY_VERIFY(Has(QAccessible::TextCaretMoved));
    QVERIFY(!Has(QAccessible::TextInserted) && !Has(QAccessible::TextRemoved));
    QCOMPARE(Last(QAccessible::TextCaretMoved).Caret, 0);

    // Typing: the text inserted, then the caret after it, once the key is done.
    TEventLog::Entries.clear();
    QTest::keyClick(View.get(), Qt::Key_End, Qt::ControlModifier);
    QTRY_COMPARE(Last(QAccessible::TextCaretMoved).Caret, 6);
    TEventLog::Entries.clear();
    Type(View.get(), QStringLiteral("ё"));
    QCOMPARE(Last(QAccessible::TextInserted).Position, 6);
    QCOMPARE(Last(QAccessible::TextInserted).Text, QStringLiteral("ё"));
    QTRY_COMPARE(Last(QAccessible::TextCaretMoved).Caret, 7);
    QCOMPARE(TEventLog::Types(), QList({QAccessible::TextInserted, QAccessible::TextCaretMoved}));

    // Backspace over an emoji: the text removed, with what it was.
    TEventLog::Entries.clear();
    Text->setCursorPosition(2);   // after the emoji
    QTRY_COMPARE(Last(QAccessible::TextCaretMoved).Caret, 2);
    QTest::keyClick(View.get(), Qt::Key_Backspace);
    QCOMPARE(Last(QAccessible::TextRemoved).Position, 1);
    QCOMPARE(Last(QAccessible::TextRemoved).Text, QStringLiteral("😀"));
    QTRY_COMPARE(Last(QAccessible::TextCaretMoved).Caret, 1);

    // A paste over a selection: what it replaced, then what came in, line breaks as the view has them.
    TEventLog::Entries.clear();
    QTest::keyClick(View.get(), Qt::Key_Right, Qt::ShiftModifier);   // b
    QTRY_VERIFY(Has(QAccessible::TextSelectionChanged));
    QCOMPARE(Last(QAccessible::TextSelectionChanged).SelStart, 1);
    QCOMPARE(Last(QAccessible::TextSelectionChanged).SelEnd, 2);
    QCOMPARE(Last(QAccessible::TextSelectionChanged).Caret, 2);
    TEventLog::Entries.clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("1\n2"));
    View->PasteFromClipboard();
    QCOMPARE(Last(QAccessible::TextRemoved).Text, QString("b"));
    QCOMPARE(Last(QAccessible::TextRemoved).Position, 1);
    QCOMPARE(Last(QAccessible::TextInserted).Text, QString("1\r\n2"));
    QCOMPARE(Last(QAccessible::TextInserted).Position, 1);
    QTRY_COMPARE(Last(QAccessible::TextCaretMoved).Caret, 5);
    QTRY_COMPARE(Last(QAccessible::TextSelectionChanged).SelStart, 5);   // the selection went
    QCOMPARE(Last(QAccessible::TextSelectionChanged).SelEnd, 5);

    // Undo of the paste: its text taken out and the old put back.
    TEventLog::Entries.clear();
    QTest::keyClick(View.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Last(QAccessible::TextRemoved).Text, QString("1\r\n2"));
    QCOMPARE(Last(QAccessible::TextInserted).Text, QString("b"));
    QCOMPARE(Last(QAccessible::TextInserted).Position, 1);
    QTRY_VERIFY(Has(QAccessible::TextCaretMoved));
    QCOMPARE(Text->text(0, -1), QStringLiteral("ab\r\nЖё"));

    // Selecting through the interface and letting go with a key.
    Text->setCursorPosition(0);
    QTRY_COMPARE(Last(QAccessible::TextCaretMoved).Caret, 0);
    TEventLog::Entries.clear();
    Text->setSelection(0, 1, 3);
    QTRY_VERIFY(Has(QAccessible::TextSelectionChanged));
    const TEventLog::TEntry Selected = Last(QAccessible::TextSelectionChanged);
    QCOMPARE(std::pair(Selected.SelStart, Selected.SelEnd), std::pair(1, 2));   // not into the line break
    QCOMPARE(Selected.Caret, 2);
    QCOMPARE(TEventLog::Types(), QList({QAccessible::TextSelectionChanged, QAccessible::TextCaretMoved}));
    QTest::keyClick(View.get(), Qt::Key_Left);   // the selection goes
    QTRY_COMPARE(Last(QAccessible::TextSelectionChanged).SelStart, Last(QAccessible::TextSelectionChanged).SelEnd);
}

QTEST_MAIN(TestEditAccessible)
#include "TestEditAccessible.moc"
