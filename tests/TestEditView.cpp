// The edit control's view on Qt's offscreen platform: what it draws against the whole line drawn by QTextLayout,
// the caret's x and the mouse against the whole line's layout, the key table, typing and undo.
#include "platform/edit/CaretUnits.h"
#include "platform/edit/TEditView.h"
#include "platform/edit/TextUnits.h"
#include <QApplication>
#include <QClipboard>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string_view>

namespace {

// A long line of words in several scripts that cut between simple characters, with tabs, combining marks,
// control characters, NUL and bytes that are not UTF-8, Count times over.
QByteArray MixedLine(int Count)
{
    using namespace std::string_view_literals;
    // Each piece ends in a space or ", " so that words stay apart. The sv literals keep their full
    // length, so the NUL inside "nul\0byte" stays part of that piece instead of ending it. The
    // lone non-UTF-8 bytes give TextUnits the units it marks as blobs.
    static const std::string_view Pieces[] = {
        "lorem ipsum "sv, "dolor\tsit "sv, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "sv,
        "\xCE\xB1\xCE\xB2\xCE\xB3 "sv, "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA "sv, "\xFF\x80 "sv,
        "e\xCC\x81t\xC3\xA9 "sv, "x\ty\t\tz "sv, "nul\0byte "sv, "\x01\x1F "sv, "12345, "sv,
    };
    QByteArray Line;
    // Each round appends every piece once, so the line grows by the same bytes each time. For
    // example, MixedLine(60) is 60 copies of the same sequence, and a test that needs more bytes
    // passes a larger Count.
    for (int I = 0; I < Count; ++I)
        for (const std::string_view Piece : Pieces)
            Line.append(Piece.data(), qsizetype(Piece.size()));
    return Line;
}

// Right-to-left words between runs of spaces and digits, a Latin word after every LatinEvery of them (none
// when 0), Count times.
QByteArray BidiLine(int Count, int LatinEvery = 40)
{
    using namespace std::string_view_literals;
    // Each piece ends in two spaces, so right-to-left words are split by runs of neutrals. Some
    // pieces also hold digits, brackets or dots, whose direction depends on what is around them.
    static const std::string_view Pieces[] = {
        "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7  "sv, "\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 12  "sv,
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D...  "sv, "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D (7)  "sv,
    };
    QByteArray Line;
    for (int I = 0; I < Count; ++I) {
        for (const std::string_view Piece : Pieces)
            Line.append(Piece.data(), qsizetype(Piece.size()));
        // A Latin word follows rounds LatinEvery-1, 2·LatinEvery-1 and so on. With the default 40
        // and Count 120, that is rounds 39, 79 and 119, so three words. With 0 the test fails on
        // its first operand, so no Latin is added and the line is one right-to-left run.
        if (LatinEvery > 0 && I % LatinEvery == LatinEvery - 1)
            Line.append("word ");
    }
    return Line;
}

// Right-to-left words and digits on both sides of tabs, Count times: the neutrals beside a tab and the digits
// after one take their direction from the other side.
QByteArray BidiTabs(int Count)
{
    using namespace std::string_view_literals;
    // The pieces put tabs right after neutrals and digits. Their direction then depends on the
    // text on the other side of the tab, which is the case the drawing and caret tests compare
    // against QTextLayout.
    static const std::string_view Pieces[] = {
        "\xD7\x90 !\t! \xD7\x91 "sv, "\xD7\x90\t12 \xD7\x91  "sv, "\xD9\x85\xD8\xB1 (3)\t\t4, 5 "sv,
        "\xD8\xB9 -\t"sv,
    };
    QByteArray Line;
    for (int I = 0; I < Count; ++I)
        for (const std::string_view Piece : Pieces)
            Line.append(Piece.data(), qsizetype(Piece.size()));
    return Line;
}

// The whole line laid out as one QTextLayout, each marked block held by three spaces.
struct TWholeLine {
    // This is a copy of the line's bytes. Draw hands DrawBlob pointers into it, so it must outlive
    // the layout's use.
    QByteArray Bytes;
    QString String;
    // There is one entry per decoded unit, plus a final one for the end of the line. Units[i + 1]
    // is then always the end of unit i, even for the last unit, and X can be asked for the line's
    // end.
    std::vector<std::pair<qsizetype, int>> Units;   // the byte and UTF-16 start of each unit, and the end
    // These are the positions in Units of the units drawn as blobs. Each stands in String as three
    // spaces, and Draw paints the blob over those spaces.
    std::vector<size_t> Blobs;                      // indices into Units
    std::unique_ptr<QTextLayout> Layout;

    // The constructor builds a QString with one entry per unit: a blob becomes three spaces, and
    // any other unit becomes its code point, which may take two UTF-16 units. It then lays the
    // string out as one QTextLayout line, in the measurer's font and text option, to give the
    // widths that the view must reproduce.
    TWholeLine(const QByteArray& Line, TLayoutMeasurer& Measurer) : Bytes(Line)
    {
        const char* const Begin = Bytes.constData();
        const char* const End = Begin + Bytes.size();
        for (const char* P = Begin; P < End;) {
            // Decode reads one unit starting at P and reports its kind, code point and byte
            // length. P then moves on by that length, so every byte of the line falls in exactly
            // one unit.
            const TextUnits::TUnit Unit = TextUnits::Decode(P, End);
            // The UTF-16 start is taken before the unit's text is appended. For example, a unit
            // after "ab" starts at byte 2 and UTF-16 index 2.
            Units.emplace_back(P - Begin, int(String.size()));
            if (Unit.Kind == TextUnits::TKind::Blob) {
                Blobs.push_back(Units.size() - 1);
                String += QLatin1String("   ");
            } else {
                const char32_t Code[] = {Unit.Code};
                // fromUcs4 turns one code point into one or two UTF-16 units. Code points above
                // U+FFFF take two, which is why Units keeps byte and UTF-16 offsets side by side.
                String += QString::fromUcs4(Code, 1);
            }
            P += Unit.Length;
        }
        // This closing entry maps the byte length to the string's length. For a three-byte line
        // "abc", it is (3, 3).
        Units.emplace_back(Bytes.size(), int(String.size()));
        // The layout uses the view's own font and text option, so any difference in advances comes
        // from the view's layout code and not from the setup.
        Layout = std::make_unique<QTextLayout>(String, Measurer.Font());
        Layout->setTextOption(Measurer.Option());
        Layout->beginLayout();
        // The layout is given one line, with a width of 1e7 px, so that the whole test line is
        // laid out as lineAt(0) and every later lookup reads that line.
        Layout->createLine().setLineWidth(1e7);
        Layout->endLayout();
    }
    // This gives the caret x of a unit's start in 1/64 px, the unit XOf uses, rounded to the
    // nearest integer. For example, a cursorToX of 57.5 px gives 3680, the value compared exactly
    // against the view's XOf.
    qint64 X(size_t Unit) const { return qint64(std::llround(Layout->lineAt(0).cursorToX(Units[Unit].second) * 64)); }

    // Draw paints what the view should show for the first row, with the line scrolled left by Left
    // pixels. Tests paint into an image filled with the view's background and compare that image
    // to the view's pixels.
    void Draw(QPainter& Painter, qreal Left, int Height, int Ascent, const QColor& Back,
              TLayoutMeasurer& Measurer) const
    {
        Painter.setPen(TEditView::TextColor());
        // The origin is moved up by the layout's own ascent, so that the layout's baseline lands
        // at the view's Ascent. It is moved left by the scroll, so x 0 is the viewport's left
        // edge.
        Layout->draw(&Painter, QPointF(-Left, Ascent - Layout->lineAt(0).ascent()));
        // Each blob is drawn over its three placeholder spaces, at the x where those spaces start.
        // The box is BlobWidth/64 px wide and a row high, and it holds the bytes from the unit's
        // start up to the next unit's start.
        for (const size_t Blob : Blobs) {
            const qreal X = Layout->lineAt(0).cursorToX(Units[Blob].second) - Left;
            TLineLayout::DrawBlob(Painter, Measurer.Font(), QRectF(X, 0, qreal(Measurer.BlobWidth()) / 64, Height),
                                  Bytes.constData() + Units[Blob].first, Units[Blob + 1].first - Units[Blob].first,
                                  TEditView::TextColor(), Back);
        }
    }
};

// "ab^c|d": the text with its anchor (^, where the caret is when absent) and its caret (|).
struct TState {
    QByteArray Text;
    // Both offsets are -1 until a marker is found. A Before with no "|" leaves Caret at -1, and
    // Anchor then copies it.
    qsizetype Anchor = -1, Caret = -1;
};

// Parse reads the positions of "|" and "^" in the marked text, with each offset counted in the
// text once both markers are removed. For example, "ab^c|d" has "^" at 2 and "|" at 4. The caret
// then drops to 3, and the text is "abcd" with anchor 2 and caret 3.
TState Parse(QByteArray Marked)
{
    TState State;
    for (qsizetype I = 0; I < Marked.size(); ++I)
        if (Marked[I] == '|')
            State.Caret = I;
        else if (Marked[I] == '^')
            State.Anchor = I;
    // Each marker counts in the other's offset when before it.
    if (State.Anchor >= 0 && State.Anchor < State.Caret)
        --State.Caret;
    else if (State.Anchor > State.Caret)
        --State.Anchor;
    // With no "^" the selection is empty, so anchor and caret are the same offset.
    if (State.Anchor < 0)
        State.Anchor = State.Caret;
    // Marked is a by-value copy, so removing the markers in place does not touch the caller's
    // string.
    State.Text = Marked.replace("|", "").replace("^", "");
    return State;
}

// Show is the inverse of Parse: it writes the view's text with "|" at the caret and, when a
// selection exists, "^" at the anchor. Keys and other tests compare the result with the marked
// strings of their data.
QByteArray Show(const TEditView& View)
{
    QByteArray Text = View.Text();
    if (View.Anchor() != View.Caret()) {
        const bool AnchorFirst = View.Anchor() < View.Caret();
        // The marker for the later offset goes in first, so inserting it does not move the earlier
        // offset. For example, with anchor 1 and caret 3 on "abcd", "|" at 3 gives "abc|d", and
        // "^" at 1 then gives "a^bc|d".
        Text.insert(std::max(View.Anchor(), View.Caret()), AnchorFirst ? "|" : "^");
        Text.insert(std::min(View.Anchor(), View.Caret()), AnchorFirst ? "^" : "|");
    } else {
        Text.insert(View.Caret(), "|");
    }
    return Text;
}

using TKeys = QList<QKeyCombination>;

// Sets the system clipboard's text; a null string empties it.
void SetClipboard(const QString& Text, QClipboard::Mode Mode = QClipboard::Clipboard)
{
    // Emptying the clipboard and setting an empty string are different requests. ContextMenuStates
    // relies on a null string to get a clipboard with nothing in it.
    if (Text.isNull())
        QGuiApplication::clipboard()->clear(Mode);
    else
        QGuiApplication::clipboard()->setText(Text, Mode);
}

} // namespace

class TestEditView : public QObject {
    Q_OBJECT

    std::unique_ptr<TEditView> FView;

private slots:
    // Every test function gets a new view, so undo history, scroll, focus and OnChange from one
    // test never reach the next. The window must be exposed before the tests grab its pixels or
    // expect it to lay out.
    void init()
    {
        FView = std::make_unique<TEditView>();
        FView->resize(640, 12 * 14 + 30);
        FView->show();
        QVERIFY(QTest::qWaitForWindowExposed(FView.get()));
    }
    // The view is destroyed after each test, which also drops any clipboard offer it made.
    void cleanup() { FView.reset(); }

