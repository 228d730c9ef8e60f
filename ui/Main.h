/*
 * Declares TMainForm together with the global pointer to it. The editor, the tab strip, the main
 * menu and the three dialogs are held in unique_ptr members and are released along with the form.
 * The menu items are held as raw pointers. The public handlers take the event signature with a
 * Sender argument, and the private helpers work on pages chosen by index.
 */
#pragma once
// The main window: one editor shared by every page, the tab strip along the bottom, the menus and the dialogs.
// Its handlers are thin: the rules live in pages/, the platform's quirks in platform/.
#include "platform/TDialogs.h"
#include "platform/TForm.h"
#include "platform/TMemo.h"
#include "platform/TMenu.h"
#include "platform/TTabSet.h"
#include <memory>

class TMainForm : public TForm {
public:
    TMainForm();
    ~TMainForm() override;

    // These unique_ptr members, like the dialogs below, are destroyed when TMainForm is destroyed.
    std::unique_ptr<TMemo> Memo1;
    std::unique_ptr<TTabSet> TabSet1;
    std::unique_ptr<TMainMenu> MainMenu1;
    // The menu items are raw pointers, so TMainForm's destructor does not free them through these
    // fields.
    TMenuItem* FileMenu;
    TMenuItem* FileNew;
    TMenuItem* FileOpen;
    TMenuItem* FileClose;
    TMenuItem* N3;
    TMenuItem* FileSave;
    TMenuItem* FileSaveAs;
    TMenuItem* N2;
    TMenuItem* FilePrint;
    TMenuItem* FilePrintSetup;
    TMenuItem* N1;
    TMenuItem* FileExit;
    TMenuItem* EditMenu;
    TMenuItem* EditCut;
    TMenuItem* EditCopy;
    TMenuItem* EditPaste;
    TMenuItem* OptionsMenu;
    TMenuItem* OptionsBackground;
    TMenuItem* HelpMenu;
    TMenuItem* HelpAbout;
    std::unique_ptr<TOpenDialog> FileOpenDialog;
    std::unique_ptr<TSaveDialog> FileSaveDialog;
    std::unique_ptr<TColorDialog> ColorDialog1;

    void FormCreate(TObject* Sender);
    void FormDestroy(TObject* Sender);
    // CanClose is passed by reference, so the handler's assignment decides whether the close goes
    // ahead.
    void FormCloseQuery(TObject* Sender, bool& CanClose);
    void Memo1Change(TObject* Sender);
    // NewTab is the index of the tab being selected, and AllowChange, set by reference, can refuse
    // the switch.
    void TabSet1Change(TObject* Sender, int NewTab, bool& AllowChange);
    void TabSet1Click(TObject* Sender);
    void FileMenuClick(TObject* Sender);
    void FileNewClick(TObject* Sender);
    void FileOpenClick(TObject* Sender);
    void FileCloseClick(TObject* Sender);
    void FileSaveClick(TObject* Sender);
    void FileSaveAsClick(TObject* Sender);
    void FileExitClick(TObject* Sender);
    void EditMenuClick(TObject* Sender);
    void EditCutClick(TObject* Sender);
    void EditCopyClick(TObject* Sender);
    void EditPasteClick(TObject* Sender);
    void OptionsBackgroundClick(TObject* Sender);
    void HelpAboutClick(TObject* Sender);

private:
    friend class TBenchHooks;   // bench/ times OpenPageFile and SavePage directly
    void SetPageFileName(const QString& Name);
    void SetPageFileName(int Index, const QString& Name);
    bool AllPagesSaved() const;
    void UpdateSessionEnd();
    void OpenPageFile(const QString& Name);
    void SavePage(int Index);
    int SavePrompt(int Index);
    void UpdateFileMenu();
    void UpdateEditMenu();
};

// This extern only declares the pointer, so exactly one source file must define it.
extern TMainForm* MainForm;
