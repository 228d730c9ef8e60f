#pragma once
// The menu bar and its items. A menu-bar item's OnClick runs each time its drop-down is about to show; a leaf's
// OnClick runs when it is chosen. Shortcuts are dispatched here, not by Qt: a key press that matches an item's
// shortcut is taken before any control sees it, the owning menu's OnClick runs first, the item's own only if the
// item is then enabled, and the key is consumed either way.
#include "platform/TObject.h"
#include <QKeyCombination>
#include <QString>
#include <memory>
#include <vector>

class QAction;
class QKeyEvent;
class QMenu;
class QMenuBar;
class TForm;
class TMainMenu;

class TMenuItem : public TObject {
public:
    const QString& Caption() const { return FCaption; }
    QKeyCombination ShortCut() const { return FShortCut; }
    bool Enabled() const;
    void SetEnabled(bool Enabled);
    bool IsSeparator() const { return FCaption == u"-"; }
    int Count() const { return int(FItems.size()); }
    TMenuItem* Items(int Index) const { return FItems[size_t(Index)].get(); }
    TMenuItem* Parent() const { return FParent; }

    // Appends an item to this menu-bar item's drop-down; "-" makes a separator.
    TMenuItem* Add(const QString& Caption, QKeyCombination ShortCut = {});
    // Runs OnClick, when there is one.
    void Click();

    TNotifyEvent OnClick;

    QAction* Action() const { return FAction; }   // the item as Qt shows it
    QMenu* Menu() const { return FMenu; }         // a menu-bar item's drop-down

private:
    friend class TMainMenu;
    TMenuItem(TMenuItem* Parent, QString Caption, QKeyCombination ShortCut);

    TMenuItem* FParent;
    QString FCaption;
    QKeyCombination FShortCut;
    QAction* FAction = nullptr;
    QMenu* FMenu = nullptr;
    std::vector<std::unique_ptr<TMenuItem>> FItems;
};

class TMainMenu : public TObject {
public:
    explicit TMainMenu(TForm* Owner);
    ~TMainMenu() override;

    // Appends a menu-bar item with a drop-down.
    TMenuItem* Add(const QString& Caption);
    int Count() const { return int(FItems.size()); }
    TMenuItem* Items(int Index) const { return FItems[size_t(Index)].get(); }

    // The shortcut dispatch for one key press; true when the key matched an item and was consumed.
    bool IsShortCut(const QKeyEvent& Event);
    // The key of a press as the keyboard's physical key: the same Latin letter whatever the layout.
    static int PhysicalKey(const QKeyEvent& Event);
    // The first item in menu order whose shortcut the press matches, or none.
    TMenuItem* Find(const QKeyEvent& Event) const;

    QMenuBar* Bar() const { return FBar; }

private:
    class TFilter;
    TForm* FOwner;
    QMenuBar* FBar;
    std::unique_ptr<TFilter> FFilter;
    std::vector<std::unique_ptr<TMenuItem>> FItems;
};
