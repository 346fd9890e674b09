// The FTP pages of the options dialog: FTP, Advanced and Firewall / Proxy.
#include "dlgOptions.h"

#include "dlgCommon.h"

#include "entStreamCache.h"
#include "zvFTPPasswords.h"
#include "zvLog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

// Reads a whole 32-bit number out of a field's text. Blanks at either end are dropped; empty text,
// stray letters or a number outside the range give false. On false, value is left untouched, and
// ApplyFTPPages then keeps the stored timeout or port.
bool ReadInt(const QString& text, int32_t& value) {
    bool ok = false;
    // Parsed in 64 bits so that a number just past the 32-bit range is still read and can be
    // turned away by the next test: "2147483648" parses, then fails against INT32_MAX instead of
    // wrapping to a negative value.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX) return false;
    value = int32_t(v);
    return true;
}

} // namespace

// Makes and wires the controls of three pages; their values come later, from LoadFTPPages. Several
// signals lead to EnableFTPControls, which reads controls of more than one page, so no connected
// signal may fire before the last block here has run.
void TOptionsDlg::BuildFTP() {
    auto changed = [this] { SomethingChanged(); };
    // FTP
    {
        QWidget* page = Page(PageIndex("tsFTPPage"));
        auto* layout = new QGridLayout(page);
        auto* top = new QFormLayout;
        auto* cacheRow = new QHBoxLayout;
        LocalCacheEdit = new QLineEdit(page);
        AcceptDigitsOnly(LocalCacheEdit);
        cacheRow->addWidget(LocalCacheEdit);
        cacheRow->addWidget(new QLabel("KBytes", page));
        auto* cacheLabel = new QLabel("Local &Cache:", page);
        cacheLabel->setBuddy(LocalCacheEdit);
        top->addRow(cacheLabel, cacheRow);
        EMailEdit = new QLineEdit(page);
        top->addRow("Your email address (for anonymous logins):", EMailEdit);
        auto* timeoutRow = new QHBoxLayout;
        FTPTimeoutEdit = new QLineEdit(page);
        timeoutRow->addWidget(FTPTimeoutEdit);
        timeoutRow->addWidget(new QLabel("seconds", page));
        top->addRow("Read Timeout:", timeoutRow);
        layout->addLayout(top, 0, 0, 1, 2);
        // textChanged also fires for setText, so filling these two fields in LoadFTPPages calls
        // SomethingChanged as well. The proxy fields further down use textEdited, which only the
        // user's own editing sets off.
        for (QLineEdit* e : {LocalCacheEdit, EMailEdit})
            connect(e, &QLineEdit::textChanged, this, changed);
        auto* boxes = new QVBoxLayout;
        DetailedMDTMEdit = new QCheckBox("Fetch Timestamps", page);
        AutoReconnectEdit = new QCheckBox("Auto &Reconnect", page);
        StripVMSVersionsEdit = new QCheckBox("Hide &VMS version numbers", page);
        FTPUseCompressionEdit = new QCheckBox("Use Compression (MODE Z)", page);
        for (QCheckBox* b : {DetailedMDTMEdit, AutoReconnectEdit, StripVMSVersionsEdit, FTPUseCompressionEdit}) {
            boxes->addWidget(b);
            connect(b, &QCheckBox::toggled, this, changed);
        }
        layout->addLayout(boxes, 1, 0);
        // Builds a captioned box with one radio button per name and hands back the box and its
        // buttons in the order given. The buttons share the box as parent, and Qt makes sibling
        // radio buttons exclude one another, so each box is a choice of its own. One click sends
        // toggled twice, for the button going off and the one going on.
        auto radios = [&](const char* caption, std::initializer_list<const char*> names, QWidget* parent) {
            auto* g = new QGroupBox(caption, parent);
            auto* l = new QVBoxLayout(g);
            std::vector<QRadioButton*> list;
            for (const char* n : names) {
                auto* b = new QRadioButton(n, g);
                l->addWidget(b);
                connect(b, &QRadioButton::toggled, this, changed);
                list.push_back(b);
            }
            return std::pair(g, list);
        };
        auto [transfer, types] = radios("&Transfer Type", {"Binary", "ASCII", "Auto"}, page);
        ftpBinaryEdit = types[0];
        ftpASCIIEdit = types[1];
        ftpAutoEdit = types[2];
        // The cast holds because the helper above gives its box a QVBoxLayout; a change of layout
        // there must be followed here.
        auto* transferLayout = static_cast<QVBoxLayout*>(transfer->layout());
        transferLayout->addWidget(new QLabel("Send as ASCII:", transfer));
        AsASCIIList = new QListWidget(transfer);
        AsASCIIList->setMaximumHeight(90);
        transferLayout->addWidget(AsASCIIList);
        auto* addRow = new QHBoxLayout;
        AsASCIIEdit = new QLineEdit(transfer);
        AsASCIIEdit->setMinimumWidth(70);
        AsASCIIAddBtn = new QPushButton("Add", transfer);
        AsASCIIRemoveBtn = new QPushButton("Remove", transfer);
        addRow->addWidget(AsASCIIEdit, 1);
        addRow->addWidget(AsASCIIAddBtn);
        addRow->addWidget(AsASCIIRemoveBtn);
        transferLayout->addLayout(addRow);
        // ASCII transfers turn line ends into the other side's: a file whose
        // lines end in CR LF arrives changed.
        auto* asciiNote = new QLabel("ASCII transfers change the line ends of files whose lines end in CR LF; "
                                     "Binary keeps every byte.",
                                     transfer);
        asciiNote->setObjectName("ASCIINote");
        asciiNote->setWordWrap(true);
        transferLayout->addWidget(asciiNote);
        layout->addWidget(transfer, 1, 1, 2, 1);
        // Typing a mask or picking a row decides whether Add and Remove can be used, so both
        // signals recompute the enabling without marking the dialog as changed.
        connect(AsASCIIEdit, &QLineEdit::textChanged, this, [this] { EnableFTPControls(); });
        connect(AsASCIIList, &QListWidget::currentRowChanged, this, [this] { EnableFTPControls(); });
        // The list widget itself holds the masks until ApplyFTPPages reads them back, so adding or
        // removing one changes no preference yet. Clearing the field afterwards fires textChanged,
        // which turns the Add button off again.
        connect(AsASCIIAddBtn, &QPushButton::clicked, this, [this] {
            if (AsASCIIEdit->text().isEmpty()) return;
            AsASCIIList->addItem(AsASCIIEdit->text());
            AsASCIIEdit->clear();
            SomethingChanged();
        });
        connect(AsASCIIRemoveBtn, &QPushButton::clicked, this, [this] {
            // takeItem hands the item over to the caller, so it must be deleted here. With no
            // current row it returns null, and deleting null does nothing.
            delete AsASCIIList->takeItem(AsASCIIList->currentRow());
            SomethingChanged();
        });
        auto [links, linkButtons] = radios("&Link Resolution", {"Simple", "Fast", "Complete"}, page);
        // The first two buttons swap places because the captions are not in the order of the
        // stored values: a stored 0 has to check "Fast", the second button on screen.
        LinkResolution = {linkButtons[1], linkButtons[0], linkButtons[2]}; // by value: fast 0, simple 1, complete 2
        auto [names, nameButtons] = radios("&Filename Conversion", {"Don't Change", "lower case", "UPPER CASE"}, page);
        NameMangling = {nameButtons[0], nameButtons[1], nameButtons[2]};
        auto* lower = new QHBoxLayout;
        lower->addWidget(links);
        lower->addWidget(names);
        layout->addLayout(lower, 2, 0);
        layout->setRowStretch(3, 1);
    }
    // Advanced
    {
        QWidget* page = Page(PageIndex("tsFTPAdvancedPage"));
        auto* layout = new QVBoxLayout(page);
        auto* list = new QGroupBox("LIST Options", page);
        auto* listLayout = new QVBoxLayout(list);
        const char* opts[] = {"Force Long Format [-l]", "Show Hidden [-a]", "Complete Time [-T]", "Resolve Links [-L]",
                              "Recursive [-R]"};
        // The position of an option is its bit number in ListOpts: "-l" is 1, "-a" is 2, "-T" is
        // 4, "-L" is 8 and "-R" is 16. Reordering the captions would change the meaning of stored
        // settings.
        for (size_t k = 0; k < 5; ++k) {
            ListOptsEdit[k] = new QCheckBox(opts[k], list);
            listLayout->addWidget(ListOptsEdit[k]);
            connect(ListOptsEdit[k], &QCheckBox::toggled, this, changed);
        }
        layout->addWidget(list);
        auto* library = new QGroupBox("FTP Library", page);
        auto* libraryLayout = new QHBoxLayout(library);
        FTPLibraryEdit = new QComboBox(library);
        FTPLibraryEdit->addItems({"SmartFTP", "Indy 9"});
        libraryLayout->addWidget(FTPLibraryEdit);
        libraryLayout->addStretch(1);
        // activated fires only for a choice made by the user, so setCurrentIndex in LoadFTPPages
        // does not count as a change.
        connect(FTPLibraryEdit, &QComboBox::activated, this, changed);
        layout->addWidget(library);
        layout->addStretch(1);
    }
    // Firewall / Proxy
    {
        QWidget* page = Page(PageIndex("tsFirewallPage"));
        auto* layout = new QVBoxLayout(page);
        PASVModeEdit = new QCheckBox("&Passive Mode", page);
        UseFirewallEdit = new QCheckBox("Use &Firewall", page);
        layout->addWidget(PASVModeEdit);
        layout->addWidget(UseFirewallEdit);
        for (QCheckBox* b : {PASVModeEdit, UseFirewallEdit})
            connect(b, &QCheckBox::toggled, this, changed);
        auto* form = new QFormLayout;
        ProxyHostEdit = new QLineEdit(page);
        ProxyPortEdit = new QLineEdit(page);
        AcceptDigitsOnly(ProxyPortEdit);
        ProxyUsernameEdit = new QLineEdit(page);
        ProxyPasswordEdit = new QLineEdit(page);
        ProxyPasswordEdit->setEchoMode(QLineEdit::Password);
        form->addRow("&Host Name:", ProxyHostEdit);
        form->addRow("Port:", ProxyPortEdit);
        form->addRow("Username:", ProxyUsernameEdit);
        form->addRow("Password:", ProxyPasswordEdit);
        for (QLineEdit* e : {ProxyHostEdit, ProxyPortEdit, ProxyUsernameEdit, ProxyPasswordEdit})
            connect(e, &QLineEdit::textEdited, this, changed);
        layout->addLayout(form);
        auto* types = new QGroupBox("Firewall Type", page);
        auto* typesLayout = new QGridLayout(types);
        const char* names[] = {"Transparent",     "USER user@hostname", "SITE hostname",
                               "OPEN hostname",   "USER user@proxyID@hostname", "SOCKS 4",
                               "SOCKS 4A",        "SOCKS 5",            "USER/PASS/ACCT"};
        // The position in names is the stored ProxyType less one, so the order must stay. The grid
        // fills downwards, five to a column: k = 5, "SOCKS 4", lands in row 0 of column 1, and k =
        // 8 in row 3 of it.
        for (int k = 0; k < 9; ++k) {
            ProxyTypeEdit[size_t(k)] = new QRadioButton(names[k], types);
            typesLayout->addWidget(ProxyTypeEdit[size_t(k)], k % 5, k / 5);
            connect(ProxyTypeEdit[size_t(k)], &QRadioButton::toggled, this, changed);
        }
        layout->addWidget(types);
        ClearFTPPasswordsBtn = new QPushButton("Clear Passwords", page);
        ClearFTPPasswordsBtn->setToolTip("Clear saved FTP passwords");
        auto* row = new QHBoxLayout;
        row->addWidget(ClearFTPPasswordsBtn);
        row->addStretch(1);
        layout->addLayout(row);
        layout->addStretch(1);
        connect(ClearFTPPasswordsBtn, &QPushButton::clicked, this, [] {
            if (ShowMessageDlg("Clear all saved FTP passwords?", mtConfirmation, mbYes | mbNo) != mrYes) return;
            // At once, whatever becomes of the rest of the dialog.
            try {
                ClearSavedFTPPasswords();
            } catch (const std::exception& e) {
                ShowExceptionMessage(e);
            }
        });
    }
}

