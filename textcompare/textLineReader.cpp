/*
 * Finds the stored line or the units behind one side of a display row, following edits to the
 * record, the other side's file line or the typed text that now stands there. The last block read
 * is kept for each side, so neighbouring rows are served without asking the list again. Pointers
 * handed out rely on these kept blocks and on Single.
 */
#include "textLineReader.h"

TLineRecordPtr CopyLineRecord(const TLineRecord* record) {
    if (!record) return nullptr;
    return TLineRecordPtr(NewLineRecord(record->LineNumber, static_cast<TLineEndKind>(record->LineEnd),
                                        std::u16string_view(record->Important(), record->ImportantLength),
                                        std::u16string_view(record->Map(), record->MapLength)));
}

TLineRecordPtr CopyListLine(TLineList& list, int32_t index) {
    if (index < 0) return nullptr;
    if (!list.HasLine(index)) return nullptr;
    // Copied at once; the handle keeps the record while it is copied.
    return CopyLineRecord(list.AcquireLine(index).get());
}

TLineRef ListLine(TLineList& list, int32_t index) {
    if (index < 0) return nullptr;
    if (!list.HasLine(index)) return nullptr;
    return list.AcquireLine(index);
}

// The caller keeps block between calls, so indexes inside it need no list access. A block that
// still lacks the index after AcquireHeld leads to a single-line read.
TLineRef ListLine(TLineList& list, int32_t index, TLineBlock& block) {
    if (index < 0) return nullptr;
    if (!block.Holds(index)) {
        block = {};
        if (list.HasLine(index)) block = list.AcquireHeld(index);
        if (!block.Holds(index)) return ListLine(list, index);
    }
    return TLineRef(block.Lines, block.Get(index));
}

void TStoredLine::GetText(std::u16string& text) const {
    if (Record)
        RebuildLine(Record, text);
    else
        text.assign(Text);
}

// Side is 1 or 2. The reader holds the returned record only until that side's block or Single is
// replaced, or Reset is called.
const TLineRecord* TRowLineReader::FileRecord(int32_t side, int32_t index) {
    if (index < 0) return nullptr;
    TLineBlock& block = Blocks[static_cast<size_t>(side - 1)];
    if (block.Holds(index)) return block.Get(index);
    TLineList& list = List(side);
    if (!list.HasLine(index)) return nullptr;
    block = list.AcquireBlock(index);
    if (block.Holds(index)) return block.Get(index);
    Single = list.AcquireLine(index);
    return Single.get();
}

TStoredLine TRowLineReader::Line(const TDisplayNode& node, int32_t side) {
    TStoredLine line;
    if (!node.HasRecord(side)) return line;
    const TEditNode* head = node.Head(side);
    switch (head ? head->Content : ecOriginal) {
    case ecOriginal:
        line.Present = true;
        line.Record = node.GetEditedRecord(side);
        if (!line.Record) line.Record = FileRecord(side, node.GetIndex(side));
        break;
    case ecDeleted:
        break;
    case ecCopied:
        line.Present = true;
        // A copied line comes from the opposite file: 3 - side turns 1 into 2 and 2 into 1.
        line.Record = FileRecord(3 - side, head->CopiedLine);
        break;
    case ecText:
    case ecInserted:
        line.Present = true;
        line.Text = head->Text;
        break;
    }
    return line;
}

// Gives units only for lines that stand as in a file; edited records and typed text yield null.
// The result covers the whole block, not just this line, and is overwritten when that side's block
// is refilled.
const TUnitSet* TRowLineReader::Units(const TDisplayNode& node, int32_t side) {
    if (!node.HasRecord(side)) return nullptr;
    const TEditNode* head = node.Head(side);
    int32_t listSide = side;
    int32_t index = -1;
    switch (head ? head->Content : ecOriginal) {
    case ecOriginal:
        if (node.HasEditedRecord(side)) return nullptr;
        index = node.GetIndex(side);
        break;
    case ecCopied:
        listSide = 3 - side;
        index = head->CopiedLine;
        break;
    default:
        return nullptr;
    }
    if (index < 0) return nullptr;
    TBlockUnits& block = UnitBlocks[static_cast<size_t>(listSide - 1)];
    if (!block.Holds(index) && !List(listSide).GetBlockUnits(index, block)) return nullptr;
    return &block.Units;
}

// Records and units obtained from this reader earlier must no longer be used after this.
void TRowLineReader::Reset() {
    Blocks = {};
    UnitBlocks = {};
    Single.reset();
}
