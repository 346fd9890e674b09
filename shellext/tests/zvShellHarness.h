// Stands in for the desktop shell: loads the extension library, asks it for
// its class object, hands it a selection as a data object and reads the menu
// it builds through the shim they share.
#pragma once

#include "zvCom.h"
#include "zvShellShim.h"

#include "zvProcess.h"

#include <atomic>
#include <dlfcn.h>
#include <stdexcept>
#include <string>
#include <vector>

// A selection as the shell offers it: a dropped-files list of the paths.
class TDropData final : public IDataObject {
public:
    explicit TDropData(std::vector<std::string> paths, bool refuse = false)
        : paths_(std::move(paths)), refuse_(refuse) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IDataObject)) return E_NOINTERFACE;
        *object = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    // Lives on the harness's stack: the counts are only checked.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }
    HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override {
        if (refuse_ || format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL)) return E_FAIL;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = StringsToGlobalMem(paths_);
        medium->pUnkForRelease = nullptr;
        return medium->hGlobal ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<std::string> paths_;
    bool refuse_;
    std::atomic<ULONG> refs_{1};
};

// One copy of the library, loaded for the harness's lifetime.
class TShellHost {
public:
    explicit TShellHost(const std::string& library)
        : handle_(::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) throw std::runtime_error(::dlerror());
        GetClassObject = reinterpret_cast<TDllGetClassObject>(::dlsym(handle_, "DllGetClassObject"));
        CanUnloadNow = reinterpret_cast<TDllCanUnloadNow>(::dlsym(handle_, "DllCanUnloadNow"));
        if (!GetClassObject || !CanUnloadNow) throw std::runtime_error("exports missing");
    }
    ~TShellHost() { ::dlclose(handle_); }
    TShellHost(const TShellHost&) = delete;
    TShellHost& operator=(const TShellHost&) = delete;

    IClassFactory* Factory() {
        void* object = nullptr;
        if (GetClassObject(&CLSID_ZVShellExt, &IID_IClassFactory, &object) != S_OK)
            throw std::runtime_error("no class factory");
        return static_cast<IClassFactory*>(object);
    }
    // A new extension object, asked for its context-menu face.
    IContextMenu* NewExtension() {
        IClassFactory* factory = Factory();
        void* object = nullptr;
        const HRESULT hr = factory->CreateInstance(nullptr, IID_IContextMenu, &object);
        factory->Release();
        if (hr != S_OK) throw std::runtime_error("no extension object");
        return static_cast<IContextMenu*>(object);
    }

    TDllGetClassObject GetClassObject = nullptr;
    TDllCanUnloadNow CanUnloadNow = nullptr;

private:
    void* handle_;
};

// One context menu: Initialize with the selection, then QueryContextMenu
// into a menu that already holds one item of the shell's own.
struct TMenuRun {
    static constexpr uint32_t ShellItemId = 7;
    static constexpr uint32_t FirstId = 100;

    explicit TMenuRun(TShellHost& host) : Menu(host.NewExtension()) {}
    ~TMenuRun() {
        if (Popup) DestroyMenu(Popup);
        Menu->Release();
    }
    TMenuRun(const TMenuRun&) = delete;
    TMenuRun& operator=(const TMenuRun&) = delete;

    HRESULT Initialize(const std::vector<std::string>& paths) {
        void* init = nullptr;
        Menu->QueryInterface(IID_IShellExtInit, &init);
        TDropData data(paths);
        const HRESULT hr = static_cast<IShellExtInit*>(init)->Initialize(nullptr, &data, nullptr);
        static_cast<IShellExtInit*>(init)->Release();
        return hr;
    }
    HRESULT Query(uint32_t flags = 0) {
        Popup = CreatePopupMenu();
        AppendMenu(Popup, ShellItemId, "Open");
        return Menu->QueryContextMenu(Popup, 1, FirstId, FirstId + 1000, flags);
    }
    HRESULT Invoke(uint16_t offset) {
        CMINVOKECOMMANDINFO info{};
        info.cbSize = sizeof info;
        info.lpVerb = MakeIntVerb(offset);
        return Menu->InvokeCommand(&info);
    }

    IContextMenu* Menu;
    HMENU Popup = nullptr;
};

// The menu as one line: "caption [id BITMAP] {submenu}; ...".
inline std::string DescribeMenu(HMENU menu) {
    std::string text;
    for (const TShimMenuItem& item : ShimMenuItems(menu)) {
        if (!text.empty()) text += "; ";
        text += item.Caption + " [" + std::to_string(item.Id);
        if (item.Checked) text += " " + ShimBitmapName(item.Checked);
        if (item.Checked != item.Unchecked) text += " (states differ)";
        text += "]";
        if (item.SubMenu) text += " {" + DescribeMenu(item.SubMenu) + "}";
    }
    return text;
}
