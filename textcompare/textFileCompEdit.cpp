// The line edits of a text comparison: each edit a step of the history,
// chained into its row side; undo and redo; and saving a side as edited.
#include "textFileComp.h"

#include "entEntries.h"
#include "zvExceptions.h"

#include <algorithm>

// ---- Editing and undo ------------------------------------------------------------

TLineRecord* TFileComparison::NewEditedRecordFor(int32_t side) const {
    // The record brings only the line end. Its text lives in the step that makes it, so a later
    // edit of the line needs no new record. A side without text rules gets CRLF.
    TLineRecord* record = NewEditedLineRecord();
    TTextRules* rules = GetRules(side);
    record->LineEnd = static_cast<uint8_t>(rules ? rules->GetDefaultLineEnd() : leCRLF);
    return record;
}

namespace {

// Fills in what all kinds of step share. The caller adds the text, copied line or record the
// content calls for, and PushStep adds the row, the side and the link to the step before.
std::unique_ptr<TEditNode> NewStep(uint8_t focusSide, uint8_t generation, TEditAction action,
                                   TEditContent content) {
    auto step = std::make_unique<TEditNode>();
    step->FocusSide = focusSide;
    step->Generation = generation;
    step->Action = action;
    step->Content = content;
    return step;
}

// Puts a new edited record on a side that had none; the step that made it
// is its one owner.
void PlaceNewRecord(TDisplayNode& node, int32_t side, TLineRecord* record, TEditNode& step) {
    // A side is 1 or 2 and doubles as its bit in Flags: a node with only side 1 goes from 1 to 3
    // when side 2 gets a record. ClearRecordEverywhere takes the bit off again.
    node.Flags = static_cast<uint8_t>(node.Flags | side);
    (side == 1 ? node.Left : node.Right) = -1;
    (side == 1 ? node.LeftRecord : node.RightRecord) = record;
    // The side had no line, so its chain starts empty; the caller makes the step its head
    // afterwards.
    node.Head(side) = nullptr;
    step.Record = record;
    step.OwnsRecord = true;
}

// The step refers to the side's existing record.
void ReferToRecord(const TDisplayNode& node, int32_t side, TEditNode& step) {
    // An edited record has no line in the file and is named by pointer; a line of the file is
    // named by its index.
    if (TLineRecord* edited = node.GetEditedRecord(side))
        step.SetRecord(edited);
    else
        step.LineIndex = node.GetIndex(side);
}

} // namespace

// Makes the step the newest of its row side. The old head becomes Previous, which is what Undo
// puts back. The history takes the step over and the row keeps a plain pointer to it. Callers hold
// RowLock and have already discarded the redo steps.
void TFileComparison::PushStep(int32_t row, int32_t side, std::unique_ptr<TEditNode> step) {
    TDisplayNode& node = NodeAt(row);
    step->Row = row;
    step->Side = static_cast<uint8_t>(side);
    step->Previous = node.Head(side);
    // Chained into the row only once the history holds it.
    node.Head(side) = &History.Push(std::move(step));
}

// The row and its record stay where they are: deleting only puts an ecDeleted step at the head, so
// undoing it brings the line back. With no line on the side nothing happens, and the redo steps
// survive.
void TFileComparison::DeleteLine(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation,
                                 TEditAction action) {
    TCriticalSectionGuard g(RowLock);
    TDisplayNode& node = NodeAt(row);
    if (!node.HasRecord(side)) return;
    History.DiscardRedoSteps();
    auto step = NewStep(focusSide, generation, action, ecDeleted);
    ReferToRecord(node, side, *step);
    PushStep(row, side, std::move(step));
}

