// Qt as the oracle: the edit control and a QPlainTextEdit, side by side in one process with the same font and
// size, get the same seeded random keys over a table of texts; after every key their text, caret and selection
// must agree. A difference fails with the seed and the keys up to it (the shortest prefix that shows it).
// Accepted differences, each left out of the keys and texts here for its reason:
// - Paragraph direction: Qt makes a line whose first strong character is right-to-left a right-to-left paragraph;
//   every line here is laid out left to right, so caret x, Up, Down and clicks on such lines differ.
// - Indic conjuncts (consonant, virama, consonant): ICU 72's rules (Unicode 15.0) make two characters of them,
//   Qt 6.4's own tailoring one (Unicode 15.1, which newer ICU has, makes one too).
// - Undo and redo: the history here merges steps by its own rules (typed text in a row, single deletes in a
//   row), which Qt's history does not follow exactly, so an undo after mixed edits may take back another amount.
// - Fonts: under the build's fonts alone, emoji have no glyphs, and Qt's editor and this view measure what stands
//   in for them apart (Up and Down from a line of emoji land elsewhere); the test runs under a desktop's fonts.
// - Tab inserts nothing here; Shift+Return does nothing here (Qt inserts a line separator).
#include "platform/edit/TEditView.h"
#include <QApplication>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <memory>

namespace {

struct TStep {
    Qt::Key Key;
    Qt::KeyboardModifiers Mods;
    QString Name;
};

const std::vector<TStep>& Steps()
{
    static const std::vector<TStep> All = {
        {Qt::Key_Left, {}, "Left"}, {Qt::Key_Right, {}, "Right"},
        {Qt::Key_Left, Qt::ShiftModifier, "Shift+Left"}, {Qt::Key_Right, Qt::ShiftModifier, "Shift+Right"},
        {Qt::Key_Left, Qt::ControlModifier, "Ctrl+Left"}, {Qt::Key_Right, Qt::ControlModifier, "Ctrl+Right"},
        {Qt::Key_Up, {}, "Up"}, {Qt::Key_Down, {}, "Down"},
        {Qt::Key_Home, {}, "Home"}, {Qt::Key_End, {}, "End"},
        {Qt::Key_Home, Qt::ControlModifier, "Ctrl+Home"}, {Qt::Key_End, Qt::ControlModifier, "Ctrl+End"},
        {Qt::Key_Delete, {}, "Delete"}, {Qt::Key_Backspace, {}, "Backspace"},
        {Qt::Key_Backspace, Qt::ControlModifier, "Ctrl+Backspace"}, {Qt::Key_Delete, Qt::ControlModifier, "Ctrl+Delete"},
        {Qt::Key_X, {}, "x"}, {Qt::Key_Space, {}, "Space"}, {Qt::Key_Return, {}, "Return"},
        {Qt::Key_A, Qt::ControlModifier, "Ctrl+A"},
    };
    return All;
}

// The view's text and selection as Qt counts them: UTF-16 positions, a line break one "\n".
struct TSeen {
    QString Text;
    int Anchor = 0, Caret = 0;
    bool operator==(const TSeen&) const = default;
    QString Show() const
    {
        QString Out = Text;
        Out.insert(std::max(Anchor, Caret), Anchor < Caret ? QStringLiteral("|") : QStringLiteral("^"));
        if (Anchor != Caret)
            Out.insert(std::min(Anchor, Caret), Anchor < Caret ? QStringLiteral("^") : QStringLiteral("|"));
        return Out.replace('\n', QStringLiteral("⏎"));
    }
};

TSeen Seen(const TEditView& View)
{
    const QByteArray Bytes = View.Text();
    const auto Position = [&](qsizetype Offset) {
        QByteArray Before = Bytes.left(Offset);
        return int(QString::fromUtf8(Before.replace("\r\n", "\n")).size());
    };
    QByteArray Plain = Bytes;
    return {QString::fromUtf8(Plain.replace("\r\n", "\n")), Position(View.Anchor()), Position(View.Caret())};
}

TSeen Seen(const QPlainTextEdit& Edit)
{
    const QTextCursor Cursor = Edit.textCursor();
    return {Edit.toPlainText(), Cursor.anchor(), Cursor.position()};
}

} // namespace

class TestEditOracle : public QObject {
    Q_OBJECT

private slots:
    void SameAsQt_data()
    {
        QTest::addColumn<QString>("Text");
        QTest::newRow("ASCII words") << QStringLiteral("one two, three\nfour  five.six\n\nseven");
        QTest::newRow("combining marks") << QStringLiteral("ae\u0301x\nabcdefge\u0301te xyz\ne\u0301abc");
        QTest::newRow("emoji") << QStringLiteral("a👨‍👩‍👧x a🇺🇦🇩🇪x\na👋🏽x a❤️x");
        QTest::newRow("Devanagari and Cyrillic") << QStringLiteral("aनमतेx Привет\nмир नमते");
        QTest::newRow("tabs") << QStringLiteral("a\tb\t\tc\n\tx y");
        QTest::newRow("empty") << QString();
        QTest::newRow("20,000 characters on a line")
            << QStringLiteral("lorem ipsum dolor sit amet ").repeated(740) + QStringLiteral("\nend");
    }
    void SameAsQt()
    {
        QFETCH(QString, Text);
        TEditView View;
        QPlainTextEdit Edit;
        Edit.setFont(TEditView::EditorFont());
        Edit.document()->setDocumentMargin(0);
        Edit.setLineWrapMode(QPlainTextEdit::NoWrap);
        Edit.setTabStopDistance(8 * QFontMetricsF(TEditView::EditorFont()).horizontalAdvance(QLatin1Char(' ')));
        for (QWidget* Widget : {static_cast<QWidget*>(&View), static_cast<QWidget*>(&Edit)}) {
            Widget->resize(800, 600);
            Widget->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&View));
        for (quint32 Seed = 1; Seed <= 40; ++Seed) {
            View.SetText(Text.toUtf8());
            Edit.setPlainText(Text);
            QRandomGenerator Random(Seed);
            QStringList Done;
            for (int Key = 0; Key < 60; ++Key) {
                const TStep& Step = Steps()[Random.bounded(quint32(Steps().size()))];
                Done << Step.Name;
                const QString Typed = Step.Key == Qt::Key_X ? QStringLiteral("x")
                                      : Step.Key == Qt::Key_Space ? QStringLiteral(" ") : QString();
                View.setFocus();
                QTest::keyClick(&View, Step.Key, Step.Mods);
                QKeyEvent Press(QEvent::KeyPress, Step.Key, Step.Mods, Typed);
                QApplication::sendEvent(&Edit, &Press);
                const TSeen Ours = Seen(View), Qts = Seen(Edit);
                if (!(Ours == Qts))
                    QFAIL(qPrintable(QStringLiteral("seed %1, keys %2:\n  here %3\n  Qt   %4")
                                         .arg(Seed).arg(Done.join(u' '), Ours.Show(), Qts.Show())));
            }
        }
    }
};

QTEST_MAIN(TestEditOracle)
#include "TestEditOracle.moc"
