#include "frmNibblet.h"

#include "DblLB.h"
#include "dlgProgress.h"
#include "nibSettings.h"
#include "plugWindowUtils.h"
#include "zvExceptions.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <atomic>

namespace {

constexpr const char* Caption = "Nibblet";
// Files this large or larger are refused: the viewer shows one position per column.
constexpr int64_t TooLargeSize = 2147483646;

QColor StoredColour(uint32_t colour, const QPalette& palette) {
    if ((colour >> 24) == 0xFF) return (colour & 0xFF) == 8 ? palette.color(QPalette::Text) : palette.color(QPalette::Base);
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

std::string Hex8(int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
    return text;
}

// What the worker and the window share for one alignment; it outlives
// either of them.
struct TAlignJob {
    std::atomic<bool> done{false}, posted{false};
    std::atomic<int64_t> left{0}, right{0};
    THexComparison::TResult result = THexComparison::TResult::Done;
};

} // namespace

TNibbletForm::TNibbletForm()
    : comparison_(std::make_unique<THexComparison>()), display_(std::make_unique<THexDisplayList>(*comparison_)) {
    setWindowTitle(Caption);
    setMinimumSize(400, 400);
    progress_ = std::make_unique<TViewProgress>(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* menu = new QMenuBar(this);
    layout->setMenuBar(menu);
    auto guarded = [this](void (TNibbletForm::*fn)()) { return [this, fn] { Guarded([this, fn] { (this->*fn)(); }); }; };
    QMenu* file = menu->addMenu("&File");
    file->addAction("&Reload Files", QKeySequence(Qt::Key_F5), this, guarded(&TNibbletForm::ReloadFiles));
    InfoAction = file->addAction("Comparison &Info", QKeySequence("Ctrl+I"));
    InfoAction->setEnabled(false);
    file->addSeparator();
    file->addAction("E&xit", QKeySequence(Qt::Key_Escape), this, [this] { close(); });
    QMenu* view = menu->addMenu("&View");
    ShowAllAction = view->addAction("Show &All", this, [this] { Guarded([this] { SetJustDifferences(false); }); });
    JustDiffAction = view->addAction("Just &Differences", this, [this] { Guarded([this] { SetJustDifferences(true); }); });
    ShowAllAction->setCheckable(true);
    JustDiffAction->setCheckable(true);
    ShowAllAction->setChecked(true);
    QMenu* help = menu->addMenu("&Help");
    help->addAction("&About Nibblet", this, [this] { ShowAboutBox(this); });
    toolBar_ = new QToolBar("Display Filters", this);
    toolBar_->addAction(ShowAllAction);
    toolBar_->addAction(JustDiffAction);
    layout->addWidget(toolBar_);

    List = new TDblListBox(this);
    List->OnDrawRow = [this](TDblListBox&, int32_t row, bool, const QRect& rect, QPainter& painter) {
        DrawRow(row, rect, painter);
    };
    layout->addWidget(List, 1);
    auto* status = new QStatusBar(this);
    LeftOffsetPanel = new QLabel(status);
    RightOffsetPanel = new QLabel(status);
    status->addWidget(LeftOffsetPanel, 1);
    status->addWidget(RightOffsetPanel, 1);
    layout->addWidget(status);
    connect(List, &QObject::destroyed, this, [] {});
    ApplySettings();
}

TNibbletForm::~TNibbletForm() {
    // The worker reads the comparison: it stops before anything goes.
    if (worker_.joinable()) {
        comparison_->Cancel();
        worker_.join();
    }
}

void TNibbletForm::ApplySettings() {
    const TNibbletSettings& s = NibbletSettings();
    const QFont font = DescToFont(s.ViewerFont);
    List->setFont(font);
    const QFontMetrics metrics(font);
    charWidth_ = std::max(1, metrics.horizontalAdvance('F'));
    List->SetRowHeight(metrics.height() + 5);
    QPalette palette = List->palette();
    palette.setColor(QPalette::Base, StoredColour(s.ExactBG, List->palette()));
    List->setPalette(palette);
    if (s.BytesPerLine != comparison_->BytesPerLine() && !aligning_) {
        comparison_->SetBytesPerLine(s.BytesPerLine);
        RebuildDisplay();
        MoveCursor(0, 0);
    }
    List->viewport()->update();
}

void TNibbletForm::LoadFiles(const std::string& left, const std::string& right, uint16_t, bool localMode) {
    if (aligning_) return;
    loading_ = true;
    struct TLoading {
        TNibbletForm* form;
        ~TLoading() {
            PopCursor();
            form->loading_ = false;
        }
    } loadingGuard{this};
    PushCursor(Qt::WaitCursor);
    raise();
    comparison_->Clear();
    display_->Clear();
    List->Clear();
    LeftName = left;
    RightName = right;
    const TFileServicesRec* services = PluginFileServices();
    for (const std::string* name : {&left, &right}) {
        if (name->empty() || !services || !services->GetFileInfo) continue;
        TPluginFileInfoRec info{0x20004, sizeof(TPluginFileInfoRec), -1, 0, 0, 0, 0};
        services->GetFileInfo(name->c_str(), &info);
        if (info.FileSize >= TooLargeSize) throw EZVException("\"" + *name + "\" is too large to compare");
    }
    const std::string shown = !left.empty() ? left : right;
    setWindowTitle(shown.empty() ? QString(Caption)
                                 : QString::fromStdString(ExtractNamePart(shown) + " [" + Caption + "]"));
    const TNibbletSettings& s = NibbletSettings();
    comparison_->SetAlignMode(s.AlignMode);
    comparison_->SetBytesPerLine(s.BytesPerLine);
    comparison_->SetInMemoryLimit(s.InMemoryLimit);
    comparison_->SetFileServices(localMode ? nullptr : services);
    comparison_->SetLeftFile(left);
    comparison_->SetRightFile(right);
    if (!RunAlignment()) return;
}

bool TNibbletForm::RunAlignment() {
    const QPointer<TNibbletForm> self(this);
    auto job = std::make_shared<TAlignJob>();
    THexComparison* cmp = comparison_.get();
    progress_->OnCancel = [cmp] { cmp->Cancel(); };
    progress_->Start("Aligning Bytes", (cmp->Left().Size + cmp->Right().Size) / 2, 0);
    cmp->OnProgress = [this, job](int64_t l, int64_t r) {
        job->left = l;
        job->right = r;
        // One message at a time: the worker never waits for the window.
        if (!job->posted.exchange(true))
            QMetaObject::invokeMethod(
                this,
                [this, job] {
                    job->posted = false;
                    if (aligning_) progress_->SetValue((std::max<int64_t>(job->left, 0) + std::max<int64_t>(job->right, 0)) / 2);
                },
                Qt::QueuedConnection);
    };
    aligning_ = true;
    InfoAction->setEnabled(false);
    worker_ = std::thread([cmp, job] {
        job->result = cmp->Execute();
        job->done = true;
        QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
    });
    while (!job->done.load())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Freed while it ran: the destructor has stopped the worker.
    if (!self) return false;
    worker_.join();
    cmp->OnProgress = nullptr;
    aligning_ = false;
    progress_->Finish();
    if (closeRequested_) {
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
        return false;
    }
    RebuildDisplay();
    MoveCursor(0, 0);
    if (job->result == THexComparison::TResult::Failed) {
        ShowPluginBox(TPluginBox::Warning, std::string("The comparison stopped: ") + THexComparison::ChangedMessage);
        return true;
    }
    if (job->result == THexComparison::TResult::Cancelled) return true;
    InfoAction->setEnabled(true);
    if (Host().ReportResult) {
        const bool differ = cmp->KindTotal(rkRightOnly) || cmp->KindTotal(rkLeftOnly) || cmp->KindTotal(rkMismatch);
        Host().ReportResult(static_cast<QWidget*>(this), differ ? ZV_PCR_DIFFERENT : ZV_PCR_SAME);
    }
    return true;
}

bool TNibbletForm::CanClose() {
    if (aligning_) {
        // The worker reads the files: it ends first, then the window closes.
        closeRequested_ = true;
        comparison_->Cancel();
        return false;
    }
    List->Clear();
    display_->Clear();
    comparison_->Clear();
    comparison_->ReleaseFiles();
    try {
        SaveNibbletSettings(PluginSettingsServices());
    } catch (...) {
        // Settings that cannot be written do not keep the window open.
    }
    return true;
}

void TNibbletForm::RebuildDisplay() {
    List->Clear();
    display_->Build();
    display_->JustDifferences = JustDiffAction->isChecked();
    const int64_t rows = display_->RowCount();
    List->SetRowCount(static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX)));
    List->SetTopRow(0);
}

