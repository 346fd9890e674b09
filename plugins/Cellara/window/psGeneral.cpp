/*
 * Lets the user edit the grid's colours, font and report folder on a private working copy of the
 * settings, with a four-row list as live preview. A control's signal writes its value into the
 * working copy and then calls Changed(), which repaints the preview and notifies the host. Picking
 * another row runs ShowSwatch(), which loads that row's colours back into the shared controls,
 * with a flag raised so that this does not count as an edit. The plug-in's settings stay untouched
 * until ApplySettings() merges the page's fields into them.
 */
#include "psGeneral.h"

#include "plugWindowUtils.h"
#include "zvColorButton.h"
#include "zvWindowHelpers.h"

#include <QCheckBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Indexed by list row, which is also the index into Colors and is compared with the sw constants,
// so the three orders must agree.
const char* const SwatchNames[4] = {"Exact", "Similar", "Orphan", "Mismatch"};

// A swatch drawn as the grid would show it: the name in its colours on the
// left, on the right what a cell of that class looks like beside it.
class TSwatchDelegate final : public QStyledItemDelegate {
public:
    // The list becomes the Qt parent and deletes the delegate, since setItemDelegate() takes no
    // ownership. The page is kept so that each paint reads its current working copy.
    TSwatchDelegate(const TCellaraSettingsPage* page, QListWidget* list) : QStyledItemDelegate(list), page_(page), list_(list) {}
    // Draws the whole row without calling the base class, so selection and background have to be
    // handled here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const TCellaraSettings& s = page_->Working();
        const int k = index.row();
        const TColorPair& pair = s.Colors[static_cast<size_t>(k)];
        const QRect r = option.rect;
        QColor background = ColorFromTColor(pair.Background);
        // The selection colour wins only while the list has the focus. Once the user moves to a
        // colour button, the row shows its own background again, so the edit is visible. With
        // stripes on, rows 1 and 3 take the stripe colour and rows 0 and 2 the background of
        // Exact.
        if ((option.state & QStyle::State_Selected) && list_->hasFocus()) background = ColorFromTColor(s.SelectedBG);
        else if (s.UseStripes) background = ColorFromTColor(k % 2 ? s.StripeColor : s.Colors[0].Background);
        painter->fillRect(r, background);
        // For a row at x 0 and 200 wide, half is 100: the name is drawn from 4 to 99, the divider
        // at 100, and the right part covers 101 to 199.
        const int half = r.left() + r.width() / 2;
        QFont font = option.font;
        font.setBold(pair.Bold);
        font.setItalic(pair.Italic);
        painter->setFont(font);
        painter->setPen(ColorFromTColor(pair.Text));
        painter->drawText(QRect(r.left() + 4, r.top(), half - r.left() - 4, r.height()), Qt::AlignVCenter, SwatchNames[k]);
        const QRect right(half + 1, r.top(), r.right() - half, r.height());
        // The right half repeats the name here, with the font and pen still set from the left
        // half.
        if (k == swExact) {
            painter->drawText(right.adjusted(4, 0, 0, 0), Qt::AlignVCenter, SwatchNames[k]);
        } else if (k == swOrphan) {
            // The pattern brush paints only its lines, so the row background filled above shows
            // between them.
            if (s.Crosshatch) painter->fillRect(right, QBrush(QColor(Qt::lightGray), Qt::BDiagPattern));
            else painter->fillRect(right, ColorFromTColor(s.MissingColor));
        } else {
            // Starts again from the option's font so that the bold or italic of this swatch does
            // not carry over; the right half takes its style from Exact and its colour from
            // NotDifferentFG.
            QFont exact = option.font;
            exact.setBold(s.Colors[0].Bold);
            exact.setItalic(s.Colors[0].Italic);
            painter->setFont(exact);
            painter->setPen(ColorFromTColor(s.NotDifferentFG));
            painter->drawText(right.adjusted(4, 0, 0, 0), Qt::AlignVCenter, "Difference");
        }
        // The pen still holds a text colour, so it is reset before the divider and the sample
        // section line.
        painter->setPen(QColor(Qt::gray));
        painter->drawLine(half, r.top(), half, r.bottom());
        if (s.HorizLines && k == swSimilar) painter->drawLine(r.left(), r.top(), r.right(), r.top());
    }
    // The height follows the list's font: at a font height of 16 a row takes 22 pixels and the
    // four rows 88, within the list's maximum of 110. Larger fonts can make the list scroll.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(200, option.fontMetrics.height() + 6);
    }

