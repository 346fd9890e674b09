/*
 * Runs a file operation from one dialog: a selection page for choosing sides, then a progress
 * page. PrepareShow fills the first page from Op, StartClick applies the choice, and
 * StartOperation switches pages, hooks its handlers into Op and starts it. During the run,
 * callbacks and a timer both move the bars; OperationDone then closes the dialog or leaves it open
 * with the outcome. The flags cancelling_, closeWhenDone_ and finished_ steer the buttons and
 * done(), while alive_ keeps late callbacks away from a dying dialog. A locked registry maps class
 * names to dialog factories.
 */
#include "dlgOperation.h"

#include "zvLog.h"
#include "zvPrefs.h"
#include "zvProcess.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <map>
#include <mutex>

namespace {

// The length is passed along, so the text does not end at an embedded null byte.
QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// format must hold exactly one integer conversion, as n is the only argument.
QString CountText(const char* format, int32_t n) {
    return QString::asprintf(format, n);
}

// The count line: "%0:d" files and "%1:d" folders on both sides.
QString FormatCaption(const std::string& format, int32_t files, int32_t folders) {
    QString text = Q(format);
    // The placeholders are replaced as plain text, so their order in the format is free: "%0:d
    // files, %1:d folders" with 3 and 2 gives "3 files, 2 folders".
    text.replace(QStringLiteral("%0:d"), QString::number(files));
    text.replace(QStringLiteral("%1:d"), QString::number(folders));
    return text;
}

// QProgressBar ignores a value outside its range and would stay where it was; clamping turns -5
// into 0 and 130 into 100.
int32_t ClampPercent(int32_t value) {
    return value < 0 ? 0 : value > 100 ? 100 : value;
}

// A static local exists from its first use on, so a registration made during static initialisation
// finds the lock ready, whatever the order of the source files.
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

// Hold RegistryLock() for as long as the returned reference is in use.
std::map<std::string, TOperationDlgFactory>& Registry() {
    static std::map<std::string, TOperationDlgFactory> registry;
    return registry;
}

QLabel* MakeGlyph(QWidget* parent, QStyle::StandardPixmap which) {
    auto* glyph = new QLabel(parent);
    glyph->setPixmap(parent->style()->standardIcon(which).pixmap(32, 32));
    glyph->setFixedSize(36, 36);
    glyph->setAlignment(Qt::AlignCenter);
    return glyph;
}

} // namespace

// Registering a name again replaces its earlier factory.
void RegisterOperationDialog(const std::string& dialogClass, TOperationDlgFactory factory) {
    std::lock_guard g(RegistryLock());
    Registry()[dialogClass] = std::move(factory);
}

// Returns a copy, so the caller can run the factory after the lock is released. An unknown name
// gives an empty factory, which the caller must test for before calling it.
TOperationDlgFactory FindOperationDialog(const std::string& dialogClass) {
    std::lock_guard g(RegistryLock());
    auto it = Registry().find(dialogClass);
    return it == Registry().end() ? TOperationDlgFactory{} : it->second;
}

