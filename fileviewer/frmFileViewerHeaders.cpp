// The side headers of the text window: the name box with the side's recent
// files, typing a name and loading it with Enter or "Go", and the titles that
// stand for a path (a clipboard side, the titles given on the command line).
#include "frmFileViewer.h"

#include "fvClipboardEntry.h"
#include "fvRowWidgets.h"
#include "zvAutoComplete.h"
#include "zvCmdLine.h"
#include "zvPrefs.h"
#include "zvRecent.h"
#include "zvTextBoxMenu.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

#include <array>

namespace {

const char* const ClipboardTitle = "<clipboard>";

std::string RecentKey(int32_t side) {
    return side == 1 ? "\\Recent\\Files\\Left" : "\\Recent\\Files\\Right";
}

// Runs a callback when the watched widget gets an event of one type.
class TEventWatch : public QObject {
public:
    TEventWatch(QObject* parent, QEvent::Type type, std::function<void(QEvent*)> run)
        : QObject(parent), type_(type), run_(std::move(run)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == type_) run_(event);
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type type_;
    std::function<void(QEvent*)> run_;
};

bool IsClipboardEntry(TEntry* entry) {
    return dynamic_cast<TClipboardEntry*>(entry) != nullptr;
}

} // namespace

const std::string& TFileViewerForm::Title(int32_t side) const {
    return headers_[static_cast<size_t>(side - 1)].Title;
}

bool TFileViewerForm::HeaderFocused(int32_t side) const {
    return headers_[static_cast<size_t>(side - 1)].Focused;
}

QToolButton* TFileViewerForm::GoButton(int32_t side) const {
    return goButtons_[static_cast<size_t>(side - 1)];
}

void TFileViewerForm::BuildHeaderControls() {
    for (int32_t s = 1; s <= 2; ++s) {
        QComboBox* header = Side(s).Header;
        header->setObjectName(QStringLiteral("Header%1").arg(s));
        header->setInsertPolicy(QComboBox::NoInsert);
        // Typed paths complete to files and folders.
        EnableAutoComplete(header, false);
        auto* go = new QToolButton(Side(s).Pane);
        go->setObjectName(QStringLiteral("Go%1Btn").arg(s));
        go->setText(QStringLiteral("Go"));
        go->setToolTip(QStringLiteral("Go"));
        go->setEnabled(false);
        connect(go, &QToolButton::clicked, this, [this] { LoadClick(); });
        goButtons_[static_cast<size_t>(s - 1)] = go;
        const auto pictureButton = [this, s](const char* name, const QString& hint, QStyle::StandardPixmap picture) {
            auto* button = new QToolButton(Side(s).Pane);
            button->setObjectName(QString::fromLatin1(name).arg(s));
            button->setText(hint);
            button->setToolTip(hint);
            button->setIcon(style()->standardIcon(picture));
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            return button;
        };
        QToolButton* open = pictureButton("Open%1Btn", QStringLiteral("Open File"), QStyle::SP_DialogOpenButton);
        connect(open, &QToolButton::clicked, this, [this, s] { OpenClick(s); });
        openButtons_[static_cast<size_t>(s - 1)] = open;
        QToolButton* save = pictureButton("Save%1Btn", QStringLiteral("Save File"), QStyle::SP_DialogSaveButton);
        save->setEnabled(false);
        connect(save, &QToolButton::clicked, this, [this, s] { SaveSideClick(s); });
        saveButtons_[static_cast<size_t>(s - 1)] = save;
        // Right of the name box, in the header's row.
        if (auto* column = qobject_cast<QBoxLayout*>(Side(s).Pane->layout()))
            if (auto* row = qobject_cast<QBoxLayout*>(column->itemAt(0)->layout())) {
                const int at = row->indexOf(header);
                row->insertWidget(at + 1, go);
                row->insertWidget(at + 2, open);
                row->insertWidget(at + 3, save);
            }
        header->installEventFilter(new TEventWatch(header, QEvent::FocusIn, [this, s](QEvent*) { HeaderEnter(s); }));
        // A menu opening over the header, or another window taking the keys,
        // does not leave it.
        header->installEventFilter(new TEventWatch(header, QEvent::FocusOut, [this, s](QEvent* event) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) HeaderExit(s);
        }));
        // The path is shortened to the width the header has once laid out.
        header->installEventFilter(new TEventWatch(header, QEvent::Resize, [this, s](QEvent*) {
            if (!closed_ && !destroying_) SetHeaderText(s);
        }));
        for (QWidget* box : {static_cast<QWidget*>(header), static_cast<QWidget*>(header->lineEdit())}) {
            box->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(box, &QWidget::customContextMenuRequested, this,
                    [this, s, box](const QPoint& at) { EditContextPopup(s, box->mapToGlobal(at)); });
        }
        connect(header, &QComboBox::editTextChanged, this, [this, s] { HeaderChange(s); });
        connect(header->lineEdit(), &QLineEdit::returnPressed, this, [this] { LoadClick(); });
        // A list that takes the focus gives both headers their short texts back.
        TRowList* list = Side(s).List;
        list->OnFocused = [this, focused = list->OnFocused] {
            if (focused) focused();
            HeadersLeft();
        };
    }
    textBoxMenu_ = new TTextBoxMenu([this] { return editTarget_.data(); }, this);
    // The window opens with the keys on the left list, not in a header.
    Side(1).List->setFocus(Qt::OtherFocusReason);
    ShowFocusedHeader();
}