// Copies the preferences into the controls. Several of these calls fire the signals wired in
// BuildFTP, so handlers run while the pages are only partly filled and must cope with that.
void TOptionsDlg::LoadFTPPages() {
    const TZVPreferences& p = Preferences;
    // Shown in KBytes but stored in bytes; ApplyFTPPages multiplies by 1024 again. A stored
    // 1048576 shows as 1024.
    LocalCacheEdit->setText(QString::number(p.StreamCacheSize / 1024));
    EMailEdit->setText(QString::fromStdString(p.EMail));
    DetailedMDTMEdit->setChecked(p.DetailedTimestamps);
    AutoReconnectEdit->setChecked(p.AutoReconnect);
    StripVMSVersionsEdit->setChecked(p.FTPStripVMSVersions);
    FTPTimeoutEdit->setText(QString::number(p.Timeout));
    FTPUseCompressionEdit->setChecked(p.UseCompression);
    (p.TransferType == 0 ? ftpBinaryEdit : p.TransferType == 1 ? ftpASCIIEdit : ftpAutoEdit)->setChecked(true);
    AsASCIIList->clear();
    for (int32_t i = 0; i < p.ASCIIMasks.Count(); ++i)
        AsASCIIList->addItem(QString::fromStdString(Preferences.ASCIIMasks.GetMaskTexts()[size_t(i)]));
    // A stored value of 3 or more has no button and would index past the array, so it checks
    // nothing; ApplyFTPPages stores 0 if no button is checked by then.
    if (p.LinkResolution < 3) LinkResolution[p.LinkResolution]->setChecked(true);
    if (p.NameMangling < 3) NameMangling[p.NameMangling]->setChecked(true);

    for (size_t k = 0; k < 5; ++k)
        ListOptsEdit[k]->setChecked(p.ListOpts & (1 << k));
    FTPLibraryEdit->setCurrentIndex(p.UseIndy9 ? 1 : 0);

    PASVModeEdit->setChecked(p.PASVMode);
    UseFirewallEdit->setChecked(p.UseFirewall);
    ProxyHostEdit->setText(QString::fromStdString(p.ProxyHost));
    ProxyPortEdit->setText(QString::number(p.ProxyPort));
    ProxyUsernameEdit->setText(QString::fromStdString(p.ProxyUsername));
    ProxyPasswordEdit->setText(QString::fromStdString(p.ProxyPassword));
    // Stored types run from 1 to 9 and the buttons from 0 to 8, so type 8 checks button 7, "SOCKS
    // 5". Type 0 means that none was chosen and checks nothing.
    if (p.ProxyType >= 1 && p.ProxyType <= 9) ProxyTypeEdit[size_t(p.ProxyType - 1)]->setChecked(true);
}

