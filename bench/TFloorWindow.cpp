#include "bench/TFloorWindow.h"
#include <Qsci/qsciscintilla.h>
#include <QFile>
#include <QMenuBar>
#include <QTabBar>
#include <QVBoxLayout>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TFloorWindow::TFloorWindow()
    : FEditor(new QsciScintilla(this))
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
    QFont Font(QStringLiteral("Courier New"));
    Font.setPixelSize(12);
    Font.setStyleHint(QFont::TypeWriter);
    FEditor->setFont(Font);
    FEditor->setUtf8(true);
    FEditor->setMarginWidth(1, 0);
    // The least the widget can do: no undo history, and no change notifications (QScintilla's own handlers
    // of them would count characters through the whole text).
    FEditor->SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 0);
    FEditor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0);
    Layout->addWidget(FEditor, 1);
    FTabBar->addTab(QStringLiteral("Page"));
    FTabBar->addTab(QStringLiteral("Other"));
    Layout->addWidget(FTabBar);
    resize(389, 306 + Bar->sizeHint().height());
}

void TFloorWindow::Fill(QByteArrayView Text)
{
    FEditor->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    FEditor->SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, static_cast<unsigned long>(Text.size()),
                           Text.data());
}

QByteArray TFloorWindow::Text() const
{
    const auto* Data = static_cast<const char*>(
        FEditor->SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
    return QByteArray(Data, FEditor->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
}

QByteArray ReadWhole(const QString& Path)
{
    const int Fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat Info {};
    if (Fd < 0 || ::fstat(Fd, &Info) != 0) {
        if (Fd >= 0)
            ::close(Fd);
        return {};
    }
    QByteArray Bytes(qsizetype(Info.st_size), Qt::Uninitialized);
    qsizetype Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Got = ::read(Fd, Bytes.data() + Done, size_t(Bytes.size() - Done));
        if (Got <= 0)
            break;
        Done += Got;
    }
    ::close(Fd);
    Bytes.truncate(Done);
    return Bytes;
}
