// The viewers' pages of the options dialog: Folder Viewer and its colours,
// File Viewer and its colours, Next Difference and Fonts, with the previews
// that show the colours and fonts as the windows will.
#include "dlgOptions.h"

#include "sesSessions.h"
#include "zvColorButton.h"
#include "zvLayouts.h"
#include "zvLog.h"
#include "zvTime.h"
#include "zvWindowHelpers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <strings.h>

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Rows drawn by the dialog, of one height.
class TSwatchDelegate : public QStyledItemDelegate {
public:
    // The list is the QObject parent, so the delegate is deleted with the list it paints. The draw
    // callback gets painter, row number, selected flag and rectangle, and nothing from the
    // standard item painting is used.
    TSwatchDelegate(QListWidget* list, std::function<void(QPainter&, int, bool, const QRect&)> draw)
        : QStyledItemDelegate(list), draw_(std::move(draw)) {}
    // Read back through sizeHint, so a new value shows only after the list lays its items out
    // again. SetSwatchRowHeight does both.
    int RowHeight = 16;
    // The save and restore pair keeps the pen and font a callback sets for one row from carrying
    // over into the next.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        draw_(*painter, index.row(), option.state & QStyle::State_Selected, option.rect);
        painter->restore();
    }
    // The height is the same whatever the item's text or font. The callbacks draw into the
    // rectangle they are given, so the width of 100 is only a hint to the list.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(100, RowHeight); }

private:
    std::function<void(QPainter&, int, bool, const QRect&)> draw_;
};

// The unchecked cast is valid only for lists given a TSwatchDelegate. BuildViewers does that for
// MainSwatch and ViewerSwatch, so it has to run before either list's row height is set.
TSwatchDelegate* Delegate(QListWidget* list) {
    return static_cast<TSwatchDelegate*>(list->itemDelegate());
}

// Writing RowHeight tells the view nothing, hence the explicit relayout. The viewport update then
// repaints rows whose geometry did not change, such as after a change of font with the same
// height.
void SetSwatchRowHeight(QListWidget* list, int height) {
    Delegate(list)->RowHeight = height;
    list->doItemsLayout();
    list->viewport()->update();
}

// The first index is the entry in PresetEdit, the second the index in TextStyles, so both orders
// must stay in step with those. PresetChosen feeds each string to TextToTextStyle. The last two
// schemes have identical styles and differ in the stripes and selection colour that PresetChosen
// sets. Column 3 belongs to a style without a preview row of its own.
const char* const PresetStyles[3][5] = {
    {"$000000;$FFFFFF", "$FF0000;$FFF0F0", "$0000FF;$F0F0FF", "$0000FF;$F0F0FF", "$808000;$A8FFFF;I"},
    {"$000000;$FFFFFF", "$FF0000;$FFFFFF", "$0000FF;$FFFFFF", "$0000FF;$FFFFFF", "$808000;$A8FFFF;I"},
    {"$000000;$FFFFFF", "$FF0000;$FFFFFF", "$0000FF;$FFFFFF", "$0000FF;$FFFFFF", "$808000;$A8FFFF;I"},
};
// A TColor holds blue in its high byte and red in its low byte, the reverse of the usual RGB
// order, so 0xFF0000 is pure blue.
constexpr TColor clBlue = 0xFF0000;

// Compare priorities offered: thread priority 2 lower, 3 normal, 4 higher, 6 time-critical.
const uint8_t Priorities[] = {2, 3, 4, 6};

// The preview row of each text style shown (rows 0-3).
int StyleOfRow(int row) {
    // Rows 0, 1 and 2 map to the styles of the same number, and row 3 (Edited Text) maps to style
    // 4. Style 3 can't be edited through the preview, but it is still loaded, saved and set by
    // presets.
    return row == 3 ? 4 : row;
}

} // namespace

// Snaps a height to a multiple of 8 when it lies one below or up to two above it, and leaves other
// heights alone. So 15 gives 16/8*8 = 16, 17 gives 18/8*8 = 16, 18 gives 19/8*8 = 16, while 19 and
// 20 stay as they are.
int TOptionsDlg::SwatchRowHeight(int textHeight) {
    const int r = textHeight % 8;
    return r == 1 || r == 2 || r == 7 ? (textHeight + 1) / 8 * 8 : textHeight;
}

