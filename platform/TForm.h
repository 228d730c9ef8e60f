#pragma once
// A window: caption, size, first position, frame, the controls aligned in it, close requests that pass through
// OnCloseQuery, and modal showing with a modal result.
#include "platform/TObject.h"
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <functional>

class QWidget;
class TMainMenu;

enum class TAlign : std::uint8_t { alNone, alClient, alBottom };
enum class TBorderStyle : std::uint8_t { bsSizeable, bsDialog };
enum class TPosition : std::uint8_t { poDesigned, poScreenCenter };
enum TModalResult : std::uint8_t { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TForm : public TObject {
public:
    using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

    TForm();
    ~TForm() override;

    QString Caption() const;
    void SetCaption(const QString& Caption);
    void SetClientSize(int Width, int Height);   // the area below the menu bar, at 96 dpi
    void SetBorderStyle(TBorderStyle Style);
    void SetPosition(TPosition Position) { FPosition = Position; }
    void SetIcon(const QIcon& Icon);
    void SetColor(const QColor& Color);
    void SetFont(const QFont& Font);
    void SetMenu(TMainMenu* Menu);
    // Puts a control into the window: alClient fills what is left, alBottom spans the bottom edge, alNone keeps
    // the control's own geometry.
    void InsertControl(QWidget* Control, TAlign Align);
    void SetActiveControl(QWidget* Control);

    void Show();
    bool Visible() const;
    // A close request. For a form shown modally it only sets ModalResult to mrCancel.
    void Close();
    // Shows the form modally and returns its ModalResult once it is no longer mrNone; the form is then hidden.
    int ShowModal();
    int ModalResult() const { return FModalResult; }
    void SetModalResult(int Result);

    // Runs OnCloseQuery with CanClose True on entry and returns what it left. A close query never runs inside
    // another: asked again while it runs (a signal, the session manager), it refuses and the one running decides.
    bool CloseQuery();

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TCloseQueryEvent OnCloseQuery;

    // The Qt window, for the controls of platform/ and for tests.
    QWidget* Handle() const;

private:
    friend class TApplication;
    class TWindow;
    void Create();
    void Destroy();
    void CloseRequested();
    void PlaceFirstTime();

    TWindow* FWindow;
    class QVBoxLayout* FLayout;
    int FBottomCount = 0;
    int FClientWidth = 0;
    int FClientHeight = 0;
    TBorderStyle FBorderStyle = TBorderStyle::bsSizeable;
    TPosition FPosition = TPosition::poDesigned;
    TMainMenu* FMenu = nullptr;
    QWidget* FActiveControl = nullptr;
    int FModalResult = mrNone;
    class QEventLoop* FModalLoop = nullptr;
    bool FShownOnce = false;
    bool FDestroyed = false;
    bool FInCloseQuery = false;
};
