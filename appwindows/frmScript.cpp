/*
 * Shows a script and runs it from the event loop, which keeps the window responsive between lines.
 * The constructor moves ScriptLines into a runner, connects the runner's callbacks to the lists
 * and starts two timers. The one-shot step_ drives RunNextScriptLine, which arms it again until
 * the runner has finished, while Timer1 refreshes the current item and the highlighted line.
 * FinishWindow then turns Cancel into Close and may close the window by itself. Closing early
 * cancels the script first, and once closed_ is set no further line is run.
 */
#include "frmScript.h"

#include "ZVCheckBox.h"
#include "zvWindowHelpers.h"

#include "entEntries.h"
#include "sesCurrent.h"
#include "zvCmdLine.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvScript.h"
#include "zvSettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr const char* kScriptingKey = "\\Scripting";
constexpr int kDesignWidth = 366, kDesignHeight = 291;
// In use until the first show, when the font's own line height replaces it.
constexpr int kScriptItemHeight = 16;
constexpr int kTimerMs = 200;
// How often a runner that waits for background work is looked at again.
constexpr int kWaitPollMs = 20;
// The current line is kept this many lines below the top of the view.
constexpr int kLinesAboveCurrent = 2;

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The script lines: the current one on the folder window's selection colour,
// the others on the button face, text 2 pixels in and 1 down.
class TScriptLineDelegate : public QStyledItemDelegate {
public:
    TScriptLineDelegate(const TScriptRunner& runner, QObject* parent)
        : QStyledItemDelegate(parent), runner_(runner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QPalette& pal = option.palette;
        // Asked from the runner at each paint, so nothing moves on screen until FollowCurrentLine
        // repaints the view.
        const bool current = index.row() == runner_.LineIndex();
        painter->fillRect(option.rect, current ? ColorToQColor(Preferences.MainSelectedBG) : pal.color(QPalette::Button));
        painter->setPen(pal.color(QPalette::WindowText));
        painter->setFont(option.font);
        const QRect text = option.rect.adjusted(2, 1, 0, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The width stays the text's own; the height is the same for each row, as
        // setUniformItemSizes in MakeList requires.
        size.setHeight(Height);
        return size;
    }
    int Height = kScriptItemHeight;

private:
    // Held by reference, so the runner must be alive whenever the list paints.
    const TScriptRunner& runner_;
};

QListWidget* MakeList(QWidget* page, const char* name) {
    auto* list = new QListWidget(page);
    list->setObjectName(QString::fromLatin1(name));
    // The view measures one row and takes it for the rest, which keeps long scripts and logs quick
    // to lay out.
    list->setUniformItemSizes(true);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list);
    return list;
}

} // namespace

