/*
 * Creates a rules set for a viewer type chosen in a combo box and puts it first in the global
 * rules list. Each showing refills the combo through FormShow, which keeps textRules_ parallel to
 * the items: entry i tells which kind of rules item i needs. OKBtnClick reads that flag, builds
 * the set, hands it to the rules manager and keeps the stored object in NewRules before accepting.
 */
#include "dlgPickHandler.h"

#include "ruleBase.h"
#include "ruleFreeForm.h"
#include "ruleManager.h"
#include "viewManager.h"
#include "zvWindowHelpers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <strings.h>

TPickHandlerDlg::TPickHandlerDlg(QWidget* owner) : QDialog(owner) {
    setWindowTitle(tr("Select Handler"));
    auto* layout = new QVBoxLayout(this);
    HandledByLabel = new QLabel(tr("Handled By:"), this);
    HandledByEdit = new QComboBox(this);
    HandledByEdit->setObjectName("HandledByEdit");
    HandledByEdit->setMinimumWidth(240);
    HandledByLabel->setBuddy(HandledByEdit);
    layout->addWidget(HandledByLabel);
    layout->addWidget(HandledByEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OKBtn = new QPushButton(tr("OK"), this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(tr("Cancel"), this);
    CancelBtn->setObjectName("CancelBtn");
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
}

void TPickHandlerDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TPickHandlerDlg::FormShow() {
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
    HandledByEdit->setFocus();
    HandledByEdit->clear();
    // Cleared together with the combo, because OKBtnClick uses the combo index directly as an
    // index into this vector.
    textRules_.clear();
    HandledByEdit->addItem("File Viewer");
    textRules_.push_back(true);
    // Plug-in rules classes do not cross the plug-in interface: every other
    // viewer type is offered with the plug-in rules.
    if (TZVViewerManager* vm = LoadedViewerManager()) {
        for (int32_t i = 0; i < vm->GetHandlerCount(); ++i) {
            const std::string name = vm->GetHandlerName(i);
            bool listed = false;
            for (int k = 0; k < HandledByEdit->count() && !listed; ++k)
                listed = ::strcasecmp(HandledByEdit->itemText(k).toStdString().c_str(), name.c_str()) == 0;
            // Names are compared without regard to case, and a repeat is skipped before either
            // list grows, so a handler called "file viewer" adds neither an item nor a flag.
            if (listed) continue;
            HandledByEdit->addItem(QString::fromStdString(name));
            textRules_.push_back(false);
        }
    }
    HandledByEdit->setCurrentIndex(0);
    HandledByEdit->setEnabled(true);
}

void TPickHandlerDlg::OKBtnClick() {
    const int index = HandledByEdit->currentIndex();
    // With no current item the index is -1, which must not reach textRules_; the dialog then stays
    // open.
    if (index < 0) return;
    std::unique_ptr<TRules> rules;
    if (textRules_[index]) {
        rules = TFreeForm1Rules().Create();
        rules->SetName("");
        rules->SetFileTypes("*.*");
    } else {
        auto plugin = std::make_unique<TRegulor>();
        const std::string handledBy = HandledByEdit->itemText(index).toStdString();
        plugin->SetName("");
        plugin->SetFileTypes("*.*");
        plugin->SetHandledBy(handledBy);
        // The empty name and "*.*" set above are the fallback when no viewer manager is loaded or
        // no plug-in handler has exactly this name. A match replaces both with the handler's own
        // rules name and masks.
        if (TZVViewerManager* vm = LoadedViewerManager())
            for (int32_t i = 0; i < vm->GetHandlerCount(); ++i)
                if (auto* type = dynamic_cast<TPluginViewerHandler*>(vm->GetHandler(i));
                    type && type->GetName() == handledBy) {
                    plugin->SetName(type->GetRulesName());
                    plugin->SetFileTypes(type->GetFileMasks());
                }
        rules = std::move(plugin);
    }
    TRulesManager& manager = GlobalRulesManager();
    const int32_t at = manager.Add(std::move(rules));
    // Add takes ownership and returns the position it used. The set is then moved to the front, so
    // it has to be fetched again from index 0.
    manager.Move(at, 0);
    NewRules = manager.GetItem(0);
    accept();
}
