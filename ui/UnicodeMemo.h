// A multi-line plain-text editor whose lines are a wide string list: Lines()
// reads and edits the paragraphs as TWStrings, LinesA() the same as UTF-8.
// Its own text form ends paragraphs with CR alone.
#pragma once

#include "UnicodeEdit.h"
#include "WStrings.h"

#include <QPlainTextEdit>
#include <QPoint>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TUnicodeMemo;

enum class TAlignment : uint8_t { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
enum class TScrollStyle : uint8_t { ssNone = 0, ssHorizontal = 1, ssVertical = 2, ssBoth = 3 };

// The memo's paragraphs as a wide list. A final paragraph break adds no line;
// operations on a line the memo does not have do nothing.
class TMemoWStrings : public TWStrings {
public:
    explicit TMemoWStrings(TUnicodeMemo& memo) : memo_(memo) {}

    std::u16string Get(int32_t index) const override;
    int32_t GetCount() const override;
    void Clear() override;
    // The line's break stays.
    void Put(int32_t index, const std::u16string& s) override;
    // At the count appends a line; beyond it does nothing.
    void Insert(int32_t index, const std::u16string& s) override;
    // The line and the break after it go; the last line leaves the break before it.
    void Delete(int32_t index) override;
    // The memo's text: paragraphs ended by CR alone.
    std::u16string GetTextStr() const override;
    void SetTextStr(std::u16string_view text) override;

protected:
    void SetUpdateState(bool updating) override;

private:
    TUnicodeMemo& memo_;
};

class TUnicodeMemo : public QPlainTextEdit, public TWideTextForms<TUnicodeMemo> {
    Q_OBJECT
public:
    explicit TUnicodeMemo(QWidget* parent = nullptr);
    ~TUnicodeMemo() override;

    TWStrings& Lines() { return *lines_; }
    TStringsConnector& LinesA() { return *linesA_; }
    void SetLinesA(const std::vector<std::string>& lines) { linesA_->Assign(lines); }

    // Paragraphs ended by CR alone.
    std::u16string GetWideText() const;
    // Any break (CR, LF, CR LF) ends a paragraph; the same text changes nothing.
    void SetWideText(std::u16string_view text);
    std::u16string GetWideSelText() const;
    // Replaces the selection (or inserts at the caret); the user can undo it.
    void SetWideSelText(const std::u16string& text);

    // (column, line) of the selection's end.
    QPoint GetCaretPos() const;

    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle scrollBars);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool wordWrap);
    // Off: Enter is left to the dialog (its default button).
    bool WantReturns() const { return wantReturns_; }
    void SetWantReturns(bool wantReturns) { wantReturns_ = wantReturns; }
    // Off: Tab moves the focus on.
    bool WantTabs() const { return !tabChangesFocus(); }
    void SetWantTabs(bool wantTabs) { setTabChangesFocus(!wantTabs); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<TMemoWStrings> lines_;
    std::unique_ptr<TStringsConnector> linesA_;
    TAlignment alignment_ = TAlignment::taLeftJustify;
    TScrollStyle scrollBars_ = TScrollStyle::ssNone;
    bool wordWrap_ = true;
    bool wantReturns_ = true;
};
