/*
 * Builds the tabbed dialog once and keeps its three frames in step with the session: a fresh show
 * loads them and accept saves them back, while Cancel skips the save. The session is fixed at
 * construction; when there is none, the dialog still opens but loads and saves nothing.
 */
#include "dlgCompareControl.h"

#include "dlgButtons.h"
#include "frameAdvanced.h"
#include "frameCriteria.h"
#include "frameFolderHandling.h"
#include "sesCompare.h"
#include "sesCurrent.h"
#include "zvWindowHelpers.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

// A missing session or root also counts as shared, so showEvent leaves the time zone adjustment
// disabled until there are two separate sides.
bool SidesShareContainer(const TCurrentSession* session) {
    if (!session || !session->Root) return true;
    return session->Root->GetEntry(1) == session->Root->GetEntry(2);
}

TCompareControlDlg::TCompareControlDlg(QWidget* owner, TCurrentSession* session)
    : QDialog(owner), Session(session ? session : CurrentSession) {
    setObjectName("CompareControlDlg");
    setWindowTitle(tr("Comparison Control"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    auto* general = new QWidget(PageControl);
    auto* generalLayout = new QVBoxLayout(general);
    CriteriaFrame = new TCriteriaFrame(general);
    FolderHandlingFrame = new TFolderHandlingFrame(general);
    generalLayout->addWidget(CriteriaFrame);
    generalLayout->addWidget(FolderHandlingFrame);
    generalLayout->addStretch(1);
    AdvancedFrame = new TAdvancedFrame(PageControl);
    PageControl->addTab(general, tr("General"));
    PageControl->addTab(AdvancedFrame, tr("Advanced"));
    layout->addWidget(PageControl, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    AddOKCancelButtons(this, buttons, OKBtn, CancelBtn);
    layout->addLayout(buttons);
}

void TCompareControlDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimized window is restored;
    // loading again then would discard edits not yet saved.
    if (event->spontaneous()) return;
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
    PageControl->setCurrentIndex(0);
    if (!Session) return;
    CriteriaFrame->LoadFromSession(Session);
    FolderHandlingFrame->LoadFromSession(Session);
    AdvancedFrame->LoadFromSession(Session);
    AdvancedFrame->EnableTimezoneAdjust(!SidesShareContainer(Session));
}

void TCompareControlDlg::accept() {
    if (Session) {
        // Read before the frames save, because the scan is started here only when this OK turns
        // AutoScan from off to on.
        const bool wasScanning = Session->AutoScan();
        CriteriaFrame->SaveToCriteria();
        FolderHandlingFrame->SaveToCriteria();
        AdvancedFrame->SaveToCriteria();
        if (!Session->AutoScan())
            BackgroundScanning = false;
        else if (!wasScanning && Session->Root)
            Session->StartBackgroundScan(nullptr);
    }
    QDialog::accept();
}
