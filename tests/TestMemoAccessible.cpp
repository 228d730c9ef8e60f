// The editor as an assistive technology reads it: our accessible interface, its character offsets over the
// editor's bytes, caret, selection, lines and words, geometry, a large text, edits, and the events it sends.
#include "platform/edit/TEditAccessible.h"
#include "tests/TestSupport.h"
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QInputMethodEvent>
#include <QScopeGuard>

namespace {

QAccessibleInterface* InterfaceOf(TMemo& Memo)
{
    return QAccessible::queryAccessibleInterface(Memo.Handle());
}

QAccessibleTextInterface* TextOf(TMemo& Memo)
{
    QAccessibleInterface* Interface = InterfaceOf(Memo);
    return Interface ? Interface->textInterface() : nullptr;
}

// A piece of the text as the interface gives it, with its offsets.
struct TPiece {
    QString Text;
    int Start = -1;
    int End = -1;
};

TPiece Piece(QAccessibleTextInterface* Text, int Side, int Offset, QAccessible::TextBoundaryType Boundary)
{
    TPiece Result;
    if (Side < 0)
        Result.Text = Text->textBeforeOffset(Offset, Boundary, &Result.Start, &Result.End);
    else if (Side == 0)
        Result.Text = Text->textAtOffset(Offset, Boundary, &Result.Start, &Result.End);
    else
        Result.Text = Text->textAfterOffset(Offset, Boundary, &Result.Start, &Result.End);
    return Result;
}

// The events the editor sends while an assistive technology listens.
struct TEventLog {
    struct TEntry {
        QAccessible::Event Type = QAccessible::Event(0);
        int Caret = -1;
        int Position = -1;
        QString Text;
        int SelStart = -1;
        int SelEnd = -1;
    };
    static inline QList<TEntry> Entries;
    static inline QObject* Watched = nullptr;
    static void Handler(QAccessibleEvent* Event)
    {
        if (Event->object() != Watched)
            return;
        TEntry Entry;
        Entry.Type = Event->type();
        switch (Event->type()) {
        case QAccessible::TextInserted: {
            auto* E = static_cast<QAccessibleTextInsertEvent*>(Event);
            Entry.Caret = E->cursorPosition();
            Entry.Position = E->changePosition();
            Entry.Text = E->textInserted();
            break;
        }
        case QAccessible::TextRemoved: {
            auto* E = static_cast<QAccessibleTextRemoveEvent*>(Event);
            Entry.Caret = E->cursorPosition();
            Entry.Position = E->changePosition();
            Entry.Text = E->textRemoved();
            break;
        }
        case QAccessible::TextSelectionChanged: {
            auto* E = static_cast<QAccessibleTextSelectionEvent*>(Event);
            Entry.Caret = E->cursorPosition();
            Entry.SelStart = E->selectionStart();
            Entry.SelEnd = E->selectionEnd();
            break;
        }
        case QAccessible::TextCaretMoved:
            Entry.Caret = static_cast<QAccessibleTextCursorEvent*>(Event)->cursorPosition();
            break;
        default:
            return;
        }
        Entries.append(Entry);
    }
};

// Types Text into the editor: a key for each letter, with the key code X11 gives it; a character beyond the
// BMP as an input method's commit, as from an emoji picker.
void Type(QWidget* Editor, const QString& Text)
{
    for (const char32_t Code : Text.toUcs4()) {
        const QString One = QString::fromUcs4(&Code, 1);
        if (Code < 0x10000) {
            QTest::sendKeyEvent(QTest::Click, Editor, Qt::Key(QChar::toUpper(Code)), One, Qt::NoModifier);
        } else {
            QInputMethodEvent Commit;
            Commit.setCommitString(One);
            QApplication::sendEvent(Editor, &Commit);
        }
    }
}

} // namespace

class TestMemoAccessible : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void IsOurs();
    void Offsets_data();
    void Offsets();
    void CaretAndSelection();
    void Lines_data();
    void Lines();
    void Words_data();
    void Words();
    void Geometry();
    void LargeText();
    void FollowsEdits();
    void Events();

private:
    void Load(const QByteArray& Bytes);
    std::unique_ptr<TMainForm> Form;
    QAccessibleTextInterface* Text = nullptr;
};

void TestMemoAccessible::init()
{
    Form = NewMainForm();
    Text = TextOf(*Form->Memo1);
    QVERIFY(Text);
}

void TestMemoAccessible::cleanup()
{
    Text = nullptr;
    Form.reset();
}

void TestMemoAccessible::Load(const QByteArray& Bytes)
{
    Form->Memo1->LoadText(Bytes);
    QCOMPARE(Form->Memo1->Text().toByteArray(), Bytes);
}

