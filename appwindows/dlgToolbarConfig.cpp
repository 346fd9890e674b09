/*
 * Lets the user edit a main window's toolbars through a working copy. FillFromOwner copies the
 * button style and item visibility of the customisable toolbars into large_ and marks_;
 * SelectToolbar shows one toolbar's part of that copy, and the check boxes write back into it. The
 * toolbars and Preferences stay as they were until ApplyChanges, which OK and Apply run. filling_
 * is set while code rather than the user changes the controls, so their signals neither alter the
 * copy nor enable Apply. toolbars_ and large_ share their index with the combo box, listed_ shares
 * its index with the list rows.
 */
#include "dlgToolbarConfig.h"

#include "zvLayouts.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvWindowHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

namespace {

constexpr const char* kFilterBarName = "FilterBar";
constexpr const char* kCompositeCaption = "Composite Filters";
// Row height of the button list and the raised box drawn for a button.
constexpr int ButtonRowHeight = 24;
constexpr int ButtonBoxSize = 20;

// Filter icon ranges of the current set and of the classic one.
struct TIconRange {
    // Current and Classic are the first index of the range in either set; Count is how many
    // consecutive images it covers.
    int Current, Classic, Count;
};
constexpr TIconRange kFilterIconRanges[] = {{5, 0, 3}, {8, 92, 7}};

// A small picture of a drop-down control, drawn beside a control item.
QPixmap DropDownPicture(const QPalette& palette) {
    QPixmap pixmap(28, 14);
    pixmap.fill(palette.color(QPalette::Base));
    QPainter p(&pixmap);
    p.setPen(palette.color(QPalette::Mid));
    // With a one-pixel pen drawRect covers one pixel more than the width and height given, so 27
    // by 13 frames the whole 28 by 14 pixmap. The button fill below takes columns 16 to 26 and
    // rows 1 to 12, which leaves that frame intact.
    p.drawRect(0, 0, 27, 13);
    p.fillRect(16, 1, 11, 12, palette.color(QPalette::Button));
    p.setPen(palette.color(QPalette::ButtonText));
    p.setBrush(palette.color(QPalette::ButtonText));
    const QPoint arrow[] = {{19, 5}, {24, 5}, {21, 8}};
    p.drawPolygon(arrow, 3);
    return pixmap;
}

} // namespace

// Finds the range of the source set that holds the index and moves it by the same offset into the
// target set: 6 with classic on is offset 1 from 5 and gives 1; 93 with classic off is offset 1
// from 92 and gives 9. An index outside the source ranges comes back unchanged, so an image
// already in the wanted set is not moved twice.
int MapFilterImageIndex(int index, bool classic) {
    for (const TIconRange& r : kFilterIconRanges) {
        const int from = classic ? r.Current : r.Classic;
        const int to = classic ? r.Classic : r.Current;
        if (index >= from && index < from + r.Count) return to + (index - from);
    }
    return index;
}

