// The pictures of the toolbar buttons: the program's own small set, drawn
// once on first use, so every window's buttons look alike whatever the
// desktop's icon theme.
#pragma once

#include <QIcon>
#include <QImage>

enum class TToolGlyph : int {
    Expand,
    Collapse,
    SelectAll,
    SelectFiles,
    Refresh,
    FullRefresh,
    Cancel,
    Options,
    Exit,
    CompareContents,
    CopyRight,
    CopyLeft,
    CopyToFolder,
    MoveRight,
    MoveLeft,
    Delete,
    Rename,
    Touch,
    SyncRight,
    SyncLeft,
    Sync,
    Snapshot,
    NewSession,
    EmptySession,
    OpenSession,
    SaveSession,
    SaveSessionAs,
    SessionManager,
    Filters,
    Peek,
    Criteria,
    ShowAll,
    Mismatches,
    Matches,
    NoOrphans,
    MismatchesNoOrphans,
    Orphans,
    LeftNewer,
    RightNewer,
    LeftNewerOrphans,
    RightNewerOrphans,
    ShowExact,
    ShowDifferent,
    ShowLeftOrphans,
    ShowRightOrphans,
    ShowRightNewer,
    ShowLeftNewer,
    Empties,
    Minor,
    TileHorizontal,
    TileVertical,
    Cascade,
    NextWindow,
    PrevWindow,
    Print,
    CopyToClipboard,
    SaveFile,
    Count
};

// 16 by 16 pixels; usable on any thread.
const QImage& ToolGlyphImage(TToolGlyph glyph);
// The same as an icon, for buttons and menu items (main thread).
const QIcon& ToolGlyph(TToolGlyph glyph);
