// ZVShellEx64: the desktop shell's context-menu commands that compare one or
// two selected items with zv2, an in-process server of the class
// CLSID_ZVShellExt. Only DllGetClassObject and DllCanUnloadNow leave the
// library.
#include "zvCom.h"
#include "zvLibraryFolder.h"
#include "zvShellShim.h"

#include "twFileFilters.h"
#include "zvProcess.h"
#include "zvRegistry.h"
#include "zvUtils.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

// The menu pictures, embedded at build time.
extern const unsigned char ShellExtFullBitmap[];
extern const size_t ShellExtFullBitmapSize;
extern const unsigned char ShellExtHalfBitmap[];
extern const size_t ShellExtHalfBitmapSize;

namespace {

// Values shared with zv2 and the extension's own memory of the left side.
const char* const kShellExtensionKey = "Software\\Tresswick Software\\Zorvane\\ZVShellEx";
// The program's own settings; the extension reads just the archive masks from them.
const char* const kSettingsKey = "Software\\Tresswick Software\\Zorvane\\Settings";
const char* const kProgramName = "zv2";
// Snapshots open as folders whatever the archive masks say.
const char* const kSnapshotMask = "*.zvss";

// The most viewer names and archive masks taken; any more are ignored.
constexpr size_t kMaxViewers = 31;
constexpr size_t kMaxArchiveMasks = 255;
// A remembered name this long is shown cut to its first kShownNameLength characters.
constexpr size_t kLongNameLength = 40;
// With the three dots added, a cut name has 39 characters, which is still less than
// kLongNameLength.
constexpr size_t kShownNameLength = 36;
// Marks an item the current menu does not have. InvokeCommand accepts offsets of at most 16 bits,
// so a command can never match it by chance.
constexpr uint32_t kNotInMenu = UINT32_MAX;

const char* const kHelpCompareOne = "Compare selected item with previously selected Left Side, using Zorvane";
const char* const kHelpCompareTwo = "Compare selected items using Zorvane";
const char* const kHelpSelect = "Remembers selected item for later comparison using Zorvane.  Right-click "
                                "another item to start the comparison.";

// Class factories and extension objects alive.
std::atomic<int32_t> liveObjects{0};

// Items run to the next ";" or ","; separators in a row count as one; an
// empty item (a leading separator) ends the list.
std::vector<std::string> SplitList(const std::string& text, size_t maxItems) {
    // For example, "*.zip;,*.tar;" gives "*.zip" and "*.tar", while ";*.zip" gives nothing.
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos < text.size() && items.size() < maxItems) {
        size_t end = text.find_first_of(";,", pos);
        if (end == std::string::npos) end = text.size();
        if (end == pos) break;
        items.push_back(text.substr(pos, end - pos));
        // Jumps over the whole run of separators, so later rounds start on an item. Only a
        // separator at the very start of the text can meet the empty-item test above.
        pos = text.find_first_not_of(";,", end);
        if (pos == std::string::npos) break;
    }
    return items;
}

// A text value; empty when missing, of another type or unreadable.
std::string ReadText(TZVRegistry& reg, const char* name) {
    // Errors end here, so one bad value does not keep the caller from reading the next.
    try {
        if (reg.GetDataType(name) == REG_SZ) return reg.ReadString(name);
    } catch (...) {
    }
    return {};
}

// A path without a slash is returned whole, and one that ends in a slash gives an empty name.
std::string NamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cut to its first kShownNameLength characters (not bytes) when it has
// kLongNameLength or more.
std::string ShownName(const std::string& name) {
    // Collects the byte offset at which each UTF-8 character starts; bytes of the form 10xxxxxx
    // continue a character and are skipped. With 50 two-byte letters, starts[36] is 72, so the
    // first 72 bytes, 36 whole letters, are kept.
    std::vector<size_t> starts;
    for (size_t i = 0; i < name.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() < kLongNameLength) return name;
    return name.substr(0, starts[kShownNameLength]) + "...";
}

// The folder this library was loaded from, with a trailing "/"; empty when unknown.
std::string LibraryFolder() {
    // The address of a function in this library identifies the library. The path of the running
    // program would be that of the desktop shell instead.
    return LibraryFolderOf(reinterpret_cast<const void*>(&LibraryFolder));
}

