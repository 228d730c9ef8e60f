#pragma once
// What the benchmarks in this process share: the program's main window and its editor, driven only through
// TMemo's interface and its widget, whatever control that is.
#include "bench/Benchmarks.h"
#include <QString>

class QWidget;
class TMemo;

void Check(bool Holds, const char* What);
// Handles what the event loop has waiting: posted updates are painted and put on the screen.
void Settle();
// The whole window painted now and put on the screen, then whatever that posted.
void PaintNow(QWidget* Window);

TMemo& Memo();
int CurrentPage();
// The current page emptied, editor and stored lines, as a fresh page is.
void EmptyPage();
// A fresh page with Path opened and painted; the seconds that took. Throws what opening throws.
double LoadPage(const QString& Path);
// The caret placed at Position and the window painted.
void PlaceCaret(qsizetype Position);
// The start of the character at the middle of the editor's text.
qsizetype MiddleOfText();

// Loads of Path (Megabytes MB) onto a fresh page, against reading it and finding its lines, and into the
// reference window where it is built and WithReference.
TPair MeasureLoad(TContext& Context, const QString& Path, int Megabytes, bool WithReference);

// "What N MB rest".
QString Sized(const QString& What, int Megabytes, const QString& Rest = {});
// A row of medians in ms; a target on the ratio to the floor when MaxRatio is given.
TRow TimeRow(const QString& Name, const TPair& Pair, double MaxRatio = 0, const QString& Note = {});
