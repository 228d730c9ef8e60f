#pragma once
// The text file format: bytes as they are, line breaks CR LF. Loading makes every line break CR LF
// (CR LF, a lone CR and a lone LF are one line break each; LF CR is two). Every other byte, NUL included,
// passes unchanged, so a file loaded and saved again differs only in its line breaks.
#include <QByteArray>
#include <QByteArrayView>

inline constexpr QByteArrayView LineBreak{"\r\n", 2};

// Returns Bytes itself, shared, when it already has only CR LF line breaks. Otherwise Bytes is widened in place
// when nothing else shares it (pass a temporary or std::move it), so that no second copy of the text is made.
QByteArray NormalizeLineBreaks(QByteArray Bytes);
// How many CR LF pairs Text holds.
qsizetype CountLineBreaks(QByteArrayView Text);
