// Long lines: cut into chunks in look-alike styles so that Scintilla caches their widths. What the user sees,
// clicks, copies and saves must be exactly what one style gives, and every edit must leave the chunks short.
#include "pages/PageTable.h"
#include "platform/LineChunks.h"
#include "platform/TClipboard.h"
#include "tests/TestSupport.h"
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QColorDialog>
#include <QImage>
#include <Qsci/qsciscintilla.h>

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
    void CutsOnlyBetweenSimpleCharacters_data();
    void CutsOnlyBetweenSimpleCharacters();
    void ChunksMeetAgainAfterAnEdit();
    void EditsKeepTextAndChunks_data();
    void EditsKeepTextAndChunks();
    void ShortLinesJoinedIntoALongOne();
    void DrawsAsOneStyle();
    void BackgroundReachesTheWholeLine();
    void ClicksAndSelectionMatchTheDrawing();
    void AccessibleTextUnchanged();

private:
    long Send(unsigned Message, unsigned long WParam = 0, long LParam = 0) const
    {
        return Editor->SendScintilla(Message, WParam, LParam);
    }
    // Painted as the user would see it: Scintilla asks for styles before it draws.
    QImage Grab();
    // Checks every long line: its bytes in the default style or the chunk styles, no run of one style of 30 bytes
    // or more.
    void VerifyChunks();
    // Every byte in style 0, as an editor without chunks has it.
    void OneStyle();
    std::unique_ptr<TMainForm> Form;
    QsciScintilla* Editor = nullptr;
};

void TestLongLines::init()
{
    Form = NewMainForm();
    Editor = qobject_cast<QsciScintilla*>(Form->Memo1->Handle());
    QVERIFY(Editor);
    Editor->setFocus();
    Send(QsciScintillaBase::SCI_SETCARETPERIOD, 0);   // a steady caret, drawn the same in every picture
}

void TestLongLines::cleanup()
{
    Form.reset();
}

QImage TestLongLines::Grab()
{
    return Editor->viewport()->grab().toImage();
}

void TestLongLines::VerifyChunks()
{
    Grab();
    const long Lines = Send(QsciScintillaBase::SCI_GETLINECOUNT);
    for (long Line = 0; Line < Lines; ++Line) {
        const long Start = Send(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(Line));
        const long End = Send(QsciScintillaBase::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(Line));
        if (End - Start <= LineChunks::LongLine)
            continue;
        long Run = 0;
        int Last = -1;
        for (long Position = Start; Position < End; ++Position) {
            const int Style = int(Send(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(Position)));
            if (Style < 0 || Style > 3)
                QFAIL(qPrintable(QStringLiteral("line %1, byte %2: style %3").arg(Line).arg(Position - Start).arg(Style)));
            Run = Style == Last ? Run + 1 : 1;
            Last = Style;
            if (Run >= 30)
                QFAIL(qPrintable(QStringLiteral("line %1, byte %2: a run of 30 bytes").arg(Line).arg(Position - Start)));
        }
    }
}

void TestLongLines::OneStyle()
{
    Send(QsciScintillaBase::SCI_STARTSTYLING, 0);
    Send(QsciScintillaBase::SCI_SETSTYLING, static_cast<unsigned long>(Send(QsciScintillaBase::SCI_GETLENGTH)), 0);
}

void TestLongLines::CutsOnlyBetweenSimpleCharacters_data()
{
    QTest::addColumn<QByteArray>("Piece");       // repeated to make the line
    QTest::addColumn<QByteArray>("NeverBefore");  // no chunk may end just before these bytes
    QTest::newRow("Cyrillic letters")      << QByteArray("съешьже") << QByteArray();
    QTest::newRow("combining acute")       << QByteArray("e\xCC\x81") << QByteArray("\xCC\x81");
    QTest::newRow("joiner")                << QByteArray("ab\xE2\x80\x8D" "cd") << QByteArray("\xE2\x80\x8D");
    QTest::newRow("variation selector")    << QByteArray("\xE2\x9D\xA4\xEF\xB8\x8F" "a") << QByteArray("\xEF\xB8\x8F");
    QTest::newRow("Arabic")                << QByteArray("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 ") << QByteArray("\xD9\x84");
    QTest::newRow("Devanagari")            << QByteArray("\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D ")
                                           << QByteArray("\xE0\xA4\xAE");
    QTest::newRow("invalid bytes")         << QByteArray("ab\xFF\xFE" "cd") << QByteArray("\xFE");
}

