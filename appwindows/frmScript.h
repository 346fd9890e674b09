// The script window: runs the script of the command line line by line on the
// main thread through the one script runner, and shows the script with its
// current line, the log, the errors and what the running operation works on.
// It asks before going on after a failed item (stop-on-error), can be
// cancelled, and closes itself at the end when asked to.
#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimer;
class TScriptRunner;
class TZVCheckBox;

class TScriptForm : public QWidget {
    Q_OBJECT

public:
    // Takes the script lines of the command line (ScriptLines, emptied) and
    // starts the runner; the first line runs once the empty load is done.
    explicit TScriptForm(QWidget* parent = nullptr);
    ~TScriptForm() override;

    TScriptRunner& Runner() const { return *runner_; }
    bool Finished() const;
    // The close has run (settings saved); the window may go.
    bool IsClosed() const { return closed_; }

    QLabel* CurrentItem = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget *tsScript = nullptr, *tsLog = nullptr, *tsErrors = nullptr;
    QListWidget* ScriptView = nullptr;
    QListWidget* LogDisplay = nullptr;
    QListWidget* ErrorLog = nullptr;
    TZVCheckBox* BeepWhenFinished = nullptr;
    TZVCheckBox* CloseWhenFinished = nullptr;
    QPushButton* CancelBtn = nullptr;
    QTimer* Timer1 = nullptr;

signals:
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void RestorePlacement();
    void SavePlacement();
    void SaveChoices();
    void RunNextScriptLine();
    void FinishWindow();
    void CancelClick();
    void AddLogLine(const QString& line, int level);
    void FollowCurrentLine();
    void TimerTick();

    std::unique_ptr<TScriptRunner> runner_;
    QTimer* step_ = nullptr;
    int shownLine_ = -2;
    bool finishedShown_ = false;
    bool everShown_ = false;
    bool closed_ = false;
};
