/*
 * Shows three folder options and copies them to and from the session itself, not its criteria. A
 * user's toggle is reported with Changed and then updates which boxes are enabled, while toggles
 * caused by loading are ignored.
 */
#include "frameFolderHandling.h"

#include "ZVCheckBox.h"
#include "sesSessions.h"

#include <QGroupBox>
#include <QVBoxLayout>

TFolderHandlingFrame::TFolderHandlingFrame(QWidget* parent) : TSessionFrame(parent) {
    setObjectName("FolderHandlingFrame");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(tr("Folder Handling"), this);
    outer->addWidget(group);
    auto* layout = new QVBoxLayout(group);
    AutoBuildFolders =
        MakeFrameCheckBox(group, "AutoBuildFolders", tr("Automatically scan subfolders in background"), 3250);
    AutoExpandOnStartup =
        MakeFrameCheckBox(group, "AutoExpandOnStartup", tr("Expand subfolders when loading session"), 3251);
    AutoExpandDiffOnStartup = MakeFrameCheckBox(group, "AutoExpandDiffOnStartup",
                                                tr("Only expand subfolders with differences"), 3252);
    layout->addWidget(AutoBuildFolders);
    layout->addWidget(AutoExpandOnStartup);
    layout->addWidget(AutoExpandDiffOnStartup);
    for (TZVCheckBox* b : {AutoBuildFolders, AutoExpandOnStartup, AutoExpandDiffOnStartup})
        connect(b, &QAbstractButton::toggled, this, [this, b] {
            if (Loading()) return;
            Changed(b);
            UpdateEnabled();
        });
    // No toggle has been handled yet, so the dependent box gets its first enabled state here.
    UpdateEnabled();
}

// The toggle handler returns early during the load, so UpdateEnabled has to be called once the
// boxes hold the session's values.
void TFolderHandlingFrame::LoadFromSession(TSession* session) {
    BeginLoad(session);
    AutoBuildFolders->setChecked(session->AutoScan());
    AutoExpandOnStartup->setChecked(session->ExpandOnLoad);
    AutoExpandDiffOnStartup->setChecked(session->ExpandDiffsOnly);
    EndLoad();
    UpdateEnabled();
}

// Despite its name this writes through the session's setters, and it does nothing when no session
// is set.
void TFolderHandlingFrame::SaveToCriteria() {
    TSession* s = Session();
    if (!s) return;
    s->SetAutoScan(AutoBuildFolders->isChecked());
    s->SetExpandOnLoad(AutoExpandOnStartup->isChecked());
    s->SetExpandDiffsOnly(AutoExpandDiffOnStartup->isChecked());
}

void TFolderHandlingFrame::UpdateEnabled() {
    // Its check mark is kept and saved either way.
    AutoExpandDiffOnStartup->setEnabled(AutoExpandOnStartup->isChecked());
}
