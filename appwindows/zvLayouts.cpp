/*
 * Carries window layout between live Qt widgets and a settings store: fonts, toolbar places, menu
 * shortcuts and hidden toolbar items. Loading positions reads a TToolbarPlace per named toolbar,
 * sorts them and adds the toolbars again in that order; saving works out the same records from the
 * present geometry. Menu state travels as pairs of entry name and integer, with shortcut and
 * visibility in separate bits. CollectMenuDefaults takes that list from a form, and its result is
 * handed to both loading and saving, so it should be collected before loading alters the form.
 * Numbers in a tag property decide which items take part.
 */
#include "zvLayouts.h"

#include "zvWindowHelpers.h"

#include <QAction>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

// ---- Fonts

void ApplyFontPreference(const std::string& text, QFont& font) {
    // Empty text counts as "icon". The words are matched exactly, so "Gui" would go to TextToFont
    // as a font description.
    if (text.empty() || text == "icon")
        font = SystemFont(TSystemFont::Icon);
    else if (text == "gui")
        font = SystemFont(TSystemFont::Gui);
    else
        TextToFont(text, font);
}

void ApplyFontPreference(const TFontSpec& spec, QFont& font) {
    font = FontSpecToQFont(spec);
}

// A null object, a missing property and one that is not a number all give 0, which callers take as
// untagged.
int ComponentTag(const QObject* component) {
    if (!component) return 0;
    bool ok = false;
    int tag = component->property(kTagProperty).toInt(&ok);
    return ok ? tag : 0;
}

// ---- Shortcut codes

namespace {

// Modifiers use the top three bits of the 16-bit code and leave the low byte to the key, so the
// parts combine with OR and come apart with a mask.
constexpr uint16_t scShift = 0x2000;
constexpr uint16_t scCtrl = 0x4000;
constexpr uint16_t scAlt = 0x8000;

// Two keys may share a code, and CodeToKey takes the first row that fits: 0x0D reads back as
// Key_Return and 0xBB as Key_Plus. Changing the order of the rows changes what stored shortcuts
// become.
struct TKeyCode {
    int key;
    uint8_t code;
};

// Keys whose virtual-key code is not their character.
constexpr TKeyCode kKeyCodes[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},          {Qt::Key_Return, 0x0D},
    {Qt::Key_Enter, 0x0D},     {Qt::Key_Pause, 0x13},        {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21},       {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},       {Qt::Key_Home, 0x24},         {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},        {Qt::Key_Right, 0x27},        {Qt::Key_Down, 0x28},
    {Qt::Key_Insert, 0x2D},    {Qt::Key_Delete, 0x2E},       {Qt::Key_Asterisk, 0x6A},
    {Qt::Key_Plus, 0xBB},      {Qt::Key_Semicolon, 0xBA},    {Qt::Key_Equal, 0xBB},
    {Qt::Key_Comma, 0xBC},     {Qt::Key_Minus, 0xBD},        {Qt::Key_Period, 0xBE},
    {Qt::Key_Slash, 0xBF},     {Qt::Key_QuoteLeft, 0xC0},    {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_Backslash, 0xDC}, {Qt::Key_BracketRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
};

constexpr int kFunctionKeys = 24; // F1 to F24: codes 0x70 to 0x87

// Letters, digits and function keys go by offset, so F5 gives 0x70 + 4 = 0x74; the others are
// looked up. 0 means the key has no code and so cannot be stored.
uint8_t KeyToCode(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint8_t>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<uint8_t>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key < Qt::Key_F1 + kFunctionKeys)
        return static_cast<uint8_t>(0x70 + (key - Qt::Key_F1));
    for (const TKeyCode& k : kKeyCodes)
        if (k.key == key) return k.code;
    return 0;
}

