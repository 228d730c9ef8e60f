#pragma once
// Realistic text for the benchmarks, the same on every run: lines of about 60 characters, words in Latin and
// Cyrillic letters (a Cyrillic letter is two bytes in UTF-8), digits and punctuation.
#include <QByteArray>
#include <QByteArrayView>

// Whole lines, each ending in LineBreak, until the text holds at least Size bytes.
QByteArray MakeText(qsizetype Size, QByteArrayView LineBreak);
// One line of Size bytes with no line break in it.
QByteArray MakeLine(qsizetype Size);