// The reference count of one object of this library, shared by all its
// faces; the object is freed at the last Release. While it exists it counts
// among the live objects that keep the library loaded.
template <class T> class TModuleObject {
protected:
    TModuleObject() { ++liveObjects; }
    ~TModuleObject() { --liveObjects; }

    // Counting starts at 0, not 1, so whoever creates an object must take a reference before
    // calling anything that may release one.
    ULONG TakeReference() { return ++refs_; }
    ULONG DropReference() {
        // The result is kept in a local because the member is gone once the object is deleted.
        const ULONG left = --refs_;
        // The cast to T makes the right destructor run, since the one here is not virtual. T keeps
        // its destructor private and names this class as a friend, so objects end through Release.
        if (left == 0) delete static_cast<T*>(this);
        return left;
    }

private:
    std::atomic<ULONG> refs_{0};
};

class CShellExtClassFactory final : public IClassFactory, TModuleObject<CShellExtClassFactory> {
    friend class TModuleObject<CShellExtClassFactory>;

public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        // A refused interface leaves the caller's pointer null and the count unchanged; a granted
        // one carries a reference that the caller must release.
        if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return TakeReference(); }
    ULONG Release() override { return DropReference(); }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(int) override { return S_OK; }

private:
    ~CShellExtClassFactory() = default;
};

// One object serves one menu. Initialize takes the selection and the settings, QueryContextMenu
// adds the items and notes the offset of each, and GetCommandString and InvokeCommand find an item
// by those offsets. The calls must come in that order, because each uses the members the earlier
// ones filled.
class CShellExt final : public IContextMenu, public IShellExtInit, TModuleObject<CShellExt> {
    friend class TModuleObject<CShellExt>;

public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        // Both bases contain an IUnknown, so one of them has to be chosen. Requests for IUnknown
        // are answered through IShellExtInit each time, because COM tells objects apart by
        // comparing that pointer.
        if (iid == IID_IContextMenu)
            *object = static_cast<IContextMenu*>(this);
        else if (iid == IID_IShellExtInit || iid == IID_IUnknown)
            *object = static_cast<IShellExtInit*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return TakeReference(); }
    ULONG Release() override { return DropReference(); }

    HRESULT Initialize(const void* folder, IDataObject* data, void* key) override;
    HRESULT QueryContextMenu(HMENU menu, uint32_t index, uint32_t firstId, uint32_t lastId,
                             uint32_t flags) override;
    HRESULT InvokeCommand(const CMINVOKECOMMANDINFO* info) override;
    HRESULT GetCommandString(uintptr_t offset, uint32_t type, uint32_t* reserved, char* buffer,
                             uint32_t size) override;

private:
    ~CShellExt() {
        // The object owns the pictures, and the menu items use the same handles.
        if (half_) DeleteObject(half_);
        if (full_) DeleteObject(full_);
    }

    void GetDroppedFiles(IDataObject* data);
    void LoadSettings();
    bool IsFolderLike(const std::string& path) const;
    // Starts zv2 on the pair; false when it could not be started.
    bool StartComparison(const std::string* viewer);
    void RememberOrForget();

    HBITMAP half_ = nullptr;
    HBITMAP full_ = nullptr;
    // The order counts: the position of a name here is its position in the submenu, and
    // InvokeCommand turns an offset back into an index.
    std::vector<std::string> viewers_;
    std::vector<std::unique_ptr<TtwFileMaskImpl>> archiveMasks_;
    bool hasLinked_ = false;
    // The remembered path without the letter for its kind, which is held in linkedFolderLike_.
    std::string linked_;
    bool linkedFolderLike_ = false;
    std::string cmdLineOption_;
    // The full number of selected items, though at most two paths are kept; 0 after a refused
    // selection.
    uint32_t count_ = 0;
    // The first path also serves as a signal: InvokeCommand empties it once a comparison has
    // started, and RememberOrForget then forgets the left side.
    std::string paths_[2];
    // True for a folder or for a file that an archive mask matches; items are compared only with
    // their own kind.
    bool folderLike_[2] = {false, false};
    // These offsets count from the first id the shell gave, since that is how it names an item
    // later on.
    uint32_t compareOffset_ = kNotInMenu;
    uint32_t submenuOffset_ = kNotInMenu;
    uint32_t firstViewerOffset_ = kNotInMenu;
    uint32_t lastViewerOffset_ = kNotInMenu;
    uint32_t selectOffset_ = kNotInMenu;
};