void TestLongLines::CutsOnlyBetweenSimpleCharacters()
{
    QFETCH(QByteArray, Piece);
    QFETCH(QByteArray, NeverBefore);
    QByteArray Line;
    while (Line.size() < 3000)
        Line += Piece;
    bool Simple = NeverBefore.isEmpty();
    for (qsizetype Cut = 0, Next = 0; Cut < Line.size(); Cut = Next) {
        Next = LineChunks::ChunkEnd(Line, Cut);
        QVERIFY(Next > Cut);
        if (Next == Line.size())
            break;
        QVERIFY2(!Continues(Line[Next]), "inside a character");
        if (!NeverBefore.isEmpty())
            QVERIFY2(!Line.sliced(Next).startsWith(NeverBefore), qPrintable(QString::number(Next)));
        if (Simple)
            QVERIFY2(Next - Cut <= LineChunks::MaxChunk, qPrintable(QString::number(Next)));
    }
}

void TestLongLines::ChunksMeetAgainAfterAnEdit()
{
    // Chunked again from the cut before an edit, the chunks are the old ones again a little after it.
    const QByteArray Before = Words(20000, 1);
    QByteArray After = Before;
    After.insert(10000, "inserted");
    const auto Cuts = [](QByteArrayView Line) {
        QList<qsizetype> List;
        for (qsizetype Cut = 0; Cut < Line.size(); Cut = LineChunks::ChunkEnd(Line, Cut))
            List.append(Cut);
        return List;
    };
    QList<qsizetype> Old, New;
    for (const qsizetype Cut : Cuts(Before))
        if (Cut > 10000)
            Old.append(Cut + 8);   // where the old cuts after the insertion are now
    for (const qsizetype Cut : Cuts(After))
        if (Cut > 10008)
            New.append(Cut);
    // The first cut both have, not far on; from there on all cuts are the same.
    const auto Met = std::find_if(New.begin(), New.end(), [&](qsizetype Cut) { return Old.contains(Cut); });
    QVERIFY(Met != New.end());
    QVERIFY2(*Met - 10008 < 2000, qPrintable(QString::number(*Met)));
    QCOMPARE(New.mid(Met - New.begin()), Old.mid(Old.indexOf(*Met)));
}

void TestLongLines::EditsKeepTextAndChunks_data()
{
    QTest::addColumn<QString>("Edit");
    for (const char* Edit : {"loaded", "typed at a chunk boundary", "typed forty letters", "deleted across chunks",
                             "backspaced", "undone", "redone", "pasted", "big delete undone", "split",
                             "split and rejoined", "pages switched", "select all and copy"})
        QTest::newRow(Edit) << QString::fromLatin1(Edit);
}

void TestLongLines::EditsKeepTextAndChunks()
{
    QFETCH(QString, Edit);
    // A short line, a long one, a short one; the edits happen at a chunk boundary in the middle of the long one.
    const QByteArray Long = Words(60000, 2);
    QByteArray Expected = "first line\r\n" + Long + "\r\nlast line";
    Form->Memo1->LoadText(Expected);
    Grab();
    qsizetype At = 12 + 30000;
    while (At < 12 + 30030 && Send(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(At))
                                  == Send(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(At - 1)))
        ++At;
    QVERIFY2(At < 12 + 30030, "a chunk boundary near the middle");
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
    } else if (Edit == "undone" || Edit == "redone") {
        Caret(At);
        QTest::keyClicks(Widget, "undo me");
        Grab();
        QTest::keyClick(Widget, Qt::Key_Z, Qt::ControlModifier);
        if (Edit == "redone") {
            Grab();
            Send(QsciScintillaBase::SCI_REDO);
            Expected.insert(At, "undo me");
        }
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
    VerifyChunks();
}

