#pragma once
// A page's stored text as a list of lines. The lines are kept as one buffer, each line followed by CR LF,
// so that storing and showing a page of any size is one copy rather than one allocation per line.
#include <QByteArray>
#include <QByteArrayView>

class TStringList {
public:
    qsizetype Count() const { return FCount; }
    QByteArray Strings(qsizetype Index) const;      // line Index, without its line break
    void Add(QByteArrayView Line);
    void Clear();

    // The editor's text made into lines: split at every CR LF; a last piece after the last line break is a line
    // only if it is not empty. So "" gives no lines, "abc" and "abc\r\n" one, "\r\n" one empty line. The bytes
    // are taken over, not copied (a text handed over with std::move is held once).
    void SetText(QByteArray Text);
    // Likewise, Breaks the CR LF pairs Text holds, as its owner counted them: nothing is counted again.
    void SetText(QByteArray Text, qsizetype Breaks);
    // Every line followed by CR LF, the last one too; empty for no lines.
    const QByteArray& Text() const { return FText; }

private:
    QByteArray FText;
    qsizetype FCount = 0;
};