private:
    const TCellaraSettingsPage* page_;
    QListWidget* list_;
};

} // namespace

// working_ starts as a copy of the plug-in's settings, so abandoning the page leaves those as they
// were.
TCellaraSettingsPage::TCellaraSettingsPage() : working_(CellaraSettings()) {
    setWindowTitle("Cellara|Cellara Settings");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Select an item to change its color:", this), 0, 0, 1, 2);
    Swatch = new QListWidget(this);
    for (const char* name : SwatchNames)
        Swatch->addItem(name);
    Swatch->setItemDelegate(new TSwatchDelegate(this, Swatch));
    TFontDesc desc;
    TextToFont(working_.ViewerFont, desc);
    Swatch->setFont(DescToFont(desc));
    Swatch->setMaximumHeight(110);
    layout->addWidget(Swatch, 1, 0, 1, 2);

    auto* colours = new QGridLayout;
    TextLabel = new QLabel("Text:", this);
    FGColorBtn = new TWin95ColorButton(this);
    BGLabel = new QLabel("Background:", this);
    BGColorBtn = new TWin95ColorButton(this);
    BoldBtn = new QPushButton("Bold", this);
    ItalicBtn = new QPushButton("Italic", this);
    // Without this the two buttons would never emit toggled, which the handlers below depend on.
    BoldBtn->setCheckable(true);
    ItalicBtn->setCheckable(true);
    colours->addWidget(TextLabel, 0, 0);
    colours->addWidget(FGColorBtn, 0, 1);
    colours->addWidget(BoldBtn, 0, 2);
    colours->addWidget(BGLabel, 1, 0);
    colours->addWidget(BGColorBtn, 1, 1);
    colours->addWidget(ItalicBtn, 1, 2);
    NotDifferentLabel = new QLabel("Not Different:", this);
    NotDifferentColorBtn = new TWin95ColorButton(this);
    colours->addWidget(NotDifferentLabel, 2, 0);
    colours->addWidget(NotDifferentColorBtn, 2, 1);
    MissingLabel = new QLabel("Missing Rows:", this);
    CrosshatchBtn = new QRadioButton("Crosshatch", this);
    SolidBtn = new QRadioButton("Solid Color", this);
    MissingColorBtn = new TWin95ColorButton(this);
    colours->addWidget(MissingLabel, 3, 0);
    colours->addWidget(CrosshatchBtn, 3, 1);
    colours->addWidget(SolidBtn, 4, 1);
    colours->addWidget(MissingColorBtn, 4, 2);
    layout->addLayout(colours, 2, 0, 1, 2);

    auto* other = new QGridLayout;
    other->addWidget(new QLabel("Selected Row:", this), 0, 0);
    SelectedColorBtn = new TWin95ColorButton(this);
    other->addWidget(SelectedColorBtn, 0, 1);
    HorizLinesEdit = new QCheckBox("Horizontal &line between mismatched sections", this);
    other->addWidget(HorizLinesEdit, 1, 0, 1, 3);
    StripesEdit = new QCheckBox("Use stripes on alternating rows", this);
    other->addWidget(StripesEdit, 2, 0, 1, 3);
    StripeLabel = new QLabel("Stripe Color:", this);
    StripeColorBtn = new TWin95ColorButton(this);
    other->addWidget(StripeLabel, 3, 0);
    other->addWidget(StripeColorBtn, 3, 1);
    FontBtn = new QPushButton("&Font...", this);
    other->addWidget(FontBtn, 4, 0);
    other->addWidget(new QLabel("Folder for content comparison results:", this), 5, 0, 1, 3);
    AutoReportFolderEdit = new QLineEdit(QString::fromStdString(working_.AutoReportFolder), this);
    other->addWidget(AutoReportFolderEdit, 6, 0, 1, 3);
    layout->addLayout(other, 3, 0, 1, 2);
    layout->setRowStretch(4, 1);

    // These values are set before the connect() calls below, so filling the controls does not
    // report a change. Most of the handlers for them have no showing_ check and rely on this
    // order.
    NotDifferentColorBtn->SetColor(static_cast<TColor>(working_.NotDifferentFG));
    SelectedColorBtn->SetColor(static_cast<TColor>(working_.SelectedBG));
    MissingColorBtn->SetColor(static_cast<TColor>(working_.MissingColor));
    StripeColorBtn->SetColor(static_cast<TColor>(working_.StripeColor));
    (working_.Crosshatch ? CrosshatchBtn : SolidBtn)->setChecked(true);
    HorizLinesEdit->setChecked(working_.HorizLines);
    StripesEdit->setChecked(working_.UseStripes);

    auto colourOf = [](TWin95ColorButton* b) { return static_cast<int32_t>(b->Color()); };
    // Looks up the current row on each call and returns a reference into working_, so an edit
    // lands in the selected swatch. With no current row (-1) it falls back to row 0. It captures
    // only the page, so the copies held by the handlers stay valid after the constructor returns.
    auto swatch = [this]() -> TColorPair& { return working_.Colors[static_cast<size_t>(std::max(0, Swatch->currentRow()))]; };
    connect(FGColorBtn, &TWin95ColorButton::ColorChange, this, [=, this] {
        // The comma joins both expressions into one statement, so the showing_ check also covers
        // Changed().
        if (!showing_) swatch().Text = colourOf(FGColorBtn), Changed();
    });
    connect(BGColorBtn, &TWin95ColorButton::ColorChange, this, [=, this] {
        if (!showing_) swatch().Background = colourOf(BGColorBtn), Changed();
    });
    connect(BoldBtn, &QPushButton::toggled, this, [=, this](bool on) {
        if (!showing_) swatch().Bold = on, Changed();
    });
    connect(ItalicBtn, &QPushButton::toggled, this, [=, this](bool on) {
        if (!showing_) swatch().Italic = on, Changed();
    });
    // This colour is shared by the whole grid rather than kept per swatch. ShowSwatch() never sets
    // it, so no showing_ check is needed.
    connect(NotDifferentColorBtn, &TWin95ColorButton::ColorChange, this, [=, this] {
        working_.NotDifferentFG = colourOf(NotDifferentColorBtn);
        Changed();
    });
    connect(SelectedColorBtn, &TWin95ColorButton::ColorChange, this, [=, this] {
        working_.SelectedBG = colourOf(SelectedColorBtn);
        Changed();
    });
    connect(MissingColorBtn, &TWin95ColorButton::ColorChange, this, [=, this] {
        working_.MissingColor = colourOf(MissingColorBtn);
        Changed();
    });
    connect(StripeColorBtn, &TWin95ColorButton::ColorChange, this, [=, this] {
        working_.StripeColor = colourOf(StripeColorBtn);
        Changed();
    });
    // The two radio buttons share a parent and exclude each other, so choosing Solid Color
    // switches this one off and the same handler stores false. ShowSwatch() then shows or hides
    // the missing-rows colour button.
    connect(CrosshatchBtn, &QRadioButton::toggled, this, [this](bool on) {
        working_.Crosshatch = on;
        ShowSwatch();
        Changed();
    });
    connect(HorizLinesEdit, &QCheckBox::toggled, this, [this](bool on) {
        working_.HorizLines = on;
        Changed();
    });
    // ShowSwatch() is needed because stripes decide whether the background button is enabled and
    // the stripe colour is shown.
    connect(StripesEdit, &QCheckBox::toggled, this, [this](bool on) {
        working_.UseStripes = on;
        ShowSwatch();
        Changed();
    });
    // textEdited comes only from the user's typing, not from setText().
    connect(AutoReportFolderEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        working_.AutoReportFolder = text.toStdString();
        Changed();
    });
    // Cancelling changes nothing. An accepted font goes both to the list, for the preview, and as
    // text into working_.
    connect(FontBtn, &QPushButton::clicked, this, [this] {
        QFontDialog dialog(Swatch->font(), this);
        if (dialog.exec() != QDialog::Accepted) return;
        Swatch->setFont(dialog.selectedFont());
        working_.ViewerFont = FontToText(FontToDesc(dialog.selectedFont()));
        Changed();
    });
    connect(Swatch, &QListWidget::currentRowChanged, this, [this] { ShowSwatch(); });
    Swatch->setCurrentRow(0);
    // setCurrentRow() emits no signal if row 0 is already current, so the controls are filled here
    // in any case.
    ShowSwatch();
}

