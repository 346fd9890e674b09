// The sides' web views of the text comparison window: a local file of a
// side shown as a page in place of the side's list and status bar.
#include "frmFileViewer.h"

#include "dlgCommon.h"
#include "entEntries.h"
#include "entLocal.h"
#include "fvRowWidgets.h"
#include "fvWebView.h"
#include "zvProcess.h"
#include "zvWindowHelpers.h"

#include <QLabel>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

bool TFileViewerForm::ShowsWebView(int32_t side) const {
    // The list stands hidden from the click until the view closes.
    return Side(side).List->isHidden();
}

void TFileViewerForm::AsWebPageClick(int32_t side) {
    TSide& s = Side(side);
    if (ShowsWebView(side)) {
        CloseWebView(side);
        return;
    }
    s.WebButton->setChecked(false);
    if (!s.Entry) return;
    if (!IsLocalDiskEntry(s.Entry)) {
        // Only local files are shown here: a site's web address goes to the desktop's browser.
        try {
            const std::string address = GetWebEquivalentURL(s.Entry, this);
            if (!address.empty()) StartDetachedProcess({DocumentOpener, PathAsArgument(address)}, std::string());
        } catch (const std::exception& e) {
            ShowMessageDlg(e.what(), mtError, mbOK);
        }
        return;
    }
    s.WebButton->setCheckable(true);
    s.WebButton->setChecked(true);
    s.List->hide();
    s.LineNumber->hide();
    s.FileStatus->hide();
    if (side == 2) horzScroll_->hide();
    QMetaObject::invokeMethod(this, [this, side] { ShowWebPage(side); }, Qt::QueuedConnection);
}

void TFileViewerForm::ShowWebPage(int32_t side) {
    TSide& s = Side(side);
    // Closed, or loaded anew, before this came.
    if (!ShowsWebView(side) || destroying_) return;
    if (!s.Entry) {
        CloseWebView(side);
        return;
    }
    if (!s.Web) {
        s.Web = new TWebPanel(s.Pane);
        auto* column = static_cast<QVBoxLayout*>(s.Pane->layout());
        column->insertWidget(column->indexOf(s.List) + 1, s.Web, 1);
        s.Web->OnFocused = [this, side] { SetFocusedSide(side); };
    }
    s.Web->show();
    s.Web->Navigate(QString::fromStdString(s.Entry->GetFullPath()));
}

void TFileViewerForm::CloseWebView(int32_t side) {
    TSide& s = Side(side);
    if (!ShowsWebView(side)) return;
    s.WebButton->setChecked(false);
    if (s.Web) {
        s.Web->Close();
        s.Web->hide();
    }
    s.LineNumber->show();
    s.FileStatus->show();
    if (side == 2) horzScroll_->show();
    s.List->show();
}

void TFileViewerForm::CloseWebViews() {
    for (int32_t s = 1; s <= 2; ++s)
        CloseWebView(s);
}

void TFileViewerForm::MoveWebViews() {
    // The entries were exchanged: each view follows its file to the other side.
    const bool shown[2] = {ShowsWebView(1), ShowsWebView(2)};
    CloseWebViews();
    for (int32_t s = 1; s <= 2; ++s)
        if (shown[s - 1]) AsWebPageClick(3 - s);
}

void TFileViewerForm::FocusSideView(int32_t side) {
    const TSide& s = Side(side);
    if (ShowsWebView(side) && s.Web && s.Web->Browser())
        s.Web->Browser()->setFocus(Qt::OtherFocusReason);
    else
        s.List->setFocus(Qt::OtherFocusReason);
}