void TFileViewerForm::ShowFocusedHeader() {
    for (int32_t s = 1; s <= 2; ++s) {
        QPalette pal = Side(s).Header->palette();
        pal.setColor(QPalette::Base,
                     s == focusedSide_ ? style_.SelectedBG : QApplication::palette().color(QPalette::Base));
        Side(s).Header->setPalette(pal);
    }
}

void TFileViewerForm::HeaderEnter(int32_t side) {
    QComboBox* header = Side(side).Header;
    editTarget_ = header->lineEdit();
    THeaderState& state = headers_[static_cast<size_t>(side - 1)];
    if (state.Focused) return;
    if (Side(side).Entry) {
        header->setEditText(QString::fromStdString(Side(side).PathText));
        header->setToolTip(QString());
    } else if (!state.Title.empty() && header->currentText().toStdString() == state.Title) {
        header->setEditText(QString());
    }
    state.Focused = true;
    UpdateHeaderButtons();
}

QLineEdit* TFileViewerForm::EditTarget() const {
    return editTarget_;
}

void TFileViewerForm::HeaderExit(int32_t side) {
    if (editTarget_ == Side(side).Header->lineEdit()) editTarget_ = nullptr;
}

void TFileViewerForm::EditContextPopup(int32_t side, QPoint at) {
    if (side == 1 || side == 2) HeaderEnter(side);
    textBoxMenu_->popup(at);
}

void TFileViewerForm::HeaderChange(int32_t side) {
    if (headers_[static_cast<size_t>(side - 1)].Focused) UpdateHeaderButtons();
}

void TFileViewerForm::HeadersLeft() {
    bool changed = false;
    for (THeaderState& state : headers_) {
        changed = changed || state.Focused;
        state.Focused = false;
    }
    if (!changed) return;
    LayoutHeaders();
    UpdateHeaderButtons();
}

void TFileViewerForm::UpdateHeaderButtons() {
    for (int32_t s = 1; s <= 2; ++s)
        if (QToolButton* go = GoButton(s))
            go->setEnabled(HeaderFocused(s) && Side(s).Header->currentText().toStdString() != Side(s).PathText);
}

void TFileViewerForm::LoadClick() {
    std::array<std::string, 2> names;
    for (int32_t s = 1; s <= 2; ++s)
        names[static_cast<size_t>(s - 1)] = HeaderFocused(s)                ? Side(s).Header->currentText().toStdString()
                                            : IsClipboardEntry(Side(s).Entry) ? std::string(ClipboardTitle)
                                                                              : Side(s).PathText;
    // The clipboard text stays through the closing of the pair.
    TEntryRef left(Side(1).Entry), right(Side(2).Entry);
    if (!CloseFiles()) return;
    OpenFiles(names[0], names[1], Preferences.OpenToFirstDiff, nullptr);
}

void TFileViewerForm::LoadHeaderState() {
    // A left side asked to stay as it is hands the keys to the right one.
    if (Side(1).List->hasFocus() && Side(1).RequestedReadOnly && !Side(2).RequestedReadOnly && Side(2).Entry)
        Side(2).List->setFocus(Qt::OtherFocusReason);
    // Both sides' lists in one change of the store, so that their first items
    // stay this pair of files when another window saves at the same time.
    std::array<TStringList, 2> recent;
    std::array<std::string, 2> opened;
    for (int32_t s = 1; s <= 2; ++s) {
        const TSide& side = Side(s);
        if (side.Entry && !IsClipboardEntry(side.Entry)) opened[static_cast<size_t>(s - 1)] = side.PathText;
    }
    if (opened[0].empty() && opened[1].empty()) {
        for (int32_t s = 1; s <= 2; ++s)
            LoadMRUList(RecentKey(s), recent[static_cast<size_t>(s - 1)]);
    } else {
        UpdateMRULists({{RecentKey(1), &recent[0]}, {RecentKey(2), &recent[1]}}, [&] {
            for (size_t i = 0; i < 2; ++i)
                if (!opened[i].empty()) AddToMRUList(opened[i], &recent[i]);
        });
    }
    for (int32_t s = 1; s <= 2; ++s) {
        TSide& side = Side(s);
        THeaderState& state = headers_[static_cast<size_t>(s - 1)];
        if (RunMode == rmFileCompare) state.Title = s == 1 ? LeftTitle : RightTitle;
        if (IsClipboardEntry(side.Entry))
            state.Title = ClipboardTitle;
        else if (state.Title == ClipboardTitle)
            state.Title.clear();
        state.Focused = side.Header->hasFocus();

        const QString text = side.Header->currentText();
        side.Header->blockSignals(true);
        side.Header->clear();
        for (const std::string& item : recent[static_cast<size_t>(s - 1)])
            side.Header->addItem(QString::fromStdString(item));
        side.Header->setEditText(text);
        side.Header->blockSignals(false);
    }
    UpdateHeaderButtons();
}
