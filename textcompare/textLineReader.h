// Reading a comparison's lines: the file lines of a side's list, one by one
// or a block at a time, and each row side's current line with its edits
// applied, as stored, without rebuilding the text.
#pragma once

#include "textDisplayRow.h"
#include "textLineRecord.h"
#include "textLines.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A copy of a record's text and line end, owned by the caller; nullptr for none.
TLineRecordPtr CopyLineRecord(const TLineRecord* record);
// A copy of the list's line; nullptr when there is none or it cannot be had.
TLineRecordPtr CopyListLine(TLineList& list, int32_t index);
// The list's line itself, held by its handle: for a look, without a copy.
TLineRef ListLine(TLineList& list, int32_t index);
// The same, through block, which keeps the list's block from one line to
// the next so a run of lines takes the list's locks once per block.
TLineRef ListLine(TLineList& list, int32_t index, TLineBlock& block);

// A side's current line as the comparison holds it: packed in a record (a
// file line, or the side's edited record) or as edited text.
struct TStoredLine {
    bool Present = false;                // the row holds the side's line, not deleted
    const TLineRecord* Record = nullptr; // the text packed; Text is not used
    std::u16string_view Text;            // the edited text, when there is no record

    // The full text; empty for a line that is not present or cannot be read.
    void GetText(std::u16string& text) const;
};

// Reads the sides' current lines row after row, for a pass over many rows:
// it keeps the block of file lines it read last on each side, so the lines
// of a block cost one hold of the line list. The lists are read through
// their owner's pointers, so it follows sides that are exchanged.
class TRowLineReader {
public:
    TRowLineReader(const std::unique_ptr<TLineList>& left, const std::unique_ptr<TLineList>& right)
        : Lists{&left, &right} {}
    // Good until this reader's next Line, while the row stays as it is.
    TStoredLine Line(const TDisplayNode& node, int32_t side);
    // The units of the block of file lines that holds the side's current
    // line, without reading the block: a superset of the line's own.
    // nullptr when the line is no file line or they are not known. Good
    // until this reader's next Units.
    const TUnitSet* Units(const TDisplayNode& node, int32_t side);
    // Lets go of everything kept: the lists may have been loaded again.
    void Reset();

private:
    TLineList& List(int32_t side) const { return **Lists[static_cast<size_t>(side - 1)]; }
    // nullptr when the line cannot be had.
    const TLineRecord* FileRecord(int32_t side, int32_t index);

    std::array<const std::unique_ptr<TLineList>*, 2> Lists;
    std::array<TLineBlock, 2> Blocks;
    std::array<TBlockUnits, 2> UnitBlocks;
    // The line of a list that keeps no blocks.
    TLineRef Single;
};