// Op may be null, which leaves the side controls unassigned. An Op that is given must outlive the
// dialog, because the destructor still uses it.
TOperationDlg::TOperationDlg(TOpList* op, QWidget* owner)
    : QDialog(owner), Op(op), alive_(std::make_shared<bool>(true)) {
    setWindowFlags((windowFlags() | Qt::WindowContextHelpButtonHint) & ~Qt::WindowMinimizeButtonHint);
    auto* main = new QVBoxLayout(this);

    PageControl = new QStackedWidget(this);
    main->addWidget(PageControl, 1);

    // ---- Selection page
    auto* selectionPage = new QWidget(PageControl);
    auto* selectionLayout = new QVBoxLayout(selectionPage);
    selectionLayout->setContentsMargins(0, 0, 0, 0);
    SelectionGroup = new QGroupBox(tr("Selection"), selectionPage);
    auto* sidesLayout = new QHBoxLayout(SelectionGroup);
    // The two radio buttons sit in different panels, and Qt makes them exclude each other by
    // themselves only under one parent; the group does it here. The check boxes stay out of it, so
    // both sides can be ticked.
    auto* sideGroup = new QButtonGroup(this);
    auto makeSide = [&](bool left) {
        auto* panel = new QWidget(SelectionGroup);
        auto* row = new QHBoxLayout(panel);
        row->setContentsMargins(4, 4, 4, 4);
        QLabel* glyph = MakeGlyph(panel, left ? QStyle::SP_ArrowLeft : QStyle::SP_ArrowRight);
        row->addWidget(glyph);
        auto* column = new QVBoxLayout;
        // The check box takes the radio button's place; only one is shown.
        auto* radio = new QRadioButton(left ? tr("&Left Side") : tr("&Right Side"), panel);
        auto* box = new QCheckBox(left ? tr("&Left Side") : tr("&Right Side"), panel);
        column->addWidget(radio);
        column->addWidget(box);
        auto* files = new QLabel(panel);
        auto* folders = new QLabel(panel);
        auto* bytes = new QLabel(panel);
        column->addWidget(files);
        column->addWidget(folders);
        column->addWidget(bytes);
        column->addStretch(1);
        row->addLayout(column, 1);
        sideGroup->addButton(radio);
        // The panel and its glyph act as click targets for the side through eventFilter.
        panel->installEventFilter(this);
        glyph->installEventFilter(this);
        connect(radio, &QRadioButton::toggled, this, [this] { UpdateControls(); });
        connect(box, &QCheckBox::toggled, this, [this] { UpdateControls(); });
        sidesLayout->addWidget(panel, 1);
        if (left) {
            LeftPanel = panel, LeftGlyph = glyph, LeftSideRadio = radio, LeftSideBox = box;
            LeftFiles = files, LeftFolders = folders, LeftTotalBytes = bytes;
        } else {
            RightPanel = panel, RightGlyph = glyph, RightSideRadio = radio, RightSideBox = box;
            RightFiles = files, RightFolders = folders, RightTotalBytes = bytes;
        }
    };
    makeSide(true);
    makeSide(false);
    selectionLayout->addWidget(SelectionGroup);

    ActionGroup = new QGroupBox(tr("Action"), selectionPage);
    ActionLayout = new QVBoxLayout(ActionGroup);
    ActionLabel = new QLabel(ActionGroup);
    ActionLabel->setWordWrap(true);
    ActionLabel->installEventFilter(this);
    ActionLayout->addWidget(ActionLabel);
    selectionLayout->addWidget(ActionGroup, 1);
    // Added first, so it is index 0; OnProgressPage relies on the progress page being index 1.
    PageControl->addWidget(selectionPage);

    // ---- Progress page
    auto* progressPage = new QWidget(PageControl);
    auto* progressLayout = new QVBoxLayout(progressPage);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    auto* progressPanel = new QWidget(progressPage);
    auto* panelLayout = new QVBoxLayout(progressPanel);
    CurrentItem = new QLabel(progressPanel);
    CurrentItem->setMinimumWidth(360);
    ItemProgress = new QProgressBar(progressPanel);
    ItemProgress->setRange(0, 100);
    TotalCount = new QLabel(progressPanel);
    TotalProgress = new QProgressBar(progressPanel);
    TotalProgress->setRange(0, 100);
    for (QWidget* w : {static_cast<QWidget*>(CurrentItem), static_cast<QWidget*>(ItemProgress),
                       static_cast<QWidget*>(TotalCount), static_cast<QWidget*>(TotalProgress)})
        panelLayout->addWidget(w);
    progressLayout->addWidget(progressPanel);
    auto* problemsRow = new QHBoxLayout;
    WarningIcon = MakeGlyph(progressPage, QStyle::SP_MessageBoxWarning);
    ProblemsLabel = new QLabel(tr("Problems:"), progressPage);
    problemsRow->addWidget(WarningIcon);
    problemsRow->addWidget(ProblemsLabel, 1);
    progressLayout->addLayout(problemsRow);
    ProblemList = new QPlainTextEdit(progressPage);
    ProblemList->setReadOnly(true);
    ProblemList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ProblemList->setLineWrapMode(QPlainTextEdit::NoWrap);
    progressLayout->addWidget(ProblemList, 1);
    BeepWhenFinished = new QCheckBox(tr("&Beep when finished"), progressPage);
    progressLayout->addWidget(BeepWhenFinished);
    progressLayout->addStretch(0);
    PageControl->addWidget(progressPage);

    // ---- Buttons
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    GoBtn = new QPushButton(tr("&Start"), this);
    GoBtn->setDefault(true);
    CancelBtn = new QPushButton(tr("Cancel"), this);
    ExtraBtn = new QPushButton(tr("Help"), this);
    buttons->addWidget(GoBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(ExtraBtn);
    main->addLayout(buttons);
    // One button serves the whole life of the dialog: StartClick starts, cancels or closes
    // depending on the page and the flags.
    connect(GoBtn, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
    connect(ExtraBtn, &QPushButton::clicked, this, [this] { HelpClick(); });

    Timer1 = new QTimer(this);
    // Ten refreshes a second, from StartOperation until ShowFinalState stops the timer.
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] { TimerTick(); });

    // Remembered so that SavePreferences can tell whether the user changed the box.
    beepAtStart_ = Preferences.AudibleNotice;
    BeepWhenFinished->setChecked(beepAtStart_);
    ShowProblemArea(false);

    if (Op) {
        // Chosen here already, so LeftChecked and RightChecked work before the first show;
        // PrepareShow assigns the pair again from the mode it finds then.
        const bool boxes = Op->SideMode != 0;
        leftSide_ = boxes ? static_cast<QAbstractButton*>(LeftSideBox) : LeftSideRadio;
        rightSide_ = boxes ? static_cast<QAbstractButton*>(RightSideBox) : RightSideRadio;
        Op->Dialog = this;
    }
}

