// The report dialogs' printer buttons: the printer is chosen on the main
// thread, the report laid out for it on the dialog's worker thread, and the
// preview, the print dialog and the print job run on the main thread.
#include "dlgComparisonReport.h"
#include "prnPageSetup.h"
#include "prnPreview.h"
#include "prnPrintHandler.h"
#include "rptBase.h"

#include <QPrintDialog>
#include <QPrinter>

#include <memory>

std::function<bool(QPrinter&, int32_t, TPrintJob&, QWidget*)> AskPrintJob = [](QPrinter& printer,
                                                                                int32_t pageCount,
                                                                                TPrintJob& job,
                                                                                QWidget* owner) {
    QPrintDialog dialog(&printer, owner);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog.setMinMax(1, pageCount);
    if (dialog.exec() != QDialog::Accepted) return false;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        job.First = printer.fromPage();
        job.Last = printer.toPage() > 0 ? printer.toPage() : job.First;
    }
    job.Copies = std::max(1, printer.copyCount());
    // The copies are rendered here, never multiplied by the printer as well.
    printer.setCopyCount(1);
    return true;
};

namespace {

// The program's printer; made on first use while the system has a print queue.
QPrinter* ProgramPrinter() {
    static std::unique_ptr<QPrinter> printer;
    if (!HavePrinter()) return nullptr;
    if (!printer) printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return printer.get();
}

// Selects the report's printer; without one the report is laid out on a
// 96-dpi Letter page.
void ChooseReportPrinter(TXXReport& report) {
    QPrinter* printer = ProgramPrinter();
    if (printer) {
        try {
            ApplyPrinterSettings(report, *printer);
        } catch (const EReportError&) {
            printer = nullptr;
        }
    }
    SetReportPrinter(printer);
}

bool PrintFromDialog(TXXReport& report, QWidget* owner, bool keepPrinter) {
    auto* handler = dynamic_cast<TPrintHandler*>(report.Handler.get());
    const int32_t pages = handler ? handler->KnownPageCount() : 2147483647;
    QPrinter printer(QPrinter::HighResolution);
    if (!HavePrinter()) printer.setOutputFormat(QPrinter::PdfFormat);
    ApplyPrinterSettings(report, printer);
    TPrintJob job;
    if (!AskPrintJob(printer, pages, job, owner)) return false;
    // The folder report keeps its printer only for this job.
    if (keepPrinter) StorePrinterSettings(report, printer);
    ::PrintReport(report, printer, job.First, job.Last, job.Copies, true);
    return true;
}

} // namespace

void InstallReportDialogPrinting() {
    ReportDlgPrinting.PageSetup = [](TXXReport& report, QWidget* owner) {
        ChooseReportPrinter(report);
        return TPageSetupDlg(report, owner).exec() == QDialog::Accepted;
    };
    ReportDlgPrinting.Prepare = [](TXXReport& report) -> std::function<void()> {
        ChooseReportPrinter(report);
        InstallPrintHandler();
        return [&report] {
            report.OutputKind = okPrinter;
            report.Prepare();
            if (auto* handler = dynamic_cast<TPrintHandler*>(report.Handler.get())) handler->BuildPreview();
        };
    };
    ReportDlgPrinting.Preview = [](TXXReport& report, QWidget* owner) {
        return TPreviewFrm(report, owner).exec() == TPreviewFrm::PrintChosen;
    };
    ReportDlgPrinting.Print = PrintFromDialog;
}
