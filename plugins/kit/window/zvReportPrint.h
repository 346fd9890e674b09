// Drawing and printing the pages of a TZVReport with Qt.
#pragma once

#include "zvReport.h"

#include <QFont>
#include <QPainter>

class QPrinter;
class QWidget;

// A canvas over a painter on any paint device (printer, picture, preview).
class TQtReportCanvas final : public IReportCanvas {
public:
    TQtReportCanvas(QPainter& painter, int dpiX, int dpiY) : painter_(painter), dpiX_(dpiX), dpiY_(dpiY) {}
    int PixelsPerInchX() override { return dpiX_; }
    int PixelsPerInchY() override { return dpiY_; }
    void SetPenWidth(int width) override;
    void Line(int x1, int y1, int x2, int y2) override;
    void SetFont(const TReportFont& font, int pixelHeight) override;
    void SetTextColor(uint32_t rgb) override;
    void SetTextStyle(bool bold, bool italic, bool strikeOut) override;
    int TextWidth(const std::string& text) override;
    void DrawText(int left, int top, int right, int bottom, const std::string& text, int alignment) override;

private:
    QPainter& painter_;
    int dpiX_, dpiY_;
    QColor textColor_{Qt::black};
};

// Prints pages first..last (clamped to the report) on the printer; raises
// once with the printer's failure, never printing the range again.
void PrintReportPages(TZVReport& report, QPrinter& printer, int first, int last);
// With askPages a print dialog asks for the range first; false when it was
// cancelled or the range is empty.
bool PrintReport(TZVReport& report, QPrinter& printer, bool askPages, QWidget* owner);
