#pragma once
// The plain controls of a dialog, each placed at its own position in its parent: a panel framed by bevels, a
// picture, a one-line label and a push button. Only the button takes the focus.
#include "platform/TObject.h"
#include <QImage>
#include <QMetaObject>
#include <QString>
#include <cstdint>

class QLabel;
class QPushButton;
class QWidget;

// Each edge of a bevel is one pixel: a lowered bevel is dark at the top and left, a raised one light.
enum class TBevelCut : std::uint8_t { bvNone, bvLowered, bvRaised };

class TPanel : public TObject {
public:
    explicit TPanel(QWidget* Parent);
    void SetBounds(int Left, int Top, int Width, int Height);
    // The outer bevel is drawn along the edge, the inner one inside it.
    void SetBevelOuter(TBevelCut Cut);
    void SetBevelInner(TBevelCut Cut);
    TBevelCut BevelOuter() const;
    TBevelCut BevelInner() const;

    QWidget* Handle() const;   // the parent of the controls on the panel

private:
    class TFrame;
    TFrame* FFrame;
};

// A picture shown unscaled; with AutoSize on (the default) the control takes the picture's size.
class TImage : public TObject {
public:
    explicit TImage(QWidget* Parent);
    void SetBounds(int Left, int Top, int Width, int Height);
    void SetAutoSize(bool AutoSize);
    void SetPicture(const QImage& Picture);

    QLabel* Handle() const;

private:
    QLabel* FLabel;
    bool FAutoSize = true;
};

// One line of plain text (markup and "&" are shown as they are), sized to its text. The text is measured once the
// label is shown (at once when it is on the screen already): a form made at start and shown later looks up no
// font before then.
class TLabel : public TObject {
public:
    explicit TLabel(QWidget* Parent);
    void SetPosition(int Left, int Top);
    QString Caption() const;
    void SetCaption(const QString& Caption);

    QLabel* Handle() const;

private:
    class TText;
    TText* FLabel;
};

// A push button. The space bar and Enter press it while it has the focus; a press runs OnClick.
class TButton : public TObject {
public:
    explicit TButton(QWidget* Parent);
    ~TButton() override;
    void SetBounds(int Left, int Top, int Width, int Height);
    QString Caption() const;
    void SetCaption(const QString& Caption);

    TNotifyEvent OnClick;

    QPushButton* Handle() const;

private:
    QPushButton* FButton;
    QMetaObject::Connection FClicked;
};
