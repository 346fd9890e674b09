/*
 * Connects the main window to two kinds of viewer windows: those made by the program itself and
 * those made by plug-ins through a record of C function pointers. The manager finds a type by
 * name, lets it create a window, and remembers which type made it, so later calls go from the
 * window back to that type. Calls in the other direction enter through the Host functions, which
 * plug-ins reach by pointers written into their record. These post or send messages to MainOwner.
 * The window system, the built-in windows and the main window are set from outside, and each may
 * be null.
 */
#include "viewManager.h"

#include "entEntries.h"
#include "entLocal.h"
#include "sesRulesCompare.h"
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvPlugin.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <strings.h>

namespace {

// Null until set; while it is null, the built-in type creates no viewer and its Find throws.
IBuiltinViewerWindows* BuiltinWindows = nullptr;
IViewerWindowSystem* WindowSystem = nullptr;
// Receives the messages of the Host functions. Set through SetViewerMainWindow, which also updates
// the plug-in records that already exist.
IViewerOwner* MainOwner = nullptr;

class EViewerError : public EZVException {
public:
    using EZVException::EZVException;
};

bool SameTypeName(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string TextOf(const char* text) {
    return text ? text : "";
}

// A record's version keeps the major number in the high 16 bits and the minor in the low 16:
// 0x00020003 is major 2, minor 3.
uint32_t Minor(uint32_t version) {
    return version & 0xFFFF;
}
uint32_t Major(uint32_t version) {
    return version >> 16;
}

// Posted messages run on the main thread later, as a posted window message would.
void PostToMain(int32_t message, TViewerWindow window, intptr_t lParam) {
    // The values are captured by copy because the caller has returned by the time this runs.
    // MainOwner is read only then, so a message that outlives the main window is dropped.
    PostToMainThread([message, window, lParam] {
        if (MainOwner) MainOwner->ViewerMessage(message, reinterpret_cast<uintptr_t>(window), lParam);
    });
}

// ---- Host entries of the viewer records ---------------------------------------------

void HostViewerClosed(ZVWindow window) noexcept {
    // Plug-in code calls the Host functions and they are noexcept, so an exception that got out
    // would end the program. Each one therefore swallows what it catches, apart from
    // HostShowOptions, which shows some of it first.
    try {
        PostToMain(MsgViewerClosed, window, 0);
    } catch (...) {
    }
}

// Sent directly instead of posted, because the plug-in needs the returned list. Without a main
// window, or after an exception, it gets null.
ZVWindow* HostGetWindowList() noexcept {
    try {
        if (!MainOwner) return nullptr;
        return reinterpret_cast<ZVWindow*>(MainOwner->ViewerMessage(MsgGetWindowList, 0, 0));
    } catch (...) {
        return nullptr;
    }
}

void HostNextWindow(ZVWindow window, uint16_t direction) noexcept {
    try {
        // Direction 1 becomes lParam 0, which GoToNextWindow takes as forward; any other direction
        // becomes 1, which is backward.
        PostToMain(MsgNextWindow, window, direction == 1 ? 0 : 1);
    } catch (...) {
    }
}

void HostTileWindows(ZVWindow window, uint16_t mode) noexcept {
    try {
        TileViewerWindows(window, mode);
    } catch (...) {
    }
}

// A local static is built on first use, so the chooser can be set or read during start-up without
// depending on the order in which globals are initialised.
TWindowListChooser& WindowListChooser() {
    static TWindowListChooser chooser;
    return chooser;
}

void HostShowWindowList(ZVWindow window) noexcept {
    try {
        ShowViewerWindowList(window);
    } catch (...) {
    }
}

void HostNextDifferentFile(ZVWindow window, uint16_t direction) noexcept {
    try {
        PostToMain(MsgNextDifferentFile, window, direction == 1 ? 0 : 1);
    } catch (...) {
    }
}

std::function<void(void*)>& ShowOptionsHandler() {
    static std::function<void(void*)> handler;
    return handler;
}

} // namespace

void SetShowOptionsHandler(std::function<void(void*)> handler) {
    ShowOptionsHandler() = std::move(handler);
}

namespace {

// A standard exception from the handler is shown to the user here, since it cannot travel back
// through the plug-in. Other exceptions are dropped.
void HostShowOptions(void* pluginModule) noexcept {
    try {
        if (ShowOptionsHandler()) ShowOptionsHandler()(pluginModule);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    } catch (...) {
    }
}

void HostReportResult(ZVWindow window, uint16_t code) noexcept {
    try {
        // Plug-in codes run from 1 to 5 and the message carries them as 0 to 4, so a reported 3
        // arrives as 2. Codes outside the range are ignored.
        if (code < 1 || code > 5 || !MainOwner) return;
        TZVViewerManager* vm = LoadedViewerManager();
        // GetFiles throws for a window that is not in the manager's list, so this is tested first.
        if (!vm || vm->IndexOfViewer(window) < 0) return;
        TStringList names;
        vm->GetFiles(window, names);
        // A result is passed on only for a full pair; with either side missing there are no two
        // entries to attach it to.
        if (names.size() < 2 || names[0].empty() || names[1].empty()) return;
        TEntry* left = FactoryOpenPath(names[0]);
        TEntryRef leftRef(left);
        TEntry* right = FactoryOpenPath(names[1]);
        TEntryRef rightRef(right);
        if (!left || !right) return;
        TEntry* pair[2] = {left, right};
        // The message carries the address of a local array, so it must be sent and finished before
        // this function returns; posting it would leave the receiver with a dead pointer. The two
        // references keep the entries alive meanwhile.
        MainOwner->ViewerMessage(MsgComparisonResult, reinterpret_cast<uintptr_t>(pair), code - 1);
    } catch (...) {
    }
}

void HostSetAccelerators(ZVWindow window, int32_t install, void* table) noexcept {
    try {
        if (TZVViewerManager* vm = LoadedViewerManager()) vm->SetAcceleratorHook(window, install != 0, table);
    } catch (...) {
    }
}

} // namespace

void SetBuiltinViewerWindows(IBuiltinViewerWindows* windows) {
    BuiltinWindows = windows;
}

void SetViewerWindowSystem(IViewerWindowSystem* system) {
    WindowSystem = system;
}

void SetViewerMainWindow(IViewerOwner* owner) {
    // Handlers made later read MainOwner in their constructor and existing ones are updated below,
    // so the main window and the types may come in either order. A null owner clears the
    // application window in the records.
    MainOwner = owner;
    // The main window may open after the types were registered.
    if (TZVViewerManager* vm = LoadedViewerManager())
        for (int32_t i = 0; i < vm->GetHandlerCount(); ++i)
            if (auto* type = dynamic_cast<TPluginViewerHandler*>(vm->GetHandler(i)))
                type->SetAppWindow(owner ? owner->OwnerWindow() : nullptr);
}

TZVViewerManager* LoadedViewerManager() {
    return dynamic_cast<TZVViewerManager*>(ViewerManager);
}

// ---- Built-in type ------------------------------------------------------------------

IBuiltinViewerWindows& TBuiltinViewerHandler::Find(TViewerWindow window) {
    // Throws both for a window this type did not make and when no built-in window provider is set,
    // so callers may use the returned reference unchecked.
    if (!BuiltinWindows || std::find(windows_.begin(), windows_.end(), window) == windows_.end())
        throw EViewerError("Unable to find viewer");
    return *BuiltinWindows;
}

TViewerWindow TBuiltinViewerHandler::CreateViewer(TViewerWindow, IViewerOwner* owner) {
    if (!BuiltinWindows) return nullptr;
    TViewerWindow window = BuiltinWindows->Create(owner);
    // Only a window that was really made is remembered; a null result goes back to the manager,
    // which raises the error.
    if (window) windows_.push_back(window);
    return window;
}

void TBuiltinViewerHandler::ShowViewer(TViewerWindow window) {
    Find(window).Show(window);
}

bool TBuiltinViewerHandler::CloseViewer(TViewerWindow window) {
    return Find(window).Close(window);
}

void TBuiltinViewerHandler::FreeViewer(TViewerWindow window) {
    // Find throws for an unknown window, so the erase below always has an element to remove. The
    // window leaves the list before it is freed, so a call made during Free no longer finds it
    // here.
    IBuiltinViewerWindows& w = Find(window);
    windows_.erase(std::find(windows_.begin(), windows_.end(), window));
    w.Free(window);
}

void TBuiltinViewerHandler::OpenFiles(TViewerWindow window, uint16_t, int32_t count, const char* const* names,
                                      uint8_t flag) {
    IBuiltinViewerWindows& w = Find(window);
    // Fewer than two names, or a null name, give an empty string for that side. The mode is not
    // used by the built-in viewer.
    const std::string left = count > 0 ? TextOf(names[0]) : "";
    const std::string right = count > 1 ? TextOf(names[1]) : "";
    // The old pair has to be let go first. When the viewer keeps it, the new files are not opened
    // and the caller is not told.
    if (w.CloseCurrentPair(window)) w.OpenFiles(window, left, right, flag != 0);
}

void TBuiltinViewerHandler::CheckForChanges(TViewerWindow window) {
    Find(window).CheckForChanges(window);
}

void TBuiltinViewerHandler::SetReadOnly(TViewerWindow window, int32_t side, bool readOnly) {
    Find(window).SetReadOnly(window, side, readOnly);
}

bool TBuiltinViewerHandler::CloseCurrentPair(TViewerWindow window) {
    return Find(window).CloseCurrentPair(window);
}

void TBuiltinViewerHandler::GetFiles(TViewerWindow window, TStringList& list) {
    std::string left, right;
    Find(window).GetFiles(window, left, right);
    // The list has two elements, left then right, even when a side is empty, so callers can index
    // it by side.
    list = {left, right};
}

intptr_t TBuiltinViewerHandler::OwnerMessage(TViewerWindow window, int32_t message, uintptr_t wParam,
                                            intptr_t lParam) {
    return Find(window).OwnerMessage(window, message, wParam, lParam);
}

// ---- Plug-in types --------------------------------------------------------------------

TPluginViewerHandler::TPluginViewerHandler(void* pluginModule, TViewerInfoRec* info) : info_(info) {
    // The record belongs to the plug-in and is written in place, so it must stay valid as long as
    // this handler. The host entries are filled in here, before the handler can create a viewer.
    info_->HostInstance = nullptr;
    info_->PluginModule = pluginModule;
    info_->AppWindow = MainOwner ? MainOwner->OwnerWindow() : nullptr;
    info_->ViewerClosed = HostViewerClosed;
    info_->GetWindowList = HostGetWindowList;
    info_->NextWindow = HostNextWindow;
    info_->TileWindows = HostTileWindows;
    info_->MoreWindows = HostShowWindowList;
    info_->NextDifferentFile = HostNextDifferentFile;
    info_->ShowOptions = HostShowOptions;
    const uint32_t v = info_->Version;
    // These two entries are written only into records that claim a version with them: 0x00020002
    // gets ReportResult but not SetAccelerators, while 0x00030000 gets both because its major
    // number is above 2. An older record may have no such fields.
    if (Major(v) > 2 || (Major(v) == 2 && Minor(v) >= 2)) info_->ReportResult = HostReportResult;
    if (Major(v) > 2 || (Major(v) == 2 && Minor(v) >= 3)) info_->SetAccelerators = HostSetAccelerators;
}

void TPluginViewerHandler::SetAppWindow(TViewerWindow window) {
    info_->AppWindow = window;
}

std::string TPluginViewerHandler::GetName() {
    return TextOf(info_->Name);
}

TViewerWindow TPluginViewerHandler::CreateViewer(TViewerWindow, IViewerOwner*) {
    // The plug-in's entry takes neither window nor owner; the plug-in has the application window
    // from its record.
    return info_->CreateViewer ? info_->CreateViewer() : nullptr;
}

void TPluginViewerHandler::ShowViewer(TViewerWindow window) {
    if (info_->ShowViewer) info_->ShowViewer(window);
}

bool TPluginViewerHandler::CloseViewer(TViewerWindow window) {
    // A plug-in without this entry cannot object, so the viewer counts as willing to close.
    return !info_->CloseViewer || info_->CloseViewer(window) != 0;
}

void TPluginViewerHandler::FreeViewer(TViewerWindow window) {
    if (info_->FreeViewer) info_->FreeViewer(window);
}

uint16_t TPluginViewerHandler::GetCapabilities() {
    // No entry means no capabilities, and the manager's OpenFiles then opens nothing in this
    // viewer.
    return info_->GetCapabilities ? info_->GetCapabilities() : 0;
}

void TPluginViewerHandler::OpenFiles(TViewerWindow window, uint16_t mode, int32_t count, const char* const* names,
                                     uint8_t flag) {
    // The plug-in's codes start at 1: flag 0 becomes 1, flag 1 becomes 2 and any other value 3.
    // The manager itself passes 0 or 1.
    const uint16_t code = flag == 0 ? 1 : flag == 1 ? 2 : 3;
    if (info_->OpenFiles) info_->OpenFiles(window, mode, count, names, code);
}

void TPluginViewerHandler::CheckForChanges(TViewerWindow window) {
    if (info_->CheckForChanges) info_->CheckForChanges(window);
}

void TPluginViewerHandler::SetReadOnly(TViewerWindow window, int32_t side, bool readOnly) {
    if (info_->SetViewerProperty) info_->SetViewerProperty(window, ZV_VP_READ_ONLY, side, readOnly ? 1 : 0);
}

void TPluginViewerHandler::GetFiles(TViewerWindow window, TStringList& list) {
    // Cleared first, so a plug-in without a GetFiles entry yields an empty list and not the
    // caller's old content.
    list.clear();
    if (info_->GetFiles) list = BlockToStrings(info_->GetFiles(window));
}

std::string TPluginViewerHandler::GetRulesName() {
    return TextOf(info_->RulesName);
}

std::string TPluginViewerHandler::GetFileMasks() {
    return TextOf(info_->FileMasks);
}

bool TPluginViewerHandler::CanCompareFiles() {
    const uint32_t v = info_->Version;
    // The version is tested before CompareFiles is read, since a record older than 2.4 may not
    // have that field. Keep this order.
    return (Major(v) > 2 || (Major(v) == 2 && Minor(v) >= 4)) && info_->CompareFiles &&
           (GetCapabilities() & (ZV_VC_LOCAL_FILES | ZV_VC_HOST_FILES)) != 0;
}

// The plug-in reads and writes these through plain pointers, atomically.
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);

