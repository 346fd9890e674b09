/*
 * Compares the two command-line files on a worker thread, shows the outcome, and opens them in a
 * viewer. The first showEvent queues QuickCompare; its thread posts the result to CompareDone on
 * the main thread, which may go on to OpenViewer. Pressing View during a comparison takes the same
 * path by cancelling it through ContentCompareCancel, the flag that both threads share. Once the
 * pair is open the window hides but stays the viewers' owner, and it closes when the last of them
 * reports its end. RunFilesOnlyWindow wraps this in an event loop and routes pairs from a second
 * copy to HandOver.
 */
#include "frmFilesOnly.h"

#include "entEntries.h"
#include "entFactory.h"
#include "ruleManager.h"
#include "sesCompare.h"
#include "viewManager.h"
#include "zvDispatcher.h"
#include "zvExceptions.h"
#include "zvInstance.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <memory>

namespace {

const char* const DefaultViewerType = "File Viewer";
// The label width the two paths are shortened to.
constexpr int PathLabelWidth = 320;
constexpr int AnimationIntervalMs = 500;

// The viewer the command line asks for, else the one the rules give the pair.
std::string WantedViewerType() {
    if (!ViewerTypeName.empty()) return ViewerTypeName;
    // Rules that name no viewer fall through to the default, just as a pair without rules does.
    if (auto rules = FindRulesForFiles({LeftArgument, RightArgument})) {
        const std::string name = rules->GetViewerName();
        if (!name.empty()) return name;
    }
    return DefaultViewerType;
}

// What the status shows for each content result, in the folder window's colours.
struct TStatusLook {
    int32_t Result;
    const char* Text;
    // A pointer to member, so the colour is read from Preferences when the result arrives, not
    // when the table is built.
    TColor TZVPreferences::*Color;
};
// CompareDone looks the result up here; a value without a row would leave the last "Comparing"
// text standing.
const TStatusLook StatusLooks[] = {
    {crUnknown, "Comparison unknown", &TZVPreferences::NewerColor},
    {crDifferent, "Files don't match", &TZVPreferences::NewerColor},
    {crSimilar, "Files are similar", &TZVPreferences::OrphanColor},
    {crSame, "Files match", &TZVPreferences::MatchingColor},
};

} // namespace

TFilesOnlyForm::TFilesOnlyForm(QWidget* parent) : QWidget(parent) {
    setObjectName("FilesOnlyForm");
    setWindowTitle("Zorvane");
    // A single border with the system menu and the minimise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    ProgramIcon = new QLabel(this);
    ProgramIcon->setObjectName("ProgramIcon");
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileDialogContentsView);
    ProgramIcon->setPixmap(icon.pixmap(32, 32));
    FirstFile = new QLabel(this);
    FirstFile->setObjectName("FirstFile");
    SecondFile = new QLabel(this);
    SecondFile->setObjectName("SecondFile");
    for (QLabel* l : {FirstFile, SecondFile})
        l->setFixedWidth(PathLabelWidth);
    Label1 = new QLabel("Quick Compare:", this);
    Label1->setObjectName("Label1");
    Status = new QLabel(this);
    Status->setObjectName("Status");
    ViewBtn = new QPushButton("&View Comparison", this);
    ViewBtn->setObjectName("ViewBtn");
    ViewBtn->setDefault(true);
    ViewBtn->setAutoDefault(true);
    ViewPicker = new QComboBox(this);
    ViewPicker->setObjectName("ViewPicker");
    ConfirmViewing = new QCheckBox("Show this dialog on file compare startup", this);
    ConfirmViewing->setObjectName("ConfirmViewing");
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(AnimationIntervalMs);

    auto* grid = new QGridLayout(this);
    // The window takes its size from the layout, so the user cannot resize it and the fixed label
    // widths hold.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->addWidget(ProgramIcon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(FirstFile, 0, 1, 1, 2);
    grid->addWidget(SecondFile, 1, 1, 1, 2);
    grid->addWidget(Label1, 2, 1);
    grid->addWidget(Status, 2, 2);
    grid->addWidget(ConfirmViewing, 3, 0, 1, 3);
    grid->addWidget(ViewBtn, 0, 3);
    grid->addWidget(ViewPicker, 1, 3);
    grid->setColumnStretch(2, 1);
    grid->setHorizontalSpacing(12);

    const std::string wanted = WantedViewerType();
    int selected = -1;
    if (TZVViewerManager* vm = LoadedViewerManager()) {
        for (int32_t i = 0; i < vm->GetHandlerCount(); ++i) {
            const std::string name = vm->GetHandlerName(i);
            ViewPicker->addItem(QString::fromStdString(name), QString::fromStdString(name));
            if (QString::fromStdString(name).compare(QString::fromStdString(wanted), Qt::CaseInsensitive) ==
                0)
                selected = i; // the last of that name
        }
    }
    // Without a match the first type is picked: three handlers and an unknown wanted name give
    // index 0. With no handlers the index is -1, and OpenViewer then falls back to
    // DefaultViewerType.
    ViewPicker->setCurrentIndex(selected >= 0 ? selected : (ViewPicker->count() ? 0 : -1));

    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(ViewBtn, &QPushButton::clicked, this, [this] { ViewBtnClick(); });
    connect(ConfirmViewing, &QCheckBox::clicked, this,
            [this](bool checked) { ConfirmViewingClick(checked); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) AppActivate();
    });
}

