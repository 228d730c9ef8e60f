#include "pages/PageTable.h"

std::array<TPageRec, MaxPages> Pages;

QString LowerAscii(const QString& Name)
{
    QString Result = Name;
    for (QChar& C : Result)
        if (C >= u'A' && C <= u'Z')
            C = QChar(C.unicode() + (u'a' - u'A'));
    return Result;
}

QString TabCaption(const QString& FileName)
{
    qsizetype Start = 0;
    for (qsizetype I = FileName.size(); I > 0; --I) {
        const QChar C = FileName[I - 1];
        if (C == u'\\' || C == u':' || C == u'/') {
            Start = I;
            break;
        }
    }
    // Twelve characters, counted as code points so that a caption never ends in half a character.
    qsizetype End = Start;
    for (int Count = 0; Count < 12 && End < FileName.size(); ++Count)
        End += (FileName[End].isHighSurrogate() && End + 1 < FileName.size()
                && FileName[End + 1].isLowSurrogate()) ? 2 : 1;
    QString Caption = FileName.mid(Start, End - Start);
    if (!Caption.isEmpty() && Caption[0] >= u'a' && Caption[0] <= u'z')
        Caption[0] = QChar(Caption[0].unicode() - (u'a' - u'A'));
    return Caption;
}

QString CreatedFileName(const QString& Path)
{
    const qsizetype Slash = Path.lastIndexOf(u'/');
    return Path.left(Slash + 1) + LowerAscii(Path.mid(Slash + 1));
}