// Creates the controls and connects them but sets no values; LoadViewerPages fills them later.
// Many of the signals connected here also fire when code sets a value, which is why several
// handlers look at loading_ or switching_.
void TOptionsDlg::BuildViewers() {
    // Captures nothing but this, so the copies stored in connections stay valid after the method
    // returns. The helpers below capture locals by reference and may be called only while the
    // pages are being built.
    auto changed = [this] { SomethingChanged(); };
    auto check = [&](QWidget* parent, QLayout* layout, const char* caption) {
        auto* box = new QCheckBox(caption, parent);
        layout->addWidget(box);
        connect(box, &QCheckBox::toggled, this, changed);
        return box;
    };
    // The custom colours are copied into the button as it is pressed, so its dialog starts from
    // the current ones even if another button changed them. They are taken back when that dialog
    // is accepted. What happens when the chosen colour changes is connected by each page
    // separately.
    auto colorButton = [&](QWidget* parent) {
        auto* b = new TWin95ColorButton(parent);
        connect(b, &TWin95ColorButton::pressed, this, [this, b] { LoadCustomColors(b); });
        connect(b, &TWin95ColorButton::ColorDlgOK, this, [this, b] { SaveCustomColors(b); });
        return b;
    };

    // Folder Viewer
    {
        QWidget* page = Page(PageIndex("tsFolderViewerPage"));
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(new QLabel("Filter Presets:", page));
        FilterTemplateEdit = new QPlainTextEdit(page);
        layout->addWidget(FilterTemplateEdit, 1);
        connect(FilterTemplateEdit, &QPlainTextEdit::textChanged, this, changed);
        AutoSaveSessionState = check(page, layout, "Automatically save session display filter and sort order");
        layout->addWidget(new QLabel("Shared Sessions File:", page));
        auto* row = new QHBoxLayout;
        SharedSessionsEdit = new QLineEdit(page);
        auto* browse = new QPushButton("...", page);
        browse->setToolTip("Browse for Shared Sessions File");
        row->addWidget(SharedSessionsEdit, 1);
        row->addWidget(browse);
        layout->addLayout(row);
        // textEdited fires for typing but not for setText, so loading the page raises no change
        // here. The browse handler below uses setText and therefore has to report the change
        // itself.
        connect(SharedSessionsEdit, &QLineEdit::textEdited, this, changed);
        connect(browse, &QPushButton::clicked, this, [this] {
            const QFileInfo info(SharedSessionsEdit->text());
            // The dialog opens in the folder of the current entry with its file name filled in. An
            // entry that ends in a slash has no file name, so "a/b/" starts at "a/b/Shared.xml".
            const QString start = info.path() + "/" + (info.fileName().isEmpty() ? "Shared.xml" : info.fileName());
            QFileDialog dlg(this, QString(), start,
                            "XML files (*.xml);;Binary sessions files (*.zvse);;All files (*.*)");
            // Added by the dialog when the user types a name without an extension, so "Team" comes
            // back as "Team.xml".
            dlg.setDefaultSuffix("xml");
            if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) {
                SharedSessionsEdit->setText(dlg.selectedFiles().first());
                SomethingChanged();
            }
        });
        StripCDReadonlyEdit = check(page, layout, "Remove read-only flag when copying from a CD or DVD");
    }
    // Folder Viewer Colors
    {
        QWidget* page = Page(PageIndex("tsMainColorsPage"));
        auto* layout = new QHBoxLayout(page);
        auto* grid = new QGridLayout;
        layout->addLayout(grid);
        int r = 0;
        // The button parameter is a reference to the member pointer, so the helper fills in the
        // dialog's own field. It also advances r, which the check boxes below go on counting from.
        auto add = [&](const char* caption, TWin95ColorButton*& button, QLabel** label = nullptr) {
            button = colorButton(page);
            auto* l = new QLabel(caption, page);
            if (label) *label = l;
            grid->addWidget(l, r, 0);
            grid->addWidget(button, r, 1);
            ++r;
            // Compares the addresses of the members, not the buttons, to find out which field is
            // being filled. The log colour does not appear in the sample list, so it reports a
            // change without repainting that list.
            if (&button != &LogColorBtn)
                connect(button, &TWin95ColorButton::ColorChange, this, [this] { MainColorChanged(); });
            else
                connect(button, &TWin95ColorButton::ColorChange, this, changed);
        };
        add("Matching Files:", MatchingColorBtn);
        add("Newer/Different Files:", NewerColorBtn);
        add("Older Files:", OlderColorBtn);
        add("Orphan Files:", OrphanColorBtn);
        add("Filtered Files:", OlderThanColorBtn);
        add("Folder Info:", FolderColorBtn);
        add("Background Color:", MainBGColorBtn);
        add("Selected Line:", MainSelectionColorBtn);
        // This label is kept in a member because EnableViewerControls hides it together with its
        // button when stripes are off.
        add("Stripe Color:", MainStripeColorBtn, &MainStripeLabel);
        add("Log Color:", LogColorBtn);
        MainStripesEdit = new QCheckBox("Use Stripes", page);
        ColoredFoldersEdit = new QCheckBox("Color folders to reflect contents", page);
        grid->addWidget(MainStripesEdit, r++, 0, 1, 2);
        grid->addWidget(ColoredFoldersEdit, r++, 0, 1, 2);
        // After the last increment r is the first unused row. Giving it the stretch makes it take
        // the spare height and keeps the controls packed at the top.
        grid->setRowStretch(r, 1);
        for (QCheckBox* box : {MainStripesEdit, ColoredFoldersEdit})
            connect(box, &QCheckBox::toggled, this, [this] { MainColorChanged(); });
        MainSwatch = new QListWidget(page);
        MainSwatch->setItemDelegate(new TSwatchDelegate(
            MainSwatch, [this](QPainter& p, int row, bool sel, const QRect& rect) { DrawMainSwatch(p, row, sel, rect); }));
        // The order is fixed by DrawMainSwatch, which treats row 0 as the folder and uses the row
        // number to look up the colour of rows 1 to 5. A new sample needs an entry there too.
        for (const char* name : {"Sample Folder", "MatchingFile.txt", "NewerFile.txt", "OlderFile.txt", "OrphanFile.txt",
                                 "FilteredFile.txt"})
            MainSwatch->addItem(name);
        layout->addWidget(MainSwatch, 1);
    }
    // File Viewer
    {
        QWidget* page = Page(PageIndex("tsFileViewerPage"));
        auto* layout = new QVBoxLayout(page);
        auto* context = new QGroupBox("Number of Context Lines ", page);
        auto* contextLayout = new QHBoxLayout(context);
        ContextLinesEdit = new QSpinBox(context);
        // QSpinBox clamps what setValue gives it, so a stored value outside 1 to 99 is shown as
        // the nearest limit and written back that way on apply.
        ContextLinesEdit->setRange(1, 99);
        contextLayout->addWidget(ContextLinesEdit);
        contextLayout->addStretch(1);
        layout->addWidget(context);
        connect(ContextLinesEdit, &QSpinBox::valueChanged, this, [this] {
            // valueChanged also fires when code sets the value, so changes made while switching_
            // is set are not counted as edits.
            if (!switching_) SomethingChanged();
        });
        auto* misc = new QGroupBox("Miscellaneous Options ", page);
        auto* miscLayout = new QVBoxLayout(misc);
        SaveViewerStateEdit = check(misc, miscLayout, "Save viewer state");
        OpenToFirstDiffEdit = check(misc, miscLayout, "Open to first difference");
        auto* indent = new QHBoxLayout;
        indent->addWidget(new QLabel("Indent uses", misc));
        IndentCharEdit = new QComboBox(misc);
        IndentCharEdit->addItems({"Tabs", "Spaces"});
        indent->addWidget(IndentCharEdit);
        indent->addStretch(1);
        miscLayout->addLayout(indent);
        // activated fires only for a choice made by the user, so setCurrentIndex during loading
        // goes unreported. The other combo boxes on these pages rely on the same thing.
        connect(IndentCharEdit, &QComboBox::activated, this, changed);
        layout->addWidget(misc);
        auto* copy = new QGroupBox("When Copying Both Sides to Clipboard ", page);
        auto* copyLayout = new QVBoxLayout(copy);
        CopyBothSideBySideEdit = new QRadioButton("Use side-by-side layout, with tab separator", copy);
        CopyBothOverUnderEdit = new QRadioButton("Use over/under layout", copy);
        // Radio buttons with the same parent exclude each other, and this group box holds just
        // these two. Switching toggles both, so the change is reported twice.
        for (QRadioButton* b : {CopyBothSideBySideEdit, CopyBothOverUnderEdit}) {
            copyLayout->addWidget(b);
            connect(b, &QRadioButton::toggled, this, changed);
        }
        layout->addWidget(copy);
        auto* form = new QFormLayout;
        PriorityEdit = new QComboBox(page);
        // The entries match Priorities by position. Adding or moving one means changing that table
        // as well, since loading and applying convert by index.
        PriorityEdit->addItems({"Low", "Normal", "High", "Real-time"});
        connect(PriorityEdit, &QComboBox::activated, this, changed);
        form->addRow("Comparison priority:", PriorityEdit);
        AsWebPageEdit = new QLineEdit(page);
        connect(AsWebPageEdit, &QLineEdit::textEdited, this, changed);
        form->addRow("View as Web Page Associations:", AsWebPageEdit);
        layout->addLayout(form);
        layout->addStretch(1);
    }
    // File Viewer Colors
    {
        QWidget* page = Page(PageIndex("tsViewColorsPage"));
        auto* layout = new QVBoxLayout(page);
        auto* top = new QHBoxLayout;
        layout->addLayout(top);
        auto* left = new QVBoxLayout;
        top->addLayout(left, 1);
        left->addWidget(new QLabel("Select an item to change its color:", page));
        ViewerSwatch = new QListWidget(page);
        ViewerSwatch->setItemDelegate(new TSwatchDelegate(
            ViewerSwatch, [this](QPainter& p, int row, bool sel, const QRect& rect) { DrawViewerSwatch(p, row, sel, rect); }));
        // The row number decides the style, the controls shown and the way the row is painted.
        // Angle brackets mark the part drawn in the row's own style and are not drawn themselves.
        // The two empty items stand for missing lines, which are painted without using the item
        // text.
        for (const char* text : {"Matching Text", "Unimportant <Difference>", "Important <Difference>", "Edited Text", "",
                                 ""})
            ViewerSwatch->addItem(text);
        left->addWidget(ViewerSwatch, 1);
        auto* grid = new QGridLayout;
        top->addLayout(grid);
        TextLabel = new QLabel("Matching:", page);
        grid->addWidget(TextLabel, 0, 0, 1, 2);
        int r = 1;
        auto add = [&](const char* caption, TWin95ColorButton*& button) {
            button = colorButton(page);
            auto* label = new QLabel(caption, page);
            // EnableViewerControls finds these labels by object name, for example "LabelText:"
            // with its colon. Rewording a caption without changing the lookup makes findChild
            // return null, which is then dereferenced.
            label->setObjectName(QString("Label") + caption);
            grid->addWidget(label, r, 0);
            grid->addWidget(button, r, 1);
            ++r;
        };
        add("Text:", ViewerFGColorBtn);
        add("Background:", ViewerBGColorBtn);
        BoldBtn = new QPushButton("Bold", page);
        ItalicBtn = new QPushButton("Italic", page);
        // Without this a push button has no lasting state, and toggled, which carries the style
        // change, would not fire on a click.
        BoldBtn->setCheckable(true);
        ItalicBtn->setCheckable(true);
        grid->addWidget(BoldBtn, r, 0);
        grid->addWidget(ItalicBtn, r++, 1);
        add("Not Different:", NotDifferentColorBtn);
        auto* missing = new QLabel("Missing Lines:", page);
        missing->setObjectName("MissingLabel");
        grid->addWidget(missing, r++, 0, 1, 2);
        CrosshatchEdit = new QRadioButton("Crosshatch", page);
        SolidColorEdit = new QRadioButton("Solid Color", page);
        grid->addWidget(CrosshatchEdit, r++, 0, 1, 2);
        // The row is not advanced here, so the colour button created next lands beside Solid Color
        // in column 1.
        grid->addWidget(SolidColorEdit, r, 0);
        MissingColorBtn = colorButton(page);
        grid->addWidget(MissingColorBtn, r++, 1);
        grid->setRowStretch(r, 1);
        auto* bottom = new QGridLayout;
        layout->addLayout(bottom);
        ViewerSelectedColorBtn = colorButton(page);
        bottom->addWidget(new QLabel("Selected Line:", page), 0, 0);
        bottom->addWidget(ViewerSelectedColorBtn, 0, 1);
        ViewerStripesEdit = new QCheckBox("Use stripes on alternating lines", page);
        bottom->addWidget(ViewerStripesEdit, 1, 0, 1, 2);
        auto* stripeLabel = new QLabel("Stripe Color:", page);
        stripeLabel->setObjectName("ViewerStripeLabel");
        ViewerStripeColorBtn = colorButton(page);
        bottom->addWidget(stripeLabel, 2, 0);
        bottom->addWidget(ViewerStripeColorBtn, 2, 1);
        PresetEdit = new QComboBox(page);
        PresetEdit->addItems({"Default", "Classic", "Greenbar"});
        bottom->addWidget(new QLabel("Preset schemes:", page), 0, 2);
        bottom->addWidget(PresetEdit, 0, 3);
        bottom->setColumnStretch(4, 1);

        // Fires when the selection moves to another row, by the user or by code, but not when the
        // same row is set again. Code that needs a refresh regardless calls ViewerRowChanged
        // directly.
        connect(ViewerSwatch, &QListWidget::currentRowChanged, this, [this] { ViewerRowChanged(); });
        // The numbers passed by these four connections select the field ViewerStyleChanged writes:
        // 0 foreground, 1 background, 2 bold, 3 italic.
        connect(ViewerFGColorBtn, &TWin95ColorButton::ColorChange, this, [this] { ViewerStyleChanged(0); });
        connect(ViewerBGColorBtn, &TWin95ColorButton::ColorChange, this, [this] { ViewerStyleChanged(1); });
        connect(BoldBtn, &QPushButton::toggled, this, [this] { ViewerStyleChanged(2); });
        connect(ItalicBtn, &QPushButton::toggled, this, [this] { ViewerStyleChanged(3); });
        // These colours belong to the whole viewer, not to the selected row. They are not copied
        // into TextStyles; painting and applying read them from the controls.
        for (TWin95ColorButton* b : {ViewerSelectedColorBtn, ViewerStripeColorBtn, NotDifferentColorBtn, MissingColorBtn})
            connect(b, &TWin95ColorButton::ColorChange, this, [this] { ViewerColorsChanged(); });
        connect(ViewerStripesEdit, &QCheckBox::toggled, this, [this] { ViewerColorsChanged(); });
        for (QRadioButton* b : {CrosshatchEdit, SolidColorEdit})
            connect(b, &QRadioButton::toggled, this, [this] { ViewerColorsChanged(); });
        connect(PresetEdit, &QComboBox::activated, this, [this](int index) { PresetChosen(index); });
    }
    // Next Difference
    {
        QWidget* page = Page(PageIndex("tsNextDiffPage"));
        auto* layout = new QVBoxLayout(page);
        auto* next = new QGroupBox("Next Difference ", page);
        auto* nextLayout = new QVBoxLayout(next);
        BySectionEdit = new QRadioButton("Advance by section", next);
        ByLineEdit = new QRadioButton("Advance by line", next);
        AutoSelectEdit = new QCheckBox("Auto-select section", next);
        // The list mixes radio buttons and a check box, so the element type has to be spelled out
        // as their common base class for the loop to compile.
        for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{BySectionEdit, ByLineEdit, AutoSelectEdit}) {
            nextLayout->addWidget(b);
            connect(b, &QAbstractButton::toggled, this, changed);
        }
        layout->addWidget(next);
        auto* end = new QGroupBox("When No More Differences ", page);
        auto* endLayout = new QVBoxLayout(end);
        const char* modes[] = {"Do not change position", "Wrap around to first difference",
                               "Open next mismatched file, go to first difference"};
        // The index of each button is the value stored in WalkMode, so the order of the captions
        // is part of the saved setting.
        for (size_t k = 0; k < 3; ++k) {
            WalkModeEdit[k] = new QRadioButton(modes[k], end);
            endLayout->addWidget(WalkModeEdit[k]);
            connect(WalkModeEdit[k], &QRadioButton::toggled, this, changed);
        }
        // These share a parent with the walk mode buttons, but check boxes take no part in radio
        // exclusivity. EnableViewerControls greys the first two unless the third mode is chosen.
        WalkConfirmEdit = new QCheckBox("Confirm open next file", end);
        Walk1FolderEdit = new QCheckBox("Current folder only", end);
        WalkBeepEdit = new QCheckBox("Beep", end);
        for (QCheckBox* box : {WalkConfirmEdit, Walk1FolderEdit, WalkBeepEdit})
            endLayout->addWidget(box);
        connect(WalkConfirmEdit, &QCheckBox::toggled, this, changed);
        connect(WalkBeepEdit, &QCheckBox::toggled, this, changed);
        layout->addWidget(end);
        layout->addStretch(1);
    }
    // Fonts
    {
        QWidget* page = Page(PageIndex("tsFontsPage"));
        auto* layout = new QVBoxLayout(page);
        auto swatch = [&](QWidget* parent, const char* text) {
            auto* l = new QLabel(text, parent);
            l->setFrameShape(QFrame::Panel);
            l->setFrameShadow(QFrame::Sunken);
            l->setMinimumSize(160, 36);
            l->setAlignment(Qt::AlignCenter);
            return l;
        };
        auto* listing = new QGroupBox("Folder Viewer Listings ", page);
        auto* listingLayout = new QGridLayout(listing);
        ListingIconFont = new QRadioButton("Windows icon font (as used by Windows Explorer)", listing);
        ListingSetFont = new QRadioButton("Other:", listing);
        ListingFontBtn = new QPushButton("Select Font...", listing);
        ListingFontSwatch = swatch(listing, "filename.ext");
        listingLayout->addWidget(ListingIconFont, 0, 0, 1, 2);
        listingLayout->addWidget(ListingSetFont, 1, 0);
        listingLayout->addWidget(ListingFontBtn, 1, 1);
        listingLayout->addWidget(ListingFontSwatch, 0, 2, 2, 1);
        layout->addWidget(listing);
        auto* viewer = new QGroupBox("File Viewer Text ", page);
        auto* viewerLayout = new QHBoxLayout(viewer);
        ViewerFontBtn = new QPushButton("Select Font...", viewer);
        ViewerFontSwatch = swatch(viewer, "viewer text");
        viewerLayout->addWidget(ViewerFontBtn);
        viewerLayout->addStretch(1);
        viewerLayout->addWidget(ViewerFontSwatch);
        layout->addWidget(viewer);
        auto* dialog = new QGroupBox("Dialogs, etc. ", page);
        auto* dialogLayout = new QGridLayout(dialog);
        DialogDefaultFont = new QRadioButton("Windows default GUI font", dialog);
        DialogIconFont = new QRadioButton("Windows icon font", dialog);
        DialogSetFont = new QRadioButton("Other:", dialog);
        DialogFontBtn = new QPushButton("Select Font...", dialog);
        DialogFontSwatch = swatch(dialog, "Dialog Text");
        dialogLayout->addWidget(DialogDefaultFont, 0, 0, 1, 2);
        dialogLayout->addWidget(DialogIconFont, 1, 0, 1, 2);
        dialogLayout->addWidget(DialogSetFont, 2, 0);
        dialogLayout->addWidget(DialogFontBtn, 2, 1);
        dialogLayout->addWidget(DialogFontSwatch, 0, 2, 3, 1);
        layout->addWidget(dialog);
        layout->addStretch(1);

        connect(ListingIconFont, &QRadioButton::toggled, this, [this](bool on) {
            // Switching radio buttons also fires toggled for the one being turned off. Ignoring
            // that call leaves the sample to the button just turned on.
            if (!on) return;
            QFont f;
            AssignIconFont(f);
            ListingFontSwatch->setFont(f);
            SomethingChanged();
        });
        connect(ListingSetFont, &QRadioButton::toggled, this, [this](bool on) {
            if (!on) return;
            ListingFontSwatch->setFont(FontSpecToQFont(ListingFontText));
            SomethingChanged();
        });
        auto dialogChoice = [this](QRadioButton* b, int which) {
            connect(b, &QRadioButton::toggled, this, [this, which](bool on) {
                if (!on) return;
                QFont f;
                // Choices 0 and 1 are passed on as the names "gui" and "icon" and so give the
                // system's fonts, while 2 uses the font stored in DialogFontText.
                if (which == 2)
                    ApplyFontPreference(DialogFontText, f);
                else
                    ApplyFontPreference(which == 0 ? "gui" : "icon", f);
                DialogFontSwatch->setFont(f);
                SomethingChanged();
            });
        };
        dialogChoice(DialogDefaultFont, 0);
        dialogChoice(DialogIconFont, 1);
        dialogChoice(DialogSetFont, 2);
        // Captures only this and is copied into each click handler, so it outlives the method.
        // Cancelling the font dialog leaves ok false, and neither the stored font nor the sample
        // changes.
        auto pick = [this](int which, const TFontSpec& from) {
            bool ok = false;
            const QFont f = QFontDialog::getFont(&ok, FontSpecToQFont(from), this);
            if (ok) FontChosen(which, f);
        };
        connect(ListingFontBtn, &QPushButton::clicked, this, [this, pick] { pick(0, ListingFontText); });
        connect(ViewerFontBtn, &QPushButton::clicked, this, [this, pick] { pick(1, ViewerFontText); });
        connect(DialogFontBtn, &QPushButton::clicked, this, [this, pick] { pick(2, DialogFontText); });
    }
}