// Works out from the controls' present state which FTP controls can be used. It changes no values,
// so it may be called at any time once the pages are built; EnableControls calls it too.
void TOptionsDlg::EnableFTPControls() {
    const bool autoType = ftpAutoEdit->isChecked();
    // Read before setEnabled below changes it; otherwise the comparison that decides on the
    // repaint would find no difference.
    const bool wasEnabled = AsASCIIList->isEnabled();
    AsASCIIList->setEnabled(autoType);
    AsASCIIEdit->setEnabled(autoType);
    AsASCIIAddBtn->setEnabled(autoType && !AsASCIIEdit->text().isEmpty());
    AsASCIIRemoveBtn->setEnabled(autoType && AsASCIIList->currentRow() >= 0);
    if (wasEnabled != autoType) AsASCIIList->viewport()->update();
    // Compression is offered only with the first library entry. The check mark stays while the box
    // is disabled, and ApplyFTPPages stores it as it stands.
    FTPUseCompressionEdit->setEnabled(FTPLibraryEdit->currentIndex() == 0);
    const bool firewall = UseFirewallEdit->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(ProxyHostEdit), static_cast<QWidget*>(ProxyPortEdit),
                       static_cast<QWidget*>(ProxyUsernameEdit), static_cast<QWidget*>(ProxyPasswordEdit)})
        w->setEnabled(firewall);
    for (QRadioButton* b : ProxyTypeEdit)
        b->setEnabled(firewall);
}