// The three ranges and the codes in the table do not overlap, so a code has one meaning whichever
// test comes first. A new table row must keep out of the ranges.
int CodeToKey(uint8_t code) {
    if (code >= 'A' && code <= 'Z') return Qt::Key_A + (code - 'A');
    if (code >= '0' && code <= '9') return Qt::Key_0 + (code - '0');
    if (code >= 0x70 && code < 0x70 + kFunctionKeys) return Qt::Key_F1 + (code - 0x70);
    for (const TKeyCode& k : kKeyCodes)
        if (k.code == code) return k.key;
    return 0;
}

} // namespace

// Keeps only the first key press of a sequence. Ctrl+Shift+S becomes 0x53 | 0x2000 | 0x4000 =
// 0x6053; modifiers other than Shift, Ctrl and Alt are dropped.
uint16_t KeySequenceToShortCut(const QKeySequence& keys) {
    if (keys.isEmpty()) return 0;
    QKeyCombination combo = keys[0];
    uint8_t code = KeyToCode(combo.key());
    if (!code) return 0;
    uint16_t sc = code;
    Qt::KeyboardModifiers mods = combo.keyboardModifiers();
    if (mods & Qt::ShiftModifier) sc |= scShift;
    if (mods & Qt::ControlModifier) sc |= scCtrl;
    if (mods & Qt::AltModifier) sc |= scAlt;
    return sc;
}

// The low byte decides: without a known key the result is an empty sequence, whatever modifiers
// are set. 0x8073 splits into 0x8000 and 0x73, which is Alt+F4.
QKeySequence ShortCutToKeySequence(uint16_t shortcut) {
    int key = CodeToKey(static_cast<uint8_t>(shortcut & 0xFF));
    if (!key) return QKeySequence();
    Qt::KeyboardModifiers mods;
    if (shortcut & scShift) mods |= Qt::ShiftModifier;
    if (shortcut & scCtrl) mods |= Qt::ControlModifier;
    if (shortcut & scAlt) mods |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key)));
}

// ---- Toolbar positions

