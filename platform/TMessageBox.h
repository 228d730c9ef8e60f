#pragma once
// Modal message boxes, centred on the screen, that block every window of the program while open.
#include <QString>
#include <cstdint>
#include <initializer_list>

enum class TMsgDlgType : std::uint8_t { mtWarning, mtError, mtInformation, mtConfirmation };
enum class TMsgDlgBtn : std::uint8_t { mbYes, mbNo, mbOK, mbCancel };
enum TMsgResult : std::uint8_t { idOK = 1, idCancel = 2, idYes = 6, idNo = 7 };

// Shows Text under Caption with the given icon and buttons (the first is the default; Escape and the title bar's
// close button answer Cancel when there is one, else the only button) and returns the answer.
int MessageBox(const QString& Caption, const QString& Text, TMsgDlgType Type,
               std::initializer_list<TMsgDlgBtn> Buttons);
