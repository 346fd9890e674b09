/*
 * Attaches a path completer, fed by a file system model, to an edit box or an editable combo box.
 * EnableAutoComplete switches the mode of the object already parented to the control or creates
 * one, and FindAutoComplete finds it through that parent link. Typing an absolute path makes the
 * model read its folder in the background; when the folder arrives, the popup opens if the text
 * still names it.
 */
#include "zvAutoComplete.h"

#include "zvPrefs.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFileSystemModel>
#include <QLineEdit>

namespace {

QDir::Filters FiltersFor(bool foldersOnly) {
    const QDir::Filters folders = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives;
    return foldersOnly ? folders : folders | QDir::Files;
}

} // namespace

TAutoComplete::TAutoComplete(QWidget* control, bool foldersOnly)
    : QObject(control), model_(new QFileSystemModel(this)), completer_(new QCompleter(this)),
      foldersOnly_(foldersOnly) {
    setObjectName(QStringLiteral("AutoComplete"));
    model_->setFilter(FiltersFor(foldersOnly));
    model_->setRootPath(QString());
    completer_->setModel(model_);
    // Local names are case-sensitive: "/Data" is not "/data".
    completer_->setCaseSensitivity(Qt::CaseSensitive);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    auto* combo = qobject_cast<QComboBox*>(control);
    if (combo)
        combo->setCompleter(completer_);
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setCompleter(completer_);
    // Folders are read in the background and only when asked for: each edit
    // asks for the folder the text names, and the list is offered once that
    // folder has been read, also when the text was typed or pasted faster.
    if (QLineEdit* edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(control))
        connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
            // "/usr/lo" asks for "/usr". For "/da" the slash is at 0, and the minimum length of 1
            // keeps the root "/" instead of an empty path.
            const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
            if (text.startsWith(QLatin1Char('/')) && slash >= 0)
                model_->index(text.left(qMax<qsizetype>(slash, 1)));
        });
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& folder) {
        QWidget* edit = completer_->widget();
        // A folder may arrive late: no popup opens once the user has left the control, nor over
        // one already open.
        if (!edit || !edit->hasFocus() || completer_->popup()->isVisible()) return;
        const QString prefix = completer_->completionPrefix();
        const QString within = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        // Compares whole folders with their closing slash: "/usr/lo" gives "/usr/", so a late
        // answer for "/" is ignored.
        if (prefix.left(prefix.lastIndexOf(QLatin1Char('/')) + 1) == within) completer_->complete();
    });
}

void TAutoComplete::SetFoldersOnly(bool on) {
    if (on == foldersOnly_) return;
    foldersOnly_ = on;
    model_->setFilter(FiltersFor(on));
}

// Direct children only, so completion attached to a nested control is not taken for this one's.
TAutoComplete* FindAutoComplete(const QWidget* control) {
    return control ? control->findChild<TAutoComplete*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void EnableAutoComplete(QWidget* control, bool foldersOnly) {
    // Tested before the lookup, so while the preference is off an attached completer keeps its
    // mode.
    if (!Preferences.AutoComplete || !control) return;
    if (TAutoComplete* attached = FindAutoComplete(control)) {
        attached->SetFoldersOnly(foldersOnly);
        return;
    }
    auto* combo = qobject_cast<QComboBox*>(control);
    const bool editable = combo ? combo->isEditable() : qobject_cast<QLineEdit*>(control) != nullptr;
    if (!editable) return;
    new TAutoComplete(control, foldersOnly);
}
