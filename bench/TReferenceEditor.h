#pragma once
// The reference column: a bare window around another edit control, filled in one call the way that control
// takes bytes, measured beside the program in the same run. Only its interface is seen by the benchmarks, so
// they build without the control.
#include <QByteArray>
#include <QByteArrayView>

class QWidget;

class TReferenceEditor {
public:
    virtual ~TReferenceEditor() = default;

    // Replaces the editor's text with Text in one call: no undo history, the control's own fill.
    virtual void Fill(QByteArrayView Text) = 0;
    // The editor's text, read out of it into a buffer of its own.
    virtual QByteArray Text() const = 0;
    virtual qsizetype Length() const = 0;
    // The window to paint and to place.
    virtual QWidget* Window() = 0;
};
