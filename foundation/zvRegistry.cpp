/*
 * Provides registry keys and values on XML files, where any root but HKEY_LOCAL_MACHINE uses the
 * user's file. A TZVRegistry holds a path and flags, and its value calls look the key up anew in a
 * cached document shared by the process. Reads go through ReadHive, which reloads the cache when
 * the file's stamp differs. Changes go through ModifyHive, which takes the hive's mutex, then its
 * flock, rereads the file, applies the change and writes it back. ExclusiveHiveChange holds both
 * locks over many calls and writes once at the end.
 */
#include "zvRegistry.h"

#include "zvAtomicFile.h"
#include "zvFileLock.h"
#include "zvXMLSettings.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kVendorFolder = "Tresswick Software";
constexpr const char* kHiveFileName = "Registry.xml";
// Registry key names may hold "/"; only "\" separates them.
constexpr std::string_view kRegistrySeparators = "\\";

// One cached copy of each hive file in the process; its mutex also orders the
// threads of this process before they take the hive's flock.
struct THive {
    // Guards doc and stamp.
    std::mutex mutex;
    // Null until the first load and after a failed load or change; the next Refresh then reads the
    // file whatever the stamp says.
    std::unique_ptr<TSettingsXmlDocument> doc;
    // The file's stamp as of the last load or write of doc.
    TSettingsFileStamp stamp;
};

// Held only to look up a hive or to use machineFolder, not during file work, so a slow hive does
// not block the others.
std::mutex hivesLock;
std::string machineFolder; // guarded by hivesLock

// Entries are never removed and each THive has its own allocation, so the reference stays valid
// after hivesLock is released.
THive& HiveOf(const std::string& file) {
    static std::map<std::string, std::unique_ptr<THive>> hives;
    std::lock_guard<std::mutex> g(hivesLock);
    auto& h = hives[file];
    if (!h) h = std::make_unique<THive>();
    return *h;
}

// Brings the cached document up to the file; with force it is read again
// whatever its stamp says. Caller holds the hive's mutex.
void Refresh(THive& hive, const std::string& file, bool force) {
    // Taken before the file is read: if the file is replaced in between, the older stamp is kept
    // and the next Refresh reads again. The other order could pair old content with a new stamp.
    TSettingsFileStamp stamp = SettingsFileStampOf(file);
    if (hive.doc && !force && stamp == hive.stamp) return;
    // Dropped first, so a failed load leaves no outdated document behind.
    hive.doc.reset();
    try {
        std::string text;
        // A missing file is loaded as empty text and is not an error.
        if (stamp.exists) ReadSettingsFile(file, text);
        auto doc = std::make_unique<TSettingsXmlDocument>();
        doc->Load(text, file);
        hive.doc = std::move(doc);
        hive.stamp = stamp;
    } catch (const ESettingsError& e) {
        throw ERegistryError(e.what());
    }
}

// Creates the missing folders of path, private to the user.
void MakeFolders(const std::string& folder) {
    // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b". Folders that exist,
    // perhaps just made by another process, are passed over.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/') continue;
        std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw ERegistryError("Unable to create " + part + ": " + SystemErrorMessage(errno));
    }
}

// The hive whose mutex and flock this thread holds for an exclusive change,
// and whether that change has changed the cached document; the file is
// written once, when the change ends.
thread_local THive* heldHive = nullptr;
thread_local bool heldHiveChanged = false;

// The hive's mutex, unless this thread holds the hive already.
std::unique_lock<std::mutex> LockHive(THive& hive) {
    // std::mutex cannot be locked twice by one thread, so calls made inside ExclusiveHiveChange
    // get an empty lock here.
    if (heldHive == &hive) return {};
    return std::unique_lock<std::mutex>(hive.mutex);
}

// The hive's flock; creates the hive's folder first.
std::unique_ptr<TFileLock> LockHiveFile(const std::string& file) {
    MakeFolders(file.substr(0, file.rfind('/')));
    try {
        return std::make_unique<TFileLock>(file);
    } catch (const EOSError& e) {
        throw ERegistryError(e.what());
    }
}