// Takes 0 for the folder listing, 1 for the file viewer and anything else for dialogs, the numbers
// the Select Font buttons pass. The font is held in the dialog's own fields and samples;
// Preferences is untouched until ApplyViewerPages.
void TOptionsDlg::FontChosen(int which, const QFont& font) {
    if (which == 0) {
        ListingFontText = QFontToFontSpec(font);
        ListingFontSwatch->setFont(font);
        // The sample list on the colours page uses the listing font too, so its font and row
        // height must follow, or text would be clipped or loosely spaced.
        MainSwatch->setFont(font);
        SetSwatchRowHeight(MainSwatch, QFontMetrics(font).height());
    } else if (which == 1) {
        ViewerFontText = QFontToFontSpec(font);
        ViewerFontSwatch->setFont(font);
        ViewerSwatch->setFont(font);
        // The height goes through SwatchRowHeight as in LoadViewerPages, so a font 17 pixels high
        // gets rows of 16 whether it was just picked or loaded.
        SetSwatchRowHeight(ViewerSwatch, SwatchRowHeight(QFontMetrics(font).height()));
    } else {
        DialogFontText = QFontToFontSpec(font);
        DialogFontSwatch->setFont(font);
    }
    SomethingChanged();
}

// ---- Loading ----------------------------------------------------------------------------