// Gives the file's last line a line end once a new line is placed below it; without one the two
// would be saved as a single line. For example, with 10 file lines and a new record at row 12,
// rows without a file line are passed over until one holds index 9, which is the count less one.
void TFileComparison::EndLastFileLine(int32_t row, int32_t side) {
    auto* list = dynamic_cast<TComparisonLineList*>(GetList(side));
    // Until the list is done its count may still grow, and count - 1 would not be the last line.
    if (!list || list->GetLastLineEnd() != leNone || list->GetCount() == 0 || !list->IsDone()) return;
    for (int32_t r = row - 1; r >= 0; --r) {
        const int32_t index = Rows[static_cast<size_t>(r)]->GetIndex(side);
        if (index < 0) continue;
        if (index == list->GetCount() - 1 && list->HasLine(index)) {
            const TLineEndKind lineEnd = GetRules(side)->GetDefaultLineEnd();
            if (const TLineRef last = list->AcquireLine(index))
                const_cast<TLineRecord*>(last.get())->LineEnd = static_cast<uint8_t>(lineEnd);
            // A block read again takes the last line's end from here.
            list->SetLastLineEnd(lineEnd);
        }
        // The nearest file line above settles it: if that is not the last one, the new line stands
        // in the middle of the file and nothing needs changing.
        return;
    }
}

void TFileComparison::CopyLine(int32_t row, int32_t sourceSide, uint8_t focusSide, uint8_t generation,
                               TEditAction action) {
    TCriticalSectionGuard g(RowLock);
    TDisplayNode& node = NodeAt(row);
    // Sides are 1 and 2, so 3 - side is the other one.
    const int32_t target = 3 - sourceSide;
    // Copying a line that is absent or deleted means deleting the target's. DeleteLine takes
    // RowLock again while it is held here, so the lock must be re-entrant.
    if (!node.HasRecord(sourceSide) || CurrentContent(node, sourceSide) == ecDeleted) {
        DeleteLine(row, target, focusSide, generation, action);
        return;
    }
    History.DiscardRedoSteps();
    auto step = NewStep(focusSide, generation, action, ecCopied);
    const TEditNode* source = node.Head(sourceSide);
    switch (source ? source->Content : ecOriginal) {
    // Edited text exists only in the source's step, so it is copied into the new one. An inserted
    // line becomes ecText here, because the row already exists: with ecInserted, Undo would delete
    // the whole row.
    case ecText:
    case ecInserted:
        step->Content = ecText;
        step->Text = source->Text;
        break;
    case ecCopied:
        // The source side is itself a copy, and CopiedLine counts in the target's own file. If the
        // target's line here is 6 and the source was copied from 6, copying back simply restores
        // the original.
        if (source->CopiedLine == node.GetIndex(target)) {
            step->Content = ecOriginal;
        } else {
            // A copied step's index is looked up in the file of the opposite side, so it cannot
            // name a line of the target's own file. The text is taken instead.
            step->Content = ecText;
            TLineRecordPtr copied = CopyFileLine(target, source->CopiedLine);
            RebuildLine(copied.get(), step->Text);
        }
        break;
    default:
        // The source shows its file line, and the step stays ecCopied: it notes the index, and the
        // text is read from the other file when needed.
        if (node.GetIndex(sourceSide) >= 0) {
            step->CopiedLine = node.GetIndex(sourceSide);
        } else {
            // An edited record shown as it was made: it has no text.
            step->Content = ecText;
        }
        break;
    }
    if (!node.HasRecord(target)) {
        // A source line without a line end passes that on to the new record; otherwise the
        // target's default is used, not the source's own kind.
        TLineRecordPtr sourceRecord = RecordCopy(node, sourceSide);
        TLineRecord* record = NewEditedLineRecord();
        record->LineEnd = static_cast<uint8_t>(
            sourceRecord && sourceRecord->LineEnd == leNone ? leNone : GetRules(target)->GetDefaultLineEnd());
        PlaceNewRecord(node, target, record, *step);
        EndLastFileLine(row, target);
    } else {
        ReferToRecord(node, target, *step);
    }
    PushStep(row, target, std::move(step));
}

