// The about box: the JPEG decoder on our picture and on data it must refuse; the box's layout; showing it
// modally from the Help menu, the ways it closes and the one that does not, and where it reopens.
#include "pages/PageTable.h"
#include "platform/TJpegImage.h"
#include "tests/TestSupport.h"
#include "ui/About.h"
#include "ui/AboutAuthor.h"
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <jpeglib.h>

class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void DecodesOurPicture();
    void DecodesEncodings_data();
    void DecodesEncodings();
    void RefusesBadData_data();
    void RefusesBadData();
    void Layout();
    void ClosedBy_data();
    void ClosedBy();
    void ReopensWhereItWasClosed();
};

namespace {

QByteArray OurPicture()
{
    QFile File(QStringLiteral(":/Author.jpg"));
    if (!File.open(QIODevice::ReadOnly))
        qFatal("the picture is not among the resources");
    return File.readAll();
}

// Whether Pixel is within Tolerance of Expected in each of red, green and blue.
bool Near(QRgb Pixel, QColor Expected, int Tolerance)
{
    return std::abs(qRed(Pixel) - Expected.red()) <= Tolerance
           && std::abs(qGreen(Pixel) - Expected.green()) <= Tolerance
           && std::abs(qBlue(Pixel) - Expected.blue()) <= Tolerance;
}

// A baseline JPEG of a 16 x 16 picture filled with Fill, coded in Space (grey, YCbCr, RGB or CMYK).
QByteArray Encode(QColor Fill, J_COLOR_SPACE Space)
{
    jpeg_compress_struct Info{};
    jpeg_error_mgr Err{};
    Info.err = jpeg_std_error(&Err);
    jpeg_create_compress(&Info);
    unsigned char* Out = nullptr;
    unsigned long Size = 0;
    jpeg_mem_dest(&Info, &Out, &Size);
    const int Components = Space == JCS_GRAYSCALE ? 1 : Space == JCS_CMYK ? 4 : 3;
    Info.image_width = 16;
    Info.image_height = 16;
    Info.input_components = Components;
    Info.in_color_space = Space == JCS_YCbCr ? JCS_RGB : Space;
    jpeg_set_defaults(&Info);
    jpeg_set_colorspace(&Info, Space);
    jpeg_set_quality(&Info, 95, TRUE);
    jpeg_start_compress(&Info, TRUE);
    const unsigned char Grey = static_cast<unsigned char>(qGray(Fill.rgb()));
    const unsigned char Pixel[4] = {Components == 1 ? Grey : static_cast<unsigned char>(Fill.red()),
                                    static_cast<unsigned char>(Fill.green()),
                                    static_cast<unsigned char>(Fill.blue()), 0};
    unsigned char Line[16 * 4];
    for (int X = 0; X < 16; ++X)
        std::copy(Pixel, Pixel + Components, Line + X * Components);
    while (Info.next_scanline < Info.image_height) {
        JSAMPROW Row = Line;
        jpeg_write_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_compress(&Info);
    QByteArray Bytes(reinterpret_cast<const char*>(Out), qsizetype(Size));
    jpeg_destroy_compress(&Info);
    std::free(Out);
    return Bytes;
}

// What the main window's pages, tabs and editor hold, to compare before and after the box was shown.
QStringList WindowState(const TMainForm& Form)
{
    QStringList State;
    for (const TPageRec& Page : Pages)
        State << QStringLiteral("%1|%2|%3|%4")
                     .arg(Page.FileName, Page.Modified ? "modified" : "unchanged",
                          Page.Lines ? QString::fromUtf8(Page.Lines->Text().toBase64()) : "none", Page.Path);
    for (int I = 0; I < Form.TabSet1->Tabs().Count(); ++I)
        State << Form.TabSet1->Tabs()[I];
    State << QString::number(Form.TabSet1->TabIndex());
    State << QString::fromUtf8(Form.Memo1->Text().toByteArray().toBase64());
    return State;
}

} // namespace

void TestAbout::DecodesOurPicture()
{
    TJpegImage Picture;
    Picture.LoadFromFile(QStringLiteral(":/Author.jpg"));
    QCOMPARE(Picture.Width(), 87);
    QCOMPARE(Picture.Height(), 90);
    QVERIFY(!Picture.Grayscale());
    const TJpegHeader& Header = Picture.Header();
    QVERIFY(Header.Progressive);
    QCOMPARE(Header.Components, 3);
    QVERIFY(Header.YCbCr);
    QCOMPARE(Header.JfifMajor, 1);
    QCOMPARE(Header.JfifMinor, 2);
    QCOMPARE(Header.DensityUnit, 1);
    QCOMPARE(Header.XDensity, 72);
    QCOMPARE(Header.YDensity, 72);
    QCOMPARE(Header.Sampling, QList<QSize>({QSize(2, 2), QSize(1, 1), QSize(1, 1)}));

    // Flat areas of the drawing: the blue background, the paper, the red pen.
    const QImage& Image = Picture.Image();
    QCOMPARE(Image.size(), QSize(87, 90));
    QVERIFY(Near(Image.pixel(2, 2), QColor(0x9D, 0xB8, 0xD9), 16));
    QVERIFY(Near(Image.pixel(40, 27), QColor(0xF6, 0xF3, 0xE8), 16));
    QVERIFY(Near(Image.pixel(67, 33), QColor(0xC0, 0x39, 0x2B), 16));

    QVERIFY_THROWS_EXCEPTION(EFOpenError, Picture.LoadFromFile(QStringLiteral(":/NoSuchPicture.jpg")));
    QCOMPARE(Picture.Width(), 87);
}

void TestAbout::DecodesEncodings_data()
{
    QTest::addColumn<int>("Space");
    QTest::addColumn<QColor>("Fill");
    QTest::addColumn<bool>("Grey");
    QTest::newRow("baseline YCbCr") << int(JCS_YCbCr)     << QColor(200, 40, 60) << false;
    QTest::newRow("baseline RGB")   << int(JCS_RGB)       << QColor(30, 160, 90) << false;
    QTest::newRow("grey")           << int(JCS_GRAYSCALE) << QColor(128, 128, 128) << true;
}

void TestAbout::DecodesEncodings()
{
    QFETCH(int, Space);
    QFETCH(QColor, Fill);
    QFETCH(bool, Grey);
    TJpegImage Picture;
    Picture.LoadFromBytes(Encode(Fill, J_COLOR_SPACE(Space)));
    QCOMPARE(Picture.Image().size(), QSize(16, 16));
    QCOMPARE(Picture.Grayscale(), Grey);
    QVERIFY(!Picture.ProgressiveEncoding());
    QCOMPARE(Picture.Image().format(), Grey ? QImage::Format_Grayscale8 : QImage::Format_RGBX8888);
    QVERIFY2(Near(Picture.Image().pixel(8, 8), Fill, 4), qPrintable(QColor(Picture.Image().pixel(8, 8)).name()));
}

void TestAbout::RefusesBadData_data()
{
    QTest::addColumn<QByteArray>("Data");
    QTest::addColumn<QString>("Reason");   // what libjpeg says; empty: whatever it says
    const QByteArray Jpeg = OurPicture();
    QByteArray Png;
    QBuffer Buffer(&Png);
    Buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&Buffer, "PNG");
    QByteArray Garbage = Jpeg.left(2);
    for (int I = 0; I < 500; ++I)
        Garbage.append(char((I * 37 + 11) & 0xFF));