// Copies from working_ to the controls and never the other way, so it can be called at any time to
// bring them in line.
void TCellaraSettingsPage::ShowSwatch() {
    const int k = std::max(0, Swatch->currentRow());
    const TColorPair& pair = working_.Colors[static_cast<size_t>(k)];
    // setChecked() emits toggled when the state changes. Without the flag, moving from a bold
    // swatch to a plain one would run the Bold handler and report an edit the user did not make.
    showing_ = true;
    TextLabel->setText(QString("%1:").arg(SwatchNames[k]));
    FGColorBtn->SetColor(static_cast<TColor>(pair.Text));
    BGColorBtn->SetColor(static_cast<TColor>(pair.Background));
    BoldBtn->setChecked(pair.Bold);
    ItalicBtn->setChecked(pair.Italic);
    showing_ = false;
    // Stripes give every row but matching ones their background.
    BGColorBtn->setEnabled(k == swExact || !working_.UseStripes);
    // Only these two classes have cells that do not differ beside ones that do, so the colour for
    // them is offered just here.
    const bool diff = k == swSimilar || k == swMismatch;
    NotDifferentLabel->setVisible(diff);
    NotDifferentColorBtn->setVisible(diff);
    const bool orphan = k == swOrphan;
    MissingLabel->setVisible(orphan);
    CrosshatchBtn->setVisible(orphan);
    SolidBtn->setVisible(orphan);
    // Needs both the Orphan row and the solid style; with Crosshatch the colour is not used by the
    // preview.
    MissingColorBtn->setVisible(orphan && SolidBtn->isChecked());
    StripeLabel->setVisible(working_.UseStripes);
    StripeColorBtn->setVisible(working_.UseStripes);
}

// The rows are drawn on the viewport, so that is what gets the repaint. The host is told only if
// it supplied both the record and its callback.
void TCellaraSettingsPage::Changed() {
    Swatch->viewport()->update();
    if (TPropertiesInfoRec* props = KitGetPropertiesInfo(); props && props->PageChanged) props->PageChanged();
}

void TCellaraSettingsPage::ApplySettings() {
    // Only the page's own values: the viewer's values may have moved on meanwhile.
    TCellaraSettings s = CellaraSettings();
    // A new setting edited on this page must also be added to this list, or its edits are dropped
    // when applied.
    s.Colors = working_.Colors;
    s.NotDifferentFG = working_.NotDifferentFG;
    s.SelectedBG = working_.SelectedBG;
    s.StripeColor = working_.StripeColor;
    s.MissingColor = working_.MissingColor;
    s.UseStripes = working_.UseStripes;
    s.Crosshatch = working_.Crosshatch;
    s.HorizLines = working_.HorizLines;
    s.ViewerFont = working_.ViewerFont;
    s.AutoReportFolder = working_.AutoReportFolder;
    SetCellaraSettings(s);
}
