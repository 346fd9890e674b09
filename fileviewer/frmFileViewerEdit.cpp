// Editing, undo, manual alignment and search in the text comparison window.
#include "frmFileViewer.h"

#include "dlgCommon.h"
#include "dlgFindText.h"
#include "fvClipboardEntry.h"
#include "fvEdit.h"
#include "fvSave.h"
#include "zvCmdLine.h"
#include "fvRowWidgets.h"
#include "zvLog.h"
#include "zvTextBoxMenu.h"
#include "zvPrefs.h"
#include "zvUnicode.h"
#include "zvUnicodeCodePage.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"
#include "entEntries.h"
#include "zvMemoryStream.h"
#include "zvAtomicFile.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <sys/stat.h>

namespace {

// Characters the line editor cannot show stand as private-use characters.
std::u16string ToEditorText(std::u16string text) {
    // Each swap is one character for one, so lengths and caret positions agree between the editor
    // and the line. Every other character passes unchanged.
    for (char16_t& c : text)
        c = c == 0 ? u'\xF100' : c == 0x0B ? u'\xF10B' : c == 0x0C ? u'\xF10C' : c;
    return text;
}

std::u16string FromEditorText(std::u16string text) {
    for (char16_t& c : text)
        c = c == u'\xF100' ? 0 : c == u'\xF10B' ? 0x0B : c == u'\xF10C' ? 0x0C : c;
    return text;
}

// Copies by length, not up to a terminator, so a NUL inside the text does not cut it short. The
// result owns its characters and outlives the QString.
std::u16string ToU16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

QString FromU16(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Esc in the line editor ends the edit without keeping it, before any
// shortcut of the window sees the key; the focus coming in makes the editor
// the edit target.
class TEditorKeys : public QObject {
public:
    TEditorKeys(QObject* parent, std::function<void()> cancel, std::function<void()> enter)
        : QObject(parent), cancel_(std::move(cancel)), enter_(std::move(enter)) {}

protected:
    // Accepting the ShortcutOverride makes Qt deliver Esc as an ordinary key press instead of
    // firing a shortcut. The cancel callback runs only on the KeyPress that follows, so one Esc
    // ends the edit once. Returning true keeps both events from the editor, while a FocusIn still
    // goes on to normal handling.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) enter_();
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                event->accept();
                if (event->type() == QEvent::KeyPress) cancel_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> cancel_;
    std::function<void()> enter_;
};

} // namespace

// The result holds item indexes in ascending order, not comparison rows. Callers map them through
// rows_.Items()[item].Row, and IsolateClick relies on the order when it takes the first and last
// as a range.
std::vector<int32_t> TFileViewerForm::SelectedItems(int32_t side) const {
    std::vector<int32_t> items;
    const TRowList* list = Side(side).List;
    for (int32_t i = 0; i < list->Count(); ++i)
        if (list->IsSelected(i)) items.push_back(i);
    return items;
}

// The source control check stands last, so it is asked only when the pair is loaded, no comparison
// is running and the side is not read-only.
bool TFileViewerForm::CanEditSide(int32_t side) {
    return loaded_ && !comparing_ && !Side(side).EffectiveReadOnly && SccAllowsEdit(side);
}

// The common ending of the editing commands. An edit can change the number of items, so both lists
// take their count from rows_ again before the status, overview, caption and controls are
// refreshed from the new state.
void TFileViewerForm::EditDone() {
    for (int32_t s = 1; s <= 2; ++s) {
        Side(s).List->SetCount(rows_.ItemCount());
        Side(s).List->viewport()->update();
        UpdateFileStatus(s);
    }
    details_->update();
    UpdateOverview();
    UpdateCaption();
    UpdateControls();
}

// ---- The line editor

void TFileViewerForm::EditClick() {
    const int32_t side = focusedSide_;
    const int32_t item = Side(side).List->CurrentItem();
    // A second edit cannot start over one in progress, and the current item has to exist in rows_,
    // since it is used as an index further down.
    if (editingSide_ || item < 0 || item >= rows_.ItemCount() || !CanEditSide(side)) return;
    // Starting an edit drops a line marked by LinkClick as the first half of a manual alignment.
    if (alignAnchorSide_) {
        Side(alignAnchorSide_).List->RepaintItem(alignAnchorItem_);
        alignAnchorSide_ = 0;
    }
    // The editor lives inside the details pane, so a hidden pane is shown for the edit. The flag
    // tells EndLineEdit to put the pane back as the user's setting has it.
    if (!details_->isVisible()) {
        detailsShownForEdit_ = true;
        details_->setVisible(true);
    }
    // Built on the first edit and reused afterwards, so the signals are connected once. The
    // handlers therefore check editingSide_, as they can also run when no edit is open.
    if (!lineEditor_) {
        lineEditor_ = new QLineEdit(details_);
        lineEditor_->setFrame(false);
        lineEditor_->installEventFilter(
            new TEditorKeys(lineEditor_, [this] { EndLineEdit(false); }, [this] { editTarget_ = lineEditor_; }));
        lineEditor_->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(lineEditor_, &QWidget::customContextMenuRequested, this,
                [this](const QPoint& at) { EditContextPopup(0, lineEditor_->mapToGlobal(at)); });
        // The Edit menu's buttons follow the editor's text and selection.
        connect(lineEditor_, &QLineEdit::selectionChanged, this, [this] { UpdateTextBoxCommands(); });
        connect(lineEditor_, &QLineEdit::textChanged, this, [this] { UpdateTextBoxCommands(); });
        connect(lineEditor_, &QLineEdit::returnPressed, this, [this] { EndLineEdit(true); });
        // Qt sends editingFinished for Enter as well as for lost focus. The focus test leaves
        // Enter to returnPressed, and the editingSide_ test stops a second ending when EndLineEdit
        // itself hides the editor.
        connect(lineEditor_, &QLineEdit::editingFinished, this, [this] {
            // Losing the focus keeps the edit.
            if (editingSide_ && !lineEditor_->hasFocus()) EndLineEdit(true);
        });
        connect(lineEditor_, &QLineEdit::cursorPositionChanged, this, [this] { LineEditTimer(); });
        lineEditTimer_ = new QTimer(this);
        lineEditTimer_->setInterval(100);
        connect(lineEditTimer_, &QTimer::timeout, this, [this] { LineEditTimer(); });
    }
    // Set before the text goes in, because setText sends signals whose handlers do nothing while
    // editingSide_ is zero.
    editingSide_ = side;
    editedItem_ = item;
    const int32_t row = rows_.Items()[static_cast<size_t>(item)].Row;
    const std::u16string text = CurrentLineText(*comparison_, row, side);
    const int lineHeight = rowHeight_ + 2;
    // Places the editor over its side's line in the pane, the right side one line height below the
    // left. With rowHeight_ 16 and no ruler the left gives -2, raised to 0 below, and the right
    // gives 16; with the ruler they are 12 and 30.
    const int top = (side - 1) * lineHeight + (state_.Ruler ? 12 : -2);
    lineEditor_->setFont(font_);
    lineEditor_->setGeometry(1, std::max(0, top), details_->width() + 2, rowHeight_ + 4);
    lineEditor_->setText(FromU16(ToEditorText(text)));
    lineEditor_->setCursorPosition(0);
    // EndLineEdit writes the line back only if this flag has been set by the user's typing, so
    // opening and leaving the editor makes no undo entry.
    lineEditor_->setModified(false);
    lineEditor_->show();
    lineEditTimer_->start();
    LineEditTimer();
    lineEditor_->setFocus(Qt::OtherFocusReason);
    // Also when the window is not active, where no focus event comes yet.
    editTarget_ = lineEditor_;
    UpdateControls();
}

// Does nothing outside an edit, when UpdateControls has charge of these buttons. While the editor
// is open, Revert stays off, matching RevertClick, which returns at once during an edit.
void TFileViewerForm::UpdateTextBoxCommands() {
    if (!editingSide_ || actions_.empty()) return;
    const std::pair<const char*, TTextBoxCommand> commands[] = {
        {"Undo", tbUndo}, {"Cut", tbCut}, {"Copy", tbCopy}, {"Delete", tbDelete}, {"SelectAll", tbSelectAll}};
    for (const auto& [name, command] : commands)
        Action(name)->setEnabled(TextBoxCommandEnabled(editTarget_, command));
    Action("Revert")->setEnabled(false);
}

void TFileViewerForm::LineEditTimer() {
    if (!editingSide_) return;
    const std::u16string text = ToU16(lineEditor_->text());
    // The caret is held within the text because it is used as an index and a substring position
    // below.
    const size_t caret = std::min(static_cast<size_t>(std::max(0, lineEditor_->cursorPosition())), text.size());
    const TTextRules* rules = comparison_->GetRules(editingSide_);
    // At least 1, since the tab arithmetic divides by it. A side without rules counts with tab
    // stops of 4.
    const int32_t tabStop = std::max(1, rules ? rules->GetTabStop() : 4);
    int32_t column = 0;
    // A tab moves to the next multiple of the tab stop. With a stop of 4, text "a", tab, "b" and
    // the caret before "b", the column goes 0, 1, 4 and the label shows "col: 5", counting from
    // one.
    for (size_t i = 0; i < caret; ++i)
        column = text[i] == u'\t' ? (column / tabStop + 1) * tabStop : column + 1;
    lineStatusLabel_->setText(QStringLiteral("col: %1").arg(column + 1));
    QString hex = QStringLiteral("hex: ");
    // With the caret after the last character there is nothing to show, and the label keeps just
    // its "hex: " prefix.
    if (caret < text.size()) {
        // The editor's stand-ins are shown as the characters they stand for.
        const std::u16string ch = FromEditorText(text.substr(caret, 1));
        std::string bytes;
        try {
            // Only the first converted byte is displayed. A failed or empty conversion falls back
            // to the character itself below 0x80, otherwise to a question mark, so NUL shows as
            // 00.
            bytes = WideToCodePage(ch, 0);
        } catch (const std::exception&) {
            bytes.clear();
        }
        // NUL converts to no bytes at all in some converters.
        const unsigned byte = bytes.empty() ? (ch[0] < 0x80 ? ch[0] : u'?') : static_cast<unsigned char>(bytes[0]);
        // Padded to two digits, so a tab shows as 09.
        hex += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    caretHexLabel_->setText(hex);
}

// Harmless when no edit is open, which lets commands call it first without asking. With commit the
// text is written if it was changed; without it the line stays as it was. Either way the editor is
// hidden, the pane is restored and the views are refreshed.
void TFileViewerForm::EndLineEdit(bool commit) {
    if (!editingSide_) return;
    const int32_t side = editingSide_;
    // Cleared before anything else: hiding the editor takes its focus away and brings
    // editingFinished, whose handler would otherwise end the edit a second time.
    editingSide_ = 0;
    lineEditTimer_->stop();
    lineStatusLabel_->clear();
    caretHexLabel_->clear();
    // The item index was stored when the edit began, so it is checked against the present rows
    // before it is used.
    if (commit && lineEditor_->isModified() && editedItem_ >= 0 && editedItem_ < rows_.ItemCount()) {
        const int32_t row = rows_.Items()[static_cast<size_t>(editedItem_)].Row;
        comparison_->SetLineText(row, side, static_cast<uint8_t>(focusedSide_), comparison_->NextEditGeneration(),
                                 FromEditorText(ToU16(lineEditor_->text())), eaEditLine);
    }
    // Read before hiding, because a hidden widget loses the focus. The list gets it only if the
    // editor had it, so an edit ended by clicking elsewhere does not pull the focus back.
    const bool hadFocus = lineEditor_->hasFocus();
    lineEditor_->hide();
    if (hadFocus && Side(focusedSide_).List->isVisible()) Side(focusedSide_).List->setFocus(Qt::OtherFocusReason);
    if (detailsShownForEdit_) {
        detailsShownForEdit_ = false;
        details_->setVisible(state_.LineDetails);
    }
    EditDone();
}

// ---- Commands on the selection

void TFileViewerForm::DeleteClick(bool cut) {
    if (editingSide_) {
        RunTextBoxCommand(lineEditor_, cut ? tbCut : tbDelete);
        return;
    }
    const int32_t side = focusedSide_;
    if (!CanEditSide(side)) return;
    const std::vector<int32_t> items = SelectedItems(side);
    if (items.empty()) return;
    // Collected before DeleteLines, since the lines are gone afterwards. A plain delete collects
    // nothing and leaves the clipboard alone.
    const std::u16string text = cut ? CollectLineTexts(*comparison_, rows_, side, items) : std::u16string();
    DeleteLines(TEditTarget{comparison_.get(), &rows_, side, side}, items);
    if (cut) SetClipboardWideText(text);
    EditDone();
}

void TFileViewerForm::CopyToClipboardClick() {
    if (editingSide_) {
        RunTextBoxCommand(lineEditor_, tbCopy);
        return;
    }
    const std::u16string text = CollectLineTexts(*comparison_, rows_, focusedSide_, SelectedItems(focusedSide_));
    // An empty result leaves the clipboard's present contents in place.
    if (!text.empty()) SetClipboardWideText(text);
}

void TFileViewerForm::CopyBothToClipboard1Click() {
    const std::vector<int32_t> items = SelectedItems(focusedSide_);
    if (items.empty()) return;
    std::u16string separator = Utf8ToWide(Preferences.CopyBothSeperator);
    // Without a separator in the preferences, the layout decides: a ruled line when the sides
    // stand one over the other, a tab when they stand next to each other.
    if (separator.empty()) separator = Preferences.CopyBothOverUnder ? u"==================" : u"\t";
    SetClipboardWideText(CollectBothSides(*comparison_, rows_, items, Preferences.CopyBothOverUnder, separator));
}

void TFileViewerForm::PasteClick() {
    if (editingSide_) {
        RunTextBoxCommand(lineEditor_, tbPaste);
        return;
    }
    const int32_t side = focusedSide_;
    TRowList* list = Side(side).List;
    if (!CanEditSide(side) || list->CurrentItem() < 0) return;
    // Kept from before the paste, so that the view returns to the line where the paste was made
    // once the lists have been refreshed. A paste that reports zero leaves everything as it was.
    const int32_t current = list->CurrentItem();
    if (PasteLines(TEditTarget{comparison_.get(), &rows_, side, side}, current, GetClipboardWideText()) == 0) return;
    EditDone();
    GoToItem(current, false);
}

void TFileViewerForm::InsertClick() {
    if (editingSide_) return;
    const int32_t side = focusedSide_;
    if (!CanEditSide(side)) return;
    std::vector<int32_t> items = SelectedItems(side);
    // With nothing selected the current line serves as the selection, so the command works from
    // the caret alone.
    if (items.empty() && Side(side).List->CurrentItem() >= 0) items.push_back(Side(side).List->CurrentItem());
    if (items.empty()) return;
    InsertBlankLines(TEditTarget{comparison_.get(), &rows_, side, side}, items);
    EditDone();
}

void TFileViewerForm::IndentClick(bool increase) {
    if (editingSide_) return;
    const int32_t side = focusedSide_;
    if (!CanEditSide(side)) return;
    const TTextRules* rules = comparison_->GetRules(side);
    ChangeIndent(TEditTarget{comparison_.get(), &rows_, side, side}, SelectedItems(side), increase,
                 rules ? rules->GetTabStop() : 8, Preferences.SpaceIndent);
    EditDone();
}

void TFileViewerForm::RevertClick() {
    if (editingSide_) return;
    const int32_t side = focusedSide_;
    // One generation number covers all selected lines, which makes them a single step for Undo.
    const uint8_t generation = comparison_->NextEditGeneration();
    for (const int32_t item : SelectedItems(side))
        comparison_->RevertLine(rows_.Items()[static_cast<size_t>(item)].Row, side, static_cast<uint8_t>(side),
                                generation, eaRevert);
    EditDone();
}

void TFileViewerForm::CopyLinesClick(int32_t sourceSide) {
    EndLineEdit(true);
    // Sides are numbered 1 and 2, so 3 - sourceSide is the opposite one, the side written to. The
    // selection still comes from the focused side, whichever way the copy goes.
    if (!CanEditSide(3 - sourceSide)) return;
    const uint8_t generation = comparison_->NextEditGeneration();
    for (const int32_t item : SelectedItems(focusedSide_))
        comparison_->CopyLine(rows_.Items()[static_cast<size_t>(item)].Row, sourceSide,
                              static_cast<uint8_t>(focusedSide_), generation, eaCopyLine);
    EditDone();
}

void TFileViewerForm::UndoClick(bool redo) {
    if (editingSide_) {
        if (redo)
            lineEditor_->redo();
        else
            RunTextBoxCommand(lineEditor_, tbUndo);
        return;
    }
    // UndoGroup receives focus by reference and can change which side gets the focus afterwards. A
    // result of -2 is treated as nothing done, and other negative results go to the first item.
    int32_t focus = focusedSide_;
    int32_t item = -2;
    try {
        item = UndoGroup(*comparison_, rows_, redo, focus);
    } catch (const std::exception& e) {
        // Rows may have changed before the exception came, so the views are brought up to date
        // before the message opens.
        EditDone();
        ShowExceptionMessage(e);
        return;
    }
    if (item == -2) return;
    EditDone();
    if (focus == 1 || focus == 2) {
        SetFocusedSide(focus);
        Side(focus).List->setFocus(Qt::OtherFocusReason);
    }
    GoToItem(std::max(0, item), false);
}

void TFileViewerForm::SelectAllClick() {
    if (editingSide_) {
        RunTextBoxCommand(lineEditor_, tbSelectAll);
        return;
    }
    TRowList* list = Side(focusedSide_).List;
    for (int32_t i = 0; i < list->Count(); ++i)
        list->SetSelected(i, true);
}

// ---- Aligning by hand

void TFileViewerForm::RealignDone(bool ok) {
    // Both callers save the view position before realigning, so it is restored on success and on
    // refusal alike. Only a success rebuilds the rows; painting is off meanwhile so the lists do
    // not draw while partly filled, and the comparison is locked while its rows are read.
    if (ok) {
        ResetView();
        savedPosition_.UserMoved = false;
        for (int32_t s = 1; s <= 2; ++s)
            Side(s).List->setUpdatesEnabled(false);
        comparison_->Lock();
        AppendNewRows();
        comparison_->Unlock();
        for (int32_t s = 1; s <= 2; ++s)
            Side(s).List->setUpdatesEnabled(true);
        ShowResultStatus();
        UpdateOverview();
    } else {
        QApplication::beep();
        ShowMessageDlg("Cannot realign edited text", mtError, mbOK);
    }
    RestoreViewPosition();
    EditDone();
}

void TFileViewerForm::LinkClick() {
    EndLineEdit(true);
    const int32_t side = focusedSide_;
    const int32_t item = Side(side).List->CurrentItem();
    if (item < 0 || item >= rows_.ItemCount()) return;
    // The first use marks a line. Using it again on the same line takes the mark away, and on
    // another line of the same side moves it. Only a line on the opposite side goes on to the
    // alignment.
    if (alignAnchorSide_ == 0 || alignAnchorSide_ == side) {
        if (alignAnchorSide_) Side(alignAnchorSide_).List->RepaintItem(alignAnchorItem_);
        const bool cancel = alignAnchorSide_ == side && alignAnchorItem_ == item;
        alignAnchorSide_ = cancel ? 0 : side;
        alignAnchorItem_ = cancel ? -1 : item;
        Side(side).List->RepaintItem(item);
        return;
    }
    // The two lines may be marked in either order. With item 5 marked on the left and item 8
    // current on the right, or the reverse order of marking, leftItem is 5 and rightItem is 8.
    const int32_t leftItem = side == 1 ? item : alignAnchorItem_;
    const int32_t rightItem = side == 2 ? item : alignAnchorItem_;
    alignAnchorSide_ = 0;
    alignAnchorItem_ = -1;
    // The marked item was stored earlier and the rows may have become fewer since, so it is
    // checked again before use.
    if (leftItem >= rows_.ItemCount() || rightItem >= rows_.ItemCount()) return;
    PushCursor(Qt::WaitCursor);
    SaveViewPosition();
    const bool ok = comparison_->AlignLines(rows_.Items()[static_cast<size_t>(leftItem)].Row,
                                            rows_.Items()[static_cast<size_t>(rightItem)].Row);
    // The wait cursor is taken off first, as RealignDone can open a message box.
    PopCursor();
    RealignDone(ok);
}

void TFileViewerForm::IsolateClick() {
    EndLineEdit(true);
    const std::vector<int32_t> items = SelectedItems(focusedSide_);
    if (items.empty()) return;
    PushCursor(Qt::WaitCursor);
    SaveViewPosition();
    // The range runs from the first selected item to the last and takes in unselected ones between
    // them: items 3, 4 and 9 isolate everything from the row of 3 to the row of 9.
    const bool ok = comparison_->IsolateRows(rows_.Items()[static_cast<size_t>(items.front())].Row,
                                             rows_.Items()[static_cast<size_t>(items.back())].Row);
    PopCursor();
    RealignDone(ok);
}

// ---- Keys of the row lists

bool TFileViewerForm::ListKeyDown(TRowList& list, QKeyEvent* event) {
    // Pressing a key in a list ends a Replace All under way. The result is true for a key used
    // here, and false leaves it to the list's own handling.
    StopReplaceAll();
    SetFocusedSide(list.Tag());
    // The keypad flag is masked out, so keypad Enter and arrows match the same cases as the main
    // keys.
    const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    const int key = event->key();
    // Sideways by the small step or the page, within the scroll bar's range.
    if ((mods == Qt::ShiftModifier || mods == Qt::ControlModifier) && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        const int step = mods == Qt::ShiftModifier ? horzScroll_->singleStep() : horzScroll_->pageStep();
        horzScroll_->setValue(std::clamp(horzScroll_->value() + (key == Qt::Key_Left ? -step : step), 0,
                                         horzScroll_->maximum()));
        return true;
    }
    // A page further without moving the current row; the right list follows the left.
    if (mods == Qt::ControlModifier && (key == Qt::Key_PageDown || key == Qt::Key_PageUp)) {
        TRowList* left = Side(1).List;
        const int32_t rows = std::max(1, left->VisibleRows());
        // The right list copies the left's resulting top item rather than the requested one, so
        // the two stay level even if the left stops short at an end.
        left->SetTopItem(left->TopItem() + (key == Qt::Key_PageDown ? rows : -rows));
        Side(2).List->SetTopItem(left->TopItem());
        return true;
    }
    if (mods == Qt::AltModifier && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        StepSplitter(key == Qt::Key_Right);
        return true;
    }
    // The commands' states as they are now; a key may come before any update.
    const auto enabled = [this](const char* command) {
        // Refreshing first means a command's state reflects the current selection. Keys of a
        // disabled command are still consumed below, so the list does not act on them.
        UpdateControls();
        return Action(command)->isEnabled();
    };
    if (mods == Qt::NoModifier) {
        switch (key) {
        case Qt::Key_Delete:
            if (enabled("Delete")) DeleteClick(false);
            return true;
        case Qt::Key_Insert:
            if (enabled("Insert")) InsertClick();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F2:
            EditClick();
            return true;
        case Qt::Key_Space:
            LinkClick();
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            FocusSideView(key == Qt::Key_Left ? 1 : 2);
            return true;
        }
        // Home and End scroll within the row; with Ctrl the list moves to its first or last row.
        case Qt::Key_Home:
            SetHorzPosition(0);
            return true;
        case Qt::Key_End:
            // The current line's end at the right edge.
            UpdateLineDetails();
            SetHorzPosition(details_->Range() - horzScroll_->pageStep());
            return true;
        default:
            return false;
        }
    }
    // These commands are called without asking their buttons, since each makes its own checks.
    // Ctrl+R copies from left to right and Ctrl+L from right to left.
    if (mods == Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_X:
            DeleteClick(true);
            return true;
        case Qt::Key_C:
            CopyToClipboardClick();
            return true;
        case Qt::Key_V:
            PasteClick();
            return true;
        case Qt::Key_Z:
            UndoClick(false);
            return true;
        case Qt::Key_A:
            SelectAllClick();
            return true;
        case Qt::Key_R:
            CopyLinesClick(1);
            return true;
        case Qt::Key_L:
            CopyLinesClick(2);
            return true;
        default:
            return false;
        }
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_Z) {
        UndoClick(true);
        return true;
    }
    return false;
}

