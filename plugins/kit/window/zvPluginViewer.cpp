/*
 * Connects one plug-in library to its host by handing out records of function pointers and routing
 * calls made through them to the plug-in's definition, forms and option pages. The definition is
 * registered first, then the plug-in record settles the interface version that the viewer record
 * repeats, and the load-done call fetches the host's services before settings are read. All of
 * this shares one state object per library. Windows cross the boundary as untyped handles that are
 * looked up in the list of open forms. Exceptions stop at the boundary: they end in a message box,
 * or on standard error for comparisons, and the host gets a neutral result.
 */
#include "zvPluginViewer.h"

#include "zvExceptions.h"
#include "zvPluginBase.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <new>
#include <system_error>
#include <typeinfo>
#include <utility>

namespace {

// Module state, one per plug-in library.
struct TKitState {
    const TPluginDefinition& (*definition)() = nullptr;
    // A viewer record requested before any version was negotiated carries this value.
    uint32_t accepted = ZV_PLUGIN_VERSION_2_4;
    // The three records are built on first request and owned here. The host receives raw pointers,
    // which stay valid as long as this state does.
    std::unique_ptr<TPluginInfoRec> info;
    std::unique_ptr<TPropertiesInfoRec> properties;
    std::unique_ptr<TViewerInfoRec> viewer;
    // Both service tables belong to the host and are never freed here. They stay null until
    // KitOnLoadDone runs.
    const TFileServicesRec* files = nullptr;
    const TSettingsServicesRec* settings = nullptr;
    ZVWindow appWindow = nullptr;
    // The list does not own its forms: PluginCreateViewer adds them and the form's destructor
    // takes them out.
    std::vector<TViewerForm*> forms; // in creation order
    // Indexed by page number. A QPointer turns null by itself when a parent widget deletes the
    // page, so the slot can then be used again.
    std::vector<QPointer<TPropertySheet>> pages;
    TPluginBoxPresenter boxes;