void TNibbletForm::SetJustDifferences(bool on) {
    ShowAllAction->setChecked(!on);
    JustDiffAction->setChecked(on);
    if (display_->JustDifferences == on) return;
    SavePosition();
    PushCursor(Qt::WaitCursor);
    RebuildDisplay();
    RestorePosition();
    PopCursor();
}

void TNibbletForm::SavePosition() {
    savedLeft_ = savedRight_ = -1;
    savedDistance_ = 0;
    const int32_t row = List->ItemIndex();
    if (row < 0 || row >= List->GetRowCount()) return;
    savedDistance_ = row - List->TopRow();
    TStuff s;
    if (!comparison_->GetLine(display_->RowToLine(row), s)) return;
    savedLeft_ = s.LeftOffset;
    savedRight_ = s.RightOffset;
}

void TNibbletForm::RestorePosition() {
    int64_t found = 0;
    TStuff s;
    for (int64_t row = 0; row < display_->RowCount(); ++row) {
        if (!comparison_->GetLine(display_->RowToLine(row), s)) break;
        if ((savedLeft_ >= 0 && s.LeftOffset == savedLeft_) || (savedRight_ >= 0 && s.RightOffset == savedRight_)) {
            found = row;
            break;
        }
    }
    if (List->GetRowCount() == 0) return;
    List->SetItemIndex(static_cast<int32_t>(found));
    List->SetTopRow(static_cast<int32_t>(std::max<int64_t>(0, found - savedDistance_)));
    UpdateStatus();
}

