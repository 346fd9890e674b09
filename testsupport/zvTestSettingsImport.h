// Settings imports driven as the user would: an archive made by the export
// whose options carry a chosen viewer font, and the import wizard run to its
// end once it shows.
#pragma once

#include "dlgSettingsTransfer.h"
#include "ruleManager.h"
#include "sesSessions.h"
#include "zvPrefs.h"
#include "zvTestDialogs.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

// A settings archive at zip whose options give the viewer a font of size points.
inline std::string ArchiveWithViewerFont(const std::string& zip, int32_t size) {
    TZVPreferences theirs;
    theirs.SetDefaults();
    theirs.ViewerFont.Name = "Monospace";
    theirs.ViewerFont.Size = size;
    TSessionManager sessions(true);
    TRulesManager rules;
    TSettingsSources sources;
    sources.Prefs = &theirs;
    sources.Sessions = &sessions;
    sources.Rules = &rules;
    ExportEverything(zip, sources, TExportEverything{});
    return zip;
}

// The import wizard, once it shows, imports file with its proposed choices;
// an empty file cancels it on its first page.
inline void ImportWhenShown(const std::string& file) {
    WhenShown<TImportDlg>([file](TImportDlg* dlg) {
        if (file.empty()) {
            QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
            return;
        }
        dlg->FilenameEdit->setText(QString::fromStdString(file));
        for (int i = 0; i < 6 && dlg->CurrentPage() != TImportDlg::pgConfirm; ++i)
            QTest::mouseClick(dlg->NextBtn, Qt::LeftButton);
        EXPECT_EQ(dlg->CurrentPage(), TImportDlg::pgConfirm);
        QTest::mouseClick(dlg->NextBtn, Qt::LeftButton);
    });
}
