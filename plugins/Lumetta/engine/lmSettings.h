// The picture viewer's settings: one set for the plug-in, shared by its
// windows (main thread) and its comparisons without window (the host's
// worker threads), kept in the host's settings store under
// "\Plugins\Lumetta".
#pragma once

#include "zvPluginApi.h"

#include <cstdint>
#include <functional>

// The colour value of the system's button face, as stored (0xFF00000F).
constexpr uint32_t ButtonFaceColour = 0xFF00000F;

// Loaded when a viewer is shown, saved when it closes.
struct TLumettaViewerSettings {
    int32_t CompareStyle = 1; // 0 raw difference, 1 tolerance, 2 range, 3 binary operation
    int32_t Tolerance = 25;
    bool SimilarAsExact = false;
    bool AutoStretch = false;
    bool SideBySide = true;
    int32_t AutoMode = 0; // 0 none, 1 AutoSize window, 2 AutoZoom
    int32_t ZoomFactor = 100;
};

// Loaded with the plug-in, saved when the option page is applied. Colours
// as stored: 0x00BBGGRR, or a system colour with the high byte 0xFF.
struct TLumettaColourSettings {
    uint32_t BackgroundColor = ButtonFaceColour;
    uint32_t ExactColor = 0x000000, SimilarColor = 0xFF0000, MismatchColor = 0x0000FF;
    bool ExactScale = false, SimilarScale = false, MismatchScale = false;
    int32_t BinaryOp = 0; // 0 XOR, 1 AND, 2 OR
};

struct TLumettaSettings : TLumettaViewerSettings, TLumettaColourSettings {};

// The right picture's place against the left in the viewers: one for every
// window, used on the main thread only. The comparison without window never
// reads it: it compares at (0, 0).
struct TViewerOffset {
    int32_t X = 0, Y = 0;
};
TViewerOffset& ViewerOffset();

// A copy of the plug-in's present settings, taken under the settings' lock.
TLumettaSettings LumettaSettings();
void SetLumettaSettings(const TLumettaSettings& settings);
// Changes the plug-in's settings in place, under the lock.
void UpdateLumettaSettings(const std::function<void(TLumettaSettings&)>& change);

// Read into settings from the store; values the store lacks keep what
// settings holds, values out of range are pulled into it. Each opens the
// section and closes it on every path.
void ReadViewerSettings(const TSettingsServicesRec* services, TLumettaViewerSettings& settings);
void ReadComparisonSettings(const TSettingsServicesRec* services, TLumettaColourSettings& settings);
void WriteViewerSettings(const TSettingsServicesRec* services, const TLumettaViewerSettings& settings);
void WriteComparisonSettings(const TSettingsServicesRec* services, const TLumettaColourSettings& settings);

// The plug-in's settings from and to the store, by group: a group loaded
// takes its defaults first.
void LoadViewerSettings(const TSettingsServicesRec* services);
void SaveViewerSettings(const TSettingsServicesRec* services);
void LoadComparisonSettings(const TSettingsServicesRec* services);
void SaveComparisonSettings(const TSettingsServicesRec* services);

// The system's button face as red | green << 8 | blue << 16. Worker threads
// read no palette: the window layer sets it once on the main thread.
void SetSystemButtonFace(uint32_t rgb);
// A stored colour as red | green << 8 | blue << 16; a system colour gives the
// button face.
uint32_t ResolveColour(uint32_t stored);