TToolbarConfigDlg::TToolbarConfigDlg(QMainWindow* owner) : QDialog(owner), owner_(owner) {
    setObjectName("ToolbarConfigDlg");
    setWindowTitle(QDialog::tr("Customize Toolbars"));
    setFixedSize(372, 390);
    auto* select = new QLabel(QDialog::tr("Select &Toolbar:"), this);
    select->setObjectName("Label1");
    select->setGeometry(12, 12, 120, 17);
    ToolbarList = new QComboBox(this);
    ToolbarList->setObjectName("ToolbarList");
    ToolbarList->setGeometry(12, 30, 220, 23);
    select->setBuddy(ToolbarList);
    auto* group = new QGroupBox(QDialog::tr("Configure Visible Buttons"), this);
    group->setObjectName("GroupBox1");
    group->setGeometry(12, 60, 348, 230);
    ButtonList = new QListWidget(group);
    ButtonList->setObjectName("ButtonList");
    ButtonList->setGeometry(10, 22, 328, 150);
    ButtonList->setIconSize(QSize(ButtonBoxSize + 4, ButtonBoxSize));
    BigButtonsEdit = new QCheckBox(QDialog::tr("Large buttons with text labels"), group);
    BigButtonsEdit->setObjectName("BigButtonsEdit");
    BigButtonsEdit->setGeometry(10, 180, 320, 19);
    ClassicIcons = new QCheckBox(QDialog::tr("\"Classic\" style filter icons"), group);
    ClassicIcons->setObjectName("ClassicIcons");
    ClassicIcons->setGeometry(10, 202, 320, 19);
    auto* positions = new QLabel(QDialog::tr("Toolbar Positions"), this);
    positions->setObjectName("Label2");
    positions->setGeometry(12, 302, 120, 17);
    ToolbarPositions = new QComboBox(this);
    ToolbarPositions->setObjectName("ToolbarPositions");
    ToolbarPositions->addItems({QDialog::tr("Draggable"), QDialog::tr("Locked")});
    ToolbarPositions->setGeometry(140, 299, 120, 23);
    OKBtn = new QPushButton(QDialog::tr("OK"), this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    OKBtn->setGeometry(123, 352, 75, 25);
    CancelBtn = new QPushButton(QDialog::tr("Cancel"), this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry(204, 352, 75, 25);
    ApplyBtn = new QPushButton(QDialog::tr("&Apply"), this);
    ApplyBtn->setObjectName("ApplyBtn");
    ApplyBtn->setGeometry(285, 352, 75, 25);

    connect(ToolbarList, &QComboBox::currentIndexChanged, this, [this](int i) { SelectToolbar(i); });
    connect(ButtonList, &QListWidget::itemChanged, this, [this] { ItemChecked(); });
    // SelectToolbar also sets this box, to show the stored style of the newly chosen toolbar;
    // without the filling_ test that would count as an edit.
    connect(BigButtonsEdit, &QCheckBox::toggled, this, [this](bool on) {
        if (filling_) return;
        const int i = ToolbarList->currentIndex();
        if (i >= 0) large_[static_cast<size_t>(i)] = on;
        Changed();
    });
    connect(ClassicIcons, &QCheckBox::toggled, this, [this] {
        if (filling_) return;
        SelectToolbar(ToolbarList->currentIndex()); // redraws the pictures
        Changed();
    });
    connect(ToolbarPositions, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_) Changed();
    });
    // The changes are applied before accept, so the owner is already up to date when the dialog
    // closes. Cancel merely closes it: what an earlier Apply wrote stays.
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        ApplyChanges();
        accept();
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyChanges(); });
    ApplyProgramFont(this);
}

// A composite bar keeps the hidden state of its block as bits in Preferences.DisplayFilters
// instead of in the visibility of the actions, so filling and applying both branch on this.
bool TToolbarConfigDlg::IsComposite(const QToolBar* bar) const {
    return bar->objectName() == kDisplayFilterBarName || bar->objectName() == kFilterBarName;
}

// The position of an action in the result is its bit number in Preferences.DisplayFilters, so
// moving actions within the block changes what a stored mask means. A display-filter bar without a
// separator gives an empty block.
std::vector<QAction*> TToolbarConfigDlg::CompositeBlock(QToolBar* bar) const {
    std::vector<QAction*> block;
    // The display-filter bar: after its first separator up to the next; the
    // filter bar: from its start up to its first separator.
    bool inBlock = bar->objectName() != kDisplayFilterBarName;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) {
            if (inBlock) break;
            inBlock = true;
            continue;
        }
        if (inBlock) block.push_back(a);
    }
    return block;
}

// The order here is the order of the list rows. For a composite bar the block comes first, then
// the actions tagged kDisplayFilterItemTag from anywhere on the bar; other bars give their actions
// except separators and the one tagged as the style item.
std::vector<QAction*> TToolbarConfigDlg::ItemsOf(QToolBar* bar) const {
    std::vector<QAction*> items;
    if (IsComposite(bar)) {
        items = CompositeBlock(bar);
        for (QAction* a : bar->actions())
            if (ComponentTag(a) == kDisplayFilterItemTag) items.push_back(a);
    } else {
        for (QAction* a : bar->actions())
            if (!a->isSeparator() && ComponentTag(a) != kToolbarStyleItemTag) items.push_back(a);
    }
    return items;
}