// Runs read under the hive's mutex, without the flock. The result is returned by value; read must
// hand out copies and not XML nodes, because a later Refresh may destroy the document they belong
// to.
template <class F> auto ReadHive(const std::string& file, F&& read) {
    THive& hive = HiveOf(file);
    std::unique_lock<std::mutex> g = LockHive(hive);
    Refresh(hive, file, false);
    return read(*hive.doc);
}

// Applies change to the hive as it is on disk, under the flock; writes the
// file when change reports that it changed something. Returns that answer.
bool ModifyHive(const std::string& file, const std::function<bool(TSettingsXmlDocument&)>& change) {
    THive& hive = HiveOf(file);
    std::unique_lock<std::mutex> g = LockHive(hive);
    // Within an exclusive change the flock is held and the file is this thread's.
    const bool held = heldHive == &hive;
    // Declared after g, so the flock is released before the mutex. Taking the mutex first and the
    // flock second matches ExclusiveHiveChange; mixing the orders could deadlock.
    std::unique_ptr<TFileLock> lock;
    if (!held) lock = LockHiveFile(file);
    // Outside an exclusive change the file is read again under the flock, so that another
    // process's latest change is not overwritten. Inside one a forced read would throw away
    // changes that are so far only in the cached document.
    Refresh(hive, file, !held);
    bool changed = false;
    try {
        changed = change(*hive.doc);
        if (changed && held) {
            // The write is left to ExclusiveHiveChange, which saves all changes at once.
            heldHiveChanged = true;
        } else if (changed) {
            WriteFileAtomically(file, hive.doc->Text(), 0600);
            // Taking the new stamp keeps the next read from reloading what was just written.
            hive.stamp = SettingsFileStampOf(file);
        }
    } catch (...) {
        // The cache may hold a change that never reached the file.
        hive.doc.reset();
        throw;
    }
    return changed;
}

std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored, and an empty HOME is looked up in the
    // password database.
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    std::string h = home != nullptr ? home : "";
    if (h.empty())
        if (const passwd* pw = ::getpwuid(::getuid())) h = pw->pw_dir;
    return h + "/.config";
}

// Accepts the signed and the unsigned spelling of 32 bits: "-1" and "4294967295" both give -1,
// while "4294967296" is refused. The whole text must be a number, so "12x" fails, and value is
// left alone on failure.
bool ParseDword(std::string_view text, int32_t& value) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
    if (v < std::numeric_limits<int32_t>::min() || v > int64_t(std::numeric_limits<uint32_t>::max()))
        return false;
    value = int32_t(uint32_t(v));
    return true;
}

// A null node and an unknown element both give REG_NONE, which callers treat as no value. int_val
// and bool_val share REG_DWORD, so ReadInteger has to tell them apart by element name.
TRegDataType TypeOfElement(pugi::xml_node node) {
    if (!node) return REG_NONE;
    if (SameSettingsName(node.name(), "str_val")) return REG_SZ;
    if (SameSettingsName(node.name(), "int_val") || SameSettingsName(node.name(), "bool_val"))
        return REG_DWORD;
    if (SameSettingsName(node.name(), "bin_val")) return REG_BINARY;
    return REG_NONE;
}

// The value element wanted, or an error naming what is wrong with it.
pugi::xml_node TypedValue(TSettingsXmlDocument& doc, const std::string& path, const std::string& name,
                          TRegDataType type) {
    pugi::xml_node key = doc.FindKey(path, false, kRegistrySeparators);
    // A missing key ends in the same error as a missing value.
    pugi::xml_node node = key ? TSettingsXmlDocument::FindValue(key, name) : pugi::xml_node();
    if (!node) throw ERegistryError("Failed to get data for '" + name + "'");
    if (TypeOfElement(node) != type) throw ERegistryError("Invalid data type for '" + name + "'");
    return node;
}

} // namespace

