/*
 * Runs the editor's main window: one edit control shared by a row of tabs. Each tab is backed by
 * an entry of Pages that holds a lower-cased file name, the path as chosen, a modified flag and a
 * line list. The text of the page on show lives in the editor, and that page's list is kept empty.
 * A tab switch moves the text out of the editor into the page being left, then loads the chosen
 * page into the editor. File commands prompt about unsaved pages and write through WritePath. The
 * modified flags feed UpdateSessionEnd, and menu items are re-enabled each time their menu is
 * clicked.
 */
#include "ui/Main.h"
#include "pages/PageTable.h"
#include "platform/Exception.h"
#include "platform/TApplication.h"
#include "platform/TClipboard.h"
#include "platform/TFileIO.h"
#include "platform/TMessageBox.h"
#include "ui/About.h"
#include <QFileInfo>

// Set at the end of the constructor. The destructor clears it only while it still points at that
// form.
TMainForm* MainForm = nullptr;

namespace {

// Alternates a description and its pattern, every field separated by '|'.
const QString FileFilter = QStringLiteral(
    "All files (*.*)|*.*|Text files (*.txt)|*.txt|Pascal files (*.pas)|*.pas");

void ShowFileError(const QString& Text)
{
    MessageBox(QStringLiteral("Error"), Text, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
}

// Where a page is written: the path as chosen while that file exists; a file that does not exist yet is created
// with its own name in small ASCII letters, unless a different file already has that name.
QString WritePath(const QString& Chosen)
{
    const QFileInfo Info(Chosen);
    if (Info.exists() || Info.isSymLink())
        return Chosen;
    // For example, choosing /tmp/Notes.TXT when it does not exist writes /tmp/notes.txt, but keeps
    // /tmp/Notes.TXT if /tmp/notes.txt already exists. A dangling symlink counts as existing,
    // which exists() alone would miss.
    const QString Created = CreatedFileName(Chosen);
    const QFileInfo CreatedInfo(Created);
    return CreatedInfo.exists() || CreatedInfo.isSymLink() ? Chosen : Created;
}

} // namespace

TMainForm::TMainForm()
{
    SetCaption(QStringLiteral("Листарь"));
    SetIcon(QIcon(QStringLiteral(":/WindowIcon.xpm")));
    SetPosition(TPosition::poScreenCenter);

    Memo1 = std::make_unique<TMemo>(this);
    // The single untitled tab matches page 0, which FormCreate sets up.
    TabSet1 = std::make_unique<TTabSet>(this, QStringList{UntitledName});

    MainMenu1 = std::make_unique<TMainMenu>(this);
    FileMenu = MainMenu1->Add(QStringLiteral("&Файл"));
    FileNew = FileMenu->Add(QStringLiteral("Новый"), Qt::CTRL | Qt::Key_N);
    FileOpen = FileMenu->Add(QStringLiteral("&Открыть..."), Qt::CTRL | Qt::Key_O);
    FileClose = FileMenu->Add(QStringLiteral("&Закрыть"));
    N3 = FileMenu->Add(QStringLiteral("-"));
    FileSave = FileMenu->Add(QStringLiteral("&Сохранить"), Qt::CTRL | Qt::Key_S);
    FileSaveAs = FileMenu->Add(QStringLiteral("Сохранить &как..."));
    N2 = FileMenu->Add(QStringLiteral("-"));
    FilePrint = FileMenu->Add(QStringLiteral("&Печать"), Qt::CTRL | Qt::Key_P);
    FilePrintSetup = FileMenu->Add(QStringLiteral("Установка&  принтера..."));
    N1 = FileMenu->Add(QStringLiteral("-"));
    FileExit = FileMenu->Add(QStringLiteral("&выход"));
    EditMenu = MainMenu1->Add(QStringLiteral("&Редактирование"));
    EditCut = EditMenu->Add(QStringLiteral("Вырезать"), Qt::CTRL | Qt::Key_X);
    EditCopy = EditMenu->Add(QStringLiteral("&Копировать"), Qt::CTRL | Qt::Key_C);
    EditPaste = EditMenu->Add(QStringLiteral("&Вставить"), Qt::CTRL | Qt::Key_V);
    OptionsMenu = MainMenu1->Add(QStringLiteral("&Опции"));
    OptionsBackground = OptionsMenu->Add(QStringLiteral("&Фон..."));
    HelpMenu = MainMenu1->Add(QStringLiteral("&Помощь"));
    HelpAbout = HelpMenu->Add(QStringLiteral("&Об авторе..."));
    SetMenu(MainMenu1.get());
    SetClientSize(389, 306);

    FileOpenDialog = std::make_unique<TOpenDialog>();
    FileOpenDialog->SetFilter(FileFilter);
    FileSaveDialog = std::make_unique<TSaveDialog>();
    FileSaveDialog->SetFilter(FileFilter);
    ColorDialog1 = std::make_unique<TColorDialog>();
    SetActiveControl(Memo1->Handle());

    // The handlers are bound once the layout stands, so none runs while it is built.
    OnCreate = [this](TObject* S) { FormCreate(S); };
    OnDestroy = [this](TObject* S) { FormDestroy(S); };
    OnCloseQuery = [this](TObject* S, bool& CanClose) { FormCloseQuery(S, CanClose); };
    Memo1->OnChange = [this](TObject* S) { Memo1Change(S); };
    TabSet1->OnChange = [this](TObject* S, int NewTab, bool& Allow) { TabSet1Change(S, NewTab, Allow); };
    TabSet1->OnClick = [this](TObject* S) { TabSet1Click(S); };
    FileMenu->OnClick = [this](TObject* S) { FileMenuClick(S); };
    FileNew->OnClick = [this](TObject* S) { FileNewClick(S); };
    FileOpen->OnClick = [this](TObject* S) { FileOpenClick(S); };
    FileClose->OnClick = [this](TObject* S) { FileCloseClick(S); };
    FileSave->OnClick = [this](TObject* S) { FileSaveClick(S); };
    FileSaveAs->OnClick = [this](TObject* S) { FileSaveAsClick(S); };
    FileExit->OnClick = [this](TObject* S) { FileExitClick(S); };
    EditMenu->OnClick = [this](TObject* S) { EditMenuClick(S); };
    EditCut->OnClick = [this](TObject* S) { EditCutClick(S); };
    EditCopy->OnClick = [this](TObject* S) { EditCopyClick(S); };
    EditPaste->OnClick = [this](TObject* S) { EditPasteClick(S); };
    OptionsBackground->OnClick = [this](TObject* S) { OptionsBackgroundClick(S); };
    HelpAbout->OnClick = [this](TObject* S) { HelpAboutClick(S); };
    MainForm = this;
}

TMainForm::~TMainForm()
{
    if (MainForm == this)
        MainForm = nullptr;
}

// The page table

void TMainForm::FormCreate(TObject*)
{
    // A page whose Lines is null is a free slot for FileNewClick. Only page 0 is given a list, to
    // match the one tab the constructor made.
    for (TPageRec& Page : Pages) {
        Page.FileName.clear();
        Page.Modified = false;
        Page.Lines.reset();
        Page.Path.clear();
    }
    Pages[0].Lines = std::make_unique<TStringList>();
    Pages[0].FileName = UntitledName;
}

void TMainForm::FormDestroy(TObject*)
{
    for (TPageRec& Page : Pages)
        Page.Lines.reset();
}

void TMainForm::FileNewClick(TObject*)
{
    // Takes the first slot with no line list. When every slot has one, nothing happens.
    for (TPageRec& Page : Pages)
        if (!Page.Lines) {
            Page.Lines = std::make_unique<TStringList>();
            Page.FileName = UntitledName;
            Page.Modified = false;
            TabSet1->Tabs().Add(Page.FileName);
            return;
        }
}

void TMainForm::SetPageFileName(const QString& Name)
{
    // Renames the page of the tab now selected.
    SetPageFileName(TabSet1->TabIndex(), Name);
}

void TMainForm::SetPageFileName(int Index, const QString& Name)
{
    // FileName holds the name with ASCII letters lowered; it is compared with UntitledName and
    // handed to the writers. Path keeps the name exactly as chosen for WritePath. For example,
    // C:/Docs/Report.txt gives FileName c:/docs/report.txt and the tab caption Report.txt.
    Pages[Index].FileName = LowerAscii(Name);
    Pages[Index].Path = Name;
    TabSet1->Tabs().Set(Index, TabCaption(Pages[Index].FileName));
}

bool TMainForm::AllPagesSaved() const
{
    // Unused slots count as saved, since FormCreate cleared their flags.
    for (const TPageRec& Page : Pages)
        if (Page.Modified)
            return false;
    return true;
}

// Called wherever a page's flag may have changed: while any page is unsaved, the desktop is asked not to end the
// session without asking.
void TMainForm::UpdateSessionEnd()
{
    // Skipped while no Application exists.
    if (Application)
        Application->SetEndBlocked(!AllPagesSaved(), QStringLiteral("Unsaved pages"));
}

// Switching and change tracking

void TMainForm::TabSet1Change(TObject*, int NewTab, bool&)
{
    // Each text moves, none is copied: the page shown needs room only for its line index, checked before
    // anything changes.
    const TStringList& Shown = *Pages[NewTab].Lines;
    Memo1->CheckLines(Shown.Text().size(), Shown.Count());
    // The page being left is parked with the editor's count of its lines (counting them again held the loop
    // 0.2 s a gigabyte).
    qsizetype Breaks = 0;
    QByteArray Text = Memo1->TakeText(&Breaks);
    // TabIndex() still names the page being left, since this handler receives the new tab as
    // NewTab.
    Pages[TabSet1->TabIndex()].Lines->SetText(std::move(Text), Breaks);
}

void TMainForm::TabSet1Click(TObject*)
{
    // The editor takes the page's bytes over; its stored lines, never read while it is current, let go of them,
    // so that the page's text is held once.
    TStringList& Lines = *Pages[TabSet1->TabIndex()].Lines;
    Memo1->AssignLines(Lines.Text(), Lines.Count());
    Lines.Clear();
}

void TMainForm::Memo1Change(TObject*)
{
    // Cleared again only by a load, a successful save, or answering No when asked to save.
    Pages[TabSet1->TabIndex()].Modified = true;
    UpdateSessionEnd();
}

// File commands

void TMainForm::OpenPageFile(const QString& Name)
{
    TPageRec& Page = Pages[TabSet1->TabIndex()];
    try {
        // On a read error, nothing of the page record is changed.
        Memo1->LoadFromFile(Name);
    } catch (const EReadError&) {
        ShowFileError(QStringLiteral("Error reading file"));
        return;
    }
    Page.Modified = false;
    UpdateSessionEnd();
    // The editor now holds the file's text, so the stored list is emptied to keep the current
    // page's list empty.
    Page.Lines->Clear();
    SetPageFileName(Name);
}

void TMainForm::SavePage(int Index)
{
    TPageRec& Page = Pages[Index];
    const QString Path = WritePath(Page.Path);
    try {
        // The page on show has its text in the editor and an empty list. Any other page writes its
        // stored lines.
        if (Index == TabSet1->TabIndex())
            Memo1->SaveToFile(Path, Page.FileName);
        else
            WriteFileBytes(Path, Page.Lines->Text(), Page.FileName);
    } catch (const EWriteError&) {
        // A failed write leaves Modified set, and the open, close and quit paths test that flag to
        // stop.
        ShowFileError(QStringLiteral("Error writing file"));
        return;
    }
    // Remembering the resolved path sends later saves to the created file.
    Page.Path = Path;
    Page.Modified = false;
    UpdateSessionEnd();
}

int TMainForm::SavePrompt(int Index)
{
    // Returns the id of the button pressed. The question quotes the tab's caption.
    return MessageBox(QStringLiteral("Warning"), QStringLiteral("Save changes to ") + TabSet1->Tabs()[Index] + u'?',
                      TMsgDlgType::mtWarning, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel});
}

