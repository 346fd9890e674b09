// Helpers shared by every window and dialog: the program font and fonts kept
// as text, a window's placement as text, texts shortened to a width, list
// items drawn as separators, the cursor stack, the default-button snap,
// application-wide event hooks and small control utilities.
#pragma once

#include "zvColorFont.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <string>

class QComboBox;
class QCursor;
class QEvent;
class QFileDialog;
class QFontMetrics;
class QObject;
class QPainter;
class QPalette;
class QWidget;

// ---- Fonts

// The program-wide dialog font; nullptr until SetProgramFont. It lives on the
// heap until FreeProgramFont, so it never outlives the application's fonts.
const QFont* ProgramFont();
void SetProgramFont(const QFont& font);
void FreeProgramFont();
// The form takes the program font, when there is one.
void ApplyProgramFont(QWidget* form);

// The desktop's icon-caption font (the font of item views).
void AssignIconFont(QFont& font);
// The system font a preference names: the icon font at the point size of
// the GUI font, or the GUI font itself. TSystemFont::None gives the GUI font.
QFont SystemFont(TSystemFont which);

// A font value as a QFont. Colour and character set have no place in a
// QFont: FontSpecColor gives the colour; the character set is kept only in
// the value. A size outside 1..kMaxFontPoints keeps the default size.
QFont FontSpecToQFont(const TFontSpec& spec);
// A colour value (0x00BBGGRR) as a QColor and back; the top byte is not read.
QColor ColorToQColor(TColor color);
TColor QColorToColor(const QColor& color);
// A colour of the preferences as Qt's: a system colour as the palette's.
QColor ColorFromTColor(TColor color);
TFontSpec QFontToFontSpec(const QFont& font, TColor color = 0, uint8_t charset = 0);
QColor FontSpecColor(const TFontSpec& spec);
constexpr int32_t kMaxFontPoints = 1000; // far above any readable text; stops absurd stored sizes

// "name;size[;styles[;$colour[;charset]]]" of a font (colour and character
// set passed alongside, as a QFont holds neither).
std::string FontToText(const QFont& font, TColor color = 0, uint8_t charset = 0);
// Reads the fields into font; a field that does not convert ends the reading
// and leaves the font as far as it got.
void TextToFont(const std::string& text, QFont& font);
// Height of one line of text in the font: em height plus a quarter, made even, plus 2.
int FontLineHeight(const QFont& font);
int LineHeightForEmPixels(int emPixels);

// ---- Placement

// Show states and placement flags as the placement text stores them.
enum : int32_t { swHide = 0, swShowNormal = 1, swShowMinimized = 2, swShowMaximized = 3, swMinimize = 6 };
constexpr int32_t wpfRestoreToMaximized = 2;
// Pixels per inch a placement text without that field was saved at.
constexpr int32_t kDefaultPixelsPerInch = 96;
// How much of a window must stay on a screen for its placement to count as visible.
constexpr int32_t kPlacementMargin = 100;

// "left,top,right,bottom,showState,flags,pixelsPerInch" of the form's
// normal (restored) rectangle.
std::string FormPlacementToText(const QWidget* form);
// Restores a FormPlacementToText text into a top-level form. Nothing happens
// when the text was saved at other pixels per inch. A rectangle that would
// fall off every screen is moved onto the nearest one. centre above 0 puts
// the rectangle's middle at that x coordinate.
void RestoreFormPlacement(QWidget* form, const std::string& text, int centre = 0);
// Moves a top-level window, frame included, wholly onto the available area
// of the screen it is mostly on (the nearest when none), shrinking it where
// it is larger.
void KeepWindowOnScreen(QWidget* window);
// Centres a top-level window on its owner, or on the owner's screen without
// one, then keeps it on that screen.
void CentreWindow(QWidget* window, const QWidget* owner);
// From now on every dialog that shows is kept wholly on the screen's
// available area. Installed once, at start-up.
void InstallDialogPlacement();

// The n-th field counted from 1; empty when there are fewer.
std::string GetDelimitedField(int n, const std::string& text, char delimiter);

// Whether rect keeps the margin visible on one of the screens (a rectangle
// in the gap between screens of different sizes is not).
bool PlacementIsOnScreens(const QRect& rect, const QList<QRect>& screens, int captionHeight);
// rect moved onto the area of the screen it overlaps most (nearest when
// none), shrunk to that area where larger.
QRect MoveRectOntoScreens(const QRect& rect, const QList<QRect>& screenAreas);
// Geometries and available areas of the connected screens.
QList<QRect> ScreenGeometries();
QList<QRect> ScreenAvailableAreas();

// ---- Texts to a width

QString EllipsizeText(const QString& text, const QFontMetrics& metrics, int width);
// One line, vertically centred, "&" drawn as is.
void DrawEllipsizedText(QPainter& painter, const QRect& rect, const QString& text, bool rightAligned);
// An ftp URL loses its password, then as needed its user, its port, its
// host and leading folders; other paths lose leading folders. The file name
// always stays.
QString ShortenPathToWidth(const QString& path, const QFontMetrics& metrics, int width);

// ---- Separator items: an item whose text is a single blank is drawn as a line.

void DrawSeparatorListItem(QPainter& painter, const QRect& rect, const QString& text, bool selected,
                           const QPalette& palette, bool comboEditField);

class TSeparatorItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// ---- Cursor stack (main thread only)

void PushCursor(const QCursor& cursor);
// Back to the cursor before the last push; the default cursor when nothing was pushed.
void PopCursor();

// ---- Default button

// Event type of the request to move the pointer to a dialog's default button.
constexpr int MsgSnapToDefaultButton = 1067;
// The desktop's setting to put the pointer on a dialog's default button.
// Linux desktops have none, so it stays off unless a test turns it on.
extern bool SnapToDefaultButton;
// Asks for the pointer to move to the form's default button once the form
// has shown; does nothing while the system setting for that is off.
void SnapCursorToDefaultButton(QWidget* form);
// Moves the pointer to the centre of the first default button found depth
// first among control's children; true when found.
bool MoveCursorToDefaultButton(QWidget* control);

// ---- Application-wide event hooks, called in order until one sets handled.

using TAppMessageHook = void (*)(QObject* receiver, QEvent* event, bool& handled, void* data);
void AddAppMessageHook(TAppMessageHook hook, void* data);
void RemoveAppMessageHook(TAppMessageHook hook, void* data);
int AppMessageHookCount();

// ---- Controls

// Enables or disables the control and shows it on the window colour or the button colour.
void SetEditEnabled(QWidget* edit, bool on);
void SetComboEnabled(QComboBox* combo, bool on);
// The 1-based index of the first "description (masks)" filter whose masks
// match the file's name; 1 when none does.
int FilterIndexForFile(const QStringList& nameFilters, const std::string& fileName);
// Selects the filter that fits the file the dialog holds, else the first.
void SelectDialogFilterIndex(QFileDialog* dialog);
// Keeps the size, type and date columns of the toolkit's own file dialog
// as wide as what they show whenever a folder is listed, the dialog growing
// (within the screen) rather than cutting them.
void FitFileDialogColumns(QFileDialog* dialog);