void TestLongLines::ShortLinesJoinedIntoALongOne()
{
    // Two lines too short for chunks become one long line: it is chunked before it is drawn.
    const QByteArray First = Words(800, 4), Second = Words(800, 5);
    Form->Memo1->LoadText(First + "\r\n" + Second);
    Grab();
    QCOMPARE(Send(QsciScintillaBase::SCI_GETSTYLEAT, 10), long(0));
    Form->Memo1->SetSelection(First.size() + 2, 0);
    QTest::keyClick(Form->Memo1->Handle(), Qt::Key_Backspace);
    QVERIFY(Form->Memo1->Text() == QByteArrayView(First + Second));
    VerifyChunks();
}

void TestLongLines::DrawsAsOneStyle()
{
    // Up to about 30,000 characters Scintilla's positions are exact: the chunked line draws pixel for pixel as
    // the same line in one style, with the caret at the same place.
    const QByteArray Line = Words(50000, 6);
    Form->Memo1->LoadText(Line);
    QList<qsizetype> Places;
    for (const int Character : {0, 7000, 15000, 29000}) {
        qsizetype Byte = 0;
        for (int Count = 0; Count < Character || Continues(Line[Byte]); ++Byte)
            Count += !Continues(Line[Byte]);
        Places.append(Byte);
    }
    const auto Pictures = [&] {
        QList<QImage> Images;
        QList<long> Carets;
        for (const qsizetype Place : Places) {
            Send(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(Place));
            Images.append(Grab());
            Carets.append(Send(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0, long(Place)));
        }
        return std::pair{Images, Carets};
    };
    Grab();
    QVERIFY(Send(QsciScintillaBase::SCI_GETSTYLEAT, 100) != 0);   // chunked
    const auto [Chunked, ChunkedCarets] = Pictures();
    OneStyle();
    const auto [Plain, PlainCarets] = Pictures();
    QCOMPARE(Send(QsciScintillaBase::SCI_GETSTYLEAT, 100), long(0));
    QCOMPARE(ChunkedCarets, PlainCarets);
    for (int I = 0; I < Places.size(); ++I)
        QVERIFY2(Chunked[I] == Plain[I], qPrintable(QStringLiteral("at byte %1").arg(Places[I])));
}

void TestLongLines::BackgroundReachesTheWholeLine()
{
    // Фон... on a page with a long line: every chunk style takes the new background, the text stays yellow.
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
    for (int Style = 1; Style <= 3; ++Style)
        for (const unsigned Message : {QsciScintillaBase::SCI_STYLEGETBACK, QsciScintillaBase::SCI_STYLEGETFORE,
                                       QsciScintillaBase::SCI_STYLEGETSIZEFRACTIONAL,
                                       QsciScintillaBase::SCI_STYLEGETWEIGHT, QsciScintillaBase::SCI_STYLEGETITALIC,
                                       QsciScintillaBase::SCI_STYLEGETEOLFILLED,
                                       QsciScintillaBase::SCI_STYLEGETCHARACTERSET,
                                       QsciScintillaBase::SCI_STYLEGETCASE, QsciScintillaBase::SCI_STYLEGETVISIBLE,
                                       QsciScintillaBase::SCI_STYLEGETCHANGEABLE, QsciScintillaBase::SCI_STYLEGETUNDERLINE})
            QCOMPARE(Send(Message, static_cast<unsigned long>(Style)), Send(Message, 0));
    char Font0[64] = {}, Font1[64] = {};
    Editor->SendScintilla(QsciScintillaBase::SCI_STYLEGETFONT, 0UL, static_cast<const char*>(Font0));
    Editor->SendScintilla(QsciScintillaBase::SCI_STYLEGETFONT, 2UL, static_cast<const char*>(Font1));
    QCOMPARE(QByteArray(Font1), QByteArray(Font0));

    for (const qsizetype Place : {qsizetype(0), Line.size() / 2, Line.size()}) {
        Send(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(Place));
        const QImage Chunked = Grab();
        const int Height = int(Send(QsciScintillaBase::SCI_TEXTHEIGHT, 0));
        int Yellow = 0, Background = 0;
        for (int Y = 0; Y < Height; ++Y)
            for (int X = 0; X < Chunked.width(); ++X) {
                const QColor Pixel = Chunked.pixelColor(X, Y);
                Yellow += Pixel.red() > 150 && Pixel.green() > 150 && Pixel.blue() < 100;
                Background += Chunked.pixelColor(X, Y) == QColor(0, 90, 40);
            }
        QVERIFY2(Yellow > 20, "the text is yellow");
        QVERIFY2(Background > Chunked.width() * Height / 2, "on the new background");
        OneStyle();
        QVERIFY(Grab() == Chunked);
        Form->Memo1->LoadText("x");
        Form->Memo1->LoadText(Line);
        Grab();
    }
}