void TMainForm::FileOpenClick(TObject* Sender)
{
    TPageRec& Page = Pages[TabSet1->TabIndex()];
    // If that save fails or its dialog is cancelled, the flag stays set and nothing is opened.
    if (Page.Modified)
        FileSaveClick(Sender);
    if (Page.Modified)
        return;
    if (FileOpenDialog->Execute())
        OpenPageFile(FileOpenDialog->FileName());
}

void TMainForm::FileCloseClick(TObject* Sender)
{
    const int Index = TabSet1->TabIndex();
    TPageRec& Page = Pages[Index];
    if (Page.Modified) {
        // Yes saves through FileSaveClick, which may fail or be cancelled; the check below then
        // keeps the page. No drops the changes.
        switch (SavePrompt(Index)) {
        case idCancel: return;
        case idYes: FileSaveClick(Sender); break;
        default:
            Page.Modified = false;
            UpdateSessionEnd();
            break;
        }
    }
    if (Page.Modified)
        return;
    // The tab stays; only its page is reset to an empty, untitled one.
    Page.Lines->Clear();
    Memo1->Clear();
    Page.FileName = UntitledName;
    Page.Path.clear();
    TabSet1->Tabs().Set(Index, UntitledName);
}

void TMainForm::FileSaveClick(TObject* Sender)
{
    // A page never named goes through the dialog. FileName is compared here, not Path.
    if (Pages[TabSet1->TabIndex()].FileName == UntitledName)
        FileSaveAsClick(Sender);
    else
        SavePage(TabSet1->TabIndex());
}

