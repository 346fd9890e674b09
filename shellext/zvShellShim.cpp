/*
 * Keeps the menus and bitmaps an extension creates, and a record of the programs it starts, in
 * process-wide containers guarded by one mutex. A handle is the address of the object its map
 * owns. Functions given a menu or bitmap handle look it up before touching the object, so an
 * unknown or destroyed one gives false, zero or an empty result. The Shim functions read this
 * state back under the same lock.
 */
#include "zvShellShim.h"

#include "zvExceptions.h"
#include "zvProcess.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

struct TShimMenu {
    std::vector<TShimMenuItem> Items;
};

struct TShimBitmap {
    std::string Name;
    int Width = 0;
    int Height = 0;
};

namespace {

// The shell calls from several threads.
std::mutex shimLock;
std::map<HMENU, std::unique_ptr<TShimMenu>> menus;
std::map<HBITMAP, std::unique_ptr<TShimBitmap>> bitmaps;
std::vector<std::vector<std::string>> starts;

// The size from a Windows bitmap file's header; 0 for anything else.
void ReadBitmapSize(const unsigned char* bytes, size_t size, TShimBitmap& bitmap) {
    // The height field, the last one read, starts at byte 22 and takes four bytes, so 26 bytes
    // must be present.
    constexpr size_t kHeaderEnd = 26;
    if (size < kHeaderEnd || bytes[0] != 'B' || bytes[1] != 'M') return;
    auto le32 = [&](size_t at) {
        return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                       uint32_t(bytes[at + 3]) << 24);
    };
    bitmap.Width = le32(18);
    // A bitmap file stores a negative height when its rows run top-down, so -16 is taken as 16.
    bitmap.Height = std::abs(le32(22));
}

// The caller must hold shimLock, which is not recursive. The entry leaves the map before its
// submenus are visited, so a submenu reached twice, or one that leads back here, is no longer
// found and the recursion ends.
void DestroyLocked(HMENU menu) {
    auto it = menus.find(menu);
    if (it == menus.end()) return;
    std::unique_ptr<TShimMenu> owned = std::move(it->second);
    menus.erase(it);
    for (const TShimMenuItem& item : owned->Items)
        if (item.SubMenu) DestroyLocked(item.SubMenu);
}

} // namespace

HMENU CreatePopupMenu() {
    std::lock_guard g(shimLock);
    auto menu = std::make_unique<TShimMenu>();
    HMENU handle = menu.get();
    menus.emplace(handle, std::move(menu));
    return handle;
}

bool DestroyMenu(HMENU menu) {
    std::lock_guard g(shimLock);
    if (!menus.count(menu)) return false;
    DestroyLocked(menu);
    return true;
}

// Fields whose mask bit is missing keep their defaults, such as Id 0. The submenu handle is stored
// unchecked, and from then on destroying this menu destroys the submenu too.
bool InsertMenuItem(HMENU menu, uint32_t position, const MENUITEMINFO* info) {
    std::lock_guard g(shimLock);
    auto it = menus.find(menu);
    if (it == menus.end() || !info) return false;
    TShimMenuItem item;
    if (info->fMask & MIIM_ID) item.Id = info->wID;
    if (info->fMask & MIIM_STRING) item.Caption = info->dwTypeData ? info->dwTypeData : "";
    if (info->fMask & MIIM_SUBMENU) item.SubMenu = info->hSubMenu;
    if (info->fMask & MIIM_CHECKMARKS) {
        item.Checked = info->hbmpChecked;
        item.Unchecked = info->hbmpUnchecked;
    }
    auto& items = it->second->Items;
    // Clamping keeps the iterator in range: position 5 in a menu of two items becomes 2, which
    // appends.
    items.insert(items.begin() + std::min<size_t>(position, items.size()), std::move(item));
    return true;
}

bool AppendMenu(HMENU menu, uint32_t id, const char* text) {
    MENUITEMINFO info{MIIM_ID | MIIM_STRING, id, nullptr, nullptr, nullptr, text};
    return InsertMenuItem(menu, UINT32_MAX, &info);
}

HBITMAP LoadBitmapImage(const char* name, const void* bytes, size_t size) {
    auto bitmap = std::make_unique<TShimBitmap>();
    bitmap->Name = name ? name : "";
    ReadBitmapSize(static_cast<const unsigned char*>(bytes), size, *bitmap);
    // Unrecognised bytes leave both sizes at 0, so no handle is made for them.
    if (bitmap->Width <= 0 || bitmap->Height <= 0) return nullptr;
    std::lock_guard g(shimLock);
    HBITMAP handle = bitmap.get();
    bitmaps.emplace(handle, std::move(bitmap));
    return handle;
}

bool DeleteObject(HBITMAP bitmap) {
    std::lock_guard g(shimLock);
    return bitmaps.erase(bitmap) == 1;
}

uint32_t DragQueryFileCount(HDROP drop) {
    if (!drop) return 0;
    TStringList paths;
    ParseStringsBlock(drop, GlobalMemSize(drop), paths);
    return uint32_t(paths.size());
}

std::string DragQueryFilePath(HDROP drop, uint32_t index) {
    if (!drop) return {};
    TStringList paths;
    ParseStringsBlock(drop, GlobalMemSize(drop), paths);
    return index < paths.size() ? paths[index] : std::string();
}

void ReleaseStgMedium(STGMEDIUM* medium) {
    if (!medium) return;
    // With an owner set, releasing it replaces freeing the memory here; doing both could free the
    // block twice.
    if (medium->pUnkForRelease)
        medium->pUnkForRelease->Release();
    else if (medium->tymed == TYMED_HGLOBAL)
        GlobalMemFree(medium->hGlobal);
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

int CreateProcessArgv(const std::vector<std::string>& arguments) {
    {
        std::lock_guard g(shimLock);
        // Recorded before the attempt, so failed starts are listed too. The lock ends with this
        // block and is not held while the process starts.
        starts.push_back(arguments);
    }
    try {
        // The shell's own current folder, as a start without a folder gets it.
        StartDetachedProcess(arguments, ".");
        return 0;
    } catch (const EOSError& e) {
        // Code 0 would read as success to the caller, so EIO replaces it.
        return e.Code() ? e.Code() : EIO;
    } catch (...) {
        return EIO;
    }
}

std::vector<TShimMenuItem> ShimMenuItems(HMENU menu) {
    std::lock_guard g(shimLock);
    auto it = menus.find(menu);
    // Returns a copy, so the caller can walk the items and call other shim functions without
    // holding the lock.
    return it == menus.end() ? std::vector<TShimMenuItem>() : it->second->Items;
}

std::string ShimBitmapName(HBITMAP bitmap) {
    std::lock_guard g(shimLock);
    auto it = bitmaps.find(bitmap);
    return it == bitmaps.end() ? std::string() : it->second->Name;
}

int ShimBitmapWidth(HBITMAP bitmap) {
    std::lock_guard g(shimLock);
    auto it = bitmaps.find(bitmap);
    return it == bitmaps.end() ? 0 : it->second->Width;
}

int ShimBitmapHeight(HBITMAP bitmap) {
    std::lock_guard g(shimLock);
    auto it = bitmaps.find(bitmap);
    return it == bitmaps.end() ? 0 : it->second->Height;
}

size_t ShimLiveBitmapCount() {
    std::lock_guard g(shimLock);
    return bitmaps.size();
}

size_t ShimLiveMenuCount() {
    std::lock_guard g(shimLock);
    return menus.size();
}

std::vector<std::vector<std::string>> ShimTakeProcessStarts() {
    std::lock_guard g(shimLock);
    return std::exchange(starts, {});
}