// ---- Search

TSearchData& TFileViewerForm::SearchData() {
    // One object for the whole process, so all text windows share the last search. Changes
    // FindStep makes through the reference therefore stay for the next search.
    static TSearchData data;
    return data;
}

void TFileViewerForm::FindClick(bool replace) {
    EndLineEdit(true);
    // The dialog works on a copy, so cancelling it leaves the shared search as it was.
    TSearchData copy = SearchData();
    copy.ReplaceMode = replace;
    copy.SelectedOnly = false;
    // A bit mask of the sides that can be searched: 1 for the left, 2 for the right, 3 for both.
    // Sides without an entry or shown as a web view are left out.
    uint32_t available = 0;
    for (int32_t s = 1; s <= 2; ++s)
        if (Side(s).Entry && !ShowsWebView(s)) available |= 1u << (s - 1);
    if (copy.Sides == 0) copy.Sides = 1u << (focusedSide_ - 1);
    if (!RunFindTextDialog(this, copy, available)) return;
    SearchData() = copy;
    FindMatch(!copy.Backward);
}

void TFileViewerForm::FindAgainClick(bool backward) {
    if (SearchData().FindText.empty()) {
        FindClick(false);
        return;
    }
    // The argument is relative to the direction chosen in the dialog: false repeats that direction
    // and true reverses it. After a backward search, false goes backward again and true goes
    // forward.
    FindMatch(SearchData().Backward == backward);
}

