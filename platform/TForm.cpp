#include "platform/TForm.h"
#include "platform/TApplication.h"
#include "platform/TMenu.h"
#include "platform/TModalScope.h"
#include "platform/TWindowFrame.h"
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMenuBar>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <QWidget>

class TForm::TWindow : public QWidget {
public:
    explicit TWindow(TForm& Owner) : FOwner(Owner) {}

protected:
    void closeEvent(QCloseEvent* Event) override
    {
        // The window is never hidden or destroyed by a close request: the form decides what happens.
        Event->ignore();
        // While another modal window is open this one takes no input. Qt holds back the window manager's close
        // request on X11, but on Wayland it hands on the compositor's.
        const QWidget* Modal = QApplication::activeModalWidget();
        if (Modal && Modal != this)
            return;
        FOwner.CloseRequested();
    }
    void changeEvent(QEvent* Event) override
    {
        // Whenever the window is active again, its one focusable control has the focus.
        if (Event->type() == QEvent::ActivationChange && isActiveWindow() && FOwner.FActiveControl)
            FOwner.FActiveControl->setFocus(Qt::ActiveWindowFocusReason);
        QWidget::changeEvent(Event);
    }

private:
    TForm& FOwner;
};

TForm::TForm()
    : FWindow(new TWindow(*this))
    , FLayout(new QVBoxLayout(FWindow))
{
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);
}

TForm::~TForm()
{
    if (Application && Application->MainForm() == this)
        Application->SetMainForm(nullptr);
    delete FWindow;
}

QWidget* TForm::Handle() const
{
    return FWindow;
}

QString TForm::Caption() const
{
    return FWindow->windowTitle();
}

void TForm::SetCaption(const QString& Caption)
{
    FWindow->setWindowTitle(Caption);
}

void TForm::SetClientSize(int Width, int Height)
{
    FClientWidth = Width;
    FClientHeight = Height;
    const int MenuHeight = FMenu ? FMenu->Bar()->sizeHint().height() : 0;
    if (FBorderStyle == TBorderStyle::bsDialog)
        FWindow->setFixedSize(Width, Height + MenuHeight);
    else
        FWindow->resize(Width, Height + MenuHeight);
}

void TForm::SetBorderStyle(TBorderStyle Style)
{
    FBorderStyle = Style;
    if (Style == TBorderStyle::bsDialog)
        FWindow->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    else
        FWindow->setWindowFlags(Qt::Window);
    SetClientSize(FClientWidth, FClientHeight);
}

void TForm::SetIcon(const QIcon& Icon)
{
    FWindow->setWindowIcon(Icon);
}

void TForm::SetColor(const QColor& Color)
{
    QPalette Palette = FWindow->palette();
    Palette.setColor(QPalette::Window, Color);
    FWindow->setPalette(Palette);
    FWindow->setAutoFillBackground(true);
}

void TForm::SetFont(const QFont& Font)
{
    FWindow->setFont(Font);
}

void TForm::SetMenu(TMainMenu* Menu)
{
    FMenu = Menu;
    FLayout->setMenuBar(Menu->Bar());
    SetClientSize(FClientWidth, FClientHeight);
}

void TForm::InsertControl(QWidget* Control, TAlign Align)
{
    switch (Align) {
    case TAlign::alClient:
        FLayout->insertWidget(FLayout->count() - FBottomCount, Control, 1);
        break;
    case TAlign::alBottom:
        FLayout->addWidget(Control, 0);
        ++FBottomCount;
        break;
    case TAlign::alNone:
        Control->setParent(FWindow);
        break;
    }
}

void TForm::SetActiveControl(QWidget* Control)
{
    FActiveControl = Control;
    if (Control)
        Control->setFocus(Qt::OtherFocusReason);
}

void TForm::PlaceFirstTime()
{
    if (FShownOnce)
        return;
    FShownOnce = true;
    if (FPosition == TPosition::poScreenCenter)
        TWindowFrame::CentreOnScreen(FWindow);
}

void TForm::Show()
{
    PlaceFirstTime();
    FWindow->show();
    FWindow->raise();
    FWindow->activateWindow();
    if (FActiveControl)
        FActiveControl->setFocus(Qt::OtherFocusReason);
}

bool TForm::Visible() const
{
    return FWindow->isVisible();
}

void TForm::Close()
{
    FWindow->close();
}

void TForm::CloseRequested()
{
    if (FModalLoop) {
        SetModalResult(mrCancel);
        return;
    }
    bool CanClose = false;
    Application->Dispatch([&] { CanClose = CloseQuery(); });
    if (!CanClose)
        return;
    if (Application->MainForm() == this)
        Application->Terminate();
    else
        FWindow->hide();
}

bool TForm::CloseQuery()
{
    if (FInCloseQuery)
        return false;
    bool CanClose = true;
    if (OnCloseQuery) {
        FInCloseQuery = true;
        const auto Done = qScopeGuard([this] { FInCloseQuery = false; });
        OnCloseQuery(this, CanClose);
    }
    return CanClose;
}

void TForm::SetModalResult(int Result)
{
    FModalResult = Result;
    if (FModalLoop && Result != mrNone)
        FModalLoop->quit();
}

int TForm::ShowModal()
{
    const TModalScope Scope;
    FModalResult = mrNone;
    FWindow->setWindowModality(Qt::ApplicationModal);
    QEventLoop Loop;
    FModalLoop = &Loop;
    Show();
    Loop.exec(QEventLoop::DialogExec);
    FModalLoop = nullptr;
    FWindow->hide();
    return FModalResult;
}

void TForm::Create()
{
    if (OnCreate)
        Application->Dispatch([this] { OnCreate(this); });
}

void TForm::Destroy()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    if (OnDestroy)
        Application->Dispatch([this] { OnDestroy(this); });
}