void TMainForm::FileSaveAsClick(TObject*)
{
    if (!FileSaveDialog->Execute())
        return;
    // The name is set before writing, so a failed write leaves the page renamed with Modified
    // still set.
    SetPageFileName(FileSaveDialog->FileName());
    SavePage(TabSet1->TabIndex());
}

void TMainForm::FileExitClick(TObject*)
{
    Close();
}

void TMainForm::FormCloseQuery(TObject*, bool& CanClose)
{
    CanClose = true;
    // Each modified page is asked about in turn. Cancel only clears CanClose, and the later pages
    // are still asked.
    for (int Index = 0; Index < MaxPages; ++Index) {
        if (!Pages[Index].Modified)
            continue;
        switch (SavePrompt(Index)) {
        case idCancel:
            CanClose = false;
            break;
        case idYes:
            // An untitled page needs a name first; cancelling that dialog leaves the page unsaved.
            if (Pages[Index].FileName != UntitledName)
                SavePage(Index);
            else if (FileSaveDialog->Execute()) {
                SetPageFileName(Index, FileSaveDialog->FileName());
                SavePage(Index);
            }
            break;
        default:
            Pages[Index].Modified = false;
            UpdateSessionEnd();
            break;
        }
    }
    // A save that failed or was cancelled leaves a page modified, which keeps the window open even
    // when Cancel was never pressed.
    if (CanClose)
        CanClose = AllPagesSaved();
}