void TFileViewerForm::FindMatch(bool forward) {
    // A search the user starts ends a Replace All under way.
    StopReplaceAll();
    FindStep(forward);
}

void TFileViewerForm::StopReplaceAll() {
    if (!replaceContinuing_) return;
    replaceContinuing_ = false;
    // A step already queued carries the old number, so raising it here makes that step do nothing
    // when it arrives.
    ++replaceStep_;
    findProgress_.reset();
}

// Queues the next step of a Replace All and records the state it expects to find. The record is
// taken after the replacement and after FindStep's own changes to the search data, so only changes
// from elsewhere make MsgFindStep stop the run.
void TFileViewerForm::PostFindStep(bool forward) {
    replaceContinuing_ = true;
    replaceItem_ = search_.FoundItem();
    replaceSeen_.Rows = rows_.Generation();
    replaceSeen_.UndoPosition = comparison_->GetUndoPosition();
    replaceSeen_.UndoCount = comparison_->GetUndoCount();
    replaceSeen_.Search = SearchData();
    const uint32_t step = ++replaceStep_;
    const uintptr_t wParam = forward ? 0 : 1;
    // Through the event loop, so the window and the "Searching" dialog stay
    // usable between replacements; a freed window never gets it.
    QMetaObject::invokeMethod(
        this,
        [this, step, wParam] {
            if (step == replaceStep_) MsgFindStep(wParam);
        },
        Qt::QueuedConnection);
}

