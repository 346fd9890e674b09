/*
 * Keeps local copies of entries' contents as temporary files, found by the entry's full path.
 * Items is sorted by key and, like the time of last use, is guarded by lock_; a second lock guards
 * the single instance, which is made on first use. GetCacheFile finds or creates a copy and drops
 * the least recently used ones to stay within the budget, and OpenCacheStream opens the result.
 * FillCacheCopy writes content into an opened copy through a sink that reports a full disk
 * clearly.
 */
#include "entStreamCache.h"

#include "zvLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// The budget in bytes for all copies together. It is read when a new copy is needed, so a lower
// value takes effect only then.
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
    // A copy that has vanished counts as 0 bytes.
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool DeleteCopy(const std::string& fileName) {
    // A file that is already gone counts as deleted, so it does not hold up the eviction.
    return ::unlink(fileName.c_str()) == 0 || errno == ENOENT;
}

} // namespace

TStreamCache& StreamCache() {
    std::lock_guard<std::mutex> guard(InstanceLock());
    if (!Instance()) Instance() = std::make_unique<TStreamCache>();
    return *Instance();
}

void FreeStreamCache() {
    // The instance is swapped out under the lock but destroyed after it, so deleting the files
    // does not block InstanceLock. References handed out by StreamCache end here.
    std::unique_ptr<TStreamCache> instance;
    {
        std::lock_guard<std::mutex> guard(InstanceLock());
        instance.swap(Instance());
    }
}

TStreamCache::~TStreamCache() {
    try {
        // An exception leaving a destructor would end the program.
        Clear();
    } catch (...) {
    }
}

double TStreamCache::NextUseTime() {
    using namespace std::chrono;
    // The time is in days: 43200 seconds after the epoch are 0.5. The caller holds lock_, which
    // also guards lastUse_.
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
    // On a miss this is the place where the key belongs: with the keys a and c, looking for b
    // gives 1. Inserting there keeps Items sorted, which the binary search needs.
    index = static_cast<int32_t>(it - Items.begin());
    return it != Items.end() && it->Key == key;
}

bool TStreamCache::Find(const std::string& key, int32_t& index) {
    std::lock_guard<std::mutex> guard(lock_);
    // The lock is released on return, so the index holds only until another thread changes Items.
    return FindLocked(key, index);
}

size_t TStreamCache::Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return Items.size();
}

bool TStreamCache::GetCacheFile(TEntry* entry, uint8_t mode, std::string& fileName) {
    // Asked before the lock: a remote size may need the connection.
    const std::string key = entry->GetFullPath();
    // An unknown, negative size counts as 0.
    const int64_t entrySize = std::max<int64_t>(0, entry->GetSize());
    std::lock_guard<std::mutex> guard(lock_);
    int32_t index;
    bool hit = FindLocked(key, index);
    if (!hit) {
        int64_t total = 0;
        for (const TCacheEntry& item : Items)
            total += CopySize(item.FileName);
        const int64_t budget = StreamCacheSize;
        // With a budget of 100 and copies of 60 and 30, a new entry of 40 makes 130; dropping the
        // 60, if it is the oldest, leaves 70. An entry larger than the whole budget empties the
        // cache and still gets its copy.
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
        // The evictions may have shifted the positions, so the place is looked up again.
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
        // Opened only for the effect of fmCreate and closed at the end of the block.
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
    // The item goes whether or not its file could be deleted, unlike in the eviction, which stops
    // there.
    DeleteCopy(Items[static_cast<size_t>(index)].FileName);
    Items.erase(Items.begin() + index);
}

void TStreamCache::Rename(const std::string& oldKey, TEntry* entry) {
    // The entry carries its new name already, so its path is the new key and oldKey the former
    // one.
    const std::string key = entry->GetFullPath();
    std::lock_guard<std::mutex> guard(lock_);
    int32_t index;
    if (!FindLocked(oldKey, index) || oldKey == key) return;
    TCacheEntry item = std::move(Items[static_cast<size_t>(index)]);
    // Taken out and put back at the place of the new key, since changing the key where it stands
    // would break the sort order. The file and its time of last use stay the same.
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

// ---- Filling a copy ---------------------------------------------------------------------------

namespace {

std::string NoSpaceText(const std::string& folder, const std::string& what) {
    return "No space left in the temporary folder " + folder + " for " + what;
}

// Writes straight to the copy's file, so a failure is known by its errno.
class TCopySink : public TStream {
public:
    TCopySink(int fd, std::string folder, std::string what)
        : fd_(fd), folder_(std::move(folder)), what_(std::move(what)) {}
    int32_t Read(void*, int32_t) override { throw EContainerError("Can not read from a write-only stream"); }
    int32_t Write(const void* buffer, int32_t count) override {
        const char* p = static_cast<const char*>(buffer);
        for (int32_t left = count; left > 0;) {
            const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
            // A signal interrupted the call before anything was written, so it is simply repeated.
            // A partial write goes on with the rest below.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that takes nothing sets no errno and is reported as a full disk.
                const int error = n < 0 ? errno : ENOSPC;
                if (error == ENOSPC || error == EDQUOT) throw EContainerError(NoSpaceText(folder_, what_));
                throw EContainerError("Unable to write " + what_ + " in the temporary folder " + folder_ + ": " +
                                      SystemErrorMessage(error));
            }
            p += n;
            left -= static_cast<int32_t>(n);
        }
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                           : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                              : SEEK_END;
        const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
        if (at < 0) throw EStreamError("Stream seek error: " + SystemErrorMessage(errno));
        return at;
    }

private:
    int fd_;
    std::string folder_;
    std::string what_;
};

} // namespace

void FillCacheCopy(TStream& copy, int64_t size, const std::string& what, const std::function<void(TStream&)>& fill) {
    auto* file = dynamic_cast<THandleStream*>(&copy);
    if (!file) throw EContainerError("The cache copy of " + what + " is not a file");
    const std::string folder = GetTempFolder();
    struct statvfs space {};
    // Refuses early, before fill fetches anything: 1000 free blocks of 4096 bytes are 4096000, too
    // few for 5000000. When the size is unknown or statvfs fails, a full disk is noticed only by
    // the sink's Write.
    if (size > 0 && ::statvfs(folder.c_str(), &space) == 0) {
        const uint64_t free = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
        if (static_cast<uint64_t>(size) > free)
            throw EContainerError(NoSpaceText(folder, what) + ": it needs " + std::to_string(size) + " bytes, " +
                                  std::to_string(free) + " are free");
    }
    // The sink borrows the handle of copy and does not close it. Both share one file position, so
    // copy has moved after the filling.
    TCopySink sink(file->Handle(), folder, what);
    fill(sink);
}

// ---- Services of the layer ------------------------------------------------------------------

void StreamCacheRemove(TEntry* entry) {
    try {
        StreamCache().Remove(entry);
    } catch (const std::exception& e) {
        // A failed removal is only logged, whereas StreamCacheRename lets its exceptions through
        // to the caller.
        LogException(e, llInfo);
    }
}

void StreamCacheRename(const std::string& oldKey, TEntry* entry) {
    StreamCache().Rename(oldKey, entry);
}
