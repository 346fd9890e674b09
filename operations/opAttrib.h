// Two small operations on the selected entries themselves: TOpAttrib sets or
// clears the read-only, hidden and archive attributes; TOpTouch sets
// modification times to a chosen time or copies them from the other side.
//
// On the local disk read-only is the write permission, hidden is a name
// that starts with "." (it cannot be changed here: the disk refuses it and
// the item fails) and archive is never set.
#pragma once

#include "opBase.h"
#include "zvTime.h"

#include <string>

// Attribute action bits of TOpItem::Action.
enum : uint8_t {
    aaClearReadOnly = 0x01,
    aaSetReadOnly = 0x02,
    aaClearHidden = 0x04,
    aaSetHidden = 0x08,
    aaClearArchive = 0x10,
    aaSetArchive = 0x20
};

// A choice: 0 clear, 1 set, 2 leave.
enum : uint8_t { acClear = 0, acSet = 1, acLeave = 2 };

class TOpAttrib : public TOpList {
public:
    explicit TOpAttrib(TCurrentSession* session);
    // Choices given with the operation (scripts): the actions follow at once in Gather.
    TOpAttrib(TCurrentSession* session, uint8_t readOnly, uint8_t hidden, uint8_t archive);
    ~TOpAttrib() override;

    void Gather() override;
    void Perform(TOpItem* item) override;
    void GetSummaryText(std::string& text) override;
    uint8_t SidesTouchedAfter(TOpItem* item) override;

    // The choices from the items of the given sides: the first item's state,
    // "leave" as soon as another item differs.
    void DeriveChoices(bool left, bool right);
    // Each item's action bits from the choices; an item that needs none is skipped.
    void ComputeActions();

    uint8_t ReadOnlyChoice = acLeave;
    uint8_t HiddenChoice = acLeave;
    uint8_t ArchiveChoice = acLeave;
    uint8_t LastReadOnly = acLeave;
    uint8_t LastHidden = acLeave;
    uint8_t LastArchive = acLeave;
    bool ChoicesGiven = false;
};

enum TTouchAction : int32_t { taSetTime = 1, taCopyFromLeft = 2, taCopyFromRight = 3 };

class TOpTouch : public TOpList {
public:
    // time: local time, as the dialogs show times.
    TOpTouch(TCurrentSession* session, int32_t sideFilter = 0, FILETIME time = FILETIME{},
             int32_t action = taCopyFromRight);
    ~TOpTouch() override;

    void Gather() override;
    void Perform(TOpItem* item) override;
    void GetSummaryText(std::string& text) override;
    uint8_t SidesTouchedAfter(TOpItem* item) override;
    // Sets TouchAction and the side mode it needs.
    void SetAction(int32_t action);

    int32_t TouchAction = taCopyFromRight;
    FILETIME TouchTime{};
    int32_t SideFilter = 0;
    std::string LastMessage;
};
