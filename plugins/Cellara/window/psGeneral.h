// The data viewer's option page in the host's options dialog: the colours
// of the four row classes, the other colours, lines, stripes, the font and
// the folder for the results of content comparisons.
#pragma once

#include "clSettings.h"
#include "zvPluginViewer.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class TWin95ColorButton;

class TCellaraSettingsPage final : public TPropertySheet {
    Q_OBJECT
public:
    TCellaraSettingsPage();
    void ApplySettings() override;
    // The working copy the page shows and applies.
    const TCellaraSettings& Working() const { return working_; }

    QListWidget* Swatch;
    QLabel* TextLabel;
    TWin95ColorButton *FGColorBtn, *BGColorBtn, *NotDifferentColorBtn, *SelectedColorBtn, *MissingColorBtn,
        *StripeColorBtn;
    QPushButton *BoldBtn, *ItalicBtn, *FontBtn;
    QLabel *NotDifferentLabel, *MissingLabel, *StripeLabel, *BGLabel;
    QRadioButton *CrosshatchBtn, *SolidBtn;
    QCheckBox *HorizLinesEdit, *StripesEdit;
    QLineEdit* AutoReportFolderEdit;

private:
    void ShowSwatch();
    void Changed();

    TCellaraSettings working_;
    bool showing_ = false;
};
