// What the file operations read of the user's preferences and of the command
// line. The start-up installs the source; without one (tests, tools) the
// defaults below hold. The dialogs write preferences themselves; the engine
// only reads them, each time an operation asks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

class TSession;

// Synchronisation options of one direction: eleven bytes.
struct TSyncPreset {
    std::array<uint8_t, 7> Actions{}; // indexed by the compare-state bit number
    uint8_t CreateEmpty = 0;
    uint8_t OnlyVisible = 0;
    uint8_t JustSelection = 0;
    uint8_t Defined = 0; // set only by the script's sync command, never stored
    bool operator==(const TSyncPreset&) const = default;
};
static_assert(sizeof(TSyncPreset) == 11);

struct TOperationSettings {
    bool ConfirmFileCopy = true;
    bool ConfirmFileMove = true;
    bool ConfirmFileDelete = true;
    bool ConfirmFolderCreate = true;
    bool ConfirmContentCompare = true;
    bool SafeDeleteConfirm = false;
    bool AudibleNotice = false;
    int32_t BeepType = 0;
    bool CopyACLs = false;
    uint8_t LastCompareType = 2;
    // The command line's read-only switches.
    bool LeftReadOnlySwitch = false;
    bool RightReadOnlySwitch = false;
    TSyncPreset SyncRight{{0, 0, 0, 2, 0, 2, 0}, 1, 0, 0, 0};
    TSyncPreset SyncLeft{{0, 0, 0, 0, 1, 0, 1}, 1, 0, 0, 0};
    // Answers to the questions of an interactive sync: 0 ask, 1 yes to all, 2 no to all.
    uint8_t SyncInteractive = 0;
    // \Snapshot
    bool SnapshotCRC = true;
    bool SnapshotStoreVersion = false;
    bool SnapshotExpandArchives = false;
    bool SnapshotUseFilters = true;
};

using TOperationSettingsSource = std::function<TOperationSettings()>;
void SetOperationSettingsSource(TOperationSettingsSource source);
TOperationSettings OperationSettings();

// Side 1 or 2 is read-only when the session marks it so or the command
// line's switch for it is on.
bool SideReadOnly(const TSession* session, int32_t side);
