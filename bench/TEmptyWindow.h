#pragma once
// The empty window: a bare Qt window the program's size, with a menu bar, a place for the editor and a tab bar.
// Alone (an empty scroll area in the editor's place) it is the floor of start-up and of memory; the bare
// QScintilla window (TFloorWindow) puts that editor in the place.
#include <QFont>
#include <QWidget>

class QAbstractScrollArea;
class QTabBar;

class TEmptyWindow : public QWidget {
public:
    TEmptyWindow();

    QAbstractScrollArea* Editor() const { return FEditor; }
    QTabBar* TabBar() const { return FTabBar; }
    // The program's editor font, so that both paint the same.
    static QFont EditorFont();

protected:
    // Editor, given the program's font, in the editor's place.
    explicit TEmptyWindow(QAbstractScrollArea* Editor);

private:
    QAbstractScrollArea* FEditor;
    QTabBar* FTabBar;
};