void TestLongLines::ClicksAndSelectionMatchTheDrawing()
{
    // Far along a long line Scintilla's positions are rounded to what its 32-bit floats hold, differently for
    // different segments; whatever they are, a click lands beside the glyph under it and the selection is drawn
    // exactly over the selected glyphs.
    const QByteArray Line = Words(400000, 8);
    Form->Memo1->LoadText(Line);
    Send(QsciScintillaBase::SCI_SETSELBACK, 1, 0x00FF00);
    QWidget* Viewport = Editor->viewport();
    QTRY_VERIFY(Editor->hasFocus());
    const long Height = Send(QsciScintillaBase::SCI_TEXTHEIGHT, 0);
    for (const qsizetype Near : {qsizetype(5), Line.size() / 3, Line.size() * 2 / 3, Line.size() - 40}) {
        qsizetype Place = Near;
        while (Continues(Line[Place]))
            ++Place;
        const long Next = Send(QsciScintillaBase::SCI_POSITIONAFTER, static_cast<unsigned long>(Place));
        Send(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(Place));
        Grab();
        const long Left = Send(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0, long(Place));
        const long Right = Send(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0, long(Next));
        QVERIFY2(Right - Left >= 5 && Right - Left <= 10, qPrintable(QStringLiteral("%1 px").arg(Right - Left)));
        const int Y = int(Send(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0, long(Place)) + Height / 2);
        // Clicks on the glyph's left and right quarters, each after a click far away (not a double click).
        for (const auto& [X, Expected] : {std::pair{Left + (Right - Left) / 4, long(Place)},
                                          std::pair{Right - (Right - Left) / 4, Next}}) {
            const long Away = X < Viewport->width() / 2 ? X + 30 : X - 30;
            QTest::mouseClick(Viewport, Qt::LeftButton, {}, QPoint(int(Away), Y));
            QTest::mouseClick(Viewport, Qt::LeftButton, {}, QPoint(int(X), Y));
            QCOMPARE(Send(QsciScintillaBase::SCI_GETCURRENTPOS), Expected);
        }
        // The selection of the next ten characters is drawn from the first one's left edge to the last one's
        // right edge, over the glyphs the caret steps across.
        long End = Place;
        for (int I = 0; I < 10; ++I)
            End = Send(QsciScintillaBase::SCI_POSITIONAFTER, static_cast<unsigned long>(End));
        Form->Memo1->SetSelection(Place, End - Place);
        const QImage Picture = Grab();
        const long SelectionLeft = Send(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0, long(Place));
        const long SelectionRight = Send(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0, long(End));
        const int Top = int(Send(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0, long(Place)));
        const auto Selected = [&](long X) { return Picture.pixelColor(int(X), Top) == QColor(0, 255, 0); };
        QVERIFY(Selected(SelectionLeft + 1));
        QVERIFY(Selected(SelectionRight - 2));
        QVERIFY(!Selected(SelectionLeft - 2));
        QVERIFY(!Selected(SelectionRight + 1));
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