void TOptionsDlg::LoadViewerPages() {
    // Copies the preferences into the controls and working fields without changing them. Setting
    // controls fires their handlers, so samples that a handler may have touched are given their
    // final font last.
    const TZVPreferences& p = Preferences;
    QStringList filters;
    for (const std::string& f : p.Filters)
        filters << Q(f);
    // One preset per line, the form ApplyViewerPages splits up again. Unlike textEdited,
    // textChanged also fires for this call.
    FilterTemplateEdit->setPlainText(filters.join('\n'));
    AutoSaveSessionState->setChecked(p.AutoSave);
    SharedSessionsEdit->setText(Q(p.SharedSessions));
    StripCDReadonlyEdit->setChecked(p.StripCDReadonly);

    MatchingColorBtn->SetColor(p.MatchingColor);
    NewerColorBtn->SetColor(p.NewerColor);
    OlderColorBtn->SetColor(p.OlderColor);
    OrphanColorBtn->SetColor(p.OrphanColor);
    OlderThanColorBtn->SetColor(p.OlderThanColor);
    FolderColorBtn->SetColor(p.FolderStampColor);
    MainBGColorBtn->SetColor(p.BGColor);
    MainSelectionColorBtn->SetColor(p.MainSelectedBG);
    MainStripeColorBtn->SetColor(p.MainStripeColor);
    MainStripesEdit->setChecked(p.MainUseStripes);
    ColoredFoldersEdit->setChecked(p.ColoredFolders);
    LogColorBtn->SetColor(p.LogColor);
    // Taken from SharedListingFont, which ApplyViewerPages keeps equal to the applied listing
    // font. The same font is used for the sample on the Fonts page further down.
    const QFont listing = FontSpecToQFont(SharedListingFont);
    MainSwatch->setFont(listing);
    SetSwatchRowHeight(MainSwatch, FontLineHeight(listing));

    SaveViewerStateEdit->setChecked(p.SaveState);
    OpenToFirstDiffEdit->setChecked(p.OpenToFirstDiff);
    (p.CopyBothOverUnder ? CopyBothOverUnderEdit : CopyBothSideBySideEdit)->setChecked(true);
    // Cleared first so that a stored priority not in the table shows as an empty choice. A 6
    // selects index 3, whereas a 5 matches nothing and stays at -1, which ApplyViewerPages takes
    // to mean leave it alone.
    PriorityEdit->setCurrentIndex(-1);
    for (int k = 0; k < 4; ++k)
        if (Priorities[k] == p.ComparePriority) PriorityEdit->setCurrentIndex(k);
    ContextLinesEdit->setValue(p.ContextLines);
    AsWebPageEdit->setText(Q(Preferences.AsWebPageMasks.GetText()));
    IndentCharEdit->setCurrentIndex(p.SpaceIndent ? 1 : 0);

    // A working copy that the style controls and presets edit. The preferences get it back in
    // ApplyViewerPages, so edits made before then affect only the preview.
    TextStyles = p.TextStyles;
    ViewerSelectedColorBtn->SetColor(p.ViewerSelectedBG);
    ViewerStripesEdit->setChecked(p.ViewerUseStripes);
    ViewerStripeColorBtn->SetColor(p.ViewerStripeColor);
    NotDifferentColorBtn->SetColor(p.NotDifferentFG);
    MissingColorBtn->SetColor(p.MissingColor);
    (p.Crosshatch ? CrosshatchEdit : SolidColorEdit)->setChecked(true);
    // The loaded colours are not compared with the presets, so no scheme is named even when they
    // happen to match one.
    PresetEdit->setCurrentIndex(-1);
    ViewerFontText = p.ViewerFont;
    const QFont viewer = FontSpecToQFont(ViewerFontText);
    ViewerSwatch->setFont(viewer);
    ViewerFontSwatch->setFont(viewer);
    SetSwatchRowHeight(ViewerSwatch, SwatchRowHeight(QFontMetrics(viewer).height()));
    ViewerSwatch->setCurrentRow(0);
    // If row 0 was already current, the call above raises no signal and the controls would keep
    // the previous style. This refresh covers that case.
    ViewerRowChanged();

    (p.WalkSection ? BySectionEdit : ByLineEdit)->setChecked(true);
    AutoSelectEdit->setChecked(p.WalkSelect);
    // The check keeps a stored value of 3 or more from indexing past the three buttons. The
    // buttons are then left as they were.
    if (p.WalkMode < 3) WalkModeEdit[p.WalkMode]->setChecked(true);
    WalkBeepEdit->setChecked(p.WalkBeep);
    WalkConfirmEdit->setChecked(p.WalkConfirm);
    Walk1FolderEdit->setChecked(p.Walk1Folder);

    // Fonts
    if (p.ListingFont.System != TSystemFont::None) {
        ListingIconFont->setChecked(true);
        QFont icon;
        AssignIconFont(icon);
        // Stores the actual icon font, so switching to Other or opening the font dialog starts
        // from what is in use now.
        ListingFontText = QFontToFontSpec(icon);
    } else {
        // Checking the button may run its handler while ListingFontText still has the old value.
        // The sample can therefore be wrong until it is set explicitly below, so that call must
        // stay after this block.
        ListingSetFont->setChecked(true);
        ListingFontText = p.ListingFont;
    }
    ListingFontSwatch->setFont(listing);
    if (p.DialogFont.System == TSystemFont::None) {
        DialogSetFont->setChecked(true);
        DialogFontText = p.DialogFont;
    } else {
        (p.DialogFont.System == TSystemFont::Gui ? DialogDefaultFont : DialogIconFont)->setChecked(true);
        // With a system font selected, Other starts from the font the program is using, or from
        // this dialog's own font when ProgramFont returns null.
        DialogFontText = QFontToFontSpec(ProgramFont() ? *ProgramFont() : font());
    }
    QFont dialogFont;
    ApplyFontPreference(p.DialogFont, dialogFont);
    // Comes after the radio buttons are set, because their handlers also write to this sample and
    // may have used an older DialogFontText.
    DialogFontSwatch->setFont(dialogFont);
}

