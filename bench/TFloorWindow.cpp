#include "bench/TFloorWindow.h"
#include <Qsci/qsciscintilla.h>

TFloorWindow::TFloorWindow()
    : TEmptyWindow(new QsciScintilla)
{
    QsciScintilla* Editor = Scintilla();
    Editor->setFont(EditorFont());   // QsciScintilla's own setFont: the font of its default style
    Editor->setUtf8(true);
    Editor->setMarginWidth(1, 0);
    // The least the widget can do: no undo history, and no change notifications (QScintilla's own handlers
    // of them would count characters through the whole text).
    Editor->SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 0);
    Editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0);
}

QsciScintilla* TFloorWindow::Scintilla() const
{
    return static_cast<QsciScintilla*>(Editor());
}

void TFloorWindow::Fill(QByteArrayView Text)
{
    Scintilla()->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    Scintilla()->SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, static_cast<unsigned long>(Text.size()),
                               Text.data());
}

QByteArray TFloorWindow::Text() const
{
    const auto* Data = static_cast<const char*>(
        Scintilla()->SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
    return QByteArray(Data, Length());
}

qsizetype TFloorWindow::Length() const
{
    return qsizetype(Scintilla()->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
}
