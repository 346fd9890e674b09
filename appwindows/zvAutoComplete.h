// Completion of file-system paths in an edit box or the edit part of an
// editable combo box, as the user types: folders only, or files and folders.
#pragma once

#include <QObject>

class QCompleter;
class QFileSystemModel;
class QWidget;

// One per control, a child of the control, so it goes when the control goes.
class TAutoComplete : public QObject {
    Q_OBJECT

public:
    TAutoComplete(QWidget* control, bool foldersOnly);

    QCompleter* Completer() const { return completer_; }
    bool FoldersOnly() const { return foldersOnly_; }
    void SetFoldersOnly(bool on);

private:
    QFileSystemModel* model_;
    QCompleter* completer_;
    bool foldersOnly_;
};

// Attaches completion to a QLineEdit or an editable QComboBox, or changes the
// mode of the one attached. Does nothing while the AutoComplete preference is
// off, nor for other controls.
void EnableAutoComplete(QWidget* control, bool foldersOnly);
// The completion attached to the control; nullptr when none.
TAutoComplete* FindAutoComplete(const QWidget* control);
