/*
 * Shows a report's pages on the screen as they would print, with paging, zoom and page set-up.
 * Rebuild makes sure that the report has a print handler and works out the scale, ShowPage renders
 * one page into an image at the printer's resolution, and PlacePaper fits that image to zoom and
 * window. Zooming and resizing reuse the image. The handler may not know all pages until it is
 * complete, so LastPage first renders the report through. The Print action only ends the dialog
 * with PrintChosen, which leaves the printing to the caller.
 */
#include "prnPreview.h"

#include "prnPageSetup.h"
#include "prnPrintHandler.h"
#include "rptOutput.h"
#include "zvSettings.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <memory>

namespace {

// Border and shadow are in screen pixels and do not grow with the zoom.
constexpr int32_t PaperBorder = 8;
constexpr int32_t ShadowWidth = 3;
const char* const PlacementKey = "\\Reports";
const char* const PlacementValue = "PreviewPos";

// The paper: the page picture inside an 8-pixel white border with a line
// round it, and a grey shadow on its right and bottom sides.
class TPaper : public QLabel {
public:
    TPaper(QWidget* parent, QScrollArea* area) : QLabel(parent), area_(area) {}
    QImage Picture;

protected:
    // A left-button drag scrolls the area while it has scroll bars.
    void mousePressEvent(QMouseEvent* event) override {
        // PlacePaper sets the open hand only when the paper does not fit the view, so the cursor's
        // shape also tells whether there is anything to scroll.
        if (event->button() != Qt::LeftButton || cursor().shape() != Qt::OpenHandCursor) return;
        // Global coordinates are needed because the paper itself moves under the mouse while it
        // scrolls.
        dragFrom_ = event->globalPosition().toPoint();
        dragging_ = true;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragging_) return;
        const QPoint now = event->globalPosition().toPoint();
        const QPoint delta = now - dragFrom_;
        dragFrom_ = now;
        // The paper follows the hand: a move of 5 pixels to the right lowers the bar's value by 5.
        area_->horizontalScrollBar()->setValue(area_->horizontalScrollBar()->value() - delta.x());
        area_->verticalScrollBar()->setValue(area_->verticalScrollBar()->value() - delta.y());
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect paper(0, 0, width() - ShadowWidth, height() - ShadowWidth);
        // QRect's bottom and right are the last row and column inside the paper, so the shadow
        // begins one further. It starts ShadowWidth in from the corner to look cast.
        p.fillRect(QRect(ShadowWidth, paper.bottom() + 1, width() - ShadowWidth, ShadowWidth), Qt::gray);
        p.fillRect(QRect(paper.right() + 1, ShadowWidth, ShadowWidth, height() - ShadowWidth), Qt::gray);
        p.fillRect(paper, Qt::white);
        p.setPen(Qt::black);
        p.drawRect(paper.adjusted(0, 0, -1, -1));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(paper.adjusted(PaperBorder, PaperBorder, -PaperBorder, -PaperBorder), Picture);
    }

private:
    QScrollArea* area_;
    QPoint dragFrom_;
    bool dragging_ = false;
};

} // namespace

TPreviewFrm::TPreviewFrm(TXXReport& report, QWidget* parent) : QDialog(parent), report_(report) {
    setWindowTitle("Print Preview");
    PageSetup = [this](TXXReport& r) { return TPageSetupDlg(r, this).exec() == QDialog::Accepted; };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QToolBar(this);
    layout->addWidget(bar);
    CloseAction = bar->addAction("&Close", this, &QDialog::reject);
    bar->addSeparator();
    PrintAction = bar->addAction("&Print", this, [this] { done(PrintChosen); });
    PrintAction->setToolTip("Print");
    PrintAction->setShortcut(QKeySequence("Ctrl+P"));
    SetupAction = bar->addAction("&Setup", this, [this] {
        // True from PageSetup means the set-up was accepted, and only then are the pages built
        // again.
        if (PageSetup && PageSetup(report_)) Rebuild();
    });
    SetupAction->setToolTip("Page Setup");
    bar->addSeparator();
    ZoomInAction = bar->addAction("+", this, [this] { SetZoom(zoom_ + 10); });
    ZoomInAction->setToolTip("Zoom In");
    ZoomOutAction = bar->addAction(QStringLiteral(u"\u2212"), this, [this] { SetZoom(zoom_ - 10); });
    ZoomOutAction->setToolTip("Zoom Out");
    zoomLabel_ = new QLabel(bar);
    bar->addWidget(zoomLabel_);
    bar->addSeparator();
    pageLabel_ = new QLabel(bar);
    bar->addWidget(pageLabel_);
    FirstAction = bar->addAction(QStringLiteral(u"|\u25C0"), this, [this] { ShowPage(1); });
    FirstAction->setToolTip("First Page");
    PriorAction = bar->addAction(QStringLiteral(u"\u25C0"), this, [this] { ShowPage(page_ - 1); });
    PriorAction->setToolTip("Prior Page");
    NextAction = bar->addAction(QStringLiteral(u"\u25B6"), this, [this] { ShowPage(page_ + 1); });
    NextAction->setToolTip("Next Page");
    LastAction = bar->addAction(QStringLiteral(u"\u25B6|"), this, [this] { LastPage(); });
    LastAction->setToolTip("Last Page");

    area_ = new QScrollArea(this);
    // PlacePaper sizes the canvas itself; a resizable widget would be stretched by the area
    // instead.
    area_->setWidgetResizable(false);
    QPalette palette = area_->palette();
    palette.setColor(QPalette::Window, QColor(217, 234, 217));
    area_->setPalette(palette);
    area_->setBackgroundRole(QPalette::Window);
    canvas_ = new QWidget;
    canvas_->setAutoFillBackground(true);
    canvas_->setPalette(palette);
    paper_ = new TPaper(canvas_, area_);
    area_->setWidget(canvas_);
    layout->addWidget(area_, 1);
    resize(800, 900);
    // A placement that is missing or cannot be read leaves the window where it is.
    std::string placement;
    if (GlobalSettings) {
        try {
            TSettingsKeyGuard key(*GlobalSettings, PlacementKey);
            if (GlobalSettings->ValueExists(PlacementValue)) placement = GlobalSettings->ReadString(PlacementValue);
        } catch (const std::exception&) {
            placement.clear();
        }
    }
    if (!placement.empty()) RestoreFormPlacement(this, placement);
    // This comes last because ShowPage uses the area, the labels and the actions made above.
    Rebuild();
}

