/*
 * Shows short tips in non-modal dialogs, each at most once a run through ShowTip unless
 * ResetTipPending is called. Two sets of flags are at work: Preferences.Tips holds the lasting
 * choice, and pending is its copy for this run, taken at the first TipPending with a valid index.
 * ShowTip checks the copy, showEvent clears it, and done saves the lasting choice when the check
 * box was changed.
 */
#include "dlgTips.h"

#include "dlgCommon.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvWindowHelpers.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

namespace {

bool pendingRead = false;
std::array<bool, kTipCount> pending{};
// QPointer turns null when the main window deletes a dialog it owns, so ShowTip builds a new one
// and FreeTipDialogs deletes nothing twice.
std::array<QPointer<TTipDlg>, kTipCount> dialogs{};

struct TTipText {
    const char* Title;
    const char* Comments;
};
// Index 3 (touch) has no text of its own yet: it is never shown.
const TTipText kTipTexts[] = {
    {"Where did that folder go?",
     "When you opened the folder, Zorvane found that it was empty (according to your filters) and removed it from "
     "the display.\n\nIf you would rather keep empty folders displayed, depress the Always Show Folders button on "
     "the toolbar."},
    {"Associating rules with *.*",
     "Since your new rules definition is associated with *.*, and is at the top of the list of rules, it will "
     "effectively block all other rules definitions.\n\nIf you don't want every file loaded to use these rules by "
     "default, select Tools -> Options -> Rules, and either edit the rule's file association, or change the order "
     "of rules."},
    {"Fast Refresh",
     "A fast refresh updates everything in place.  Comparisons are left alone, folders stay open, etc.  To "
     "completely clear and reload the comparison, use Full Refresh (Ctrl+F5)."},
};

} // namespace

bool TipPending(int index) {
    if (index < 0 || index >= kTipCount) return false;
    if (!pendingRead) {
        pending = Preferences.Tips;
        pendingRead = true;
    }
    return pending[static_cast<size_t>(index)];
}

// Tips already shown can come up again, as the next TipPending copies the preferences anew.
void ResetTipPending() {
    pendingRead = false;
}

TTipDlg::TTipDlg(int tipIndex, const QString& title, const QString& comments, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), TipIndex(tipIndex) {
    setObjectName("TipDlg");
    setWindowTitle(QDialog::tr("Tip"));
    setFixedSize(400, 220);
    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    panel->setPalette(pal);
    panel->setGeometry(8, 8, 384, 164);
    AddStandardIcon(panel, QStyle::SP_MessageBoxInformation, QPoint(8, 8));
    Title = new QLabel(title, panel);
    Title->setObjectName("Title");
    Title->setGeometry(48, 8, 328, 20);
    Comments = new QLabel(comments, panel);
    Comments->setObjectName("Comments");
    Comments->setWordWrap(true);
    Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Comments->setGeometry(48, 34, 328, 124);
    CheckBox2 = new QCheckBox(QDialog::tr("Don't show this tip again"), this);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox2->setGeometry(8, 186, 250, 19);
    CloseBtn = new QPushButton(QDialog::tr("Close"), this);
    CloseBtn->setObjectName("CloseBtn");
    CloseBtn->setDefault(true);
    CloseBtn->setGeometry(317, 182, 75, 25);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    ApplyProgramFont(this);
    QFont bold = Title->font();
    bold.setBold(true);
    Title->setFont(bold);
}

void TTipDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without this read, a dialog shown before the first TipPending would have its cleared flag
    // overwritten by the later copy.
    TipPending(TipIndex); // reads the run's flags first
    pending[static_cast<size_t>(TipIndex)] = false;
    CheckBox2->setChecked(!Preferences.Tips[static_cast<size_t>(TipIndex)]);
    // A 400 by 220 dialog has its centre at (199, 109), so over a window centred at (800, 500) it
    // is moved to (601, 391).
    if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
    SnapCursorToDefaultButton(this);
}

// Close and Escape both pass through here. The box and the preference have opposite senses, so
// equal values mean a change: a ticked box with a true preference sets it to false and saves. If
// saving fails, the error is shown and the dialog still closes.
void TTipDlg::done(int result) {
    bool& bit = Preferences.Tips[static_cast<size_t>(TipIndex)];
    // Written only when the box says otherwise than the preference.
    if (CheckBox2->isChecked() == bit) {
        bit = !CheckBox2->isChecked();
        try {
            Preferences.SaveGeneral();
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        }
    }
    QDialog::done(result);
}

// Returns null for an index without text or a tip no longer pending. The bound is the size of
// kTipTexts, so index 3 stops before the table is read. A closed dialog is merely hidden and gets
// reused.
TTipDlg* ShowTip(int index, QWidget* mainWindow) {
    if (index < 0 || index >= static_cast<int>(std::size(kTipTexts)) || !TipPending(index)) return nullptr;
    QPointer<TTipDlg>& dlg = dialogs[static_cast<size_t>(index)];
    if (!dlg)
        dlg = new TTipDlg(index, QString::fromUtf8(kTipTexts[index].Title), QString::fromUtf8(kTipTexts[index].Comments),
                          mainWindow);
    dlg->show();
    dlg->raise();
    return dlg;
}

void FreeTipDialogs() {
    for (QPointer<TTipDlg>& dlg : dialogs) delete dlg.data();
}