void TestMemoAccessible::IsOurs()
{
    // Qt made the interface when the window was shown; the editor counts nothing until someone asks.
    auto* Interface = dynamic_cast<TEditAccessible*>(InterfaceOf(*Form->Memo1));
    QVERIFY(Interface);
    QCOMPARE(Interface->role(), QAccessible::EditableText);
    QVERIFY(Interface->state().editable && Interface->state().multiLine && Interface->state().focusable);
    Load("whole text");
    QVERIFY(!Interface->Characters().Built());
    QCOMPARE(Interface->text(QAccessible::Value), QString());   // never the whole text at once
    QCOMPARE(Text->text(0, Text->characterCount()), QString("whole text"));
    QVERIFY(Interface->Characters().Built());
}

void TestMemoAccessible::Offsets_data()
{
    QTest::addColumn<QByteArray>("Bytes");
    QTest::addColumn<QString>("Expected");   // one code point for each character as the editor counts them
    QTest::newRow("ASCII") << QByteArray("abc") << QStringLiteral("abc");
    QTest::newRow("Cyrillic") << QByteArray("Жук ёж") << QStringLiteral("Жук ёж");
    QTest::newRow("emoji, a surrogate pair") << QByteArray("a😀b") << QStringLiteral("a😀b");
    QTest::newRow("line breaks are two") << QByteArray("a\r\nб\r\n") << QStringLiteral("a\r\nб\r\n");
    QTest::newRow("invalid byte") << QByteArray("a\xFF" "b") << QStringLiteral("a\uFFFDb");
    QTest::newRow("truncated sequence") << QByteArray("\xE2\x82" "a") << QStringLiteral("\uFFFD\uFFFDa");
    QTest::newRow("truncated at the end") << QByteArray("a\xF0\x9F\x98") << QStringLiteral("a\uFFFD\uFFFD\uFFFD");
    QTest::newRow("overlong") << QByteArray("\xC0\xAF" "x") << QStringLiteral("\uFFFD\uFFFDx");
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    QTest::newRow("non-character U+FFFE") << QByteArray("x\xEF\xBF\xBE" "y") << QStringLiteral("x\uFFFDy");
    QTest::newRow("non-character U+1FFFF") << QByteArray("\xF0\x9F\xBF\xBF" "y") << QStringLiteral("\uFFFDy");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD");
    QTest::newRow("non-character beyond U+10FFFF")
        << QByteArray("\xF4\x9F\xBF\xBE") << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD");
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QStringLiteral("a\uFFFDb");
}

void TestMemoAccessible::Offsets()
{
    QFETCH(QByteArray, Bytes);
    QFETCH(QString, Expected);
    Load(Bytes);
    const QList<uint> Points = Expected.toUcs4();
    QCOMPARE(Text->characterCount(), int(Points.size()));
    QCOMPARE(Text->text(0, Text->characterCount()), Expected);
    for (int I = 0; I < Points.size(); ++I) {
        const QString One = QString::fromUcs4(reinterpret_cast<const char32_t*>(&Points[I]), 1);
        QCOMPARE(Text->text(I, I + 1), One);
        const TPiece Char = Piece(Text, 0, I, QAccessible::CharBoundary);
        QCOMPARE(Char.Text, One);
        QCOMPARE(Char.Start, I);
        QCOMPARE(Char.End, I + 1);
        // The caret stands before each character but the LF of a line break, which it cannot split.
        Text->setCursorPosition(I);
        QCOMPARE(Text->cursorPosition(), One == "\n" ? I - 1 : I);
    }
    QCOMPARE(Piece(Text, 0, int(Points.size()), QAccessible::CharBoundary).Text, QString());
}