TPreviewFrm::~TPreviewFrm() {
    // A minimized window has no placement worth restoring, so the one stored earlier stays.
    if (!GlobalSettings || isMinimized()) return;
    try {
        TSettingsKeyGuard key(*GlobalSettings, PlacementKey);
        GlobalSettings->WriteString(PlacementValue, FormPlacementToText(this));
        key.Close();
    } catch (const std::exception& e) {
        // An exception must not leave a destructor, so it is reported here.
        ReportSettingsError(e);
    }
}

void TPreviewFrm::Rebuild() {
    // A report that already has a print handler is used as it is, for instance after the page
    // set-up has prepared it again. Any other is switched to printer output first.
    if (!dynamic_cast<TPrintHandler*>(report_.Handler.get())) {
        report_.OutputKind = okPrinter;
        report_.Prepare();
    }
    // Fetched anew at each rebuild, because the handler may have been replaced since the last one.
    handler_ = dynamic_cast<TPrintHandler*>(report_.Handler.get());
    // Screen pixels per printer pixel; 1 on the 96-dpi page of no printer.
    scaleX_ = report_.NoPrinter ? 1.0 : logicalDpiX() / double(handler_->PixelsX);
    scaleY_ = report_.NoPrinter ? 1.0 : logicalDpiY() / double(handler_->PixelsY);
    zoom_ = 100;
    ShowPage(1);
}

void TPreviewFrm::ShowPage(int32_t page) {
    if (!handler_) return;
    // Callers may pass a page beyond either end. The outer max makes the result 1 even when no
    // page is known yet.
    page = std::max(1, std::min(page, handler_->KnownPageCount()));
    page_ = page;
    auto* paper = static_cast<TPaper*>(paper_);
    QImage image(handler_->PhysicalWidth, handler_->PhysicalHeight, QImage::Format_RGB32);
    // QImage wants dots per metre, and an inch is 0.0254 metres: 600 dpi becomes 23622.
    image.setDotsPerMeterX(static_cast<int>(handler_->PixelsX / 0.0254));
    image.setDotsPerMeterY(static_cast<int>(handler_->PixelsY / 0.0254));
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // The image is the whole sheet while the page is drawn from the printable area's corner,
        // so the origin moves there. The painter ends with this block, before the paper shares the
        // image.
        painter.translate(handler_->PhysicalOffsetX, handler_->PhysicalOffsetY);
        handler_->RenderPage(page, &painter);
    }
    paper->Picture = image;
    PlacePaper();
    UpdateControls();
}

void TPreviewFrm::LastPage() {
    if (!handler_) return;
    if (!handler_->Complete) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The range starts at the greatest int32_t, a page no report reaches, so there is no
        // wanted page at which the run could end early. EPrintRangeFinished is a normal end and is
        // swallowed.
        handler_->SetPageRange(2147483647, 2147483647, nullptr, nullptr);
        try {
            report_.Render();
        } catch (const EPrintRangeFinished&) {
        } catch (...) {
            // Override cursors are stacked for the whole application, so the wait cursor has to be
            // taken off before the exception goes on.
            QApplication::restoreOverrideCursor();
            throw;
        }
        QApplication::restoreOverrideCursor();
        if (handler_->PageCount > 1) ShowPage(handler_->PageCount - 1);
    }
    ShowPage(handler_->KnownPageCount());
}