// ---- Enabling ---------------------------------------------------------------------------

void TOptionsDlg::EnableViewerControls() {
    // Works out visibility and enabling from the current state of the controls and changes no
    // settings. Hidden or disabled controls keep their values, and ApplyViewerPages still reads
    // them.
    const bool stripes = MainStripesEdit->isChecked();
    MainStripeColorBtn->setVisible(stripes);
    MainStripeLabel->setVisible(stripes);

    // This is -1 when nothing is selected, as after a preset is chosen. Both flags below are then
    // false, and the controls tied to a row are all hidden.
    const int row = ViewerSwatch->currentRow();
    const bool text = row >= 0 && row <= 3;
    const bool missing = row == 4 || row == 5;
    const bool viewerStripes = ViewerStripesEdit->isChecked();
    QWidget* page = Page(PageIndex("tsViewColorsPage"));
    for (QWidget* w : {static_cast<QWidget*>(ViewerFGColorBtn), static_cast<QWidget*>(ViewerBGColorBtn),
                       static_cast<QWidget*>(BoldBtn), static_cast<QWidget*>(ItalicBtn),
                       page->findChild<QWidget*>("LabelText:"), page->findChild<QWidget*>("LabelBackground:")})
        w->setVisible(text);
    // With stripes on, DrawViewerSwatch gives rows 1 and 2 the stripe or the plain background and
    // ignores their own, so editing it there would have no visible effect. Row 0 supplies the
    // plain background and row 3 always uses its own, so both stay editable.
    ViewerBGColorBtn->setEnabled(row == 0 || row == 3 || ((row == 1 || row == 2) && !viewerStripes));
    NotDifferentColorBtn->setVisible(row == 1 || row == 2);
    page->findChild<QWidget*>("LabelNot Different:")->setVisible(row == 1 || row == 2);
    page->findChild<QWidget*>("MissingLabel")->setVisible(missing);
    CrosshatchEdit->setVisible(missing);
    SolidColorEdit->setVisible(missing);
    MissingColorBtn->setVisible(missing && SolidColorEdit->isChecked());
    ViewerStripeColorBtn->setVisible(viewerStripes);
    page->findChild<QWidget*>("ViewerStripeLabel")->setVisible(viewerStripes);

    AutoSelectEdit->setEnabled(BySectionEdit->isChecked());
    // Index 2 is the mode that opens the next mismatched file, the only one in which confirming or
    // staying in the folder matters.
    WalkConfirmEdit->setEnabled(WalkModeEdit[2]->isChecked());
    Walk1FolderEdit->setEnabled(WalkModeEdit[2]->isChecked());

    ListingFontBtn->setEnabled(ListingSetFont->isChecked());
    DialogFontBtn->setEnabled(DialogSetFont->isChecked());
}

