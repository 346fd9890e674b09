// "Customize Toolbars": which buttons of each customisable toolbar of a window
// show, large buttons with captions, whether toolbars can be dragged, and the
// classic filter icons of the display-filter bar.
#pragma once

#include <QDialog>
#include <QHash>
#include <QPixmap>
#include <QVector>

#include <functional>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QListWidget;
class QMainWindow;
class QPushButton;
class QToolBar;

// An image index of a filter button in the current set, given in the classic
// set when classic is on, and back: 5..7 <-> 0..2, 8..14 <-> 92..98.
int MapFilterImageIndex(int index, bool classic);

// The action property that holds a button's index in the opener's image list.
inline constexpr const char* kImageIndexProperty = "imageIndex";

class TToolbarConfigDlg : public QDialog {
public:
    // The toolbars of owner whose tag is the customisable one are listed.
    explicit TToolbarConfigDlg(QMainWindow* owner);

    // Set by the opener before showing.
    std::function<void(TToolbarConfigDlg*)> OnToolbarsApplied;
    QVector<QPixmap> ButtonImages;

    // OK and Apply run it.
    void ApplyChanges();

    // Showing fills the dialog; public so a caller may fill before showing.
    void FillFromOwner();
    // The listed toolbars, in order, and the items of the selected one.
    const std::vector<QToolBar*>& Toolbars() const { return toolbars_; }
    const std::vector<QAction*>& ListedItems() const { return listed_; }
    // The visibility the user wants for an item while the dialog is open.
    bool WantedVisible(QAction* item) const { return marks_.value(item, false); }

    QComboBox* ToolbarList;
    QListWidget* ButtonList;
    QCheckBox* BigButtonsEdit;
    QCheckBox* ClassicIcons;
    QComboBox* ToolbarPositions;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* ApplyBtn;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool IsComposite(const QToolBar* bar) const;
    // The configurable block of a composite toolbar.
    std::vector<QAction*> CompositeBlock(QToolBar* bar) const;
    std::vector<QAction*> ItemsOf(QToolBar* bar) const;
    void SelectToolbar(int index);
    void ItemChecked();
    void Changed();
    QPixmap ItemPicture(QAction* item) const;

    QMainWindow* owner_;
    std::vector<QToolBar*> toolbars_;
    std::vector<bool> large_;
    std::vector<QAction*> listed_;
    QHash<QAction*, bool> marks_;
    bool filling_ = false;
    bool filled_ = false;
};
