// A one-line edit that hands its text over as UTF-16 and as UTF-8, so that
// no caller goes through an 8-bit code page.
#pragma once

#include "zvUtils.h"

#include <QLineEdit>

#include <cstdint>
#include <string>
#include <string_view>

// Copies at most size - 1 characters of text and a NUL into buffer; returns
// the count copied (0, with nothing written, when size < 1).
int32_t CopyToWideBuffer(std::u16string_view text, char16_t* buffer, int32_t size);

// The UTF-8 and buffer forms of a control's text and selection, built on its
// GetWideText, SetWideText, GetWideSelText and SetWideSelText.
template <class Control>
class TWideTextForms {
public:
    std::string GetUTF8Text() const { return WideToUtf8(Self().GetWideText()); }
    void SetUTF8Text(std::string_view text) { Self().SetWideText(Utf8ToWide(text)); }
    std::string GetSelUTF8Text() const { return WideToUtf8(Self().GetWideSelText()); }
    void SetSelUTF8Text(std::string_view text) { Self().SetWideSelText(Utf8ToWide(text)); }
    // At most size - 1 characters of the selection and a NUL; the count copied.
    int32_t GetSelTextBufW(char16_t* buffer, int32_t size) const {
        return CopyToWideBuffer(Self().GetWideSelText(), buffer, size);
    }

private:
    const Control& Self() const { return static_cast<const Control&>(*this); }
    Control& Self() { return static_cast<Control&>(*this); }
};

class TUnicodeEdit : public QLineEdit, public TWideTextForms<TUnicodeEdit> {
    Q_OBJECT
public:
    explicit TUnicodeEdit(QWidget* parent = nullptr);

    std::u16string GetWideText() const;
    int32_t GetWideTextLength() const;
    // Sets the text only when it differs, so the same text sends no change notice.
    void SetWideText(const std::u16string& text);
    std::u16string GetWideSelText() const;
    // Replaces the selection (or inserts at the caret); the user can undo it.
    void SetWideSelText(const std::u16string& text);
};
