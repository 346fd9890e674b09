/*
 * Carries text and raw format data between the program's strings and the Qt clipboard. Writers
 * fill a fresh QMimeData and hand it over whole, so one call replaces what was there before.
 * Readers ask for the current data at each call and test it for null before use.
 */
#include "zvUnicode.h"

#include "zvFileAPI.h"
#include "zvUtils.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

namespace {

QString ToQString(const std::u16string& text) {
    // The length is passed along, so the text needs no terminator and zero characters inside it do
    // not end it.
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

} // namespace

void PutClipboardFormats(const std::vector<TClipboardFormat>& formats) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (formats.empty()) {
        clipboard->clear();
        return;
    }
    auto* data = new QMimeData;
    for (const TClipboardFormat& f : formats)
        data->setData(QString::fromStdString(f.MimeType), QByteArray(f.Data.data(), qsizetype(f.Data.size())));
    clipboard->setMimeData(data); // takes ownership
}

void SetClipboardWideText(const std::u16string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (text.empty()) {
        clipboard->clear();
        return;
    }
    auto* data = new QMimeData;
    data->setText(ToQString(text));
    clipboard->setMimeData(data);
}

std::u16string GetClipboardWideText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return {};
    return data->text().toStdU16String();
}

bool ClipboardHasText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

bool ClipboardTextToStream(TStream& stream) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // The stream is still untouched here, so a false result means nothing was appended.
    if (!data || !data->hasText()) return false;
    std::string bytes;
    AppendUtf16LE(bytes, data->text().toStdU16String());
    stream.WriteBuffer(bytes);
    return true;
}
