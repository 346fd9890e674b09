// The plug-in's about box: its name, version and maker.
#pragma once

#include <QDialog>

#include <string>

class TAboutDlg final : public QDialog {
    Q_OBJECT
public:
    TAboutDlg(QWidget* owner, const std::string& name, const std::string& version,
              const std::string& company);
};
