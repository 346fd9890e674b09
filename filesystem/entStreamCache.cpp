#include "entStreamCache.h"

#include "zvLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<int32_t> StreamCacheSize{DefaultStreamCacheSize};

namespace {

std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}
std::unique_ptr<TStreamCache>& Instance() {
    static std::unique_ptr<TStreamCache> instance;
    return instance;
}

// The copies live in the private temporary folder, whose paths are short.
int64_t CopySize(const std::string& fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool DeleteCopy(const std::string& fileName) {
    return ::unlink(fileName.c_str()) == 0 || errno == ENOENT;
}

} // namespace

TStreamCache& StreamCache() {
    std::lock_guard<std::mutex> guard(InstanceLock());
    if (!Instance()) Instance() = std::make_unique<TStreamCache>();
    return *Instance();
}

void FreeStreamCache() {
    std::unique_ptr<TStreamCache> instance;
    {
        std::lock_guard<std::mutex> guard(InstanceLock());
        instance.swap(Instance());
    }
}

TStreamCache::~TStreamCache() {
    try {
        Clear();
    } catch (...) {
    }
}

double TStreamCache::NextUseTime() {
    using namespace std::chrono;
    const double now = duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0;
    // Strictly growing, so that two uses within the clock's resolution (or a
    // clock set back) keep their order.
    lastUse_ = std::max(now, std::nextafter(lastUse_, 1e300));
    return lastUse_;
}

bool TStreamCache::FindLocked(const std::string& key, int32_t& index) {
    // Exact keys: two remote files whose names differ only in letter case are two copies.
    auto it = std::lower_bound(Items.begin(), Items.end(), key,
                               [](const TCacheEntry& item, const std::string& k) { return item.Key < k; });
    index = static_cast<int32_t>(it - Items.begin());
    return it != Items.end() && it->Key == key;
}

bool TStreamCache::Find(const std::string& key, int32_t& index) {
    std::lock_guard<std::mutex> guard(lock_);
    return FindLocked(key, index);
}

size_t TStreamCache::Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return Items.size();
}

bool TStreamCache::GetCacheFile(TEntry* entry, uint8_t mode, std::string& fileName) {
    // Asked before the lock: a remote size may need the connection.
    const std::string key = entry->GetFullPath();
    const int64_t entrySize = std::max<int64_t>(0, entry->GetSize());
    std::lock_guard<std::mutex> guard(lock_);
    int32_t index;
    bool hit = FindLocked(key, index);
    if (!hit) {
        int64_t total = 0;
        for (const TCacheEntry& item : Items)
            total += CopySize(item.FileName);
        const int64_t budget = StreamCacheSize;
        while (!Items.empty() && (Items.size() >= MaxStreamCacheItems || total + entrySize > budget)) {
            auto oldest =
                std::min_element(Items.begin(), Items.end(), [](const TCacheEntry& a, const TCacheEntry& b) {
                    return a.LastUsed < b.LastUsed;
                });
            const int64_t size = CopySize(oldest->FileName);
            // A copy that cannot be deleted stays, and so does everything newer.
            if (!DeleteCopy(oldest->FileName)) break;
            Items.erase(oldest);
            total -= size;
        }
        const std::string copy = CreateTempFileName("", "ZVC");
        if (copy.empty())
            throw EContainerError("Error creating cache file for " + key + ": " + SystemErrorMessage(errno));
        FindLocked(key, index);
        Items.insert(Items.begin() + index, TCacheEntry{key, copy, 0});
    }
    TCacheEntry& item = Items[static_cast<size_t>(index)];
    item.LastUsed = NextUseTime();
    if (LongGetFileAttributes(item.FileName) == INVALID_FILE_ATTRIBUTES) {
        // Vanished: an empty copy again, to be filled.
        const int fd = LongCreateFile(item.FileName);
        if (fd < 0)
            throw EContainerError("Error creating cache file for " + key + ": " + SystemErrorMessage(errno));
        ::close(fd);
        hit = false;
    }
    if (mode == 1) {
        TZVFileStream truncate(item.FileName, fmCreate);
    }
    fileName = item.FileName;
    return hit;
}

bool TStreamCache::OpenCacheStream(TEntry* entry, uint8_t mode, std::unique_ptr<TStream>& stream) {
    std::string fileName;
    const bool hit = GetCacheFile(entry, mode, fileName);
    stream = std::make_unique<TZVFileStream>(fileName, fmOpenReadWrite | fmShareDenyNone);
    return hit;
}

void TStreamCache::Remove(TEntry* entry) {
    if (entry->Name.empty()) return;
    RemoveKey(entry->GetFullPath());
}

void TStreamCache::RemoveKey(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    int32_t index;
    if (!FindLocked(key, index)) return;
    DeleteCopy(Items[static_cast<size_t>(index)].FileName);
    Items.erase(Items.begin() + index);
}

void TStreamCache::Rename(const std::string& oldKey, TEntry* entry) {
    const std::string key = entry->GetFullPath();
    std::lock_guard<std::mutex> guard(lock_);
    int32_t index;
    if (!FindLocked(oldKey, index) || oldKey == key) return;
    TCacheEntry item = std::move(Items[static_cast<size_t>(index)]);
    Items.erase(Items.begin() + index);
    item.Key = key;
    // A stale copy kept under the new name is replaced by the renamed one.
    if (FindLocked(key, index)) {
        DeleteCopy(Items[static_cast<size_t>(index)].FileName);
        Items[static_cast<size_t>(index)] = std::move(item);
    } else {
        Items.insert(Items.begin() + index, std::move(item));
    }
}

void TStreamCache::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const TCacheEntry& item : Items)
        DeleteCopy(item.FileName);
    Items.clear();
}

// ---- Services of the layer ------------------------------------------------------------------

void StreamCacheRemove(TEntry* entry) {
    try {
        StreamCache().Remove(entry);
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    }
}

void StreamCacheRename(const std::string& oldKey, TEntry* entry) {
    StreamCache().Rename(oldKey, entry);
}
