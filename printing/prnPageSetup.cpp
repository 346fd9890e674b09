/*
 * Edits a report's page set-up in a dialog whose controls and two font texts hold the new values
 * until OK. The constructor fills them from the report, accept writes them back and prepares a
 * printing report again, and reject leaves the report alone but gives the printer its settings
 * back. The picture asks the dialog for page shape and margins at each paint, so it follows edits
 * that are not yet accepted.
 */
#include "prnPageSetup.h"

#include "prnPrintHandler.h"
#include "zvWindowHelpers.h"

#include <QCheckBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The page at one pixel per tenth of an inch, with a shadow and the margins dotted.
class TPagePicture : public QWidget {
public:
    // The minimum size holds a Letter page of 85 by 110 pixels either way up, together with its
    // shadow.
    explicit TPagePicture(TPageSetupDlg* dialog) : dialog_(dialog) { setMinimumSize(140, 140); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QSize page = dialog_->PageTenths();
        const QRect shape((width() - page.width()) / 2, (height() - page.height()) / 2, page.width(),
                          page.height());
        p.fillRect(shape.translated(4, 4), Qt::darkGray);
        p.fillRect(shape, Qt::white);
        p.setPen(Qt::black);
        // A one-pixel pen draws drawRect's right and bottom lines just outside the rectangle, so
        // it is made one pixel smaller to stay on the paper.
        p.drawRect(shape.adjusted(0, 0, -1, -1));
        // Rounds to the nearest tenth: 0.75 inches gives 8 pixels. The negative result for an
        // unreadable edit is drawn as no margin.
        auto tenths = [this](const QLineEdit* edit) {
            const double inches = dialog_->MarginInches(edit);
            return inches > 0 ? static_cast<int>(inches * 10 + 0.5) : 0;
        };
        const QRect margins =
            shape.adjusted(tenths(dialog_->LeftEdit), tenths(dialog_->TopEdit),
                           -tenths(dialog_->RightEdit) - 1, -tenths(dialog_->BottomEdit) - 1);
        QFont font = p.font();
        font.setBold(true);
        // Large margins can leave a box with no height or a negative one; the lower bound keeps
        // the font size valid.
        font.setPixelSize(std::max(8, margins.height() / 2));
        p.setFont(font);
        p.drawText(margins, Qt::AlignCenter, "A");
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.drawRect(margins);
    }

private:
    TPageSetupDlg* dialog_;
};

} // namespace

TPageSetupDlg::TPageSetupDlg(TXXReport& report, QWidget* parent)
    : QDialog(parent), Metric(QLocale().measurementSystem() == QLocale::MetricSystem),
      HeaderFontText(report.HeaderFont), BodyFontText(report.BodyFont), report_(report) {
    setWindowTitle("Page Setup");
    // The report's own settings go to the printer first, so that the picture and Print Setup start
    // from them. If they cannot be applied, the dialog still opens with the printer as it stands.
    if (QPrinter* printer = ReportPrinter()) {
        try {
            ApplyPrinterSettings(report, *printer);
        } catch (const EReportError&) {
        }
    }
    auto* layout = new QVBoxLayout(this);
    auto* options = new QGroupBox("Options", this);
    auto* optionsLayout = new QVBoxLayout(options);
    PageBreaks = new QCheckBox("Page breaks between reports", options);
    PageBreaks->setChecked(report.PageBreaks);
    // Breaks between reports matter only with several comparisons. While the box is disabled,
    // accept leaves the report's value as it was.
    PageBreaks->setEnabled(report.HasMultipleComparisons());
    optionsLayout->addWidget(PageBreaks);
    layout->addWidget(options);

    auto* middle = new QHBoxLayout;
    MarginBox = new QGroupBox(Metric ? "Margins (mm)" : "Margins (inches)", this);
    auto* form = new QFormLayout(MarginBox);
    auto addEdit = [&](const char* caption, double inches) {
        auto* edit = new QLineEdit(MarginText(inches), MarginBox);
        form->addRow(caption, edit);
        connect(edit, &QLineEdit::textChanged, this, [this] { picture_->update(); });
        return edit;
    };
    // The picture is made only after the edits. Each edit gets its text before its handler is
    // connected, so filling them does not call update on the null pointer.
    picture_ = nullptr;
    LeftEdit = addEdit("Left:", report.LeftMargin);
    RightEdit = addEdit("Right:", report.RightMargin);
    TopEdit = addEdit("Top:", report.TopMargin);
    BottomEdit = addEdit("Bottom:", report.BottomMargin);
    middle->addWidget(MarginBox);
    auto* previewBox = new QGroupBox("Preview", this);
    auto* previewLayout = new QVBoxLayout(previewBox);
    picture_ = new TPagePicture(this);
    previewLayout->addWidget(picture_, 1);
    auto* orientation = new QHBoxLayout;
    Portrait = new QRadioButton("Portrait", previewBox);
    Landscape = new QRadioButton("Landscape", previewBox);
    (report.Orientation == 1 ? Landscape : Portrait)->setChecked(true);
    // The two buttons exclude each other, so watching one of them catches a change in either
    // direction.
    connect(Landscape, &QRadioButton::toggled, this, [this] { picture_->update(); });
    orientation->addWidget(Portrait);
    orientation->addWidget(Landscape);
    previewLayout->addLayout(orientation);
    middle->addWidget(previewBox, 1);
    layout->addLayout(middle);

    auto* fonts = new QHBoxLayout;
    HeaderFontButton = new QPushButton("&Header Font...", this);
    BodyFontButton = new QPushButton("&Body Font...", this);
    // Works on the dialog's copy of the font text. A cancelled font dialog leaves that copy alone,
    // and the report sees it only in accept.
    auto chooseFont = [this](std::string& text) {
        QFont font;
        TextToFont(text, font);
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, font, this);
        if (ok) text = FontToText(chosen);
    };
    connect(HeaderFontButton, &QPushButton::clicked, this,
            [this, chooseFont] { chooseFont(HeaderFontText); });
    connect(BodyFontButton, &QPushButton::clicked, this, [this, chooseFont] { chooseFont(BodyFontText); });
    fonts->addWidget(HeaderFontButton);
    fonts->addWidget(BodyFontButton);
    fonts->addStretch();
    layout->addLayout(fonts);

    auto* buttons = new QHBoxLayout;
    PrinterSetupButton = new QPushButton("Print &Setup...", this);
    OkButton = new QPushButton("OK", this);
    CancelButton = new QPushButton("Cancel", this);
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(PrinterSetupButton, &QPushButton::clicked, this, [this] {
        QPrinter* printer = ReportPrinter();
        if (!printer) return;
        // The set-up dialog opens with the orientation chosen here, and the one accepted there is
        // carried back to the buttons, which accept reads.
        printer->setPageOrientation(Landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait);
        QPageSetupDialog setup(printer, this);
        if (setup.exec() != QDialog::Accepted) return;
        (printer->pageLayout().orientation() == QPageLayout::Landscape ? Landscape : Portrait)
            ->setChecked(true);
        picture_->update();
    });
    buttons->addWidget(PrinterSetupButton);
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
}

