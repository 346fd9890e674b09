/*
 * Changes the attributes or the modification times of the selected entries, one item at a time, as
 * an operation run by the base list. Gather settles which items take part, and Perform then
 * changes a single entry on the run's thread. For attributes, the three choices become action bits
 * per item, and Perform follows those bits, not the choices. What was done last stays in member
 * fields, from which GetSummaryText builds the closing log line. SidesTouchedAfter tells the run
 * which side is written, so that it can mark and refuse items before Perform.
 */
#include "opAttrib.h"

#include "opSettings.h"
#include "sesCurrent.h"
#include "zvFileAPI.h"
#include "zvLog.h"

namespace {

// Clear and Set are separate bits of TOpItem::Action, so one byte can hold a decision for all
// three attributes.
struct TAttributeBits {
    uint32_t Attribute;
    uint8_t Clear, Set;
    const char* ClearText;
    const char* SetText;
};

// The local arrays of choices and last actions are indexed in step with these rows. A row moved or
// added here needs the same change in those arrays and in the loops that stop at 3.
constexpr TAttributeBits AttributeTable[3] = {
    {FILE_ATTRIBUTE_READONLY, aaClearReadOnly, aaSetReadOnly, "Clear Read-only", "Set Read-only"},
    {FILE_ATTRIBUTE_HIDDEN, aaClearHidden, aaSetHidden, "Clear Hidden", "Set Hidden"},
    {FILE_ATTRIBUTE_ARCHIVE, aaClearArchive, aaSetArchive, "Clear Archive", "Set Archive"},
};

void AppendPart(std::string& text, const char* part) {
    text += part;
    text += ", ";
}

// Text that does not end in the separator stays as it is, so a message without parts is left
// alone.
void CutLastComma(std::string& text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ", ") == 0) text.resize(text.size() - 2);
}

// The per-item share of the byte progress, added however the item ends.
struct TItemWeightOnExit {
    // Runs on early returns and exceptions too. Shallow items are weighed at this same amount per
    // side in ItemWeight, so the bar still reaches its total.
    ~TItemWeightOnExit() { OperationProgress.BytesDone += MinFileProgressBytes; }
};

} // namespace

// ---- TOpAttrib ------------------------------------------------------------------------

TOpAttrib::TOpAttrib(TCurrentSession* session) : TOpList(session) {
    // Any mode but 2 gives each selected side its own item, so Sides is 1 or 2 in the methods
    // below.
    SideMode = 1;
    Shallow = true;
    DialogClass = "TOpAttribDlg";
    CaptionFormat = "Set attributes on %0:d files and %1:d folders...";
}

TOpAttrib::TOpAttrib(TCurrentSession* session, uint8_t readOnly, uint8_t hidden, uint8_t archive)
    : TOpAttrib(session) {
    ReadOnlyChoice = readOnly;
    HiddenChoice = hidden;
    ArchiveChoice = archive;
    ChoicesGiven = true;
}

// The thread calls this class's overrides and uses its fields, so it must end before they go; the
// wait in the base destructor would come too late.
TOpAttrib::~TOpAttrib() {
    WaitFor();
}

void TOpAttrib::Gather() {
    TOpList::Gather();
    for (auto& item : Items)
        SkipIfReadOnly(item.get(), item->Sides);
    // Without given choices no action bits are set here, and Perform changes nothing until
    // ComputeActions has run.
    if (ChoicesGiven)
        ComputeActions();
    else
        DeriveChoices(true, true);
}

// With read-only set, set, clear on three items, the choice goes acSet, acSet, acLeave. A later
// item can't match acLeave, so it stays. If no item qualifies, the choices keep their former
// values.
void TOpAttrib::DeriveChoices(bool left, bool right) {
    uint8_t* choices[3] = {&ReadOnlyChoice, &HiddenChoice, &ArchiveChoice};
    bool first = true;
    for (auto& item : Items) {
        const bool wanted = (item->Sides & 1 && left) || (item->Sides & 2 && right);
        TEntry* entry = item->Entry(item->Sides == 2 ? 2 : 1);
        if (!wanted || !entry) continue;
        const uint32_t attributes = entry->GetAttributes();
        for (int i = 0; i < 3; ++i) {
            const uint8_t has = (attributes & AttributeTable[i].Attribute) ? acSet : acClear;
            if (first)
                *choices[i] = has;
            else if (*choices[i] != has)
                *choices[i] = acLeave;
        }
        // Reached only by an item that was really read, so a passed-over item is not taken as the
        // first state.
        first = false;
    }
}

void TOpAttrib::ComputeActions() {
    const uint8_t choices[3] = {ReadOnlyChoice, HiddenChoice, ArchiveChoice};
    for (auto& item : Items) {
        item->Action = 0;
        TEntry* entry = item->Entry(item->Sides == 2 ? 2 : 1);
        if (!entry) {
            item->Status = isSkipped;
            continue;
        }
        const uint32_t attributes = entry->GetAttributes();
        for (int i = 0; i < 3; ++i) {
            const bool has = attributes & AttributeTable[i].Attribute;
            // Only a real change gets a bit. With read-only and hidden both present and the
            // choices set, clear, leave, Action becomes aaClearHidden alone (0x04).
            if (choices[i] == acSet && !has) item->Action |= AttributeTable[i].Set;
            if (choices[i] == acClear && has) item->Action |= AttributeTable[i].Clear;
        }
        if (item->Action == 0) item->Status = isSkipped;
    }
}