// ---- Colours ------------------------------------------------------------------------------

void TOptionsDlg::LoadCustomColors(TWin95ColorButton* button) {
    // The button keeps its list between presses, so without clearing it each press would add
    // another sixteen entries.
    button->ColorDlgCustomColors.clear();
    for (size_t k = 0; k < Preferences.CustomColors.size(); ++k) {
        char text[32];
        // Slots are lettered from A, so slot 0 holding 0xFF0000 becomes "ColorA=FF0000" and slot
        // 15 starts with "ColorP=". Masking to 24 bits keeps a value with high bits set, such as a
        // negative one, to six digits.
        std::snprintf(text, sizeof text, "Color%c=%06X", char('A' + k), unsigned(Preferences.CustomColors[k]) & 0xFFFFFF);
        button->ColorDlgCustomColors.push_back(text);
    }
}

void TOptionsDlg::SaveCustomColors(TWin95ColorButton* button) {
    std::array<TColor, 16> colors = Preferences.CustomColors;
    // Entries are matched to slots by position; the letter in the name is not looked at. A shorter
    // list leaves the remaining slots as they were, and extra entries are ignored.
    for (size_t k = 0; k < button->ColorDlgCustomColors.size() && k < colors.size(); ++k) {
        const std::string& entry = button->ColorDlgCustomColors[k];
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        bool ok = false;
        // Only the text after the equals sign is read, as hexadecimal. If it does not parse, ok is
        // false and the slot keeps its old colour.
        const uint value = Q(entry.substr(eq + 1)).toUInt(&ok, 16);
        if (ok) colors[k] = TColor(value);
    }
    // Accepting a colour without touching the custom ones leaves the arrays equal, and nothing is
    // saved.
    if (colors == Preferences.CustomColors) return;
    // Kept at once, whatever becomes of the rest of the dialog.
    Preferences.CustomColors = colors;
    Preferences.SaveGeneral(GlobalSettings);
}

void TOptionsDlg::MainColorChanged() {
    // The delegate paints only the rows, so the area beneath the last one shows the palette's base
    // colour. Setting it here makes the background choice fill the whole list.
    QPalette pal = MainSwatch->palette();
    pal.setColor(QPalette::Base, ColorFromTColor(MainBGColorBtn->Color()));
    MainSwatch->setPalette(pal);
    // DrawMainSwatch reads the buttons and check boxes as it paints, so repainting is enough to
    // show any of these changes.
    MainSwatch->viewport()->update();
    SomethingChanged();
}

void TOptionsDlg::DrawMainSwatch(QPainter& p, int row, bool selected, const QRect& r) {
    // The selection colour wins over the stripe, and the stripe over the background. Stripes fall
    // on odd rows, so with no selection rows 1, 3 and 5 have them.
    QColor bg = ColorFromTColor(MainBGColorBtn->Color());
    if (selected)
        bg = ColorFromTColor(MainSelectionColorBtn->Color());
    else if (MainStripesEdit->isChecked() && row % 2 == 1)
        bg = ColorFromTColor(MainStripeColorBtn->Color());
    p.fillRect(r, bg);
    // Indexed by row number. Entry 0 is null because the folder row takes its text colour from the
    // palette, and the test on row 0 keeps it from being dereferenced. A row beyond 5 would read
    // past the end.
    const TWin95ColorButton* colors[] = {nullptr, MatchingColorBtn, NewerColorBtn, OlderColorBtn, OrphanColorBtn,
                                         OlderThanColorBtn};
    QColor text = row == 0 ? palette().color(QPalette::Text) : ColorFromTColor(colors[row]->Color());
    QRect inner = r.adjusted(2, 0, -2, 0);
    if (row == 0) {
        const QIcon icon = style()->standardIcon(ColoredFoldersEdit->isChecked() ? QStyle::SP_DirOpenIcon : QStyle::SP_DirIcon);
        // The 16-pixel icon is centred vertically: a row 20 high puts it 2 pixels down. In a
        // shorter row the offset turns negative and the icon overlaps the neighbouring rows.
        icon.paint(&p, QRect(inner.left(), r.top() + (r.height() - 16) / 2, 16, 16));
    } else {
        const QRect square(inner.left() + 3, r.top() + (r.height() - 10) / 2, 10, 10);
        // The white square is 10 pixels wide and the coloured one inside it 8, leaving a one-pixel
        // rim that separates the file colour from a background of similar colour.
        p.fillRect(square, Qt::white);
        p.fillRect(square.adjusted(1, 1, -1, -1), text);
    }
    // Moves past the icon or square by the same amount for each row, so folder and file names line
    // up.
    inner.setLeft(inner.left() + 20);
    p.setPen(text);
    p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, MainSwatch->item(row)->text());
    // Built at the first paint and kept for the rest of the run, so the sample date is the same in
    // every row and does not follow a later change of format.
    static const QString stamp = Q(FormatDateTimeParts(2001, 2, 24, 19, 42, 20));
    // The folder's date has a colour of its own, but while the row is selected it takes the text
    // colour, as the file rows do.
    p.setPen(row == 0 && !selected ? ColorFromTColor(FolderColorBtn->Color()) : text);
    p.drawText(inner, Qt::AlignVCenter | Qt::AlignRight, stamp);
}

