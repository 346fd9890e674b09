// Local temporary copies of the content of remote and archive files, keyed
// by the entry's full path (letter case included), so that a file read once
// is not fetched again; bounded by a count and by the StreamCacheSize budget,
// the least recently used copy going first.
#pragma once

#include "entEntries.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The budget in bytes (preference StreamCacheSize); start-up copies it in.
extern std::atomic<int32_t> StreamCacheSize;
inline constexpr int32_t DefaultStreamCacheSize = 4194304;
// Enough copies for a comparison's working set; more would make each miss
// scan a long list for the oldest.
inline constexpr size_t MaxStreamCacheItems = 1024;

struct TCacheEntry {
    std::string Key;      // the entry's full path
    std::string FileName; // the local copy
    double LastUsed = 0;  // days since 1970 with the time of day; grows with every use
};

class TStreamCache {
public:
    TStreamCache() = default;
    // Deletes every copy; never raises.
    ~TStreamCache();
    TStreamCache(const TStreamCache&) = delete;
    TStreamCache& operator=(const TStreamCache&) = delete;

    // Whether the entry's copy was there (a hit). On a miss the file name is
    // that of a new empty copy, which the caller fills; a caller whose fill
    // fails calls Remove, so that no partial copy is ever served. Mode 1
    // (write) truncates the copy.
    bool GetCacheFile(TEntry* entry, uint8_t mode, std::string& fileName);
    // GetCacheFile, then a stream on the copy for reading and writing.
    bool OpenCacheStream(TEntry* entry, uint8_t mode, std::unique_ptr<TStream>& stream);
    // Deletes the entry's copy and forgets it.
    void Remove(TEntry* entry);
    void RemoveKey(const std::string& key);
    // The copy kept under oldKey is kept under the entry's full path from now on.
    void Rename(const std::string& oldKey, TEntry* entry);
    // Deletes every copy and forgets every item.
    void Clear();
    // Binary search by exact key; false gives the insertion point.
    bool Find(const std::string& key, int32_t& index);

    size_t Count();

private:
    bool FindLocked(const std::string& key, int32_t& index);
    double NextUseTime();

    std::mutex lock_;
    std::vector<TCacheEntry> Items;
    double lastUse_ = 0;
};

// Fills a copy the cache just made (a miss) by calling fill with a stream
// that writes into it. Refuses before writing when the temporary folder has
// less room than size bytes, and names that folder when a write fails ("No
// space left in the temporary folder ..."). what names the content.
void FillCacheCopy(TStream& copy, int64_t size, const std::string& what, const std::function<void(TStream&)>& fill);

// The program's cache, made on first use.
TStreamCache& StreamCache();
// Deletes the copies and frees the cache (shutdown, or a changed budget).
void FreeStreamCache();