void TFileComparison::SetLineText(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation,
                                  std::u16string_view text, TEditAction action) {
    TCriticalSectionGuard g(RowLock);
    TDisplayNode& node = NodeAt(row);
    History.DiscardRedoSteps();
    auto step = NewStep(focusSide, generation, action, ecText);
    step->Text = text;
    if (!node.HasRecord(side))
        PlaceNewRecord(node, side, NewEditedRecordFor(side), *step);
    else
        ReferToRecord(node, side, *step);
    PushStep(row, side, std::move(step));
}

void TFileComparison::InsertLine(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation,
                                 std::u16string_view text, TEditAction action) {
    TCriticalSectionGuard g(RowLock);
    // A row equal to the row count appends. With 5 rows, 9 becomes 5 and -1 becomes 0.
    row = std::clamp(row, 0, static_cast<int32_t>(Rows.size()));
    History.DiscardRedoSteps();
    auto step = NewStep(focusSide, generation, action, ecInserted);
    step->Text = text;
    auto node = std::make_unique<TDisplayNode>();
    node->Kind = lmEdited;
    // The record is placed before the row goes in, but the step is pushed after, since PushStep
    // finds the node by its row number.
    PlaceNewRecord(*node, side, NewEditedRecordFor(side), *step);
    InsertRow(row, std::move(node));
    PushStep(row, side, std::move(step));
}

void TFileComparison::RevertLine(int32_t row, int32_t side, uint8_t focusSide, uint8_t generation,
                                 TEditAction action) {
    TCriticalSectionGuard g(RowLock);
    TDisplayNode& node = NodeAt(row);
    // An edited record has no file line to go back to, so reverting it deletes it.
    if (node.HasEditedRecord(side)) {
        DeleteLine(row, side, focusSide, generation, action);
        return;
    }
    if (node.GetIndex(side) < 0 || !node.Head(side)) return;
    History.DiscardRedoSteps();
    // Reverting is a step of its own on top of the earlier edits, so Undo brings them back.
    auto step = NewStep(focusSide, generation, action, ecOriginal);
    step->LineIndex = node.GetIndex(side);
    PushStep(row, side, std::move(step));
}

// The row noted in the step is tried first. If another step heads that row, all rows are searched
// for the one whose head is this step; -1 means none has it.
int32_t TFileComparison::FindStepRow(const TEditNode* step) const {
    const int32_t count = static_cast<int32_t>(Rows.size());
    if (step->Row >= 0 && step->Row < count && Rows[static_cast<size_t>(step->Row)]->Head(step->Side) == step)
        return step->Row;
    for (int32_t r = 0; r < count; ++r)
        if (Rows[static_cast<size_t>(r)]->Head(step->Side) == step) return r;
    return -1;
}

void TFileComparison::ClearRecordEverywhere(const TLineRecord* record) {
    for (auto& node : Rows)
        for (int32_t side = 1; side <= 2; ++side)
            if (node->GetEditedRecord(side) == record) {
                node->Flags = static_cast<uint8_t>(node->Flags & ~side);
                (side == 1 ? node->LeftRecord : node->RightRecord) = nullptr;
            }
}

bool TFileComparison::Undo(int32_t& row, int32_t& side, int32_t& focusSide) {
    TCriticalSectionGuard g(RowLock);
    TEditNode* step = History.StepBack();
    if (!step) return false;
    row = FindStepRow(step);
    side = step->Side;
    focusSide = step->FocusSide;
    if (row < 0) throw EZVException("Undo fault!");
    TDisplayNode& node = *Rows[static_cast<size_t>(row)];
    // The step before becomes what the row shows, or the untouched line if there was none.
    node.Head(side) = step->Previous;
    step->Previous = nullptr;
    if (step->OwnsRecord) {
        // Rows drop their pointers before the step lets go of the record, or they would point at a
        // record nobody owns.
        if (step->Record->LineNumber == -1) ClearRecordEverywhere(step->Record);
        step->SetRecord(nullptr);
    }
    if (step->Content == ecInserted) {
        // Steps are undone newest first, so later edits on an inserted row are gone by now and
        // both sides must be empty.
        if (node.SidesPresent() != 0) throw EZVException("Undo fault!");
        // Called while the row still exists, so its number is still valid for the handler.
        if (OnRowDeleted) OnRowDeleted(this, row);
        DeleteRow(row);
    }
    return true;
}

