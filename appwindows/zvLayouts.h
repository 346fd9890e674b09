// The window half of window layouts: the dialog font preference as a font,
// toolbar positions, the user's menu shortcuts and hidden toolbar items and
// the toolbar caption option, read from and applied to Qt menus and toolbars.
// What is stored and how lives in zvShared.
#pragma once

#include "zvShared.h"

#include <QFont>
#include <QKeySequence>

#include <cstdint>
#include <string>

class QMainWindow;
class QObject;
class QToolBar;
class QWidget;

// ---- Fonts

// Empty text or "icon": the icon font at the GUI font's point size; "gui":
// the GUI font (both case-sensitive); any other text: TextToFont.
void ApplyFontPreference(const std::string& text, QFont& font);
void ApplyFontPreference(const TFontSpec& spec, QFont& font);

// ---- Designed markers of menus and toolbars, held as the "tag" property.

constexpr const char* kTagProperty = "tag";
constexpr int kCustomizableToolbarTag = 2;  // a toolbar whose items the user may hide
constexpr int kDisplayFilterItemTag = 7777; // on the display-filter bar, only these items
constexpr int kToolbarStyleItemTag = 7778;  // shown or hidden by its toolbar's style, never by the user
constexpr int kMenuWalkStopTag = 9999;      // the walk of one menu stops at this item
constexpr const char* kMainMenuBarName = "MainMenuBar";
constexpr const char* kDisplayFilterBarName = "DisplayFilterBar";
int ComponentTag(const QObject* component);

// ---- Shortcut codes: the virtual key in the low byte, 0x2000 Shift, 0x4000
// Ctrl, 0x8000 Alt. 0 for no shortcut or a key without a code.
uint16_t KeySequenceToShortCut(const QKeySequence& keys);
QKeySequence ShortCutToKeySequence(uint16_t shortcut);

// ---- Toolbar positions, under windowKey + "\" + each toolbar's name.

// Restores where the toolbars sit (area, line, order) and whether they show.
// A toolbar whose stored values are absent or damaged keeps its place and
// visibility; when none has values the layout is left as built. Sets each
// toolbar's overflow button hint to "More Buttons".
void LoadToolbarPositions(const std::string& windowKey, QMainWindow* form, TZVSettings* store = nullptr);
// Stores them; nothing when the store is read-only; errors go to ReportSettingsError.
void SaveToolbarPositions(const std::string& windowKey, QMainWindow* form, TZVSettings* store = nullptr);

// ---- Menu shortcuts and hidden toolbar items

// The form's current menu shortcuts and hidden toolbar items; called before
// any customisation is applied, it gives the built-in defaults.
TMenuCustomization CollectMenuDefaults(QWidget* form);
// Lays the stored values over the defaults and applies them, with each
// customisable toolbar's caption option.
void LoadMenuCustomization(QWidget* form, const TMenuCustomization& defaults, const std::string& windowKey,
                           TZVSettings* store = nullptr);
// Stores what differs from the defaults, and each toolbar's caption option.
void SaveMenuCustomization(QWidget* form, const TMenuCustomization& defaults, const std::string& windowKey,
                           TZVSettings* store = nullptr);
// Minimum button widths for captions under images; none otherwise.
void SetToolbarItemWidths(QToolBar* toolbar);