TOperationDlg::~TOperationDlg() {
    *alive_ = false;
    // The wait below runs the event loop: calls queued for this dialog would
    // reach a descendant that is already destroyed.
    if (Timer1) Timer1->stop();
    // alive_ is already false at this point, so handlers that fire during the wait below do
    // nothing.
    QCoreApplication::removePostedEvents(this);
    if (!Op) return;
    // A dialog never leaves a run behind: it is cancelled and waited for
    // before the handlers that point here are unlinked.
    if (Op->Started() && !Op->Finished()) {
        Op->Cancel();
        // An exception leaving a destructor would end the program, so a failure of the run is
        // swallowed here.
        try {
            Op->WaitFor();
        } catch (...) {
        }
    }
    // Another dialog may have taken over Op by now; its link is left alone.
    if (Op->Dialog == this) Op->Dialog = nullptr;
    // If the wait failed and the run is still going, the handlers stay in place; they find alive_
    // expired and do nothing.
    if (!Op->Started() || Op->Finished()) {
        Op->OnProgress = nullptr;
        Op->OnDone = nullptr;
    }
}

bool TOperationDlg::CanShow() {
    return true;
}

// StartClick asks this after applying the sides. An override that returns false keeps the
// selection page open and has the item statuses put back.
bool TOperationDlg::ValidateOptions() {
    return true;
}

bool TOperationDlg::OnProgressPage() const {
    return PageControl->currentIndex() == 1;
}

// The null test covers a dialog without Op, whose side controls are never assigned.
bool TOperationDlg::LeftChecked() const {
    return leftSide_ && leftSide_->isChecked();
}

bool TOperationDlg::RightChecked() const {
    return rightSide_ && rightSide_->isChecked();
}

// isVisible() would also be false while the dialog or its page is not showing; isHidden() tells
// only whether the area itself was switched off.
bool TOperationDlg::ProblemAreaVisible() const {
    return !ProblemList->isHidden();
}

// Fills the selection page from Op's counts. SideMode 0 offers a choice of one side, 1 a check box
// for each side, and 2 shows neither kind of control. A shallow operation hides the byte totals
// and the progress of single items.
void TOperationDlg::PrepareShow() {
    prepared_ = true;
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
    if (!Op) return;
    const uint8_t mode = Op->SideMode;
    if (RightGlyph->pixmap().isNull() && mode != 2) RightGlyph->setPixmap(LeftGlyph->pixmap());
    const bool shallow = Op->Shallow;
    CurrentItem->setVisible(!shallow);
    ItemProgress->setVisible(!shallow);

    const bool leftHas = Op->LeftFileCount + Op->LeftFolderCount > 0;
    const bool rightHas = Op->RightFileCount + Op->RightFolderCount > 0;
    LeftSideRadio->setVisible(mode == 0);
    RightSideRadio->setVisible(mode == 0);
    LeftSideBox->setVisible(mode == 1);
    RightSideBox->setVisible(mode == 1);
    if (mode == 0) {
        leftSide_ = LeftSideRadio;
        rightSide_ = RightSideRadio;
        // The left side wins when it has items, otherwise the right is taken even if empty. With 0
        // left and 3 right, the right radio is set. A change fires toggled, so UpdateControls,
        // overrides included, already runs here, before the labels below are filled.
        if (leftHas)
            LeftSideRadio->setChecked(true);
        else
            RightSideRadio->setChecked(true);
    } else {
        leftSide_ = LeftSideBox;
        rightSide_ = RightSideBox;
        LeftSideBox->setChecked(leftHas);
        RightSideBox->setChecked(rightHas);
    }
    LeftFiles->setText(CountText("%d file(s)", Op->LeftFileCount));
    LeftFolders->setText(CountText("%d folder(s)", Op->LeftFolderCount));
    RightFiles->setText(CountText("%d file(s)", Op->RightFileCount));
    RightFolders->setText(CountText("%d folder(s)", Op->RightFolderCount));
    LeftTotalBytes->setText(Q(FormatByteSize(double(Op->LeftByteCount))));
    RightTotalBytes->setText(Q(FormatByteSize(double(Op->RightByteCount))));
    LeftTotalBytes->setVisible(!shallow);
    RightTotalBytes->setVisible(!shallow);
    // An empty side cannot be chosen; SideClicked respects the disabled state as well.
    leftSide_->setEnabled(leftHas);
    rightSide_->setEnabled(rightHas);
    UpdateControls();
}

