/*
 * Each class here builds one Qt widget under the given parent at construction and works on it from
 * then on; Handle hands that widget out. TPanel paints its bevels in a private QWidget subclass.
 * TImage shows a pixmap in a QLabel and, with AutoSize, snaps the label to the picture after each
 * geometry or picture change. TLabel puts off measuring a hidden label until it is shown, and
 * TButton passes each click to OnClick through Application->Dispatch.
 */
#include "platform/TControls.h"
#include "platform/TApplication.h"
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <qdrawutil.h>

class TPanel::TFrame : public QWidget {
public:
    explicit TFrame(QWidget* Parent) : QWidget(Parent) {}

    TBevelCut Outer = TBevelCut::bvRaised;
    TBevelCut Inner = TBevelCut::bvNone;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter Painter(this);
        QRect Edge = rect();
        // The outer bevel is drawn first; each drawn bevel shrinks the rectangle by a pixel on
        // every side. For a 100x40 panel the outer one covers 0,0 to 99,39 and the inner one 1,1
        // to 98,38; a bvNone outer leaves the inner one on the edge.
        for (TBevelCut Cut : {Outer, Inner}) {
            if (Cut == TBevelCut::bvNone)
                continue;
            // Only bvLowered draws sunken (dark top and left); bvRaised draws the light edges
            // there.
            qDrawShadePanel(&Painter, Edge, palette(), Cut == TBevelCut::bvLowered, 1);
            Edge.adjust(1, 1, -1, -1);
        }
    }
};

TPanel::TPanel(QWidget* Parent)
    : FFrame(new TFrame(Parent))
{
}

void TPanel::SetBounds(int Left, int Top, int Width, int Height)
{
    FFrame->setGeometry(Left, Top, Width, Height);
}

void TPanel::SetBevelOuter(TBevelCut Cut)
{
    FFrame->Outer = Cut;
    FFrame->update();
}

void TPanel::SetBevelInner(TBevelCut Cut)
{
    FFrame->Inner = Cut;
    FFrame->update();
}

TBevelCut TPanel::BevelOuter() const
{
    return FFrame->Outer;
}

TBevelCut TPanel::BevelInner() const
{
    return FFrame->Inner;
}

QWidget* TPanel::Handle() const
{
    return FFrame;
}

TImage::TImage(QWidget* Parent)
    : FLabel(new QLabel(Parent))
{
    FLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::SetBounds(int Left, int Top, int Width, int Height)
{
    FLabel->setGeometry(Left, Top, Width, Height);
    // The position given is kept, but the size becomes the picture's device-independent size, so a
    // high-DPI pixmap takes its logical size, not its pixel count.
    if (FAutoSize && !FLabel->pixmap().isNull())
        FLabel->resize(FLabel->pixmap().deviceIndependentSize().toSize());
}

void TImage::SetAutoSize(bool AutoSize)
{
    FAutoSize = AutoSize;
    // Reapplies the current geometry so that switching AutoSize on fits the picture already shown
    // at once.
    SetBounds(FLabel->x(), FLabel->y(), FLabel->width(), FLabel->height());
}

void TImage::SetPicture(const QImage& Picture)
{
    FLabel->setPixmap(QPixmap::fromImage(Picture));
    SetBounds(FLabel->x(), FLabel->y(), FLabel->width(), FLabel->height());
}

QLabel* TImage::Handle() const
{
    return FLabel;
}

class TLabel::TText : public QLabel {
public:
    using QLabel::QLabel;
    bool SizePending = false;   // the text changed while hidden: measured when shown

protected:
    void showEvent(QShowEvent* Event) override
    {
        if (SizePending) {
            SizePending = false;
            adjustSize();
        }
        QLabel::showEvent(Event);
    }
};

TLabel::TLabel(QWidget* Parent)
    : FLabel(new TText(Parent))
{
    FLabel->setTextFormat(Qt::PlainText);
}

void TLabel::SetPosition(int Left, int Top)
{
    FLabel->move(Left, Top);
}

QString TLabel::Caption() const
{
    return FLabel->text();
}

void TLabel::SetCaption(const QString& Caption)
{
    FLabel->setText(Caption);
    // Only a visible label is measured now; a hidden one is measured by showEvent.
    FLabel->SizePending = !FLabel->isVisible();
    if (!FLabel->SizePending)
        FLabel->adjustSize();
}

QLabel* TLabel::Handle() const
{
    return FLabel;
}

TButton::TButton(QWidget* Parent)
    : FButton(new QPushButton(Parent))
{
    // Outside a QDialog a push button takes Enter only when it is auto-default.
    FButton->setAutoDefault(true);
    // With the button as the connection's context, the connection also ends when the button is
    // destroyed. OnClick is checked at click time, so it may be set or cleared after construction.
    FClicked = QObject::connect(FButton, &QPushButton::clicked, FButton, [this] {
        if (OnClick)
            Application->Dispatch([this] { OnClick(this); });
    });
}

TButton::~TButton()
{
    QObject::disconnect(FClicked);   // the button may outlive this object by a little, in its parent
}

void TButton::SetBounds(int Left, int Top, int Width, int Height)
{
    FButton->setGeometry(Left, Top, Width, Height);
}

QString TButton::Caption() const
{
    return FButton->text();
}

void TButton::SetCaption(const QString& Caption)
{
    FButton->setText(Caption);
}

QPushButton* TButton::Handle() const
{
    return FButton;
}
