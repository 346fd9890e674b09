// Delete: the selected files and folders of the left, the right or both
// sides go, through the trash where the storage offers it (the Recycle
// preference the local disk reads). The deletion itself, with its questions
// about read-only and system files, is the container's.
#pragma once

#include "opBase.h"

#include <cstdint>
#include <string>

class TOpDelete : public TOpList {
public:
    explicit TOpDelete(TCurrentSession* session);
    ~TOpDelete() override;

    // The main window: the Shift key was down when the command was given.
    static TOpDelete* CreateWithShift(TCurrentSession* session, bool shiftDown);
    // Scripts: 0 none, 1 left only, 2 right only, 3 both.
    static TOpDelete* CreateForSides(TCurrentSession* session, int32_t sideFilter);

    void AddSelectedNode(int32_t row, int32_t sides, bool& stop, TEntryCompare* pair) override;
    void Gather() override;
    void Perform(TOpItem* item) override;
    int64_t ItemWeight(TOpItem* item) override;
    void GetSummaryText(std::string& text) override;
    uint8_t SidesTouchedAfter(TOpItem* item) override;

    bool ShiftDown = false;
    // ConfirmFileDelete is off and something remains: the dialog starts itself.
    bool AutoStart = false;
    int32_t SideFilter = 0;
    std::string LastMessage;
};
