#pragma once
// The main window's private file methods, reached directly so that the benchmarks time them and nothing else.
#include "ui/Main.h"

class TBenchHooks {
public:
    static void OpenPageFile(TMainForm& Form, const QString& Name) { Form.OpenPageFile(Name); }
    static void SavePage(TMainForm& Form, int Index) { Form.SavePage(Index); }
};