void ExclusiveHiveChange(TRegRootKey root, const std::function<void()>& change) {
    const std::string file = RegistryHiveFile(root);
    THive& hive = HiveOf(file);
    // A nested change joins the outer one, which does the writing and, on an error that reaches
    // it, the discarding.
    if (heldHive == &hive) return change();
    std::lock_guard<std::mutex> g(hive.mutex);
    std::unique_ptr<TFileLock> lock = LockHiveFile(file);
    // Read by force under both locks, so change starts from what is on disk now.
    Refresh(hive, file, true);
    // Marks the hive as held by this thread and restores the former state even when change throws.
    // Keeping the previous values lets a change on one hive run inside a change on another. Being
    // declared last, hold is undone before the flock and mutex are released.
    struct THold {
        THive* previous;
        bool previousChanged;
        explicit THold(THive* hive) : previous(heldHive), previousChanged(heldHiveChanged) {
            heldHive = hive;
            heldHiveChanged = false;
        }
        ~THold() {
            heldHive = previous;
            heldHiveChanged = previousChanged;
        }
    } hold(&hive);
    try {
        change();
        // A change that only read, or wrote values equal to those stored, leaves the file
        // untouched.
        if (heldHiveChanged) {
            WriteFileAtomically(file, hive.doc->Text(), 0600);
            hive.stamp = SettingsFileStampOf(file);
        }
    } catch (...) {
        // All or nothing: the file stays as it was, the cache is read again.
        hive.doc.reset();
        throw;
    }
}

std::string RegistryHiveFile(TRegRootKey root) {
    std::string folder;
    // The lock covers only machineFolder and is released before the caller goes on to HiveOf,
    // which takes it again.
    if (root == HKEY_LOCAL_MACHINE) {
        std::lock_guard<std::mutex> g(hivesLock);
        folder = machineFolder.empty() ? std::string("/etc/xdg/") + kVendorFolder : machineFolder;
    } else {
        folder = UserConfigFolder() + "/" + kVendorFolder;
    }
    return folder + "/" + kHiveFileName;
}

void SetMachineHiveFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(hivesLock);
    machineFolder = folder;
    // RegistryHiveFile adds its own slash. A lone "/" is kept, since an empty folder means the
    // default one.
    while (machineFolder.size() > 1 && machineFolder.back() == '/')
        machineFolder.pop_back();
}

// The file is settled here, so a later SetMachineHiveFolder does not affect existing objects.
TZVRegistry::TZVRegistry(TRegRootKey root) : root_(root), file_(RegistryHiveFile(root)) {}

bool TZVRegistry::OpenKey(const std::string& path, bool canCreate) {
    // The former key is closed first, so a failed open leaves no key open.
    CloseKey();
    bool exists = KeyExists(path);
    if (!exists && !canCreate) return false;
    if (!exists)
        ModifyHive(file_, [&](TSettingsXmlDocument& doc) {
            // Looked up again under the flock, since another process may have made the key after
            // the check above. In that case nothing is reported as changed and no write follows.
            bool had = bool(doc.FindKey(path, false, kRegistrySeparators));
            doc.FindKey(path, true, kRegistrySeparators);
            return !had;
        });
    path_ = path;
    open_ = true;
    return true;
}

bool TZVRegistry::OpenKeyReadOnly(const std::string& path) {
    CloseKey();
    // A missing key is not created here; the result is just false.
    if (!KeyExists(path)) return false;
    path_ = path;
    open_ = true;
    readOnly_ = true;
    return true;
}

void TZVRegistry::CloseKey() {
    path_.clear();
    open_ = false;
    readOnly_ = false;
}

bool TZVRegistry::KeyExists(const std::string& path) {
    return ReadHive(file_, [&](TSettingsXmlDocument& doc) {
        return bool(doc.FindKey(path, false, kRegistrySeparators));
    });
}

