/*
 * Presents a plain-text document as a list of wide lines, one per QTextBlock, and as one UTF-16
 * string with CR between paragraphs. The list object stores no text: it reads blocks straight from
 * the memo's document, edits them through text cursors, and passes whole-text calls back to the
 * memo. Text set or inserted through the memo itself is first brought to CR breaks and then given
 * to Qt with LF, while text read back is joined or translated to CR again.
 */
#include "UnicodeMemo.h"

#include "UnicodeUtils.h"
#include "zvUtils.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

namespace {

// The designed first size of a memo.
constexpr int DefaultWidth = 185;
constexpr int DefaultHeight = 89;

// CR LF, CR and LF each become one CR: the memo's own form.
std::u16string ToMemoBreaks(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Drops the CR of a CR LF pair; the LF that follows then yields the single CR, so
        // "a\r\nb\nc" becomes "a\rb\rc". A CR at the very end has no next character to test and is
        // kept as a break.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
        out += text[i] == u'\n' ? u'\r' : text[i];
    }
    return out;
}

QString ToQString(std::u16string_view text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

} // namespace

// ---- TMemoWStrings

std::u16string TMemoWStrings::Get(int32_t index) const {
    const QTextBlock block = memo_.document()->findBlockByNumber(index);
    if (index < 0 || !block.isValid()) return {};
    return block.text().toStdU16String();
}

int32_t TMemoWStrings::GetCount() const {
    const QTextDocument* doc = memo_.document();
    const int32_t blocks = doc->blockCount();
    // A document has at least one block even when empty, so an empty last block is not counted: ""
    // gives 0, "a\nb" gives 2 and "a\nb\n", three blocks, also gives 2.
    return doc->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

void TMemoWStrings::Clear() { memo_.clear(); }

void TMemoWStrings::Put(int32_t index, const std::u16string& s) {
    const QTextBlock block = memo_.document()->findBlockByNumber(index);
    if (index < 0 || !block.isValid()) return;
    QTextCursor cursor(block);
    // The selection stops before the paragraph separator, so the insertion replaces the line's
    // text without joining it to the next line.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(ToQString(s));
}

void TMemoWStrings::Insert(int32_t index, const std::u16string& s) {
    if (index < 0 || index > GetCount()) return;
    QTextDocument* doc = memo_.document();
    const QTextBlock block = doc->findBlockByNumber(index);
    // With "a\n" the count is 1 and block 1 is the empty last one, so inserting "b" there gives
    // "a\nb\n". With "a" there is no block 1, and the other branch gives "a\nb".
    if (block.isValid()) {
        QTextCursor cursor(block);
        cursor.insertText(ToQString(s) + u'\n');
    } else {
        // At the count, after a last line without a break.
        QTextCursor cursor(doc->findBlockByNumber(index - 1));
        // The index is at least 1 here, because block 0 exists in every document, so index - 1 is
        // the last block.
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText(u'\n' + ToQString(s));
    }
}

void TMemoWStrings::Delete(int32_t index) {
    const QTextBlock block = memo_.document()->findBlockByNumber(index);
    if (index < 0 || !block.isValid()) return;
    QTextCursor cursor(block);
    const QTextBlock next = block.next();
    cursor.setPosition(next.isValid() ? next.position() : block.position() + block.length() - 1,
                       QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

std::u16string TMemoWStrings::GetTextStr() const { return memo_.GetWideText(); }

void TMemoWStrings::SetTextStr(std::u16string_view text) { memo_.SetWideText(WideAdjustLineBreaks(text)); }

void TMemoWStrings::SetUpdateState(bool updating) {
    // Only painting is held back; the document still changes at once, so reads during an update
    // see the new text.
    memo_.setUpdatesEnabled(!updating);
    if (!updating) memo_.update();
}

// ---- TUnicodeMemo

TUnicodeMemo::TUnicodeMemo(QWidget* parent)
    : QPlainTextEdit(parent), lines_(std::make_unique<TMemoWStrings>(*this)),
      linesA_(std::make_unique<TStringsConnector>(*lines_)) {
    resize(DefaultWidth, DefaultHeight);
    // The setters run although the fields already hold these values, since only the calls pass
    // them to Qt, whose own defaults show scroll bars as needed and let Tab type a tab.
    SetWordWrap(true);
    SetWantTabs(false);
    SetScrollBars(TScrollStyle::ssNone);
}

// The connector goes before the lines it stands for.
TUnicodeMemo::~TUnicodeMemo() { linesA_.reset(); }

std::u16string TUnicodeMemo::GetWideText() const {
    std::u16string text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin()) text += u'\r';
        text += block.text().toStdU16String();
    }
    return text;
}

void TUnicodeMemo::SetWideText(std::u16string_view text) {
    const std::u16string memoText = ToMemoBreaks(text);
    // Both sides are in CR form, so "a\r\nb" equals a memo holding "a\rb". Returning early matters
    // because setPlainText resets the caret and the undo history.
    if (memoText == GetWideText()) return;
    QString value = ToQString(memoText);
    value.replace(u'\r', u'\n');
    setPlainText(value);
}

std::u16string TUnicodeMemo::GetWideSelText() const {
    // The selection as the memo holds it: paragraph ends as CR.
    QString text = textCursor().selectedText();
    // Qt's selectedText marks paragraph ends with U+2029, which callers would otherwise receive in
    // place of a break.
    text.replace(QChar::ParagraphSeparator, u'\r');
    return text.toStdU16String();
}

void TUnicodeMemo::SetWideSelText(const std::u16string& text) {
    QString value = ToQString(ToMemoBreaks(text));
    value.replace(u'\r', u'\n');
    insertPlainText(value);
}

QPoint TUnicodeMemo::GetCaretPos() const {
    const int position = textCursor().selectionEnd();
    const QTextBlock block = document()->findBlock(position);
    return {position - block.position(), block.blockNumber()};
}

void TUnicodeMemo::SetAlignment(TAlignment alignment) {
    alignment_ = alignment;
    // Starting from the current option keeps its other settings, such as the wrap mode.
    QTextOption option = document()->defaultTextOption();
    // Qt mirrors left and right under right-to-left reading, as the designed styles do.
    option.setAlignment(alignment == TAlignment::taRightJustify ? Qt::AlignRight
                        : alignment == TAlignment::taCenter     ? Qt::AlignHCenter
                                                                : Qt::AlignLeft);
    document()->setDefaultTextOption(option);
}

void TUnicodeMemo::SetScrollBars(TScrollStyle scrollBars) {
    scrollBars_ = scrollBars;
    const bool horizontal = scrollBars == TScrollStyle::ssHorizontal || scrollBars == TScrollStyle::ssBoth;
    const bool vertical = scrollBars == TScrollStyle::ssVertical || scrollBars == TScrollStyle::ssBoth;
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TUnicodeMemo::SetWordWrap(bool wordWrap) {
    wordWrap_ = wordWrap;
    setLineWrapMode(wordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TUnicodeMemo::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Tested before the Shift case, so with WantReturns off Shift+Enter goes to the dialog as
    // well.
    if (enter && !wantReturns_) {
        // Left to the dialog, whose default button it presses.
        event->ignore();
        return;
    }
    if (enter && !isReadOnly() && (event->modifiers() & Qt::ShiftModifier)) {
        // A paragraph break like plain Enter, not a line separator inside the line.
        textCursor().insertBlock();
        // The block is inserted through a copy of the cursor, past the editor's own key handling,
        // so scrolling to the caret has to be asked for here.
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}
