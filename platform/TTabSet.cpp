#include "platform/TTabSet.h"
#include "platform/TApplication.h"
#include "platform/TForm.h"
#include <QFont>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QTabBar>
#include <QToolButton>
#include <QWheelEvent>

namespace {
// "&" in a QTabBar caption marks a mnemonic; doubled, it shows as itself.
QString Escaped(const QString& Caption)
{
    return QString(Caption).replace(u'&', QStringLiteral("&&"));
}
QString Unescaped(const QString& Text)
{
    return QString(Text).replace(QStringLiteral("&&"), QStringLiteral("&"));
}
} // namespace

class TTabSet::TBar : public QTabBar {
public:
    TBar(TTabSet& Owner, QWidget* Parent) : QTabBar(Parent), FOwner(Owner) {}

protected:
    void mousePressEvent(QMouseEvent* Event) override
    {
        const int NewTab = tabAt(Event->position().toPoint());
        if (Event->button() == Qt::LeftButton && NewTab >= 0 && NewTab != currentIndex())
            FOwner.Select(NewTab);   // QTabBar itself never sees the press
        Event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* Event) override { Event->accept(); }
    void mouseMoveEvent(QMouseEvent* Event) override { Event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* Event) override { Event->accept(); }
    void wheelEvent(QWheelEvent* Event) override { Event->accept(); }   // QTabBar would change tabs on the wheel
    void keyPressEvent(QKeyEvent* Event) override { Event->ignore(); }

private:
    TTabSet& FOwner;
};

TTabSet::TTabSet(TForm* Owner, const QStringList& Captions)
    : FBar(new TBar(*this, Owner->Handle()))
    , FTabs(*this)
{
    FBar->setShape(QTabBar::RoundedSouth);   // tabs hang from the strip's upper edge
    FBar->setFocusPolicy(Qt::NoFocus);       // the editor keeps the focus
    FBar->setUsesScrollButtons(true);
    FBar->setExpanding(false);
    FBar->setDrawBase(true);
    FBar->setElideMode(Qt::ElideNone);
    FBar->setChangeCurrentOnDrag(false);
    FBar->setFixedHeight(21);
    QFont Font(QStringLiteral("MS Sans Serif"));
    Font.setPixelSize(12);
    FBar->setFont(Font);
    QPalette Palette = FBar->palette();
    Palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Palette.setColor(QPalette::ButtonText, QColor(0, 0, 255));
    FBar->setPalette(Palette);
    for (const QString& Caption : Captions)
        FBar->addTab(Escaped(Caption));
    // Nor do its scroll arrows take the focus.
    for (QToolButton* Arrow : FBar->findChildren<QToolButton*>())
        Arrow->setFocusPolicy(Qt::NoFocus);
    FBar->setCurrentIndex(0);
    // QTabBar moves its selection by ways of its own too: a screen reader's press on a tab (the accessible
    // "Press" action), and any that Qt may add. Each such move is taken back and asked for through Select.
    QObject::connect(FBar, &QTabBar::currentChanged, FBar, [this](int NewTab) { Moved(NewTab); });
    Owner->InsertControl(FBar, TAlign::alBottom);
}

TTabSet::~TTabSet() = default;

QTabBar* TTabSet::Handle() const
{
    return FBar;
}

int TTabSet::TabIndex() const
{
    return FBar->currentIndex();
}

void TTabSet::Moved(int NewTab)
{
    if (FMoving || NewTab == FShown || NewTab < 0 || FShown >= FBar->count())
        return;   // Select's own move, or none
    {
        const QScopedValueRollback Moving(FMoving, true);
        FBar->setCurrentIndex(FShown);
    }
    Select(NewTab);
}

void TTabSet::Select(int NewTab)
{
    // An error in OnChange ends the change as a refusal would: the page being left has not been stored.
    bool AllowChange = true;
    bool Done = !OnChange;
    if (OnChange)
        Application->Dispatch([&] {
            OnChange(this, NewTab, AllowChange);
            Done = true;
        });
    if (!Done || !AllowChange)
        return;
    {
        const QScopedValueRollback Moving(FMoving, true);
        FBar->setCurrentIndex(NewTab);   // also scrolls it into view
    }
    FShown = FBar->currentIndex();
    if (OnClick)
        Application->Dispatch([&] { OnClick(this); });
}

int TTabSet::TTabs::Count() const
{
    return FOwner.FBar->count();
}

void TTabSet::TTabs::Add(const QString& Caption)
{
    FOwner.FBar->addTab(Escaped(Caption));
}

QString TTabSet::TTabs::operator[](int Index) const
{
    return Unescaped(FOwner.FBar->tabText(Index));
}

void TTabSet::TTabs::Set(int Index, const QString& Caption)
{
    FOwner.FBar->setTabText(Index, Escaped(Caption));
}