    ~TKitState() {
        // Library finalisation: windows the host never freed go with the
        // library's code, while there is still an application to free them in.
        if (!QCoreApplication::instance()) return;
        for (auto& page : pages)
            delete page.data();
        // The list is emptied into a local first, because each form's destructor erases from the
        // shared list and would otherwise upset this loop.
        const std::vector<TViewerForm*> open = std::exchange(forms, {});
        for (TViewerForm* form : open)
            delete form;
    }
};

TKitState& Kit() {
    // Built on the first call, so the state is ready even if another source file needs it during
    // its static initialisation.
    static TKitState state;
    return state;
}

const TPluginDefinition& Definition() {
    // Before registration callers get this empty definition, which spares them a null check.
    static const TPluginDefinition none;
    return Kit().definition ? Kit().definition() : none;
}

// Every entry: no exception leaves the library; the user sees it and the
// host gets the neutral value.
template <class R, class F> R GuardEntry(R neutral, F&& fn) noexcept {
    try {
        return fn();
    } catch (const std::exception& e) {
        // Showing the box can throw as well. That second exception is swallowed, since letting it
        // out of a noexcept function would end the process.
        try {
            ShowPluginBox(TPluginBox::Warning, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            ShowPluginBox(TPluginBox::Warning, "Unknown exception");
        } catch (...) {
        }
    }
    return neutral;
}

template <class F> void GuardVoid(F&& fn) noexcept {
    GuardEntry(0, [&] {
        fn();
        return 0;
    });
}

// The last form with that window; nullptr for a window that is not ours.
// The handle is only compared, never followed.
TViewerForm* FindViewerForm(ZVWindow window) {
    auto& forms = Kit().forms;
    for (auto it = forms.rbegin(); it != forms.rend(); ++it)
        if (static_cast<ZVWindow>(static_cast<QWidget*>(*it)) == window) return *it;
    return nullptr;
}

void PluginAbout() noexcept {
    GuardVoid([] { ShowAboutBox(nullptr); });
}

// ---- Option pages ----------------------------------------------------------------------

int32_t PluginPageCount() noexcept {
    return GuardEntry(0, [] { return static_cast<int32_t>(Definition().Pages.size()); });
}

ZVWindow PluginCreatePage(ZVWindow parent, int32_t index) noexcept {
    return GuardEntry<ZVWindow>(nullptr, [&]() -> ZVWindow {
        const auto& makers = Definition().Pages;
        if (index < 0 || index >= static_cast<int32_t>(makers.size())) return nullptr;
        auto& pages = Kit().pages;
        // The slots grow to the number of page makers on first use, so later calls can index them
        // directly.
        if (pages.size() < makers.size()) pages.resize(makers.size());
        if (pages[index]) {
            ShowPluginBox(TPluginBox::Error, "Property Sheet " + std::to_string(index) + " already exists!");
            return nullptr;
        }
        // Until release at the end, the smart pointer deletes the page if any step in between
        // throws.
        std::unique_ptr<TPropertySheet> page(makers[index]());
        if (!page) return nullptr;
        auto* parentWidget = static_cast<QWidget*>(parent);
        page->setParent(parentWidget);
        if (parentWidget) {
            // The filter only sees later resizes of the parent, so the first size is set by hand
            // on the next line.
            parentWidget->installEventFilter(page.get());
            page->setGeometry(parentWidget->rect());
        }
        // Qt hides a widget when its parent changes, so the page has to be shown explicitly.
        page->setVisible(true);
        pages[index] = page.get();
        return static_cast<QWidget*>(page.release());
    });
}

void PluginApplyPages() noexcept {
    GuardVoid([] {
        // The order matters: the pages first hand over what the user entered, then the settings
        // are saved, and only then do open forms take them up.
        for (auto& page : Kit().pages)
            if (page) page->ApplySettings();
        if (Definition().SaveSettings) Definition().SaveSettings();
        // Looping over a copy keeps the iteration valid if applying settings adds a form to the
        // shared list.
        for (TViewerForm* form : std::vector<TViewerForm*>(Kit().forms))
            form->ApplySettings();
    });
}

void PluginFreePage(int32_t index) noexcept {
    GuardVoid([&] {
        auto& pages = Kit().pages;
        if (index < 0 || index >= static_cast<int32_t>(pages.size()) || !pages[index]) return;
        delete pages[index].data();
        pages[index] = nullptr;
    });
}

// ---- Viewer entries --------------------------------------------------------------------

ZVWindow PluginCreateViewer() noexcept {
    return GuardEntry<ZVWindow>(nullptr, []() -> ZVWindow {
        TKitState& kit = Kit();
        if (kit.viewer && kit.viewer->AppWindow != kit.appWindow) kit.appWindow = kit.viewer->AppWindow;
        if (!Definition().CreateForm) return nullptr;
        // A half-made form is freed by its owner here.
        std::unique_ptr<TViewerForm> form(Definition().CreateForm());
        if (!form) return nullptr;
        // The form is listed while the smart pointer still owns it: if push_back throws, the form
        // is deleted rather than leaked.
        kit.forms.push_back(form.get());
        return static_cast<QWidget*>(form.release());
    });
}

void PluginShowViewer(ZVWindow window) noexcept {
    GuardVoid([&] {
        if (TViewerForm* form = FindViewerForm(window)) form->show();
    });
}

int32_t PluginCloseViewer(ZVWindow window) noexcept {
    return GuardEntry(-1, [&] {
        TViewerForm* form = FindViewerForm(window);
        if (!form) return -1;
        form->close();
        // close() runs closeEvent synchronously, and Closed is set only if CanClose agreed. So 0
        // means the form refused, while -1 means it is closed or the window is unknown.
        return form->Closed ? -1 : 0;
    });
}

void PluginFreeViewer(ZVWindow window) noexcept {
    GuardVoid([&] {
        // The form leaves the open-viewer list as it goes.
        delete FindViewerForm(window);
    });
}

uint16_t PluginGetCapabilities() noexcept {
    return ZV_VC_LOCAL_FILES | ZV_VC_HOST_FILES;
}

void PluginCheckForChanges(ZVWindow window) noexcept {
    GuardVoid([&] {
        TViewerForm* form = FindViewerForm(window);
        if (!form) return;
        // A form in the background only remembers the request; changeEvent carries it out once the
        // window becomes active.
        if (form->isActiveWindow())
            form->CheckFiles();
        else
            form->CheckPending = true;
    });
}

int32_t PluginGetViewerPropertyAll(ZVWindow window, int32_t property) noexcept {
    return GuardEntry(0, [&] {
        // When the definition does not route properties, no form is looked up and the host reads
        // 0. The setters drop the value in the same way.
        TViewerForm* form = Definition().RoutesProperties ? FindViewerForm(window) : nullptr;
        return form ? form->GetReadOnlyAll(property) : 0;
    });
}

void PluginSetViewerPropertyAll(ZVWindow window, int32_t property, int32_t value) noexcept {
    GuardVoid([&] {
        TViewerForm* form = Definition().RoutesProperties ? FindViewerForm(window) : nullptr;
        if (form) form->SetReadOnlyAll(property, value);
    });
}

int32_t PluginGetViewerProperty(ZVWindow window, int32_t property, int32_t side) noexcept {
    return GuardEntry(0, [&] {
        TViewerForm* form = Definition().RoutesProperties ? FindViewerForm(window) : nullptr;
        return form ? form->GetReadOnly(property, side) : 0;
    });
}

void PluginSetViewerProperty(ZVWindow window, int32_t property, int32_t side, int32_t value) noexcept {
    GuardVoid([&] {
        TViewerForm* form = Definition().RoutesProperties ? FindViewerForm(window) : nullptr;
        if (form) form->SetReadOnly(property, side, value);
    });
}

void PluginOpenFiles(ZVWindow window, uint16_t mode, int32_t count, const char* const* names,
                     uint16_t firstDiffCode) noexcept {
    GuardVoid([&] {
        TViewerForm* form = FindViewerForm(window);
        // Files are loaded only into a visible form, so the host must call ShowViewer before
        // OpenFiles.
        if (!form || !form->isVisible()) return;
        // Absent or null names become empty strings: with a count of 1, only the left side gets a
        // name.
        const std::string left = count > 0 && names && names[0] ? names[0] : "";
        const std::string right = count > 1 && names && names[1] ? names[1] : "";
        const uint16_t code = Definition().PassesFirstDiffCode ? firstDiffCode : ZV_OPEN_AT_TOP;
        form->LoadFiles(left, right, code, mode == ZV_OM_LOCAL_FILES);
    });
}

void* PluginGetFiles(ZVWindow window) noexcept {
    return GuardEntry<void*>(nullptr, [&] {
        TViewerForm* form = FindViewerForm(window);
        // An unknown window still yields a block of two strings, both empty, so the host reads the
        // same layout either way.
        return form ? StringsToBlock({form->LeftName, form->RightName}) : StringsToBlock({"", ""});
    });
}

// Runs on the host's worker threads, where no window may be made: a failure
// goes to standard error and the pair stays unknown.
uint16_t PluginCompareFiles(const char* left, const char* right, uint16_t mode, int32_t* percentOut,
                            const int32_t* cancelIn) noexcept {
    try {
        TQCProgress progress(percentOut, cancelIn);
        return Definition().CompareFiles(left ? left : "", right ? right : "", mode == ZV_OM_LOCAL_FILES,
                                         progress);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", Definition().Name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: Unknown exception\n", Definition().Name.c_str());
    }
    return ZV_PCR_UNKNOWN;
}

std::string ModuleFileName() {
    Dl_info info{};
    // Any address inside this library would do; dladdr reports the file that contains it.
    if (::dladdr(reinterpret_cast<void*>(&PluginAbout), &info) && info.dli_fname) {
        const std::string path = info.dli_fname;
        // "/opt/kit/libkit.so" gives "libkit.so". With no slash, npos + 1 wraps round to 0 and the
        // whole name is kept.
        return path.substr(path.find_last_of('/') + 1);
    }
    return Definition().Name;
}

} // namespace

