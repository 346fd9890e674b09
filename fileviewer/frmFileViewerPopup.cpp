// The functions pop-up of the two lists: the editing commands on the rows
// under the pointer or the keyboard's current row, the same commands (and
// states) as the menus.
#include "frmFileViewer.h"

#include "fvRowWidgets.h"

#include <QMenu>
#include <QMenuBar>

namespace {

// The items of the pop-up, in order; empty names are separators.
const char* const PopupItems[] = {"AlignManually", "Isolate", "CopyToOtherSide", "EditLine", "Insert",
                                  "IncreaseIndent", "DecreaseIndent", "Revert", "CompareToClipboard", "",
                                  "Cut", "Copy", "Paste", "Delete", "", "OpenWith",
                                  // Shown, like the File menu's, only for a file under source control.
                                  "SccSeparator", "SccCheckOut", "SccCheckIn", "SccUnCheckOut"};

} // namespace

void TFileViewerForm::BuildFunctionsPopup() {
    functionsPopup_ = new QMenu(this);
    functionsPopup_->setObjectName("FunctionsPopup");
    for (const char* name : PopupItems) {
        if (!*name) {
            functionsPopup_->addSeparator();
            continue;
        }
        if (QAction* item = Action(name)) functionsPopup_->addAction(item);
    }
    for (int32_t s = 1; s <= 2; ++s) {
        TRowList* list = Side(s).List;
        list->OnContextMenu = [this, list](QPoint at) {
            SetFocusedSide(list->Tag());
            UpdateControlsKeepingHighlight();
            ShowRevertItem();
            functionsPopup_->popup(at);
        };
    }
    // The overview strip's own pop-up hides the strip.
    auto* stripPopup = new QMenu(this);
    stripPopup->setObjectName("ThumbnailPopup");
    connect(stripPopup->addAction(QStringLiteral("Hide")), &QAction::triggered, this,
            [this] { Action("Thumbnail")->trigger(); });
    overview_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(overview_, &QWidget::customContextMenuRequested, stripPopup,
            [this, stripPopup](QPoint at) { stripPopup->popup(overview_->mapToGlobal(at)); });
    for (QAction* top : menuBar()->actions())
        if (top->text() == QLatin1String("&Edit") && top->menu())
            connect(top->menu(), &QMenu::aboutToShow, this, [this] { ShowRevertItem(); });
}

void TFileViewerForm::ShowRevertItem() {
    bool edited = false;
    for (const int32_t item : SelectedItems(focusedSide_)) {
        const int32_t row = rows_.Items()[static_cast<size_t>(item)].Row;
        const TLineMatchKind kind =
            focusedSide_ == 1 ? comparison_->GetLeftLineKind(row) : comparison_->GetRightLineKind(row);
        if (kind == lmEdited) {
            edited = true;
            break;
        }
    }
    Action("Revert")->setVisible(edited);
}