// Fills once per dialog object. A caller that has already run FillFromOwner keeps its state, and a
// later show of the same object does not read the owner again.
void TToolbarConfigDlg::showEvent(QShowEvent* event) {
    if (!filled_) FillFromOwner();
    QDialog::showEvent(event);
    SnapCursorToDefaultButton(this);
}

void TToolbarConfigDlg::FillFromOwner() {
    filling_ = true;
    filled_ = true;
    ClassicIcons->setChecked(Preferences.ClassicIcons);
    toolbars_.clear();
    large_.clear();
    marks_.clear();
    ToolbarList->clear();
    bool draggable = true;
    for (QToolBar* bar : owner_->findChildren<QToolBar*>()) {
        // findChildren searches the whole widget tree, so toolbars that sit inside other child
        // widgets are passed over here.
        if (bar->parentWidget() != owner_) continue;
        // Read before the tag test, so toolbars that are not listed count too. The last direct
        // toolbar decides the value shown, and a window without one shows as draggable.
        draggable = bar->isMovable();
        if (ComponentTag(bar) != kCustomizableToolbarTag) continue;
        toolbars_.push_back(bar);
        large_.push_back(bar->toolButtonStyle() == Qt::ToolButtonTextUnderIcon);
        if (IsComposite(bar)) {
            const std::vector<QAction*> block = CompositeBlock(bar);
            // A set bit means hidden: with DisplayFilters at 2, the second action of the block
            // starts unchecked and the others checked.
            for (size_t i = 0; i < block.size(); ++i)
                marks_[block[i]] = !(Preferences.DisplayFilters & (1 << i));
            // The tagged items have no bit in the mask; their own visibility is the state to show.
            for (QAction* a : bar->actions())
                if (ComponentTag(a) == kDisplayFilterItemTag) marks_[a] = a->isVisible();
        } else {
            for (QAction* a : ItemsOf(bar)) marks_[a] = a->isVisible();
        }
        ToolbarList->addItem(IsComposite(bar) ? QDialog::tr(kCompositeCaption) : bar->windowTitle());
    }
    ToolbarPositions->setCurrentIndex(draggable ? 0 : 1);
    filling_ = false;
    // Adding the first entry to an empty combo box already made it current while filling_ was set,
    // so this call may emit no signal. The direct call of SelectToolbar below is what fills the
    // button list.
    ToolbarList->setCurrentIndex(toolbars_.empty() ? -1 : 0);
    SelectToolbar(ToolbarList->currentIndex());
    ApplyBtn->setEnabled(false);
}

// Draws the row's picture: a drop-down for an embedded widget, otherwise a raised box with the
// button's image in its centre. An action with an image index takes its image from ButtonImages
// when that list is not empty, otherwise its own icon is used.
QPixmap TToolbarConfigDlg::ItemPicture(QAction* item) const {
    const bool control = qobject_cast<QWidgetAction*>(item) != nullptr;
    if (control) return DropDownPicture(palette());
    QPixmap box(ButtonBoxSize, ButtonBoxSize);
    box.fill(Qt::transparent);
    QPainter p(&box);
    QStyleOptionButton option;
    option.rect = box.rect();
    option.state = QStyle::State_Raised | QStyle::State_Enabled;
    option.palette = palette();
    style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &p, this);
    QPixmap image;
    const QVariant index = item->property(kImageIndexProperty);
    if (index.isValid() && !ButtonImages.isEmpty()) {
        // isVisibleTo is also true while the dialog itself is not yet shown, as when a caller
        // fills it beforehand; isVisible alone would then skip the mapping. The box is hidden for
        // bars other than the display-filter bar, whose indexes are used as they are.
        int i = index.toInt();
        if (ClassicIcons->isVisible() || ClassicIcons->isVisibleTo(this))
            i = MapFilterImageIndex(i, ClassicIcons->isChecked());
        if (i >= 0 && i < ButtonImages.size()) image = ButtonImages[i];
    } else if (!item->icon().isNull()) {
        image = item->icon().pixmap(16, 16);
    }
    // Centres the image: one 16 pixels wide starts at (20 - 16) / 2 = 2.
    if (!image.isNull()) p.drawPixmap((ButtonBoxSize - image.width()) / 2, (ButtonBoxSize - image.height()) / 2, image);
    return box;
}