void* PluginModuleHandle() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&PluginAbout), &info) || !info.dli_fname) return nullptr;
    // The library is loaded: this only looks up its handle, and drops the
    // reference the look-up took.
    void* handle = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle;
}

namespace {

// "2.5" -> "2.5.0.0".
std::string FourPartVersion(const std::string& text) {
    int parts[4] = {};
    std::sscanf(text.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

} // namespace

// ---- Forms -----------------------------------------------------------------------------

TViewerForm::TViewerForm() : QWidget(nullptr, Qt::Window) {}

TViewerForm::~TViewerForm() {
    auto& forms = Kit().forms;
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
}

const TViewerInfoRec& TViewerForm::Host() {
    // Its callbacks are null, so callers test one before calling it, as closeEvent does.
    static const TViewerInfoRec none{};
    return Kit().viewer ? *Kit().viewer : none;
}

void TViewerForm::Guarded(const std::function<void()>& handler) {
    // Qt does not support exceptions passing through its event loop, so handlers run in here.
    // Unlike the host entries, this reports an error rather than a warning, with module details
    // for system-level failures.
    try {
        handler();
    } catch (const std::exception& e) {
        ShowPluginException(e);
    } catch (...) {
        ShowPluginBox(TPluginBox::Error, "Unknown exception");
    }
}

void TViewerForm::closeEvent(QCloseEvent* event) {
    // Starting from false means that a CanClose that throws keeps the window open.
    bool may = false;
    Guarded([&] { may = CanClose(); });
    if (!may) {
        event->ignore();
        return;
    }
    event->accept();
    // A closed form can receive another close event, yet the host is told once. Closed is set
    // before the callback, so a close made from inside it does not notify again.
    const bool first = !Closed;
    Closed = true;
    if (first && Host().ViewerClosed) Host().ViewerClosed(static_cast<QWidget*>(this));
}

void TViewerForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && CheckPending) {
        // Cleared before the check: a box shown by CheckFiles can reactivate this window when it
        // goes, which would start the check again.
        CheckPending = false;
        Guarded([this] { CheckFiles(); });
    }
}

