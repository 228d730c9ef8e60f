#pragma once
// What the accessibility tests share: the interface's text of a widget, pieces of text by boundary, a log of the
// events sent, and typing as the user types.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QInputMethodEvent>
#include <QList>
#include <QString>
#include <QTest>

namespace {

QAccessibleTextInterface* TextOf(QWidget* View)
{
    QAccessibleInterface* Interface = QAccessible::queryAccessibleInterface(View);
    return Interface ? Interface->textInterface() : nullptr;
}

// A piece of the text as the interface gives it, with its offsets.
struct TPiece {
    QString Text;
    int Start = -1;
    int End = -1;
};

TPiece Piece(QAccessibleTextInterface* Text, int Side, int Offset, QAccessible::TextBoundaryType Boundary)
{
    TPiece Result;
    if (Side < 0)
        Result.Text = Text->textBeforeOffset(Offset, Boundary, &Result.Start, &Result.End);
    else if (Side == 0)
        Result.Text = Text->textAtOffset(Offset, Boundary, &Result.Start, &Result.End);
    else
        Result.Text = Text->textAfterOffset(Offset, Boundary, &Result.Start, &Result.End);
    return Result;
}

// The events an editor sends while an assistive technology listens.
struct TEventLog {
    struct TEntry {
        QAccessible::Event Type = QAccessible::Event(0);
        int Caret = -1;
        int Position = -1;
        QString Text;
        int SelStart = -1;
        int SelEnd = -1;
    };
    static inline QList<TEntry> Entries;
    static inline QObject* Watched = nullptr;
    static void Handler(QAccessibleEvent* Event)
    {
        if (Event->object() != Watched)
            return;
        TEntry Entry;
        Entry.Type = Event->type();
        switch (Event->type()) {
        case QAccessible::TextInserted: {
            auto* E = static_cast<QAccessibleTextInsertEvent*>(Event);
            Entry.Caret = E->cursorPosition();
            Entry.Position = E->changePosition();
            Entry.Text = E->textInserted();
            break;
        }
        case QAccessible::TextRemoved: {
            auto* E = static_cast<QAccessibleTextRemoveEvent*>(Event);
            Entry.Caret = E->cursorPosition();
            Entry.Position = E->changePosition();
            Entry.Text = E->textRemoved();
            break;
        }
        case QAccessible::TextSelectionChanged: {
            auto* E = static_cast<QAccessibleTextSelectionEvent*>(Event);
            Entry.Caret = E->cursorPosition();
            Entry.SelStart = E->selectionStart();
            Entry.SelEnd = E->selectionEnd();
            break;
        }
        case QAccessible::TextCaretMoved:
            Entry.Caret = static_cast<QAccessibleTextCursorEvent*>(Event)->cursorPosition();
            break;
        default:
            return;
        }
        Entries.append(Entry);
    }
    static QList<QAccessible::Event> Types()
    {
        QList<QAccessible::Event> Result;
        for (const TEntry& Entry : Entries)
            Result.append(Entry.Type);
        return Result;
    }
};

// Types Text into the view: a key for each letter; a character beyond the BMP as an input method's commit, as
// from an emoji picker.
void Type(QWidget* View, const QString& Text)
{
    for (const char32_t Code : Text.toUcs4()) {
        const QString One = QString::fromUcs4(&Code, 1);
        if (Code < 0x10000) {
            QTest::sendKeyEvent(QTest::Click, View, Qt::Key(QChar::toUpper(Code)), One, Qt::NoModifier);
        } else {
            QInputMethodEvent Commit;
            Commit.setCommitString(One);
            QApplication::sendEvent(View, &Commit);
        }
    }
}

} // namespace
