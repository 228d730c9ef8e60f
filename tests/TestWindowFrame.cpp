// The program's windows on a real X server: whatever opens over the main window (a message box, a file dialog,
// the about box), every widget of ours stays drawn inside its top-level window and none becomes a native window
// of its own. Run under Xvfb with openbox only: Qt's offscreen platform makes no native windows at all, and the
// frame the window manager tells of is asked for before each window first shows.
#include "pages/PageTable.h"
#include "tests/TestSupport.h"
#include "platform/TWindowFrame.h"
#include "ui/About.h"
#include <QAction>
#include <QApplication>

namespace {

// The widgets under Window that are not top-level windows themselves yet have native windows.
QStringList NativeChildren(const QWidget* Window)
{
    QStringList Found;
    for (const QWidget* Child : Window->findChildren<QWidget*>())
        if (!Child->isWindow() && (Child->testAttribute(Qt::WA_NativeWindow) || Child->internalWinId()))
            Found << QString::fromLatin1(Child->metaObject()->className()) + u' ' + Child->objectName();
    return Found;
}

} // namespace

class TestWindowFrame : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void NoNativeChildren_data();
    void NoNativeChildren();
};

void TestWindowFrame::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    // The window manager, started beside this test, answers frame requests once it runs.
    QWidget Probe;
    QTRY_VERIFY_WITH_TIMEOUT(TWindowFrame::Extents(&Probe).has_value(), 20000);
}

void TestWindowFrame::NoNativeChildren_data()
{
    QTest::addColumn<QString>("Opened");
    QTest::newRow("message box") << "message box";
    QTest::newRow("file dialog") << "file dialog";
    QTest::newRow("about box")   << "about box";
}

void TestWindowFrame::NoNativeChildren()
{
    QFETCH(QString, Opened);
    auto Form = NewMainForm();
    TAboutForm About;
    QVERIFY(QTest::qWaitForWindowExposed(Form->Handle()));
    QVERIFY(NativeChildren(Form->Handle()).isEmpty());

    QStringList InModal;
    bool Seen = false;
    const auto Look = [&](QWidget* Modal) {
        Seen = true;
        InModal = NativeChildren(Form->Handle()) + NativeChildren(Modal);
    };
    if (Opened == "message box") {
        QTest::keyClicks(Form->Memo1->Handle(), "unsaved");
        WhenModal([&](QWidget* Modal) {
            Look(Modal);
            ClickButton("Cancel")(Modal);
        });
        Form->FileCloseClick(Form.get());   // the save prompt, answered Cancel
    } else if (Opened == "file dialog") {
        WhenModal([&](QWidget* Modal) {
            Look(Modal);
            ChooseFile({})(Modal);
        });
        Form->FileOpenClick(Form.get());
    } else {
        WhenModal([&](QWidget* Modal) {
            Look(Modal);
            About.SetModalResult(mrCancel);
        });
        Form->HelpAbout->Action()->trigger();
    }
    QVERIFY(AllAnswered());
    QVERIFY(Seen);
    QCOMPARE(InModal, QStringList());
    QCOMPARE(NativeChildren(Form->Handle()), QStringList());
    QCOMPARE(NativeChildren(About.Handle()), QStringList());
}

LISTAR_TEST_MAIN(TestWindowFrame)
#include "TestWindowFrame.moc"