namespace {

// Bounds of stored line and order numbers: far above any real window.
constexpr int32_t kMaxDockRows = 64;
constexpr int32_t kMaxDockPos = 256;
// Where a toolbar was placed by the last load, for saving it while it is hidden.
constexpr const char* kLoadedRowProperty = "zvDockRow";
constexpr const char* kLoadedPosProperty = "zvDockPos";
// The part before the bar becomes the tooltip and the part after it the status tip, which is empty
// here.
const char* const kChevronHint = "More Buttons|";

struct TAreaName {
    Qt::ToolBarArea area;
    const char* name;
};
// The row order is also the sort order given by AreaOrder, and the names are what is written as
// DockedTo, so renaming one makes places stored earlier unreadable.
constexpr TAreaName kAreas[] = {
    {Qt::TopToolBarArea, "Top"},
    {Qt::BottomToolBarArea, "Bottom"},
    {Qt::LeftToolBarArea, "Left"},
    {Qt::RightToolBarArea, "Right"},
};

const char* AreaName(Qt::ToolBarArea area) {
    for (const TAreaName& a : kAreas)
        if (a.area == area) return a.name;
    return "";
}

Qt::ToolBarArea AreaOfName(const std::string& name) {
    for (const TAreaName& a : kAreas)
        if (SameSettingsName(name, a.name)) return a.area;
    return Qt::NoToolBarArea;
}

// The loop bound has to match the number of rows in kAreas; an area outside the table sorts last.
int AreaOrder(Qt::ToolBarArea area) {
    for (int i = 0; i < 4; ++i)
        if (kAreas[i].area == area) return i;
    return 4;
}

TZVSettings* StoreOrGlobal(TZVSettings* store) {
    return store ? store : GlobalSettings;
}

// Avoids a doubled separator: both "A" and "A\" with the name "B" give "A\B".
std::string ChildKey(const std::string& key, const std::string& name) {
    return !key.empty() && key.back() == '\\' ? key + name : key + "\\" + name;
}

// The object name is the key a toolbar is stored under, so toolbars without one are neither loaded
// nor saved.
std::vector<QToolBar*> FormToolbars(QMainWindow* form) {
    std::vector<QToolBar*> list;
    for (QToolBar* tb : form->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        if (!tb->objectName().isEmpty()) list.push_back(tb);
    return list;
}

// Row is the line within the area and pos the order within that line, both counted from 0. The
// toolbar still belongs to its window.
struct TToolbarPlace {
    QToolBar* toolbar;
    Qt::ToolBarArea area;
    int32_t row;
    int32_t pos;
    bool visible;
};

// The default of -1 makes a missing number fail the range test, just as a damaged one does. The
// place is filled in even when the result is false, so the caller must then replace it.
bool ReadPlace(TToolbarPositionStore& positions, QToolBar* tb, TToolbarPlace& place) {
    const std::string name = tb->objectName().toStdString();
    place.toolbar = tb;
    place.area = AreaOfName(positions.ReadString(name, "DockedTo", std::string()));
    place.row = positions.ReadInt(name, "DockRow", -1);
    place.pos = positions.ReadInt(name, "DockPos", -1);
    int32_t visible = positions.ReadInt(name, "Visible", -1);
    place.visible = visible == 1;
    return place.area != Qt::NoToolBarArea && place.row >= 0 && place.row < kMaxDockRows && place.pos >= 0 &&
           place.pos < kMaxDockPos && (visible == 0 || visible == 1);
}

void SetChevronHint(QToolBar* tb) {
    // The overflow button of a toolbar carries this name in Qt.
    if (auto* ext = tb->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
        QString hint = QString::fromLatin1(kChevronHint);
        ext->setToolTip(hint.section('|', 0, 0));
        ext->setStatusTip(hint.section('|', 1));
    }
}

// Lines of one area in the order the main window holds them, each in order.
std::vector<std::vector<QToolBar*>> ShownLines(QMainWindow* form, Qt::ToolBarArea area,
                                               const std::vector<QToolBar*>& toolbars) {
    const bool horizontal = area == Qt::TopToolBarArea || area == Qt::BottomToolBarArea;
    // Toolbars with the same top edge, or left edge in the side areas, share a line: tops of 0, 0
    // and 30 make two lines. The map keeps the lines sorted by that edge.
    std::map<int, std::vector<QToolBar*>> byLine;
    for (QToolBar* tb : toolbars) {
        // isHidden, unlike a negated isVisible, does not drop toolbars merely because their window
        // has not been shown yet.
        if (tb->isHidden() || form->toolBarArea(tb) != area) continue;
        byLine[horizontal ? tb->geometry().top() : tb->geometry().left()].push_back(tb);
    }
    // The main window counts the lines of the bottom and right areas from the window's edge inwards.
    const bool fromEdge = area == Qt::BottomToolBarArea || area == Qt::RightToolBarArea;
    std::vector<std::vector<QToolBar*>> lines;
    for (auto& [coord, line] : byLine) {
        std::sort(line.begin(), line.end(), [&](QToolBar* a, QToolBar* b) {
            return horizontal ? a->geometry().left() < b->geometry().left()
                              : a->geometry().top() < b->geometry().top();
        });
        lines.push_back(line);
    }
    // With bottom toolbars at tops 500 and 530, the one at 530 becomes row 0.
    if (fromEdge) std::reverse(lines.begin(), lines.end());
    return lines;
}

std::vector<TToolbarPlace> CurrentPlaces(QMainWindow* form) {
    const std::vector<QToolBar*> toolbars = FormToolbars(form);
    if (QLayout* layout = form->layout()) layout->activate(); // geometries of a window not yet shown
    std::vector<TToolbarPlace> places;
    for (const TAreaName& a : kAreas) {
        auto lines = ShownLines(form, a.area, toolbars);
        for (size_t row = 0; row < lines.size(); ++row)
            for (size_t pos = 0; pos < lines[row].size(); ++pos)
                places.push_back({lines[row][pos], a.area, int32_t(row), int32_t(pos), true});
        // A hidden toolbar keeps the place it was loaded at, else it follows the shown ones.
        int32_t extra = 0;
        for (QToolBar* tb : toolbars) {
            if (!tb->isHidden() || form->toolBarArea(tb) != a.area) continue;
            bool okRow = false, okPos = false;
            int32_t row = tb->property(kLoadedRowProperty).toInt(&okRow);
            int32_t pos = tb->property(kLoadedPosProperty).toInt(&okPos);
            // Without both remembered numbers the toolbar goes on a line after the shown ones:
            // with two lines shown, the first such toolbar gets row 2, pos 0 and the next row 2,
            // pos 1.
            if (!okRow || !okPos) {
                row = int32_t(lines.size());
                pos = extra++;
            }
            // A toolbar that had no stored place was loaded with row 64, which ReadPlace would
            // reject; clamped to 63 it can be read back next time.
            places.push_back({tb, a.area, std::clamp(row, 0, kMaxDockRows - 1),
                              std::clamp(pos, 0, kMaxDockPos - 1), false});
        }
    }
    return places;
}

} // namespace

// Reads the places first and moves toolbars only afterwards, so a failure while reading cannot
// leave the window half rearranged.
void LoadToolbarPositions(const std::string& windowKey, QMainWindow* form, TZVSettings* store) {
    if (!form) return;
    const std::vector<QToolBar*> toolbars = FormToolbars(form);
    // Done before the store is looked up, so the hint is set even when there are no settings.
    for (QToolBar* tb : toolbars)
        SetChevronHint(tb);
    TZVSettings* s = StoreOrGlobal(store);
    if (!s) return;

    std::vector<TToolbarPlace> places;
    bool anyStored = false;
    try {
        TToolbarPositionStore positions(*s, windowKey);
        // Gives toolbars without a stored place their present order as pos. Their row,
        // kMaxDockRows, is one above the highest row ReadPlace accepts, which puts them last in
        // their area.
        int32_t seq = 0;
        for (QToolBar* tb : toolbars) {
            TToolbarPlace place{};
            const bool stored = s->KeyExists(ChildKey(windowKey, tb->objectName().toStdString())) &&
                                ReadPlace(positions, tb, place);
            if (!stored) {
                // Unknown or damaged: its built place, after the stored toolbars of its area.
                place = {tb, form->toolBarArea(tb), kMaxDockRows, seq, !tb->isHidden()};
            }
            anyStored = anyStored || stored;
            places.push_back(place);
            ++seq;
        }
        positions.Close();
    } catch (const std::exception&) {
        return; // an unreadable store leaves the layout as built
    }
    // Adding the toolbars again here would join them on one line per area, since they all share
    // the row kMaxDockRows.
    if (!anyStored) return;

    // Stable, so toolbars stored with the same area, row and pos keep the order in which the form
    // lists them.
    std::stable_sort(places.begin(), places.end(), [](const TToolbarPlace& a, const TToolbarPlace& b) {
        return std::tuple(AreaOrder(a.area), a.row, a.pos) < std::tuple(AreaOrder(b.area), b.row, b.pos);
    });
    // All are taken out before any goes back, because addToolBar appends to its area and the
    // sorted order then becomes the layout. Removing also hides a toolbar, hence the setVisible
    // below.
    for (const TToolbarPlace& p : places)
        form->removeToolBar(p.toolbar);
    for (size_t i = 0; i < places.size(); ++i) {
        const TToolbarPlace& p = places[i];
        // Only a change of row counts, not its size: rows 0 and 3 give two adjacent lines. The
        // break has to be added before the toolbar that opens the new line.
        if (i > 0 && places[i - 1].area == p.area && places[i - 1].row != p.row)
            form->addToolBarBreak(p.area);
        form->addToolBar(p.area, p.toolbar);
        p.toolbar->setVisible(p.visible);
        // CurrentPlaces reads these back for a hidden toolbar, whose geometry no longer tells its
        // place.
        p.toolbar->setProperty(kLoadedRowProperty, p.row);
        p.toolbar->setProperty(kLoadedPosProperty, p.pos);
    }
}

void SaveToolbarPositions(const std::string& windowKey, QMainWindow* form, TZVSettings* store) {
    TZVSettings* s = StoreOrGlobal(store);
    if (!form || !s) return;
    try {
        // A read-only store is skipped quietly instead of being reported as an error.
        if (s->IsReadOnly()) return;
        const std::vector<TToolbarPlace> places = CurrentPlaces(form);
        TSettingsBatchGuard batch(*s);
        TToolbarPositionStore positions(*s, windowKey);
        for (const TToolbarPlace& p : places) {
            const std::string name = p.toolbar->objectName().toStdString();
            positions.WriteString(name, "DockedTo", AreaName(p.area));
            positions.WriteInt(name, "DockRow", p.row);
            positions.WriteInt(name, "DockPos", p.pos);
            positions.WriteInt(name, "Visible", p.visible ? 1 : 0);
        }
        // Closing and ending the batch happen inside the try, so an exception from either is
        // reported like one from a write.
        positions.Close();
        batch.End();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

// ---- Menu shortcuts and hidden toolbar items

namespace {

// Points into the list, so the result must not be used after an entry is added.
int32_t* FindEntry(TMenuCustomization& list, const std::string& name) {
    for (auto& [n, v] : list)
        if (SameSettingsName(n, name)) return &v;
    return nullptr;
}

// Depth first through a menu's items, stopping within one menu at the stop tag.
template <class Visit> void WalkMenuItems(const QList<QAction*>& items, Visit&& visit, int depth = 0) {
    constexpr int kMaxMenuDepth = 32; // a menu that contains itself must not recurse for ever
    if (depth > kMaxMenuDepth) return;
    for (QAction* item : items) {
        if (ComponentTag(item) == kMenuWalkStopTag) break;
        visit(item);
        if (QMenu* sub = item->menu()) WalkMenuItems(sub->actions(), visit, depth + 1);
    }
}

template <class Visit> void WalkMainMenu(QWidget* form, Visit&& visit) {
    if (auto* bar = form->findChild<QMenuBar*>(QString::fromLatin1(kMainMenuBarName)))
        WalkMenuItems(bar->actions(), visit);
}

// Searches at any depth, unlike FormToolbars, and takes any widget as the form, so toolbars inside
// nested panels are found too.
std::vector<QToolBar*> CustomizableToolbars(QWidget* form) {
    std::vector<QToolBar*> list;
    for (QToolBar* tb : form->findChildren<QToolBar*>())
        if (ComponentTag(tb) == kCustomizableToolbarTag) list.push_back(tb);
    return list;
}

// The component name of a toolbar item: the action's, or for a control the control's.
QString ToolbarItemName(QAction* item) {
    if (!item->objectName().isEmpty()) return item->objectName();
    if (auto* wa = qobject_cast<QWidgetAction*>(item))
        if (QWidget* w = wa->defaultWidget()) return w->objectName();
    return QString();
}

// A tag on the action wins; only an untagged action falls back to the control it wraps. A wrapper
// without a control gives 0.
int ToolbarItemTag(QAction* item) {
    int tag = ComponentTag(item);
    if (tag == 0)
        if (auto* wa = qobject_cast<QWidgetAction*>(item)) tag = ComponentTag(wa->defaultWidget());
    return tag;
}

template <class Visit> void WalkToolbarItems(QWidget* form, Visit&& visit) {
    for (QToolBar* tb : CustomizableToolbars(form)) {
        const bool filterBar = tb->objectName() == QLatin1String(kDisplayFilterBarName);
        for (QAction* item : tb->actions()) {
            if (item->isSeparator()) continue;
            // On the filter bar only items tagged for it are visited; its other buttons are not
            // kept as menu entries.
            if (filterBar && ToolbarItemTag(item) != kDisplayFilterItemTag) continue;
            if (ToolbarItemTag(item) == kToolbarStyleItemTag) continue;
            const QString name = ToolbarItemName(item);
            if (!name.isEmpty()) visit(item, MenuItemEntryName(name.toStdString(), true));
        }
    }
}

} // namespace

TMenuCustomization CollectMenuDefaults(QWidget* form) {
    TMenuCustomization list;
    if (!form) return list;
    WalkMainMenu(form, [&](QAction* item) {
        uint16_t sc = KeySequenceToShortCut(item->shortcut());
        // Items without a positive tag are left out, as they are when loading, and an unnamed item
        // has no key to be stored under.
        if (ComponentTag(item) > 0 && sc != 0 && !item->objectName().isEmpty())
            list.emplace_back(MenuItemEntryName(item->objectName().toStdString(), false), sc);
    });
    WalkToolbarItems(form, [&](QAction* item, const std::string& name) {
        if (item->isVisible()) return;
        // An entry of that name may already hold a shortcut; only its visibility bits are replaced
        // and the shortcut bits stay. Visible items add nothing.
        int32_t* entry = FindEntry(list, name);
        if (!entry) {
            list.emplace_back(name, 0);
            entry = &list.back().second;
        }
        *entry = (*entry & ~kMenuVisibilityMask) | kMenuHidden;
    });
    return list;
}

// The minimum width depends on the caption style and on whether the item has a menu, so this must
// run again after the style changes. Separators and embedded controls are not tool buttons and
// keep their width.
void SetToolbarItemWidths(QToolBar* toolbar) {
    if (!toolbar) return;
    const bool captions = toolbar->toolButtonStyle() == Qt::ToolButtonTextUnderIcon;
    for (QAction* item : toolbar->actions()) {
        if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(item)))
            button->setMinimumWidth(ToolbarItemMinWidth(captions, item->menu() != nullptr));
    }
}

void LoadMenuCustomization(QWidget* form, const TMenuCustomization& defaults, const std::string& windowKey,
                           TZVSettings* store) {
    if (!form) return;
    // Calls the overload without a form, which gives the list that is then applied to the widgets.
    const TMenuCustomization merged = LoadMenuCustomization(defaults, windowKey, store);
    WalkMainMenu(form, [&](QAction* item) {
        if (ComponentTag(item) <= 0) return;
        const int32_t* entry =
            FindMenuEntry(merged, MenuItemEntryName(item->objectName().toStdString(), false));
        // A missing entry clears the shortcut, so the list passed as defaults must hold the form's
        // built-in shortcuts or they are lost.
        item->setShortcut(entry ? ShortCutToKeySequence(uint16_t(*entry & kMenuShortcutMask))
                                : QKeySequence());
    });
    WalkToolbarItems(form, [&](QAction* item, const std::string& name) {
        const int32_t* entry = FindMenuEntry(merged, name);
        // Hides only on the exact hidden value; an item with no entry, or with other visibility
        // bits, is shown.
        item->setVisible(!(entry && (*entry & kMenuVisibilityMask) == kMenuHidden));
    });
    for (QToolBar* tb : CustomizableToolbars(form)) {
        const bool labels = ReadToolbarLabels(windowKey, tb->objectName().toStdString(), store);
        // The style goes first, because SetToolbarItemWidths reads it back from the toolbar.
        tb->setToolButtonStyle(labels ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
        SetToolbarItemWidths(tb);
    }
}

void SaveMenuCustomization(QWidget* form, const TMenuCustomization& defaults, const std::string& windowKey,
                           TZVSettings* store) {
    if (!form) return;
    // CollectMenuDefaults serves here to read the present state of the form, which is passed along
    // with the defaults collected earlier.
    SaveMenuCustomization(defaults, CollectMenuDefaults(form), windowKey, store);
    for (QToolBar* tb : CustomizableToolbars(form))
        WriteToolbarLabels(windowKey, tb->objectName().toStdString(),
                           tb->toolButtonStyle() == Qt::ToolButtonTextUnderIcon, store);
}