void TestMemoAccessible::CaretAndSelection()
{
    // Offsets: a0 b1 _2 Ж3 😀4 x5 CR6 LF7 в8; bytes: Ж at 3, 😀 at 5, x at 9, в at 12.
    Load("ab Ж😀x\r\nвторая");
    TMemo& Memo = *Form->Memo1;
    const std::initializer_list<std::pair<int, qsizetype>> Carets = {{0, 0}, {3, 3}, {4, 5}, {5, 9}, {8, 12}, {9, 14}};
    for (const auto& [Offset, Byte] : Carets) {
        Text->setCursorPosition(Offset);
        QCOMPARE(Memo.SelStart(), Byte);
        QCOMPARE(Memo.SelLength(), 0);
        QCOMPARE(Text->cursorPosition(), Offset);
        QCOMPARE(Text->selectionCount(), 0);
    }
    Text->setCursorPosition(1000);
    QCOMPARE(Memo.SelStart(), Memo.Text().size());
    QCOMPARE(Text->cursorPosition(), Text->characterCount());

    int Start = -1, End = -1;
    Memo.SetSelection(5, 4);   // the emoji, selected in the editor
    QCOMPARE(Text->selectionCount(), 1);
    Text->selection(0, &Start, &End);
    QCOMPARE(std::pair(Start, End), std::pair(4, 5));
    QCOMPARE(Text->cursorPosition(), 5);

    Text->setSelection(0, 9, 3);   // backwards: the caret at Ж
    QCOMPARE(Memo.SelStart(), 3);
    QCOMPARE(Memo.SelLength(), 14 - 3);
    QCOMPARE(Text->cursorPosition(), 3);
    Text->selection(0, &Start, &End);
    QCOMPARE(std::pair(Start, End), std::pair(3, 9));

    Text->removeSelection(0);
    QCOMPARE(Text->selectionCount(), 0);
    QCOMPARE(Text->cursorPosition(), 3);
    Text->selection(0, &Start, &End);
    QCOMPARE(std::pair(Start, End), std::pair(0, 0));

    Text->addSelection(0, 2);   // one selection, as in a plain edit control
    QCOMPARE(Text->selectionCount(), 1);
    Text->selection(0, &Start, &End);
    QCOMPARE(std::pair(Start, End), std::pair(0, 2));
    QCOMPARE(Memo.SelLength(), 2);
}

void TestMemoAccessible::Lines_data()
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

void TestMemoAccessible::Lines()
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

void TestMemoAccessible::Words_data()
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

void TestMemoAccessible::Words()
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

void TestMemoAccessible::Geometry()
{
    Load("ab\r\nЖ😀xy\r\n");
    // Each character's rectangle leads back to the character; they stand left to right, a line below the other.
    QRect Previous;
    for (int Offset : {4, 5, 6, 7}) {   // Ж😀xy
        const QRect Rect = Text->characterRect(Offset);
        QVERIFY2(Rect.width() > 0 && Rect.height() > 0, qPrintable(QString::number(Offset)));
        QCOMPARE(Text->offsetAtPoint(Rect.center()), Offset);
        if (Offset > 4)
            QVERIFY(Rect.left() >= Previous.right() && Rect.top() == Previous.top());
        Previous = Rect;
    }
    QVERIFY(Text->characterRect(4).top() > Text->characterRect(0).top());
    QCOMPARE(Text->characterRect(-1), QRect());
    const QRect Editor(Form->Memo1->Handle()->mapToGlobal(QPoint(0, 0)), Form->Memo1->Handle()->size());
    QCOMPARE(Text->offsetAtPoint(Editor.topLeft() - QPoint(10, 10)), -1);
}

void TestMemoAccessible::LargeText()
{
    // 200,000 lines, each with two-byte letters and a four-byte emoji, loaded before the interface is made:
    // the index is built over the text already there.
    constexpr int Lines = 200000;
    QByteArray Bytes;
    int Count = 0;
    for (int I = 0; I < Lines; ++I) {
        const QByteArray Line = "строка 😀 " + QByteArray::number(I) + "\r\n";
        Bytes += Line;
        Count += 6 + 1 + 1 + 1 + int(QByteArray::number(I).size()) + 2;
    }
    TForm Window;
    TMemo Memo(&Window);
    Window.Show();
    Memo.LoadText(Bytes);
    QAccessibleTextInterface* Large = TextOf(Memo);
    QVERIFY(Large);
    QCOMPARE(Large->characterCount(), Count);

    const QString Last = QStringLiteral("строка 😀 199999\r\n");
    const int LastStart = Count - 17;
    TPiece Line = Piece(Large, 0, Count - 3, QAccessible::LineBoundary);
    QCOMPARE(Line.Text, Last);
    QCOMPARE(std::pair(Line.Start, Line.End), std::pair(LastStart, Count));
    Line = Piece(Large, -1, LastStart, QAccessible::LineBoundary);
    QCOMPARE(Line.Text, QStringLiteral("строка 😀 199998\r\n"));
    QCOMPARE(Line.End, LastStart);
    QCOMPARE(Large->text(Count - 5, Count), QString("999\r\n"));
    QCOMPARE(Large->text(LastStart + 7, LastStart + 8), QStringLiteral("😀"));
    const TPiece Word = Piece(Large, 0, LastStart + 12, QAccessible::WordBoundary);
    QCOMPARE(Word.Text, QString("199999"));
    QCOMPARE(Word.Start, LastStart + 9);

    Large->setCursorPosition(Count - 2);
    QCOMPARE(Memo.SelStart(), Bytes.size() - 2);
    QCOMPARE(Large->cursorPosition(), Count - 2);
    Large->setSelection(0, LastStart + 7, LastStart + 8);
    QCOMPARE(Memo.SelStart(), Bytes.size() - 26 + 13);   // the line takes 26 bytes; the emoji starts at 13
    QCOMPARE(Memo.SelLength(), 4);
    const QRect Rect = Large->characterRect(Count - 3);
    QCOMPARE(Large->offsetAtPoint(Rect.center()), Count - 3);
}

