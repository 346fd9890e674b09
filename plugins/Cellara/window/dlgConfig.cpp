/*
 * Lets the user set how a table file is cut into fields and shows sampled rows as the reader then
 * sees them. TConfigDlg keeps no format of its own: clicks and typing go straight to the
 * TCLReader, after which ShowFormat copies the reader's format back into the controls where it may
 * have changed and RefreshPreview redraws the sample. The updating_ flag keeps the controls from
 * writing back while ShowFormat fills them. Only the heading box waits until the dialog closes.
 * TConfigPreview paints the rows and lets columns of fixed width be dragged.
 */
#include "dlgConfig.h"

#include "clCodePage.h"
#include "clReader.h"
#include "plugWindowUtils.h"
#include "zvWindowHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QAbstractScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

// Pixels beside a preview column's characters: one before the text, the
// separator line after it, and a little air.
constexpr int CellPadding = 4;

// The sampled rows of the reader as the current format cuts them.
class TConfigPreview final : public QAbstractScrollArea {
public:
    // Works on the caller's reader, which must live longer than the preview.
    explicit TConfigPreview(TCLReader& reader, QWidget* parent) : QAbstractScrollArea(parent), reader_(reader) {
        TFontDesc desc;
        TextToFont(CellaraSettings().ViewerFont, desc);
        setFont(DescToFont(desc));
        viewport()->setBackgroundRole(QPalette::Base);
        // Without tracking, moves come only while a button is down, and the cursor could not
        // change over a column edge.
        viewport()->setMouseTracking(true);
        setMinimumSize(520, 160);
    }
    // To be called after each change to the reader, since the row count and scroll ranges are kept
    // here and not looked up while painting.
    void Refresh() {
        const QFontMetricsF metrics(font());
        // At least 1, because a drag's length is divided by it.
        charWidth_ = std::max(1.0, metrics.horizontalAdvance('T'));
        rowHeight_ = QFontMetrics(font()).height() + 2;
        rows_ = std::min(reader_.RowCount(), SampleRows);
        UpdateRanges();
        viewport()->update();
    }
    int32_t Rows() const { return rows_; }
    // After a column was sized by dragging.
    std::function<void()> OnResized;
    // The field whose right edge lies within 3 pixels left of x; -1 none.
    int32_t EdgeAt(int x) const {
        if (reader_.Mode() != tmFixed) return -1;
        // Scrolling moves the columns left, so the first one starts at minus the scroll position.
        int right = -horizontalScrollBar()->value();
        for (int32_t f = 0; f < reader_.FieldCount(); ++f) {
            right += ColumnPixels(f);
            // For a column that ends at 60 this takes x from 57 to 60. A column is at least 5
            // pixels wide, so the zones of two neighbours do not meet.
            if (x <= right && x >= right - 3) return f;
        }
        return -1;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(viewport());
        const QPalette& pal = palette();
        std::vector<TWideArray> fields;
        // The vertical bar counts rows, the horizontal one pixels.
        const int first = verticalScrollBar()->value();
        for (int32_t r = first; r < rows_; ++r) {
            const int top = (r - first) * rowHeight_;
            if (top > viewport()->height()) break;
            const TWideArray line = reader_.RawLine(r);
            fields.clear();
            if (reader_.Mode() == tmFixed) {
                // The raw line cut into the column widths.
                size_t at = 0;
                for (int32_t f = 0; f < reader_.FieldCount(); ++f) {
                    const size_t w = static_cast<size_t>(std::max(1, reader_.GetColumn(f).Width));
                    // Widths 3 and 4 cut "abcdefg" into "abc" and "defg". A line that ends early
                    // gives empty fields; the test keeps substr from being called beyond the end,
                    // where it would throw.
                    fields.push_back(at < line.size() ? line.substr(at, w) : TWideArray());
                    at += w;
                }
            } else {
                reader_.SplitLine(line.data(), static_cast<int32_t>(line.size()), fields);
            }
            int x = -horizontalScrollBar()->value();
            for (int32_t f = 0; f < reader_.FieldCount(); ++f) {
                const int w = ColumnPixels(f);
                const QRect cell(x, top, w, rowHeight_);
                // A row with fewer fields than the table leaves its last cells blank but still
                // gets their lines.
                if (f < static_cast<int32_t>(fields.size())) {
                    painter.save();
                    // One pixel short of the cell, so long text does not run over the separator.
                    painter.setClipRect(cell.adjusted(0, 0, -1, 0));
                    painter.setPen(pal.color(QPalette::Text));
                    painter.drawText(cell.adjusted(1, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                                     QString::fromStdU16String(fields[static_cast<size_t>(f)]));
                    painter.restore();
                }
                // Drawn after restore, as the clip would have cut this line off.
                painter.setPen(pal.color(QPalette::Dark));
                painter.drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
                x += w;
            }
            painter.setPen(pal.color(QPalette::Midlight));
            painter.drawLine(0, top + rowHeight_ - 1, viewport()->width(), top + rowHeight_ - 1);
        }
    }
    // Painting works out positions from the scroll bars, so the whole view is drawn anew instead
    // of being shifted.
    void scrollContentsBy(int, int) override { viewport()->update(); }
    // A preview that fits its box shows no scroll bar.
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        UpdateRanges();
    }
    void mousePressEvent(QMouseEvent* event) override {
        sizing_ = EdgeAt(static_cast<int>(event->position().x()));
        if (sizing_ < 0) return;
        // The left edge of the grabbed column, from which the release works out the new width.
        int left = -horizontalScrollBar()->value();
        for (int32_t f = 0; f < sizing_; ++f)
            left += ColumnPixels(f);
        sizingLeft_ = left;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const int x = static_cast<int>(event->position().x());
        // The cursor keeps its shape through a drag even when it leaves the edge. The width itself
        // changes only on release.
        viewport()->setCursor(sizing_ >= 0 || EdgeAt(x) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (sizing_ < 0) return;
        // Whole characters, at least one.
        const double text = event->position().x() - sizingLeft_ - CellPadding;
        // With 8 pixels to a character and the column's left at 100, a release at 186 leaves 82
        // pixels of text, or 10.25 characters, which gives 10. Dragging past the left edge gives
        // 1.
        const int chars = std::max(1, static_cast<int>(std::lround(text / charWidth_)));
        // Ends the drag before the reader and the callback are called.
        const int32_t field = std::exchange(sizing_, -1);
        reader_.SetColumnWidth(field, chars);
        if (OnResized) OnResized();
    }

private:
    void UpdateRanges() {
        int total = 0;
        for (int32_t f = 0; f < reader_.FieldCount(); ++f)
            total += ColumnPixels(f);
        horizontalScrollBar()->setRange(0, std::max(0, total - viewport()->width()));
        horizontalScrollBar()->setPageStep(viewport()->width());
        // Counted in whole rows: 100 rows of 16 pixels in a view of 160 leave 90 to scroll.
        verticalScrollBar()->setRange(0, std::max(0, rows_ - viewport()->height() / rowHeight_));
    }
    // A column's pixels: its characters in full, and room for the text's
    // start and the separator line.
    int ColumnPixels(int32_t field) const {
        // Rounded up so that the last character is not cut: 10 characters of 7.25 pixels take 73,
        // and 77 with the padding.
        return static_cast<int>(std::ceil(std::max(1, reader_.GetColumn(field).Width) * charWidth_)) + CellPadding;
    }

    TCLReader& reader_;
    // Starting values that let a resize before the first Refresh work out its ranges.
    double charWidth_ = 8;
    int rowHeight_ = 16;
    int32_t rows_ = 0;
    // The column being dragged, -1 when there is none.
    int32_t sizing_ = -1;
    int sizingLeft_ = 0;
};

// The reader is changed while the dialog is open, and closing the dialog does not undo this. The
// reader has to outlive it.
TConfigDlg::TConfigDlg(QWidget* owner, TCLReader& reader) : QDialog(owner), reader_(reader) {
    setWindowTitle("Configure File");
    const TCellaraSettings settings = CellaraSettings();
    auto* layout = new QVBoxLayout(this);
    Mode = new QTabBar(this);
    // The tabs, the pages added below and the values of TTableMode must keep the same order,
    // because one number is used for all three.
    for (const char* tab : {"Delimited Text", "Fixed Column Fields", "HTML Table"})
        Mode->addTab(tab);
    layout->addWidget(Mode);
    Pages = new QStackedWidget(this);
    layout->addWidget(Pages);

    auto* delim = new QWidget(Pages);
    auto* delimLayout = new QHBoxLayout(delim);
    auto* delimGroup = new QGroupBox("&Delimiter", delim);
    auto* dg = new QGridLayout(delimGroup);
    CommaBtn = new QRadioButton("Comma", delimGroup);
    TabBtn = new QRadioButton("Tab", delimGroup);
    WhitespaceBtn = new QRadioButton("Whitespace", delimGroup);
    OtherDelimBtn = new QRadioButton("Other:", delimGroup);
    DelimEdit = new QLineEdit(QString(QChar(settings.OtherDelimiter)), delimGroup);
    DelimEdit->setMaximumWidth(30);
    dg->addWidget(CommaBtn, 0, 0);
    dg->addWidget(TabBtn, 1, 0);
    dg->addWidget(WhitespaceBtn, 0, 1);
    dg->addWidget(OtherDelimBtn, 1, 1);
    dg->addWidget(DelimEdit, 1, 2);
    // Each button's character: comma, tab, 0 for whitespace, the stored other one.
    CommaBtn->setProperty("char", int(u','));
    TabBtn->setProperty("char", int(u'\t'));
    WhitespaceBtn->setProperty("char", 0);
    OtherDelimBtn->setProperty("char", int(settings.OtherDelimiter));
    auto* escapeGroup = new QGroupBox("&Escape Character", delim);
    auto* eg = new QGridLayout(escapeGroup);
    QuoteBtn = new QRadioButton("Double Quote", escapeGroup);
    OtherEscapeBtn = new QRadioButton("Other:", escapeGroup);
    EscapeEdit = new QLineEdit(QString(QChar(settings.OtherEscape)), escapeGroup);
    EscapeEdit->setMaximumWidth(30);
    QuoteBtn->setProperty("char", int(u'"'));
    OtherEscapeBtn->setProperty("char", int(settings.OtherEscape));
    eg->addWidget(QuoteBtn, 0, 0);
    eg->addWidget(OtherEscapeBtn, 1, 0);
    eg->addWidget(EscapeEdit, 1, 1);
    delimLayout->addWidget(delimGroup);
    delimLayout->addWidget(escapeGroup);
    Pages->addWidget(delim);
    // toggled comes for the button that goes off as well as for the one that comes on; only the
    // latter counts.
    for (QRadioButton* b : {CommaBtn, TabBtn, WhitespaceBtn, OtherDelimBtn})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) DelimiterClicked();
        });
    for (QRadioButton* b : {QuoteBtn, OtherEscapeBtn})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) EscapeClicked();
        });
    // textEdited reports typing only, so the setText calls in ShowFormat and OtherTyped do not
    // come back here.
    connect(DelimEdit, &QLineEdit::textEdited, this, [this](const QString& t) { OtherTyped(true, t); });
    connect(EscapeEdit, &QLineEdit::textEdited, this, [this](const QString& t) { OtherTyped(false, t); });

    auto* fixed = new QWidget(Pages);
    auto* fg = new QGridLayout(fixed);
    fg->addWidget(new QLabel("Field Count:", fixed), 0, 0);
    CountEdit = new QSpinBox(fixed);
    CountEdit->setRange(1, 8192);
    fg->addWidget(CountEdit, 0, 1);
    fg->addWidget(new QLabel("Longest Line:", fixed), 1, 0);
    MaxLineEdit = new QSpinBox(fixed);
    MaxLineEdit->setRange(1, 8192);
    fg->addWidget(MaxLineEdit, 1, 1);
    fg->setColumnStretch(2, 1);
    Pages->addWidget(fixed);
    connect(CountEdit, &QSpinBox::valueChanged, this, [this](int n) {
        // valueChanged also fires when ShowFormat sets the value, and that must not go back to the
        // reader.
        if (updating_) return;
        // More fields than characters cannot be.
        n = std::min(n, MaxLineEdit->value());
        reader_.SetFieldCount(n);
        RefreshPreview();
    });
    connect(MaxLineEdit, &QSpinBox::valueChanged, this, [this](int n) {
        if (updating_) return;
        reader_.SetLineLength(n);
        // Both numbers are shown again from the reader, as the field count depends on the line
        // length.
        ShowFormat();
        RefreshPreview();
    });

    auto* html = new QWidget(Pages);
    auto* hl = new QVBoxLayout(html);
    NotFoundLabel = new QLabel("Table not found", html);
    hl->addWidget(NotFoundLabel);
    hl->addStretch(1);
    Pages->addWidget(html);

    auto* options = new QHBoxLayout;
    auto* codePageLabel = new QLabel("&Character Set:", this);
    options->addWidget(codePageLabel);
    CodePageEdit = new QComboBox(this);
    codePageLabel->setBuddy(CodePageEdit);
    CodePageEdit->setItemDelegate(new TSeparatorItemDelegate(CodePageEdit));
    for (const TCodePageItem& item : CodePageList())
        CodePageEdit->addItem(QString::fromStdString(item.Text), item.CodePage);
    options->addWidget(CodePageEdit, 1);
    HasHeading = new QCheckBox("&First line is heading", this);
    options->addWidget(HasHeading);
    layout->addLayout(options);
    Preview = new TConfigPreview(reader_, this);
    Preview->setObjectName("Preview");
    // A drag has changed the reader's column widths, so the numbers on the fixed page are shown
    // anew.
    Preview->OnResized = [this] {
        ShowFormat();
        RefreshPreview();
    };
    layout->addWidget(Preview, 1);
    auto* next = new QPushButton("&Next", this);
    next->setDefault(true);
    connect(next, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(next);
    layout->addLayout(bottom);

    // The reader's code page; the separator row never stands for it.
    for (int k = 0; k < CodePageEdit->count(); ++k)
        if (CodePageEdit->itemData(k).toInt() == reader_.CodePage() && CodePageEdit->itemText(k) != " ") {
            CodePageEdit->setCurrentIndex(k);
            break;
        }
    // activated comes only from the user's choice, so the index set above does not make the reader
    // load again.
    connect(CodePageEdit, &QComboBox::activated, this, [this](int index) {
        // The separator is the row whose text is one space.
        if (CodePageEdit->itemText(index) == " ") return;
        const int32_t cp = CodePageEdit->itemData(index).toInt();
        if (cp == reader_.CodePage()) return;
        PushCursor(Qt::WaitCursor);
        reader_.SetCodePage(cp);
        PopCursor();
        RefreshPreview();
    });
    // Set before the connection, and ModeChanged is then called by hand: the signal would not come
    // at all if the tab was already the current one.
    Mode->setCurrentIndex(static_cast<int>(reader_.Mode()));
    connect(Mode, &QTabBar::currentChanged, this, &TConfigDlg::ModeChanged);
    ModeChanged(Mode->currentIndex());
}