// The thread is joined first, because destroying a joinable std::thread terminates the program.
// The viewers then go from the end of the list, with the count read afresh on each pass.
TFilesOnlyForm::~TFilesOnlyForm() {
    StopComparing();
    // The viewers report to this window: none may outlive it.
    if (TZVViewerManager* vm = LoadedViewerManager())
        while (vm->GetViewerCount() > 0)
            vm->FreeViewer(vm->GetViewerWindow(vm->GetViewerCount() - 1));
}

void TFilesOnlyForm::StopComparing() {
    if (compareThread_.joinable()) {
        // Set before the join, which blocks this thread until the comparison returns; without the
        // flag a long comparison would hold up the exit for its full length.
        ContentCompareCancel = -1;
        compareThread_.join();
    }
    ContentCompareCancel = 0; // the stop is over; nothing else is to be cancelled by it
}

void TFilesOnlyForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The set-up below belongs to the first show; showing the window again must not start another
    // comparison.
    if (shown_) return;
    shown_ = true;
    // The font comes first, since both the window size and the shortened paths are measured with
    // it.
    ApplyProgramFont(this);
    // The window stands in the middle of the screen.
    adjustSize();
    CentreWindow(this, nullptr);
    // The label is 320 pixels wide, so the path gets 318.
    FirstFile->setText(ShortenPathToWidth(QString::fromStdString(LeftArgument), FirstFile->fontMetrics(),
                                          FirstFile->width() - 2));
    SecondFile->setText(ShortenPathToWidth(QString::fromStdString(RightArgument), SecondFile->fontMetrics(),
                                           SecondFile->width() - 2));
    QFont bold = Status->font();
    bold.setBold(true);
    Status->setFont(bold);
    ConfirmViewing->setChecked(Preferences.ConfirmFileCompare);
    // Queued, so that the show event is finished before the comparison starts.
    QTimer::singleShot(0, this, [this] { QuickCompare(); });
}

// A window that was never shown has had no showEvent and so no quick comparison; the pair goes
// straight to a viewer.
void TFilesOnlyForm::AfterShow() {
    if (isVisible())
        update();
    else
        OpenViewer(LeftArgument, RightArgument, LeftReadOnly, RightReadOnly, true);
}

