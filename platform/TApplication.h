#pragma once
// The application object: title and icon, the program's windows in the order they were created (the first is the
// main window), the message loop, and Dispatch, the one place where program code called from Qt runs and where
// what it throws is caught and reported.
#include "platform/TObject.h"
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QApplication;
class QTemporaryDir;
class TForm;

class TApplication : public TObject {
public:
    TApplication();   // creates the QApplication; the command line is not read
    ~TApplication() override;   // destroys the forms, the one created last first

    const QString& Title() const { return FTitle; }
    void SetTitle(const QString& Title) { FTitle = Title; }
    QIcon Icon() const;
    void SetIcon(const QIcon& Icon);

    // Creates a form of type T, keeps it until the application ends, and stores it in Ref. The first form
    // created is the main form.
    template <class T> void CreateForm(T*& Ref)
    {
        auto Form = std::make_unique<T>();
        Ref = Form.get();
        Adopt(std::move(Form));
    }
    TForm* MainForm() const { return FMainForm; }
    // Makes Form the main form: closing it ends the program. CreateForm does this for the first form; a form
    // made otherwise (as in tests) is made the main form here.
    void SetMainForm(TForm* Form) { FMainForm = Form; }

    // Shows the main form and runs the message loop until Terminate; returns the exit code, 0.
    int Run();
    // Ends the message loop once the messages already waiting are handled.
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // Runs Handler. The outermost Dispatch catches every error Handler throws and shows the default error report;
    // a nested one lets the error pass on, so that it ends every handler in the chain.
    void Dispatch(const std::function<void()>& Handler) noexcept;
    // The default error report: a box captioned with Title showing Message, with a full stop appended when its
    // last character's code is greater than ".".
    void ShowException(const QString& Message);
    static QString ErrorReportText(const QString& Message);

private:
    void Adopt(std::unique_ptr<TForm> Form);
    void SessionCommitData(class QSessionManager& Manager);

    std::unique_ptr<QTemporaryDir> FSettingsDir;
    std::unique_ptr<QApplication> FApp;
    std::vector<std::unique_ptr<TForm>> FForms;
    TForm* FMainForm = nullptr;
    QString FTitle;
    bool FRunning = false;
    bool FTerminated = false;
};

extern TApplication* Application;