void TestMemoAccessible::FollowsEdits()
{
    // The interface was made with the editor empty; typing, undo, Backspace and a new fill keep it right.
    Load("Жук\r\nжук 😀");
    QCOMPARE(Text->characterCount(), 10);
    QWidget* Editor = Form->Memo1->Handle();
    QTest::keyClick(Editor, Qt::Key_End, Qt::ControlModifier);
    Type(Editor, QStringLiteral("ё😀"));
    QCOMPARE(Text->characterCount(), 12);
    QCOMPARE(Text->cursorPosition(), 12);
    QCOMPARE(Piece(Text, 0, 12, QAccessible::LineBoundary).Text, QStringLiteral("жук 😀ё😀"));
    QTest::keyClick(Editor, Qt::Key_Backspace);
    QCOMPARE(Text->text(0, Text->characterCount()), QStringLiteral("Жук\r\nжук 😀ё"));
    QTest::keyClick(Editor, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(Editor, Qt::Key_Return);
    QCOMPARE(Text->characterCount(), 13);
    QCOMPARE(Piece(Text, 0, 4, QAccessible::LineBoundary).Text, QString("Жук\r\n"));
    QCOMPARE(Text->cursorPosition(), 2);
    QTest::keyClick(Editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Text->characterCount(), 11);
    Load("новый\r\nтекст!");
    QCOMPARE(Text->characterCount(), 13);
    QCOMPARE(Piece(Text, 0, 9, QAccessible::LineBoundary).Text, QString("текст!"));
    QCOMPARE(Text->text(2, 5), QString("вый"));
}

void TestMemoAccessible::Events()
{
    // Events go out only while an assistive technology listens; the run under an accessibility bus checks them.
    if (qEnvironmentVariableIsEmpty("LISTAR_TEST_ACCESSIBILITY_BUS"))
        QSKIP("needs an accessibility bus");
    QVERIFY(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000));
    // With an assistive technology listening from the start, a new editor still gets our interface.
    Form = NewMainForm();
    TMemo& Memo = *Form->Memo1;
    Text = TextOf(Memo);
    QVERIFY(dynamic_cast<TEditAccessible*>(InterfaceOf(Memo)));

    TEventLog::Entries.clear();
    TEventLog::Watched = Memo.Handle();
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
    Memo.LoadText("x");
    QTRY_VERIFY(Has(QAccessible::TextCaretMoved));
    TEventLog::Entries.clear();
    Memo.LoadText("a😀b\r\nЖ");
    QTRY_VERIFY(Has(QAccessible::TextCaretMoved));
    QVERIFY(!Has(QAccessible::TextInserted) && !Has(QAccessible::TextRemoved));
    QCOMPARE(Last(QAccessible::TextCaretMoved).Caret, Text->cursorPosition());

    TEventLog::Entries.clear();
    QWidget* Editor = Memo.Handle();
    QTest::keyClick(Editor, Qt::Key_End, Qt::ControlModifier);
    QTRY_COMPARE(Last(QAccessible::TextCaretMoved).Caret, 6);
    Type(Editor, QStringLiteral("ё"));
    QTRY_VERIFY(Has(QAccessible::TextInserted));
    QCOMPARE(Last(QAccessible::TextInserted).Position, 6);
    QCOMPARE(Last(QAccessible::TextInserted).Text, QStringLiteral("ё"));
    QTRY_COMPARE(Last(QAccessible::TextCaretMoved).Caret, 7);

    TEventLog::Entries.clear();
    Text->setCursorPosition(2);   // after the emoji
    QTest::keyClick(Editor, Qt::Key_Backspace);
    QCOMPARE(Last(QAccessible::TextRemoved).Position, 1);
    QCOMPARE(Last(QAccessible::TextRemoved).Text, QStringLiteral("😀"));
    QTRY_COMPARE(Last(QAccessible::TextCaretMoved).Caret, 1);

    TEventLog::Entries.clear();
    QTest::keyClick(Editor, Qt::Key_End, Qt::ShiftModifier);
    QTRY_VERIFY(Has(QAccessible::TextSelectionChanged));
    QCOMPARE(Last(QAccessible::TextSelectionChanged).SelStart, 1);
    QCOMPARE(Last(QAccessible::TextSelectionChanged).SelEnd, 2);
    QTest::keyClick(Editor, Qt::Key_Left);   // the selection goes
    QTRY_COMPARE(Last(QAccessible::TextSelectionChanged).SelStart, Last(QAccessible::TextSelectionChanged).SelEnd);
}

LISTAR_TEST_MAIN(TestMemoAccessible)
#include "TestMemoAccessible.moc"
