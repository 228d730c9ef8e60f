#pragma once
// Realistic text for the benchmarks, the same on every run: lines of about 60 characters, words in Latin and
// Cyrillic letters (a Cyrillic letter is two bytes in UTF-8), digits and punctuation; or words of characters made of
// several code points (emoji sequences, combining marks, Devanagari conjuncts).
#include <QByteArray>
#include <QByteArrayView>

// Whole lines, each ending in LineBreak, until the text holds at least Size bytes.
QByteArray MakeText(qsizetype Size, QByteArrayView LineBreak);
// One line of Size bytes with no line break in it.
QByteArray MakeLine(qsizetype Size);
// One line of at most Size bytes, no line break, of words made of emoji sequences, letters with combining marks
// and Devanagari conjuncts, with some Latin words among them; it ends after a space.
QByteArray MakeClusterLine(qsizetype Size);