void TNibbletForm::ReloadFiles() {
    SavePosition();
    const std::string left = LeftName, right = RightName;
    List->Clear();
    comparison_->ReleaseFiles();
    LoadFiles(left, right, 0, PluginFileServices() == nullptr);
    RestorePosition();
}

void TNibbletForm::MoveCursor(int64_t row, int32_t column) {
    if (List->GetRowCount() == 0) {
        UpdateStatus();
        return;
    }
    row = std::clamp<int64_t>(row, 0, List->GetRowCount() - 1);
    CursorColumn = std::clamp(column, 0, comparison_->BytesPerLine() - 1);
    List->SetItemIndex(static_cast<int32_t>(row));
    const int32_t visible = std::max(1, List->viewport()->height() / std::max(1, List->GetRowHeight()));
    const int32_t top = List->TopRow();
    if (row < top + 3 || row > top + visible - 4) List->SetTopRow(static_cast<int32_t>(std::max<int64_t>(0, row - 3)));
    List->viewport()->update();
    UpdateStatus();
}

void TNibbletForm::UpdateStatus() {
    const int32_t row = List->ItemIndex();
    TStuff s;
    if (row < 0 || row >= List->GetRowCount() || !comparison_->GetLine(display_->RowToLine(row), s)) {
        LeftOffsetPanel->clear();
        RightOffsetPanel->clear();
        return;
    }
    // The side's offset of the cursor byte: its line offset plus the columns before that hold its bytes.
    auto offsetText = [&](int side) -> QString {
        const TStatus none = side == 1 ? RightOnly : LeftOnly;
        const TStatus at = s.Statuses[static_cast<size_t>(CursorColumn)];
        if (at == none || at == Similar) return "n/a";
        int64_t offset = (side == 1 ? s.LeftOffset : s.RightOffset) - 1;
        for (int32_t c = 0; c <= CursorColumn; ++c)
            if (s.Statuses[static_cast<size_t>(c)] != none && s.Statuses[static_cast<size_t>(c)] != Similar) ++offset;
        return QString::fromStdString(Hex8(offset));
    };
    LeftOffsetPanel->setText(offsetText(1));
    RightOffsetPanel->setText(offsetText(2));
}