// Brings buttons and labels in line with the page and the flags. It is safe to repeat, and must
// run after each change of either.
void TOperationDlg::UpdateControls() {
    if (!OnProgressPage()) {
        const bool left = LeftChecked();
        const bool right = RightChecked();
        if (Op && Op->SideMode != 2) {
            LeftGlyph->setVisible(left);
            RightGlyph->setVisible(right);
            for (QLabel* l : {LeftFiles, LeftFolders, LeftTotalBytes})
                l->setEnabled(left);
            for (QLabel* l : {RightFiles, RightFolders, RightTotalBytes})
                l->setEnabled(right);
        }
        // Start needs a checked side that has items: with the left checked but empty and 5 files
        // on an unchecked right, it stays disabled.
        bool any = false;
        if (Op) {
            any = (left && Op->LeftFileCount + Op->LeftFolderCount > 0) ||
                  (right && Op->RightFileCount + Op->RightFolderCount > 0);
        }
        GoBtn->setText(tr("&Start"));
        GoBtn->setEnabled(any);
        GoBtn->setWhatsThis(QString());
        CancelBtn->setText(tr("Cancel"));
        CancelBtn->setVisible(true);
        return;
    }
    // Reads "Cancel" and is enabled during the run, is disabled once a cancel or close is pending,
    // and reads "&Close" and is enabled when the run has finished.
    GoBtn->setText(finished_ ? tr("&Close") : tr("Cancel"));
    GoBtn->setEnabled(finished_ || (!cancelling_ && !closeWhenDone_));
    CancelBtn->setVisible(false);
    ExtraBtn->setVisible(false);
}

// side is 1 for left; other values mean right.
void TOperationDlg::SideClicked(int32_t side) {
    if (!Op || Op->SideMode == 2 || OnProgressPage()) return;
    QAbstractButton* control = side == 1 ? leftSide_ : rightSide_;
    if (!control || !control->isEnabled()) return;
    // A click on a radio button's panel can only select it, while a check box flips.
    if (Op->SideMode == 0)
        control->setChecked(true);
    else
        control->setChecked(!control->isChecked());
    UpdateControls();
}