void TConfigDlg::ModeChanged(int mode) {
    Pages->setCurrentIndex(mode);
    // In the constructor's call the modes are equal, so the reader keeps the format it came with.
    if (static_cast<int>(reader_.Mode()) != mode) {
        PushCursor(Qt::WaitCursor);
        reader_.SetMode(static_cast<TTableMode>(mode));
        PopCursor();
    }
    ShowFormat();
    RefreshPreview();
}

void TConfigDlg::ShowFormat() {
    // Setting the controls fires their signals; the flag makes the handlers leave the reader alone
    // until the end of this method.
    updating_ = true;
    if (reader_.Mode() == tmFixed) {
        CountEdit->setValue(std::max(1, reader_.FieldCount()));
        MaxLineEdit->setValue(std::max(1, reader_.LineLength()));
    } else if (reader_.Mode() == tmDelimited) {
        const char16_t d = reader_.Delimiter();
        // 0 stands for whitespace. A character without a button of its own, such as a semicolon,
        // goes to Other, whose property and edit box then take it on.
        QRadioButton* delim = d == 0 ? WhitespaceBtn : d == u'\t' ? TabBtn : d == u',' ? CommaBtn : OtherDelimBtn;
        if (delim == OtherDelimBtn) {
            OtherDelimBtn->setProperty("char", int(d));
            DelimEdit->setText(QString(QChar(d)));
        }
        delim->setChecked(true);
        const char16_t e = reader_.Escape();
        if (e != u'"') {
            OtherEscapeBtn->setProperty("char", int(e));
            EscapeEdit->setText(QString(QChar(e)));
        }
        (e == u'"' ? QuoteBtn : OtherEscapeBtn)->setChecked(true);
    }
    // Done for each mode, so the edit boxes can be used only while their Other button is chosen.
    DelimEdit->setEnabled(OtherDelimBtn->isChecked());
    EscapeEdit->setEnabled(OtherEscapeBtn->isChecked());
    updating_ = false;
}