    QTest::newRow("empty")                 << QByteArray()                << "Empty input file";
    QTest::newRow("text")                  << QByteArray("hello, world") << "Not a JPEG file: starts with 0x68 0x65";
    QTest::newRow("PNG")                   << Png                         << "Not a JPEG file: starts with 0x89 0x50";
    QTest::newRow("cut in the header")     << Jpeg.left(100)              << "Premature end of JPEG file";
    QTest::newRow("cut in the scans")      << Jpeg.left(Jpeg.size() / 2)  << "Premature end of JPEG file";
    QTest::newRow("end marker missing")    << Jpeg.left(Jpeg.size() - 2)  << "Premature end of JPEG file";
    QTest::newRow("garbage after start")   << Garbage                     << "";
    QTest::newRow("CMYK")                  << Encode(Qt::red, JCS_CMYK)
                                           << "only grey and colour (YCbCr or RGB) pictures are supported";
}

void TestAbout::RefusesBadData()
{
    QFETCH(QByteArray, Data);
    QFETCH(QString, Reason);
    TJpegImage Picture;
    Picture.LoadFromBytes(OurPicture());
    QString Message;
    try {
        Picture.LoadFromBytes(Data);
    } catch (const EJpegError& E) {
        Message = E.Message();
    }
    const QString Prefix = QStringLiteral("Cannot decode the JPEG picture: ");
    QVERIFY2(Message.startsWith(Prefix) && Message.size() > Prefix.size(), qPrintable(Message));
    if (!Reason.isEmpty())
        QCOMPARE(Message, Prefix + Reason);
    // The picture loaded before is still there, whole.
    QCOMPARE(Picture.Image().size(), QSize(87, 90));
    QVERIFY(Picture.ProgressiveEncoding());
}