void TFileViewerForm::MsgFindStep(uintptr_t wParam) {
    if (!replaceContinuing_) return;
    // Another pair, other rows, an edit or undo, a move, or other search
    // settings since the step was posted: the Replace All ends here.
    const bool stale = closing_ || closed_ || destroying_ || rows_.Generation() != replaceSeen_.Rows ||
                       comparison_->GetUndoPosition() != replaceSeen_.UndoPosition ||
                       comparison_->GetUndoCount() != replaceSeen_.UndoCount || search_.FoundItem() < 0 ||
                       search_.FoundItem() != replaceItem_ || !(SearchData() == replaceSeen_.Search);
    if (stale || (findProgress_ && findProgress_->Cancelled)) {
        StopReplaceAll();
        if (!destroying_) UpdateControls();
        return;
    }
    // Zero stands for forward, as PostFindStep set it.
    FindStep(wParam == 0);
}

void TFileViewerForm::FindStep(bool forward) {
    // The moves to the match, and a replacement, keep it shown and the place
    // the next search goes on from.
    struct TKeep {
        bool& Flag;
        const bool Old;
        explicit TKeep(bool& flag) : Flag(flag), Old(flag) { Flag = true; }
        ~TKeep() { Flag = Old; }
    } keep(keepHighlight_);
    // Kept in a local because events run during the search and can end the Replace All. Comparing
    // the two later shows whether that happened.
    const bool continuing = replaceContinuing_;
    EndLineEdit(true);
    TSearchData& data = SearchData();
    const auto notFound = [this](const char* text) {
        StopReplaceAll();
        ShowMessageDlg(text, mtInformation, mbOK);
    };
    if (rows_.ItemCount() == 0) return notFound("Match not found");
    if (data.FindText.empty()) return notFound("Nothing to search for");
    // Sides that cannot be searched are removed from the shared data itself. With both chosen and
    // no right entry, 3 becomes 1.
    for (int32_t s = 1; s <= 2; ++s)
        if (!Side(s).Entry || ShowsWebView(s)) data.Sides &= ~(1u << (s - 1));
    if (data.Sides == 0) return notFound("Match not found");
    TRowList* list = Side(focusedSide_).List;
    // A running Replace All goes on from the last match's item, even if the user's current line is
    // elsewhere; a new search starts at the current line.
    int32_t start = continuing ? replaceItem_ : std::max(0, list->CurrentItem());
    if (!continuing && data.EntireScope) {
        start = forward ? 0 : rows_.ItemCount() - 1;
        search_.Clear();
    }
    // Applies to a single search only, so a following Find Again goes on from the match instead of
    // returning to the end of the text.
    data.EntireScope = false;
    // Every side taking part has to be editable before the first replacement. Later steps do not
    // ask again.
    if (data.ReplaceMode && !continuing)
        for (int32_t s = 1; s <= 2; ++s)
            if ((data.Sides & (1u << (s - 1))) && !CanEditSide(s)) return;
    const bool selectAll = data.SelectAll && !data.ReplaceMode;
    // The scan marks only the items it visits. Without wrapping and starting at item 5, a forward
    // search never visits 0 to 4 and a backward one never visits 6 onward, so those are unselected
    // here. With wrapping the scan itself comes round to them.
    if (selectAll) {
        // Rows the scan will not reach lose their old selection too.
        if (!data.SelectedOnly)
            list->ClearSelection();
        else if (!data.Wrap)
            for (int32_t i = forward ? 0 : start + 1; i < (forward ? start : list->Count()); ++i)
                list->SetSelected(i, false);
    }
    TSearchScope scope;
    // Scope is read from the list's live selection, and for a select-all search the Mark callback
    // changes that same selection as the scan goes.
    if (data.SelectedOnly) scope.InScope = [list](int32_t item) { return list->IsSelected(item); };
    if (selectAll) scope.Mark = [list](int32_t item, bool matched) { list->SetSelected(item, matched); };
    // From here events run (the dialog's label is set through them).
    searching_ = true;
    // Short searches never show it; a Replace All keeps the one it has.
    if (!findProgress_) {
        findProgress_ = std::make_unique<TProgress>(this, -1, "Searching");
        findProgress_->SetDescription("Searching...");
    }
    const auto cancelled = [this] {
        // Keeps the window responsive during the scan. Events handled here may free the progress
        // dialog, which is why the pointer is tested afterwards.
        QCoreApplication::processEvents();
        return findProgress_ && findProgress_->Cancelled;
    };
    // Whether the user stopped the search; the dialog is freed with the answer.
    const auto endProgress = [this] {
        const bool stopped = findProgress_ && findProgress_->Cancelled;
        findProgress_.reset();
        return stopped;
    };
    int32_t found = -1;
    try {
        found = search_.Find(data, start, forward, cancelled, scope);
    } catch (const std::exception& e) {
        searching_ = false;
        StopReplaceAll();
        endProgress();
        ShowExceptionMessage(e);
        return;
    }
    if (continuing && !replaceContinuing_) {
        // The pair was reloaded or closed while this step searched.
        searching_ = false;
        endProgress();
        return;
    }
    if (continuing && found >= 0) {
        // A replacement may hold the text again: once round, the run stops
        // before its first match.
        replaceWrapped_ = replaceWrapped_ || (forward ? found < replaceItem_ : found > replaceItem_);
        // With a first match at item 10 and the last at 40, a forward hit at 3 marks the run as
        // wrapped but is still replaced. A later hit at 10 or beyond ends it. A further hit in the
        // same item does not count as wrapping.
        if (replaceWrapped_ && (forward ? found >= replaceFirst_ : found <= replaceFirst_)) {
            search_.Clear();
            found = -1;
        }
    }
    // Without questions a Replace All runs on under one dialog.
    const bool quiet = found >= 0 && data.ReplaceMode && data.ReplaceAll && !data.Prompt;
    // In every other case the dialog is closed before a message, a question or the match itself is
    // shown.
    const bool stopped = quiet ? false : endProgress();
    if (selectAll) {
        searching_ = false;
        // The matching rows are selected; the first one becomes current.
        if (found >= 0)
            GoToItem(found, true);
        else if (!stopped)
            ShowMessageDlg(comparing_ ? "Match not found\r(Comparison not complete)" : "Match not found",
                           mtInformation, mbOK);
        return;
    }
    if (found < 0) {
        searching_ = false;
        for (int32_t s = 1; s <= 2; ++s)
            Side(s).List->RepaintItem(Side(s).List->CurrentItem());
        // The end of a Replace All is quiet.
        if (continuing) {
            StopReplaceAll();
            UpdateControls();
            return;
        }
        if (!stopped)
            ShowMessageDlg(comparing_ ? "Match not found\r(Comparison not complete)" : "Match not found",
                           mtInformation, mbOK);
        return;
    }
    // A Replace All without questions does not move the view or the focus to each match.
    if (!quiet) {
        GoToItem(found, data.SelectedOnly);
        SetFocusedSide(search_.FoundSide());
        Side(search_.FoundSide()).List->setFocus(Qt::OtherFocusReason);
        ScrollToMatch();
    }
    searching_ = false;
    if (!data.ReplaceMode) return;
    int answer = mrYes;
    if (data.Prompt) {
        // The question lets other events run, so the rows' generation and the found item are
        // compared after it closes.
        const uint32_t rows = rows_.Generation();
        answer = ShowMessageDlg("Replace this occurrence?", mtConfirmation,
                                data.ReplaceAll ? mbYes | mbNo | mbAll | mbCancel : mbYes | mbNo | mbAll);
        // The pair went away while the question was open: nothing to replace.
        if (rows_.Generation() != rows || search_.FoundItem() != found) {
            StopReplaceAll();
            return;
        }
    }
    if (answer == mrAll) {
        // Choosing All also changes the shared data, so the following steps replace without
        // asking.
        data.ReplaceAll = true;
        data.Prompt = false;
        answer = mrYes;
    }
    // One generation for the whole Replace All, so one Undo takes it back.
    if (!continuing) replaceGeneration_ = comparison_->NextEditGeneration();
    if (answer == mrYes) {
        try {
            search_.Replace(data, static_cast<uint8_t>(replaceGeneration_));
        } catch (const std::exception& e) {
            StopReplaceAll();
            EditDone();
            ShowExceptionMessage(e);
            return;
        }
        EditDone();
    }
    // Answering No in a Replace All skips this match and still goes on to the next one; Cancel
    // ends the run. A single replacement stops after this match.
    if (data.ReplaceAll && answer != mrCancel) {
        if (!continuing) {
            // The first match, replaced or skipped, is where the run will stop after going once
            // round.
            replaceFirst_ = found;
            replaceWrapped_ = false;
        }
        PostFindStep(forward);
        return;
    }
    StopReplaceAll();
    UpdateControls();
}

