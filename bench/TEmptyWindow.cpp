#include "bench/TEmptyWindow.h"
#include <QAbstractScrollArea>
#include <QMenuBar>
#include <QTabBar>
#include <QVBoxLayout>

TEmptyWindow::TEmptyWindow()
    : TEmptyWindow(new QAbstractScrollArea)
{
    // Both scroll bars, as the program's editor always shows them.
    FEditor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FEditor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

TEmptyWindow::TEmptyWindow(QAbstractScrollArea* Editor)
    : FEditor(Editor)
    , FTabBar(new QTabBar(this))
{
    setWindowTitle(QStringLiteral("floor"));
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    auto* Bar = new QMenuBar(this);
    for (const char* Title : {"&File", "&Edit", "&Options", "&Help"})
        Bar->addMenu(QString::fromLatin1(Title))->addAction(QStringLiteral("Item"));
    Layout->setMenuBar(Bar);

    // The same font and window size as the program's, so both paint the same.
    FEditor->setFont(EditorFont());
    Layout->addWidget(FEditor, 1);
    FTabBar->addTab(QStringLiteral("Page"));
    FTabBar->addTab(QStringLiteral("Other"));
    Layout->addWidget(FTabBar);
    resize(389, 306 + Bar->sizeHint().height());
}

QFont TEmptyWindow::EditorFont()
{
    QFont Font(QStringLiteral("Courier New"));
    Font.setPixelSize(12);
    Font.setStyleHint(QFont::TypeWriter);
    return Font;
}
