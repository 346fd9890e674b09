// The name filter frame: the four mask lists of a session's criteria, one
// mask per line, included and excluded files and folders.
#pragma once

#include "frameSession.h"

class QPlainTextEdit;

class TFileFilterFrame : public TSessionFrame {
public:
    explicit TFileFilterFrame(QWidget* parent = nullptr);

    void LoadFromSession(TSession* session) override;
    void SaveToCriteria() override;
    // Nothing filtered by name; the criteria are not touched.
    void IncludeAll();

    QPlainTextEdit* IncludeFilesEdit = nullptr;
    QPlainTextEdit* ExcludeFilesEdit = nullptr;
    QPlainTextEdit* IncludeFoldersEdit = nullptr;
    QPlainTextEdit* ExcludeFoldersEdit = nullptr;
};
