/*
 * Keeps links as path text and opens the target anew each time its time, CRC, file size or content
 * is asked for. ResolveTarget is the centre: it hands back a referenced entry, or the shared
 * placeholder when none is found, so callers need no null test. The placeholder answers property
 * reads with empty values and throws on changes and streams. Loop detection compares paths as
 * text, after NormalizeLinkPath has given them one spelling. The path mapping at the end is not
 * used by the links here; it ties containers to paths in a list sorted by address.
 */
#include "entLinks.h"

#include "zvLog.h"
#include "zvUtils.h"

#include <algorithm>
#include <functional>

namespace {

const char* const NoTargetText = "Cannot perform operation without target";
const char* const LinkSeparator = " -> ";

// Links that lead to links: a chain longer than this is taken for a loop.
constexpr int MaxLinkDepth = 16;
// Counts the ResolveTarget calls nested on this thread. Being per thread, it needs no lock, and
// threads do not use up each other's allowance.
thread_local int linkDepth = 0;

class TLinkDepth {
public:
    TLinkDepth() { ++linkDepth; }
    ~TLinkDepth() { --linkDepth; }
    bool TooDeep() const { return linkDepth > MaxLinkDepth; }
};

// Gives back the reference ResolveTarget took.
struct TTargetHold {
    // The hold must not be copied: a second destructor would release the same reference again.
    TEntry* entry;
    ~TTargetHold() { entry->Release(); }
};

[[noreturn]] void NoTarget() {
    throw EContainerError(NoTargetText);
}

// path is base itself or lies below it.
bool IsSameOrBelow(const std::string& path, const std::string& base) {
    if (path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
    // The character after base must be a slash, so '/a/bc' is not below '/a/b'; a base such as '/'
    // already ends in one. base must not be empty, which holds for results of NormalizeLinkPath.
    return path.size() == base.size() || base.back() == '/' || path[base.size()] == '/';
}

} // namespace

// ---- TNilContainer -----------------------------------------------------------------------

const TEntryClass TNilContainer::Class = {
    "TNilContainer",     &TNilContainer::AcceptsPath, &CreateEntryOfClass<TNilContainer>,
    &TEntry::CreateRoot, &TEntry::GetRootKey,         &TContainer::GetRootPattern};

// The kind argument is ignored: ResolveTarget tells the placeholder from a real target by
// ekPlaceholder.
TNilContainer::TNilContainer(const std::string& name, TEntryKind, TContainer* parent)
    : TContainer(name, ekPlaceholder, parent) {
    CRC = CRCNotAvailable;
    SetCacheFlags(cfAttributes | cfModifiedTime | cfSize | cfCRC, true);
    Capabilities = (Capabilities.load() | capReadOnly) & ~(capContent | capStoredCRC);
}

// Refuses every name, so the factory never picks this class for a path; GetNilContainer constructs
// the object directly.
bool TNilContainer::AcceptsPath(const std::string&, TContainer*, TEntryKind) {
    return false;
}

void TNilContainer::Rename(const std::string&) {
    NoTarget();
}
std::string TNilContainer::GetFolderPath() {
    return {};
}
std::string TNilContainer::GetDisplayPath() {
    return {};
}
std::string TNilContainer::GetFullPath() {
    return {};
}
uint32_t TNilContainer::GetAttributes() {
    return 0;
}
void TNilContainer::SetAttributes(uint32_t) {
    NoTarget();
}
TEntryKind TNilContainer::GetKind() {
    return ekPlaceholder;
}
FILETIME TNilContainer::GetModifiedTime() {
    return FILETIME{};
}
void TNilContainer::SetModifiedTime(FILETIME) {
    NoTarget();
}
int64_t TNilContainer::GetSize() {
    return SizeNotAvailable;
}
uint32_t TNilContainer::GetCRC() {
    return CRCNotAvailable;
}
std::unique_ptr<TStream> TNilContainer::OpenRead() {
    NoTarget();
}
std::unique_ptr<TStream> TNilContainer::OpenWrite() {
    NoTarget();
}
std::unique_ptr<TStream> TNilContainer::OpenStream(TEntry*, uint8_t) {
    NoTarget();
}
void TNilContainer::RenameEntry(TEntry*, const std::string&) {
    NoTarget();
}
std::string TNilContainer::GetEntryFolderPath(TEntry*) {
    return {};
}
std::string TNilContainer::GetEntryFullPath(TEntry*) {
    return {};
}
uint32_t TNilContainer::GetEntryAttributes(TEntry*) {
    return 0;
}
void TNilContainer::SetEntryAttributes(TEntry*, uint32_t) {
    NoTarget();
}
FILETIME TNilContainer::GetEntryModifiedTime(TEntry*) {
    return FILETIME{};
}
void TNilContainer::SetEntryModifiedTime(TEntry*, FILETIME) {
    NoTarget();
}
int64_t TNilContainer::GetEntrySize(TEntry*) {
    return SizeNotAvailable;
}
// Gives the container an empty child list instead of throwing, so a missing target can still be
// listed.
bool TNilContainer::ProcessDirectory(const std::string&, TContainer* container, bool) {
    container->Loading = true;
    container->SetProperty(pidChildren, TEntryList{});
    container->Loading = false;
    return false;
}
void TNilContainer::DeleteEntry(TEntry*) {
    NoTarget();
}
TEntry* TNilContainer::CopyEntryIn(TEntry*, TContainer*) {
    NoTarget();
}
void TNilContainer::MoveEntryWithin(TEntry*, TContainer*) {
    NoTarget();
}
void TNilContainer::CopyEntryContent(TEntry*, TStream&) {
    NoTarget();
}
TEntry* TNilContainer::CreateChild(const std::string&, TContainer*, TEntryKind) {
    NoTarget();
}

// The initialiser of a local static runs once even when threads call together. The extra reference
// keeps the count above zero while callers of ResolveTarget add and release theirs.
TContainer* GetNilContainer() {
    static TContainer* placeholder = [] {
        auto* nil = new TNilContainer("", ekPlaceholder, nullptr);
        nil->AddRef(); // kept for the run
        return nil;
    }();
    return placeholder;
}

// ---- TShortcutContainer ----------------------------------------------------------------------

namespace {
std::string NameOfLinkText(const std::string& text) {
    const size_t at = text.find(LinkSeparator);
    return at == std::string::npos ? text : text.substr(0, at);
}
} // namespace

const TEntryClass TShortcutContainer::Class = {"TShortcutContainer",
                                               &TShortcutContainer::AcceptsPath,
                                               &CreateEntryOfClass<TShortcutContainer>,
                                               &TEntry::CreateRoot,
                                               &TEntry::GetRootKey,
                                               &TContainer::GetRootPattern};

// Splits 'docs -> /srv' at the first separator into the name 'docs' and the target '/srv'. Without
// a separator the whole text is the name and the target stays empty.
TShortcutContainer::TShortcutContainer(const std::string& text, TEntryKind kind, TContainer* parent)
    : TDirectoryContainer(NameOfLinkText(text), kind | ekLink, parent) {
    const size_t at = text.find(LinkSeparator);
    if (at != std::string::npos) {
        const std::string target = text.substr(at + std::string(LinkSeparator).size());
        if (!target.empty()) SetTarget(target);
    }
}

bool TShortcutContainer::AcceptsPath(const std::string&, TContainer*, TEntryKind kind) {
    return kind & ekLink;
}

// A target with a leading slash is placed under the root container, dropping that slash to avoid a
// doubled one; any other is relative to the parent, so 'docs' in '/pub' becomes '/pub/docs'. The
// lock is taken only for the assignment, not while the tree is asked for paths.
void TShortcutContainer::SetTarget(const std::string& target) {
    TEntry* base = target[0] == '/' ? RootContainerOf(this) : Parent;
    std::string path =
        base ? AddTrailingSlash(base->GetFullPath()) + (target[0] == '/' ? target.substr(1) : target)
             : target;
    std::lock_guard<std::mutex> guard(targetLock_);
    TargetPath = UnifyPathSeparators(path);
}

std::string TShortcutContainer::GetTargetPath() {
    std::lock_guard<std::mutex> guard(targetLock_);
    return TargetPath;
}

// Opens nothing. For a link at '/a/b/up', the target '/a' contains the link and '/a/b/up/x' lies
// inside it, so both count as recursive; '/a/c' does not.
bool TShortcutContainer::IsRecursive() {
    const std::string target = GetTargetPath();
    if (target.empty()) return false;
    const std::string to = NormalizeLinkPath(target);
    const std::string own = NormalizeLinkPath(GetFullPath());
    if (IsSameOrBelow(own, to) || IsSameOrBelow(to, own)) return true;
    // An enclosing link with the same target counts too, since entering this one would repeat that
    // listing.
    for (TContainer* c = Parent; c; c = c->Parent)
        if (auto* link = dynamic_cast<TShortcutContainer*>(c))
            if (NormalizeLinkPath(link->GetTargetPath()) == to) return true;
    return false;
}

// Never returns null. The result carries one reference that the caller must release, which
// TTargetHold does.
TEntry* TShortcutContainer::ResolveTarget() {
    TLinkDepth depth;
    const std::string path = GetTargetPath();
    TEntry* target = nullptr;
    if (!path.empty() && !depth.TooDeep()) {
        try {
            // The factory's entry comes without a reference, hence the AddRef below. An exception
            // is treated as a missing target.
            target = FactoryOpenPath(path);
        } catch (const std::exception& e) {
            LogException(e, llInfo);
            target = nullptr;
        }
        // A link never stands for itself.
        if (target == this) target = nullptr;
        // The failed path is forgotten, so later calls go straight to the placeholder until
        // SetTarget stores another.
        if (!target) {
            std::lock_guard<std::mutex> guard(targetLock_);
            TargetPath.clear();
        }
    }
    if (!target) target = GetNilContainer();
    target->AddRef();
    // Remembers the kind for GetKind. The placeholder is skipped, so a lost target does not erase
    // the last known kind.
    if (!(target->GetKind() & ekPlaceholder)) targetKind_ = static_cast<uint8_t>(target->GetKind() & ~ekLink);
    return target;
}

// Does not open the target. Zero in targetKind_ means no kind is known yet, and the one from
// construction serves; the answer can therefore change after the first ResolveTarget.
TEntryKind TShortcutContainer::GetKind() {
    const uint8_t known = targetKind_;
    return static_cast<TEntryKind>((known ? known : static_cast<uint8_t>(Kind.load())) | ekLink);
}

FILETIME TShortcutContainer::GetModifiedTime() {
    TTargetHold target{ResolveTarget()};
    return target.entry->GetModifiedTime();
}

uint32_t TShortcutContainer::GetCRC() {
    TTargetHold target{ResolveTarget()};
    return target.entry->GetCRC();
}

std::unique_ptr<TStream> TShortcutContainer::OpenRead() {
    TTargetHold target{ResolveTarget()};
    return target.entry->OpenRead();
}

std::unique_ptr<TStream> TShortcutContainer::OpenWrite() {
    TTargetHold target{ResolveTarget()};
    return target.entry->OpenWrite();
}

int64_t TShortcutContainer::GetSize() {
    if (!(GetKind() & ekFile)) return TContainer::GetSize();
    TTargetHold target{ResolveTarget()};
    return target.entry->GetSize();
}

// A recursive link gets an empty child list on a first load, while a reload leaves the present
// list alone. Folders below the link skip this test.
bool TShortcutContainer::ProcessDirectory(const std::string& path, TContainer* container, bool reload) {
    if (container == this && IsRecursive()) {
        // Entering it would list the same folders again without end.
        if (!reload) {
            Loading = true;
            SetProperty(pidChildren, TEntryList{});
            Loading = false;
        }
        return false;
    }
    return TDirectoryContainer::ProcessDirectory(path, container, reload);
}

bool TShortcutContainer::Refresh() {
    if (IsRecursive()) return false;
    return TDirectoryContainer::Refresh();
}

// Works on text only: '/a/./b/../c/' becomes '/a/c' and an empty path becomes '/'. Surplus '..'
// parts are dropped and cannot eat into the prefix that a '://' path keeps.
std::string NormalizeLinkPath(const std::string& path) {
    const std::string p = UnifyPathSeparators(path);
    std::string prefix;
    size_t start = 0;
    const size_t scheme = p.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = p.find_first_of("/\\", scheme + 3);
        start = slash == std::string::npos ? p.size() : slash;
        prefix = p.substr(0, start);
    }
    // The first character after the prefix picks the separator for splitting; the result is joined
    // with '/' either way.
    const char separator = start < p.size() && p[start] == '\\' ? '\\' : '/';
    std::vector<std::string> parts;
    for (size_t pos = start; pos <= p.size();) {
        size_t end = p.find(separator, pos);
        if (end == std::string::npos) end = p.size();
        const std::string name = p.substr(pos, end - pos);
        if (name == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!name.empty() && name != ".") {
            parts.push_back(name);
        }
        pos = end + 1;
    }
    std::string out = prefix;
    for (const std::string& name : parts)
        out += std::string(1, '/') + name;
    return out.empty() || out == prefix ? out + "/" : out;
}

