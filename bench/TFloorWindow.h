#pragma once
// The bare QScintilla window, the reference column for one more release: the empty window with a QScintilla
// editor in the editor's place, given bytes in one call the way the widget itself takes them. Built only where
// QScintilla is found.
#include "bench/TEmptyWindow.h"
#include "bench/TReferenceEditor.h"

class QsciScintilla;

class TFloorWindow : public TEmptyWindow, public TReferenceEditor {
public:
    TFloorWindow();

    void Fill(QByteArrayView Text) override;
    QByteArray Text() const override;
    qsizetype Length() const override;
    QWidget* Window() override { return this; }

private:
    QsciScintilla* Scintilla() const;
};
