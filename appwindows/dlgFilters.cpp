/*
 * Gathers three filter frames on tabs and moves their data between the session and the controls.
 * Showing the dialog loads the frames from Session, and accept() has each frame save to the
 * criteria before the dialog closes. Session and StartPage must be set before the dialog is shown,
 * since they are read at that moment.
 */
#include "dlgFilters.h"

#include "dlgButtons.h"
#include "frameAdvancedFilters.h"
#include "frameDateFilter.h"
#include "frameFileFilter.h"
#include "zvWindowHelpers.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

TFiltersDlg::TFiltersDlg(QWidget* owner) : QDialog(owner) {
    setObjectName("FiltersDlg");
    setWindowTitle(tr("File Filters"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    FileFilterFrame = new TFileFilterFrame(PageControl);
    DateFilterFrame = new TDateFilterFrame(PageControl);
    AdvancedFiltersFrame = new TAdvancedFiltersFrame(PageControl);
    // The order of the tabs fixes the meaning of StartPage, which is used as the tab index.
    PageControl->addTab(FileFilterFrame, tr("Filter by Name"));
    PageControl->addTab(DateFilterFrame, tr("Filter by Date"));
    PageControl->addTab(AdvancedFiltersFrame, tr("Other Filters"));
    PageControl->setCurrentIndex(0);
    layout->addWidget(PageControl, 1);

    auto* buttons = new QHBoxLayout;
    IncludeAllBtn = new QPushButton(tr("Include &All"), this);
    IncludeAllBtn->setObjectName("IncludeAllBtn");
    IncludeAllBtn->setProperty("HelpContext", 7001);
    // Buttons in a QDialog are auto-default, so a focused one would take the Enter key; this
    // leaves Enter to the dialog's default button.
    IncludeAllBtn->setAutoDefault(false);
    buttons->addWidget(IncludeAllBtn);
    buttons->addStretch(1);
    AddOKCancelButtons(this, buttons, OKBtn, CancelBtn);
    layout->addLayout(buttons);
    connect(IncludeAllBtn, &QPushButton::clicked, this, [this] { IncludeAllClick(); });
}

void TFiltersDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimized window is
    // restored. Loading again then would throw away what the user has entered.
    if (event->spontaneous()) return;
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
    if (Session) {
        FileFilterFrame->LoadFromSession(Session);
        DateFilterFrame->LoadFromSession(Session);
        AdvancedFiltersFrame->LoadFromSession(Session);
    }
    // An index outside the tabs goes to the nearest one: -1 opens tab 0 and 5 opens tab 2.
    PageControl->setCurrentIndex(std::clamp(StartPage, 0, PageControl->count() - 1));
}

void TFiltersDlg::accept() {
    FileFilterFrame->SaveToCriteria();
    DateFilterFrame->SaveToCriteria();
    AdvancedFiltersFrame->SaveToCriteria();
    QDialog::accept();
}

// Changes the frames only; nothing is saved here, as that is left to accept().
void TFiltersDlg::IncludeAllClick() {
    FileFilterFrame->IncludeAll();
    DateFilterFrame->IncludeAll();
    AdvancedFiltersFrame->IncludeAll();
}
