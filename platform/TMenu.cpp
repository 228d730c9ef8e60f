#include "platform/TMenu.h"
#include "platform/TApplication.h"
#include "platform/TForm.h"
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <array>

namespace {
// A menu item's action. Qt would run it for its shortcut; the dispatch is ours, so that event is dropped.
class TAction : public QAction {
public:
    TAction(const QString& Text, QObject* Parent) : QAction(Text, Parent) {}

protected:
    bool event(QEvent* Event) override
    {
        if (Event->type() == QEvent::Shortcut)
            return true;
        return QAction::event(Event);
    }
};
} // namespace

TMenuItem::TMenuItem(TMenuItem* Parent, QString Caption, QKeyCombination ShortCut)
    : FParent(Parent)
    , FCaption(std::move(Caption))
    , FShortCut(ShortCut)
{
}

bool TMenuItem::Enabled() const
{
    return FAction->isEnabled();
}

void TMenuItem::SetEnabled(bool Enabled)
{
    FAction->setEnabled(Enabled);
}

TMenuItem* TMenuItem::Add(const QString& Caption, QKeyCombination ShortCut)
{
    auto Item = std::unique_ptr<TMenuItem>(new TMenuItem(this, Caption, ShortCut));
    TMenuItem* Raw = Item.get();
    if (Item->IsSeparator()) {
        Raw->FAction = FMenu->addSeparator();
    } else {
        // The text is the caption alone, so that a screen reader names the item by it; the shortcut is the
        // action's, so that the menu shows it beside the caption and the item reports it as its key binding.
        auto* Action = new TAction(Caption, FMenu);
        if (ShortCut.key() != Qt::Key_unknown && ShortCut.toCombined() != 0) {
            Action->setShortcutContext(Qt::WidgetShortcut);
            Action->setShortcut(QKeySequence(ShortCut));
        }
        FMenu->addAction(Action);
        Raw->FAction = Action;
        QObject::connect(Raw->FAction, &QAction::triggered, Raw->FAction,
                         [Raw] { Application->Dispatch([Raw] { Raw->Click(); }); });
    }
    FItems.push_back(std::move(Item));
    return Raw;
}

void TMenuItem::Click()
{
    if (OnClick)
        OnClick(this);
}

// Sees every key press of the application before its receiver does, and hands those meant for the owner's window
// to the shortcut dispatch.
class TMainMenu::TFilter : public QObject {
public:
    explicit TFilter(TMainMenu& Menu) : FMenu(Menu) {}

protected:
    bool eventFilter(QObject* Receiver, QEvent* Event) override
    {
        if (Event->type() != QEvent::KeyPress && Event->type() != QEvent::ShortcutOverride)
            return false;
        auto* Widget = qobject_cast<QWidget*>(Receiver);
        if (!Widget || Widget->window() != FMenu.FOwner->Handle() || QApplication::activeModalWidget())
            return false;
        auto* Key = static_cast<QKeyEvent*>(Event);
        if (Event->type() == QEvent::ShortcutOverride) {
            // Claim the key, so that it arrives as a key press and no Qt shortcut acts on it first.
            if (FMenu.Find(*Key))
                Event->accept();
            return false;
        }
        return FMenu.IsShortCut(*Key);
    }

private:
    TMainMenu& FMenu;
};

TMainMenu::TMainMenu(TForm* Owner)
    : FOwner(Owner)
    , FBar(new QMenuBar(Owner->Handle()))
    , FFilter(std::make_unique<TFilter>(*this))
{
    FBar->setNativeMenuBar(false);
    qApp->installEventFilter(FFilter.get());
}

TMainMenu::~TMainMenu()
{
    if (qApp)
        qApp->removeEventFilter(FFilter.get());
}

TMenuItem* TMainMenu::Add(const QString& Caption)
{
    auto Item = std::unique_ptr<TMenuItem>(new TMenuItem(nullptr, Caption, {}));
    TMenuItem* Raw = Item.get();
    Raw->FMenu = FBar->addMenu(Caption);
    Raw->FAction = Raw->FMenu->menuAction();
    // Every opening of the drop-down, by mouse, by keyboard or by moving along the bar, runs OnClick first.
    QObject::connect(Raw->FMenu, &QMenu::aboutToShow, Raw->FMenu,
                     [Raw] { Application->Dispatch([Raw] { Raw->Click(); }); });
    FItems.push_back(std::move(Item));
    return Raw;
}

int TMainMenu::PhysicalKey(const QKeyEvent& Event)
{
    const int Key = Event.key();
    if (Key <= Qt::Key_Z || Key >= Qt::Key_Escape)
        return Key;
    // A letter of another alphabet: the key's position on a standard keyboard (X11 and evdev key codes) tells
    // which Latin letter it carries.
    static constexpr std::array<std::pair<quint32, int>, 26> Letters{{
        {24, Qt::Key_Q}, {25, Qt::Key_W}, {26, Qt::Key_E}, {27, Qt::Key_R}, {28, Qt::Key_T}, {29, Qt::Key_Y},
        {30, Qt::Key_U}, {31, Qt::Key_I}, {32, Qt::Key_O}, {33, Qt::Key_P}, {38, Qt::Key_A}, {39, Qt::Key_S},
        {40, Qt::Key_D}, {41, Qt::Key_F}, {42, Qt::Key_G}, {43, Qt::Key_H}, {44, Qt::Key_J}, {45, Qt::Key_K},
        {46, Qt::Key_L}, {52, Qt::Key_Z}, {53, Qt::Key_X}, {54, Qt::Key_C}, {55, Qt::Key_V}, {56, Qt::Key_B},
        {57, Qt::Key_N}, {58, Qt::Key_M},
    }};
    for (const auto& [Code, Letter] : Letters)
        if (Event.nativeScanCode() == Code)
            return Letter;
    return Key;
}

TMenuItem* TMainMenu::Find(const QKeyEvent& Event) const
{
    const Qt::KeyboardModifiers Mods = Event.modifiers()
        & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const int Key = PhysicalKey(Event);
    for (const auto& Menu : FItems)
        for (const auto& Item : Menu->FItems)
            if (Item->FShortCut.key() != Qt::Key_unknown && Item->FShortCut.toCombined() != 0
                && Item->FShortCut.key() == Key
                && Item->FShortCut.keyboardModifiers() == Mods)
                return Item.get();
    return nullptr;
}

bool TMainMenu::IsShortCut(const QKeyEvent& Event)
{
    TMenuItem* Item = Find(Event);
    if (!Item)
        return false;
    Application->Dispatch([Item] {
        // The owning menus recompute their items' states, outermost first.
        std::vector<TMenuItem*> Owners;
        for (TMenuItem* P = Item->Parent(); P; P = P->Parent())
            Owners.insert(Owners.begin(), P);
        for (TMenuItem* Owner : Owners)
            Owner->Click();
        if (Item->Enabled())
            Item->Click();
    });
    return true;
}