TPropertySheet::TPropertySheet() : QWidget(nullptr) {
    setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
}

void TPropertySheet::PageChanged() {
    const auto& props = Kit().properties;
    if (props && props->PageChanged) props->PageChanged();
}

bool TPropertySheet::eventFilter(QObject* watched, QEvent* event) {
    // The page fills its parent, whatever size the options dialog gives it.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

// ---- Boxes and exception reports -------------------------------------------------------

void SetPluginBoxPresenter(TPluginBoxPresenter presenter) {
    // An empty presenter brings back the standard message boxes.
    Kit().boxes = std::move(presenter);
}

void ShowPluginBox(TPluginBox kind, const std::string& text) {
    if (Kit().boxes) {
        Kit().boxes(kind, text);
        return;
    }
    const QString title = QString::fromStdString(Definition().Name);
    const QString message = QString::fromStdString(text);
    switch (kind) {
    case TPluginBox::Warning:
        QMessageBox::warning(QApplication::activeWindow(), title, message);
        break;
    case TPluginBox::Error:
        QMessageBox::critical(QApplication::activeWindow(), title, message);
        break;
    case TPluginBox::Information:
        QMessageBox::information(QApplication::activeWindow(), title, message);
        break;
    }
}

std::string FormatExceptionReport(const std::exception& e) {
    const bool systemLevel =
        dynamic_cast<const EOSError*>(&e) || dynamic_cast<const std::system_error*>(&e) ||
        dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const std::bad_cast*>(&e);
    if (!systemLevel) return e.what();
    return ModuleFileName() + " v" + FourPartVersion(Definition().VersionText) + "\n" + e.what();
}

void ShowPluginException(const std::exception& e) {
    ShowPluginBox(TPluginBox::Error, FormatExceptionReport(e));
}

const TFileServicesRec* PluginFileServices() {
    return Kit().files;
}

const TSettingsServicesRec* PluginSettingsServices() {
    return Kit().settings;
}

const TPluginDefinition& PluginDefinition() {
    return Definition();
}

// ---- Exports ---------------------------------------------------------------------------

void KitRegisterDefinition(const TPluginDefinition& (*definition)()) {
    Kit().definition = definition;
}

TPluginInfoRec* KitGetPluginInfo(uint32_t minVersion, uint32_t maxVersion) noexcept {
    return GuardEntry<TPluginInfoRec*>(nullptr, [&]() -> TPluginInfoRec* {
        TKitState& kit = Kit();
        // Once negotiation has succeeded, later calls return the same record and ignore their
        // version range. A failed one stores nothing, so the host may try another range.
        if (kit.info) return kit.info.get();
        const uint32_t version = NegotiateInterfaceVersion(minVersion, maxVersion);
        if (!version) return nullptr;
        kit.accepted = version;
        auto info = std::make_unique<TPluginInfoRec>();
        info->InterfaceVersion = version;
        info->Reserved = 4;
        // The record keeps pointers into the definition's strings, so the definition must outlive
        // it and those strings must not change.
        info->Name = Definition().Name.c_str();
        info->Company = Definition().Company.c_str();
        info->VersionText = Definition().VersionText.c_str();
        info->Flags = ZV_PLUGIN_HAS_VIEWERS;
        info->About = PluginAbout;
        // Stored only when completely filled; an exception earlier leaves nothing behind and the
        // next call builds it afresh.
        kit.info = std::move(info);
        return kit.info.get();
    });
}

TPropertiesInfoRec* KitGetPropertiesInfo() noexcept {
    return GuardEntry<TPropertiesInfoRec*>(nullptr, [] {
        TKitState& kit = Kit();
        if (!kit.properties) {
            auto rec = std::make_unique<TPropertiesInfoRec>();
            rec->PageCount = PluginPageCount;
            rec->CreatePage = PluginCreatePage;
            rec->ApplyPages = PluginApplyPages;
            rec->FreePage = PluginFreePage;
            kit.properties = std::move(rec);
        }
        return kit.properties.get();
    });
}

TViewerInfoRec* KitGetViewerInfo(int32_t index) noexcept {
    return GuardEntry<TViewerInfoRec*>(nullptr, [&]() -> TViewerInfoRec* {
        if (index != 0) return nullptr;
        TKitState& kit = Kit();
        if (kit.viewer) return kit.viewer.get();
        const TPluginDefinition& d = Definition();
        auto rec = std::make_unique<TViewerInfoRec>();
        // The record is built once, so the plug-in record has to be requested first for the
        // negotiated version to appear here.
        rec->Version = kit.accepted;
        rec->Size = sizeof(TViewerInfoRec);
        rec->Name = d.Name.c_str();
        rec->RulesName = d.RulesName.c_str();
        rec->FileMasks = d.FileMasks.c_str();
        rec->CreateViewer = PluginCreateViewer;
        rec->ShowViewer = PluginShowViewer;
        rec->CloseViewer = PluginCloseViewer;
        rec->FreeViewer = PluginFreeViewer;
        rec->GetCapabilities = PluginGetCapabilities;
        rec->CheckForChanges = PluginCheckForChanges;
        rec->GetViewerPropertyAll = PluginGetViewerPropertyAll;
        rec->SetViewerPropertyAll = PluginSetViewerPropertyAll;
        rec->GetViewerProperty = PluginGetViewerProperty;
        rec->SetViewerProperty = PluginSetViewerProperty;
        rec->OpenFiles = PluginOpenFiles;
        rec->GetFiles = PluginGetFiles;
        // Set only when the definition has a comparer, because PluginCompareFiles calls it without
        // testing.
        if (d.CompareFiles) rec->CompareFiles = PluginCompareFiles;
        kit.viewer = std::move(rec);
        return kit.viewer.get();
    });
}

void KitOnLoadDone() noexcept {
    GuardVoid([] {
        TKitState& kit = Kit();
        // The query passes the plug-in record, so KitGetPluginInfo must have succeeded before
        // this. Both tables are stored before LoadSettings, which may need them through
        // PluginSettingsServices.
        kit.files = static_cast<const TFileServicesRec*>(QueryHost(kit.info.get(), ZV_HQ_FILE_SERVICES));
        kit.settings = static_cast<const TSettingsServicesRec*>(QueryHost(kit.info.get(), ZV_HQ_SETTINGS));
        if (Definition().LoadSettings) Definition().LoadSettings();
    });
}