HRESULT CShellExtClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* ext = new (std::nothrow) CShellExt;
    if (!ext) return E_OUTOFMEMORY;
    // Held while it answers, so that a refused interface frees it.
    ext->AddRef();
    const HRESULT hr = ext->QueryInterface(iid, object);
    ext->Release();
    return hr;
}

void CShellExt::GetDroppedFiles(IDataObject* data) {
    // Emptied before the data is asked for, so a failed request leaves a count of 0, which
    // Initialize refuses.
    count_ = 0;
    paths_[0].clear();
    paths_[1].clear();
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (!Succeeded(data->GetData(&format, &medium))) return;
    // The true count is kept, so a selection of three or more is refused instead of being cut down
    // to its first two.
    count_ = DragQueryFileCount(medium.hGlobal);
    for (uint32_t i = 0; i < std::min<uint32_t>(count_, 2); ++i)
        paths_[i] = DragQueryFilePath(medium.hGlobal, i);
    ReleaseStgMedium(&medium);
}

void CShellExt::LoadSettings() {
    // An object can be initialised again, so everything from the last time goes first. What cannot
    // be read then stays empty.
    viewers_.clear();
    archiveMasks_.clear();
    hasLinked_ = false;
    linked_.clear();
    linkedFolderLike_ = false;
    cmdLineOption_.clear();
    std::string viewers, linked, archiveMasks;
    try {
        TZVRegistry reg(HKEY_CURRENT_USER);
        if (reg.OpenKeyReadOnly(kShellExtensionKey)) {
            viewers = ReadText(reg, "Viewers");
            linked = ReadText(reg, "Linked");
            cmdLineOption_ = ReadText(reg, "CmdLineOption");
        }
        if (reg.OpenKeyReadOnly(kSettingsKey)) archiveMasks = ReadText(reg, "ArchiveMasks");
    } catch (...) {
        // An unreadable registry reads as empty values.
    }
    viewers_ = SplitList(viewers, kMaxViewers);
    // Without user masks the list is "*.zvss" alone; "*.zip;*.tar" gives three masks. A separator
    // at the end of the user's text does no harm, because a run of separators counts as one.
    for (const std::string& mask : SplitList(
             archiveMasks.empty() ? kSnapshotMask : archiveMasks + ";" + kSnapshotMask, kMaxArchiveMasks))
        archiveMasks_.push_back(std::make_unique<TtwFileMaskImpl>(mask));
    // The value is a letter for the kind followed by the path: "D/data/old" means the folder-like
    // item "/data/old". Any letter other than D or d means a file, and a value of fewer than two
    // characters has no path and counts as nothing remembered.
    if (linked.size() >= 2) {
        hasLinked_ = true;
        linkedFolderLike_ = linked[0] == 'D' || linked[0] == 'd';
        linked_ = linked.substr(1);
    }
}

bool CShellExt::IsFolderLike(const std::string& path) const {
    struct stat st {};
    // A path that cannot be examined counts as a file. stat follows links, so a link to a folder
    // counts as a folder.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    // The masks are tried on the name alone, so the folders above it have no say.
    const std::string name = NamePart(path);
    return std::any_of(archiveMasks_.begin(), archiveMasks_.end(),
                       [&](const auto& mask) { return mask->Matches(name); });
}

HRESULT CShellExt::Initialize(const void*, IDataObject* data, void*) {
    // A refused selection leaves nothing for a menu.
    auto refuse = [this](HRESULT hr) {
        count_ = 0;
        return hr;
    };
    if (!data) return refuse(E_FAIL);
    try {
        GetDroppedFiles(data);
        if (count_ != 1 && count_ != 2) return refuse(E_FAIL);
        // Must come before the loop, because IsFolderLike uses the archive masks loaded here.
        LoadSettings();
        for (uint32_t i = 0; i < count_; ++i)
            folderLike_[i] = IsFolderLike(paths_[i]);
        // A file and a folder cannot be compared with each other, so a mixed pair gets no menu.
        if (count_ == 2 && folderLike_[0] != folderLike_[1]) return refuse(E_FAIL);
        // Loaded at the first use and kept, so initialising again does not leak the earlier
        // handles.
        if (!half_) half_ = LoadBitmapImage("HALF", ShellExtHalfBitmap, ShellExtHalfBitmapSize);
        if (!full_) full_ = LoadBitmapImage("FULL", ShellExtFullBitmap, ShellExtFullBitmapSize);
        return S_OK;
    } catch (const std::bad_alloc&) {
        // Exceptions are turned into results here, because none may cross into the shell that made
        // the call.
        return refuse(E_OUTOFMEMORY);
    } catch (...) {
        return refuse(E_FAIL);
    }
}