bool TZVRegistry::DeleteKey(const std::string& path) {
    return ModifyHive(file_, [&](TSettingsXmlDocument& doc) {
        pugi::xml_node key = doc.FindKey(path, false, kRegistrySeparators);
        // Preferences is the document's top key and must stay. Any other key goes with all its
        // subkeys and values, and no key has to be open for that.
        if (!key || key == doc.Preferences()) return false;
        key.parent().remove_child(key);
        return true;
    });
}

void TZVRegistry::RequireOpenKey() const {
    if (!open_) throw ERegistryError("No registry key is open");
}

void TZVRegistry::RequireWritable() const {
    RequireOpenKey();
    // Writers call this before ModifyHive, so a refused write takes no lock and leaves the file
    // alone.
    if (readOnly_) throw ERegistryError("Registry key " + path_ + " is open for reading only");
}

void TZVRegistry::GetKeyNames(TStringList& names) {
    names.clear();
    RequireOpenKey();
    ReadHive(file_, [&](TSettingsXmlDocument& doc) {
        // The key may have been deleted since it was opened. A null node has no children, so the
        // list is then simply empty.
        pugi::xml_node key = doc.FindKey(path_, false, kRegistrySeparators);
        for (pugi::xml_node child : key.children())
            if (child.type() == pugi::node_element && SameSettingsName(child.name(), "key"))
                names.push_back(TSettingsXmlDocument::NameOf(child));
        return 0;
    });
}

void TZVRegistry::GetValueNames(TStringList& names) {
    names.clear();
    RequireOpenKey();
    ReadHive(file_, [&](TSettingsXmlDocument& doc) {
        pugi::xml_node key = doc.FindKey(path_, false, kRegistrySeparators);
        for (pugi::xml_node child : key.children()) {
            if (!TSettingsXmlDocument::IsValueElement(child)) continue;
            std::string name = TSettingsXmlDocument::NameOf(child);
            // With duplicate names, only the element FindValue returns is listed, so names match
            // the values that reads will find.
            if (TSettingsXmlDocument::FindValue(key, name) == child) names.push_back(name);
        }
        return 0;
    });
}

bool TZVRegistry::ValueExists(const std::string& name) {
    // An element of unknown type also counts as absent.
    return GetDataType(name) != REG_NONE;
}

bool TZVRegistry::DeleteValue(const std::string& name) {
    RequireWritable();
    return ModifyHive(file_, [&](TSettingsXmlDocument& doc) {
        pugi::xml_node key = doc.FindKey(path_, false, kRegistrySeparators);
        bool found = false;
        // Goes on until no match is left; removing only the first of several duplicates would
        // bring the next one to light.
        while (pugi::xml_node node = key ? TSettingsXmlDocument::FindValue(key, name) : pugi::xml_node()) {
            key.remove_child(node);
            found = true;
        }
        return found;
    });
}

TRegDataType TZVRegistry::GetDataType(const std::string& name) {
    RequireOpenKey();
    return ReadHive(file_, [&](TSettingsXmlDocument& doc) {
        pugi::xml_node key = doc.FindKey(path_, false, kRegistrySeparators);
        return key ? TypeOfElement(TSettingsXmlDocument::FindValue(key, name)) : REG_NONE;
    });
}

int32_t TZVRegistry::GetDataSize(const std::string& name) {
    RequireOpenKey();
    return ReadHive(file_, [&](TSettingsXmlDocument& doc) -> int32_t {
        pugi::xml_node key = doc.FindKey(path_, false, kRegistrySeparators);
        pugi::xml_node node = key ? TSettingsXmlDocument::FindValue(key, name) : pugi::xml_node();
        // On a null node pugixml gives an empty text, and the switch then returns -1 for a missing
        // value.
        std::string text = node.attribute("value").value();
        switch (TypeOfElement(node)) {
        case REG_SZ:
            // Counts a closing null as the Windows registry does, so "abc" has size 4. The size is
            // that of the unescaped text, as ReadString returns it.
            return int32_t(UnescapeSettingsText(text).size() + 1);
        case REG_DWORD:
            return 4;
        case REG_BINARY:
            return int32_t(SettingsHexToBin(text).size());
        default:
            return -1;
        }
    });
}