void TConfigDlg::RefreshPreview() {
    Preview->Refresh();
    HasHeading->setChecked(reader_.HasHeading);
    // The label lies on the HTML page, so in the other modes it stays out of sight even when there
    // are no rows.
    NotFoundLabel->setVisible(reader_.RowCount() == 0);
}

void TConfigDlg::DelimiterClicked() {
    // Comes before the test of updating_, so the box follows the button also when ShowFormat sets
    // it.
    DelimEdit->setEnabled(OtherDelimBtn->isChecked());
    if (updating_) return;
    for (QRadioButton* b : {CommaBtn, TabBtn, WhitespaceBtn, OtherDelimBtn})
        if (b->isChecked() && b->property("char").toInt() != reader_.Delimiter()) {
            // Reached only when the character differs, so choosing Other while it holds the
            // current delimiter does not cut the file again.
            reader_.SetDelimiter(static_cast<char16_t>(b->property("char").toInt()));
            RefreshPreview();
        }
}

void TConfigDlg::EscapeClicked() {
    EscapeEdit->setEnabled(OtherEscapeBtn->isChecked());
    if (updating_) return;
    // Works as DelimiterClicked does, for the escape character.
    for (QRadioButton* b : {QuoteBtn, OtherEscapeBtn})
        if (b->isChecked() && b->property("char").toInt() != reader_.Escape()) {
            reader_.SetEscape(static_cast<char16_t>(b->property("char").toInt()));
            RefreshPreview();
        }
}