void TOptionsDlg::ViewerRowChanged() {
    const int row = ViewerSwatch->currentRow();
    // Filling the controls must not look like an edit, or ViewerStyleChanged would write
    // half-loaded values back into the style. The earlier value is restored rather than false,
    // because a caller may already be loading.
    const bool wasLoading = std::exchange(loading_, true);
    if (row >= 0 && row <= 3) {
        const TTextStyle& s = TextStyles[size_t(StyleOfRow(row))];
        // The blockers also keep the signals from any other listener, and they end with this
        // block, before the controls are shown or hidden.
        const QSignalBlocker b1(ViewerFGColorBtn), b2(ViewerBGColorBtn), b3(BoldBtn), b4(ItalicBtn);
        ViewerFGColorBtn->SetColor(s.Foreground);
        ViewerBGColorBtn->SetColor(s.Background);
        BoldBtn->setChecked(s.Bold);
        ItalicBtn->setChecked(s.Italic);
        const char* labels[] = {"Matching:", "Unimportant:", "Important:", "Edited:"};
        TextLabel->setText(labels[row]);
    }
    TextLabel->setVisible(row >= 0 && row <= 3);
    loading_ = wasLoading;
    // Runs for each row, including -1 and the missing-line rows, since the set of visible controls
    // depends on which row is current.
    EnableViewerControls();
    ViewerSwatch->viewport()->update();
}

void TOptionsDlg::ViewerStyleChanged(int what) {
    const int row = ViewerSwatch->currentRow();
    // The controls edit a style only while a text row is selected. Calls that come from filling
    // them, or with no row or a missing-lines row current, are dropped.
    if (row < 0 || row > 3 || loading_) return;
    TTextStyle& s = TextStyles[size_t(StyleOfRow(row))];
    switch (what) {
    case 0: s.Foreground = ViewerFGColorBtn->Color(); break;
    case 1: s.Background = ViewerBGColorBtn->Color(); break;
    case 2: s.Bold = BoldBtn->isChecked(); break;
    default: s.Italic = ItalicBtn->isChecked(); break;
    }
    // A hand-made edit means the colours no longer match the named scheme. Setting the index from
    // code does not fire activated, so PresetChosen is not run.
    PresetEdit->setCurrentIndex(-1);
    ViewerSwatch->viewport()->update();
    SomethingChanged();
}

void TOptionsDlg::ViewerColorsChanged() {
    // Loading and presets set these controls too. Without this check a preset would clear its own
    // name from the combo box as its colours were being set.
    if (loading_) return;
    PresetEdit->setCurrentIndex(-1);
    ViewerSwatch->viewport()->update();
    SomethingChanged();
}

void TOptionsDlg::PresetChosen(int index) {
    // Guards the lookup in PresetStyles, which has three schemes.
    if (index < 0 || index > 2) return;
    const bool wasLoading = std::exchange(loading_, true);
    // Replaces all five styles, including style 3, which has no row in the preview.
    for (size_t k = 0; k < 5; ++k)
        TextStyles[k] = TextToTextStyle(PresetStyles[index][k]);
    // Text that does not differ is drawn in the window text colour for Default and in blue for
    // Classic and Greenbar.
    NotDifferentColorBtn->SetColor(index == 0 ? clWindowText : clBlue);
    ViewerSelectedColorBtn->SetColor(index == 1 ? 0xCCFFCC : 0xC4FFC4);
    // Only Greenbar turns stripes on and sets their colour. The other two turn them off and leave
    // the colour, so ticking the box afterwards brings back the previous one.
    ViewerStripesEdit->setChecked(index == 2);
    if (index == 2) ViewerStripeColorBtn->SetColor(0xDFFFE8);
    loading_ = wasLoading;
    PresetEdit->setCurrentIndex(index);
    // With no row selected, the preview shows every row in its new colours instead of hiding one
    // under the selection colour. The explicit refresh that follows is needed when the row was
    // already -1 and no signal fires.
    ViewerSwatch->setCurrentRow(-1);
    ViewerRowChanged();
    // The setters above were silenced by loading_, so the whole preset is reported here.
    SomethingChanged();
}

void TOptionsDlg::DrawViewerSwatch(QPainter& p, int row, bool selected, const QRect& r) {
    const TTextStyle& plain = TextStyles[0];
    // The selection colour appears only while the list or the button that sets it has the focus.
    // When the user moves on to another control, the selected row shows its own colours, so the
    // effect of an edit can be seen.
    const bool focused = ViewerSwatch->hasFocus() || ViewerSelectedColorBtn->hasFocus();
    const bool stripes = ViewerStripesEdit->isChecked();
    const QColor selectedBG = ColorFromTColor(ViewerSelectedColorBtn->Color());
    QColor bg;
    if (row <= 3) {
        const TTextStyle& style = TextStyles[size_t(StyleOfRow(row))];
        // The order decides which background wins: selection, then Edited Text's own, then
        // stripes, then the row's own. With stripes on, row 1 gets the stripe colour and rows 0
        // and 2 the plain background.
        if (selected && focused)
            bg = selectedBG;
        else if (row == 3)
            bg = ColorFromTColor(style.Background);
        else if (stripes)
            bg = ColorFromTColor(row % 2 ? ViewerStripeColorBtn->Color() : plain.Background);
        else
            bg = ColorFromTColor(style.Background);
        p.fillRect(r, bg);
        // Text outside the angle brackets in the plain style, inside in the row's.
        const QString caption = ViewerSwatch->item(row)->text();
        // In "Unimportant <Difference>" the brackets are at 12 and 23, so the parts are
        // "Unimportant ", the ten characters "Difference" and an empty tail.
        const int open = caption.indexOf('<'), close = caption.indexOf('>');
        QStringList parts = open < 0 ? QStringList{caption, "", ""}
                                     : QStringList{caption.left(open), caption.mid(open + 1, close - open - 1),
                                                   caption.mid(close + 1)};
        // A caption without brackets goes in the middle part to be drawn in the row's own style.
        // Row 0 needs no such move, because its own style is the plain one.
        if (open < 0 && row != 0) parts = QStringList{"", caption, ""};
        int x = r.left() + 2;
        for (int k = 0; k < 3; ++k) {
            const TTextStyle& s = k == 1 ? style : plain;
            QFont f = ViewerSwatch->font();
            f.setBold(s.Bold);
            f.setItalic(s.Italic);
            p.setFont(f);
            // In the two difference rows, the words around the difference take the Not Different
            // colour. Bold and italic for them still come from the plain style.
            const TColor fg = k != 1 && (row == 1 || row == 2) ? NotDifferentColorBtn->Color() : s.Foreground;
            p.setPen(ColorFromTColor(fg));
            p.drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, parts[k]);
            // Measured in the font just used, since bold or italic text can differ in width and
            // the next part has to start where this one ends.
            x += QFontMetrics(f).horizontalAdvance(parts[k]);
        }
        return;
    }
    // Rows 4 and 5 stand for missing lines. Row 4 is even and gets the plain background, row 5 the
    // stripe when stripes are on; this background shows only behind the crosshatch.
    if (selected && focused)
        bg = selectedBG;
    else if (stripes && row % 2)
        bg = ColorFromTColor(ViewerStripeColorBtn->Color());
    else
        bg = ColorFromTColor(plain.Background);
    if (CrosshatchEdit->isChecked()) {
        // The pattern brush paints only its lines, so the background has to be filled first to
        // show through the gaps.
        p.fillRect(r, bg);
        p.fillRect(r, QBrush(QColor(0xC0, 0xC0, 0xC0), Qt::BDiagPattern));
    } else {
        // A solid colour covers the stripes as well, and only the focused selection takes
        // precedence over it.
        p.fillRect(r, selected && focused ? selectedBG : ColorFromTColor(MissingColorBtn->Color()));
    }
    if (row == 5) {
        p.setPen(ColorFromTColor(plain.Foreground));
        p.drawText(r.adjusted(24, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, "(missing lines)");
    }
}

