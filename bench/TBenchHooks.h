#pragma once
// The main window's private file methods, reached directly so that the benchmarks time them and nothing else.
#include "ui/Main.h"
#include <QTabBar>
#include <QTest>

class TBenchHooks {
public:
    static void OpenPageFile(TMainForm& Form, const QString& Name) { Form.OpenPageFile(Name); }
    static void SavePage(TMainForm& Form, int Index) { Form.SavePage(Index); }
    // A left-button press on tab Index, as a user makes it.
    static void PressTab(TMainForm& Form, int Index)
    {
        QTabBar* Bar = Form.TabSet1->Handle();
        QTest::mouseClick(Bar, Qt::LeftButton, {}, Bar->tabRect(Index).center());
    }
};
