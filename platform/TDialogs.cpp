#include "platform/TDialogs.h"
#include "platform/TModalScope.h"
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>

namespace {

// Icons and type names from what the file system says a file is (folder, drive, file, FIFO, device) and from its
// name, never from its content. Qt's own provider reads a file whose name does not tell its type, to draw its
// icon; on a file whose reading blocks (/proc/kmsg, a file behind a lease) the dialog would freeze for good. The
// dialog asks from its own thread too, so the icons are made once, here.
class TFileKindIcons : public QFileIconProvider {
public:
    TFileKindIcons()
        : FFolder(QFileIconProvider::icon(Folder))
        , FFile(QFileIconProvider::icon(File))
        , FDrive(QFileIconProvider::icon(Drive))
    {
    }
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& Info) const override
    {
        if (Info.isRoot())
            return FDrive;
        return Info.isDir() ? FFolder : FFile;
    }
    QString type(const QFileInfo& Info) const override
    {
        if (Info.isDir())
            return QFileIconProvider::type(Info);   // "Folder", "Drive": from the file system alone
        // The kind of a special file from its status, the type of a plain file from its name's extension.
        return QMimeDatabase().mimeTypeForFile(Info, QMimeDatabase::MatchExtension).comment();
    }

private:
    const QIcon FFolder;
    const QIcon FFile;
    const QIcon FDrive;
};

} // namespace

void TFileDialog::SetFilter(const QString& Filter)
{
    const QStringList Parts = Filter.split(u'|');
    FLabels.clear();
    FPatterns.clear();
    for (qsizetype I = 0; I + 1 < Parts.size(); I += 2) {
        FLabels << Parts[I];
        FPatterns << (Parts[I + 1] == u"*.*" ? QStringLiteral("*") : Parts[I + 1]);
    }
}

bool TFileDialog::Execute()
{
    const TModalScope Scope;
    TFileKindIcons Icons;   // outlives the dialog, which asks it until it is gone
    QFileDialog Dialog(Scope.Owner());
    Dialog.setIconProvider(&Icons);
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    Dialog.setWindowModality(Qt::ApplicationModal);
    // Qt reads the patterns from the parentheses at a filter's end and, with details hidden, shows only what
    // stands before them: so each label is shown exactly as given.
    Dialog.setOption(QFileDialog::HideNameFilterDetails);
    QStringList Filters;
    for (qsizetype I = 0; I < FLabels.size(); ++I)
        Filters << FLabels[I] + QStringLiteral(" (") + FPatterns[I] + u')';
    Dialog.setNameFilters(Filters);
    if (FFilterIndex >= 1 && FFilterIndex <= Filters.size())
        Dialog.selectNameFilter(Filters[FFilterIndex - 1]);
    if (FSave) {
        Dialog.setAcceptMode(QFileDialog::AcceptSave);
        Dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        Dialog.setAcceptMode(QFileDialog::AcceptOpen);
        Dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!FFileName.isEmpty())
        Dialog.selectFile(FFileName);
    QString Chosen;
    for (;;) {
        if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
            return false;
        Chosen = Dialog.selectedFiles().constFirst();
        // The folder of a file to be saved must exist; Qt's dialog would accept a name in a missing one.
        const QString Folder = QFileInfo(Chosen).absolutePath();
        if (!FSave || QFileInfo(Folder).isDir())
            break;
        QMessageBox::warning(&Dialog, Dialog.windowTitle(),
                             QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(Folder)));
    }
    FFileName = Chosen;
    // With details hidden, Qt 6.4 gives back the type as shown (the label alone), later versions as set.
    const QString Type = Dialog.selectedNameFilter();
    qsizetype Index = Filters.indexOf(Type);
    if (Index < 0)
        Index = FLabels.indexOf(Type);
    FFilterIndex = Index < 0 ? 1 : int(Index) + 1;
    return true;
}

bool TColorDialog::Execute()
{
    // The custom colours live here for the run; Qt's own list is filled from them and read back only on OK.
    for (int I = 0; I < CustomColorCount; ++I)
        QColorDialog::setCustomColor(I, FCustom[size_t(I)].isValid() ? FCustom[size_t(I)] : QColor(Qt::white));
    const TModalScope Scope;
    QColorDialog Dialog(FColor, Scope.Owner());
    Dialog.setOption(QColorDialog::DontUseNativeDialog);
    Dialog.setWindowModality(Qt::ApplicationModal);
    if (Dialog.exec() != QDialog::Accepted)
        return false;
    FColor = Dialog.selectedColor();
    for (int I = 0; I < CustomColorCount; ++I)
        FCustom[size_t(I)] = QColorDialog::customColor(I);
    return true;
}
