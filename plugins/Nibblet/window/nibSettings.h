// The byte viewer's settings, shared by all its windows and kept in the
// host's settings store under "\Plugins\Nibblet".
#pragma once

#include "plugUtils.h"
#include "zvPluginApi.h"

#include <QColor>
#include <QPalette>

#include <cstdint>

struct TNibbletSettings {
    // Colours as stored: 0x00BBGGRR, or a system colour with the high byte 0xFF.
    uint32_t ExactFG = 0xFF000008, ExactBG = 0xFF000005; // window text, window
    uint32_t SelFG = 0xFF000008, SelBG = 0xCCFFCC;
    uint32_t DiffFG = 0x0000FF, DiffBG = 0xF2F2FF;
    uint32_t SelDiffFG = 0x0000FF, SelDiffBG = 0xCCFFCC;
    bool HorizLines = false;
    TFontDesc ViewerFont{"Courier New", 9};
    int32_t BytesPerLine = 16;
    bool LineOffsets = false;
    int32_t AlignMode = 2;
    int32_t InMemoryLimit = 2;
    // The host's walk settings, read only.
    int32_t BeepType = 0, WalkMode = 2;
    bool WalkBeep = false, WalkConfirm = true, WalkSection = true;
};

TNibbletSettings& NibbletSettings();
// Defaults, then what the store holds; values outside their ranges are
// pulled into them.
void LoadNibbletSettings(const TSettingsServicesRec* services);
void LoadWalkSettings(const TSettingsServicesRec* services);
void SaveNibbletSettings(const TSettingsServicesRec* services);

// A stored colour as drawn: the system's window text and window colours
// from the palette.
QColor StoredColour(uint32_t colour, const QPalette& palette);