// ---- Go To Line

void TFileViewerForm::GoToLineClick() {
    // The focused side is only the dialog's preset; the search uses the side chosen when it
    // closes.
    TGoToLineDlg dialog(this);
    (focusedSide_ == 2 ? dialog.RightBtn : dialog.LeftBtn)->setChecked(true);
    if (dialog.exec() == QDialog::Accepted) GoToLine(LastGoToLine, dialog.Side());
}

bool TFileViewerForm::GoToLine(int32_t line, int32_t side) {
    EndLineEdit(true);
    // The line is looked up among the items now shown, so a line hidden by the display filter is
    // reported as not found.
    const int32_t item = FindItemOfLine(rows_.Items(), side, line,
                                        [this](int32_t row, int32_t s) { return LineNumberOf(row, s); });
    if (item < 0) {
        QApplication::beep();
        ShowMessageDlg("Line number not found", mtWarning, mbOK);
        return false;
    }
    GoToItem(item, false);
    return true;
}

// ---- Compare to Clipboard

void TFileViewerForm::CompareToClipboardClick() {
    EndLineEdit(true);
    // Order matters throughout: the selected text is taken before CloseFiles gives up the rows,
    // and the old clipboard text before the selection replaces it. The clipboard is overwritten
    // only once closing has been agreed to.
    const std::u16string selection =
        CollectLineTexts(*comparison_, rows_, focusedSide_, SelectedItems(focusedSide_));
    TMemoryStream held;
    if (!ClipboardTextToStream(held)) {
        ShowMessageDlg("No text found on clipboard", mtError, mbOK);
        return;
    }
    if (!CloseFiles()) return;
    savedPosition_.Clear();
    const std::string& bytes = held.Bytes();
    // The stream holds UTF-16 with the low byte first, so bytes 41 00 become the letter A. An odd
    // byte at the end is dropped by the halving.
    std::u16string old(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    TEntryRef first(new TClipboardEntry(old));
    SetClipboardWideText(selection);
    TEntryRef second(new TClipboardEntry(selection));
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).RequestedName = "<clipboard>";
    // The old clipboard text goes to the left and the former selection to the right, compared
    // under the rules already in use.
    LoadEntries(first.get(), second.get(), Preferences.OpenToFirstDiff, rules_);
}