void TOpAttrib::Perform(TOpItem* item) {
    TItemWeightOnExit weight;
    ++OperationProgress.FilesStarted;
    TEntry* entry = item->Entry(item->Sides == 2 ? 2 : 1);
    if (!entry) return;
    uint8_t* last[3] = {&LastReadOnly, &LastHidden, &LastArchive};
    std::string message = "Modified Attributes on " + entry->GetFullPath() + ": ";
    // Read again now, since the entry may have changed after the actions were computed.
    const uint32_t old = entry->GetAttributes();
    uint32_t attributes = old;
    for (int i = 0; i < 3; ++i) {
        const TAttributeBits& bits = AttributeTable[i];
        if (item->Action & bits.Clear) {
            AppendPart(message, bits.ClearText);
            attributes &= ~bits.Attribute;
            *last[i] = acClear;
        } else if (item->Action & bits.Set) {
            AppendPart(message, bits.SetText);
            attributes |= bits.Attribute;
            *last[i] = acSet;
        }
    }
    CutLastComma(message);
    // An entry that already has the wanted state is not written and not counted in FilesDone, but
    // its item still ends as done.
    if (attributes != old) {
        entry->SetAttributes(attributes);
        ++OperationProgress.FilesDone;
    }
    item->Status = isDone;
    LogVerbose(message);
}

void TOpAttrib::GetSummaryText(std::string& text) {
    text.clear();
    const int32_t files = OperationProgress.FilesDone;
    // An empty text makes LogSummary write nothing.
    if (files == 0 || (ReadOnlyChoice == acLeave && HiddenChoice == acLeave && ArchiveChoice == acLeave))
        return;
    text = "Modified Attributes on " + std::to_string(files) + " file(s): ";
    const uint8_t last[3] = {LastReadOnly, LastHidden, LastArchive};
    for (int i = 0; i < 3; ++i) {
        if (last[i] == acSet) AppendPart(text, AttributeTable[i].SetText);
        if (last[i] == acClear) AppendPart(text, AttributeTable[i].ClearText);
    }
    CutLastComma(text);
}

uint8_t TOpAttrib::SidesTouchedAfter(TOpItem* item) {
    return item->Sides;
}

// ---- TOpTouch --------------------------------------------------------------------------

TOpTouch::TOpTouch(TCurrentSession* session, int32_t sideFilter, FILETIME time, int32_t action)
    : TOpList(session), TouchTime(time), SideFilter(sideFilter) {
    Shallow = true;
    DialogClass = "TOpTouchDlg";
    CaptionFormat = "Touching %0:d files and %1:d folders...";
    // Goes through SetAction so that SideMode follows the action.
    SetAction(action);
}

TOpTouch::~TOpTouch() {
    WaitFor();
}

void TOpTouch::SetAction(int32_t action) {
    TouchAction = action;
    SideMode = action == taSetTime ? 1 : 0;
}

void TOpTouch::Gather() {
    TOpList::Gather();
    // Without this privilege, pairs that are not file pairs are skipped, and only file times are
    // set.
    const bool folderTimes = HasRestorePrivilege();
    for (auto& item : Items) {
        if (!folderTimes && !item->Pair->IsFilePair())
            item->Status = isSkipped;
        else
            SkipIfReadOnly(item.get(), item->Sides);
    }
}

void TOpTouch::Perform(TOpItem* item) {
    TItemWeightOnExit weight;
    ++OperationProgress.FilesStarted;
    TEntry* target = item->Entry(item->Sides == 2 ? 2 : 1);
    if (!target) {
        item->Status = isSkipped;
        return;
    }
    if (TouchAction == taSetTime) {
        target->SetModifiedTime(TouchTime);
        // The disk takes local times through a time-zone conversion; what it
        // now shows must be the time chosen, else the item did not get it.
        TContainer* parent = target->Parent;
        // Only containers with capLocalFS are checked; elsewhere the time is taken as set once the
        // call returns.
        if (parent && (parent->GetCapabilities() & capLocalFS)) {
            FILETIME shown = parent->GetEntryModifiedTime(target);
            // A zero time means none is shown; shifting it would make it look like a real one. The
            // unsigned sum also handles a negative offset: 100 plus (2^64 - 30) wraps to 70.
            if (!IsFileTimeZero(shown))
                shown = UInt64ToFileTime(FileTimeToUInt64(shown) +
                                         static_cast<uint64_t>(parent->GetTimeOffset()));
            if (!(shown == TouchTime)) {
                RefreshEntry(target);
                throw EContainerError("Unable to set last modified time on " + target->Name + ": it shows " +
                                      FileTimeToText(shown) + " instead of " + FileTimeToText(TouchTime));
            }
        }
        LastMessage = "Set Timestamp of " + target->GetFullPath() + " to " + FileTimeToText(TouchTime);
    } else {
        // The source side follows from the direction, not from the item's Sides. An item without
        // an entry there is skipped, not failed.
        TEntry* source = item->Entry(TouchAction == taCopyFromLeft ? 1 : 2);
        if (!source) {
            item->Status = isSkipped;
            return;
        }
        target->SetModifiedTime(source->GetModifiedTime());
        LastMessage = "Copied Timestamp from " + source->GetFullPath() + " to " + target->GetFullPath();
    }
    LogVerbose(LastMessage);
    ++OperationProgress.FilesDone;
    item->Status = isDone;
}

void TOpTouch::GetSummaryText(std::string& text) {
    text = CountSummary(OperationProgress.FilesDone, LastMessage, "Successfully Set Timestamps on %d Files");
}

// A copy writes the side opposite its source, so copying from the left marks side 2.
uint8_t TOpTouch::SidesTouchedAfter(TOpItem* item) {
    if (TouchAction == taCopyFromLeft) return 2;
    if (TouchAction == taCopyFromRight) return 1;
    return item->Sides;
}