TContentResult TPluginViewerHandler::CompareFiles(const std::string& left, const std::string& right,
                                                  const std::atomic<int32_t>* cancel, std::atomic<int32_t>* percent) {
    // Local mode needs both names to open as entries on the local disk. One empty name, unopenable
    // name or remote entry is enough to choose host mode.
    bool local = true;
    for (const std::string* name : {&left, &right}) {
        TEntry* entry = name->empty() ? nullptr : FactoryOpenPath(*name);
        local = local && entry && IsLocalDiskEntry(entry);
    }
    // Precondition: CanCompareFiles returned true, as the entry is called without a null test.
    // Empty names go over as null pointers. Where the caller gives no cancel or progress variable,
    // the program-wide ones are used.
    const uint16_t answer =
        info_->CompareFiles(left.empty() ? nullptr : left.c_str(), right.empty() ? nullptr : right.c_str(),
                            local ? ZV_OM_LOCAL_FILES : ZV_OM_HOST_FILES,
                            reinterpret_cast<int32_t*>(percent ? percent : &OperationProgress.ItemPercent),
                            reinterpret_cast<const int32_t*>(cancel ? cancel : &ContentCompareCancel));
    switch (answer) {
    case ZV_PCR_DIFFERENT:
        return crDifferent;
    case ZV_PCR_SIMILAR:
        return crSimilar;
    case ZV_PCR_SAME:
        return crSame;
    // An answer outside the three known codes counts as unknown, so an odd value from a plug-in is
    // never taken as equal.
    default:
        return crUnknown;
    }
}