// ---- TPathMapping ---------------------------------------------------------------------------

bool TPathMapping::Find(const TEntry* entry, size_t& index) const {
    // std::less orders unrelated pointers, which a plain < does not guarantee. On a miss index is
    // the place where the entry belongs, and Set inserts there to keep the order.
    auto it = std::lower_bound(Items.begin(), Items.end(), entry, [](const auto& item, const TEntry* e) {
        return std::less<const TEntry*>()(item.first, e);
    });
    index = static_cast<size_t>(it - Items.begin());
    return it != Items.end() && it->first == entry;
}

void TPathMapping::Clear() {
    Items.clear();
}

bool TPathMapping::Lookup(TEntry* entry, std::string& path) {
    size_t index;
    if (!Find(entry, index)) return false;
    path = Items[index].second;
    return true;
}

// Finds the nearest mapped ancestor, starting with the entry itself, and changes entry to it. On
// failure entry and path keep their values.
bool TPathMapping::LookupUp(TEntry*& entry, std::string& path) {
    for (TEntry* e = entry; e; e = e->Parent) {
        if (Lookup(e, path)) {
            entry = e;
            return true;
        }
    }
    return false;
}

// Scans all items because they are not ordered by path. The longest match wins: with '/a' and
// '/a/b' stored, '/a/b/c' gives '/a/b', while '/ab' matches neither.
void TPathMapping::FindByPath(const std::string& path, TContainer*& container, std::string& prefix) {
    container = nullptr;
    prefix.clear();
    size_t best = 0;
    for (const auto& [c, p] : Items) {
        const bool matches = path == p || (path.size() > p.size() && path.compare(0, p.size(), p) == 0 &&
                                           (path[p.size()] == '/' || path[p.size()] == '\\'));
        if (matches && (container == nullptr || p.size() >= best)) {
            container = c;
            prefix = p;
            best = p.size();
        }
    }
}

// Replaces the path of a container already present. No reference is added here, so an entry must
// be removed before it is freed, or a later one at the same address would inherit its path.
void TPathMapping::Set(TContainer* container, const std::string& path) {
    size_t index;
    if (Find(container, index))
        Items[index].second = path;
    else
        Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(index), {container, path});
}

void TPathMapping::Remove(TEntry* entry) {
    size_t index;
    if (Find(entry, index)) Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(index));
}