// Copies the controls back into Preferences. Text that is no number never stops the apply: the
// cache size falls back to its default, while the timeout and port keep their stored values.
void TOptionsDlg::ApplyFTPPages() {
    TZVPreferences& p = Preferences;
    const QString cache = LocalCacheEdit->text().trimmed();
    // The upper limit in the test below keeps the product within 32 bits: 2097151 KBytes gives
    // 2147482624 bytes, while 2097152 would overflow and so takes the default size. An empty field
    // means a size of 0.
    int32_t kbytes = 0;
    if (cache.isEmpty())
        p.StreamCacheSize = 0;
    else if (ReadInt(cache, kbytes) && kbytes >= 0 && kbytes <= INT32_MAX / 1024)
        p.StreamCacheSize = kbytes * 1024;
    else
        p.StreamCacheSize = DefaultStreamCacheSize;
    ::StreamCacheSize = p.StreamCacheSize;
    p.EMail = EMailEdit->text().toStdString();
    p.DetailedTimestamps = DetailedMDTMEdit->isChecked();
    p.AutoReconnect = AutoReconnectEdit->isChecked();
    p.FTPStripVMSVersions = StripVMSVersionsEdit->isChecked();
    int32_t timeout = 0;
    if (ReadInt(FTPTimeoutEdit->text(), timeout)) p.Timeout = timeout;
    p.UseCompression = FTPUseCompressionEdit->isChecked();

    // The same numbers as in LoadFTPPages: 0 binary, 1 ASCII, 2 auto. ASCII is also the result
    // when no button is checked.
    const uint8_t type = ftpAutoEdit->isChecked() ? 2 : ftpBinaryEdit->isChecked() ? 0 : 1;
    TStringList masks;
    for (int i = 0; i < AsASCIIList->count(); ++i)
        masks.push_back(AsASCIIList->item(i)->text().toStdString());
    const TStringList& stored = p.ASCIIMasks.GetMaskTexts();
    // The new rules are compared with the stored ones before either is overwritten further down;
    // after that the change could no longer be seen and old copies would stay in the cache.
    bool differ = type != p.TransferType || masks.size() != stored.size();
    // Looks up each stored mask anywhere in the new list, so order does not matter: "*.c", "*.txt"
    // against "*.txt", "*.c" is no change and the cache is kept.
    for (size_t i = 0; i < stored.size() && !differ; ++i)
        differ = std::find(masks.begin(), masks.end(), stored[i]) == masks.end();
    // Copies fetched under the old transfer rules are stale.
    if (differ) StreamCache().Clear();
    p.TransferType = type;
    p.ASCIIMasks.Clear();
    for (const std::string& m : masks)
        p.ASCIIMasks.AddMaskText(m);
    // The arrays are in order of stored value, so the index of the checked button is the value to
    // store.
    for (uint8_t k = 0; k < 3; ++k) {
        if (LinkResolution[k]->isChecked()) p.LinkResolution = k;
        if (NameMangling[k]->isChecked()) p.NameMangling = k;
    }
    // With no button checked, the loop above leaves the old number in place. That happens when the
    // stored value had no button, so it is replaced by 0 here.
    if (!std::any_of(LinkResolution.begin(), LinkResolution.end(), [](auto* b) { return b->isChecked(); }))
        p.LinkResolution = 0;
    if (!std::any_of(NameMangling.begin(), NameMangling.end(), [](auto* b) { return b->isChecked(); }))
        p.NameMangling = 0;

    // Gathers the boxes into bits again: "-l" and "-L" checked give 1 + 8 = 9. The field is
    // rebuilt from zero, so a bit without a box is dropped.
    uint8_t opts = 0;
    for (size_t k = 0; k < 5; ++k)
        if (ListOptsEdit[k]->isChecked()) opts |= uint8_t(1 << k);
    p.ListOpts = opts;
    // One FTP client serves both choices: the choice is only kept.
    p.UseIndy9 = FTPLibraryEdit->currentIndex() == 1;

    p.PASVMode = PASVModeEdit->isChecked();
    p.UseFirewall = UseFirewallEdit->isChecked();
    p.ProxyHost = ProxyHostEdit->text().toStdString();
    int32_t port = 0;
    if (ReadInt(ProxyPortEdit->text(), port)) p.ProxyPort = port;
    p.ProxyUsername = ProxyUsernameEdit->text().toStdString();
    p.ProxyPassword = ProxyPasswordEdit->text().toStdString();
    // Starts from 0, so that having no button checked is stored as such; the loop then stores the
    // index of the checked button plus one, the reverse of LoadFTPPages.
    p.ProxyType = 0;
    for (uint8_t k = 0; k < 9; ++k)
        if (ProxyTypeEdit[k]->isChecked()) p.ProxyType = uint8_t(k + 1);
}
