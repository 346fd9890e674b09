/*
 * Offers a report as HTML and plain text in one clipboard object and plugs that writer into the
 * ReportClipboardWriter hook.
 */
#include "zvReportClipboard.h"

#include "rptScript.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

void PutReportOnClipboard(const std::string& html, const std::u16string& text) {
    auto* data = new QMimeData;
    if (!html.empty())
        data->setData("text/html", QByteArray(html.data(), static_cast<qsizetype>(html.size())));
    data->setText(QString::fromStdU16String(text));
    // The clipboard takes ownership of data, so nothing deletes it here.
    QGuiApplication::clipboard()->setMimeData(data);
}

void InstallReportClipboard() {
    ReportClipboardWriter = PutReportOnClipboard;
}