HRESULT CShellExt::QueryContextMenu(HMENU menu, uint32_t index, uint32_t firstId, uint32_t, uint32_t flags) {
    if (flags & CMF_DEFAULTONLY) return S_OK;
    // The object may be asked for a menu again, and an offset left from an earlier one would then
    // run the wrong command.
    compareOffset_ = submenuOffset_ = firstViewerOffset_ = lastViewerOffset_ = selectOffset_ = kNotInMenu;
    uint32_t position = index;
    uint32_t id = firstId;
    try {
        // Say firstId is 100, one file is selected, a file is remembered and there are two
        // viewers. Compare gets id 100 (offset 0), the submenu 101 (1), the viewers 102 and 103 (2
        // and 3) and the select item 104 (4); the result is 5. A single item can be compared only
        // when a left side of the same kind is remembered.
        if (count_ == 2 || (count_ == 1 && hasLinked_ && folderLike_[0] == linkedFolderLike_)) {
            const std::string caption =
                count_ == 2 ? std::string("Compare") : "Compare to \"" + ShownName(NamePart(linked_)) + "\"";
            MENUITEMINFO item{
                MIIM_ID | MIIM_STRING | MIIM_CHECKMARKS, id, nullptr, full_, full_, caption.c_str()};
            InsertMenuItem(menu, position++, &item);
            compareOffset_ = id++ - firstId;
            // Viewers apply to files. Looking at the first item is enough, since both sides are of
            // the same kind by now.
            if (!folderLike_[0] && !viewers_.empty()) {
                submenuOffset_ = id - firstId;
                HMENU popup = CreatePopupMenu();
                MENUITEMINFO sub{MIIM_ID | MIIM_STRING | MIIM_SUBMENU | MIIM_CHECKMARKS,
                                 id,
                                 popup,
                                 full_,
                                 full_,
                                 "Compare using"};
                InsertMenuItem(menu, position++, &sub);
                ++id;
                firstViewerOffset_ = id - firstId;
                for (const std::string& viewer : viewers_)
                    AppendMenu(popup, id++, viewer.c_str());
                // id has already moved past the last viewer, hence the 1 taken off; the range
                // includes both ends.
                lastViewerOffset_ = id - 1 - firstId;
            }
        }
        if (count_ == 1) {
            selectOffset_ = id - firstId;
            MENUITEMINFO item{MIIM_ID | MIIM_STRING | MIIM_CHECKMARKS,
                              id,
                              nullptr,
                              half_,
                              half_,
                              "Select Left Side to Compare"};
            InsertMenuItem(menu, position++, &item);
            ++id;
        }
    } catch (...) {
        return E_FAIL;
    }
    // The shell expects the number of ids used as the result, so that the next extension can start
    // after them.
    return HRESULT(id - firstId);
}

bool CShellExt::StartComparison(const std::string* viewer) {
    // With two items the selection supplies both sides, in the order it lists them. With one, the
    // remembered item is the left side and the selected item the right.
    const std::string& left = count_ == 2 ? paths_[0] : linked_;
    const std::string& right = count_ == 2 ? paths_[1] : paths_[0];
    // The folder already ends in "/", so the name is simply added. The program is expected beside
    // this library.
    TStringList arguments = {LibraryFolder() + kProgramName};
    // The user's extra options go ahead of the viewer and the paths, each word as an argument of
    // its own.
    for (std::string& word : SplitCommandTemplate(cmdLineOption_))
        arguments.push_back(std::move(word));
    // Switch and name form one argument, so blanks in a viewer's name do not split it.
    if (viewer) arguments.push_back("--fv=" + *viewer);
    // Whatever the paths hold, they are never read as switches.
    arguments.push_back("--");
    arguments.push_back(left);
    arguments.push_back(right);
    return CreateProcessArgv(arguments) == 0;
}