void TestAbout::Layout()
{
    TAboutForm Box;
    QCOMPARE(AboutForm, &Box);
    QWidget* Window = Box.Handle();
    QVERIFY(!Box.Visible());
    QCOMPARE(Box.Caption(), QString("Об авторе"));
    QCOMPARE(Window->size(), QSize(298, 217));
    QCOMPARE(Window->minimumSize(), QSize(298, 217));
    QCOMPARE(Window->maximumSize(), QSize(298, 217));
    const Qt::WindowFlags Flags = Window->windowFlags();
    QVERIFY(Flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(Flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(Window->font().family(), QString("System"));
    QCOMPARE(Window->font().pixelSize(), 13);
    QCOMPARE(Window->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));

    QWidget* Panel = Box.Panel1->Handle();
    QCOMPARE(Panel->parentWidget(), Window);
    QCOMPARE(Panel->geometry(), QRect(12, 8, 281, 161));
    // Lowered outside, raised inside: dark then light at the top left, light then dark at the bottom right.
    const QImage Drawn = Panel->grab().toImage();
    const QPalette& Colours = Panel->palette();
    QCOMPARE(Drawn.pixel(0, 0), Colours.color(QPalette::Dark).rgb());
    QCOMPARE(Drawn.pixel(1, 1), Colours.color(QPalette::Light).rgb());
    QCOMPARE(Drawn.pixel(280, 160), Colours.color(QPalette::Light).rgb());
    QCOMPARE(Drawn.pixel(279, 159), Colours.color(QPalette::Dark).rgb());

    // The picture, unscaled, in full colour, as the decoder gives it.
    QLabel* Image = Box.Image1->Handle();
    QCOMPARE(Image->parentWidget(), Panel);
    QCOMPARE(Image->geometry(), QRect(8, 8, 87, 90));
    TJpegImage Picture;
    Picture.LoadFromBytes(OurPicture());
    QCOMPARE(Image->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
             Picture.Image().convertToFormat(QImage::Format_RGB32));

    const QString Name = QString::fromUtf8(LISTAR_AUTHOR_NAME);
    const QString Email = QString::fromUtf8(LISTAR_AUTHOR_EMAIL);
    QVERIFY(!Name.isEmpty() && !Email.isEmpty());
    QCOMPARE(Box.Label1->Caption(), "Автор программы:   " + Name);
    QCOMPARE(Box.Label2->Caption(), "E-mail автора: " + Email);
    // The labels are measured when the box is first shown.
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window));
    for (const auto* Label : {Box.Label1.get(), Box.Label2.get()}) {
        QCOMPARE(Label->Handle()->parentWidget(), Panel);
        QCOMPARE(Label->Handle()->size(), Label->Handle()->sizeHint());   // sized to the text
        QCOMPARE(Label->Handle()->font().pixelSize(), 13);
    }
    QCOMPARE(Box.Label1->Handle()->pos(), QPoint(16, 104));
    QCOMPARE(Box.Label2->Handle()->pos(), QPoint(16, 128));

    QPushButton* Button = Box.Button1->Handle();
    QCOMPARE(Button->parentWidget(), Window);
    QCOMPARE(Button->geometry(), QRect(104, 184, 75, 25));
    QCOMPARE(Button->text(), QString("Хорошо"));
    // The button is the only control that can take the focus.
    for (QWidget* Child : Window->findChildren<QWidget*>())
        QCOMPARE(Child->focusPolicy() != Qt::NoFocus, Child == Button);
}

void TestAbout::ClosedBy_data()
{
    QTest::addColumn<QString>("How");
    QTest::newRow("button clicked")  << "click";
    QTest::newRow("Enter")           << "Return";
    QTest::newRow("keypad Enter")    << "Enter";
    QTest::newRow("space bar")       << "Space";
    QTest::newRow("window closed")   << "close";
}