// ---- Walking the differences

void TFileViewerForm::DifferenceClick(bool next) {
    EndLineEdit(true);
    const auto isDifference = [this](int32_t row) { return comparison_->GetRowKind(row) != lmSame; };
    const int32_t current = Side(1).List->CurrentItem();
    const bool section = Preferences.WalkSection;
    int32_t item = next ? FindNextDifference(rows_.Items(), current, section, isDifference)
                        : FindPrevDifference(rows_.Items(), current, section, isDifference);
    if (item < 0) {
        std::string message;
        // Tells apart differences that exist but are filtered out of view from there being none
        // further on.
        if (state_.Preset == dpJustMatching && !comparing_ && comparison_->GetResult() != tcrSame)
            message = "Differences hidden by display filter";
        else if (!next)
            message = "Previous difference not found.";
        else
            message = comparing_ ? "Next difference not found.\r(Comparison not complete)" : "Next difference not found.";
        if (Preferences.WalkBeep) QApplication::beep();
        if (Preferences.WalkMode == 1) {
            // Around from the other end, looking at block starts.
            item = next ? FindNextDifference(rows_.Items(), -1, true, isDifference)
                        : FindPrevDifference(rows_.Items(), rows_.ItemCount(), true, isDifference);
            // The first search found nothing past the current item, so going forward a wrapped hit
            // has to lie at or before it, and going back at or after it. Anything else is
            // discarded.
            if (item >= 0 && (next ? item > current : item < current)) item = -1;
        } else if (Preferences.WalkMode == 2) {
            // A files-only run has no next file: it just says so.
            if (RunMode == rmFileCompare) {
                if (!Preferences.WalkBeep) ShowMessageDlg(message, mtWarning, mbOK);
                UpdateControls();
                return;
            }
            if (Preferences.WalkConfirm &&
                ShowMessageDlg(message + "\r\r" + (next ? "Open next file with difference?"
                                                        : "Open previous file with difference?"),
                               mtConfirmation, mbYes | mbNo) != mrYes)
                return;
            PostNextDifferentFile(next);
            return;
        } else if (!Preferences.WalkBeep) {
            ShowMessageDlg(message, mtInformation, mbOK);
        }
        // Nothing found in either pass leaves the current line and the selection untouched.
        if (item < 0) return;
    }
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).List->ClearSelection();
    GoToItem(item, false);
    if (next && section) {
        // A long block shows from its start, with three rows of context above it.
        TRowList* list = Side(focusedSide_).List;
        const auto& items = rows_.Items();
        int32_t last = item;
        // The block ends where row numbers stop being consecutive, even if the next item also
        // differs, because hidden rows lie between them.
        while (last + 1 < rows_.ItemCount() && items[static_cast<size_t>(last + 1)].Row == items[static_cast<size_t>(last)].Row + 1 &&
               isDifference(items[static_cast<size_t>(last + 1)].Row))
            ++last;
        // With top item 30 and 25 visible rows, a block from 50 to 60 runs past the last shown
        // item, 54, so the top becomes 47. A block that fits, or one already three rows below the
        // top, is not scrolled.
        if (item - list->TopItem() != 3 && last >= list->TopItem() + list->VisibleRows()) list->SetTopItem(item - 3);
    }
    ScrollDetailsToDifference();
    if (section && Preferences.WalkSelect) SelectDifference(focusedSide_, false);
}

void TFileViewerForm::PostNextDifferentFile(bool next) {
    if (!owner_) return;
    // Copied to locals because the call runs later from the event loop, bound to the application
    // and not to this window. It captures nothing of the window but its handle as a number, so it
    // does not depend on the window still existing.
    IViewerOwner* owner = owner_;
    const auto handle = reinterpret_cast<uintptr_t>(ViewerWindowOf(this));
    const intptr_t direction = next ? 0 : 1;
    QTimer::singleShot(0, qApp, [owner, handle, direction] { owner->ViewerMessage(MsgNextDifferentFile, handle, direction); });
}
