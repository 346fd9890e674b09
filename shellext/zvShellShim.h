// What the desktop shell provides to an extension it loads: menus, bitmaps,
// the dropped-files list and the start of a program. A shell that loads the
// extension provides these itself; here one shared library serves the
// extension and the harness that stands in for the shell, and records what
// the extension did so that the harness can look at it.
#pragma once

#include "zvCom.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define ZV_SHIM_API __attribute__((visibility("default")))

// ---- Menus
ZV_SHIM_API HMENU CreatePopupMenu();
// Frees the menu and the submenus of its items.
ZV_SHIM_API bool DestroyMenu(HMENU menu);
// Inserts before the item at position (appends past the end).
ZV_SHIM_API bool InsertMenuItem(HMENU menu, uint32_t position, const MENUITEMINFO* info);
ZV_SHIM_API bool AppendMenu(HMENU menu, uint32_t id, const char* text);

// ---- Bitmaps: an image in one of the library's embedded picture formats.
ZV_SHIM_API HBITMAP LoadBitmapImage(const char* name, const void* bytes, size_t size);
ZV_SHIM_API bool DeleteObject(HBITMAP bitmap);

// ---- The dropped-files list of a data object
ZV_SHIM_API uint32_t DragQueryFileCount(HDROP drop);
ZV_SHIM_API std::string DragQueryFilePath(HDROP drop, uint32_t index);
ZV_SHIM_API void ReleaseStgMedium(STGMEDIUM* medium);

// ---- Starting a program: the argument vector as it is, arguments[0] the
// program's path; it runs in a session of its own, with no descriptor of
// this process but the standard ones, and leaves no zombie. 0 when it
// started, else the error number.
ZV_SHIM_API int CreateProcessArgv(const std::vector<std::string>& arguments);

// ---- What was recorded, for the harness.
struct TShimMenuItem {
    uint32_t Id = 0;
    std::string Caption;
    HMENU SubMenu = nullptr;
    HBITMAP Checked = nullptr;
    HBITMAP Unchecked = nullptr;
};
// The items of a live menu, in order; empty for another handle.
ZV_SHIM_API std::vector<TShimMenuItem> ShimMenuItems(HMENU menu);
// The name a live bitmap was loaded under; empty for another handle.
ZV_SHIM_API std::string ShimBitmapName(HBITMAP bitmap);
// Width and height of a live bitmap's image; 0 when it could not be read.
ZV_SHIM_API int ShimBitmapWidth(HBITMAP bitmap);
ZV_SHIM_API int ShimBitmapHeight(HBITMAP bitmap);
ZV_SHIM_API size_t ShimLiveBitmapCount();
ZV_SHIM_API size_t ShimLiveMenuCount();
// Every start asked for since the last call, oldest first; clears the record.
ZV_SHIM_API std::vector<std::vector<std::string>> ShimTakeProcessStarts();