namespace {

// What holds while the box is open: it is the modal, active window with its button focused; Escape leaves it
// open; the main window takes no typing, no shortcut, no click (here on its second tab) and no close request.
void CheckOpenBox(const TAboutForm& Box, const TMainForm& Form)
{
    QCOMPARE(QApplication::activeModalWidget(), Box.Handle());
    QTRY_VERIFY(Box.Handle()->isActiveWindow());
    QTRY_VERIFY(Box.Button1->Handle()->hasFocus());

    QTest::keyClick(Box.Handle()->windowHandle(), Qt::Key_Escape);
    QCOMPARE(Box.ModalResult(), int(mrNone));

    QWindow* Main = Form.Handle()->windowHandle();
    QTest::keyClick(Main, Qt::Key_X);
    QTest::keyClick(Main, Qt::Key_N, Qt::ControlModifier);
    const QTabBar* Bar = Form.TabSet1->Handle();
    QTest::mouseClick(Main, Qt::LeftButton, {}, Bar->mapTo(Form.Handle(), Bar->tabRect(1).center()));
    // Nor the close request that a Wayland compositor sends, which comes to QWindow::close(), and which Qt does
    // not hold back: had it run the close query, its prompt would be the modal window for a moment.
    const auto Prompted = std::make_shared<bool>(false);
    QTimer::singleShot(0, [Prompted] {
        if (auto* Prompt = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *Prompted = true;
            Prompt->reject();
        }
    });
    Main->close();
    QVERIFY(!*Prompted);
    QCOMPARE(Box.ModalResult(), int(mrNone));
    QCOMPARE(QApplication::activeModalWidget(), Box.Handle());
}

} // namespace

void TestAbout::ClosedBy()
{
    QFETCH(QString, How);
    auto Form = NewMainForm();
    TAboutForm Box;
    QTRY_VERIFY(Form->Memo1->Handle()->hasFocus());
    QTest::keyClicks(Form->Memo1->Handle(), "text");
    Form->FileNewClick(Form.get());
    const QStringList Before = WindowState(*Form);

    bool ClosedByIt = false;
    WhenModal([&](QWidget*) {
        CheckOpenBox(Box, *Form);
        QWindow* Window = Box.Handle()->windowHandle();
        if (How == "click")
            QTest::mouseClick(Box.Button1->Handle(), Qt::LeftButton);
        else if (How == "Return")
            QTest::keyClick(Window, Qt::Key_Return);
        else if (How == "Enter")
            QTest::keyClick(Window, Qt::Key_Enter, Qt::KeypadModifier);
        else if (How == "Space")
            QTest::keyClick(Window, Qt::Key_Space);
        else
            Window->close();   // what the title bar's close button and Alt+F4 come to
        ClosedByIt = Box.ModalResult() == mrCancel;
        if (!ClosedByIt)
            Box.SetModalResult(mrCancel);   // so that the test goes on
    });
    Form->HelpAbout->Action()->trigger();

    QVERIFY(AllAnswered());
    QVERIFY(ClosedByIt);
    QVERIFY(!Box.Visible());
    QTRY_VERIFY(Form->Handle()->isActiveWindow());
    QTRY_VERIFY(Form->Memo1->Handle()->hasFocus());
    QCOMPARE(WindowState(*Form), Before);
    // The same typing that the open box kept away now reaches the editor.
    QTest::keyClick(Form->Handle()->windowHandle(), Qt::Key_X);
    QCOMPARE(Form->Memo1->Text(), QByteArrayView("textx"));
}

void TestAbout::ReopensWhereItWasClosed()
{
    auto Form = NewMainForm();
    TAboutForm Box;
    QWidget* Window = Box.Handle();
    const QPoint Moved = Window->screen()->availableGeometry().topLeft() + QPoint(37, 41);
    QPoint First, Second;
    WhenModal([&](QWidget*) {
        First = Window->frameGeometry().center();
        Window->move(Moved);
        Box.Button1->Handle()->click();
    });
    Form->HelpAboutClick(Form.get());
    QVERIFY(AllAnswered());
    WhenModal([&](QWidget*) {
        Second = Window->pos();
        Box.Button1->Handle()->click();
    });
    Form->HelpAboutClick(Form.get());
    QVERIFY(AllAnswered());
    // Centred the first time (up to the frame, whose size is not known before the window is first shown),
    // then where it was left.
    const QPoint Off = First - Window->screen()->availableGeometry().center();
    QVERIFY2(std::abs(Off.x()) <= 4 && std::abs(Off.y()) <= 4, qPrintable(QString("%1,%2").arg(Off.x()).arg(Off.y())));
    QCOMPARE(Second, Moved);
}

LISTAR_TEST_MAIN(TestAbout)
#include "TestAbout.moc"
