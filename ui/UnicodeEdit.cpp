/*
 * Passes a line edit's text in and out as UTF-16 strings, and copies such text into fixed-size
 * buffers.
 */
#include "UnicodeEdit.h"

#include <algorithm>

// The size includes the closing null: "hello" with size 4 stores "hel" and returns 3.
int32_t CopyToWideBuffer(std::u16string_view text, char16_t* buffer, int32_t size) {
    if (size < 1) return 0;
    const auto count = int32_t(std::min<size_t>(text.size(), size_t(size - 1)));
    std::copy_n(text.data(), count, buffer);
    buffer[count] = u'\0';
    return count;
}

TUnicodeEdit::TUnicodeEdit(QWidget* parent) : QLineEdit(parent) {}

std::u16string TUnicodeEdit::GetWideText() const { return text().toStdU16String(); }

int32_t TUnicodeEdit::GetWideTextLength() const { return int32_t(text().size()); }

void TUnicodeEdit::SetWideText(const std::u16string& text) {
    const QString value = QString::fromStdU16String(text);
    // Setting even an equal text would move the cursor and clear the undo history.
    if (value == this->text()) return;
    setText(value);
}

std::u16string TUnicodeEdit::GetWideSelText() const { return selectedText().toStdU16String(); }

void TUnicodeEdit::SetWideSelText(const std::u16string& text) { insert(QString::fromStdU16String(text)); }
