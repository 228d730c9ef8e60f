#pragma once
// A tab strip whose OnChange runs before the selection moves and may refuse it, and whose OnClick runs after.
// A left-button press on another tab, or a screen reader's press on it, moves the selection, always through
// OnChange and OnClick; appending a tab or changing a caption raises nothing. The strip never takes the focus.
#include "platform/TObject.h"
#include <QString>
#include <functional>

class TForm;

class TTabSet : public TObject {
public:
    using TTabChangeEvent = std::function<void(TObject* Sender, int NewTab, bool& AllowChange)>;

    // The captions, in tab order. A "&" in a caption is shown as it is.
    class TTabs {
    public:
        int Count() const;
        void Add(const QString& Caption);
        QString operator[](int Index) const;
        void Set(int Index, const QString& Caption);

    private:
        friend class TTabSet;
        explicit TTabs(TTabSet& Owner) : FOwner(Owner) {}
        TTabSet& FOwner;
    };

    TTabSet(TForm* Owner, const QStringList& Captions);
    ~TTabSet() override;

    int TabIndex() const;
    TTabs& Tabs() { return FTabs; }
    const TTabs& Tabs() const { return FTabs; }

    TTabChangeEvent OnChange;   // before the move; TabIndex is still the old index
    TNotifyEvent OnClick;       // after the move

    class QTabBar* Handle() const;   // for tests

private:
    class TBar;
    void Select(int NewTab);   // the one path that moves the selection
    void Moved(int NewTab);    // the bar's selection moved; by another path than Select, it goes through Select

    TBar* FBar;
    TTabs FTabs;
    int FShown = 0;            // the tab Select last moved to
    bool FMoving = false;      // while Select, or Moved taking a move back, sets the bar's selection
};