// ---- Applying ---------------------------------------------------------------------------

void TOptionsDlg::ApplyViewerPages() {
    // The reverse of LoadViewerPages: moves the controls and working fields into Preferences. Of
    // the settings here, only a changed sessions file and a changed dialog font are acted on at
    // once.
    TZVPreferences& p = Preferences;
    // Filter presets and the shared sessions file.
    p.Filters.clear();
    // Lines that are empty or only white space are dropped. Trimming is just for that test, so the
    // presets that are kept retain their leading and trailing spaces.
    for (const QString& line : FilterTemplateEdit->toPlainText().split('\n'))
        if (!line.trimmed().isEmpty()) p.Filters.push_back(line.toStdString());
    const std::string shared = SharedSessionsEdit->text().toStdString();
    // Letter case is ignored in the comparison, so changing "Shared.xml" to "shared.xml" neither
    // replaces the stored name nor reloads the file.
    if (::strcasecmp(shared.c_str(), p.SharedSessions.c_str()) != 0) {
        p.SharedSessions = shared;
        if (GlobalSessionManager) {
            try {
                // The new name is stored before loading. A failure is shown to the user, the name
                // stays, and the remaining pages are still applied.
                GlobalSessionManager->LoadSharedSessions(shared);
            } catch (const std::exception& e) {
                ShowExceptionMessage(e);
            }
        }
    }
    p.AutoSave = AutoSaveSessionState->isChecked();
    p.StripCDReadonly = StripCDReadonlyEdit->isChecked();

    p.MatchingColor = MatchingColorBtn->Color();
    p.NewerColor = NewerColorBtn->Color();
    p.OlderColor = OlderColorBtn->Color();
    p.OrphanColor = OrphanColorBtn->Color();
    p.OlderThanColor = OlderThanColorBtn->Color();
    p.FolderStampColor = FolderColorBtn->Color();
    p.BGColor = MainBGColorBtn->Color();
    p.MainSelectedBG = MainSelectionColorBtn->Color();
    p.MainStripeColor = MainStripeColorBtn->Color();
    p.MainUseStripes = MainStripesEdit->isChecked();
    p.ColoredFolders = ColoredFoldersEdit->isChecked();
    p.LogColor = LogColorBtn->Color();

    p.TextStyles = TextStyles;
    p.ViewerSelectedBG = ViewerSelectedColorBtn->Color();
    p.ViewerUseStripes = ViewerStripesEdit->isChecked();
    p.ViewerStripeColor = ViewerStripeColorBtn->Color();
    p.NotDifferentFG = NotDifferentColorBtn->Color();
    p.MissingColor = MissingColorBtn->Color();
    p.Crosshatch = CrosshatchEdit->isChecked();

    p.WalkSection = BySectionEdit->isChecked();
    p.WalkSelect = AutoSelectEdit->isChecked();
    // If no button is checked, which can happen when the stored mode was out of range, WalkMode
    // keeps its value.
    for (uint8_t k = 0; k < 3; ++k)
        if (WalkModeEdit[k]->isChecked()) p.WalkMode = k;
    p.WalkBeep = WalkBeepEdit->isChecked();
    p.WalkConfirm = WalkConfirmEdit->isChecked();
    p.Walk1Folder = Walk1FolderEdit->isChecked();

    p.SaveState = SaveViewerStateEdit->isChecked();
    p.OpenToFirstDiff = OpenToFirstDiffEdit->isChecked();
    p.CopyBothOverUnder = CopyBothOverUnderEdit->isChecked();
    // An index of -1 means the stored priority was not among those offered. The test preserves it
    // and avoids reading before the start of the table.
    if (PriorityEdit->currentIndex() >= 0) p.ComparePriority = Priorities[PriorityEdit->currentIndex()];
    p.ContextLines = ContextLinesEdit->value();
    p.AsWebPageMasks.SetText(AsWebPageEdit->text().toStdString());
    p.SpaceIndent = IndentCharEdit->currentIndex() == 1;

    // Fonts
    if (ListingIconFont->isChecked()) {
        // Starts from an empty specification and marks it as the system's icon font, so the
        // setting refers to that font instead of fixing the one held in ListingFontText.
        p.ListingFont = TFontSpec{};
        p.ListingFont.System = TSystemFont::Icon;
    } else {
        p.ListingFont = ListingFontText;
    }
    // Has to follow the assignment above, as it copies the result for use outside the preferences.
    // LoadViewerPages reads it for the samples.
    SharedListingFont = p.ListingFont;
    p.ViewerFont = ViewerFontText;
    TFontSpec dialogFont = DialogFontText;
    if (!DialogSetFont->isChecked()) {
        // For a system font the stored details are discarded, so two equal choices compare equal
        // below whatever DialogFontText holds.
        dialogFont = TFontSpec{};
        dialogFont.System = DialogDefaultFont->isChecked() ? TSystemFont::Gui : TSystemFont::Icon;
    }
    // Fonts are reapplied only after a real change. The program font is set before
    // ApplyProgramFont is called, so that this open dialog takes on the new one.
    if (!(dialogFont == p.DialogFont)) {
        p.DialogFont = dialogFont;
        QFont f;
        ApplyFontPreference(dialogFont, f);
        SetProgramFont(f);
        ApplyProgramFont(this);
    }
}
