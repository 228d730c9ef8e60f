#pragma once
// The about box: the author's picture and two lines about the author in a framed panel, with one button that
// closes it. Created once, hidden, and shown modally from the main window's Help menu.
#include "platform/TControls.h"
#include "platform/TForm.h"
#include <memory>

class TAboutForm : public TForm {
public:
    TAboutForm();
    ~TAboutForm() override;

    std::unique_ptr<TPanel> Panel1;
    std::unique_ptr<TImage> Image1;
    std::unique_ptr<TLabel> Label1;
    std::unique_ptr<TLabel> Label2;
    std::unique_ptr<TButton> Button1;

    void Button1Click(TObject* Sender);
};

extern TAboutForm* AboutForm;
