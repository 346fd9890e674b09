// The small part of the component object model that the shell extension and
// the shells that load it share: result codes, interface identifiers and the
// shapes of the interfaces, laid out as virtual tables in declaration order.
#pragma once

#include <cstdint>
#include <cstring>

using HRESULT = int32_t;
using ULONG = uint32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);

inline constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;

inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IContextMenu{0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IShellExtInit{0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The comparison commands of the desktop shell's context menu.
inline constexpr CLSID CLSID_ZVShellExt{
    0xB22A40F0, 0xBD69, 0x11D3, {0x8D, 0x28, 0x00, 0x60, 0x97, 0xC8, 0x2E, 0x57}};

// Objects are freed by their own Release, never deleted through these.
struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    virtual HRESULT LockServer(int lock) = 0;

protected:
    ~IClassFactory() = default;
};

// ---- Data objects: the selection handed to the extension.

inline constexpr uint16_t CF_HDROP = 15;
inline constexpr uint32_t DVASPECT_CONTENT = 1;
inline constexpr uint32_t TYMED_HGLOBAL = 1;

struct FORMATETC {
    uint16_t cfFormat;
    void* ptd;
    uint32_t dwAspect;
    int32_t lindex;
    uint32_t tymed;
};

// A dropped-files list (CF_HDROP) is a global-memory strings block: a count,
// then each path with its terminating zero.
using HDROP = void*;

struct STGMEDIUM {
    uint32_t tymed;
    void* hGlobal;
    IUnknown* pUnkForRelease;
};

struct IDataObject : IUnknown {
    virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;

protected:
    ~IDataObject() = default;
};

// ---- Menus, owned by the shell; recorded by the shim that stands in for it.

using HMENU = struct TShimMenu*;
using HBITMAP = struct TShimBitmap*;

inline constexpr uint32_t MIIM_ID = 0x02;
inline constexpr uint32_t MIIM_SUBMENU = 0x04;
inline constexpr uint32_t MIIM_CHECKMARKS = 0x08;
inline constexpr uint32_t MIIM_STRING = 0x40;

struct MENUITEMINFO {
    uint32_t fMask;
    uint32_t wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    const char* dwTypeData; // UTF-8
};

// ---- The extension's two faces.

struct IShellExtInit : IUnknown {
    // folder and key are unused here and may be null.
    virtual HRESULT Initialize(const void* folder, IDataObject* data, void* key) = 0;

protected:
    ~IShellExtInit() = default;
};

inline constexpr uint32_t CMF_DEFAULTONLY = 0x00000001;
// Types of GetCommandString.
inline constexpr uint32_t GCS_VERBA = 0x00000000;
inline constexpr uint32_t GCS_HELPTEXTA = 0x00000001;
inline constexpr uint32_t GCS_VALIDATEA = 0x00000002;
inline constexpr uint32_t GCS_UNICODE = 0x00000004;
inline constexpr uint32_t GCS_HELPTEXTW = 0x00000005;

struct CMINVOKECOMMANDINFO {
    uint32_t cbSize;
    uint32_t fMask;
    void* hwnd;
    // A command offset in the low word (high word 0), or a verb as text.
    const char* lpVerb;
    const char* lpParameters;
    const char* lpDirectory;
    int32_t nShow;
    uint32_t dwHotKey;
    void* hIcon;
};

// A command offset as the verb of CMINVOKECOMMANDINFO.
inline const char* MakeIntVerb(uint16_t offset) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(offset));
}

struct IContextMenu : IUnknown {
    // Success carries the number of command identifiers used.
    virtual HRESULT QueryContextMenu(HMENU menu, uint32_t index, uint32_t firstId, uint32_t lastId,
                                     uint32_t flags) = 0;
    virtual HRESULT InvokeCommand(const CMINVOKECOMMANDINFO* info) = 0;
    // With GCS_UNICODE the buffer holds size char16_t, else size bytes.
    virtual HRESULT GetCommandString(uintptr_t offset, uint32_t type, uint32_t* reserved, char* buffer,
                                     uint32_t size) = 0;

protected:
    ~IContextMenu() = default;
};

// The in-process server's two entries.
extern "C" {
using TDllGetClassObject = HRESULT (*)(const CLSID* clsid, const IID* iid, void** object);
using TDllCanUnloadNow = HRESULT (*)();
}
