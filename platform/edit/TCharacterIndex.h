#pragma once
// The text's lines counted in characters, as an assistive technology counts them: a valid UTF-8 sequence is one
// character, and so is each byte that is not part of one (the units of TextUnits), so CR LF is two. The counts sit
// in a line index of their own beside the buffer's, so that a line's first character, the line of a character and
// the count are O(log n), and a character's byte (or a byte's character) costs at most the part of its line before
// it: the distance from the last answer when that is on the same line and nearer. The buffer keeps the index and
// changes it in the same step as its line starts, before it tells its listeners, so that any of them may ask it.
// Nothing is counted until the first question; from then on each edit costs the bytes it inserts and removes
// (plus, when it splits a line, the shorter of the two parts), never the whole text. A load of the buffer lets
// the counts go; they are counted again on the next question, unless the load brings its own (Count, made
// beside a file's read off the event loop's thread while a screen reader reads). A large text's first count
// may likewise be made elsewhere (Count of the buffer, off the loop's thread) and put in (Adopt).
#include "platform/edit/TLineIndex.h"
#include "platform/edit/TTextBuffer.h"
#include <QByteArray>
#include <QString>
#include <functional>

class TCharacterIndex final {
public:
    TCharacterIndex(const TCharacterIndex&) = delete;
    TCharacterIndex& operator=(const TCharacterIndex&) = delete;

    // Whether anything has been counted since the last load.
    bool Built() const { return FBuilt; }

    qsizetype Count() const { return LineStart(FText->Lines().Count()); }
    // The first character of Line (0 <= Line <= the number of lines; the last is Count()).
    qsizetype LineStart(qsizetype Line) const;
    // The line holding Character; the last line for Count().
    qsizetype LineOf(qsizetype Character) const;
    // The byte where Character starts (0 <= Character <= Count()); and the character that holds the byte at
    // Offset (a byte inside a character gives that character).
    qsizetype ByteOf(qsizetype Character) const;
    qsizetype CharacterOf(qsizetype Offset) const;

    // The characters starting in [From, To) of Text, From a unit boundary.
    static qsizetype CountIn(const TTextBuffer& Text, qsizetype From, qsizetype To);
    // The first character of each of the Lines lines of a text that is not a buffer's (yet), and the count after
    // them, as the index counts a buffer's; Step is told the bytes counted so far after each block.
    static TLineStarts Count(QByteArrayView Text, size_t Lines, const std::function<void(qsizetype Done)>& Step);
    // Likewise of a buffer's text, Step told after each slice (TTextBuffer::Slice). It only reads Text, so it may
    // run on another thread while nothing changes Text.
    static TLineStarts Count(const TTextBuffer& Text, const std::function<void(qsizetype Done)>& Step);
    // Counts of this index's text made by Count (the text unchanged since), kept as if counted at a question.
    void Adopt(TLineStarts&& Starts) const;
    // Bytes as the characters an assistive technology reads: a byte that is not UTF-8, NUL and a non-character
    // each read as U+FFFD.
    static QString Decode(QByteArrayView Bytes);

private:
    friend class TTextBuffer;
    explicit TCharacterIndex(const TTextBuffer& Text) : FText(&Text) {}
    // Told by the buffer. Before an edit that replaces Removed bytes at Offset by others: what Changed needs of
    // the text as it still is. After it, with the line starts changed too and that answer: the counts follow.
    qsizetype Changing(qsizetype Offset, qsizetype Removed) const;
    void Changed(qsizetype Offset, qsizetype Removed, qsizetype Inserted, qsizetype OldStarts);
    // The text was replaced: nothing counted, the memory given back; or counted already (Count's Starts).
    void Drop();
    void Take(TLineStarts&& Starts);
    void Build() const;
    // The start of the unit holding the byte at Offset, Low (a line's start, at or before Offset) the least.
    qsizetype UnitStart(qsizetype Offset, qsizetype Low) const;
    // Keeps a place near the answer Offset = Character on the line starting at LineStart, so that the next
    // question near it (the caret's, after a key) costs the distance from it rather than from the line's start.
    void Mark(qsizetype Offset, qsizetype Character, qsizetype LineStart) const;

    const TTextBuffer* FText;
    mutable TLineIndex FChars;
    mutable bool FBuilt = false;
    struct TMark {
        qsizetype Byte = -1, Character = 0;   // a unit start and the characters before it; none when Byte < 0
    };
    mutable TMark FMark;
};