// ---- Manager -----------------------------------------------------------------------------

TZVViewerManager::TZVViewerManager() {
    // The function captures this, so it must not outlive the manager; the destructor removes it.
    // Returning false means that no plug-in compares this type, and result is then untouched.
    SetViewerFileComparer([this](const std::string& handledBy, TEntry* left, TEntry* right,
                                 const TCompareControl& control, TContentResult& result) {
        TPluginViewerHandler* handler = ComparerFor(handledBy);
        if (!handler) return false;
        result = handler->CompareFiles(left ? left->GetFullPath() : "", right ? right->GetFullPath() : "",
                                       control.Cancel, control.ItemPercent);
        return true;
    });
}

TZVViewerManager::~TZVViewerManager() {
    // Removed before anything is torn down, so that no new comparison reaches a manager that is
    // going away.
    SetViewerFileComparer(nullptr);
    // Viewers still open are freed by the types that made them.
    for (auto it = viewers_.rbegin(); it != viewers_.rend(); ++it) {
        // Viewers are freed newest first. An exception must not leave a destructor, and one
        // failing plug-in must not keep the remaining viewers from being freed. The handlers still
        // exist here, because members are destroyed after this body.
        try {
            it->Handler->FreeViewer(it->Window);
        } catch (...) {
        }
    }
}

