/*
 * Runs a modal dialog that edits the options of a text search and hands them back in the caller's
 * TSearchData. The widgets are filled from that record and from lists of recent texts in the
 * settings. The record is written only after the dialog is accepted, so a cancel leaves it as it
 * was. ReplaceMode is read but not changed: it decides whether a replacement can be typed and what
 * the second button means. The accepted texts then go back to the recent lists.
 */
#include "dlgFindText.h"

#include "zvProcess.h"
#include "zvRecent.h"
#include "zvSettings.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The length is counted in UTF-16 units, so a character outside the basic plane takes two, and the
// copy does not stop at an embedded null.
std::u16string ToU16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// The two buttons share the box as parent, which makes them exclude each other. So the caller gets
// only the second one: when it is unchecked, the first is the choice. The box has no parent yet;
// the layout it is added to gives it one.
QGroupBox* RadioGroup(const char* title, const char* first, const char* second, bool secondChecked,
                      QRadioButton*& secondButton) {
    auto* box = new QGroupBox(QString::fromLatin1(title));
    auto* v = new QVBoxLayout(box);
    auto* a = new QRadioButton(QString::fromLatin1(first), box);
    secondButton = new QRadioButton(QString::fromLatin1(second), box);
    // The shortcut mark is dropped from the object name: "&Forward" is found as "Forward".
    a->setObjectName(QString::fromLatin1(first).remove('&'));
    secondButton->setObjectName(QString::fromLatin1(second).remove('&'));
    v->addWidget(a);
    v->addWidget(secondButton);
    (secondChecked ? secondButton : a)->setChecked(true);
    return box;
}

const char* const FindRecentKey = "\\Recent\\Files\\Find";
const char* const ReplaceRecentKey = "\\Recent\\Files\\Replace";

// The box lists the recent texts and shows the latest, or nothing.
void FillRecent(QComboBox* box, const std::string& key) {
    TStringList recent;
    LoadMRUList(key, recent);
    for (const std::string& item : recent)
        box->addItem(QString::fromStdString(item));
    box->setEditText(recent.empty() ? QString() : QString::fromStdString(recent.front()));
}

// The list is read again just before the text is added. An empty text is not stored, so an empty
// replacement leaves the list alone.
void RememberRecent(const std::u16string& text, const std::string& key) {
    if (text.empty()) return;
    TStringList recent;
    LoadMRUList(key, recent);
    AddToMRUList(WideToUtf8(text), &recent);
    SaveMRUList(key, recent);
}

} // namespace