bool TFileComparison::Redo(int32_t& row, int32_t& side, int32_t& focusSide) {
    TCriticalSectionGuard g(RowLock);
    TEditNode* step = History.StepForward();
    if (!step) return false;
    row = step->Row;
    side = step->Side;
    focusSide = step->FocusSide;
    if (step->Content == ecInserted) {
        // Undo deleted the inserted row, so a new one is made; its record follows below.
        auto inserted = std::make_unique<TDisplayNode>();
        inserted->Kind = lmEdited;
        row = std::clamp(row, 0, static_cast<int32_t>(Rows.size()));
        step->Row = row;
        InsertRow(row, std::move(inserted));
        if (OnRowInserted) OnRowInserted(this, row);
    }
    TDisplayNode& node = NodeAt(row);
    if (!node.HasRecord(side))
        PlaceNewRecord(node, side, NewEditedRecordFor(side), *step);
    else
        ReferToRecord(node, side, *step);
    // Undo cleared this link, so the step is chained again onto the current head.
    step->Previous = node.Head(side);
    node.Head(side) = step;
    return true;
}

void TFileComparison::CheckSavable(int32_t side) {
    if (!Full) throw EZVException("A quick comparison cannot be saved");
    if (!Aligned) throw EZVException("The files have not been compared in full; the side cannot be saved");
    auto check = [](TLineList* list) {
        auto* full = dynamic_cast<TFullLineList*>(list);
        if (!full || !full->IsDone() || full->Failed())
            throw EZVException("The file could not be read in full; the side cannot be saved");
        if (full->IsStale())
            throw EZVException("The file changed on disk since it was loaded; reload it before saving");
        if (!full->CanReadAllLines())
            throw EZVException("The file can no longer be read in full; reload it before saving");
    };
    check(GetList(side));
    // Copied lines come from the other file.
    for (const auto& node : Rows)
        if (CurrentContent(*node, side) == ecCopied) {
            // One copied row is enough to need the other file. Without any, its state does not
            // matter.
            check(GetList(3 - side));
            break;
        }
}

bool TFileComparison::VisitSavedLines(int32_t side, TLineEndKind saveLineEnd,
                                      const TSavedLineVisitor& visit) {
    const TTextRules* rules = GetRules(side);
    const int32_t other = 3 - side;
    std::u16string text;
    bool copied = false;
    for (int32_t row = 0; row < static_cast<int32_t>(Rows.size()); ++row) {
        const TDisplayNode* node = Rows[static_cast<size_t>(row)].get();
        if (!node->HasRecord(side)) continue;
        TLineRecordPtr record = RecordCopy(*node, side);
        if (!record)
            throw EZVException("Line " + std::to_string(node->GetIndex(side) + 1) + " can no longer be read");
        // A line without an end keeps none for now, whatever end the save uses.
        TLineEndKind lineEnd = record->LineEnd != leNone ? saveLineEnd : leNone;
        const TEditNode* head = node->Head(side);
        const TEditContent content = head ? head->Content : ecOriginal;
        switch (content) {
        case ecOriginal:
            RebuildLine(record.get(), text);
            break;
        case ecDeleted:
            // Goes on to the next row. A break would visit this row with the text left from an
            // earlier one.
            continue;
        case ecCopied: {
            TLineRecordPtr line = CopyFileLine(other, head->CopiedLine);
            if (!line)
                throw EZVException("Line " + std::to_string(head->CopiedLine + 1) + " can no longer be read");
            RebuildLine(line.get(), text);
            copied = true;
            break;
        }
        case ecText:
        case ecInserted:
            text = head->Text;
            break;
        }
        // An edited line on an added record must not run into the next one, so it takes the rules'
        // first line end.
        if (content != ecOriginal && node->HasEditedRecord(side) && lineEnd == leNone)
            lineEnd = rules->GetFirstLineEnd();
        // When saveLineEnd is leNone, each file line keeps its own end: a line read with LF is
        // written with LF.
        if (lineEnd == leNone) lineEnd = static_cast<TLineEndKind>(record->LineEnd);
        visit(row, text, lineEnd);
    }
    return copied;
}