void TConfigDlg::OtherTyped(bool delimiter, const QString& text) {
    // An emptied box leaves the last character in force.
    if (text.isEmpty()) return;
    // The box keeps one character: adding | behind ; gives ";|", of which | stays.
    const QChar c = text.back();
    QLineEdit* edit = delimiter ? DelimEdit : EscapeEdit;
    edit->setText(QString(c));
    TCellaraSettings settings = CellaraSettings();
    (delimiter ? settings.OtherDelimiter : settings.OtherEscape) = c.unicode();
    // Kept in the settings too, so the next dialog starts with this character.
    SetCellaraSettings(settings);
    QRadioButton* other = delimiter ? OtherDelimBtn : OtherEscapeBtn;
    // Must be set before the handlers below run, as they read the character from here.
    other->setProperty("char", int(c.unicode()));
    // A button that is checked already would not fire toggled, so its handler is called directly.
    // Otherwise checking it does the same through the signal.
    if (other->isChecked()) {
        if (delimiter) DelimiterClicked();
        else EscapeClicked();
    } else {
        other->setChecked(true);
    }
}

// Accepting and rejecting both end here, so the heading choice reaches the reader however the
// dialog is closed.
void TConfigDlg::done(int result) {
    reader_.HasHeading = HasHeading->isChecked();
    QDialog::done(result);
}