TScriptForm::TScriptForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ScriptForm"));
    setWindowTitle(QStringLiteral("ZV Script"));
    resize(kDesignWidth, kDesignHeight);

    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("TopPanel"));
    auto* picture = new QLabel(top);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(32, 32));
    CurrentItem = new QLabel(top);
    CurrentItem->setObjectName(QStringLiteral("CurrentItem"));
    CurrentItem->setTextFormat(Qt::PlainText);
    CurrentItem->setMinimumWidth(1); // a long path never widens the window
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(4, 4, 4, 0);
    topLayout->addWidget(picture);
    topLayout->addWidget(CurrentItem, 1);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // Created without a parent, since addTab below hands the page to the tab control.
    tsScript = new QWidget;
    tsScript->setObjectName(QStringLiteral("tsScript"));
    tsLog = new QWidget;
    tsLog->setObjectName(QStringLiteral("tsLog"));
    tsErrors = new QWidget;
    tsErrors->setObjectName(QStringLiteral("tsErrors"));
    PageControl1->addTab(tsScript, QStringLiteral("Script"));
    PageControl1->addTab(tsLog, QStringLiteral("Log"));
    PageControl1->addTab(tsErrors, QStringLiteral("Errors"));
    ScriptView = MakeList(tsScript, "ScriptView");
    // Neither selection nor focus, so the one highlighted row is the line being run.
    ScriptView->setSelectionMode(QAbstractItemView::NoSelection);
    // Makes the scroll bar count in rows, which FollowCurrentLine relies on when it sets the value
    // from a line number.
    ScriptView->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    ScriptView->setFocusPolicy(Qt::NoFocus);
    QPalette face = ScriptView->palette();
    // The space below the last line then has the same colour as the rows the delegate paints.
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    ScriptView->setPalette(face);
    LogDisplay = MakeList(tsLog, "LogDisplay");
    ErrorLog = MakeList(tsErrors, "ErrorLog");

    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("BottomPanel"));
    BeepWhenFinished = new TZVCheckBox(QStringLiteral("Beep when finished"), bottom);
    BeepWhenFinished->setObjectName(QStringLiteral("BeepWhenFinished"));
    CloseWhenFinished = new TZVCheckBox(QStringLiteral("Close when finished"), bottom);
    CloseWhenFinished->setObjectName(QStringLiteral("CloseWhenFinished"));
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), bottom);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    auto* boxes = new QVBoxLayout;
    boxes->setSpacing(2);
    boxes->addWidget(BeepWhenFinished);
    boxes->addWidget(CloseWhenFinished);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(4, 0, 4, 4);
    bottomLayout->addLayout(boxes);
    bottomLayout->addStretch();
    bottomLayout->addWidget(CancelBtn, 0, Qt::AlignVCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(top);
    layout->addWidget(PageControl1, 1);
    layout->addWidget(bottom);

    // The runner remembers the user's log mode and sets the confirmation mode.
    TStringList lines = std::move(ScriptLines);
    // A moved-from list may hold anything, so it is emptied explicitly.
    ScriptLines.clear();
    runner_ = std::make_unique<TScriptRunner>(std::move(lines), CurrentSession);

    BeepWhenFinished->setChecked(Preferences.BeepWhenDone);
    // The saved preference comes before the switch. The half-checked state marks a close that came
    // from the switch, and SaveChoices relies on it to leave the preference as it was.
    if (Preferences.CloseWhenDone) {
        CloseWhenFinished->setChecked(true);
    } else if (CloseScriptGrayed) {
        CloseWhenFinished->setTristate(true);
        CloseWhenFinished->setCheckState(Qt::PartiallyChecked);
    }
    RestorePlacement();

    // Filled from the runner's own lines, so that row numbers agree with LineIndex.
    for (const std::string& line : runner_->Lines())
        ScriptView->addItem(FromUtf8(line));
    ScriptView->setItemDelegate(new TScriptLineDelegate(*runner_, ScriptView));

    runner_->OnLogLine = [this](const std::string& line, uint8_t level) {
        // In silent mode log lines are not listed, but error lines still are.
        if (!SilentMode) AddLogLine(FromUtf8(line), level);
    };
    runner_->OnErrorLine = [this](const std::string& text) { ErrorLog->addItem(FromUtf8(text)); };
    runner_->OnBeep = [] { QApplication::beep(); };

    connect(CancelBtn, &QPushButton::clicked, this, &TScriptForm::CancelClick);
    Timer1 = new QTimer(this);
    Timer1->setInterval(kTimerMs);
    connect(Timer1, &QTimer::timeout, this, &TScriptForm::TimerTick);
    step_ = new QTimer(this);
    // One shot per step: the next line is scheduled after the previous one has returned, so steps
    // cannot pile up.
    step_->setSingleShot(true);
    connect(step_, &QTimer::timeout, this, &TScriptForm::RunNextScriptLine);

    runner_->Start();
    ActiveScript = runner_.get();
    Timer1->start();
    // An interval of 0 fires from the event loop, so the constructor returns before the first line
    // runs.
    step_->start(0);
}

TScriptForm::~TScriptForm() {
    // Both timers' slots use the runner, so they stop before it goes.
    step_->stop();
    Timer1->stop();
    // The runner goes before the lists its watchers fill.
    runner_->OnLogLine = nullptr;
    runner_->OnErrorLine = nullptr;
    runner_.reset();
}

bool TScriptForm::Finished() const {
    return runner_->Finished();
}

// Whatever is missing or unreadable falls back to the design size and the first tab.
void TScriptForm::RestorePlacement() {
    if (!GlobalSettings) return;
    std::string pos;
    int page = 0;
    try {
        TSettingsKeyGuard key(*GlobalSettings, kScriptingKey);
        if (GlobalSettings->ValueExists("FormPos")) pos = GlobalSettings->ReadString("FormPos");
        if (GlobalSettings->ValueExists("ActivePage")) page = GlobalSettings->ReadInteger("ActivePage");
    } catch (const std::exception&) {
        // an unreadable key keeps the design placement
    }
    if (!pos.empty()) RestoreFormPlacement(this, pos);
    // With three tabs, 0 to 2 are accepted; a stored 5 or -1 opens tab 0.
    PageControl1->setCurrentIndex(page >= 0 && page < PageControl1->count() ? page : 0);
}

void TScriptForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (everShown_) return;
    everShown_ = true;
    ApplyProgramFont(this);
    // The cast holds because the constructor installed this very delegate; another one there would
    // have to keep the Height member.
    auto* delegate = static_cast<TScriptLineDelegate*>(ScriptView->itemDelegate());
    delegate->Height = FontLineHeight(ScriptView->font());
    // The rows were laid out at the design height, so they are measured again.
    ScriptView->doItemsLayout();
    QPalette pal = LogDisplay->palette();
    pal.setColor(QPalette::Base, ColorToQColor(Preferences.LogColor));
    LogDisplay->setPalette(pal);
    // Laid out in the program font, it stays wholly on the screen.
    if (layout()) layout()->activate();
    KeepWindowOnScreen(this);
}

