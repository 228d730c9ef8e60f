// Long lines through the main form: every command and key keeps their bytes exactly, the background reaches the
// whole line, and a screen reader reads them as the characters are.
#include "pages/PageTable.h"
#include "platform/TClipboard.h"
#include "platform/edit/TEditView.h"
#include "tests/TestSupport.h"
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QColorDialog>
#include <QImage>

namespace {

// A line of words in Latin and Cyrillic letters with digits and punctuation, no line break; Seed varies it.
QByteArray Words(qsizetype Size, unsigned Seed)
{
    static const char* const List[] = {"the", "editor", "keeps", "every", "byte", "строка", "текст", "файл",
                                       "of", "a", "line,", "окно;", "12345", "and", "so", "on.", "вкладка",
                                       "pages", "switch", "«мир»", "x", "(y)", "z:", "ёж"};
    QByteArray Out;
    unsigned State = Seed * 2654435761u + 1;
    while (Out.size() < Size) {
        State = State * 1103515245u + 12345u;
        Out.append(List[(State >> 16) % (sizeof List / sizeof *List)]);
        Out.append(' ');
    }
    return Out;
}

// Whether Byte continues a UTF-8 character rather than starting one.
bool Continues(char Byte)
{
    return (static_cast<unsigned char>(Byte) & 0xC0) == 0x80;
}

// The number of characters (code points) in UTF-8 Bytes.
int Characters(QByteArrayView Bytes)
{
    int Count = 0;
    for (const char Byte : Bytes)
        Count += !Continues(Byte);
    return Count;
}

} // namespace

class TestLongLines : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void EditsKeepText_data();
    void EditsKeepText();
    void BackgroundReachesTheWholeLine();
    void AccessibleTextUnchanged();

private:
    QImage Grab();
    std::unique_ptr<TMainForm> Form;
    TEditView* Editor = nullptr;
};

void TestLongLines::init()
{
    Form = NewMainForm();
    Editor = dynamic_cast<TEditView*>(Form->Memo1->Handle());
    QVERIFY(Editor);
    Editor->setFocus();
}

void TestLongLines::cleanup()
{
    Form.reset();
}

QImage TestLongLines::Grab()
{
    return Editor->viewport()->grab().toImage();
}

void TestLongLines::EditsKeepText_data()
{
    QTest::addColumn<QString>("Edit");
    for (const char* Edit : {"loaded", "typed at a chunk boundary", "typed forty letters", "deleted across chunks",
                             "backspaced", "undone", "pasted", "big delete undone", "split",
                             "split and rejoined", "short lines joined", "pages switched", "select all and copy"})
        QTest::newRow(Edit) << QString::fromLatin1(Edit);
}

void TestLongLines::EditsKeepText()
{
    QFETCH(QString, Edit);
    // A short line, a long one, a short one; the edits happen in the middle of the long one, drawn before and
    // after each step.
    const QByteArray Long = Words(60000, 2);
    QByteArray Expected = "first line\r\n" + Long + "\r\nlast line";
    Form->Memo1->LoadText(Expected);
    Grab();
    qsizetype At = 12 + 30000;
    while (Continues(Expected[At]))
        ++At;
    QWidget* Widget = Form->Memo1->Handle();
    const auto Caret = [&](qsizetype Position) { Form->Memo1->SetSelection(Position, 0); };
    // A range of about Length bytes around At, widened to whole characters.
    const auto Around = [&](qsizetype Length) {
        qsizetype From = At - Length / 2, To = At + Length / 2;
        while (Continues(Expected[From]))
            --From;
        while (Continues(Expected[To]))
            ++To;
        Form->Memo1->SetSelection(From, To - From);
        return std::pair{From, To - From};
    };

    if (Edit == "typed at a chunk boundary") {
        Caret(At);
        QTest::keyClicks(Widget, "abc");
        Expected.insert(At, "abc");
    } else if (Edit == "typed forty letters") {
        Caret(At);
        QTest::keyClicks(Widget, QString(40, u'q'));
        Expected.insert(At, QByteArray(40, 'q'));
    } else if (Edit == "deleted across chunks") {
        const auto [From, Length] = Around(90);
        QTest::keyClick(Widget, Qt::Key_Delete);
        Expected.remove(From, Length);
    } else if (Edit == "backspaced") {
        Caret(At);
        for (int I = 0; I < 3; ++I)
            QTest::keyClick(Widget, Qt::Key_Backspace);
        qsizetype From = At;
        for (int I = 0; I < 3; ++I)
            while (Continues(Expected[--From])) {
            }
        Expected.remove(From, At - From);   // three characters
    } else if (Edit == "undone") {
        Caret(At);
        QTest::keyClicks(Widget, "undo me");
        Grab();
        QTest::keyClick(Widget, Qt::Key_Z, Qt::ControlModifier);
    } else if (Edit == "pasted") {
        const QByteArray Pasted = Words(5000, 3);
        Clipboard::SetText(Pasted);
        Caret(At);
        Form->EditPasteClick(Form.get());
        Expected.insert(At, Pasted);
    } else if (Edit == "big delete undone") {
        Around(8000);
        QTest::keyClick(Widget, Qt::Key_Delete);
        Grab();
        QTest::keyClick(Widget, Qt::Key_Z, Qt::ControlModifier);
    } else if (Edit == "split" || Edit == "split and rejoined") {
        Caret(At);
        QTest::keyClick(Widget, Qt::Key_Return);
        if (Edit == "split")
            Expected.insert(At, "\r\n");
        else {
            Grab();
            QTest::keyClick(Widget, Qt::Key_Backspace);
        }
    } else if (Edit == "short lines joined") {
        // Two lines too short to be long become one long line, and apart again.
        const QByteArray First = Words(3000, 4), Second = Words(3000, 5);
        Expected = First + "\r\n" + Second;
        Form->Memo1->LoadText(Expected);
        Grab();
        Caret(First.size() + 2);
        QTest::keyClick(Widget, Qt::Key_Backspace);
        Grab();
        QVERIFY(Form->Memo1->Text() == QByteArrayView(First + Second));
        QTest::keyClick(Widget, Qt::Key_Z, Qt::ControlModifier);
    } else if (Edit == "pages switched") {
        Form->FileNewClick(Form.get());
        PressTab(*Form, 1);
        QCOMPARE(Form->TabSet1->TabIndex(), 1);
        Grab();
        PressTab(*Form, 0);
        Expected += "\r\n";   // the stored lines end each in a line break
    } else if (Edit == "select all and copy") {
        QTest::keyClick(Widget, Qt::Key_A, Qt::ControlModifier);
        Form->EditCopyClick(Form.get());
        QCOMPARE(Clipboard::Text(), Expected);
    }
    QCOMPARE(Form->Memo1->Text().size(), Expected.size());
    QVERIFY(Form->Memo1->Text() == QByteArrayView(Expected));
    Grab();
    QVERIFY(Form->Memo1->Text() == QByteArrayView(Expected));
}

