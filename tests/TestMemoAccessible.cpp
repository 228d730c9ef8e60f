// The program's editor as an assistive technology reads it: the edit control's interface (whose offsets, lines,
// words and geometry TestEditAccessible checks on the control alone), following the user's edits through the main
// form, and the events it sends there.
#include "platform/edit/TEditAccessible.h"
#include "tests/AccessibleSupport.h"
#include "tests/TestSupport.h"
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QInputMethodEvent>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace {

QAccessibleInterface* InterfaceOf(TMemo& Memo)
{
    return QAccessible::queryAccessibleInterface(Memo.Handle());
}

QAccessibleTextInterface* TextOf(TMemo& Memo)
{
    return TextOf(Memo.Handle());
}

} // namespace

class TestMemoAccessible : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void IsOurs();
    void FollowsEdits();
    void Events();
    void OpenCountsWhileAsked();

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

void TestMemoAccessible::OpenCountsWhileAsked()
{
    // A file opened while a screen reader reads has its characters counted beside the read, off the loop's
    // thread: the counts are there with the text, and right (LF widened to CR LF, a byte that is not UTF-8 one
    // character, an emoji one). Opened while nobody asks, nothing is counted.
    auto* Interface = dynamic_cast<TEditAccessible*>(InterfaceOf(*Form->Memo1));
    QVERIFY(Interface);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("t.txt");
    const auto Write = [&](const QByteArray& Bytes) {
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly) && File.write(Bytes) == Bytes.size());
    };
    Write("one\ntwo");
    Form->Memo1->LoadFromFile(Path);
    QVERIFY(!Interface->Characters().Built());
    QCOMPARE(Text->characterCount(), 8);

    Write("Жук\nжук 😀\n\xff x");
    Form->Memo1->LoadFromFile(Path);
    QVERIFY(Interface->Characters().Built());
    QCOMPARE(Interface->Characters().LineStart(1), 5);
    QCOMPARE(Interface->Characters().LineStart(2), 12);
    QCOMPARE(Text->characterCount(), 15);
    QCOMPARE(Text->text(12, 15), QStringLiteral("\uFFFD x"));
}

LISTAR_TEST_MAIN(TestMemoAccessible)
#include "TestMemoAccessible.moc"