bool TOperationDlg::eventFilter(QObject* watched, QEvent* event) {
    // The pages' stack does not pass a wrapped text's height on to the
    // dialog: the label asks for the lines it needs at its width itself.
    if (watched == ActionLabel && event->type() == QEvent::Resize) {
        // lines is a height in pixels, or -1 when the label has none to give. Setting the minimum
        // can cause another Resize; the comparison ends that loop once the height fits.
        const int lines = ActionLabel->heightForWidth(ActionLabel->width());
        if (lines > 0 && lines != ActionLabel->minimumHeight()) ActionLabel->setMinimumHeight(lines);
    }
    // The count labels ignore mouse events and pass them to their panel, so a click on them
    // selects the side too.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Handled here, or the click would reach the panel under the glyph too.
        if (watched == LeftPanel || watched == LeftGlyph) {
            SideClicked(1);
            return true;
        }
        if (watched == RightPanel || watched == RightGlyph) {
            SideClicked(2);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TOperationDlg::showEvent(QShowEvent* event) {
    // Only the first show prepares the page; a later one keeps the user's choice.
    if (!prepared_) {
        PrepareShow();
        // Laid out at its final size now, so it is centred on its owner as it will show.
        if (layout()) layout()->activate();
    }
    QDialog::showEvent(event);
}

void TOperationDlg::StartClick() {
    if (!Op) return;
    if (!OnProgressPage()) {
        // Guards calls that do not come through the button, which would not click while disabled.
        if (!GoBtn->isEnabled()) return;
        // Refused options leave the items as the user may choose again.
        std::vector<uint8_t> statuses;
        // Copies the statuses by position, so they can be put back if the options are refused.
        statuses.reserve(Op->Items.size());
        for (auto& item : Op->Items)
            statuses.push_back(item->Status);
        Op->SkipUncheckedSides(LeftChecked(), RightChecked());
        // From the counts of the last scan: no storage is read and no
        // folder is locked on the main thread.
        Op->Recount();
        if (!ValidateOptions()) {
            // Both bounds are tested in case validation changed the number of items.
            for (size_t i = 0; i < statuses.size() && i < Op->Items.size(); ++i)
                Op->Items[i]->Status = statuses[i];
            Op->Recount();
            return;
        }
        StartOperation();
        return;
    }
    if (finished_) {
        // finished_ is set, so done() closes at once rather than cancelling.
        done(QDialog::Rejected);
        return;
    }
    // A cancel is already under way; a further click only beeps.
    if (cancelling_ || closeWhenDone_) {
        QApplication::beep();
        return;
    }
    // Only asks the run to stop. The dialog stays on the progress page until OnDone brings the
    // result.
    Op->Cancel();
    cancelling_ = true;
    UpdateControls();
}

void TOperationDlg::StartOperation() {
    // The page must change before UpdateControls, which picks the button texts by page.
    PageControl->setCurrentIndex(1);
    ReplaceHelpWithMinimise();
    // Errors recorded before the run show the problem area from the beginning.
    ShowProblemArea(Op->HadErrors);
    TotalCount->setText(FormatCaption(Op->CaptionFormat, Op->LeftFileCount + Op->RightFileCount,
                                      Op->LeftFolderCount + Op->RightFolderCount));
    CurrentItem->clear();
    ItemProgress->setValue(0);
    TotalProgress->setValue(0);
    UpdateControls();
    Timer1->start();
    // The handlers capture a bare this and may be called after the dialog is gone. The weak
    // pointer then fails to lock; during the destructor it still locks, and the flag is false.
    std::weak_ptr<bool> alive = alive_;
    Op->OnProgress = [this, alive](TOpList*, int32_t index, int32_t itemPercent, int32_t totalPercent) {
        if (auto a = alive.lock(); a && *a) ProgressChanged(index, itemPercent, totalPercent);
    };
    Op->OnDone = [this, alive] {
        if (auto a = alive.lock(); a && *a) {
            // Keeps an exception from the closing steps from passing into the code that called
            // OnDone; the user sees it as a message.
            try {
                OperationDone();
            } catch (const std::exception& e) {
                ShowExceptionMessage(e);
            }
        }
    };
    Op->Dialog = this;
    // Comes last, as the run may report as soon as it starts and the handlers must be in place.
    Op->StartOperation();
}

void TOperationDlg::ProgressChanged(int32_t index, int32_t itemPercent, int32_t totalPercent) {
    if (!Op->Shallow) ItemProgress->setValue(ClampPercent(itemPercent));
    // Op keeps the raw value; only the bar gets the clamped one.
    Op->TotalPercent = totalPercent;
    TotalProgress->setValue(ClampPercent(totalPercent));
    // The item's problem reaches the dialog with its last progress step;
    // one line per item.
    const std::string problem = Op->GetItemProblem();
    // Only the last index is remembered: two steps of item 4 with the same problem add one line,
    // provided no other item's problem comes between them.
    if (!problem.empty() && index != lastProblemIndex_) {
        lastProblemIndex_ = index;
        AddProblemLine(problem);
    }
}

// Reads the shared OperationProgress, so the bars also move between the callbacks, as during one
// large file.
void TOperationDlg::TimerTick() {
    if (!Op) return;
    if (!Op->Shallow) {
        const QString item = Q(OperationProgress.GetCurrentItem());
        CurrentItem->setText(ShortenPathToWidth(item, CurrentItem->fontMetrics(), CurrentItem->width() - 2));
        ItemProgress->setValue(ClampPercent(OperationProgress.ItemPercent));
    }
    TotalProgress->setValue(ClampPercent(ProgressPercent(OperationProgress.BytesDone, Op->TotalWeight)));
    if (Op->HadErrors) ShowProblemArea(true);
}

void TOperationDlg::ProblemAdded(const std::string& text) {
    // The flag turns false when the destructor starts, so a problem reported while it waits for
    // the run is dropped.
    if (!*alive_) return;
    AddProblemLine(text);
}

void TOperationDlg::AddProblemLine(const std::string& text) {
    // Added as plain text, so characters of a file name that look like markup show as they are.
    ProblemList->appendPlainText(Q(text));
    ShowProblemArea(true);
}

void TOperationDlg::ShowProblemArea(bool show) {
    ProblemsLabel->setVisible(show);
    ProblemList->setVisible(show);
    WarningIcon->setVisible(show);
    if (layout()) layout()->activate();
}

void TOperationDlg::ShowFinalState() {
    cancelling_ = false;
    // Must be set before done() is called, which otherwise takes the run for active and cancels
    // it.
    finished_ = true;
    // Another tick would overwrite the final text with the current item.
    Timer1->stop();
    // The bar ends full after a cancelled run too; the text tells the two apart.
    TotalProgress->setValue(100);
    if (Op->HadErrors) ShowProblemArea(true);
    const QString text = Op->Cancelled ? tr("Canceled") : tr("Completed");
    CurrentItem->setText(text);
    TotalCount->setText(text);
}

void TOperationDlg::OperationDone() {
    ShowFinalState();
    // A run with errors or a cancel stays open so that the user can read the result, unless
    // closing was already asked for. A run without either closes by itself.
    if (!closeWhenDone_ && (Op->HadErrors || Op->Cancelled)) {
        UpdateControls(); // Start reads "&Close"
        return;
    }
    done(QDialog::Accepted);
}

// QDialog sends accept, reject and the window's close button through here, so the check covers
// them all. Closing during a run takes two passes: the first cancels and returns with the dialog
// open, the second comes from OperationDone with finished_ set.
void TOperationDlg::done(int r) {
    if (Op && Op->Started() && !finished_) {
        // Closing while the run goes on cancels it; the dialog closes when
        // the run ends.
        if (cancelling_ || closeWhenDone_) return;
        Op->Cancel();
        closeWhenDone_ = true;
        UpdateControls();
        return;
    }
    // done() can be called more than once; the preference is saved only the first time.
    if (!closed_) {
        closed_ = true;
        SavePreferences();
    }
    QDialog::done(r);
}

void TOperationDlg::SavePreferences() {
    const bool beep = BeepWhenFinished->isChecked();
    // Skips the write only when the box equals both its value at opening and the present
    // preference.
    if (beep == beepAtStart_ && beep == Preferences.AudibleNotice) return;
    Preferences.AudibleNotice = beep;
    Preferences.SaveGeneral();
}

void TOperationDlg::keyPressEvent(QKeyEvent* event) {
    // On the progress page Start is the Escape button.
    if (OnProgressPage() && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // QDialog would turn Escape into reject(), and done() would then close the dialog at the
        // end of the run. Clicking the button only cancels, so the outcome stays on screen.
        if (GoBtn->isEnabled())
            GoBtn->click();
        else
            QApplication::beep();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TOperationDlg::HelpClick() {
    if (!HelpTopic.empty()) ShowHelpTopic(HelpTopic);
}

void TOperationDlg::ReplaceHelpWithMinimise() {
    ExtraBtn->setVisible(false);
    // The constructor set the opposite: help hint on, minimise off. A running operation can be
    // minimised.
    const Qt::WindowFlags flags =
        (windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowMinimizeButtonHint;
    if (flags == windowFlags()) return;
    // Re-creating the window would hide it and end a modal run: change the
    // native window's flags in place when it is shown.
    if (isVisible() && windowHandle())
        windowHandle()->setFlags(flags);
    else
        setWindowFlags(flags);
}

void TOperationDlg::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        // The owner's window is minimised along with the dialog, unless it already is.
        if (QWidget* owner = parentWidget())
            if (QWidget* top = owner->window(); top && !(top->windowState() & Qt::WindowMinimized))
                top->showMinimized();
    }
    QDialog::changeEvent(event);
}

// Queued, so the click arrives once the event loop runs and not inside the caller. Using this as
// context drops the call if the dialog is destroyed first, and click() does nothing while Start is
// disabled, so an empty selection starts nothing.
void TOperationDlg::PostAutoStart() {
    QPointer<QPushButton> go = GoBtn;
    QMetaObject::invokeMethod(
        this,
        [go] {
            if (go) go->click();
        },
        Qt::QueuedConnection);
}
