// The one-time tips: each is shown at most once per run, and never again once
// the user ticks "Don't show this tip again" (a bit of the Tip_0 preference).
#pragma once

#include <QDialog>

#include <array>

class QCheckBox;
class QLabel;
class QPushButton;

enum TTipIndex : int { tipEmptyFolder = 0, tipRulesOrdering = 1, tipFastRefresh = 2, tipTouch = 3 };
inline constexpr int kTipCount = 4;

// Whether the tip is still to be shown in this run (first read from the
// preferences on first use).
bool TipPending(int index);
// Forgets the run's flags, so the next TipPending reads the preferences again.
void ResetTipPending();

class TTipDlg : public QDialog {
public:
    TTipDlg(int tipIndex, const QString& title, const QString& comments, QWidget* parent);
    const int TipIndex;
    QLabel* Title;
    QLabel* Comments;
    QCheckBox* CheckBox2;
    QPushButton* CloseBtn;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
};

// Shows the tip without waiting while it is pending; the dialog of each tip
// is made once per run and kept. Returns the dialog, or nullptr when the tip
// was not shown.
TTipDlg* ShowTip(int index, QWidget* mainWindow);
// Frees the kept tip dialogs (the main window calls it as it goes).
void FreeTipDialogs();