QString TPageSetupDlg::MarginText(double inches) const {
    char text[64];
    std::snprintf(text, sizeof text, "%f", Metric ? inches * 25.4 : inches);
    return QString::fromLatin1(text);
}

// Blank text, text that is no number and a negative number all give -1, so callers need only test
// the sign. In a metric locale 25.4 gives 1.
double TPageSetupDlg::MarginInches(const QLineEdit* edit) const {
    bool ok = false;
    const double value = edit->text().trimmed().toDouble(&ok);
    if (!ok || value < 0) return -1;
    return Metric ? value / 25.4 : value;
}

QSize TPageSetupDlg::PageTenths() const {
    QSize size(85, 110); // Letter, without a printer
    if (QPrinter* printer = ReportPrinter()) {
        // A page size does not depend on the orientation, so the swap for landscape is done below.
        // A4, about 8.27 by 11.69 inches, gives 83 by 117.
        const QSizeF inches = printer->pageLayout().pageSize().size(QPageSize::Inch);
        size =
            QSize(static_cast<int>(inches.width() * 10 + 0.5), static_cast<int>(inches.height() * 10 + 0.5));
    }
    if (Landscape && Landscape->isChecked()) size.transpose();
    return size;
}

void TPageSetupDlg::accept() {
    if (QPrinter* printer = ReportPrinter()) {
        // The orientation has to be on the printer before its settings are stored, or the report
        // would keep the former one.
        printer->setPageOrientation(Landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait);
        StorePrinterSettings(report_, *printer);
    }
    report_.Orientation = Landscape->isChecked() ? 1 : 0;
    if (PageBreaks->isEnabled()) report_.PageBreaks = PageBreaks->isChecked();
    const std::pair<QLineEdit*, double*> margins[] = {{LeftEdit, &report_.LeftMargin},
                                                      {RightEdit, &report_.RightMargin},
                                                      {TopEdit, &report_.TopMargin},
                                                      {BottomEdit, &report_.BottomMargin}};
    // Each margin is judged alone, so one unreadable edit does not hold back the other three.
    for (auto [edit, value] : margins) {
        const double inches = MarginInches(edit);
        if (inches >= 0) *value = inches; // an edit that is no number keeps the margin
    }
    report_.HeaderFont = HeaderFontText;
    report_.BodyFont = BodyFontText;
    // Prepare comes after the last field is written, so that it works with the new margins and
    // fonts. A report with another kind of handler, or none, is left unprepared.
    if (dynamic_cast<TPrintHandler*>(report_.Handler.get())) report_.Prepare();
    QDialog::accept();
}

// Print Setup changes the printer at once, not on OK. Cancelling therefore applies the report's
// stored settings again; a failure there does not keep the dialog open.
void TPageSetupDlg::reject() {
    if (QPrinter* printer = ReportPrinter()) {
        try {
            ApplyPrinterSettings(report_, *printer);
        } catch (const EReportError&) {
        }
    }
    QDialog::reject();
}
