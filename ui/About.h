#pragma once
// The about box: the author's picture and two lines about the author, with one button that closes it.
#include "platform/TForm.h"

class QPushButton;

class TAboutForm : public TForm {
public:
    TAboutForm();

    QPushButton* Button1;

    void Button1Click(TObject* Sender);
};

extern TAboutForm* AboutForm;