void TZVViewerManager::RegisterHandlers() {
    if (handlers_.empty()) handlers_.push_back(std::make_unique<TBuiltinViewerHandler>());
    if (pluginsRegistered_) return;
    // Set before the plug-in manager is looked up, so the single pass is used up even when there
    // is none. The plug-ins must be loaded before the first call.
    pluginsRegistered_ = true;
    TZVPluginManager* pm = LoadedPluginManager();
    if (!pm) return;
    for (int i = 0; i < pm->GetCount(); ++i) {
        const TPlugin& p = pm->GetPlugin(i);
        if (!(p.Flags & pfHasViewers)) continue;
        auto getInfo = reinterpret_cast<TGetZVViewerInfo>(::dlsym(p.Module, "GetZVViewerInfo"));
        if (!getInfo) continue;
        // The plug-in is asked for records 0, 1, 2 and so on until it answers null, so one module
        // can add several types.
        for (int32_t index = 0;; ++index) {
            TViewerInfoRec* rec = getInfo(index);
            if (!rec) break;
            handlers_.push_back(std::make_unique<TPluginViewerHandler>(p.Module, rec));
        }
    }
}

TViewHandler* TZVViewerManager::FindHandler(const std::string& typeName) {
    // Searched in registration order. The built-in type is first, so a plug-in that also calls
    // itself "File Viewer" cannot take its place.
    for (auto& h : handlers_)
        if (SameTypeName(h->GetName(), typeName)) return h.get();
    return nullptr;
}

