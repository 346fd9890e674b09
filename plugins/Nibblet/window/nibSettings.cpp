/*
 * Keeps one settings record for the plug-in, fills it from the host's store and writes it back,
 * and turns stored colours into drawable ones. Loading resets the record, then reads the host's
 * walk settings and the viewer's own section, each read passing the current field as its fallback.
 * Saving writes the viewer's own values under the same names and leaves the walk settings to the
 * host. Callers get the record by reference, so a change shows at the next read without a reload.
 */
#include "nibSettings.h"

#include "ZVHex.h"
#include "zvPluginBase.h"

namespace {
constexpr const char* Section = "\\Plugins\\Nibblet";
}

TNibbletSettings& NibbletSettings() {
    static TNibbletSettings settings;
    return settings;
}

void LoadWalkSettings(const TSettingsServicesRec* services) {
    TNibbletSettings& s = NibbletSettings();
    TPluginSettingsKey key(services, "\\Settings");
    s.BeepType = key.ReadInteger("BeepType", s.BeepType);
    // Held to 0 to 2, so a stored 7 is used as 2.
    s.WalkMode = std::clamp(key.ReadInteger("WalkMode", s.WalkMode), 0, 2);
    s.WalkBeep = key.ReadBool("WalkBeep", s.WalkBeep);
    s.WalkConfirm = key.ReadBool("WalkConfirm", s.WalkConfirm);
    s.WalkSection = key.ReadBool("WalkSection", s.WalkSection);
}

void LoadNibbletSettings(const TSettingsServicesRec* services) {
    TNibbletSettings& s = NibbletSettings();
    // The reset must come before every read: the fields serve as fallbacks, so without it a value
    // missing from the store would keep what an earlier load or the options page left there.
    s = TNibbletSettings();
    LoadWalkSettings(services);
    TPluginSettingsKey key(services, Section);
    auto colour = [&key](const char* name, uint32_t& value) {
        // The store holds signed numbers, so the system colour 0xFF000008 travels as -16777208 and
        // the casts bring back the same bits.
        value = static_cast<uint32_t>(key.ReadInteger(name, static_cast<int32_t>(value)));
    };
    colour("ExactFGColor", s.ExactFG);
    colour("ExactBGColor", s.ExactBG);
    colour("SelFGColor", s.SelFG);
    colour("SelBGColor", s.SelBG);
    colour("DiffFGColor", s.DiffFG);
    colour("DiffBGColor", s.DiffBG);
    colour("SelDiffFGColor", s.SelDiffFG);
    colour("SelDiffBGColor", s.SelDiffBG);
    s.HorizLines = key.ReadBool("HorizLines", s.HorizLines);
    // Without a stored font the default one stays, and no empty text is parsed.
    if (key.ValueExists("ViewerFont")) TextToFont(key.ReadString("ViewerFont"), s.ViewerFont);
    // A stored 0 would leave no display line, a mode of 7 no runs at all.
    s.BytesPerLine = ClampBytesPerLine(key.ReadInteger("BytesPerLine", s.BytesPerLine));
    s.LineOffsets = key.ReadBool("LineOffsets", s.LineOffsets);
    s.AlignMode = ClampAlignMode(key.ReadInteger("AlignMode", s.AlignMode));
    s.InMemoryLimit = ClampInMemoryLimit(key.ReadInteger("InMemoryLimit", s.InMemoryLimit));
}

void SaveNibbletSettings(const TSettingsServicesRec* services) {
    const TNibbletSettings& s = NibbletSettings();
    TPluginSettingsKey key(services, Section);
    key.WriteInteger("ExactFGColor", static_cast<int32_t>(s.ExactFG));
    key.WriteInteger("ExactBGColor", static_cast<int32_t>(s.ExactBG));
    key.WriteInteger("SelFGColor", static_cast<int32_t>(s.SelFG));
    key.WriteInteger("SelBGColor", static_cast<int32_t>(s.SelBG));
    key.WriteInteger("DiffFGColor", static_cast<int32_t>(s.DiffFG));
    key.WriteInteger("DiffBGColor", static_cast<int32_t>(s.DiffBG));
    key.WriteInteger("SelDiffFGColor", static_cast<int32_t>(s.SelDiffFG));
    key.WriteInteger("SelDiffBGColor", static_cast<int32_t>(s.SelDiffBG));
    key.WriteBool("HorizLines", s.HorizLines);
    key.WriteString("ViewerFont", FontToText(s.ViewerFont));
    key.WriteInteger("BytesPerLine", s.BytesPerLine);
    key.WriteBool("LineOffsets", s.LineOffsets);
    key.WriteInteger("AlignMode", s.AlignMode);
    key.WriteInteger("InMemoryLimit", s.InMemoryLimit);
}

QColor StoredColour(uint32_t colour, const QPalette& palette) {
    // Of the system colours, low byte 8 gives the palette's text colour and any other low byte its
    // base colour.
    if ((colour >> 24) == 0xFF) return (colour & 0xFF) == 8 ? palette.color(QPalette::Text) : palette.color(QPalette::Base);
    // Red sits in the low byte: 0xF2F2FF becomes red 255, green 242, blue 242.
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}