bool RunFindTextDialog(QWidget* owner, TSearchData& data, uint32_t availableSides) {
    QDialog dialog(owner);
    dialog.setObjectName("FindTextDialog");
    dialog.setWindowTitle("Find Text");
    auto* outer = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    auto* find = new QComboBox(&dialog);
    find->setObjectName("FindText");
    find->setEditable(true);
    FillRecent(find, FindRecentKey);
    find->setMinimumWidth(280);
    form->addRow("&Text to find:", find);
    auto* replace = new QComboBox(&dialog);
    replace->setObjectName("ReplaceText");
    replace->setEditable(true);
    // The replace box exists in both modes, since its text is read at the end either way. In find
    // mode it is hidden and unfilled, so ReplaceText comes back empty.
    if (data.ReplaceMode) {
        FillRecent(replace, ReplaceRecentKey);
        form->addRow("R&eplace with:", replace);
    } else {
        replace->hide();
    }
    outer->addLayout(form);

    auto* grid = new QGridLayout;
    auto* options = new QGroupBox("Options", &dialog);
    auto* ov = new QVBoxLayout(options);
    auto check = [&](QVBoxLayout* layout, QWidget* parent, const char* caption, bool on) {
        auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
        box->setObjectName(QString::fromLatin1(caption).remove('&'));
        box->setChecked(on);
        layout->addWidget(box);
        return box;
    };
    QCheckBox* caseSensitive = check(ov, options, "&Case sensitive", data.CaseSensitive);
    QCheckBox* wholeWords = check(ov, options, "&Whole words only", data.WholeWords);
    QCheckBox* wrap = check(ov, options, "Wra&p search", data.Wrap);
    QCheckBox* regex = check(ov, options, "Regular e&xpression", data.RegularExpression);
    auto* examples = new QPushButton(QStringLiteral("RE Examples"), options);
    examples->setObjectName("REExamples");
    // A push button in a dialog otherwise becomes the default while it has the focus, and Enter
    // would then open the help page.
    examples->setAutoDefault(false);
    ov->addWidget(examples);
    // The first state is set by hand: the box got its check before the signal was connected, and
    // toggled comes only on a change.
    wholeWords->setEnabled(!data.RegularExpression);
    examples->setEnabled(data.RegularExpression);
    QObject::connect(regex, &QCheckBox::toggled, wholeWords, [wholeWords, examples](bool on) {
        wholeWords->setEnabled(!on);
        examples->setEnabled(on);
    });
    QObject::connect(examples, &QPushButton::clicked, &dialog,
                     [] { ShowHelpTopic("Sample_regular_expressions.html"); });
    auto* sides = new QGroupBox("Side", &dialog);
    auto* sv = new QVBoxLayout(sides);
    // A side is checked only when it is both available and asked for. With availableSides 1 and
    // data.Sides 3, the right box is unchecked and disabled, and the dialog can return no more
    // than 1.
    QCheckBox* left = check(sv, sides, "&Left", (availableSides & 1) && (data.Sides & 1));
    QCheckBox* right = check(sv, sides, "&Right", (availableSides & 2) && (data.Sides & 2));
    left->setEnabled(availableSides & 1);
    right->setEnabled(availableSides & 2);
    QRadioButton *backward = nullptr, *selected = nullptr, *entire = nullptr;
    grid->addWidget(options, 0, 0);
    grid->addWidget(sides, 0, 1);
    // The direction always starts forward; the origin follows the scope.
    grid->addWidget(RadioGroup("Direction", "&Forward", "&Backward", false, backward), 1, 0);
    grid->addWidget(RadioGroup("Scope", "&Global", "&Selected Text", data.SelectedOnly, selected), 1, 1);
    grid->addWidget(RadioGroup("Origin", "From C&ursor", "E&ntire Scope", data.SelectedOnly, entire), 2, 0);
    outer->addLayout(grid);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setDefault(true);
    QPushButton* second =
        buttons->addButton(data.ReplaceMode ? "Replace &All" : "Select &All", QDialogButtonBox::AcceptRole);
    second->setObjectName("SecondButton");
    buttons->addButton(QDialogButtonBox::Cancel);
    outer->addWidget(buttons);
    bool secondPressed = false;
    // This may run after accept was called by the same click. The flag is read only once exec has
    // returned, so that order does not matter.
    QObject::connect(second, &QPushButton::clicked, &dialog, [&] { secondPressed = true; });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    ApplyProgramFont(&dialog);
    dialog.adjustSize();
    // Needs the final size, so it follows the font and adjustSize.
    if (owner) dialog.move(owner->geometry().center() - dialog.rect().center());
    SnapCursorToDefaultButton(&dialog);
    if (dialog.exec() != QDialog::Accepted) return false;

    // One flag serves both meanings of the second button; at most one of SelectAll and ReplaceAll
    // becomes true, and OK leaves both false.
    data.SelectAll = secondPressed && !data.ReplaceMode;
    data.ReplaceAll = secondPressed && data.ReplaceMode;
    data.Prompt = true;
    data.FindText = ToU16(find->currentText());
    data.ReplaceText = ToU16(replace->currentText());
    data.Sides = (left->isChecked() ? 1u : 0u) | (right->isChecked() ? 2u : 0u);
    data.CaseSensitive = caseSensitive->isChecked();
    // Disabling the box does not clear it, so WholeWords can come back true together with
    // RegularExpression.
    data.WholeWords = wholeWords->isChecked();
    data.RegularExpression = regex->isChecked();
    data.Wrap = wrap->isChecked();
    data.SelectedOnly = selected->isChecked();
    data.Backward = backward->isChecked();
    data.EntireScope = entire->isChecked();
    RememberRecent(data.FindText, FindRecentKey);
    if (data.ReplaceMode) RememberRecent(data.ReplaceText, ReplaceRecentKey);
    // The texts were once kept under this key; the recent lists replace it.
    if (GlobalSettings) try {
            // A settings error here is reported, but the search still goes ahead with the accepted
            // data.
            if (GlobalSettings->KeyExists("\\FileViewer\\Find")) GlobalSettings->DeleteKey("\\FileViewer\\Find");
        } catch (const std::exception& e) {
            ReportSettingsError(e);
        }
    return true;
}