TPluginViewerHandler* TZVViewerManager::ComparerFor(const std::string& handledBy) {
    // The first type of that name decides, whatever it is.
    auto* plugin = dynamic_cast<TPluginViewerHandler*>(FindHandler(handledBy));
    return plugin && plugin->CanCompareFiles() ? plugin : nullptr;
}

int32_t TZVViewerManager::IndexOfViewer(TViewerWindow window) const {
    for (size_t i = 0; i < viewers_.size(); ++i)
        if (viewers_[i].Window == window) return static_cast<int32_t>(i);
    // GoToNextWindow relies on this being exactly -1, as it adds 1 to get position 0.
    return -1;
}

TViewerStruct& TZVViewerManager::FindViewer(TViewerWindow window) {
    const int32_t i = IndexOfViewer(window);
    if (i < 0) throw EViewerError("Unable to find viewer");
    // The reference points into the vector and is invalid once a viewer is created or freed.
    return viewers_[i];
}

TViewerWindow TZVViewerManager::CreateViewer(IViewerOwner* owner, const std::string& typeName) {
    TViewHandler* handler = FindHandler(typeName);
    TViewerWindow window = handler ? handler->CreateViewer(MainOwner ? MainOwner->OwnerWindow() : nullptr, owner)
                                   : nullptr;
    // An unknown type name and a type that could not make a window end in the same error. Nothing
    // has been added to the list at this point.
    if (!window) throw EViewerError("Unable to create a viewer of type: " + typeName);
    viewers_.push_back({window, handler});
    return window;
}

