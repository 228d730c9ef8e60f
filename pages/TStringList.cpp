#include "pages/TStringList.h"
#include "pages/TextCodec.h"

QByteArray TStringList::Strings(qsizetype Index) const
{
    qsizetype Start = 0;
    for (qsizetype I = 0; I < Index; ++I)
        Start = FText.indexOf(LineBreak, Start) + 2;
    return FText.mid(Start, FText.indexOf(LineBreak, Start) - Start);
}

void TStringList::Add(QByteArrayView Line)
{
    FText.append(Line).append(LineBreak);
    ++FCount;
}

void TStringList::Clear()
{
    FText.clear();
    FCount = 0;
}

void TStringList::SetText(QByteArray Text)
{
    const qsizetype Breaks = CountLineBreaks(Text);
    SetText(std::move(Text), Breaks);
}

void TStringList::SetText(QByteArray Text, qsizetype Breaks)
{
    FText = std::move(Text);
    FCount = Breaks;
    if (!FText.isEmpty() && !FText.endsWith(LineBreak)) {
        FText.append(LineBreak);
        ++FCount;
    }
}
