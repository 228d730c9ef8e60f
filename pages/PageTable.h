#pragma once
// The page table: a fixed number of slots, each one page of the editor window. Slots are taken lowest first
// and never given back; tab i of the window's tab strip belongs to slot i.
#include "pages/TStringList.h"
#include <QString>
#include <array>
#include <memory>

struct TPageRec {
    QString FileName;                   // empty: free; UntitledName; or the file's path, ASCII capitals made small
    bool Modified = false;
    std::unique_ptr<TStringList> Lines; // none: free; otherwise the text of the page while it is not shown
    QString Path;                       // the file's path as it was chosen; reading and writing use it
};

inline constexpr int MaxPages = 8;
inline const QString UntitledName = QStringLiteral("Страница");

extern std::array<TPageRec, MaxPages> Pages;

// Name with each ASCII capital A to Z made small; every other character as it is.
QString LowerAscii(const QString& Name);
// The tab caption of a page whose FileName is Name: the part after the last "\", ":" or "/", its first
// 12 characters, the first one made capital when it is an ASCII letter.
QString TabCaption(const QString& FileName);
// The name a file that does not exist yet is created under: its own name (not its folders) in small ASCII letters.
QString CreatedFileName(const QString& Path);