void TZVViewerManager::ShowViewer(TViewerWindow window) {
    FindViewer(window).Handler->ShowViewer(window);
}

bool TZVViewerManager::CloseViewer(TViewerWindow window) {
    // This only asks. The window stays in the list, whatever the answer, until FreeViewer removes
    // it.
    return FindViewer(window).Handler->CloseViewer(window);
}

void TZVViewerManager::CheckForChanges(TViewerWindow window) {
    FindViewer(window).Handler->CheckForChanges(window);
}

void TZVViewerManager::SetReadOnly(TViewerWindow window, int32_t side, bool readOnly) {
    FindViewer(window).Handler->SetReadOnly(window, side, readOnly);
}

bool TZVViewerManager::CloseCurrentPair(TViewerWindow window) {
    return FindViewer(window).Handler->CloseCurrentPair(window);
}

intptr_t TZVViewerManager::SendViewerMessage(TViewerWindow window, int32_t message, uintptr_t wParam,
                                            intptr_t lParam) {
    auto* builtin = dynamic_cast<TBuiltinViewerHandler*>(FindViewer(window).Handler);
    return builtin ? builtin->OwnerMessage(window, message, wParam, lParam) : 0;
}

void TZVViewerManager::GetFiles(TViewerWindow window, TStringList& list) {
    FindViewer(window).Handler->GetFiles(window, list);
}

void TZVViewerManager::FreeViewer(TViewerWindow window) {
    // A copy, because the erase below invalidates a reference into the vector. The entry goes
    // first, so calls arriving while the type frees the window no longer find it.
    TViewerStruct viewer = FindViewer(window);
    viewers_.erase(viewers_.begin() + IndexOfViewer(window));
    viewer.Handler->FreeViewer(window);
}

void TZVViewerManager::OpenFiles(TViewerWindow window, const TStringList& names, bool toFirstDiff) {
    TViewHandler* handler = FindViewer(window).Handler;
    const uint16_t caps = handler->GetCapabilities();
    const bool builtin = dynamic_cast<TBuiltinViewerHandler*>(handler) != nullptr;
    // Names are blanked in this copy; the caller's list stays as it was.
    TStringList used = names;
    bool allLocal = true;
    for (std::string& name : used) {
        if (name.empty()) continue;
        TEntry* entry = FactoryOpenPath(name);
        if (!entry && !builtin) {
            name.clear(); // the viewer shows that side as missing
            continue;
        }
        // A name that does not open gets this far only for the built-in viewer and counts as
        // local. One name that is not local settles the question, so the loop stops there.
        allLocal = !entry || IsLocalDiskEntry(entry);
        if (!allLocal) break;
    }
    uint16_t mode;
    // Local files go to a host-only viewer in host mode. Names that are not all local cannot go to
    // a local-only viewer, and the call then returns without opening anything.
    if (allLocal && (caps & ZV_VC_LOCAL_FILES))
        mode = ZV_OM_LOCAL_FILES;
    else if (caps & ZV_VC_HOST_FILES)
        mode = ZV_OM_HOST_FILES;
    else
        return;
    // These pointers refer to the strings in used, which must stay alive and unchanged until the
    // handler returns. A missing side is a null pointer, not an empty string.
    std::vector<const char*> texts;
    for (const std::string& name : used) texts.push_back(name.empty() ? nullptr : name.c_str());
    handler->OpenFiles(window, mode, static_cast<int32_t>(texts.size()), texts.data(), toFirstDiff ? 1 : 0);
}