void TNibbletForm::keyPressEvent(QKeyEvent* event) {
    const int32_t last = comparison_->BytesPerLine() - 1;
    const int64_t row = std::max(0, List->ItemIndex());
    switch (event->key()) {
    case Qt::Key_Home:
        if (event->modifiers() == Qt::ControlModifier) return MoveCursor(0, 0);
        return MoveCursor(row, 0);
    case Qt::Key_Left:
        if (event->modifiers() == Qt::ShiftModifier) {
            ActiveSide = 1;
            return List->viewport()->update();
        }
        return CursorColumn > 0 ? MoveCursor(row, CursorColumn - 1) : MoveCursor(row - 1, row > 0 ? last : 0);
    case Qt::Key_Right:
        if (event->modifiers() == Qt::ShiftModifier) {
            ActiveSide = 2;
            return List->viewport()->update();
        }
        return CursorColumn < last ? MoveCursor(row, CursorColumn + 1) : MoveCursor(row + 1, 0);
    case Qt::Key_F4:
        if (event->modifiers() == Qt::ControlModifier) {
            QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
            return;
        }
        break;
    default: break;
    }
    TViewerForm::keyPressEvent(event);
}

void TNibbletForm::DrawRow(int32_t row, const QRect& rect, QPainter& painter) {
    const TNibbletSettings& s = NibbletSettings();
    const QPalette& pal = List->palette();
    const int divider = List->viewport()->width() / 2 + List->SplitterOffset;
    painter.fillRect(QRect(rect.left(), rect.top(), divider - 3 - rect.left(), rect.height()), pal.color(QPalette::Base));
    painter.fillRect(QRect(divider + 3, rect.top(), rect.right() - divider - 2, rect.height()), pal.color(QPalette::Base));
    const int64_t line = display_->RowToLine(row);
    if (!comparison_->GetLine(line, stuff_)) return;
    const bool current = row == List->ItemIndex();
    const int width = comparison_->BytesPerLine();
    const QFontMetrics metrics(List->font());
    const int baseline = rect.top() + (rect.height() + metrics.ascent() - metrics.descent()) / 2;
    for (int side = 1; side <= 2; ++side) {
        const int x0 = side == 1 ? rect.left() + 6 : divider + 6;
        const int x1 = side == 1 ? divider - 3 : rect.right();
        painter.save();
        painter.setClipRect(QRect(x0, rect.top(), x1 - x0, rect.height()));
        const TStatus none = side == 1 ? RightOnly : LeftOnly;
        const std::vector<uint8_t>& bytes = side == 1 ? stuff_.LeftBytes : stuff_.RightBytes;
        int chars = 0;
        auto cell = [&](int at, const QString& text, const QColor& fg, const QColor* bg) {
            const QRect box(x0 + at * charWidth_, rect.top(), charWidth_ * text.size(), rect.height());
            if (bg) painter.fillRect(box, *bg);
            painter.setPen(fg);
            painter.drawText(box.left(), baseline, text);
        };
        bool any = false;
        for (int c = 0; c < width; ++c)
            any |= stuff_.Statuses[static_cast<size_t>(c)] != none && stuff_.Statuses[static_cast<size_t>(c)] != Similar;
        if (s.LineOffsets) {
            if (any) cell(0, QString::fromStdString(Hex8(side == 1 ? stuff_.LeftOffset : stuff_.RightOffset) + ": "),
                          StoredColour(s.ExactFG, pal), nullptr);
            chars = 10;
        }
        const int charStart = chars + 3 * width + 2;
        for (int c = 0; c < width; ++c) {
            const TStatus st = stuff_.Statuses[static_cast<size_t>(c)];
            if (st == none || st == Similar) continue;
            const bool selected = current && c == CursorColumn;
            const bool match = st == Match;
            const QColor fg = StoredColour(selected ? (match ? s.SelFG : s.SelDiffFG) : (match ? s.ExactFG : s.DiffFG), pal);
            const QColor bg = StoredColour(selected ? (match ? s.SelBG : s.SelDiffBG) : (match ? s.ExactBG : s.DiffBG), pal);
            const uint8_t b = bytes[static_cast<size_t>(c)];
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", b);
            cell(chars + 3 * c, QString::fromLatin1(hex), fg, &bg);
            cell(charStart + c, QString(QChar(b < 32 || b == 255 ? '.' : QChar::fromLatin1(static_cast<char>(b)))), fg, &bg);
        }
        painter.restore();
    }
    if (s.HorizLines || (display_->JustDifferences && display_->IsBoundary(row))) {
        const QColor window = pal.color(QPalette::Base);
        painter.setPen(window == Qt::white || window == pal.color(QPalette::Window) ? QColor(Qt::lightGray) : QColor(Qt::gray));
        painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    }
}