void TestLongLines::BackgroundReachesTheWholeLine()
{
    // Фон... on a page with a long line: the new background behind it at its start, middle and end, the text
    // still yellow.
    const QByteArray Line = Words(20000, 7);
    Form->Memo1->LoadText(Line);
    Grab();
    WhenModal([](QWidget* Modal) {
        auto* Dialog = qobject_cast<QColorDialog*>(Modal);
        QVERIFY(Dialog);
        Dialog->setCurrentColor(QColor(0, 90, 40));
        Dialog->accept();
    });
    Form->OptionsBackground->Action()->trigger();
    QCOMPARE(Form->Memo1->Color(), QColor(0, 90, 40));
    for (const qsizetype Place : {qsizetype(0), Line.size() / 2, Line.size()}) {
        Form->Memo1->SetSelection(Place, 0);
        const QImage Picture = Grab();
        const int Height = Editor->LineHeight();
        int Yellow = 0, Background = 0;
        for (int Y = 0; Y < Height; ++Y)
            for (int X = 0; X < Picture.width(); ++X) {
                const QColor Pixel = Picture.pixelColor(X, Y);
                Yellow += Pixel.red() > 150 && Pixel.green() > 150 && Pixel.blue() < 100;
                Background += Pixel == QColor(0, 90, 40);
            }
        QVERIFY2(Yellow > 20, "the text is yellow");
        QVERIFY2(Background > Picture.width() * Height / 2, "on the new background");
    }
}

void TestLongLines::AccessibleTextUnchanged()
{
    // A screen reader reads the chunked line, its offsets and the caret as the characters are.
    const QByteArray Line = Words(30000, 9);
    Form->Memo1->LoadText("first\r\n" + Line);
    Grab();
    qsizetype At = 7 + Line.size() / 2;
    while (Continues(Line[At - 7]))
        ++At;
    Form->Memo1->SetSelection(At, 0);
    TypeText(Form->Memo1->Handle(), QStringLiteral("ж!"));
    const QByteArray Text = Form->Memo1->Text().toByteArray();
    Grab();
    QAccessibleInterface* Accessible = QAccessible::queryAccessibleInterface(Editor);
    QVERIFY(Accessible && Accessible->textInterface());
    QAccessibleTextInterface* TextInterface = Accessible->textInterface();
    QCOMPARE(TextInterface->characterCount(), Characters(Text));
    const int Caret = Characters(QByteArrayView(Text).first(At + 3));
    QCOMPARE(TextInterface->cursorPosition(), Caret);
    QCOMPARE(TextInterface->text(Caret - 10, Caret + 10),
             QString::fromUtf8(Text).mid(Caret - 10, 20));
}

LISTAR_TEST_MAIN(TestLongLines)
#include "TestLongLines.moc"