void TZVViewerManager::SetAcceleratorHook(TViewerWindow window, bool install, void* table) {
    // Only one window and table are kept: a later install replaces them, and an uninstall clears
    // them whichever window asked for it.
    accelWindow_ = install ? window : nullptr;
    accelTable_ = install ? table : nullptr;
}

void TileViewerWindows(TViewerWindow active, int32_t mode) {
    TZVViewerManager* vm = LoadedViewerManager();
    if (!vm || vm->GetViewerCount() == 0) return;
    // Reached only when a viewer is open; with none, even a wrong mode passes silently.
    if (mode < 1 || mode > 3) {
        ShowMessageDlg("Invalid tiling mode", mtError, mbOK);
        return;
    }
    std::vector<TViewerWindow> windows;
    for (int32_t i = 0; i < vm->GetViewerCount(); ++i) windows.push_back(vm->GetViewerWindow(i));
    if (!WindowSystem) return;
    // Restored before tiling so that minimised windows take part in the layout; the active window
    // is raised before the tiling call.
    for (TViewerWindow w : windows) WindowSystem->Restore(w);
    WindowSystem->Activate(active);
    WindowSystem->Tile(windows, mode);
}

void SetWindowListChooser(TWindowListChooser chooser) {
    WindowListChooser() = std::move(chooser);
}

void ShowViewerWindowList(TViewerWindow active) {
    TZVViewerManager* vm = LoadedViewerManager();
    // Without a chooser set, the request does nothing. The chooser may return null for a cancelled
    // dialog, which leaves the windows as they are.
    if (!vm || vm->GetViewerCount() == 0 || !WindowListChooser()) return;
    const TViewerWindow chosen = WindowListChooser()(MainOwner, active);
    if (chosen && chosen != active) BringViewerToFront(chosen);
}

TViewerWindow* MakeViewerWindowList(TViewerWindow mainWindow) {
    TZVViewerManager* vm = LoadedViewerManager();
    const int32_t count = vm ? vm->GetViewerCount() : 0;
    // Two extra slots hold the main window and the closing null: two viewers need four, and no
    // viewers still give a list of main window and null. The block comes from malloc, so its
    // receiver releases it with free.
    auto* list = static_cast<TViewerWindow*>(std::malloc(sizeof(TViewerWindow) * (count + 2)));
    if (!list) return nullptr;
    list[0] = mainWindow;
    for (int32_t i = 0; i < count; ++i) list[i + 1] = vm->GetViewerWindow(i);
    list[count + 1] = nullptr;
    return list;
}

void BringViewerToFront(TViewerWindow window) {
    if (!WindowSystem) return;
    WindowSystem->Restore(window);
    WindowSystem->Activate(window);
}

TViewerWindow GoToNextWindow(TViewerWindow mainWindow, TViewerWindow current, intptr_t lParam) {
    TZVViewerManager* vm = LoadedViewerManager();
    if (!vm || vm->GetViewerCount() == 0) return nullptr;
    // Position 0 is the main window, k the k-th open viewer.
    const int32_t positions = vm->GetViewerCount() + 1;
    // A window that is not in the list gives -1 + 1 = 0 and so counts as the main window.
    const int32_t at = vm->IndexOfViewer(current) + 1;
    // With three viewers there are four positions. Forward from the last viewer is (3 + 1) % 4 =
    // 0, the main window; backward from the main window is (0 + 3) % 4 = 3, the last viewer.
    // Adding positions before subtracting keeps the value from going negative.
    const int32_t next = lParam == 0 ? (at + 1) % positions : (at + positions - 1) % positions;
    TViewerWindow target = next == 0 ? mainWindow : vm->GetViewerWindow(next - 1);
    BringViewerToFront(target);
    return target;
}