// The left side is remembered after a select and after a start that failed,
// and forgotten after a comparison that started.
void CShellExt::RememberOrForget() {
    try {
        TZVRegistry reg(HKEY_CURRENT_USER);
        if (!reg.OpenKey(kShellExtensionKey, true)) return;
        // A path still present is stored with the letter that LoadSettings reads back. An empty
        // one means the comparison has started, and the value is deleted if there was one.
        if (!paths_[0].empty())
            reg.WriteString("Linked", (linkedFolderLike_ ? "D" : "F") + paths_[0]);
        else if (hasLinked_)
            reg.DeleteValue("Linked");
    } catch (...) {
        // Nothing stored: the command itself has run.
    }
}

HRESULT CShellExt::InvokeCommand(const CMINVOKECOMMANDINFO* info) {
    if (!info) return E_INVALIDARG;
    const uintptr_t verb = reinterpret_cast<uintptr_t>(info->lpVerb);
    // The shell passes either a small offset or a pointer to a command name in the same field.
    // Bits above the lowest 16 mean a pointer, and commands by name are not supported.
    if (verb >> 16) return E_INVALIDARG;
    const uint32_t offset = uint32_t(verb);
    try {
        // An offset in the viewer range picks the viewer by its distance from the first: with the
        // first at 2, offset 3 means viewers_[1]. The plain compare item passes no viewer.
        if (offset == compareOffset_ || (firstViewerOffset_ != kNotInMenu && offset >= firstViewerOffset_ &&
                                         offset <= lastViewerOffset_)) {
            // Without the folder the program has no full path, so the command ends here and the
            // remembered side stays as it was.
            if (LibraryFolder().empty()) return E_FAIL;
            const std::string* viewer =
                offset == compareOffset_ ? nullptr : &viewers_[offset - firstViewerOffset_];
            if (StartComparison(viewer)) paths_[0].clear();
        } else if (offset == selectOffset_) {
            // The kind must be set before RememberOrForget runs, which writes it in front of the
            // new path.
            linkedFolderLike_ = folderLike_[0];
        } else {
            return E_INVALIDARG;
        }
        RememberOrForget();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CShellExt::GetCommandString(uintptr_t offset, uint32_t type, uint32_t*, char* buffer, uint32_t size) {
    // Requests for anything but help text, such as a command name, are not answered.
    if (!(type & GCS_HELPTEXTA) && !(type & GCS_UNICODE)) return E_NOTIMPL;
    const char* text;
    // Unlike in InvokeCommand, the offset is not limited to 16 bits here, so it could equal
    // kNotInMenu and has to be ruled out first. Viewer items and the submenu have no help text and
    // end in the error below.
    if (compareOffset_ != kNotInMenu && offset == compareOffset_)
        text = count_ == 1 ? kHelpCompareOne : kHelpCompareTwo;
    else if (selectOffset_ != kNotInMenu && offset == selectOffset_)
        text = kHelpSelect;
    else
        return E_INVALIDARG;
    // The item is known but there is no room to write, and size - 1 would wrap round for a size of
    // 0.
    if (!buffer || size == 0) return S_OK;
    try {
        if (type & GCS_UNICODE) {
            const std::u16string wide = Utf8ToWide(text);
            // For wide text the size counts 16-bit units, not bytes. One is kept for the closing
            // zero, so a size of 10 takes at most 9 characters.
            const size_t n = std::min<size_t>(wide.size(), size - 1);
            char16_t* out = reinterpret_cast<char16_t*>(buffer);
            std::copy_n(wide.begin(), n, out);
            out[n] = 0;
        } else {
            // Here the size counts bytes. The help texts are plain ASCII, so a cut cannot split a
            // character.
            const size_t n = std::min<size_t>(std::char_traits<char>::length(text), size - 1);
            std::copy_n(text, n, buffer);
            buffer[n] = 0;
        }
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

} // namespace

// The C linkage keeps the plain function name, by which the loading program looks it up.
#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

ZV_EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** object) {
    if (!clsid || !iid || !object) return E_INVALIDARG;
    *object = nullptr;
    // This library serves one class; any other id is refused before a factory is made.
    if (!(*clsid == CLSID_ZVShellExt)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CShellExtClassFactory;
    if (!factory) return E_OUTOFMEMORY;
    // A new factory has a count of 0. This reference keeps it alive during the query, and the
    // Release below frees it if the interface was refused.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(*iid, object);
    factory->Release();
    return hr;
}

ZV_EXPORT HRESULT DllCanUnloadNow() {
    // Factories and extension objects both count. While one is alive its code must stay in memory,
    // so the answer is S_FALSE.
    return liveObjects.load() == 0 ? S_OK : S_FALSE;
}