void TPreviewFrm::SetZoom(int32_t zoom) {
    // UpdateControls disables the zoom buttons at these same limits, 20 and 200.
    zoom_ = std::clamp(zoom, 20, 200);
    PlacePaper();
    UpdateControls();
}

QString TPreviewFrm::PageText() const {
    // The total stays unknown until the handler has seen the whole report.
    const QString count =
        handler_ && handler_->Complete ? QString::number(handler_->KnownPageCount()) : QStringLiteral("??");
    return QString("Page %1 of %2").arg(page_).arg(count);
}

QString TPreviewFrm::ZoomText() const {
    return QString("  %1%").arg(zoom_);
}

void TPreviewFrm::PlacePaper() {
    const QImage& picture = static_cast<TPaper*>(paper_)->Picture;
    // The border is added after scaling. A picture of 816 screen pixels gives 832, and the shadow
    // makes the widget 835 wide.
    const int w = static_cast<int>(picture.width() * scaleX_ * zoom_ / 100) + 2 * PaperBorder;
    const int h = static_cast<int>(picture.height() * scaleY_ * zoom_ / 100) + 2 * PaperBorder;
    const QSize view = area_->viewport()->size();
    // The canvas is never smaller than the view, which leaves room to centre the paper: 835 pixels
    // in a view of 900 start at 32. Paper larger than the view starts at 0 and is scrolled.
    canvas_->resize(std::max(view.width(), w + ShadowWidth), std::max(view.height(), h + ShadowWidth));
    paper_->setGeometry(w + ShadowWidth <= view.width() ? (view.width() - w - ShadowWidth) / 2 : 0,
                        h + ShadowWidth <= view.height() ? (view.height() - h - ShadowWidth) / 2 : 0,
                        w + ShadowWidth, h + ShadowWidth);
    const bool scrolls = w + ShadowWidth > view.width() || h + ShadowWidth > view.height();
    paper_->setCursor(scrolls ? Qt::OpenHandCursor : Qt::ArrowCursor);
    paper_->update();
}

void TPreviewFrm::UpdateControls() {
    zoomLabel_->setText(ZoomText());
    pageLabel_->setText(PageText());
    // Without a handler one page is assumed, which keeps the paging actions disabled.
    const int32_t known = handler_ ? handler_->KnownPageCount() : 1;
    FirstAction->setEnabled(page_ > 1);
    PriorAction->setEnabled(page_ > 1);
    NextAction->setEnabled(page_ < known);
    LastAction->setEnabled(page_ < known);
    ZoomInAction->setEnabled(zoom_ < 200);
    ZoomOutAction->setEnabled(zoom_ > 20);
}

void TPreviewFrm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlacePaper();
}

void TPreviewFrm::keyPressEvent(QKeyEvent* event) {
    QScrollBar* v = area_->verticalScrollBar();
    QScrollBar* h = area_->horizontalScrollBar();
    // Other modifiers are masked out, so the same keys on the numeric keypad, which carry their
    // own modifier, work too.
    const auto mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (mods == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            reject();
            return;
        case Qt::Key_PageUp:
            // At the first page the key is still consumed and does not reach the dialog.
            if (page_ > 1) ShowPage(page_ - 1);
            return;
        case Qt::Key_PageDown:
            if (page_ < handler_->KnownPageCount()) ShowPage(page_ + 1);
            return;
        case Qt::Key_Home:
            v->setValue(v->minimum());
            return;
        case Qt::Key_End:
            v->setValue(v->maximum());
            return;
        case Qt::Key_Up:
            v->setValue(v->value() - 20);
            return;
        case Qt::Key_Down:
            v->setValue(v->value() + 20);
            return;
        case Qt::Key_Left:
            h->setValue(h->value() - 20);
            return;
        case Qt::Key_Right:
            h->setValue(h->value() + 20);
            return;
        default:
            break;
        }
    } else if (mods == Qt::ControlModifier) {
        switch (event->key()) {
        // Goes to the bottom of the last page, whereas End alone stays on the current one.
        case Qt::Key_End:
            LastPage();
            v->setValue(v->maximum());
            return;
        case Qt::Key_Home:
            ShowPage(1);
            return;
        case Qt::Key_Left:
            h->setValue(h->minimum());
            return;
        case Qt::Key_Right:
            h->setValue(h->maximum());
            return;
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

void TPreviewFrm::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        SetZoom(zoom_ + (delta > 0 ? 10 : -10));
    } else {
        QScrollBar* v = area_->verticalScrollBar();
        // A usual wheel notch is 120 units; at three lines a notch that scrolls 60 pixels, a line
        // being the same 20 as for the arrow keys.
        v->setValue(v->value() - delta / 120 * QApplication::wheelScrollLines() * 20);
    }
    event->accept();
}