// Menu states, clipboard, colour

void TMainForm::FileMenuClick(TObject*)
{
    UpdateFileMenu();
}

void TMainForm::EditMenuClick(TObject*)
{
    UpdateEditMenu();
}

void TMainForm::UpdateFileMenu()
{
    // All items are enabled first, so states set on an earlier click do not persist.
    for (int I = 0; I < FileMenu->Count(); ++I)
        FileMenu->Items(I)->SetEnabled(true);
    const TPageRec& Page = Pages[TabSet1->TabIndex()];
    // Save stays enabled only for a modified page that has a name. An untitled page greys it out
    // and leaves Save As.
    if (!Page.Modified)
        FileSave->SetEnabled(false);
    else if (Page.FileName == UntitledName)
        FileSave->SetEnabled(false);
}

void TMainForm::UpdateEditMenu()
{
    for (int I = 0; I < EditMenu->Count(); ++I)
        EditMenu->Items(I)->SetEnabled(true);
    // Cut and Copy need a selection; Paste needs text on the clipboard.
    if (Memo1->SelLength() == 0) {
        EditCut->SetEnabled(false);
        EditCopy->SetEnabled(false);
    }
    if (!Clipboard::HasText())
        EditPaste->SetEnabled(false);
}

void TMainForm::EditCutClick(TObject*)
{
    Memo1->CutToClipboard();
}

void TMainForm::EditCopyClick(TObject*)
{
    Memo1->CopyToClipboard();
}

void TMainForm::EditPasteClick(TObject*)
{
    Memo1->PasteFromClipboard();
}

void TMainForm::OptionsBackgroundClick(TObject*)
{
    // The colour is applied only when the dialog is accepted.
    if (ColorDialog1->Execute())
        Memo1->SetColor(ColorDialog1->Color());
}

void TMainForm::HelpAboutClick(TObject*)
{
    // AboutForm must exist here: it is null until a TAboutForm is constructed and again after that
    // form is destroyed.
    AboutForm->ShowModal();
}