void TScriptForm::RunNextScriptLine() {
    // A step already queued can arrive after the close or the end of the script, and then does
    // nothing.
    if (closed_ || runner_->Finished()) return;
    try {
        // Background work and loads end on their own: look again shortly.
        if (!runner_->Idle()) {
            step_->start(kWaitPollMs);
            return;
        }
        runner_->RunNextScriptLine();
    } catch (const std::exception& e) {
        // An error does not stop the window's loop; whether the script goes on is decided by
        // Finished below.
        ShowExceptionMessage(e);
    }
    // Asked again because the window may be closed while the line runs or while the message is up.
    if (closed_) return;
    FollowCurrentLine();
    if (runner_->Finished())
        FinishWindow();
    else if (!step_->isActive())
        step_->start(0);
}

void TScriptForm::FollowCurrentLine() {
    const int line = runner_->LineIndex();
    // The step and the timer both call this, so an unchanged line returns without a repaint.
    if (line == shownLine_) return;
    shownLine_ = line;
    if (line >= 0 && line < ScriptView->count())
        ScriptView->verticalScrollBar()->setValue(std::max(0, line - kLinesAboveCurrent));
    ScriptView->viewport()->update();
}

void TScriptForm::FinishWindow() {
    if (finishedShown_) return;
    finishedShown_ = true;
    // Stopped before the final text is set, or the next tick would overwrite it.
    Timer1->stop();
    CurrentItem->setText(FromUtf8(runner_->StatusText));
    CancelBtn->setText(QStringLiteral("&Close"));
    if (BeepWhenFinished->isChecked()) QApplication::beep();
    // The half-checked state counts as a wish to close, and report scripts and silent runs close
    // whatever the box says. The close is queued because the caller is still inside a step.
    if (CloseWhenFinished->checkState() != Qt::Unchecked || RunMode == rmReportScript || SilentMode)
        QTimer::singleShot(0, this, &QWidget::close);
}

void TScriptForm::CancelClick() {
    // The button reads Close by now, and a second press does that.
    if (runner_->Finished()) {
        close();
        return;
    }
    // Disabled during the cancel, so that a second click cannot start another one.
    setEnabled(false);
    runner_->Cancel();
    setEnabled(true);
    // One more step is needed for RunNextScriptLine to see the end and call FinishWindow.
    if (!step_->isActive()) step_->start(0);
}

void TScriptForm::AddLogLine(const QString& line, int level) {
    const int count = LogDisplay->count();
    // The list follows its end unless the user picked an earlier line.
    const QList<QListWidgetItem*> picked = LogDisplay->selectedItems();
    // Decided before the new line is added. With five lines, having the fifth selected keeps
    // following, while having the third selected leaves the view where the user put it.
    const bool follow = picked.isEmpty() || (count > 0 && LogDisplay->item(count - 1)->isSelected());
    auto* item = new QListWidgetItem(line);
    item->setData(Qt::UserRole, level);
    LogDisplay->addItem(item);
    if (follow) {
        // Making the item current also selects it, so the next call finds the last line selected
        // and goes on following.
        LogDisplay->setCurrentItem(item);
        LogDisplay->scrollToItem(item);
    }
}

void TScriptForm::TimerTick() {
    CurrentItem->setText(FromUtf8(OperationProgress.GetCurrentItem()));
    FollowCurrentLine();
}

void TScriptForm::closeEvent(QCloseEvent* event) {
    // A repeated close is accepted without saving again or emitting Closed twice.
    if (closed_) {
        event->accept();
        return;
    }
    // Guarded because CancelClick on a finished script would call close from within the close. The
    // step it may arm is stopped again below.
    if (!runner_->Finished()) CancelClick();
    closed_ = true;
    ProgramClosing = true;
    setEnabled(false);
    step_->stop();
    Timer1->stop();
    if (CurrentSession) CurrentSession->CancelAll();
    SaveChoices();
    // A window nobody saw has no placement worth keeping.
    if (everShown_) SavePlacement();
    event->accept();
    emit Closed();
}

void TScriptForm::SaveChoices() {
    // A grayed box (the closescript switch) closes this run only.
    const bool close = CloseWhenFinished->checkState() == Qt::PartiallyChecked ? Preferences.CloseWhenDone
                                                                                : CloseWhenFinished->isChecked();
    const bool beep = BeepWhenFinished->isChecked();
    // Unchanged choices are not written.
    if (close == Preferences.CloseWhenDone && beep == Preferences.BeepWhenDone) return;
    Preferences.CloseWhenDone = close;
    Preferences.BeepWhenDone = beep;
    Preferences.SaveScripting(GlobalSettings);
}

void TScriptForm::SavePlacement() {
    if (!GlobalSettings || GlobalSettings->IsReadOnly()) return;
    try {
        TSettingsKeyGuard key(*GlobalSettings, kScriptingKey);
        // A minimised window keeps the placement stored earlier; the tab is written either way.
        if (!isMinimized()) GlobalSettings->WriteString("FormPos", FormPlacementToText(this));
        GlobalSettings->WriteInteger("ActivePage", PageControl1->currentIndex());
        key.Close();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}