void TFileComparison::GetSavedBytes(int32_t side, const TSavedBytesVisitor& visit) {
    TCriticalSectionGuard g(RowLock);
    CheckSavable(side);
    const TTextRules* rules = GetRules(side);
    if (!rules || !rules->CanEncodeSave()) throw EZVException("The side has no text rules to write it with");
    // The line end SaveSide gives the lines, without changing the rules.
    const TLineEndKind saveLineEnd = GetLineEnding(side) != leNone
                                         ? GetLineEnding(side)
                                         : rules->GetSaveLineEnd();
    const int32_t codePage =
        GetCodePage(side) != MissingSideCodePage ? GetCodePage(side) : rules->GetCodePageInUse();
    // The byte order mark waits in the buffer and goes out with the first line's bytes; after that
    // each visit gets one line.
    std::string bytes = rules->SavedByteOrderMark(codePage);
    std::string line;
    VisitSavedLines(side, saveLineEnd, [&](int32_t row, const std::u16string& text, TLineEndKind lineEnd) {
        rules->EncodeSavedLine(codePage, text, lineEnd, line);
        bytes += line;
        visit(row, bytes);
        bytes.clear();
    });
}

void TFileComparison::SaveSide(int32_t side, TStream& stream, const std::string& fileName) {
    TCriticalSectionGuard g(RowLock);
    CheckSavable(side);
    TTextRules* rules = GetRules(side);
    const int32_t other = 3 - side;
    const bool sideMissing = side == 1 ? LeftMissing : RightMissing;
    const bool otherMissing = side == 1 ? RightMissing : LeftMissing;
    // A missing side has no format of its own and takes the other's. This comes first, so that a
    // code page or line end set for the side itself overrides it below.
    if (sideMissing && !otherMissing) {
        rules->SetCodePageInUse(GetCodePage(other));
        const TTextRules* otherRules = GetRules(other);
        TLineEndKind lineEnd = otherRules ? otherRules->GetSaveLineEnd() : leNone;
        // The other side was never saved: the line end it was read with.
        if (lineEnd == leNone) lineEnd = GetLineEnding(other);
        rules->SetSaveLineEnd(lineEnd);
    }
    if (GetCodePage(side) != MissingSideCodePage) rules->SetCodePageInUse(GetCodePage(side));
    if (GetLineEnding(side) != leNone) rules->SetSaveLineEnd(GetLineEnding(side));
    rules->BeginSave(stream, fileName);
    const bool copied = VisitSavedLines(
        side, rules->GetSaveLineEnd(),
        [&](int32_t, const std::u16string& text, TLineEndKind lineEnd) { rules->WriteLine(text, lineEnd); });
    // Blocks read again while writing may show the file changed on disk:
    // then nothing written may replace it.
    auto* own = dynamic_cast<TFullLineList*>(GetList(side));
    auto* copiedFrom = dynamic_cast<TFullLineList*>(GetList(other));
    if ((own && own->IsStale()) || (copied && copiedFrom && copiedFrom->IsStale()))
        throw EZVException("The file changed on disk since it was loaded; reload it before saving");
    // Reached only if nothing above threw.
    rules->EndSave();
}

void TFileComparison::SaveSideToEntry(int32_t side, TEntry* target) {
    if (!target) throw EZVException("No file to save to");
    {
        // Checked before the target is opened, so a refused save does not touch it. The lock is
        // released in between, which is why SaveSide checks again.
        TCriticalSectionGuard g(RowLock);
        CheckSavable(side);
    }
    // The entry's write stream replaces the file only on Commit.
    std::unique_ptr<TStream> stream = target->OpenWrite();
    SaveSide(side, *stream, target->GetFullPath());
    // An exception from SaveSide skips this, and the target keeps its old content.
    CommitStream(*stream);
}
