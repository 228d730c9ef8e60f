#pragma once
// What the floors do with a file, with no edit control: read it whole, and find its lines.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The bytes of the file Path, read with one read of its size.
QByteArray ReadWhole(const QString& Path);
// The number of LF line breaks in Bytes, found the way a line index finds them (memchr).
qsizetype CountLines(QByteArrayView Bytes);