    // Opens the view's context menu with a right click, as the user does, and hands it to Use while it is up.
    void WithMenu(const std::function<void(QMenu&)>& Use)
    {
        // The lambda is queued with a zero timeout, so it can only run once an event loop turns.
        // Shown being true after sendEvent returns shows that the context menu ran its own loop
        // while the event was handled, and that Use ran while the menu was up.
        bool Shown = false;
        QTimer::singleShot(0, this, [&] {
            auto* Menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!Menu)
                return;
            Shown = true;
            Use(*Menu);
            // If Use chose nothing, the menu is closed here so that its loop returns and sendEvent
            // can finish.
            if (Menu->isVisible())
                Menu->close();
        });
        const QPoint At(4, 4);
        // The event carries both the local point and the global one, as a real right click does,
        // in case the view places its menu by either.
        QContextMenuEvent Event(QContextMenuEvent::Mouse, At, FView->viewport()->mapToGlobal(At));
        QApplication::sendEvent(FView->viewport(), &Event);
        QVERIFY(Shown);
    }
    // Chooses Action in the open Menu from the keyboard: a synthetic click on the item chooses it on Qt 6.4 but
    // not on Qt 6.8 (Debian 13), where the menu waits for pointer motion that no real pointer made.
    static void Choose(QMenu& Menu, QAction* Action)
    {
        // Making the action active before pressing Return picks it the way a keyboard user would.
        // QMenu then triggers it and closes.
        Menu.setActiveAction(Action);
        QTest::keyClick(&Menu, Qt::Key_Return);
    }
    // Where the user points at Offset, in the viewport.
    QPoint PointAt(qsizetype Offset)
    {
        // XOf gives x in 1/64 px along the whole line, so it is divided by 64 and the horizontal
        // scroll, in pixels, is subtracted. The y is the middle of the offset's row, counted from
        // TopLine.
        const qsizetype Line = FView->Buffer().Lines().LineOf(Offset);
        return QPoint(int(FView->XOf(Offset) / 64 - FView->ScrollX()),
                      int(Line - FView->TopLine()) * FView->LineHeight() + FView->LineHeight() / 2);
    }

    void DrawsLongLineAsWholeLine_data()
    {
        // Each row gives a line longer than TWidthIndex::LongLine and a fraction of the furthest
        // horizontal scroll. This checks the long-line drawing path at the start, in the middle
        // and at the end of such lines.
        QTest::addColumn<QByteArray>("Line");
        QTest::addColumn<double>("Where");   // of the furthest scroll
        QTest::newRow("start") << MixedLine(60) << 0.0;
        QTest::newRow("middle") << MixedLine(60) << 0.4137;
        QTest::newRow("end") << MixedLine(60) << 1.0;
        QTest::newRow("words, middle") << QByteArray("lorem ipsum dolor sit amet, \xD0\xBF\xD1\x80\xD0\xB8 ").repeated(300)
                                       << 0.5371;
        QTest::newRow("both directions, start") << BidiLine(120) << 0.0;
        QTest::newRow("both directions, middle") << BidiLine(120) << 0.6;
        // One right-to-left run of 40 KB, digits and brackets inside it: no cut where direction stops.
        QTest::newRow("right to left past a layout, start") << BidiLine(800, 0) << 0.0;
        QTest::newRow("right to left past a layout, middle") << BidiLine(800, 0) << 0.4719;
        QTest::newRow("right to left past a layout, end") << BidiLine(800, 0) << 1.0;
        QTest::newRow("Latin around right to left past a layout")
            << "Latin words " + BidiLine(800, 0) + " more Latin" << 0.3;
        QTest::newRow("right to left beside tabs") << BidiTabs(120) << 0.5;
        // A long Latin prefix comes before the right-to-left run. The scroll lands in the Latin
        // part, just before the run's direction takes effect off-screen.
        QTest::newRow("Latin before right to left past a layout, scrolled into the Latin")
            << QByteArray("Latin words ").repeated(200) + BidiLine(800, 0) << 0.001;
    }
    void DrawsLongLineAsWholeLine()
    {
        QFETCH(QByteArray, Line);
        QFETCH(double, Where);
        // This guards that each row really takes the long-line path. A shorter line would pass
        // through code that lays it out whole anyway.
        QVERIFY(Line.size() > TWidthIndex::LongLine);
        // A second line follows, so the first line ends in CR LF. Only the first row is compared.
        FView->SetText(Line + "\r\nsecond");
        // Without focus the view draws no caret, so its pixels can match the reference, which
        // draws none.
        FView->clearFocus();   // no caret
        TWholeLine Whole(Line, FView->Measurer());
        const qint64 Width = FView->LineWidth(0);
        // The view's width of the line must equal the whole layout's advance, both in 1/64 px.
        // Otherwise the scroll range, and so the scroll positions below, would differ from the
        // reference.
        QCOMPARE(Width, qint64(std::llround(Whole.Layout->lineAt(0).horizontalAdvance() * 64)));
        const qint64 Max = qint64(FView->horizontalScrollBar()->maximum());
        QVERIFY(Max > 0);
        // The scroll position is a fraction of the scroll bar's maximum, rounded. Reading it back
        // checks that the view did not clamp or round it differently.
        FView->SetScrollX(qint64(std::llround(double(Max) * Where)));
        QCOMPARE(FView->ScrollX(), qint64(std::llround(double(Max) * Where)));

        // Both images are RGB32, so QImage equality compares pixel values and not formats.
        const QImage Drawn = FView->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage Expected(Drawn.size(), QImage::Format_RGB32);
        Expected.fill(FView->Color());
        {
            QPainter Painter(&Expected);
            Whole.Draw(Painter, qreal(FView->ScrollX()), FView->LineHeight(), FView->Ascent(), FView->Color(),
                       FView->Measurer());
        }
        // Only the first row, one LineHeight high, is compared. The second line of text is not
        // part of the reference.
        const QImage Row = Drawn.copy(0, 0, Drawn.width(), FView->LineHeight());
        const QImage ExpectedRow = Expected.copy(0, 0, Drawn.width(), FView->LineHeight());
        // Something is drawn at all, and exactly as the whole line is.
        int Yellow = 0;
        // Non-background pixels are counted first. Two blank images would be equal, so more than
        // 100 of them proves text was actually drawn.
        for (int X = 0; X < Row.width(); ++X)
            for (int Y = 0; Y < Row.height(); ++Y)
                Yellow += Row.pixelColor(X, Y) != FView->Color();
        QVERIFY(Yellow > 100);
        // On a mismatch both rows are saved as PNGs named after the data row, so the failure can
        // be looked at before QVERIFY fails.
        if (Row != ExpectedRow) {
            Row.save(QStringLiteral("drawn-%1.png").arg(QTest::currentDataTag()));
            ExpectedRow.save(QStringLiteral("expected-%1.png").arg(QTest::currentDataTag()));
        }
        QVERIFY(Row == ExpectedRow);
    }

    void CaretXAsWholeLine_data()
    {
        QTest::addColumn<QByteArray>("Line");
        // From is a byte offset. The check starts at the first unit starting at or after it and
        // covers 3000 units, to reach parts of long lines without walking all of them.
        QTest::addColumn<qsizetype>("From");   // the byte where the 3000 units checked start
        QTest::newRow("long line") << MixedLine(60) << qsizetype(0);
        QTest::newRow("short line") << MixedLine(40) << qsizetype(0);
        QTest::newRow("long line, both directions") << BidiLine(120) << qsizetype(0);
        QTest::newRow("right to left past a layout, start") << BidiLine(800, 0) << qsizetype(0);
        QTest::newRow("right to left past a layout, past Hard") << BidiLine(800, 0) << qsizetype(31000);
        QTest::newRow("right to left past a layout, end") << BidiLine(800, 0) << qsizetype(38000);
        QTest::newRow("Latin around right to left past a layout")
            << "Latin words " + BidiLine(800, 0) + " more Latin" << qsizetype(38000);
        QTest::newRow("right to left beside tabs") << BidiTabs(120) << qsizetype(0);
    }
    void CaretXAsWholeLine()
    {
        QFETCH(QByteArray, Line);
        QFETCH(qsizetype, From);
        FView->SetText(Line);
        TWholeLine Whole(Line, FView->Measurer());
        size_t First = 0;
        // Units is ordered by byte, so this stops at the first unit at or after From. For example,
        // From 31000 skips every unit starting before byte 31000.
        while (Whole.Units[First].first < From)
            ++First;
        // The range is capped at the number of entries, so short lines are checked to their final
        // entry, the line's end.
        const size_t Units = std::min<size_t>(First + 3000, Whole.Units.size());
        for (size_t Unit = First; Unit < Units; ++Unit) {
            const qsizetype Offset = Whole.Units[Unit].first;
            // Positions are compared exactly in 1/64 px. A difference of one unit of rounding
            // fails and reports the byte and both values.
            if (FView->XOf(Offset) != Whole.X(Unit))
                QFAIL(qPrintable(QStringLiteral("byte %1: x %2, whole line %3")
                                     .arg(Offset).arg(FView->XOf(Offset)).arg(Whole.X(Unit))));
        }
    }

    // A line wider than the scroll bar's int counts (40 million tabs, 2.3·10⁹ px): its end is reached, shown and
    // clicked, and the scroll bar's middle is the line's middle.
    void WiderThanTheScrollBarCounts()
    {
        // The line is forty million tabs followed by "end", wide enough in pixels to exceed
        // INT_MAX, which the scroll bar's int value cannot count directly.
        const QByteArray Line = QByteArray(40'000'000, '\t') + "end";
        FView->SetText(Line);
        const qint64 Width = FView->LineWidth(0) / 64;
        // Width is in whole pixels here, after dividing the view's 1/64 px value.
        QVERIFY(Width > qint64(INT_MAX));
        const QScrollBar* Bar = FView->horizontalScrollBar();
        const int View = FView->viewport()->width();
        // End must move the caret to the line's last byte and scroll so the caret lands inside the
        // viewport.
        QTest::keyClick(FView.get(), Qt::Key_End);
        QCOMPARE(FView->Caret(), Line.size());
        const qint64 CaretX = FView->XOf(FView->Caret()) / 64 - FView->ScrollX();
        QVERIFY2(CaretX >= 0 && CaretX < View, qPrintable(QString::number(CaretX)));
        // "end" is drawn just left of the caret.
        const QImage Shown = FView->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The background colour is sampled below the only line, mid-view, where nothing is drawn.
        const QRgb Paper = Shown.pixel(View / 2, FView->LineHeight() + 2);
        bool Ink = false;
        // The scan covers up to 25 px left of the caret, clamped at the left edge, and the whole
        // first row, looking for ink from "end".
        for (int X = std::max<qint64>(0, CaretX - 25); X < CaretX; ++X)
            for (int Y = 0; Y < FView->LineHeight(); ++Y)
                Ink = Ink || Shown.pixel(X, Y) != Paper;
        QVERIFY(Ink);
        // At the line's end the scroll bar must sit at its maximum, however the pixel scroll is
        // mapped onto its int range.
        QCOMPARE(Bar->value(), Bar->maximum());
        // A click at the view's right edge lands among the last tabs.
        QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, QPoint(View - 10, FView->LineHeight() / 2));
        QVERIFY(FView->Caret() > Line.size() - 100);
        // The scroll bar's middle.
        const_cast<QScrollBar*>(Bar)->setValue(Bar->maximum() / 2);
        const qint64 Middle = FView->ScrollX();
        // The pixel scroll that results must be within one view width of the line's middle scroll,
        // (Width - View) / 2.
        QVERIFY(std::abs(Middle - (Width - View) / 2) < View);
        QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, QPoint(5, FView->LineHeight() / 2));
        // A click 5 px into the view at that scroll must put the caret within 60 px of that point.
        // Tabs are wide, so the nearest boundary can be some distance away.
        QVERIFY(std::abs(FView->XOf(FView->Caret()) / 64 - (Middle + 5)) < 60);
        // Home must bring both the pixel scroll and the scroll bar back to 0.
        QTest::keyClick(FView.get(), Qt::Key_Home);
        QCOMPARE(FView->ScrollX(), qint64(0));
        QCOMPARE(Bar->value(), 0);
    }

    void ClicksLandBesideTheGlyph_data()
    {
        QTest::addColumn<int>("Count");   // of MixedLine's pieces
        QTest::newRow("long line") << 2500;   // about 230 KB
        QTest::newRow("short line") << 40;    // laid out whole, marked blocks held by spaces
    }
    void ClicksLandBesideTheGlyph()
    {
        QFETCH(int, Count);
        const QByteArray Line = MixedLine(Count);
        // This checks that each row exercises the path its name says: only Count above 40 gives a
        // long line.
        QCOMPARE(Line.size() > TWidthIndex::LongLine, Count > 40);
        FView->SetText(Line);
        TWholeLine Whole(Line, FView->Measurer());
        const qint64 Max = qint64(FView->horizontalScrollBar()->maximum());
        // The test visits 21 scroll positions, from 0 to Max in twentieths. At each it clicks
        // along the viewport every 37 px on the long line and every 3 px on the short one.
        for (int Step = 0; Step <= 20; ++Step) {
            FView->SetScrollX(Max * Step / 20);
            for (int Pixel = 3; Pixel < FView->viewport()->width(); Pixel += Count > 40 ? 37 : 3) {
                // (The click may scroll, to show a caret placed just left of the viewport.)
                const qint64 ScrollBefore = FView->ScrollX();
                QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, QPoint(Pixel, FView->LineHeight() / 2));
                // This is the click's x along the whole line in 1/64 px, at the middle of the
                // clicked pixel. For example, scroll 100 and pixel 3 give (103)·64 + 32 = 6624.
                const qint64 X = (ScrollBefore + Pixel) * 64 + 32;
                // The nearest boundary by the whole line's caret positions (the line runs left to right).
                size_t Low = 0, High = Whole.Units.size() - 1;
                // This binary search over the unit boundaries keeps X(Low) at or left of X. It
                // ends with Low and High next to each other, so the click lies between those two
                // boundaries. That holds only because these lines run left to right, so x rises
                // with the unit.
                while (Low + 1 < High) {
                    const size_t Middle = (Low + High) / 2;
                    (Whole.X(Middle) <= X ? Low : High) = Middle;
                }
                // Distances are compared rather than bytes. A caret at a different byte but the
                // same distance, as at a zero-width boundary, still passes.
                const qint64 BestDistance = std::min(std::abs(Whole.X(Low) - X), std::abs(Whole.X(High) - X));
                const qsizetype Best = std::abs(Whole.X(Low) - X) <= std::abs(Whole.X(High) - X)
                                           ? Whole.Units[Low].first : Whole.Units[High].first;
                const qint64 Got = std::abs(FView->XOf(FView->Caret()) - X);
                if (Got != BestDistance)
                    QFAIL(qPrintable(QStringLiteral("x %1: caret at byte %2 (%3 away), nearest byte %4 (%5 away)")
                                         .arg(X).arg(FView->Caret()).arg(Got).arg(Best).arg(BestDistance)));
            }
        }
    }

    void ClickOnACellEdge_data()
    {
        QTest::addColumn<QByteArray>("Line");
        // Caret is the byte after eight cells. A combining mark adds bytes but no cell, so
        // "abcdefge" plus the mark ends at byte 10.
        QTest::addColumn<int>("Caret");   // the byte after eight cells
        QTest::newRow("after a combining mark, a space further on") << QByteArray("abcdefge\xCC\x81te xyz") << 10;
        QTest::newRow("after a combining mark, a tab further on") << QByteArray("abcdefge\xCC\x81t\txyz") << 10;
        QTest::newRow("precomposed") << QByteArray("abcdefg\xC3\xA9te xyz") << 9;
        QTest::newRow("Cyrillic") << QByteArray("\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5\xD0\xB6\xD0\xB7\xD0\xB8 xyz") << 16;
    }
    void ClickOnACellEdge()
    {
        // A click exactly on the edge between two cells lands there, also right after a combining mark.
        QFETCH(QByteArray, Line);
        QFETCH(int, Caret);
        FView->SetText(Line);
        const qint64 Edge = FView->XOf(Caret);
        // Eight cells of 7.1875 px end at 57.5 px, that is 3680 in 1/64 px, and 3680 % 64 is 32.
        // The edge is exactly in the middle of pixel 57.
        QCOMPARE(Edge % 64, 32);   // a cell is 7.1875 px: eight of them end half a pixel into pixel 57
        // The click goes to pixel Edge / 64, here 57, whose centre is the edge itself. Either
        // neighbouring boundary is then equally near, and the caret must take the edge's own byte.
        QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, QPoint(int(Edge / 64), FView->LineHeight() / 2));
        QCOMPARE(FView->Caret(), qsizetype(Caret));
    }

    void ClicksLandBesideTheGlyphDrawnThere_data()
    {
        QTest::addColumn<QByteArray>("Line");
        QTest::newRow("right to left past a layout") << BidiLine(800, 0);
        QTest::newRow("Latin around right to left past a layout")
            << "Latin words " + BidiLine(800, 0) + " more Latin";
        QTest::newRow("right to left beside tabs") << BidiTabs(120);
    }
    void ClicksLandBesideTheGlyphDrawnThere()
    {
        // Where direction changes, the caret's x is not in the order of the bytes: the click lands before or after
        // the character the whole line draws under the pointer.
        QFETCH(QByteArray, Line);
        FView->SetText(Line);
        TWholeLine Whole(Line, FView->Measurer());
        // The whole line's QTextLine is taken once. xToCursor on it names the character drawn at
        // any x, in visual order.
        const QTextLine Row = Whole.Layout->lineAt(0);
        const qint64 Max = qint64(FView->horizontalScrollBar()->maximum());
        for (int Step = 0; Step <= 20; ++Step) {
            FView->SetScrollX(Max * Step / 20);
            for (int Pixel = 3; Pixel < FView->viewport()->width(); Pixel += 23) {
                const qint64 ScrollBefore = FView->ScrollX();
                QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, QPoint(Pixel, FView->LineHeight() / 2));
                // This is the middle of the clicked pixel, in pixels along the whole line. Clicks
                // past the line's drawn end are skipped, because no character is drawn there.
                const qreal X = qreal(ScrollBefore + Pixel) + 0.5;
                if (X >= Row.horizontalAdvance())
                    continue;
                // On the very edge between two glyphs, either is drawn there.
                std::vector<qsizetype> Sides;
                // The probes go 1/32 px to each side of the click. At an edge between glyphs
                // either one may be under the pointer, so both characters' boundaries are
                // accepted.
                for (const qreal At : {X - 1.0 / 32, X + 1.0 / 32}) {
                    const int Char = Row.xToCursor(At, QTextLine::CursorOnCharacter);
                    // upper_bound finds the first unit whose UTF-16 start is past Char. The unit
                    // just before it is the one holding that UTF-16 index, even when Char is the
                    // second half of a surrogate pair or inside a blob's three spaces.
                    const auto Unit = std::upper_bound(Whole.Units.begin(), Whole.Units.end(), Char,
                                                       [](int C, const auto& U) { return C < U.second; }) - 1;
                    Sides.push_back(Unit->first);
                    Sides.push_back((Unit + 1)->first);
                }
                // The caret must be at one of the four boundaries collected: the start or end of
                // either character.
                if (std::find(Sides.begin(), Sides.end(), FView->Caret()) == Sides.end())
                    QFAIL(qPrintable(QStringLiteral("x %1: caret at byte %2, the character drawn there is [%3, %4)")
                                         .arg(X).arg(FView->Caret()).arg(Sides[0]).arg(Sides[1])));
            }
        }
    }

    void LongLinesFollowEdits()
    {
        // Two long lines around a short one; edits in both, and line breaks added and removed above the second,
        // so that its width index moves to another line number.
        const QByteArray Long = MixedLine(80);
        // The text is a long line, a short one and a long one. Edits then move the second long
        // line's line number, and the view's width data for it must follow.
        FView->SetText(Long + "\r\nshort\r\n" + Long);
        const TLineIndex& Lines = FView->Buffer().Lines();
        // For every line, Check lays out the line's bytes whole, dropping the CR LF (2 bytes) from
        // every line but the last. It compares the view's width and every 53rd unit's x with that
        // layout.
        const auto Check = [&](const char* When) {
            for (qsizetype Line = 0; Line < Lines.Count(); ++Line) {
                const QByteArray Text = FView->Buffer().Copy(Lines.Start(Line), FView->Buffer().Lines().Start(Line + 1) -
                                                             Lines.Start(Line) - (Line + 1 < Lines.Count() ? 2 : 0));
                TWholeLine Whole(Text, FView->Measurer());
                QCOMPARE(FView->LineWidth(Line), qint64(std::llround(Whole.Layout->lineAt(0).horizontalAdvance() * 64)));
                for (size_t Unit = 0; Unit < Whole.Units.size(); Unit += 53)
                    if (FView->XOf(Lines.Start(Line) + Whole.Units[Unit].first) != Whole.X(Unit))
                        QFAIL(qPrintable(QStringLiteral("%1: line %2 byte %3").arg(When).arg(Line).arg(Whole.Units[Unit].first)));
            }
        };
        Check("loaded");
        // The caret goes 3001 bytes into the second long line. Typing there, a tab included,
        // changes its width mid-line.
        FView->SetSelection(Lines.Start(2) + 3001, Lines.Start(2) + 3001);
        QTest::keyClicks(FView.get(), "typed\tin");
        Check("typed into the second long line");
        // Return at byte 2000 splits the first long line, so the later lines each move down one
        // number, four lines in all.
        FView->SetSelection(2000, 2000);
        QTest::keyClick(FView.get(), Qt::Key_Return);
        QTest::keyClicks(FView.get(), "x");
        QCOMPARE(Lines.Count(), qsizetype(4));
        Check("the first long line split");
        // The short line, below the split now, made long by a paste.
        FView->SetSelection(Lines.Start(2) + 2, Lines.Start(2) + 2);
        FView->SetSelText(MixedLine(50));
        Check("the short line made long");
        FView->Undo();
        Check("the paste undone");
        // After the split, CR LF sits at bytes 2000 and 2001 and "x" at 2002, so 2003 is just
        // after the "x". Two Backspaces take the "x" and then the line break.
        FView->SetSelection(2003, 2003);   // after the x
        QTest::keyClick(FView.get(), Qt::Key_Backspace);
        QTest::keyClick(FView.get(), Qt::Key_Backspace);
        Check("joined again");
        FView->SetSelection(Lines.Start(1), Lines.Start(2));
        QTest::keyClick(FView.get(), Qt::Key_Delete);
        QCOMPARE(Lines.Count(), qsizetype(2));
        Check("the short line removed");
        // Two steps back must restore a text whose line widths again match whole layouts.
        FView->Undo();
        FView->Undo();
        Check("undone");
    }

    void Keys_data()
    {
        QTest::addColumn<TKeys>("Keys");
        QTest::addColumn<QByteArray>("Before");
        QTest::addColumn<QByteArray>("After");
        // K pairs a key with modifiers. S, C and A make the rows short, for example
        // K(Qt::Key_Left, C | S) for Ctrl+Shift+Left.
        const auto K = [](Qt::Key Key, Qt::KeyboardModifiers Mods = {}) { return QKeyCombination(Mods, Key); };
        const auto S = Qt::ShiftModifier, C = Qt::ControlModifier, A = Qt::AltModifier;
        QTest::newRow("left") << TKeys{K(Qt::Key_Left)} << QByteArray("ab|c") << QByteArray("a|bc");
        QTest::newRow("left over CR LF") << TKeys{K(Qt::Key_Left)} << QByteArray("a\r\n|b") << QByteArray("a|\r\nb");
        QTest::newRow("left over UTF-8") << TKeys{K(Qt::Key_Left)} << QByteArray("a\xC3\xA9|") << QByteArray("a|\xC3\xA9");
        QTest::newRow("left at start") << TKeys{K(Qt::Key_Left)} << QByteArray("|ab") << QByteArray("|ab");
        QTest::newRow("left ends selection") << TKeys{K(Qt::Key_Left)} << QByteArray("a^bc|") << QByteArray("a|bc");
        QTest::newRow("shift left") << TKeys{K(Qt::Key_Left, S)} << QByteArray("ab|c") << QByteArray("a|b^c");
        QTest::newRow("shift left over CR LF") << TKeys{K(Qt::Key_Left, S)} << QByteArray("a\r\n|b") << QByteArray("a|\r\n^b");
        QTest::newRow("right") << TKeys{K(Qt::Key_Right)} << QByteArray("a|bc") << QByteArray("ab|c");
        QTest::newRow("right over CR LF") << TKeys{K(Qt::Key_Right)} << QByteArray("a|\r\nb") << QByteArray("a\r\n|b");
        QTest::newRow("right ends selection") << TKeys{K(Qt::Key_Right)} << QByteArray("|ab^c") << QByteArray("ab|c");
        // A byte that is not UTF-8 is one unit, so Shift+Right selects just that byte.
        QTest::newRow("shift right over bad byte") << TKeys{K(Qt::Key_Right, S)} << QByteArray("|\xFF" "a") << QByteArray("^\xFF|a");
        QTest::newRow("shift right over 4 bytes") << TKeys{K(Qt::Key_Right, S)} << QByteArray("|\xF0\x9F\x98\x80") << QByteArray("^\xF0\x9F\x98\x80|");
        QTest::newRow("ctrl right") << TKeys{K(Qt::Key_Right, C)} << QByteArray("|foo bar") << QByteArray("foo |bar");
        QTest::newRow("ctrl left") << TKeys{K(Qt::Key_Left, C)} << QByteArray("foo bar|") << QByteArray("foo |bar");
        QTest::newRow("ctrl shift right") << TKeys{K(Qt::Key_Right, C | S)} << QByteArray("|foo bar") << QByteArray("^foo |bar");
        QTest::newRow("ctrl shift left") << TKeys{K(Qt::Key_Left, C | S)} << QByteArray("foo bar|") << QByteArray("foo |bar^");
        QTest::newRow("up") << TKeys{K(Qt::Key_Up)} << QByteArray("abc\r\nab|c") << QByteArray("ab|c\r\nabc");
        QTest::newRow("up keeps x") << TKeys{K(Qt::Key_Up), K(Qt::Key_Up)} << QByteArray("abcdef\r\nab\r\nabcd|ef")
                                    << QByteArray("abcd|ef\r\nab\r\nabcdef");
        QTest::newRow("down keeps x") << TKeys{K(Qt::Key_Down), K(Qt::Key_Down)} << QByteArray("abcd|ef\r\n\r\nabcdef")
                                      << QByteArray("abcdef\r\n\r\nabcd|ef");
        QTest::newRow("shift down") << TKeys{K(Qt::Key_Down, S)} << QByteArray("a|b\r\ncd") << QByteArray("a^b\r\nc|d");
        QTest::newRow("down on last line") << TKeys{K(Qt::Key_Down)} << QByteArray("a|b") << QByteArray("a|b");
        QTest::newRow("home") << TKeys{K(Qt::Key_Home)} << QByteArray("ab\r\ncd|e") << QByteArray("ab\r\n|cde");
        QTest::newRow("shift home") << TKeys{K(Qt::Key_Home, S)} << QByteArray("ab\r\ncd|e") << QByteArray("ab\r\n|cd^e");
        QTest::newRow("end") << TKeys{K(Qt::Key_End)} << QByteArray("a|b\r\nc") << QByteArray("ab|\r\nc");
        QTest::newRow("shift end") << TKeys{K(Qt::Key_End, S)} << QByteArray("a|b\r\nc") << QByteArray("a^b|\r\nc");
        QTest::newRow("ctrl home") << TKeys{K(Qt::Key_Home, C)} << QByteArray("ab\r\ncd|") << QByteArray("|ab\r\ncd");
        QTest::newRow("ctrl end") << TKeys{K(Qt::Key_End, C)} << QByteArray("a|b\r\ncd") << QByteArray("ab\r\ncd|");
        QTest::newRow("ctrl shift end") << TKeys{K(Qt::Key_End, C | S)} << QByteArray("a|b\r\ncd") << QByteArray("a^b\r\ncd|");
        QTest::newRow("ctrl shift home") << TKeys{K(Qt::Key_Home, C | S)} << QByteArray("a|b") << QByteArray("|a^b");
        QTest::newRow("backspace") << TKeys{K(Qt::Key_Backspace)} << QByteArray("ab|c") << QByteArray("a|c");
        QTest::newRow("backspace CR LF") << TKeys{K(Qt::Key_Backspace)} << QByteArray("a\r\n|b") << QByteArray("a|b");
        QTest::newRow("backspace UTF-8") << TKeys{K(Qt::Key_Backspace)} << QByteArray("a\xE6\xBC\xA2|") << QByteArray("a|");
        // A lone lead byte at the end is one unit of its own. Backspace removes it whole.
        QTest::newRow("backspace bad byte") << TKeys{K(Qt::Key_Backspace)} << QByteArray("a\xC3|") << QByteArray("a|");
        QTest::newRow("backspace at start") << TKeys{K(Qt::Key_Backspace)} << QByteArray("|ab") << QByteArray("|ab");
        QTest::newRow("backspace selection") << TKeys{K(Qt::Key_Backspace)} << QByteArray("a^bc|d") << QByteArray("a|d");
        QTest::newRow("shift backspace") << TKeys{K(Qt::Key_Backspace, S)} << QByteArray("ab|c") << QByteArray("a|c");
        QTest::newRow("delete") << TKeys{K(Qt::Key_Delete)} << QByteArray("a|bc") << QByteArray("a|c");
        QTest::newRow("delete CR LF") << TKeys{K(Qt::Key_Delete)} << QByteArray("a|\r\nb") << QByteArray("a|b");
        QTest::newRow("delete at end") << TKeys{K(Qt::Key_Delete)} << QByteArray("ab|") << QByteArray("ab|");
        QTest::newRow("delete selection") << TKeys{K(Qt::Key_Delete)} << QByteArray("a|bc^d") << QByteArray("a|d");
        QTest::newRow("return") << TKeys{K(Qt::Key_Return)} << QByteArray("a|b") << QByteArray("a\r\n|b");
        QTest::newRow("enter") << TKeys{K(Qt::Key_Enter, Qt::KeypadModifier)} << QByteArray("a|b") << QByteArray("a\r\n|b");
        QTest::newRow("return over selection") << TKeys{K(Qt::Key_Return)} << QByteArray("a^bc|d") << QByteArray("a\r\n|d");
        // "x" then "y" are typed and one Ctrl+Z removes both, so consecutive typing forms one step
        // of the history.
        QTest::newRow("ctrl z") << TKeys{K(Qt::Key_X), K(Qt::Key_Y), K(Qt::Key_Z, C)} << QByteArray("a|") << QByteArray("a|");
        QTest::newRow("alt backspace") << TKeys{K(Qt::Key_X), K(Qt::Key_Backspace, A)} << QByteArray("a|") << QByteArray("a|");
        QTest::newRow("ctrl z with nothing to undo") << TKeys{K(Qt::Key_Z, C)} << QByteArray("a|b") << QByteArray("a|b");
        QTest::newRow("ctrl a") << TKeys{K(Qt::Key_A, C)} << QByteArray("a|b\r\nc") << QByteArray("^ab\r\nc|");
        // Tab and Backtab leave the text alone: the view does not insert a tab for them.
        QTest::newRow("tab") << TKeys{K(Qt::Key_Tab)} << QByteArray("a|b") << QByteArray("a|b");
        QTest::newRow("backtab") << TKeys{K(Qt::Key_Backtab, S)} << QByteArray("a|b") << QByteArray("a|b");
        QTest::newRow("typed") << TKeys{K(Qt::Key_X)} << QByteArray("a|b") << QByteArray("ax|b");
        QTest::newRow("typed over selection") << TKeys{K(Qt::Key_X)} << QByteArray("^ab|c") << QByteArray("x|c");
        QTest::newRow("ctrl letter") << TKeys{K(Qt::Key_B, C)} << QByteArray("a|b") << QByteArray("a|b");
        QTest::newRow("alt letter") << TKeys{K(Qt::Key_X, A)} << QByteArray("a|b") << QByteArray("a|b");
        QTest::newRow("ctrl shift z with nothing to redo") << TKeys{K(Qt::Key_X), K(Qt::Key_Z, C | S)} << QByteArray("a|")
                                                           << QByteArray("ax|");
        // The row types two letters, undoes them as one step and redoes, so redo brings back the
        // whole step.
        QTest::newRow("ctrl shift z redoes") << TKeys{K(Qt::Key_X), K(Qt::Key_Y), K(Qt::Key_Z, C), K(Qt::Key_Z, C | S)}
                                             << QByteArray("a|") << QByteArray("axy|");
        QTest::newRow("ctrl y redoes") << TKeys{K(Qt::Key_X), K(Qt::Key_Z, C), K(Qt::Key_Y, C)} << QByteArray("a|")
                                       << QByteArray("ax|");
        // The two letters typed over the selection and the deleted selection are one step: a
        // single Ctrl+Z restores "abc" with the caret after it.
        QTest::newRow("typing over a selection is one step") << TKeys{K(Qt::Key_X), K(Qt::Key_Y), K(Qt::Key_Z, C)}
                                                             << QByteArray("a^bc|d") << QByteArray("abc|d");
        QTest::newRow("ctrl backspace") << TKeys{K(Qt::Key_Backspace, C)} << QByteArray("one two|") << QByteArray("one |");
        QTest::newRow("ctrl backspace over spaces") << TKeys{K(Qt::Key_Backspace, C)} << QByteArray("one two  |x")
                                                    << QByteArray("one |x");
        QTest::newRow("ctrl backspace at a line's start") << TKeys{K(Qt::Key_Backspace, C)} << QByteArray("a\r\n|b")
                                                          << QByteArray("a|b");
        QTest::newRow("ctrl backspace takes a selection") << TKeys{K(Qt::Key_Backspace, C)} << QByteArray("one t^wo|")
                                                          << QByteArray("one t|");
        QTest::newRow("ctrl delete") << TKeys{K(Qt::Key_Delete, C)} << QByteArray("|one two") << QByteArray("|two");
        QTest::newRow("ctrl delete undone") << TKeys{K(Qt::Key_Delete, C), K(Qt::Key_Z, C)} << QByteArray("|one two")
                                            << QByteArray("one |two");
        QTest::newRow("ctrl right at a line's end") << TKeys{K(Qt::Key_Right, C)} << QByteArray("one|\r\n  two")
                                                    << QByteArray("one\r\n|  two");
        QTest::newRow("ctrl left at a line's start") << TKeys{K(Qt::Key_Left, C), K(Qt::Key_Left, C)}
                                                     << QByteArray("one\r\n  |two") << QByteArray("one|\r\n  two");
        QTest::newRow("up on the first line after a combining mark") << TKeys{K(Qt::Key_Up)}
                                                                     << QByteArray("ae\xCC\x81|bc") << QByteArray("ae\xCC\x81|bc");
        QTest::newRow("down on the last line after a combining mark") << TKeys{K(Qt::Key_Down)}
                                                                      << QByteArray("x\r\nae\xCC\x81|bc")
                                                                      << QByteArray("x\r\nae\xCC\x81|bc");
        QTest::newRow("down after a combining mark") << TKeys{K(Qt::Key_Down)} << QByteArray("e\xCC\x81|abc\r\ne\xCC\x81" "abc")
                                                     << QByteArray("e\xCC\x81" "abc\r\ne\xCC\x81|abc");
        QTest::newRow("up, down from a right-to-left line's end") << TKeys{K(Qt::Key_End, C), K(Qt::Key_Up), K(Qt::Key_Down)}
                                                                  << QByteArray("|abc\r\n\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D")
                                                                  << QByteArray("abc\r\n\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D|");
        QTest::newRow("end, up on a right-to-left line") << TKeys{K(Qt::Key_End), K(Qt::Key_Up)}
                                                         << QByteArray("|\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D")
                                                         << QByteArray("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D|");
        // Characters as a reader sees them; Backspace takes one code point, so that an accent can be fixed.
        const QByteArray Acute = "e\xCC\x81", Family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
        // These byte strings are named by their variables. The rows below say by name how the keys
        // must treat each one.
        const QByteArray Flags = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
        const QByteArray Wave = "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD", Heart = "\xE2\x9D\xA4\xEF\xB8\x8F";
        QTest::newRow("right over an accented letter") << TKeys{K(Qt::Key_Home), K(Qt::Key_Right), K(Qt::Key_Right)}
                                                       << "a" + Acute + "x|" << "a" + Acute + "|x";
        QTest::newRow("delete an accented letter") << TKeys{K(Qt::Key_Delete)} << "a|" + Acute + "x" << QByteArray("a|x");
        QTest::newRow("typed after a family") << TKeys{K(Qt::Key_Right), K(Qt::Key_Right), K(Qt::Key_X)}
                                              << "|a" + Family + "x" << "a" + Family + "x|x";
        QTest::newRow("delete a flag") << TKeys{K(Qt::Key_Delete)} << "a|" + Flags + "x"
                                       << QByteArray("a|\xF0\x9F\x87\xA9\xF0\x9F\x87\xAAx");
        QTest::newRow("delete a skin tone emoji") << TKeys{K(Qt::Key_Delete)} << "a|" + Wave + "x" << QByteArray("a|x");
        QTest::newRow("delete an emoji with VS16") << TKeys{K(Qt::Key_Delete)} << "a|" + Heart + "x" << QByteArray("a|x");
        QTest::newRow("shift right over an emoji") << TKeys{K(Qt::Key_Right, S)} << "a|" + Wave + "x" << "a^" + Wave + "|x";
        QTest::newRow("left over a vowel sign") << TKeys{K(Qt::Key_End), K(Qt::Key_Left), K(Qt::Key_Left)}
                                                << QByteArray("|a\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xA4\xE0\xA5\x87x")
                                                << QByteArray("a\xE0\xA4\xA8\xE0\xA4\xAE|\xE0\xA4\xA4\xE0\xA5\x87x");
        QTest::newRow("ctrl right past an accented word") << TKeys{K(Qt::Key_Right, C)} << "|caf" + Acute + " x"
                                                          << "caf" + Acute + " |x";
        QTest::newRow("backspace takes the accent") << TKeys{K(Qt::Key_Backspace)} << "a" + Acute + "|x" << QByteArray("ae|x");
        // Backspace takes one code point from the end of Family. chopped(4) drops its final four
        // bytes, which is one four-byte UTF-8 code point.
        QTest::newRow("backspace takes one of a family") << TKeys{K(Qt::Key_Backspace)} << "a" + Family + "|x"
                                                         << "a" + Family.chopped(4) + "|x";
        QTest::newRow("ctrl up") << TKeys{K(Qt::Key_Up, C)} << QByteArray("a\r\nb|") << QByteArray("a\r\nb|");
        QTest::newRow("alt left") << TKeys{K(Qt::Key_Left, A)} << QByteArray("ab|") << QByteArray("ab|");
    }
    void Keys()
    {
        QFETCH(TKeys, Keys);
        QFETCH(QByteArray, Before);
        QFETCH(QByteArray, After);
        // Before is parsed and set, then printed back. If the marked string and the view disagree,
        // the test fails before any key is sent.
        const TState State = Parse(Before);
        FView->SetText(State.Text);
        FView->SetSelection(State.Anchor, State.Caret);
        QCOMPARE(Show(*FView), Before);
        // Keys are sent one after another. "up keeps x", for example, relies on the view
        // remembering the column across two Up presses.
        for (const QKeyCombination Key : Keys)
            QTest::keyClick(FView.get(), Key.key(), Key.keyboardModifiers());
        QCOMPARE(Show(*FView), After);
    }

    // The keys whose commands follow the platform's key scheme do here what they do in Qt's own plain-text editor
    // on the same platform (offscreen: Windows' scheme; the X11 run: X11's, where Ctrl+D, Ctrl+K, Ctrl+E, the
    // Sun keys and Ctrl+Shift+Insert have commands and Alt+Backspace none): the text, the selection and the
    // clipboard after the key, from the same text and selection ("^" the anchor, "|" the caret), an "x" typed at the
    // text's end first.
    void KeysAsQtsEditor_data()
    {
        QTest::addColumn<QKeyCombination>("Key");
        QTest::addColumn<QString>("Before");
        const auto K = [](Qt::Key Key, Qt::KeyboardModifiers Mods = {}) { return QKeyCombination(Mods, Key); };
        const auto S = Qt::ShiftModifier, C = Qt::ControlModifier, A = Qt::AltModifier;
        // These strings use "\n" line breaks and UTF-16 positions, as QPlainTextEdit does. The
        // test converts them for the view, which counts bytes and CR LF.
        const QString Selected = QStringLiteral("one two\nthr^ee f|our\nfive"), Caret = QStringLiteral("one two\nthree f|our\nfive");
        QTest::newRow("Shift+Delete cuts") << K(Qt::Key_Delete, S) << Selected;
        QTest::newRow("Ctrl+Insert copies") << K(Qt::Key_Insert, C) << Selected;
        QTest::newRow("Shift+Insert pastes") << K(Qt::Key_Insert, S) << Selected;
        QTest::newRow("Ctrl+Shift+Insert") << K(Qt::Key_Insert, C | S) << Selected;
        QTest::newRow("F16, F18, F20") << K(Qt::Key_F20) << Selected;
        QTest::newRow("F18") << K(Qt::Key_F18) << Caret;
        QTest::newRow("Ctrl+D") << K(Qt::Key_D, C) << Caret;
        QTest::newRow("Ctrl+K") << K(Qt::Key_K, C) << Caret;
        QTest::newRow("Ctrl+K over a selection") << K(Qt::Key_K, C) << Selected;
        QTest::newRow("Ctrl+K, the selection's anchor on the next line") << K(Qt::Key_K, C)
                                                                         << QStringLiteral("one t|wo\nthr^ee");
        QTest::newRow("Ctrl+K at a line's end") << K(Qt::Key_K, C) << QStringLiteral("one two|\nthree");
        QTest::newRow("Ctrl+E") << K(Qt::Key_E, C) << Caret;
        QTest::newRow("Alt+Backspace") << K(Qt::Key_Backspace, A) << Caret;
        QTest::newRow("F14") << K(Qt::Key_F14) << Caret;
        QTest::newRow("Ctrl+Up") << K(Qt::Key_Up, C) << Caret;
        QTest::newRow("Ctrl+Down") << K(Qt::Key_Down, C) << Selected;
        QTest::newRow("Shift+Up on the first line") << K(Qt::Key_Up, S) << QStringLiteral("one t|wo\nthree");
        QTest::newRow("Shift+Down on the last line") << K(Qt::Key_Down, S) << QStringLiteral("one\nt^hr|ee four");
        QTest::newRow("Page Down on the last line") << K(Qt::Key_PageDown) << QStringLiteral("one\nt^hr|ee four");
        QTest::newRow("Shift+Page Up on the first line") << K(Qt::Key_PageUp, S) << QStringLiteral("on^e t|wo\nthree");
    }
    void KeysAsQtsEditor()
    {
        QFETCH(QKeyCombination, Key);
        QFETCH(QString, Before);
        struct TSeen {
            QString Text, Clipboard;
            int Anchor = 0, Caret = 0;
            bool operator==(const TSeen&) const = default;
        };
        // Anchor is the index of "^" in the marked string, or of "|" when there is no "^". It is
        // then corrected for whichever marker comes first.
        const int Anchor = int(Before.indexOf(u'^') >= 0 ? Before.indexOf(u'^') : Before.indexOf(u'|'));
        QString Text = Before;
        Text.remove(u'^').remove(u'|');
        // The caret loses one when "^" comes before "|". For "one two\nthr^ee f|our\nfive", "|" at
        // 17 becomes 16, and the anchor stays 11 in the text without markers.
        const int Caret = int(Before.indexOf(u'|')) - (Anchor < Before.indexOf(u'|') && Before.contains(u'^'));
        const int AnchorAt = Anchor - (Before.indexOf(u'|') < Anchor);
        // Both editors start the key from the same known clipboard, and primary selection where
        // the platform has one, so cut, copy and paste results can be compared.
        const auto Clipboards = [] {
            SetClipboard(QStringLiteral("from the clipboard"));
            if (QGuiApplication::clipboard()->supportsSelection())
                SetClipboard(QStringLiteral("from the primary selection"), QClipboard::Selection);
        };
        // Here, in Qt's units (UTF-16 positions, a line break one "\n").
        const auto Position = [&](qsizetype Offset) {
            QByteArray Bytes = FView->Text().left(Offset);
            return int(QString::fromUtf8(Bytes.replace("\r\n", "\n")).size());
        };
        // ByteOf is the reverse, taking the view to hold each LF as CR LF: UTF-8 bytes before At,
        // plus one extra byte per LF. For example, "ab\nc" up to 4 gives 4 + 1 = 5.
        const auto ByteOf = [&](int At) { return qsizetype(Text.left(At).toUtf8().size() + Text.left(At).count(u'\n')); };
        FView->SetText(Text.toUtf8(), Text.toUtf8().size() + Text.count(u'\n'));
        // An "x" is typed first in both editors, so each has an undo step and the same text before
        // the key.
        QTest::keyClicks(FView.get(), "x");
        FView->SetSelection(ByteOf(AnchorAt), ByteOf(Caret));
        Clipboards();
        QTest::keyClick(FView.get(), Key.key(), Key.keyboardModifiers());
        QByteArray Ours = FView->Text();
        const TSeen Here{QString::fromUtf8(Ours.replace("\r\n", "\n")), QGuiApplication::clipboard()->text(),
                         Position(FView->Anchor()), Position(FView->Caret())};

        // Qt's own editor gets the same font and size, so page and line keys move by the same
        // amounts as in the view.
        QPlainTextEdit Edit;
        Edit.setFont(TEditView::EditorFont());
        Edit.resize(FView->size());
        Edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Edit));
        Edit.setPlainText(Text);
        Edit.moveCursor(QTextCursor::End);
        QTest::keyClicks(&Edit, "x");
        QTextCursor Cursor = Edit.textCursor();
        Cursor.setPosition(AnchorAt);
        Cursor.setPosition(Caret, QTextCursor::KeepAnchor);
        Edit.setTextCursor(Cursor);
        Clipboards();
        QTest::keyClick(&Edit, Key.key(), Key.keyboardModifiers());
        const TSeen There{Edit.toPlainText(), QGuiApplication::clipboard()->text(), Edit.textCursor().anchor(),
                          Edit.textCursor().position()};
        const auto Shown = [](const TSeen& Seen) {
            return QStringLiteral("\"%1\", anchor %2, caret %3, clipboard \"%4\"")
                .arg(Seen.Text).arg(Seen.Anchor).arg(Seen.Caret).arg(Seen.Clipboard);
        };
        QVERIFY2(Here == There, qPrintable(QStringLiteral("\n  here %1\n  Qt   %2").arg(Shown(Here), Shown(There))));
    }

    // A point on Row at Cells cells from the left (a cell being an ASCII character's width).
    QPoint CellPoint(int Row, qreal Cells)
    {
        // A cell is the advance of 'a', which the measurer gives in 1/64 px. For example, 7.1875
        // px and 2.8 cells give x 20, truncated.
        const qreal Cell = qreal(FView->Measurer().Advance('a')) / 64;
        return QPoint(int(Cells * Cell), Row * FView->LineHeight() + FView->LineHeight() / 2);
    }

    void Clicks_data()
    {
        QTest::addColumn<QByteArray>("Text");
        QTest::addColumn<int>("Row");
        QTest::addColumn<qreal>("Cells");
        QTest::addColumn<int>("Count");   // of clicks in a row: 2 a double click, 3 a triple click
        QTest::addColumn<QByteArray>("After");
        QTest::newRow("double click right of a line's last word") << QByteArray("one two\r\nthree") << 0 << 9.0 << 2
                                                                  << QByteArray("one ^two|\r\nthree");
        QTest::newRow("double click an empty line") << QByteArray("one\r\n\r\ntwo") << 1 << 2.0 << 2
                                                    << QByteArray("one\r\n|\r\ntwo");
        QTest::newRow("double click the right half of a word's last letter") << QByteArray("one two") << 0 << 2.8 << 2
                                                                             << QByteArray("^one| two");
        QTest::newRow("double click the right half of a space") << QByteArray("one two") << 0 << 3.8 << 2
                                                                << QByteArray("one ^two|");
        QTest::newRow("double click between two spaces") << QByteArray("one  two") << 0 << 4.2 << 2
                                                         << QByteArray("^one|  two");
        QTest::newRow("double click punctuation") << QByteArray("ab.cd") << 0 << 1.8 << 2 << QByteArray("ab^.|cd");
        QTest::newRow("double click after a space at a line's end") << QByteArray("one \r\nx") << 0 << 6.0 << 2
                                                                    << QByteArray("one |\r\nx");
        QTest::newRow("double click an accented word") << QByteArray("caf\xC3\xA9 e\xCC\x81t\xC3\xA9") << 0 << 6.2 << 2
                                                       << QByteArray("caf\xC3\xA9 ^e\xCC\x81t\xC3\xA9|");
        QTest::newRow("triple click") << QByteArray("one two\r\nthree") << 0 << 5.0 << 3
                                      << QByteArray("^one two\r\n|three");
        QTest::newRow("triple click the last line") << QByteArray("one\r\ntwo three") << 1 << 1.0 << 3
                                                    << QByteArray("one\r\n^two three|");
        QTest::newRow("click right of a right-to-left line") << QByteArray("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D") << 0 << 20.0 << 1
                                                             << QByteArray("|\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
    }
    void Clicks()
    {
        QFETCH(QByteArray, Text);
        QFETCH(int, Row);
        QFETCH(qreal, Cells);
        QFETCH(int, Count);
        FView->SetText(Text);
        const QPoint Point = CellPoint(Row, Cells);
        QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, Point);
        // mouseDClick after a mouseClick sends press, release, press and double click in order. A
        // third click soon after makes a triple click.
        if (Count >= 2)
            QTest::mouseDClick(FView->viewport(), Qt::LeftButton, {}, Point);
        if (Count >= 3)
            QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, Point);
        QTEST(Show(*FView), "After");
        // Typed over, a word goes and the lines stay apart.
        QTest::keyClick(FView.get(), Qt::Key_X);
        // For double clicks, typing over the selected word must leave the line count at the number
        // of LFs plus one: the selection never took a line break.
        if (Count == 2)
            QCOMPARE(FView->Buffer().Lines().Count(), Text.count('\n') + 1);
    }

    void ClickRightOfARightToLeftEnd_data()
    {
        QTest::addColumn<QByteArray>("Text");
        const QByteArray Shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", Olam = "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
        QTest::newRow("short line") << "abc " + Shalom + " " + Olam;
        QTest::newRow("long line") << "abc " + (Shalom + " " + Olam + " ").repeated(300) + Shalom;
    }
    void ClickRightOfARightToLeftEnd()
    {
        // Right-to-left text drawn at a line's right end: a click right of the line puts the caret where the line
        // is drawn to end, under the pointer, not at the far side of that text.
        QFETCH(QByteArray, Text);
        FView->SetText(Text);
        const qint64 Width = FView->LineWidth(0) / 64;
        // The scroll is placed so the line's end sits mid-view. The click 20 px past it is in
        // empty space right of the line.
        FView->SetScrollX(Width - FView->viewport()->width() / 2);
        const int X = int(Width - FView->ScrollX()) + 20;
        QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, QPoint(X, FView->LineHeight() / 2));
        // No character boundary is drawn nearer to that edge than the caret.
        const qint64 Edge = FView->LineWidth(0);
        qint64 Nearest = std::numeric_limits<qint64>::max();
        // The loop visits every character boundary, via NextCharacter, and the line's end. When At
        // reaches the text's size it steps one past it, which ends the loop.
        for (qsizetype At = 0; At <= Text.size(); At = At < Text.size() ? NextCharacter(FView->Buffer(), At) : At + 1)
            Nearest = std::min(Nearest, std::abs(FView->XOf(At) - Edge));
        // No boundary may be nearer the line's drawn right edge than the caret's x. A tie at the
        // same distance passes.
        QVERIFY2(std::abs(FView->XOf(FView->Caret()) - Edge) == Nearest,
                 qPrintable(QStringLiteral("caret at byte %1, x %2, the line's edge at %3, a boundary at %4 from it")
                                .arg(FView->Caret()).arg(FView->XOf(FView->Caret()) / 64.0).arg(Edge / 64.0)
                                .arg(Nearest / 64.0)));
    }

    void ClickCommitsThePreedit()
    {
        // A composition on the last line stays there when a click moves the caret to the first.
        FView->SetText("first\r\nsecond");
        // Byte 13 is the end of "first\r\nsecond" (5 + 2 + 6), so the composition starts on the
        // last line.
        FView->SetSelection(13, 13);
        QInputMethodEvent Compose(QStringLiteral("\u0915\u094D"), {});
        QApplication::sendEvent(FView.get(), &Compose);
        QCOMPARE(FView->Preedit(), QStringLiteral("\u0915\u094D"));
        QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, CellPoint(0, 1.0));
        QCOMPARE(FView->Preedit(), QString());
        // The click committed the composition where it was composed, at the text's end in UTF-8,
        // before moving the caret to byte 1 on the first line.
        QCOMPARE(FView->Text(), QByteArray("first\r\nsecond\xE0\xA4\x95\xE0\xA5\x8D"));
        QCOMPARE(FView->Caret(), qsizetype(1));
        // ibus, reset by the commit, commits the same composition once more: that copy goes nowhere.
        QInputMethodEvent Again;
        Again.setCommitString(QStringLiteral("\u0915\u094D"));
        QApplication::sendEvent(FView.get(), &Again);
        QCOMPARE(FView->Text(), QByteArray("first\r\nsecond\xE0\xA4\x95\xE0\xA5\x8D"));
        QTest::keyClicks(FView.get(), "a");
        QCOMPARE(FView->Text(), QByteArray("fairst\r\nsecond\xE0\xA4\x95\xE0\xA5\x8D"));
        // Only the first: the same text committed after other input is the user's.
        QApplication::sendEvent(FView.get(), &Again);
        QCOMPARE(FView->Text(), QByteArray("fa\xE0\xA4\x95\xE0\xA5\x8Dirst\r\nsecond\xE0\xA4\x95\xE0\xA5\x8D"));
    }

    void DragsByWordsAndLines()
    {
        // A double click held and dragged extends the selection word by word; after a triple click, line by line.
        FView->SetText("one two three\r\nfour five\r\nsix");
        // The move carries Qt::NoButton as its button and LeftButton as the buttons held, as Qt
        // reports a drag.
        const auto Drag = [&](QPoint To) {
            QMouseEvent Move(QEvent::MouseMove, To, FView->viewport()->mapToGlobal(To), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(FView->viewport(), &Move);
        };
        // At 5.5 cells the pointer lies inside "two", which starts at cell 4.
        const QPoint Two = CellPoint(0, 5.5);
        QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, Two);
        QTest::mouseDClick(FView->viewport(), Qt::LeftButton, {}, Two);
        QCOMPARE(Show(*FView), QByteArray("one ^two| three\r\nfour five\r\nsix"));
        // Into "three" nearer its start, the selection ends before that word. Nearer its end, it
        // takes the whole word.
        Drag(CellPoint(0, 9.2));   // into "three", nearer its start
        QCOMPARE(Show(*FView), QByteArray("one ^two |three\r\nfour five\r\nsix"));
        Drag(CellPoint(0, 11.8));  // nearer its end
        QCOMPARE(Show(*FView), QByteArray("one ^two three|\r\nfour five\r\nsix"));
        Drag(CellPoint(0, 0.8));   // back into "one": the word clicked stays selected
        QCOMPARE(Show(*FView), QByteArray("|one two^ three\r\nfour five\r\nsix"));
        QTest::mouseRelease(FView->viewport(), Qt::LeftButton, {}, CellPoint(0, 0.8));
        // Waiting past the double-click interval keeps the next click from counting as a third
        // click of the earlier sequence.
        QTest::qWait(QApplication::doubleClickInterval() + 50);

        QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, Two);
        QTest::mouseDClick(FView->viewport(), Qt::LeftButton, {}, Two);
        // The third press after the double click is a triple click, and it is held. The line's CR
        // LF is in the selection, and the drag then extends by lines.
        QTest::mousePress(FView->viewport(), Qt::LeftButton, {}, Two);
        QCOMPARE(Show(*FView), QByteArray("^one two three\r\n|four five\r\nsix"));
        Drag(CellPoint(1, 2.0));
        QCOMPARE(Show(*FView), QByteArray("^one two three\r\nfour five\r\n|six"));
    }

    void WordDragChoosesTheNearerEndByX()
    {
        // The word under the pointer has most of its bytes in its first letter's accents: by x the pointer is
        // nearer the word's start, by bytes nearer its end. Qt's editors go by x.
        FView->SetText("one e\xCC\x81\xCC\x81\xCC\x81\xCC\x81" "bcd");
        const QPoint One = CellPoint(0, 1.5);
        QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, One);
        QTest::mouseDClick(FView->viewport(), Qt::LeftButton, {}, One);
        const QPoint To = CellPoint(0, 5.6);
        QMouseEvent Move(QEvent::MouseMove, To, FView->viewport()->mapToGlobal(To), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(FView->viewport(), &Move);
        QCOMPARE(Show(*FView), QByteArray("^one |e\xCC\x81\xCC\x81\xCC\x81\xCC\x81" "bcd"));
        QTest::mouseRelease(FView->viewport(), Qt::LeftButton, {}, To);
    }

    void PageKeys()
    {
        QByteArray Text;
        // There are 100 lines "line N\r\n", enough to page several times in a view a dozen rows
        // high.
        for (int Line = 0; Line < 100; ++Line)
            Text += "line " + QByteArray::number(Line) + "\r\n";
        FView->SetText(Text);
        // A page is the number of whole rows the viewport shows, and the caret moves by that many
        // lines.
        const qsizetype Page = FView->viewport()->height() / FView->LineHeight();
        QVERIFY(Page > 2);
        const TLineIndex& Lines = FView->Buffer().Lines();
        FView->SetSelection(2, 2);
        QTest::keyClick(FView.get(), Qt::Key_PageDown);
        QCOMPARE(FView->Caret(), Lines.Start(Page) + 2);
        QTest::keyClick(FView.get(), Qt::Key_PageDown, Qt::ShiftModifier);
        QCOMPARE(FView->Caret(), Lines.Start(2 * Page) + 2);
        QCOMPARE(FView->Anchor(), Lines.Start(Page) + 2);
        // Shift+Page Down keeps the anchor where the caret was and must have scrolled the view.
        QVERIFY(FView->TopLine() > 0);
        QTest::keyClick(FView.get(), Qt::Key_PageUp);
        QCOMPARE(FView->Caret(), Lines.Start(Page) + 2);
        QTest::keyClick(FView.get(), Qt::Key_PageUp);
        QTest::keyClick(FView.get(), Qt::Key_PageUp);
        QCOMPARE(FView->Caret(), qsizetype(2));
        QCOMPARE(FView->TopLine(), qsizetype(0));
    }

    void TypingAndUndo()
    {
        FView->SetText("start");
        FView->SetSelection(5, 5);
        // SetText starts with no history, so nothing can be undone.
        QVERIFY(!FView->CanUndo());
        int Changes = 0;
        QByteArray Seen;
        FView->OnChange = [&] {
            ++Changes;
            Seen = FView->Text();   // the change is in the text when the event comes
        };
        QTest::keyClicks(FView.get(), " abc");
        // Each of the four typed characters raises one OnChange.
        QCOMPARE(Changes, 4);
        QCOMPARE(Seen, QByteArray("start abc"));
        QTest::keyClick(FView.get(), Qt::Key_Left);
        QTest::keyClicks(FView.get(), "X");
        QCOMPARE(FView->Text(), QByteArray("start abXc"));
        QTest::keyClick(FView.get(), Qt::Key_Return);
        QTest::keyClicks(FView.get(), "yz");
        QTest::keyClick(FView.get(), Qt::Key_Backspace);
        QTest::keyClick(FView.get(), Qt::Key_Backspace);
        QTest::keyClick(FView.get(), Qt::Key_Backspace);
        QCOMPARE(FView->Text(), QByteArray("start abXc"));
        // Each step back: the three deletions, the letters typed after Return, Return, the X, the letters.
        const QByteArray Steps[] = {"start abX\r\nyzc", "start abX\r\nc", "start abXc", "start abc", "start"};
        for (const QByteArray& Step : Steps) {
            QVERIFY(FView->CanUndo());
            FView->Undo();
            QCOMPARE(FView->Text(), Step);
        }
        QVERIFY(!FView->CanUndo());
        // Undo raises OnChange too, so the count passes ten.
        QVERIFY(Changes > 10);
    }

    void SelectionHooks()
    {
        FView->SetText("one\r\ntwo \xE6\xBC\xA2");
        // Bytes 2 to 7 of "one\r\ntwo ..." are "e\r\ntw".
        FView->SetSelection(2, 7);
        QCOMPARE(FView->SelText(), QByteArray("e\r\ntw"));
        // A selection never splits a CR LF or a character.
        FView->SetSelection(4, 11);
        QCOMPARE(FView->SelText(), QByteArray("\r\ntwo "));
        // The LF in the replacement becomes CR LF. The caret ends after "B": 3 + 1 + 2 + 1 = 7.
        FView->SetSelText("A\nB");
        QCOMPARE(FView->Text(), QByteArray("oneA\r\nB\xE6\xBC\xA2"));
        QCOMPARE(FView->Caret(), qsizetype(7));
        FView->SelectAll();
        QCOMPARE(FView->SelLength(), FView->Buffer().Length());
        // SelectAll is not an edit, so Undo takes back the SetSelText.
        FView->Undo();
        QCOMPARE(FView->Text(), QByteArray("one\r\ntwo \xE6\xBC\xA2"));
    }

    void MouseSelects()
    {
        FView->SetText("alpha beta gamma\r\nsecond line");
        const int Y = FView->LineHeight() / 2;
        // Char is the width of "a" in whole pixels. The clicks below land one pixel into a given
        // column.
        const int Char = int(FView->Measurer().Measure("a") / 64);
        // Column 7 is the "e" of "beta", so the double click selects that word.
        QTest::mouseDClick(FView->viewport(), Qt::LeftButton, {}, QPoint(Char * 7 + 1, Y));
        QCOMPARE(FView->SelText(), QByteArray("beta"));
        QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, QPoint(Char * 2 + 1, Y));
        QCOMPARE(FView->Caret(), qsizetype(2));
        // A Shift+click on the second row at column 3 extends from the caret at 2 to just after
        // "sec".
        QTest::mouseClick(FView->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(Char * 3 + 1, Y + FView->LineHeight()));
        QCOMPARE(FView->SelText(), QByteArray("pha beta gamma\r\nsec"));
        // A drag past the bottom scrolls and selects on.
        QByteArray Text;
        // There are 200 lines of "row\r\n", 5 bytes each, so line n starts at byte 5n.
        for (int Line = 0; Line < 200; ++Line)
            Text += "row\r\n";
        FView->SetText(Text);
        QTest::mousePress(FView->viewport(), Qt::LeftButton, {}, QPoint(1, Y));
        QMouseEvent Move(QEvent::MouseMove, QPointF(1, FView->viewport()->height() + 20),
                         FView->viewport()->mapToGlobal(QPointF(1, FView->viewport()->height() + 20)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(FView->viewport(), &Move);
        // The view only scrolls once the event loop runs with the pointer below it. QTRY_VERIFY
        // keeps spinning the loop until TopLine has passed 3.
        QTRY_VERIFY(FView->TopLine() > 3);
        QTest::mouseRelease(FView->viewport(), Qt::LeftButton, {}, QPoint(1, FView->viewport()->height() + 20));
        QCOMPARE(FView->Anchor(), qsizetype(0));
        // The caret must have followed the scroll: it must lie beyond line TopLine - 1, whose
        // start is 5·(TopLine - 1).
        QVERIFY(FView->Caret() > 5 * (FView->TopLine() - 1));
    }

    void ContextMenuStates_data()
    {
        QTest::addColumn<QByteArray>("Marked");
        QTest::addColumn<QString>("Typed");       // before the menu opens, for something to undo
        QTest::addColumn<QString>("Clipboard");   // null: empty
        QTest::addColumn<QStringList>("Enabled");
        // Each row lists the captions expected enabled, for a given text, selection, history and
        // clipboard.
        QTest::newRow("empty") << QByteArray("|") << QString() << QString() << QStringList();
        QTest::newRow("text") << QByteArray("ab|c") << QString() << QString()
                              << QStringList{"Выделить &все"};
        QTest::newRow("selection") << QByteArray("a^b|c") << QString() << QString()
                                   << QStringList{"Вырезать", "&Копировать", "&Удалить", "Выделить &все"};
        QTest::newRow("clipboard") << QByteArray("|") << QString() << QString("x")
                                   << QStringList{"&Вставить"};
        QTest::newRow("typed") << QByteArray("|") << QString("q") << QString("x")
                               << QStringList{"&Отменить", "&Вставить", "Выделить &все"};
        QTest::newRow("typed and undone") << QByteArray("|") << QString("q\x1A") << QString("x")
                                          << QStringList{"&Повторить", "&Вставить"};
    }
    void ContextMenuStates()
    {
        QFETCH(QByteArray, Marked);
        QFETCH(QString, Typed);
        QFETCH(QString, Clipboard);
        QFETCH(QStringList, Enabled);
        const TState State = Parse(Marked);
        FView->SetText(State.Text);
        FView->SetSelection(State.Anchor, State.Caret);
        // Ctrl+Z is written in Typed as the character 0x1A and sent as the key. Any other
        // character is typed.
        for (const QChar Char : Typed)   // Ctrl+Z written as its control character
            if (Char == QChar(0x1A))
                QTest::keyClick(FView.get(), Qt::Key_Z, Qt::ControlModifier);
            else
                QTest::keyClicks(FView.get(), QString(Char));
        SetClipboard(Clipboard);
        QStringList Captions, On;
        WithMenu([&](QMenu& Menu) {
            for (const QAction* Action : Menu.actions()) {
                Captions << (Action->isSeparator() ? QStringLiteral("-") : Action->text());
                if (Action->isEnabled() && !Action->isSeparator())
                    On << Action->text();
            }
        });
        // The menu always lists every item, separators as "-", whatever is enabled.
        const QStringList All{"&Отменить", "&Повторить", "-", "Вырезать", "&Копировать", "&Вставить", "&Удалить", "-",
                              "Выделить &все"};
        QCOMPARE(Captions, All);
        QCOMPARE(On, Enabled);
    }

    void ContextMenuCommands_data()
    {
        QTest::addColumn<QByteArray>("Marked");
        QTest::addColumn<QString>("Clipboard");
        QTest::addColumn<QString>("Caption");
        QTest::addColumn<QByteArray>("After");
        QTest::addColumn<QString>("ClipboardAfter");
        // Cutting over CR LF must give the clipboard LF line breaks.
        QTest::newRow("cut") << QByteArray("a^b\r\nc|d") << QString("x") << QString("Вырезать")
                             << QByteArray("a|d") << QString("b\nc");
        QTest::newRow("copy") << QByteArray("^a\r\nb|") << QString("x") << QString("&Копировать")
                              << QByteArray("^a\r\nb|") << QString("a\nb");
        QTest::newRow("paste LF") << QByteArray("a|b") << QString("x\ny") << QString("&Вставить")
                                  << QByteArray("ax\r\ny|b") << QString("x\ny");
        // Pasted CR, LF and CR LF each become one CR LF. The selection is replaced and the caret
        // goes after the paste.
        QTest::newRow("paste CR over selection") << QByteArray("^a|b") << QString("x\ry\r\n")
                                                 << QString("&Вставить") << QByteArray("x\r\ny\r\n|b")
                                                 << QString("x\ry\r\n");
        QTest::newRow("delete") << QByteArray("a^bc|d") << QString("x") << QString("&Удалить")
                                << QByteArray("a|d") << QString("x");
        QTest::newRow("select all") << QByteArray("ab|c") << QString("x") << QString("Выделить &все")
                                    << QByteArray("^abc|") << QString("x");
    }
    void ContextMenuCommands()
    {
        QFETCH(QByteArray, Marked);
        QFETCH(QString, Clipboard);
        QFETCH(QString, Caption);
        QFETCH(QByteArray, After);
        QFETCH(QString, ClipboardAfter);
        const TState State = Parse(Marked);
        FView->SetText(State.Text);
        FView->SetSelection(State.Anchor, State.Caret);
        SetClipboard(Clipboard);
        int Changes = 0;
        FView->OnChange = [&] { ++Changes; };
        bool Found = false;
        // The menu is searched by caption and the match chosen from the keyboard. Found guards
        // against a caption that no longer matches.
        WithMenu([&](QMenu& Menu) {
            for (QAction* Action : Menu.actions())
                if (Action->text() == Caption) {
                    Found = true;
                    Choose(Menu, Action);
                }
        });
        QVERIFY(Found);
        QCOMPARE(Show(*FView), After);
        QCOMPARE(QGuiApplication::clipboard()->text(), ClipboardAfter);
        // An edit is one step of the history, and came through OnChange.
        if (FView->Text() != State.Text) {
            QVERIFY(Changes > 0);
            FView->Undo();
            QCOMPARE(FView->Text(), State.Text);
            QVERIFY(!FView->CanUndo());
        }
    }

    void ContextMenuUndoes()
    {
        FView->SetText("ab");
        FView->SetSelection(2, 2);
        QTest::keyClicks(FView.get(), "cd");
        WithMenu([&](QMenu& Menu) {
            // The first action is taken to be Undo, first in the menu's fixed order. Typing "cd"
            // gave it something to undo.
            QAction* Undo = Menu.actions().value(0);
            QVERIFY(Undo && Undo->isEnabled());
            Choose(Menu, Undo);
        });
        QCOMPARE(Show(*FView), QByteArray("ab|"));
    }

    // The offer's bytes are read only when asked for, with LF line breaks; a dropped offer gives nothing.
    void SelectionDataIsLazy()
    {
        TTextBuffer Buffer;
        Buffer.Load("one\r\ntwo\r\nthree");
        // The offer covers 6 bytes from byte 2, "e\r\ntwo".
        TSelectionData Data(Buffer, 2, 6, nullptr);
        QVERIFY(Data.hasText());
        // There are three formats: text/plain twice, and the view's own exact bytes.
        QCOMPARE(Data.formats().size(), 3);   // text/plain twice, and our exact bytes
        // Reads counts how often the buffer was read. Making and listing the offer reads nothing.
        QCOMPARE(Data.Reads(), 0);
        QCOMPARE(Data.text(), QString("e\ntwo"));
        QCOMPARE(Data.data("text/plain;charset=utf-8"), QByteArray("e\ntwo"));
        // Each of the two requests read once, and each gave LF line breaks.
        QCOMPARE(Data.Reads(), 2);
        // After Drop the offer has no text and gives an empty string.
        Data.Drop();
        QVERIFY(!Data.hasText());
        QVERIFY(Data.text().isEmpty());
    }

    // Selecting offers the selection to X11's primary selection, read by another program only when it asks.
    void PrimarySelectionOffered()
    {
        if (!QGuiApplication::clipboard()->supportsSelection())
            QSKIP("This platform has no primary selection; the X11 run of this test covers it.");
        FView->SetText("alpha\r\nbeta gamma");
        // Byte 2 is the "p" of "alpha" and byte 11 follows "beta", so the drag selects "pha", CR
        // LF and "beta".
        const QPoint From = PointAt(2), To = PointAt(11);
        QTest::mousePress(FView->viewport(), Qt::LeftButton, {}, From);
        QMouseEvent Move(QEvent::MouseMove, QPointF(To), FView->viewport()->mapToGlobal(QPointF(To)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(FView->viewport(), &Move);
        QTest::mouseRelease(FView->viewport(), Qt::LeftButton, {}, To);
        const TSelectionData* Offer = FView->PrimaryOffer();
        QVERIFY(Offer);
        // The clipboard's primary selection is the view's offer object itself, not a copy made at
        // selection time.
        QCOMPARE(QGuiApplication::clipboard()->mimeData(QClipboard::Selection), Offer);
        QCOMPARE(Offer->Reads(), 0);
        // Peer reads the primary selection through xclip, polling up to 400 times 50 ms. Each wait
        // runs the event loop so that the view can answer.
        const auto Peer = [] {
            QProcess Xclip;
            Xclip.start("xclip", {"-o", "-selection", "primary"});
            if (!Xclip.waitForStarted())
                return QByteArray("xclip did not start");
            // The event loop runs meanwhile, to answer xclip's request.
            for (int Wait = 0; Wait < 400 && Xclip.state() != QProcess::NotRunning; ++Wait)
                QTest::qWait(50);
            return Xclip.readAllStandardOutput();
        };
        QCOMPARE(Peer(), QByteArray("pha\nbeta"));
        QVERIFY(Offer->Reads() > 0);
        // A QPointer becomes null when its object is destroyed, which shows below that withdrawing
        // deletes the offer.
        const QPointer<const TSelectionData> Withdrawn(Offer);
        // An edit before the offer moves it; one into it withdraws it.
        FView->SetSelection(0, 0);
        QCOMPARE(FView->PrimaryOffer(), Offer);
        // Typing before the selection shifts the offer, which must still give the same text.
        QTest::keyClicks(FView.get(), "<");
        QCOMPARE(Peer(), QByteArray("pha\nbeta"));
        // Byte 4 now lies inside the shifted offer, so typing there withdraws it and leaves the
        // primary selection empty.
        FView->SetSelection(4, 4);
        QTest::keyClicks(FView.get(), "!");
        QVERIFY(!FView->PrimaryOffer());
        QVERIFY(!Withdrawn);
        QVERIFY(QGuiApplication::clipboard()->text(QClipboard::Selection).isEmpty());
        // A new selection is a new offer (which the heap may place where the old one was).
        FView->SetSelection(0, 3);
        QVERIFY(FView->PrimaryOffer());
        QCOMPARE(FView->PrimaryOffer()->Reads(), 0);
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QString("<al"));
    }

    // A middle click pastes the primary selection where the mouse is, CR LF, as one step of the history.
    void MiddleClickPastesSelection()
    {
        if (!QGuiApplication::clipboard()->supportsSelection())
            QSKIP("This platform has no primary selection; the X11 run of this test covers it.");
        FView->SetText("one\r\ntwo");
        FView->SetSelection(1, 1);
        SetClipboard("x\ny", QClipboard::Selection);
        // PointAt(7) is between "tw" and "o". The paste goes there with CR LF, and the caret
        // follows it.
        QTest::mouseClick(FView->viewport(), Qt::MiddleButton, {}, PointAt(7));
        QCOMPARE(Show(*FView), QByteArray("one\r\ntwx\r\ny|o"));
        FView->Undo();
        QCOMPARE(FView->Text(), QByteArray("one\r\ntwo"));
        // The view's own selection, pasted elsewhere in it.
        FView->SetSelection(0, 3);
        QTest::mouseClick(FView->viewport(), Qt::MiddleButton, {}, PointAt(8));
        QCOMPARE(Show(*FView), QByteArray("one\r\ntwoone|"));
        // Where the button is let go, as in Qt's editors; with nothing to paste the caret goes there alone.
        SetClipboard("x", QClipboard::Selection);
        // Nothing happens on press. The paste goes to the release point, byte 2.
        QTest::mousePress(FView->viewport(), Qt::MiddleButton, {}, PointAt(1));
        QCOMPARE(Show(*FView), QByteArray("one\r\ntwoone|"));
        QTest::mouseRelease(FView->viewport(), Qt::MiddleButton, {}, PointAt(2));
        QCOMPARE(Show(*FView), QByteArray("onx|e\r\ntwoone"));
        // With an empty primary selection, the middle click only moves the caret, here to byte 8,
        // after "tw".
        SetClipboard("", QClipboard::Selection);
        QTest::mouseClick(FView->viewport(), Qt::MiddleButton, {}, PointAt(8));
        QCOMPARE(Show(*FView), QByteArray("onxe\r\ntw|oone"));
    }

    // A drag from the view itself moves its text (copies it with Ctrl); a drop from elsewhere inserts its
    // text. Each is one step of the history.
    void Drops_data()
    {
        QTest::addColumn<QByteArray>("Marked");
        QTest::addColumn<qsizetype>("At");           // the drop point, in the text before it
        QTest::addColumn<bool>("Ctrl");
        QTest::addColumn<QString>("Foreign");        // null: the view's own selection is dragged
        QTest::addColumn<QByteArray>("After");
        // At is a byte offset in the text before the drop. Moving "ab" to offset 5 shifts the drop
        // point back by 2, and the moved text ends selected.
        QTest::newRow("move forward") << QByteArray("^ab|cd ef") << qsizetype(5) << false << QString()
                                      << QByteArray("cd ^ab|ef");
        QTest::newRow("move back across lines") << QByteArray("x\r\ny^z\r\nw|") << qsizetype(1) << false
                                                << QString() << QByteArray("x^z\r\nw|\r\ny");
        QTest::newRow("copy with ctrl") << QByteArray("^ab|cd") << qsizetype(4) << true << QString()
                                        << QByteArray("abcd^ab|");
        // A drop inside the dragged selection leaves the text as it was and only puts the caret at
        // the drop point.
        QTest::newRow("onto itself") << QByteArray("^abc|d") << qsizetype(1) << false << QString()
                                     << QByteArray("a|bcd");
        QTest::newRow("foreign text") << QByteArray("ab|cd") << qsizetype(1) << false << QString("x\ny")
                                      << QByteArray("ax\r\ny|bcd");
        // A foreign drop inserts at the drop point and does not replace the view's selection.
        QTest::newRow("foreign over selection") << QByteArray("^ab|cd") << qsizetype(3) << false
                                                << QString("x") << QByteArray("abcx|d");
    }
    void Drops()
    {
        QFETCH(QByteArray, Marked);
        QFETCH(qsizetype, At);
        QFETCH(bool, Ctrl);
        QFETCH(QString, Foreign);
        QFETCH(QByteArray, After);
        const TState State = Parse(Marked);
        FView->SetText(State.Text);
        FView->SetSelection(State.Anchor, State.Caret);
        std::unique_ptr<QMimeData> Data;
        // The view's own drag is simulated with a TSelectionData for its selection, owned by the
        // view. A foreign drag is a plain QMimeData with text.
        if (Foreign.isNull()) {
            Data = std::make_unique<TSelectionData>(FView->Buffer(), FView->SelStart(), FView->SelLength(),
                                                    FView.get());
        } else {
            Data = std::make_unique<QMimeData>();
            Data->setText(Foreign);
        }
        const QPointF Point(PointAt(At));
        const Qt::KeyboardModifiers Mods = Ctrl ? Qt::ControlModifier : Qt::NoModifier;
        const Qt::DropActions Actions = Qt::CopyAction | Qt::MoveAction;
        // Enter, move and drop come in the order a real drag sends them. Each must be accepted.
        QDragEnterEvent Enter(Point.toPoint(), Actions, Data.get(), Qt::LeftButton, Mods);
        QApplication::sendEvent(FView->viewport(), &Enter);
        QVERIFY(Enter.isAccepted());
        QDragMoveEvent Move(Point.toPoint(), Actions, Data.get(), Qt::LeftButton, Mods);
        QApplication::sendEvent(FView->viewport(), &Move);
        QVERIFY(Move.isAccepted());
        // A drag from the view moves unless Ctrl is held. Anything else is copied.
        const Qt::DropAction Expected = Foreign.isNull() && !Ctrl ? Qt::MoveAction : Qt::CopyAction;
        QCOMPARE(Move.dropAction(), Expected);
        // While hovering, DropPoint is the byte under the pointer. After the drop it goes back to
        // -1.
        QCOMPARE(FView->DropPoint(), At);
        QDropEvent Drop(Point, Actions, Data.get(), Qt::LeftButton, Mods);
        QApplication::sendEvent(FView->viewport(), &Drop);
        QVERIFY(Drop.isAccepted());
        QCOMPARE(Drop.dropAction(), Expected);
        QCOMPARE(FView->DropPoint(), qsizetype(-1));
        QCOMPARE(Show(*FView), After);
        // A text-changing drop, including a move's removal and insertion, is one step that one
        // Undo reverts.
        if (FView->Text() != State.Text) {
            FView->Undo();
            QCOMPARE(FView->Text(), State.Text);
            QVERIFY(!FView->CanUndo());
        }
    }

    // While a drag is over the view a caret is drawn where it would drop, also unfocused; it follows the drag
    // and goes when the drag leaves.
    void DropPointDrawn()
    {
        FView->SetText("abcdef");
        FView->SetSelection(0, 0);
        FView->clearFocus();
        QMimeData Data;
        Data.setText(QStringLiteral("x"));
        // Column samples the pixel at a boundary's x, floored to whole pixels, halfway down the
        // first row, where a drop caret would be drawn.
        const auto Column = [&](qsizetype At) {
            const QImage Shown = FView->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const int X = int(std::floor(qreal(FView->XOf(At)) / 64));
            return Shown.pixel(X, FView->LineHeight() / 2);
        };
        // Pixels are sampled before the drag so that the drop caret's appearance and disappearance
        // can be detected.
        const QRgb Before2 = Column(2), Before4 = Column(4);
        QDragEnterEvent Enter(PointAt(4), Qt::CopyAction, &Data, Qt::LeftButton, {});
        QApplication::sendEvent(FView->viewport(), &Enter);
        QCOMPARE(FView->DropPoint(), qsizetype(4));
        QVERIFY(Column(4) != Before4);
        // Moving the drag to byte 2 must move the drawn drop caret away from byte 4.
        QDragMoveEvent Move(PointAt(2), Qt::CopyAction, &Data, Qt::LeftButton, {});
        QApplication::sendEvent(FView->viewport(), &Move);
        QCOMPARE(FView->DropPoint(), qsizetype(2));
        QCOMPARE(Column(4), Before4);
        QVERIFY(Column(2) != Before2);
        // When the drag leaves, the drop point and its caret go, and the text is unchanged.
        QDragLeaveEvent Leave;
        QApplication::sendEvent(FView->viewport(), &Leave);
        QCOMPARE(FView->DropPoint(), qsizetype(-1));
        QCOMPARE(Column(2), Before2);
        QCOMPARE(FView->Text(), QByteArray("abcdef"));
    }

    // A click inside the selection, with no drag, puts the caret there.
    void ClickInSelectionPlacesCaret()
    {
        FView->SetText("alpha beta");
        FView->SetSelection(1, 8);
        QTest::mousePress(FView->viewport(), Qt::LeftButton, {}, PointAt(4));
        // On press the 7-byte selection stays, because a drag of it could still start.
        QCOMPARE(FView->SelLength(), qsizetype(7));   // a drag may still start
        // A release with no motion between press and release puts the caret at the click.
        QTest::mouseRelease(FView->viewport(), Qt::LeftButton, {}, PointAt(4));
        QCOMPARE(Show(*FView), QByteArray("alph|a beta"));
    }

    // Data with no text is refused.
    void RefusesDropsWithoutText()
    {
        FView->SetText("ab");
        QMimeData Data;
        // The data carries only an image format, with no text.
        Data.setData("image/png", "\x89PNG");
        QDragEnterEvent Enter(PointAt(1), Qt::CopyAction, &Data, Qt::LeftButton, {});
        QApplication::sendEvent(FView->viewport(), &Enter);
        QVERIFY(!Enter.isAccepted());
        // A drop is sent even though the enter was refused, and it must not change the text.
        QDropEvent Drop(QPointF(PointAt(1)), Qt::CopyAction, &Data, Qt::LeftButton, {});
        QApplication::sendEvent(FView->viewport(), &Drop);
        QCOMPARE(FView->Text(), QByteArray("ab"));
    }

    // The input method's text being composed is drawn at the caret, not put in the text; what it commits is
    // typed text, and it may take back text before the caret.
    void InputMethodComposes()
    {
        FView->SetText("ab");
        FView->SetSelection(2, 2);
        int Changes = 0;
        FView->OnChange = [&] { ++Changes; };
        // The image taken before composing lets the test show that the composition is drawn
        // although the text is unchanged.
        const QImage Before = FView->viewport()->grab().toImage();
        QInputMethodEvent Compose(QStringLiteral("ni"), {});
        QApplication::sendEvent(FView.get(), &Compose);
        QCOMPARE(FView->Preedit(), QString("ni"));
        QCOMPARE(Show(*FView), QByteArray("ab|"));
        // Composing is not an edit, so OnChange is not called.
        QCOMPARE(Changes, 0);
        QVERIFY(FView->viewport()->grab().toImage() != Before);
        QInputMethodEvent Commit;
        Commit.setCommitString(QStringLiteral("你好"));
        // The commit is inserted as UTF-8 at the caret and raises exactly one change.
        QApplication::sendEvent(FView.get(), &Commit);
        QCOMPARE(Show(*FView), QByteArray("ab\xE4\xBD\xA0\xE5\xA5\xBD|"));
        QVERIFY(FView->Preedit().isEmpty());
        QCOMPARE(Changes, 1);
        QTest::keyClicks(FView.get(), "c");
        QInputMethodEvent Replace;
        // The replacement starts 3 UTF-16 positions before the caret and takes 2. In "ab" + the
        // two committed characters + "c", with the caret after "c", that removes the committed
        // pair and puts "X" in its place.
        Replace.setCommitString(QStringLiteral("X"), -3, 2);
        QApplication::sendEvent(FView.get(), &Replace);
        QCOMPARE(Show(*FView), QByteArray("abX|c"));
        FView->Undo();
        QCOMPARE(Show(*FView), QByteArray("ab\xE4\xBD\xA0\xE5\xA5\xBD|c"));
        // The second Undo takes back the commit and the typed "c" together, and then nothing is
        // left to undo.
        FView->Undo();
        QCOMPARE(Show(*FView), QByteArray("ab|"));
        QVERIFY(!FView->CanUndo());
    }

    // The composition stands in the line at the caret, the text after it moved right, and the caret is drawn
    // where the input method puts its cursor in it (at its end unless told), or not at all while the input
    // method hides it: the view looks as with the composition's text typed in, its caret there; and the input
    // method is told that place, where its candidate window opens.
    void PreeditCaretWhereTheInputMethodPutsIt_data()
    {
        QTest::addColumn<int>("Cursor");   // the Cursor attribute's start in the composition, -1 for none
        QTest::addColumn<int>("Length");   // and its length: 0 hides the caret
        QTest::newRow("no cursor given: at the end") << -1 << 0;
        QTest::newRow("at the start") << 0 << 1;
        QTest::newRow("in the middle") << 1 << 1;
        QTest::newRow("hidden") << 2 << 0;
    }
    void PreeditCaretWhereTheInputMethodPutsIt()
    {
        QFETCH(int, Cursor);
        QFETCH(int, Length);
        const QString Composed = QStringLiteral("abc");
        // Typed is where the caret would be with the composition typed into "xy" + "abc" + "zw".
        // With no cursor given it is 2 + 3 = 5, and with a cursor at 1 it is 3.
        const int Typed = 2 + (Cursor < 0 ? int(Composed.size()) : Cursor);   // in "xy" + Composed + "zw"
        const bool Shown = Cursor < 0 || Length > 0;
        // The caret is only drawn with focus, so the window is activated and the test waits until
        // the view has it.
        FView->activateWindow();
        FView->setFocus();
        QTRY_VERIFY(FView->hasFocus());
        // This reference puts the composition's text in the line, with the caret where the input
        // method's cursor would be.
        FView->SetText("xyabczw\r\nnext");
        FView->SetSelection(Typed, Typed);
        const QRect Where = FView->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // For a hidden cursor the reference is drawn without focus, so without a caret.
        if (!Shown)
            FView->clearFocus();   // drawn without a caret
        const QImage Expected = FView->viewport()->grab().toImage();
        FView->setFocus();
        QTRY_VERIFY(FView->hasFocus());

        // The real text lacks the composition. The view must draw and report the same picture and
        // cursor rectangle from the preedit alone.
        FView->SetText("xyzw\r\nnext");
        FView->SetSelection(2, 2);
        QList<QInputMethodEvent::Attribute> Attributes;
        if (Cursor >= 0)
            Attributes << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, Cursor, Length);
        QInputMethodEvent Compose(Composed, Attributes);
        QApplication::sendEvent(FView.get(), &Compose);
        QCOMPARE(Show(*FView), QByteArray("xy|zw\r\nnext"));
        QCOMPARE(FView->inputMethodQuery(Qt::ImCursorRectangle).toRect(), Where);
        QCOMPARE(FView->viewport()->grab().toImage(), Expected);
    }

    // The composition is drawn in the formats the input method gives its parts, and in no others.
    void PreeditDrawsItsFormats()
    {
        FView->SetText("xy");
        FView->SetSelection(2, 2);
        QTextCharFormat Marked;
        Marked.setBackground(QColor(255, 0, 0));
        // The format covers the composition's character 1 only, the "b" of "abc".
        QInputMethodEvent Compose(QStringLiteral("abc"), {{QInputMethodEvent::TextFormat, 1, 1, Marked}});
        QApplication::sendEvent(FView.get(), &Compose);
        const QImage Shown = FView->viewport()->grab().toImage();
        // A cell is the width of "x" in pixels. The composition starts two cells in, after "xy".
        const qreal Cell = qreal(FView->Measurer().Measure("x")) / 64;
        const int Middle = FView->LineHeight() / 2;
        for (int Char = 0; Char < 3; ++Char) {
            // Red inside the character's cell (away from its edges), on the row's middle line.
            int Red = 0;
            // Each cell is scanned inside its edges, 2 px in from the left and 1 px in from the
            // right, so that antialiasing or a neighbouring format cannot count.
            for (int X = int((2 + Char) * Cell) + 2; X < int((3 + Char) * Cell) - 1; ++X)
                Red += Shown.pixelColor(X, Middle) == QColor(255, 0, 0);
            QVERIFY2((Red > 0) == (Char == 1), qPrintable(QStringLiteral("character %1: %2 red").arg(Char).arg(Red)));
        }
    }

    // Over a selection the input method's text replaces it: the selection goes when composing starts, and what
    // the input method takes back is counted from there. It is one step of the history, as typing over a
    // selection is, also when composing takes the selection away in the first event and commits in a later one.
    void InputMethodOverSelection_data()
    {
        QTest::addColumn<QString>("Preedit");
        QTest::addColumn<QString>("Commit");
        QTest::addColumn<int>("From");
        QTest::addColumn<int>("Length");
        QTest::addColumn<QByteArray>("Composing");
        QTest::addColumn<QByteArray>("After");
        QTest::addColumn<int>("Steps");
        // From and Length take back text counted from the caret once the selection is gone. The
        // caret is then at 2, so -1 and 1 remove the "b".
        QTest::newRow("composed, then committed") << QString("ni") << QString("你") << 0 << 0
                                                 << QByteArray("ab|e") << QByteArray("ab\xE4\xBD\xA0|e") << 1;
        QTest::newRow("committed at once") << QString() << QString("X") << 0 << 0 << QByteArray("ab^cd|e")
                                           << QByteArray("abX|e") << 1;
        QTest::newRow("taking back a letter before") << QString() << QString("X") << -1 << 1
                                                     << QByteArray("ab^cd|e") << QByteArray("aX|e") << 1;
        QTest::newRow("taking back, nothing committed") << QString() << QString() << -1 << 1
                                                        << QByteArray("ab^cd|e") << QByteArray("a|e") << 1;
    }
    void InputMethodOverSelection()
    {
        QFETCH(QString, Preedit);
        QFETCH(QString, Commit);
        QFETCH(int, From);
        QFETCH(int, Length);
        QFETCH(QByteArray, Composing);
        QFETCH(QByteArray, After);
        QFETCH(int, Steps);
        FView->SetText("abcde");
        FView->SetSelection(2, 4);
        // Only rows with a preedit compose first. That event alone must remove the selection, as
        // the Composing column shows.
        if (!Preedit.isEmpty()) {
            QInputMethodEvent Compose(Preedit, {});
            QApplication::sendEvent(FView.get(), &Compose);
        }
        QCOMPARE(Show(*FView), Composing);
        QInputMethodEvent Done;
        Done.setCommitString(Commit, From, Length);
        QApplication::sendEvent(FView.get(), &Done);
        QCOMPARE(Show(*FView), After);
        // Steps counts the undos expected to restore "abcde". Each row expects one.
        for (int Step = 0; Step < Steps; ++Step) {
            QVERIFY(FView->CanUndo());
            FView->Undo();
        }
        QCOMPARE(FView->Text(), QByteArray("abcde"));
        QVERIFY(!FView->CanUndo());
    }

    // Input methods see the caret's line around the caret, a few hundred bytes of it at most.
    void InputMethodQueries()
    {
        QByteArray Long;
        // The line is 1000 copies of a two-byte character, 2000 bytes.
        for (int I = 0; I < 1000; ++I)
            Long += "\xC3\xA9";
        FView->SetText("one\r\n" + Long + "\r\nnext");
        // Bytes 990 to 1000 of the long line are five characters, selected with the caret after
        // them.
        FView->SetSelection(5 + 990, 5 + 1000);
        QCOMPARE(FView->inputMethodQuery(Qt::ImEnabled).toBool(), true);
        const QString Around = FView->inputMethodQuery(Qt::ImSurroundingText).toString();
        QVERIFY(!Around.isEmpty());
        // The surrounding text is at most 520 bytes of UTF-8 and consists only of that character.
        QVERIFY(Around.toUtf8().size() <= 520);
        QCOMPARE(Around, QString(Around.size(), QChar(0xE9)));
        const int Cursor = FView->inputMethodQuery(Qt::ImCursorPosition).toInt();
        const int Anchor = FView->inputMethodQuery(Qt::ImAnchorPosition).toInt();
        // The cursor and anchor are in UTF-16 positions of the surrounding text. Five characters
        // apart means five positions.
        QCOMPARE(Cursor - Anchor, 5);
        // The caret must be well inside the text given, with more than 100 positions on each side.
        QVERIFY(Cursor > 100 && Cursor < Around.size() - 100);
        QCOMPARE(FView->inputMethodQuery(Qt::ImCurrentSelection).toString(), QString(5, QChar(0xE9)));
        const QRect Caret = FView->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // PointAt is relative to the viewport, so the viewport's position is added to compare with
        // the widget's rectangle.
        const QPoint Point = PointAt(FView->Caret()) + FView->viewport()->pos();
        QVERIFY(std::abs(Caret.left() - Point.x()) <= 1);
        QCOMPARE(Caret.top(), FView->viewport()->y() + FView->LineHeight());
        QCOMPARE(Caret.height(), FView->LineHeight());
        // A short line is given whole, and only that line.
        FView->SetSelection(FView->Buffer().Length() - 2, FView->Buffer().Length() - 2);
        QCOMPARE(FView->inputMethodQuery(Qt::ImSurroundingText).toString(), QString("next"));
        QCOMPARE(FView->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
        QCOMPARE(FView->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 2);
    }

    // In a line of both directions the selection lies over the characters selected, where the line's order puts
    // them: "c", the space and the first Hebrew letter of "abc אבג def" are two boxes apart, the other two Hebrew
    // letters between them unselected; on a short line and on a long one.
    void SelectionFollowsTheBidiOrder_data()
    {
        QTest::addColumn<int>("Before");   // bytes of Latin before the words
        QTest::newRow("short line") << 0;
        QTest::newRow("long line") << 5000;
    }
    void SelectionFollowsTheBidiOrder()
    {
        QFETCH(int, Before);
        const QByteArray Words("abc \xD7\x90\xD7\x91\xD7\x92 def");
        // Before bytes of "x" lead up to the words, and a tenth as many "y" follow. At 5000 the
        // line is long.
        const QByteArray Line = QByteArray(Before, 'x') + Words + QByteArray(Before / 10, 'y');
        FView->SetText(Line);
        FView->activateWindow();
        FView->setFocus();
        QTRY_VERIFY(FView->hasFocus());
        TWholeLine Whole(Line, FView->Measurer());
        const QTextLine Row = Whole.Layout->lineAt(0);
        // The view scrolls to 20 px before the words' start on the whole line, so all of them are
        // in view.
        FView->SetScrollX(qint64(Row.cursorToX(Before)) - 20);
        // Bytes Before + 2 to Before + 6 are "c", the space and the first two-byte Hebrew letter,
        // characters 2 to 4.
        FView->SetSelection(Before + 2, Before + 6);   // "c", " ", "א"
        const QImage Shown = FView->viewport()->grab().toImage();
        const QColor Highlight = FView->palette().color(QPalette::Active, QPalette::Highlight);
        const QString Text = QString::fromUtf8(Words);
        for (int Char = 0; Char < Text.size(); ++Char) {
            // The middle of the glyph the whole line draws for the character.
            const QList<QGlyphRun> Runs = Row.glyphRuns(Before + Char, 1);
            QVERIFY(!Runs.isEmpty());
            const qreal X = Runs.front().boundingRect().center().x() - qreal(FView->ScrollX());
            const bool Selected = Char >= 2 && Char <= 4;
            // The top pixel row at the glyph's centre must be highlighted exactly for characters 2
            // to 4.
            if ((Shown.pixelColor(int(X), 0) == Highlight) != Selected)
                QFAIL(qPrintable(QStringLiteral("character %1 at x %2: %3").arg(Char).arg(X)
                                     .arg(Selected ? "not highlighted" : "highlighted")));
        }
    }

    void SelectionHiddenUnfocused()
    {
        FView->SetText("selected text");
        FView->clearFocus();
        QTRY_VERIFY(!FView->hasFocus());
        // With the caret at 13, the end of the text, there is no selection. The image is what an
        // unfocused view shows.
        FView->SetSelection(13, 13);
        const QImage Plain = FView->viewport()->grab().toImage();
        FView->SetSelection(0, 8);
        // Unfocused, a selection must draw nothing: the image stays the same.
        QCOMPARE(FView->viewport()->grab().toImage(), Plain);
        FView->activateWindow();
        FView->setFocus();
        QTRY_VERIFY(FView->hasFocus());
        const QImage Focused = FView->viewport()->grab().toImage();
        // The point is at the width of "sel", inside "selected", on the row's last pixel line.
        const QPoint Inside(int(FView->Measurer().Measure("sel") / 64), FView->LineHeight() - 1);
        QCOMPARE(Focused.pixelColor(Inside), FView->palette().color(QPalette::Active, QPalette::Highlight));
        QCOMPARE(Plain.pixelColor(Inside), FView->Color());
    }
};

// QTEST_MAIN makes the QApplication the widgets, clipboard and events need, and runs each private
// slot with init and cleanup around it.
QTEST_MAIN(TestEditView)
#include "TestEditView.moc"