void TFilesOnlyForm::QuickCompare() {
    // The call is queued, so the window may by now be closing or the pair already open. A second
    // run must not start either: assigning to a thread that is still joinable terminates the
    // program.
    if (closing_ || comparing_ || ownPairOpened_) return;
    Status->setText("Comparing");
    animation_ = 0;
    Timer1->start();
    comparing_ = true;
    // Cleared before the thread starts, or a -1 left from an earlier cancel would stop the new
    // comparison.
    ContentCompareCancel = 0;
    // Held here, not by the thread: a viewer may take the command line's
    // entries away while the comparison still reads them.
    compareLeft_ = std::make_unique<TEntryRef>(LeftEntry);
    compareRight_ = std::make_unique<TEntryRef>(RightEntry);
    // Plain pointers are enough for the thread: CompareDone drops the references after joining it,
    // and the destructor joins it before the members go.
    TEntry* left = compareLeft_->get();
    TEntry* right = compareRight_->get();
    const auto mode = static_cast<TContentCompareMode>(Preferences.FileOnlyCompare);
    // The result may be delivered after the window is gone; self is then null and the result is
    // dropped.
    QPointer<TFilesOnlyForm> self(this);
    compareThread_ = std::thread([self, left, right, mode] {
        // Stays crUnknown when an entry is missing or the comparison throws. The exception is
        // caught inside the thread because one that left it would terminate the program.
        int32_t result = crUnknown;
        try {
            if (left && right)
                result = CompareFileContents(left, right, mode, {&ContentCompareCancel, nullptr});
        } catch (const std::exception& e) {
            LogMessage(ExceptionMessageText(e), llError);
        }
        // Widgets may be touched on the main thread only, so the result travels there as a queued
        // call.
        PostToMainThread([self, result] {
            if (self) self->CompareDone(result);
        });
    });
}

void TFilesOnlyForm::CompareDone(int32_t result) {
    // The thread has already posted its result, so this wait is short. It must come before the
    // references are released and before another comparison can be started.
    if (compareThread_.joinable()) compareThread_.join();
    compareLeft_.reset();
    compareRight_.reset();
    comparing_ = false;
    Timer1->stop();
    for (const TStatusLook& look : StatusLooks) {
        if (look.Result != result) continue;
        Status->setText(look.Text);
        QPalette palette = Status->palette();
        palette.setColor(QPalette::WindowText, ColorToQColor(Preferences.*look.Color));
        Status->setPalette(palette);
    }
    // While closing, the result is still shown but no viewer opens, and the cancel flag keeps its
    // value.
    if (closing_) return;
    // A cancel asked for by View has done its work; the viewer compares on its own.
    ContentCompareCancel = 0;
    // With FileOnlySkipOnMismatch set, anything but crSame opens the viewer, so crSimilar and
    // crUnknown do too. A request from View opens it whatever the result.
    const bool open = (Preferences.FileOnlySkipOnMismatch && result != crSame) || viewRequested_;
    viewRequested_ = false;
    unsetCursor();
    // Undoes what ViewBtnClick did; a window left disabled would go on refusing pairs in HandOver.
    setEnabled(true);
    if (open) OpenViewer(LeftArgument, RightArgument, LeftReadOnly, RightReadOnly, true);
}

void TFilesOnlyForm::Timer1Timer() {
    // Runs 1, 2, 3, 0 and round again, so the text gains a dot every 500 ms up to three and then
    // drops back to none.
    animation_ = (animation_ + 1) % 4;
    Status->setText("Comparing" + QString(animation_, '.'));
}

// Without a running comparison the viewer opens at once. Otherwise CompareDone finishes the job:
// it reads viewRequested_, enables the window again and opens the viewer.
void TFilesOnlyForm::ViewBtnClick() {
    if (comparing_) {
        // The comparison stops and its end opens the viewer.
        setCursor(Qt::WaitCursor);
        setEnabled(false);
        viewRequested_ = true;
        ContentCompareCancel = -1;
        return;
    }
    OpenViewer(LeftArgument, RightArgument, LeftReadOnly, RightReadOnly, true);
}

