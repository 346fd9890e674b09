// The folder-handling frame: whether a session scans its subfolders in the
// background and expands them on loading.
#pragma once

#include "frameSession.h"

class TZVCheckBox;

class TFolderHandlingFrame : public TSessionFrame {
public:
    explicit TFolderHandlingFrame(QWidget* parent = nullptr);

    void LoadFromSession(TSession* session) override;
    // Writes the session's flags, not the criteria.
    void SaveToCriteria() override;
    void UpdateEnabled();

    TZVCheckBox* AutoBuildFolders = nullptr;
    TZVCheckBox* AutoExpandOnStartup = nullptr;
    TZVCheckBox* AutoExpandDiffOnStartup = nullptr;
};
