/*
 * Draws report pages through a QPainter and sends a range of them to a printer. PrintReport
 * settles the range, by a dialog if asked, and PrintReportPages opens one print job and lets the
 * report render each loaded page on a TQtReportCanvas. The canvas keeps the text colour apart from
 * the painter's pen, which belongs to the lines.
 */
#include "zvReportPrint.h"

#include "zvExceptions.h"

#include <QPrintDialog>
#include <QPrinter>

#include <algorithm>

// Starts from a fresh black pen, so lines stay black whatever colour the text has.
void TQtReportCanvas::SetPenWidth(int width) {
    QPen pen(Qt::black);
    pen.setWidth(width);
    painter_.setPen(pen);
}

void TQtReportCanvas::Line(int x1, int y1, int x2, int y2) {
    painter_.drawLine(x1, y1, x2, y2);
}

void TQtReportCanvas::SetFont(const TReportFont& font, int pixelHeight) {
    QFont f(QString::fromStdString(font.Name));
    // QFont refuses a pixel size below 1, so a height that came out as 0 is raised.
    f.setPixelSize(std::max(1, pixelHeight));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setStrikeOut(font.StrikeOut);
    if (font.FixedPitch) f.setStyleHint(QFont::Monospace);
    painter_.setFont(f);
    textColor_ = QColor::fromRgb(font.Color);
}

void TQtReportCanvas::SetTextColor(uint32_t rgb) {
    textColor_ = QColor::fromRgb(rgb);
}

// Only the style changes; family and size stay those of the last SetFont.
void TQtReportCanvas::SetTextStyle(bool bold, bool italic, bool strikeOut) {
    QFont f = painter_.font();
    f.setBold(bold);
    f.setItalic(italic);
    f.setStrikeOut(strikeOut);
    painter_.setFont(f);
}

int TQtReportCanvas::TextWidth(const std::string& text) {
    return painter_.fontMetrics().horizontalAdvance(QString::fromStdString(text));
}

void TQtReportCanvas::DrawText(int left, int top, int right, int bottom, const std::string& text,
                               int alignment) {
    const Qt::Alignment h = alignment == 1   ? Qt::AlignHCenter
                            : alignment == 2 ? Qt::AlignRight
                                             : Qt::AlignLeft;
    // The text borrows the pen for its colour and gives it back, so that the next Line keeps its
    // width.
    const QPen line = painter_.pen();
    painter_.setPen(textColor_);
    painter_.drawText(QRect(QPoint(left, top), QPoint(right, bottom)),
                      int(h | Qt::AlignBottom | Qt::TextSingleLine), QString::fromStdString(text));
    painter_.setPen(line);
}

void PrintReportPages(TZVReport& report, QPrinter& printer, int first, int last) {
    if (report.PageCount() == 0) return;
    // Pages count from 1. In a report of 5 pages, 4 to 9 becomes 4 to 5, and 7 to 9 becomes 5 to
    // 5.
    first = std::clamp(first, 1, report.PageCount());
    last = std::clamp(last, first, report.PageCount());
    printer.setDocName(QString::fromStdString(report.Title));
    QPainter painter;
    if (!painter.begin(&printer)) throw EZVException("The printer could not start the document.");
    // The painter's origin is the printable area; pages are laid out on the whole sheet.
    const QRect paper = printer.pageLayout().fullRectPixels(printer.resolution());
    const QRect printable = printer.pageLayout().paintRectPixels(printer.resolution());
    const int offsetX = printable.left() - paper.left(), offsetY = printable.top() - paper.top();
    TQtReportCanvas canvas(painter, printer.resolution(), printer.resolution());
    for (int page = first; page <= last; ++page) {
        // begin has already opened the first sheet; a newPage before it would put out an empty
        // one.
        if (page > first) printer.newPage();
        report.LoadPage(page);
        report.RenderPage(canvas, offsetX, offsetY);
    }
    // A failure at the end is reported once; the pages are not sent again.
    if (!painter.end()) throw EZVException("The report could not be printed.");
}

bool PrintReport(TZVReport& report, QPrinter& printer, bool askPages, QWidget* owner) {
    if (report.PageCount() == 0) return false;
    report.EndReport();
    int first = 1, last = report.PageCount();
    if (askPages) {
        printer.setFromTo(1, report.PageCount());
        QPrintDialog dialog(&printer, owner);
        dialog.setMinMax(1, report.PageCount());
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
        if (dialog.exec() != QDialog::Accepted) return false;
        // With any other choice in the dialog the whole report stays selected.
        if (printer.printRange() == QPrinter::PageRange) {
            first = printer.fromPage();
            last = printer.toPage();
        }
        if (first > last || first < 1) return false;
    }
    PrintReportPages(report, printer, first, last);
    return true;
}