std::string TZVRegistry::ReadString(const std::string& name) {
    RequireOpenKey();
    return ReadHive(file_, [&](TSettingsXmlDocument& doc) {
        return UnescapeSettingsText(TypedValue(doc, path_, name, REG_SZ).attribute("value").value());
    });
}

int32_t TZVRegistry::ReadInteger(const std::string& name) {
    RequireOpenKey();
    return ReadHive(file_, [&](TSettingsXmlDocument& doc) {
        pugi::xml_node node = TypedValue(doc, path_, name, REG_DWORD);
        std::string text = node.attribute("value").value();
        // Under bool_val any text other than "1" or "true" reads as 0, while a malformed int_val
        // raises an error.
        if (SameSettingsName(node.name(), "bool_val"))
            return int32_t(text == "1" || SameSettingsName(text, "true"));
        int32_t value = 0;
        if (!ParseDword(text, value)) throw ERegistryError("Invalid data type for '" + name + "'");
        return value;
    });
}

bool TZVRegistry::ReadBool(const std::string& name) {
    // Any number other than 0 is true, whether stored as int_val or bool_val.
    return ReadInteger(name) != 0;
}

int32_t TZVRegistry::ReadBinaryData(const std::string& name, void* buffer, int32_t bufferSize) {
    RequireOpenKey();
    // The decoded bytes are copied out here, so the hive's mutex is no longer held while the
    // caller's buffer is filled.
    std::string bytes = ReadHive(file_, [&](TSettingsXmlDocument& doc) {
        return SettingsHexToBin(TypedValue(doc, path_, name, REG_BINARY).attribute("value").value());
    });
    // Longer data is cut without an error: ten bytes into a buffer of eight copies eight and
    // returns 8. A negative bufferSize counts as 0.
    size_t n = std::min(bytes.size(), size_t(std::max(bufferSize, 0)));
    std::memcpy(buffer, bytes.data(), n);
    return int32_t(n);
}

void TZVRegistry::WriteValue(const char* elementName, const std::string& name, const std::string& text) {
    RequireWritable();
    ModifyHive(file_, [&](TSettingsXmlDocument& doc) {
        // Passing true makes the key again if it was deleted after it was opened.
        pugi::xml_node key = doc.FindKey(path_, true, kRegistrySeparators);
        pugi::xml_node old = TSettingsXmlDocument::FindValue(key, name);
        // Same element and same text means nothing to do, so saving unchanged settings does not
        // rewrite the file. The same text under another element is still written, because the
        // element carries the type.
        if (old && SameSettingsName(old.name(), elementName) && text == old.attribute("value").value())
            return false;
        TSettingsXmlDocument::MakeValue(key, elementName, name).attribute("value").set_value(text.c_str());
        return true;
    });
}

void TZVRegistry::WriteString(const std::string& name, const std::string& value) {
    // The hive's form escapes texts; callers see them unescaped.
    WriteValue("str_val", name, EscapeSettingsText(value));
}

void TZVRegistry::WriteInteger(const std::string& name, int32_t value) {
    // Negative numbers are written with their sign, which ParseDword reads back.
    WriteValue("int_val", name, std::to_string(value));
}

void TZVRegistry::WriteBool(const std::string& name, bool value) {
    // Stored as int_val 0 or 1; bool_val elements are read but not written here.
    WriteInteger(name, value ? 1 : 0);
}

void TZVRegistry::WriteBinaryData(const std::string& name, const void* buffer, int32_t size) {
    // A negative size is taken as 0, which would otherwise turn into a huge size_t.
    WriteValue("bin_val", name, SettingsBinToHex(buffer, size_t(std::max(size, 0))));
}