// Connected to clicked rather than toggled, so the setChecked in showEvent does not write the
// settings.
void TFilesOnlyForm::ConfirmViewingClick(bool checked) {
    Preferences.ConfirmFileCompare = checked;
    try {
        Preferences.SaveGeneral(GlobalSettings);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
}

void TFilesOnlyForm::AppActivate() {
    // A message box shown below can make the application active again when it closes; the flag
    // keeps that from starting a nested check. It is cleared after the catch, so an error does not
    // block later checks.
    if (activating_) return;
    activating_ = true;
    try {
        if (TZVViewerManager* vm = LoadedViewerManager())
            for (int32_t i = 0; i < vm->GetViewerCount(); ++i)
                vm->CheckForChanges(vm->GetViewerWindow(i));
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    activating_ = false;
}

void TFilesOnlyForm::OpenViewer(const std::string& left, const std::string& right, bool leftReadOnly,
                                bool rightReadOnly, bool ownPair) {
    if (ownPair) {
        // The View button and the end of a comparison can both ask for this pair. The flag is set
        // before the attempt, so the pair is tried once even if opening fails.
        if (ownPairOpened_) return;
        ownPairOpened_ = true;
    }
    try {
        TZVViewerManager* vm = LoadedViewerManager();
        if (!vm) throw EZVException("Unable to create a viewer of type: " + std::string(DefaultViewerType));
        const std::string type = ViewPicker->currentIndex() >= 0
                                     ? ViewPicker->currentData().toString().toStdString()
                                     : DefaultViewerType;
        TViewerWindow viewer = vm->CreateViewer(this, type);
        // Read-only before anything is shown or loaded.
        vm->SetReadOnly(viewer, 1, leftReadOnly);
        vm->SetReadOnly(viewer, 2, rightReadOnly);
        vm->ShowViewer(viewer);
        // A pair handed over while this window still asks leaves it showing.
        if (ownPair && isVisible()) hide();
        vm->OpenFiles(viewer, {left, right}, Preferences.OpenToFirstDiff);
        // A handed-over pair leaves the command line's entries alone, since this window's own pair
        // may still be waiting to be opened.
        if (ownPair) ClearCommandLineEntries();
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
        close();
    }
}

intptr_t TFilesOnlyForm::ViewerMessage(int32_t message, uintptr_t wParam, intptr_t lParam) {
    TZVViewerManager* vm = LoadedViewerManager();
    switch (message) {
    case MsgViewerClosed:
        // Only a viewer the manager still lists is freed, so a late or repeated message does no
        // harm.
        if (vm && vm->IndexOfViewer(reinterpret_cast<TViewerWindow>(wParam)) >= 0)
            vm->FreeViewer(reinterpret_cast<TViewerWindow>(wParam));
        // The last viewer closing ends the run; this window, while shown, stays the user's.
        if ((!vm || vm->GetViewerCount() == 0) && !isVisible()) close();
        return 0;
    case MsgGetWindowList:
        return reinterpret_cast<intptr_t>(MakeViewerWindowList(OwnerWindow()));
    case MsgNextWindow:
        GoToNextWindow(OwnerWindow(), reinterpret_cast<TViewerWindow>(wParam), lParam);
        return 0;
    default:
        return 0;
    }
}

void TFilesOnlyForm::closeEvent(QCloseEvent* event) {
    // The viewers are asked before anything is marked as closing, so a refusal leaves this window
    // usable. With three viewers where the middle one refuses, the last is already closed and the
    // first two stay open.
    if (!closing_) {
        if (TZVViewerManager* vm = LoadedViewerManager()) {
            // The last opened first; one that keeps its edits keeps the run going.
            for (int32_t i = vm->GetViewerCount() - 1; i >= 0; --i) {
                if (!vm->CloseViewer(vm->GetViewerWindow(i))) {
                    event->ignore();
                    return;
                }
            }
        }
        closing_ = true;
        // Lets a running comparison end early, so that the join in the destructor need not wait
        // for the whole of it.
        ContentCompareCancel = -1;
    }
    event->accept();
    QWidget::closeEvent(event);
    // The event loop does not end with the last window here, so this callback is what stops it.
    if (OnClosed) OnClosed();
}

void TFilesOnlyForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        // Queued, so that the key event is done with before the window closes.
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFilesOnlyForm::HandOver(const TStringList& items) {
    if (!isEnabled()) return; // disabled while its viewer is being opened: nothing is taken
    const TStringList forwarded = ParseForwardedCommandLine(items);
    StartupFolder = forwarded[0];
    std::string left = ResolvePathArgument(forwarded[1]);
    std::string right = ResolvePathArgument(forwarded[2]);
    TEntryFactory* factory = TEntryFactory::Instance();
    // These references serve to check the pair and get its full paths; they are released on
    // return, and the viewer is given paths. An empty path or a missing factory yields a null
    // entry.
    TEntryRef leftEntry(left.empty() || !factory ? nullptr : factory->OpenPath(left));
    TEntryRef rightEntry(right.empty() || !factory ? nullptr : factory->OpenPath(right));
    TEntry* l = leftEntry.get();
    TEntry* r = rightEntry.get();
    // One missing side is accepted: a left file with no right one still goes through. Two missing
    // sides, or a folder on either side, are turned down with a beep.
    if ((!l && !r) || (l && IsFolderContainer(l)) || (r && IsFolderContainer(r))) {
        QApplication::beep();
        return;
    }
    if (l) left = l->GetFullPath();
    if (r) right = r->GetFullPath();
    // The second copy's own read-only switches hold for its pair.
    bool leftReadOnly = false, rightReadOnly = false;
    ForwardedReadOnlySides(forwarded, leftReadOnly, rightReadOnly);
    TZVViewerManager* vm = LoadedViewerManager();
    if (!vm || vm->GetViewerCount() == 0) {
        // Passed as not the own pair, so this window stays as it is and its own pair can still be
        // opened later.
        OpenViewer(left, right, leftReadOnly, rightReadOnly, false);
        return;
    }
    try {
        // With viewers open, the first one is reused instead of a new one being made. If its
        // current pair is not closed, the handed pair is dropped.
        TViewerWindow viewer = vm->GetViewerWindow(0);
        BringViewerToFront(viewer);
        // The handed pair's read-only sides must not reach a pair the user keeps.
        if (!vm->CloseCurrentPair(viewer)) return;
        vm->SetReadOnly(viewer, 1, leftReadOnly);
        vm->SetReadOnly(viewer, 2, rightReadOnly);
        vm->OpenFiles(viewer, {left, right}, Preferences.OpenToFirstDiff);
    } catch (const std::exception& e) {
        // Unlike in OpenViewer, an error here is shown and the run goes on.
        ShowExceptionMessage(e);
    }
}

bool RunFilesOnlyWindow(bool show) {
    auto form = std::make_unique<TFilesOnlyForm>();
    // The window exists before the hand-over is tried, because the callback that receives later
    // pairs keeps this plain pointer. The endpoint must therefore be gone before the form is, as
    // it is after the loop below.
    TFilesOnlyForm* window = form.get();
    SetViewerMainWindow(window);
    std::unique_ptr<TInstanceEndpoint> endpoint;
    if (HandOverToRunningCopy(
            rmFileCompare, [window](const TStringList& items) { window->HandOver(items); }, endpoint)) {
        SetViewerMainWindow(nullptr);
        return true;
    }
    // Hidden while the viewers are open: the run ends when this window closes.
    const bool quitOnLast = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    window->OnClosed = [] { QCoreApplication::quit(); };
    if (show) window->show();
    // Posted before exec, so it runs once the loop is going; with the window as context it lapses
    // if the window is destroyed first.
    QTimer::singleShot(0, window, [window] { window->AfterShow(); });
    QApplication::exec();
    endpoint.reset(); // no hand-over reaches a window on its way out
    form.reset();
    SetViewerMainWindow(nullptr);
    QApplication::setQuitOnLastWindowClosed(quitOnLast);
    return false;
}