// Rebuilds the list from marks_, so choices made earlier on another toolbar reappear when the user
// returns to it. An index of -1 leaves the list empty.
void TToolbarConfigDlg::SelectToolbar(int index) {
    if (filling_) return;
    filling_ = true;
    ButtonList->clear();
    listed_.clear();
    if (index >= 0 && index < static_cast<int>(toolbars_.size())) {
        QToolBar* bar = toolbars_[static_cast<size_t>(index)];
        BigButtonsEdit->setChecked(large_[static_cast<size_t>(index)]);
        // Must come before the rows are built, because ItemPicture looks at whether this box is
        // visible.
        ClassicIcons->setVisible(bar->objectName() == kDisplayFilterBarName);
        for (QAction* a : ItemsOf(bar)) {
            QString name = a->toolTip();
            if (name.isEmpty()) name = a->text();
            // Passing ButtonList inserts the row at once, so the changes to it below emit
            // itemChanged; filling_ keeps ItemChecked from copying half-built rows into marks_.
            auto* entry = new QListWidgetItem(QIcon(ItemPicture(a)), name, ButtonList);
            entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
            entry->setCheckState(marks_.value(a, false) ? Qt::Checked : Qt::Unchecked);
            entry->setSizeHint(QSize(0, ButtonRowHeight));
            listed_.push_back(a);
        }
    }
    filling_ = false;
}

// Copies the check state of every listed row, since the handler is not told which one changed;
// unchanged rows just get the same value again.
void TToolbarConfigDlg::ItemChecked() {
    if (filling_) return;
    for (int i = 0; i < ButtonList->count() && i < static_cast<int>(listed_.size()); ++i)
        marks_[listed_[static_cast<size_t>(i)]] = ButtonList->item(i)->checkState() == Qt::Checked;
    Changed();
}

void TToolbarConfigDlg::Changed() {
    ApplyBtn->setEnabled(true);
}

// Covers every listed toolbar, including those the user never selected, because FillFromOwner
// recorded the state of each. The dialog stays open; closing is left to the OK handler.
void TToolbarConfigDlg::ApplyChanges() {
    for (size_t t = 0; t < toolbars_.size(); ++t) {
        QToolBar* bar = toolbars_[t];
        bar->setToolButtonStyle(large_[t] ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
        SetToolbarItemWidths(bar);
        if (IsComposite(bar)) {
            const std::vector<QAction*> block = CompositeBlock(bar);
            // Built from zero, so a bit is set just for the unchecked actions: with the first and
            // third of a block unchecked the mask is 1 | 4 = 5. The block's actions are not shown
            // or hidden here.
            int32_t hidden = 0;
            for (size_t i = 0; i < block.size(); ++i)
                if (!marks_.value(block[i], true)) hidden |= 1 << i;
            Preferences.DisplayFilters = hidden;
            for (QAction* a : bar->actions())
                if (ComponentTag(a) == kDisplayFilterItemTag) a->setVisible(marks_.value(a, true));
        } else {
            for (QAction* a : ItemsOf(bar)) a->setVisible(marks_.value(a, true));
        }
    }
    const bool draggable = ToolbarPositions->currentIndex() == 0;
    // Movability applies to all direct toolbars of the owner, also those that are not listed.
    for (QToolBar* bar : owner_->findChildren<QToolBar*>())
        if (bar->parentWidget() == owner_) bar->setMovable(draggable);
    Preferences.ClassicIcons = ClassicIcons->isChecked();
    // Runs after the toolbars and Preferences hold the new values, so the opener can read them.
    // The test is needed because calling an empty std::function throws.
    if (OnToolbarsApplied) OnToolbarsApplied(this);
    ApplyBtn->setEnabled(false);
}
