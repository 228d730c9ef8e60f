#pragma once
// The floor the program is measured against: a bare Qt window with a menu bar, a QScintilla editor and a tab
// bar, the editor given bytes in one call the way the widget itself takes them.
#include <QByteArray>
#include <QByteArrayView>
#include <QWidget>

class QsciScintilla;
class QTabBar;

class TFloorWindow : public QWidget {
public:
    TFloorWindow();

    // Replaces the editor's text with Text in one call: no undo history, the widget's own fill.
    void Fill(QByteArrayView Text);
    // The editor's text, read out of it into a buffer of its own.
    QByteArray Text() const;
    QsciScintilla* Editor() const { return FEditor; }
    QTabBar* TabBar() const { return FTabBar; }

private:
    QsciScintilla* FEditor;
    QTabBar* FTabBar;
};

// The bytes of the file Path, read with one read of its size.
QByteArray ReadWhole(const QString& Path);
