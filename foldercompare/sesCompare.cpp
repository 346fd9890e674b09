/*
 * Turns two folder trees into a tree of pairs, gives each pair a compare state and keeps running
 * totals of those states in the folders above it. A locked folder is built by listing both sides,
 * merging their sorted names into child pairs on the main thread and, if wanted, queuing it for
 * content comparison. A pair's state comes from a cheap test of versions, times, sizes and
 * attributes, refined by the stored content result. That result is read on the calling thread
 * between two trips to the main thread. Every change of state climbs to the ancestors as a
 * difference from what was last passed up. InitCompareLocks has to run before a folder is locked
 * or built.
 */
#include "sesCompare.h"

#include "SynchedThreads.h"
#include "entLinks.h"
#include "entLocal.h"
#include "entStreams.h"
#include "sesListAhead.h"
#include "sesRoot.h"
#include "zvDispatcher.h"
#include "zvLog.h"

#include <algorithm>
#include <chrono>
#include <cstring>

// ---- Services and switches -----------------------------------------------------------

std::atomic<bool> ContentCompareWanted{false};
std::atomic<bool> AutoContentCompare{false};
// While this is set, a folder whose build fails is also marked ScanSkipped, so the failure can be
// told apart from one in a build the user asked for.
std::atomic<bool> BackgroundScanning{false};
std::atomic<bool> BackgroundScanDone{false};

namespace {
// Bare addresses, not owned and not freed here. Null means that nobody is registered, and the code
// below tests for it each time before it calls through.
std::atomic<IContentCompareQueue*> gCompareQueue{nullptr};
std::atomic<ISessionServices*> gSessionServices{nullptr};
std::mutex gSettingsLock;
TPairSettingsSource gSettingsSource;
std::mutex gRulesLock;
TRulesFileComparer gRulesComparer;
} // namespace

void SetContentCompareQueue(IContentCompareQueue* queue) {
    gCompareQueue = queue;
}
IContentCompareQueue* ContentCompareQueue() {
    return gCompareQueue.load();
}
void SetSessionServices(ISessionServices* services) {
    gSessionServices = services;
}
ISessionServices* SessionServices() {
    return gSessionServices.load();
}
void SetPairSettingsSource(TPairSettingsSource source) {
    std::lock_guard g(gSettingsLock);
    gSettingsSource = std::move(source);
}
TPairSettings GetPairSettings() {
    // The source is copied under the lock and called after it is released. Called inside, a source
    // that itself sets a new source would wait on the mutex its own thread holds. Without a source
    // the caller gets default settings.
    TPairSettingsSource source;
    {
        std::lock_guard g(gSettingsLock);
        source = gSettingsSource;
    }
    return source ? source() : TPairSettings{};
}
void SetRulesFileComparer(TRulesFileComparer comparer) {
    std::lock_guard g(gRulesLock);
    gRulesComparer = std::move(comparer);
}

// The state as seen with the two sides exchanged. The bits for pending, exact and different mean
// the same either way and are kept, while the paired bits trade places: csPending with csLeftNewer
// becomes csPending with csLeftOlder.
TCompareState SwapCompareState(TCompareState state) {
    uint8_t s = state & (csPending | csExact | csDifferent);
    if (state & csLeftNewer) s |= csLeftOlder;
    if (state & csLeftOlder) s |= csLeftNewer;
    if (state & csLeftOnly) s |= csRightOnly;
    if (state & csRightOnly) s |= csLeftOnly;
    return static_cast<TCompareState>(s);
}

// ---- Versions ------------------------------------------------------------------------------

bool ParseVersion(const std::string& text, std::array<uint64_t, 4>& parts) {
    // Accepts one to four numbers separated by dots and nothing else. Missing parts stay zero, so
    // "1.2" gives 1, 2, 0, 0. "1." fails because a digit must follow the dot, and "1.2.3.4.5"
    // fails on reaching a fifth part. After a failure the array may be partly filled, so it counts
    // only when true is returned.
    parts = {};
    size_t i = 0;
    int32_t part = 0;
    for (;;) {
        if (part >= 4 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        uint64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // A number too long for 64 bits is no version number.
            if (value > (UINT64_MAX - 9) / 10) return false;
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            ++i;
        }
        parts[static_cast<size_t>(part++)] = value;
        if (i == text.size()) return true;
        if (text[i] != '.') return false;
        ++i;
    }
}

// An empty version sorts before any other. Numbers decide first, so "1.10" comes after "1.9"
// although the text order is the reverse. Texts that differ but parse to the same numbers fall
// back to text order: "1.0" against "1.0.0" gives -1. Zero therefore means identical text.
int32_t CompareVersions(const std::string& a, const std::string& b) {
    if (a.empty()) return b.empty() ? 0 : -1;
    if (b.empty()) return 1;
    const int c = a.compare(b);
    if (c == 0) return 0;
    std::array<uint64_t, 4> pa;
    std::array<uint64_t, 4> pb;
    if (ParseVersion(a, pa) && ParseVersion(b, pb)) {
        for (size_t k = 0; k < 4; ++k)
            if (pa[k] != pb[k]) return pa[k] < pb[k] ? -1 : 1;
    }
    return c < 0 ? -1 : 1;
}

// ---- Content comparison -----------------------------------------------------------------

namespace {

bool IsCancelled(const TCompareControl& control) {
    // A control without a cancel flag can't be cancelled. Any value but zero counts as a cancel;
    // CancelLoad stores -1.
    return control.Cancel && control.Cancel->load() != 0;
}

void ReportPercent(const TCompareControl& control, int64_t done, int64_t total) {
    // A total of zero leaves the percentage as it was. Callers pass 0 of 1 to reset it to 0 and 1
    // of 1 to set it to 100.
    if (control.ItemPercent && total > 0) *control.ItemPercent = static_cast<int32_t>(done * 100 / total);
}

// Reads until count bytes or the end: a stream may hand out fewer bytes
// than asked before its end.
int32_t ReadFull(TStream& stream, uint8_t* buffer, int32_t count) {
    int32_t got = 0;
    while (got < count) {
        const int32_t n = stream.Read(buffer + got, count - got);
        // An error value below zero ends the reading just like the end of the stream. The caller
        // notices either through the short count.
        if (n <= 0) break;
        got += n;
    }
    return got;
}

bool OnLocalDisk(TEntry* entry) {
    return IsLocalDiskEntry(entry);
}

bool OnArchivePath(TEntry* left, TEntry* right) {
    // True when at least one side lies inside a file container and the other is inside one too or
    // on the local disk. Two plain local files give false and are compared as ordinary streams.
    const bool leftInside = IsInsideFileContainer(left);
    const bool rightInside = IsInsideFileContainer(right);
    return (leftInside && (rightInside || OnLocalDisk(right))) || (OnLocalDisk(left) && rightInside);
}

// The CRC passes obey the comparison's own cancel and report into its own
// progress: the left pass the first half, the right pass the second.
TContentResult CompareByCRC(TEntry* left, TEntry* right, const TCompareControl& control) {
    uint32_t crcs[2] = {CRCNotAvailable, CRCNotAvailable};
    TEntry* const entries[2] = {left, right};
    for (int32_t i = 0; i < 2; ++i) {
        if (IsCancelled(control)) return crUnknown;
        TCRCWatch watch;
        watch.Cancel = control.Cancel;
        if (control.ItemPercent)
            watch.Progress = [&control, i](int64_t done, int64_t size) {
                // With a size of 200 and 50 bytes done, the left pass reports 50 of 400, which is
                // 12 percent, and the right pass 250 of 400, which is 62.
                ReportPercent(control, i * size + done, 2 * size);
            };
        const TCRCWatchScope scope(watch);
        crcs[i] = entries[i]->GetCRC();
        // -1 means the CRC could not be had (unreadable, cancelled): equal
        // failures say nothing about the content.
        if (crcs[i] == CRCNotAvailable) return crUnknown;
    }
    ReportPercent(control, 1, 1);
    return crcs[0] == crcs[1] ? crSame : crDifferent;
}

TContentResult CompareEntryStreams(TEntry* left, TEntry* right, const TCompareControl& control) {
    // Both streams are opened before anything is decided, and the sizes the streams themselves
    // state are compared again, because they may differ from the sizes the entries gave the
    // caller.
    std::unique_ptr<TStream> a = left->OpenRead();
    std::unique_ptr<TStream> b = right->OpenRead();
    // If the left stream opened, the right one is to blame and is named; if both failed, the left
    // is named.
    if (!a || !b) throw EZVException("Unable to open " + (a ? right : left)->Name);
    const int64_t size = a->GetSize();
    if (size != b->GetSize()) return crDifferent;
    if (size == 0) return crSame;
    a->SetPosition(0);
    b->SetPosition(0);
    const int32_t bufferSize = std::max(MinCompareBufferSize, GetPairSettings().BinaryBufferSize);
    return CompareStreams(*a, *b, size, bufferSize, control);
}

} // namespace

// Compares two streams from their current positions, buffer by buffer, up to the stated size. A
// size of zero reads nothing and gives crSame. The streams are not rewound here, so the caller has
// to place them first.
TContentResult CompareStreams(TStream& left, TStream& right, int64_t size, int32_t bufferSize,
                              const TCompareControl& control) {
    bufferSize = std::max(bufferSize, MinCompareBufferSize);
    // No more than the content needs: a small file's comparison touches little memory.
    const size_t bytes = static_cast<size_t>(std::min<int64_t>(bufferSize, std::max<int64_t>(size, 1)));
    const TKeptBuffer bufferA(bytes);
    const TKeptBuffer bufferB(bytes);
    uint8_t* const a = bufferA.Data();
    uint8_t* const b = bufferB.Data();
    ReportPercent(control, 0, 1);
    int64_t done = 0;
    while (done < size) {
        if (IsCancelled(control)) return crUnknown;
        // This never exceeds the buffers: they hold the smaller of bufferSize and size, and what
        // is left is at most size. With an effective buffer of 100000 and a size of 250000 the
        // rounds ask for 100000, 100000 and 50000 bytes.
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(bufferSize, size - done));
        const int32_t gotA = ReadFull(left, a, want);
        const int32_t gotB = ReadFull(right, b, want);
        // Since ReadFull stops short only at the end, unequal counts mean that one side ended
        // earlier. They have to be tested before the bytes, as the compare below covers just the
        // first count.
        if (gotA != gotB) return crDifferent;
        if (std::memcmp(a, b, static_cast<size_t>(gotA)) != 0) return crDifferent;
        done += gotA;
        ReportPercent(control, done, size);
        // Both ended before the size they stated: the files changed meanwhile.
        if (gotA < want) return crUnknown;
    }
    return crSame;
}

// Two reader threads fill a ring each while this thread takes one block from either side per
// round. Both are started with the same block size and cut their data to exactly that size, so
// equal content arrives as equal blocks and only the last one may be shorter.
TContentResult CompareLargeFiles(TEntry* left, TEntry* right, const TCompareControl& control) {
    TZVReaderThread leftReader;
    TZVReaderThread rightReader;
    leftReader.Start(left, ReaderBlockSize, ReaderRingCapacity);
    rightReader.Start(right, ReaderBlockSize, ReaderRingCapacity);
    const int64_t total = left->GetSize();
    int64_t done = 0;
    TContentResult result = crSame;
    ReportPercent(control, 0, 1);
    while (done < total && result == crSame) {
        if (leftReader.Failed() || rightReader.Failed() || IsCancelled(control)) break;
        auto a = leftReader.NextBlock();
        auto b = rightReader.NextBlock();
        // Both sides ended together. Whether that was the true end is settled after the loop, by
        // the failure flags and by the number of bytes seen.
        if (!a && !b) break;
        if (!a || !b || a->size() != b->size() || std::memcmp(a->data(), b->data(), a->size()) != 0) {
            result = crDifferent;
            break;
        }
        // An empty block would not move the count forward, so the loop ends here instead of going
        // round without progress.
        if (a->empty()) break;
        done += static_cast<int64_t>(a->size());
        ReportPercent(control, std::min(done, total), total);
    }
    // This overrides even crDifferent. A reader that broke off delivers too few blocks, which
    // looks like a difference in the loop although it says nothing about the content.
    if (leftReader.Failed() || rightReader.Failed() || IsCancelled(control)) result = crUnknown;
    // Both readers ran out before the stated size: nothing says the rest is equal.
    if (result == crSame && done < total) result = crUnknown;
    // After an early difference the readers may still be in the middle of their files, perhaps
    // waiting for room in the ring. Stop ends that wait and returns once the entry is no longer
    // being read, so the caller may then let go of the entries.
    rightReader.Stop();
    leftReader.Stop();
    return result;
}

// Picks the cheapest way to a verdict for the mode. Identical entries and two empty files are the
// same without any reading, even under a mode that is otherwise turned down. Unequal sizes settle
// the CRC and binary modes at once, whereas the rules-based mode still asks the rules.
TContentResult CompareFileContents(TEntry* left, TEntry* right, TContentCompareMode mode,
                                   const TCompareControl& control) {
    if (!left || !right) return crUnknown;
    if (left == right) return crSame;
    // Cancelled before it began: nothing is read, nothing is decided.
    if (IsCancelled(control)) return crUnknown;
    const int64_t leftSize = left->GetSize();
    const int64_t rightSize = right->GetSize();
    if (leftSize == 0 && rightSize == 0) return crSame;
    if (mode == cmCRC) {
        if (leftSize != rightSize) return crDifferent;
        return CompareByCRC(left, right, control);
    }
    if (mode != cmBinary && mode != cmRulesBased) return crUnknown;

    TContentResult result;
    if (leftSize != rightSize) {
        result = crDifferent;
    } else if (OnArchivePath(left, right)) {
        // On the archive path the rules-based mode is content with equal CRCs unless a full
        // compare is set. The binary mode compares bytes in either case, through the two reader
        // threads from LargeFileCompareSize upwards.
        if (mode == cmRulesBased && !GetPairSettings().FullArchiveCompare)
            result = CompareByCRC(left, right, control);
        else if (leftSize >= LargeFileCompareSize)
            result = CompareLargeFiles(left, right, control);
        else
            result = CompareEntryStreams(left, right, control);
    } else {
        result = CompareEntryStreams(left, right, control);
    }
    // In rules-based mode only crSame is final here. Both crDifferent and crUnknown go on to the
    // rules, which receive the result so far as an argument.
    if (mode != cmRulesBased || result == crSame) return result;

    // The file-type rules decide what the differing bytes mean. Until the
    // text engine's two-file comparison is installed here, no verdict.
    TRulesFileComparer rules;
    {
        // The comparer is copied so that the lock is not held during a comparison that may take
        // long, during which SetRulesFileComparer would have to wait.
        std::lock_guard g(gRulesLock);
        rules = gRulesComparer;
    }
    if (IsCancelled(control)) return crUnknown;
    return rules ? rules(left, right, result, control) : crUnknown;
}

// ---- Reader pair ----------------------------------------------------------------------------

TZVBoundedBuffer::TZVBoundedBuffer(int32_t capacity)
    : limit_(static_cast<size_t>(std::max(capacity, 2) - 1)) {}

// Waits for room and then adds the block. One place less than the capacity is used, but at least
// one: a capacity of 8 holds 7 blocks, and a capacity of 0 or 1 holds 1. Once the buffer is
// terminated it throws, even if there is room, which is how a writer in the middle of a file is
// stopped. The written mark is set before the wait, so it says that a write was tried.
void TZVBoundedBuffer::Put(TBlock block) {
    std::unique_lock lk(lock_);
    written_ = true;
    changed_.wait(lk, [&] { return terminated_ || blocks_.size() < limit_; });
    if (terminated_) throw EZVException("Buffer access terminated");
    blocks_.push_back(std::move(block));
    changed_.notify_all();
}

// Blocks put before the termination are still handed out in order, and the exception comes only
// when none are left. A reader that finishes and terminates the buffer therefore loses nothing.
TZVBoundedBuffer::TBlock TZVBoundedBuffer::Get() {
    std::unique_lock lk(lock_);
    changed_.wait(lk, [&] { return terminated_ || !blocks_.empty(); });
    if (terminated_ && blocks_.empty()) throw EZVException("Buffer access terminated");
    TBlock block = std::move(blocks_.front());
    blocks_.pop_front();
    changed_.notify_all();
    return block;
}

// One condition variable serves both those waiting for room and those waiting for blocks, so all
// of them are woken and each checks its own condition again.
void TZVBoundedBuffer::Terminate() {
    std::lock_guard g(lock_);
    terminated_ = true;
    changed_.notify_all();
}

bool TZVBoundedBuffer::IsEmpty() {
    std::lock_guard g(lock_);
    return blocks_.empty();
}

bool TZVBoundedBuffer::Written() {
    std::lock_guard g(lock_);
    return written_;
}

namespace {

// Cuts what is written into blocks for the ring; the last partial block is
// put by Flush.
class TZVBoundedStream : public TStream {
public:
    TZVBoundedStream(TZVBoundedBuffer& buffer, int32_t blockSize) : buffer_(buffer), blockSize_(blockSize) {}
    int32_t Read(void*, int32_t) override {
        throw EZVException("Reading from TZVBoundedStream not supported");
    }
    // Fills the block under way and puts it as soon as it is full. With a block size of 4, writes
    // of 3 and 6 bytes put two blocks of 4 and keep 1 byte for Flush. Put may wait for the
    // consumer, and its exception after a termination passes through here and ends the copying.
    int32_t Write(const void* data, int32_t count) override {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        int32_t left = count;
        while (left > 0) {
            const int32_t n = std::min(left, blockSize_ - static_cast<int32_t>(block_.size()));
            block_.insert(block_.end(), p, p + n);
            p += n;
            left -= n;
            if (static_cast<int32_t>(block_.size()) == blockSize_) {
                buffer_.Put(std::move(block_));
                // A vector that was moved from has no promised content, and the next round depends
                // on its size being zero.
                block_ = {};
            }
        }
        position_ += count;
        return count;
    }
    // Answers just the question of where the stream stands, which is the number of bytes written
    // so far. Any real move gives -1.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (origin == TSeekOrigin::soCurrent && offset == 0) return position_;
        return -1;
    }
    int64_t GetSize() override { return position_; }
    // Has to be called after the last write, as nothing else puts the remainder and the tail of
    // the file would be missing. No empty block is put, so an entry without content yields no
    // blocks.
    void Flush() {
        if (!block_.empty()) buffer_.Put(std::move(block_));
        block_ = {};
    }

private:
    TZVBoundedBuffer& buffer_;
    int32_t blockSize_;
    TZVBoundedBuffer::TBlock block_;
    int64_t position_ = 0;
};

} // namespace

// The thread runs from construction to destruction and sleeps between reads, so one object can
// serve several calls of Start in turn.
TZVReaderThread::TZVReaderThread() {
    thread_ = std::thread([this] { Body(); });
}

TZVReaderThread::~TZVReaderThread() {
    try {
        // Stop comes first so that no read is under way when the thread is told to end. The flag
        // is set under the lock; otherwise the thread could test it, miss the change and sleep
        // through the wake-up.
        Stop();
        {
            std::lock_guard g(lock_);
            terminated_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    } catch (...) {
    }
}

// Ends an earlier read before the fields are replaced, so the thread never sees them change during
// a read. The entry is kept as a plain pointer and no reference is taken here, so the caller must
// keep it alive until Stop has returned.
void TZVReaderThread::Start(TEntry* entry, int32_t blockSize, int32_t capacity) {
    Stop();
    std::lock_guard g(lock_);
    entry_ = entry;
    blockSize_ = std::max(blockSize, 1);
    buffer_ = std::make_shared<TZVBoundedBuffer>(capacity);
    finished_ = false;
    failed_ = false;
    // Set here and not by the thread itself. A Stop that follows at once then waits until the
    // thread has picked up the request and finished with it, instead of finding nothing running
    // and returning too early.
    running_ = true;
    startRequested_ = true;
    wake_.notify_all();
}

// Null stands for the end of the data, a stop or a failed read alike; the caller has to ask Failed
// to tell them apart. The shared pointer keeps the buffer alive during the wait even if Stop drops
// it meanwhile.
std::unique_ptr<TZVBoundedBuffer::TBlock> TZVReaderThread::NextBlock() {
    std::shared_ptr<TZVBoundedBuffer> buffer;
    {
        std::lock_guard g(lock_);
        buffer = buffer_;
    }
    if (!buffer) return nullptr;
    try {
        return std::make_unique<TZVBoundedBuffer::TBlock>(buffer->Get());
    } catch (...) {
        return nullptr;
    }
}

// Terminating the buffer frees the thread if it waits in Put. The wait then gives up the lock,
// which Body needs in order to report that it is no longer running. Without a read in progress
// this returns at once.
void TZVReaderThread::Stop() {
    std::unique_lock lk(lock_);
    if (buffer_) buffer_->Terminate();
    wake_.wait(lk, [&] { return !running_; });
    buffer_.reset();
    entry_ = nullptr;
}

void TZVReaderThread::Body() noexcept {
    for (;;) {
        TEntry* entry = nullptr;
        std::shared_ptr<TZVBoundedBuffer> buffer;
        int32_t blockSize = 0;
        {
            std::unique_lock lk(lock_);
            wake_.wait(lk, [&] { return startRequested_ || terminated_; });
            // A request still open is served before the thread ends, because running_ was already
            // set for it and a Stop would otherwise wait for ever.
            if (terminated_ && !startRequested_) return;
            startRequested_ = false;
            entry = entry_;
            buffer = buffer_;
            blockSize = blockSize_;
        }
        try {
            TZVBoundedStream stream(*buffer, blockSize);
            CopyEntryContentTo(entry, stream);
            stream.Flush();
        } catch (...) {
            // A stop terminates the buffer too; that is no read failure.
            failed_ = true;
        }
        // These flags are set before the buffer is terminated. A consumer that gets null from
        // NextBlock can therefore rely on Failed, as the last check in CompareLargeFiles does.
        finished_ = true;
        // Wakes a consumer waiting for a block that will never come; the
        // blocks already put stay readable.
        buffer->Terminate();
        {
            std::lock_guard g(lock_);
            running_ = false;
        }
        wake_.notify_all();
    }
}

// ---- Names and sort keys ---------------------------------------------------------------------

std::string StripExtension(const std::string& name) {
    // Cuts at the last dot, so "a.tar.gz" gives "a.tar". A leading dot starts no extension:
    // ".profile" stays whole.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// The key by which entries of the two sides find each other. When extensions are ignored,
// "photo.jpg" and "photo.png" share the key "photo". Folders keep their full name, so a folder
// "v1.2" is not shortened to "v1".
std::string PairingKey(TCompareCriteria* criteria, TEntry* entry) {
    if (!entry) return {};
    if (criteria && criteria->HasCriterion(ccIgnoreExtension) && !IsFolderContainer(entry))
        return StripExtension(entry->GetName());
    return entry->GetName();
}

int32_t CompareEntryNames(TCompareCriteria* criteria, TEntry* a, TEntry* b) {
    const int c = CompareFileNames(PairingKey(criteria, a), PairingKey(criteria, b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

int32_t Sign(int64_t v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// The first bit that matches decides: 0x83 ranks 0 and 3 ranks 1. A missing entry counts as status
// 0 and ranks 3, together with entries that have none of these bits.
int32_t SccRank(TEntry* e) {
    const int16_t s = e ? e->SccStatus.load() : 0;
    if (s & 0x80) return 0;
    if (s & 2) return 1;
    if (s & 1) return 2;
    return 3;
}

std::string ExtensionOf(const std::string& name) {
    // The dot belongs to the result, and a name such as ".profile" is all extension here, unlike
    // in StripExtension.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

} // namespace

// The key packs three settings: the low byte is the column, the next the side to look at (2 is the
// right, anything else the left), and the third reverses the order when not zero. So 0x010205
// sorts by size on the right side, largest first. A pair without an entry on that side is judged
// by its other one.
int32_t CompareChildren(TEntryCompare* a, TEntryCompare* b, int32_t key) {
    if (a == b) return 0;
    const bool fileA = a->IsFilePair();
    const bool fileB = b->IsFilePair();
    // Returned before the reversal at the end, so folders stay above files in both directions.
    if (fileA != fileB) return fileA ? 1 : -1;
    const int32_t side = ((key >> 8) & 0xFF) == 2 ? 2 : 1;
    const int32_t other = 3 - side;
    TEntry* ea = a->GetEntry(side) ? a->GetEntry(side) : a->GetEntry(other);
    TEntry* eb = b->GetEntry(side) ? b->GetEntry(side) : b->GetEntry(other);
    int32_t c = 0;
    if (ea && eb) {
        switch (key & 0xFF) {
        case 2:
            c = Sign(CompareFileNames(ExtensionOf(ea->GetName()), ExtensionOf(eb->GetName())));
            break;
        case 3:
            c = Sign(SccRank(ea) - SccRank(eb));
            break;
        case 4:
            c = CompareVersions(ea->GetVersion(), eb->GetVersion());
            break;
        case 5: {
            // Unknown sizes form one group before the known ones, so the
            // order stays transitive.
            const int64_t sa = ea->GetSize();
            const int64_t sb = eb->GetSize();
            const bool ka = sa != SizeNotAvailable;
            const bool kb = sb != SizeNotAvailable;
            c = ka != kb ? (ka ? 1 : -1) : (ka ? Sign(sa - sb) : 0);
            break;
        }
        case 6: {
            const uint32_t ca = ea->GetCRC();
            const uint32_t cb = eb->GetCRC();
            c = ca < cb ? -1 : ca > cb ? 1 : 0;
            break;
        }
        case 7: {
            const int64_t ta = static_cast<int64_t>(FileTimeToUInt64(ea->GetModifiedTime()));
            const int64_t tb = static_cast<int64_t>(FileTimeToUInt64(eb->GetModifiedTime()));
            c = ta < tb ? -1 : ta > tb ? 1 : 0;
            break;
        }
        case 8: {
            const uint32_t xa = ea->GetAttributes();
            const uint32_t xb = eb->GetAttributes();
            c = xa < xb ? -1 : xa > xb ? 1 : 0;
            break;
        }
        default:
            break;
        }
    }
    // Ties go by name, then by the exact bytes of the names, then by the
    // sides present, so no two different pairs compare equal.
    const std::string na = ea ? ea->GetName() : std::string();
    const std::string nb = eb ? eb->GetName() : std::string();
    if (c == 0) c = Sign(CompareFileNames(na, nb));
    if (c == 0) c = Sign(na.compare(nb));
    if (c == 0) {
        // The left counts 1 and the right 2, so among equal names left-only pairs come first, then
        // right-only, then pairs with both sides.
        const int32_t pa = (a->GetEntry(1) ? 1 : 0) | (a->GetEntry(2) ? 2 : 0);
        const int32_t pb = (b->GetEntry(1) ? 1 : 0) | (b->GetEntry(2) ? 2 : 0);
        c = Sign(pa - pb);
    }
    // The last resort is the address. It means nothing to the user, but std::sort and the binary
    // search in InsertChild need a strict order in which two different pairs never tie.
    if (c == 0) c = std::less<TEntryCompare*>()(a, b) ? -1 : 1;
    if ((key >> 16) & 0xFF) c = -c;
    return c;
}

// ---- TEntryCompare ------------------------------------------------------------------------------

TEntryCompare::TEntryCompare(TFolderCompare* parent, TEntry* left, TEntry* right, bool isFolder)
    : Parent(parent), isFolder_(isFolder) {
    // Stays set until Attach is through. Meanwhile SetEntry leaves the parent's index and the
    // session filters alone, since the pair has no place in the tree yet.
    Constructing = true;
    StoreEntry(1, left);
    StoreEntry(2, right);
}

// If attaching fails the pair may already sit among the parent's children and in its counts, so it
// goes through FreePair, which undoes both, and not through a plain delete.
TEntryCompare* TEntryCompare::Create(TFolderCompare* parent, TEntry* left, TEntry* right) {
    auto* pair = new TEntryCompare(parent, left, right, false);
    try {
        pair->Attach();
    } catch (...) {
        FreePair(pair);
        throw;
    }
    return pair;
}

void TEntryCompare::Attach() {
    if (Parent) {
        // The filters run first because they decide whether the pair counts at all. A parent that
        // is already built gets the pair at its sorted place; one still being built has its
        // children appended by AddPairChild and sorted at the end.
        ApplySessionFilters(*this);
        if (Parent->Built) Parent->InsertChild(this);
        PropagateUp();
    }
    Constructing = false;
}

TEntryCompare::~TEntryCompare() {
    // A pair freed without FreePair (the root, a pair made on its own) must
    // not stay queued either.
    try {
        if (IContentCompareQueue* queue = ContentCompareQueue()) queue->Remove(this);
    } catch (...) {
    }
    for (auto& e : entries_) {
        TEntry* entry = e.exchange(nullptr);
        try {
            if (entry) entry->Release();
        } catch (...) {
        }
    }
}

void TEntryCompare::StoreEntry(int32_t side, TEntry* entry) {
    if (side != 1 && side != 2) return;
    // The new reference is taken before the old one is released. Otherwise storing the entry that
    // is already there could drop its last reference and leave a freed entry in the pair.
    if (entry) entry->AddRef();
    TEntry* old = entries_[static_cast<size_t>(side - 1)].exchange(entry);
    if (old) old->Release();
}

void TEntryCompare::SetEntry(int32_t side, TEntry* entry) {
    if (side != 1 && side != 2) return;
    if (GetEntry(side) == entry) return;
    const bool indexed = Parent && Parent->index_ && !Constructing;
    // The index files the pair under its entries and their names, so it is taken out before the
    // change and added again under the new entry.
    if (indexed) Parent->IndexRemove(this);
    StoreEntry(side, entry);
    if (indexed) Parent->IndexAdd(this);
    if (!Constructing && (GetEntry(1) || GetEntry(2))) ApplySessionFilters(*this);
}

TEntry* TEntryCompare::GetEntry(int32_t side) {
    if (side != 1 && side != 2) return nullptr;
    return entries_[static_cast<size_t>(side - 1)].load();
}

std::string TEntryCompare::GetName() {
    if (TEntry* e = GetEntry(1)) return e->GetName();
    if (TEntry* e = GetEntry(2)) return e->GetName();
    return {};
}

TFilterPair* TEntryCompare::GetFilterParent() {
    return Parent;
}

TEntryCompare* TEntryCompare::TopPair() {
    TEntryCompare* p = this;
    while (p->Parent)
        p = p->Parent;
    return p;
}

TBaseFolderCompare* TEntryCompare::Root() {
    TEntryCompare* top = TopPair();
    // Null when the topmost pair is not a comparison root, as with a pair made on its own. The
    // cast is valid only after this test, and GetCriteria then falls back on the session's
    // criteria, which may be missing too.
    return top->IsComparisonRoot() ? static_cast<TBaseFolderCompare*>(top) : nullptr;
}

TCompareCriteria* TEntryCompare::GetCriteria() {
    if (TBaseFolderCompare* root = Root()) return root->Criteria;
    ISessionServices* services = SessionServices();
    return services ? services->SessionCriteria() : nullptr;
}

std::string TEntryCompare::GetRelativePath(int32_t side) {
    // Side 3 asks for whichever side is present, the left one preferred.
    if (side == 3) side = GetEntry(1) ? 1 : 2;
    TEntry* entry = GetEntry(side);
    if (!entry) return {};
    if (!Parent) return entry->GetName();
    TEntry* base = TopPair()->GetEntry(side);
    if (!base) return entry->GetName();
    const std::string basePath = base->GetFullPath();
    const std::string full = entry->GetFullPath();
    // One more character is skipped unless the base already ends in a separator. Base "/data/a"
    // and full path "/data/a/x/y" cut at 8 and give "x/y", while a base of "C:\" cuts at 3.
    size_t cut = basePath.size();
    if (basePath.empty() || (basePath.back() != '/' && basePath.back() != '\\')) ++cut;
    return cut >= full.size() ? std::string() : StripTrailingSeparator(full.substr(cut));
}

int32_t TEntryCompare::GetDepth() {
    return Parent ? Parent->Level : 0;
}

// With archives shown as folders, the way the pair was made decides. Otherwise the kinds of its
// entries do, so a pair made as a folder from two archive files counts as a file pair. A missing
// side does not object, and a pair without entries passes as a file pair.
bool TEntryCompare::IsFilePair() {
    TCompareCriteria* criteria = GetCriteria();
    if (criteria && criteria->ArchivesAsFolders()) return !isFolder_;
    for (int32_t side = 1; side <= 2; ++side) {
        TEntry* e = GetEntry(side);
        if (e && !(e->GetKind() & ekFile)) return false;
    }
    return true;
}

bool TEntryCompare::IsFolderPair() {
    return false;
}

bool TEntryCompare::IsFiltered(int32_t sides) {
    // An excluded name filters both sides, while attributes, date and size are judged per side.
    // Asked for 3, the pair is filtered only if neither side passes, so one side that passes keeps
    // the pair in view. Any other value than 1, 2 or 3 counts as filtered.
    auto sideFiltered = [&](size_t s) {
        return !NameIncluded || ExcludedByAttributes[s] || ExcludedByDate[s] || ExcludedBySize[s];
    };
    switch (sides) {
    case 1:
        return sideFiltered(0);
    case 2:
        return sideFiltered(1);
    case 3:
        return sideFiltered(0) && sideFiltered(1);
    default:
        return true;
    }
}

// Works out the state from what is known without reading content. A missing side or one shared
// entry settles it at once, and a missing time leaves the pair pending. After that a version
// difference outranks the time, the time outranks the size, and the attributes count only when
// none of those differ.
TCompareState TEntryCompare::QuickTest(TCompareCriteria* criteria) {
    TEntry* left = GetEntry(1);
    TEntry* right = GetEntry(2);
    if (!left && !right) return csNone;
    if (!left) return csRightOnly;
    if (!right) return csLeftOnly;
    if (left == right) return csExact;

    const FILETIME lt = left->GetModifiedTime();
    const FILETIME rt = right->GetModifiedTime();
    if (IsFileTimeZero(lt) || IsFileTimeZero(rt)) return csPending;

    auto has = [&](int32_t c) { return criteria && criteria->HasCriterion(c); };
    auto onFTP = [](TEntry* e) { return e->Parent && (e->Parent->GetCapabilities() & capFTP); };
    TTimestampCriteria tc;
    if (criteria) tc = criteria->TimestampCriteria();
    const int32_t t = CompareTimestamps(criteria ? &tc : nullptr, lt, rt, onFTP(left) || onFTP(right));
    const int32_t v = has(ccVersion) ? CompareVersions(left->GetVersion(), right->GetVersion()) : 0;

    TCompareState state = csExact;
    if (v != 0) {
        state = v > 0 ? csLeftNewer : csLeftOlder;
    } else if (has(ccTimestamp) && t != 0) {
        state = t > 0 ? csLeftNewer : csLeftOlder;
    } else if (has(ccSizeAlone) && left->GetSize() != right->GetSize()) {
        state = csDifferent;
    } else {
        const uint32_t mask = criteria ? static_cast<uint32_t>(criteria->ComparedAttributes()) : 0u;
        if ((left->GetAttributes() & mask) != (right->GetAttributes() & mask)) state = csDifferent;
    }

    const TContentResult content = Content.load();
    // Without a content criterion, and with no verdict stored, the cheap result stands. With a
    // criterion, any value below crDifferent means that there is no verdict yet and the pair is
    // pending, so this code depends on the order of the TContentResult values.
    if (!(has(ccCRC) || has(ccBinary) || has(ccRulesBased) || content >= crDifferent)) return state;
    if (content < crDifferent) return csPending;
    const bool similarAreExact = GetPairSettings().SimilarAreExact;
    // Unless the complex compare is asked for, equal content outranks everything else: a pair
    // whose left side is newer but whose content is the same becomes exact. With it, the pair
    // stays left newer.
    if (!has(ccComplexCompare) && content == crSame) return csExact;
    if (similarAreExact && content == crSimilar &&
        (state == csDifferent || state == csLeftNewer || state == csLeftOlder))
        return csExact;
    // Differing content only corrects a state that looked equal. A pair already found left newer
    // keeps that state, which tells more than plain different.
    if ((content == crDifferent || (content == crSimilar && !similarAreExact)) && state == csExact)
        return csDifferent;
    return state;
}

// Tests the pair again and passes the outcome to the counters above and to the display. Exceptions
// end here, so callers get no sign of a failure.
void TEntryCompare::UpdateState(bool notify) {
    try {
        TCompareCriteria* criteria = GetCriteria();
        const TCompareState old = State.load();
        const TCompareState state = QuickTest(criteria);
        State = state;
        withdrawn_ = false;
        if (isFolder_) {
            // A folder pair that is a file pair counts itself: its counters mirror its state.
            auto* folder = static_cast<TFolderCompare*>(this);
            for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
                folder->SetCounter(bit, (state & CompareStateBit(bit)) ? 1 : 0);
            folder->selfBit_ = -1;
        }
        if (IsFiltered(3)) {
            // Nothing of a filtered pair is counted; a stale count goes.
            PropagateUp();
            CountAfresh = false;
            return;
        }
        // Nothing new to show, so the display is spared. The counts are still passed up, because
        // clearing the withdrawn mark above may have changed what the pair contributes.
        if (state == old && !CountAfresh && notify) {
            PropagateUp();
            return;
        }
        CountAfresh = false;
        PropagateUp();
        if (notify) {
            NotifyChain();
        } else if (TBaseFolderCompare* root = Root()) {
            // Without a notice, the visible rows of the pair and its ancestors are merely marked
            // for repainting. The loop ends before the topmost pair, which has no parent.
            if (root->Listener && !root->Resetting)
                for (TEntryCompare* p = this; p && p->Parent; p = p->Parent)
                    if (p->RowIndex != -1) root->Listener->InvalidateRow(p->RowIndex);
        }
    } catch (...) {
    }
}

void TEntryCompare::ClearState() {
    try {
        State = csNone;
        PropagateUp();
        NotifyChain();
    } catch (...) {
    }
}

void TEntryCompare::NotifyChain() {
    NotifyState();
    // Stops short of the topmost pair, as that one has no parent.
    for (TFolderCompare* a = Parent; a && a->Parent; a = a->Parent)
        a->NotifyState();
}

void TEntryCompare::NotifyDisplay(TCompareNotice kind, int32_t argument) {
    try {
        TBaseFolderCompare* root = Root();
        if (!root || root->Resetting || !root->Listener) return;
        // A repaint is reported to the listener as a change of state. The two kinds differ only on
        // the way here, where a folder drops a change of state it has already shown but lets a
        // repaint pass.
        root->Listener->CompareChanged(this, kind == cnRepaint ? cnStateChanged : kind, argument);
    } catch (...) {
    }
}

// Reaches both kinds of work a busy pair may be doing: CompareCancel is polled by the content
// comparison, while the Cancelled mark and the containers' abort end a listing. An idle pair is
// left alone, so no cancel is kept for its next run.
void TEntryCompare::CancelLoad() {
    if (!Busy) return;
    CompareCancel = -1;
    Cancelled = true;
    for (int32_t side = 1; side <= 2; ++side)
        if (TEntry* e = GetEntry(side); e && e->IsContainer()) e->AsContainer()->Abort();
}

// What this pair adds to its parent's totals. An exact pair gives 1 for that bit and 1 to the
// included count. A withdrawn pair still counts as included but gives no state bits, and a
// filtered one gives nothing at all.
void TEntryCompare::Contribution(std::array<int32_t, CompareStateBitCount>& counts, int64_t& included) {
    counts = {};
    included = 0;
    if (IsFiltered(3)) return;
    included = 1;
    if (withdrawn_) return;
    const TCompareState state = State.load();
    for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
        if (state & CompareStateBit(bit)) counts[static_cast<size_t>(bit)] = 1;
}

// Passes up only the difference from what was last given. When a pair turns from pending to exact,
// the parent loses one pending and gains one exact, which changes the parent's own contribution,
// so the loop climbs on. It ends at the first level where nothing changed. A pair being freed
// gives zeros and so takes back its whole share.
void TEntryCompare::PropagateUp() {
    TEntryCompare* p = this;
    while (p && p->Parent && !p->parentClearing_) {
        std::array<int32_t, CompareStateBitCount> counts{};
        int64_t included = 0;
        if (!p->freeing_) p->Contribution(counts, included);
        std::array<int32_t, CompareStateBitCount> given;
        int64_t givenIncluded;
        p->LoadGiven(given, givenIncluded);
        if (counts == given && included == givenIncluded) break;
        TFolderCompare* parent = p->Parent;
        for (int32_t bit = 0; bit < CompareStateBitCount; ++bit) {
            const int32_t d = counts[static_cast<size_t>(bit)] - given[static_cast<size_t>(bit)];
            if (d) parent->AddCounter(bit, d);
        }
        if (included != givenIncluded) {
            const bool wasZero = parent->IncludedCount == 0;
            parent->IncludedCount += included - givenIncluded;
            // A folder kept in view by its content counts as filtered once nothing inside it is
            // included, so passing zero in either direction changes how it is shown.
            if (wasZero != (parent->IncludedCount == 0)) parent->NotifyState();
        }
        // Records what the parent now holds. Without this the next call would add the same
        // difference a second time.
        p->StoreGiven(counts, included);
        p = parent;
    }
}

void TEntryCompare::LoadGiven(std::array<int32_t, CompareStateBitCount>& counts, int64_t& included) {
    if (given_.InFolder) {
        auto* folder = static_cast<TFolderCompare*>(this);
        // A swap of the sides may still be owed to the stored counts. It is made once, on first
        // use, and the flag is cleared so that the next load does not swap them back.
        if (given_.SwapPending) {
            std::swap(folder->givenCounts_[3], folder->givenCounts_[4]);
            std::swap(folder->givenCounts_[5], folder->givenCounts_[6]);
            given_.SwapPending = false;
        }
        counts = folder->givenCounts_;
        included = folder->givenIncluded_;
        return;
    }
    for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
        counts[static_cast<size_t>(bit)] = (given_.Bits & CompareStateBit(bit)) ? 1 : 0;
    included = given_.Included ? 1 : 0;
}

void TEntryCompare::StoreGiven(const std::array<int32_t, CompareStateBitCount>& counts, int64_t included) {
    if (given_.InFolder) {
        auto* folder = static_cast<TFolderCompare*>(this);
        folder->givenCounts_ = counts;
        folder->givenIncluded_ = included;
        // The new counts are already in the present orientation, so an old swap must not be
        // applied to them later.
        given_.SwapPending = false;
        return;
    }
    // A file pair gives each bit and itself at most once.
    uint8_t bits = 0;
    for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
        if (counts[static_cast<size_t>(bit)] != 0) bits |= CompareStateBit(bit);
    given_.Bits = bits;
    given_.Included = included != 0;
}

void TEntryCompare::FilterStateChanged(bool filteredOut) {
    if (filteredOut) {
        ClearState();
    } else {
        // The state may come out the same as before, and UpdateState would then take its shortcut
        // and tell nobody. This mark makes it go on to the notice.
        CountAfresh = true;
        Recompare();
    }
    PropagateUp();
}

// The main-thread half before a comparison. It takes references on both entries, so they outlive
// any change to the pair while they are being read. If there is nothing to compare, job.Left stays
// null, which CompareContents takes as its sign to stop.
void TEntryCompare::PrepareCompare(TContentCompareJob& job) {
    TEntry* left = GetEntry(1);
    TEntry* right = GetEntry(2);
    if (!left || !right || left == right || IsFolderPair()) return;
    left->AddRef();
    right->AddRef();
    job.Left = left;
    job.Right = right;
    job.OldState = State;
    Content = crComparing;
    // A folder pair remembers the last state it reported and would drop the notice as a repeat.
    // Forgetting it lets the notice for the running comparison through.
    if (isFolder_) static_cast<TFolderCompare*>(this)->LastNotifiedState = csNone;
    NotifyState();
    CompareCancel = 0;
    Busy = true;
}

void TEntryCompare::FinishCompare(TContentCompareJob& job) {
    Busy = false;
    CompareCancel = 0;
    Cancelled = false;
    // The result belongs to the entries that were read. If the pair was given another entry
    // meanwhile, the result says nothing about it and is dropped.
    Content = (GetEntry(1) == job.Left && GetEntry(2) == job.Right) ? job.Result : crUnknown;
    if (isFolder_) static_cast<TFolderCompare*>(this)->LastNotifiedState = csNone;
    Recompare();
    // An unchanged state sends no notice of its own, yet the row still shows the running
    // comparison and has to be drawn again.
    if (State.load() == job.OldState) NotifyRepaint();
    if (job.Left) job.Left->Release();
    if (job.Right) job.Right->Release();
    job.Left = job.Right = nullptr;
}

// Runs on the calling thread and goes to the main thread to prepare the pair and to store the
// result. Under cmByCriteria the first criterion set wins, in the order CRC, binary, rules; with
// none set nothing is compared. A pair with a side missing is left untouched.
void TEntryCompare::CompareContents(TContentCompareMode mode, std::atomic<int32_t>* itemPercent,
                                    const std::atomic<bool>* stop) {
    TEntry* left = GetEntry(1);
    TEntry* right = GetEntry(2);
    if (!left || !right) return;
    if (left == right) {
        Content = crSame;
        return;
    }
    if (mode == cmByCriteria) {
        TCompareCriteria* criteria = nullptr;
        RunOnMainThreadAndWait([&] { criteria = GetCriteria(); });
        if (!criteria) return;
        if (criteria->HasCriterion(ccCRC))
            mode = cmCRC;
        else if (criteria->HasCriterion(ccBinary))
            mode = cmBinary;
        else if (criteria->HasCriterion(ccRulesBased))
            mode = cmRulesBased;
        else
            return;
    }
    TContentCompareJob job;
    // The job lives on this stack frame, so the pointer is cleared again on the ways out below.
    Job = &job;
    RunOnMainThreadAndWait([&] { PrepareCompare(job); });
    if (!job.Left) {
        Job = nullptr;
        return;
    }
    // Preparing cleared the pair's cancel: a stop asked meanwhile is applied again.
    if (stop && stop->load()) CompareCancel = -1;
    try {
        TCompareControl control;
        control.Cancel = &CompareCancel;
        control.ItemPercent = itemPercent;
        job.Result = CompareFileContents(job.Left, job.Right, mode, control);
    } catch (...) {
        // A comparison that throws is still finished on the main thread before the exception goes
        // on. Otherwise the pair would stay busy and the references on its entries would never be
        // released.
        job.Result = crUnknown;
        RunOnMainThreadAndWait([&] { FinishCompare(job); });
        Job = nullptr;
        throw;
    }
    RunOnMainThreadAndWait([&] { FinishCompare(job); });
    Job = nullptr;
}

// Takes a pair out of everything that may point to it, then deletes it or leaves that to whoever
// still uses it. The order matters: its counts are taken back while the parent is still known, and
// the scan and the queue are told while the object still exists. The caller must not touch the
// pair afterwards.
void FreePair(TEntryCompare* pair) {
    if (!pair) return;
    TFolderCompare* parent = pair->Parent;
    // Children of a folder that is being cleared skip this part, because ClearChildren has emptied
    // the list already and sets the totals to zero itself.
    if (parent && !pair->parentClearing_) {
        pair->freeing_ = true;
        pair->PropagateUp();
        // A pair whose creation failed may not be in the list yet, so its slot is checked before
        // it is removed.
        if (pair->Index >= 0 && pair->Index < parent->GetChildCount() &&
            parent->Children[pair->Index] == pair)
            parent->RemoveChild(pair);
    }
    pair->Parent = nullptr;
    // Detached from here on, whoever frees it in the end.
    pair->freeing_ = true;
    if (pair->isFolder_)
        if (ISessionServices* services = SessionServices())
            services->RemoveFromScan(static_cast<TFolderCompare*>(pair));
    if (IContentCompareQueue* queue = ContentCompareQueue()) {
        queue->Remove(pair);
        // The queue hands it to FreeWhenReleased when its comparison ends.
        if (queue->FreeWhenDone(pair)) return;
    }
    FreeWhenReleased(pair);
}

// ---- Holding pairs ---------------------------------------------------------------------------------

namespace {

// How many holders a pair has and whether it was freed in the meantime. The last holder then does
// the deleting.
struct THoldState {
    int32_t Holds = 0;
    bool FreeOnRelease = false;
};

// Only held pairs have an entry, so pairs carry nothing for this.
std::mutex gHoldLock;
std::unordered_map<TEntryCompare*, THoldState> gHolds;

void FreeOnMainThread(TEntryCompare* pair) {
    // The last holder may be a worker thread, but a pair's destructor frees its children and tells
    // the queue, which belongs on the main thread.
    if (IsMainThread())
        delete pair;
    else
        PostToMainThread([pair] { delete pair; });
}

} // namespace

void HoldPair(TEntryCompare* pair) {
    if (!pair) return;
    std::lock_guard g(gHoldLock);
    ++gHolds[pair].Holds;
}

void ReleasePair(TEntryCompare* pair) {
    if (!pair) return;
    {
        std::lock_guard g(gHoldLock);
        auto it = gHolds.find(pair);
        if (it == gHolds.end()) return;
        // Only the last release goes on from here, and it deletes only if FreeWhenReleased was
        // called meanwhile.
        if (--it->second.Holds > 0) return;
        const bool free = it->second.FreeOnRelease;
        gHolds.erase(it);
        if (!free) return;
    }
    // Done after the lock is released. Deleting a folder frees its children through
    // FreeWhenReleased, which takes the same mutex and would block this thread on itself.
    FreeOnMainThread(pair);
}

void FreeWhenReleased(TEntryCompare* pair) {
    if (!pair) return;
    {
        std::lock_guard g(gHoldLock);
        auto it = gHolds.find(pair);
        if (it != gHolds.end()) {
            it->second.FreeOnRelease = true;
            return;
        }
    }
    delete pair;
}

// The holds let a caller go on using the child folders after it has left the main thread: one that
// is removed from the tree meanwhile is detached but not yet deleted.
std::vector<TFolderHold> HoldChildFolders(TFolderCompare* folder) {
    std::vector<TFolderHold> folders;
    for (TEntryCompare* child : folder->Children)
        if (child->IsTFolderCompare()) folders.emplace_back(static_cast<TFolderCompare*>(child));
    return folders;
}

// ---- TFolderCompare ---------------------------------------------------------------------------------

namespace {

struct TNameLess {
    bool caseSensitive = true;
    bool operator()(const std::string& a, const std::string& b) const {
        return caseSensitive ? a < b : CompareTextIgnoreCase(a, b) < 0;
    }
};

} // namespace

// Looks up children by entry, by name and by stem, separately for each side. The slots keep, for
// each pair, the places where it was filed. Multimap iterators stay valid while other elements
// come and go, so a pair can be taken out even after its entry was renamed.
struct TFolderCompare::TChildIndex {
    using TNameMap = std::multimap<std::string, TEntryCompare*, TNameLess>;
    struct TSlots {
        std::array<TEntry*, 2> entry{};
        std::array<TNameMap::iterator, 2> name{};
        std::array<TNameMap::iterator, 2> stem{};
    };

    explicit TChildIndex(bool cs)
        : caseSensitive(cs), byName{TNameMap(TNameLess{cs}), TNameMap(TNameLess{cs})},
          byStem{TNameMap(TNameLess{cs}), TNameMap(TNameLess{cs})} {}

    bool caseSensitive;
    std::array<std::unordered_map<TEntry*, TEntryCompare*>, 2> byEntry;
    std::array<TNameMap, 2> byName;
    std::array<TNameMap, 2> byStem;
    std::unordered_map<TEntryCompare*, TSlots> slots;
};

TFolderCompare::TFolderCompare(TFolderCompare* parent, TEntry* left, TEntry* right)
    : TEntryCompare(parent, left, right, true) {
    // Set in this constructor because the base part was built before the folder's own fields
    // existed. From here on the given counts are kept in those fields and not in the compact bits
    // of a file pair.
    given_.InFolder = true;
    Level = parent ? parent->Level + 1 : 0;
}

TFolderCompare* TFolderCompare::Create(TFolderCompare* parent, TEntry* left, TEntry* right) {
    auto* folder = new TFolderCompare(parent, left, right);
    try {
        folder->Attach();
        if (folder->IsFilePair())
            folder->UpdateState(true);
        else
            folder->SetInitialState();
        folder->PropagateUp();
    } catch (...) {
        FreePair(folder);
        throw;
    }
    return folder;
}

TFolderCompare::~TFolderCompare() {
    try {
        RowIndex = -1;
        // Has to happen here, since the base destructor runs when the child list and the counters
        // are already gone.
        TFolderCompare::ClearChildren();
    } catch (...) {
    }
}

// An unbuilt folder has no children to count, so it counts itself once, under the bit remembered
// in selfBit_. The build takes that one back when the children's counts replace it. A folder
// without entries has no bit and counts under none.
void TFolderCompare::SetInitialState() {
    for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
        Counters[static_cast<size_t>(bit)] = 0;
    TEntry* left = GetEntry(1);
    TEntry* right = GetEntry(2);
    TCompareState state = csPending;
    if (!left && !right)
        state = csNone;
    else if (!left)
        state = csRightOnly;
    else if (!right)
        state = csLeftOnly;
    else if (left == right)
        state = csExact;
    selfBit_ = -1;
    State = csNone;
    for (int32_t bit = 0; bit < CompareStateBitCount; ++bit)
        if (state == CompareStateBit(bit)) {
            selfBit_ = bit;
            SetCounter(bit, 1);
        }
}

// Keeps counter and state in step: a bit is set in State exactly while its counter is above zero.
// Other code should change counters through here, or the folder would show a state that its counts
// don't bear out.
void TFolderCompare::SetCounter(int32_t bit, int32_t value) {
    if (bit < 0 || bit >= CompareStateBitCount) return;
    Counters[static_cast<size_t>(bit)] = value;
    const TCompareState b = CompareStateBit(bit);
    State = value > 0 ? (State.load() | b) : (State.load() & ~b);
}

void TFolderCompare::AddCounter(int32_t bit, int32_t delta) {
    if (bit < 0 || bit >= CompareStateBitCount) return;
    SetCounter(bit, Counters[static_cast<size_t>(bit)] + delta);
}

int32_t TFolderCompare::GetStateCount(int32_t bit) const {
    return bit < 0 || bit >= CompareStateBitCount ? 0 : Counters[static_cast<size_t>(bit)];
}

TEntryCompare* TFolderCompare::GetChild(int32_t index) const {
    return index < 0 || index >= GetChildCount() ? nullptr : Children[static_cast<size_t>(index)];
}

void TFolderCompare::Contribution(std::array<int32_t, CompareStateBitCount>& counts, int64_t& included) {
    counts = {};
    included = 0;
    if (IsFiltered(3)) return;
    // One for the folder itself and the rest for what is included below it, so a folder with three
    // included files gives 4. The counters are passed on whole, which makes each ancestor's totals
    // cover its entire subtree.
    included = 1 + IncludedCount;
    if (!withdrawn_) counts = Counters;
}

bool TFolderCompare::IsFolderPair() {
    // An archive pair treated as a file turns into a folder pair once its content has been built.
    return !(IsFilePair() && !Built);
}

// A folder whose own name is included always stays. Otherwise it depends on the content: off the
// included path it is filtered, before the build it is kept because its content is unknown, and
// after the build it stays only while something inside is included.
bool TFolderCompare::IsFiltered(int32_t sides) {
    if (IsFilePair()) return TEntryCompare::IsFiltered(sides);
    if (NameIncluded) return false;
    if (!OnIncludedPath) return true;
    if (!Built) return false;
    return IncludedCount == 0;
}

void TFolderCompare::SetEntry(int32_t side, TEntry* entry) {
    if (GetEntry(side) == entry) return;
    TEntryCompare::SetEntry(side, entry);
    // A built folder takes its state from its children, so replacing an entry doesn't reset it
    // here.
    if (Constructing || Built) return;
    if (IsFilePair()) {
        UpdateState(true);
    } else {
        // The old count is taken back from the ancestors before the initial state is set again;
        // Recompare then ends the withdrawal and gives them the new one.
        withdrawn_ = true;
        PropagateUp();
        SetInitialState();
        Recompare();
    }
}

void TFolderCompare::Recompare() {
    try {
        if (IsFilePair() && !Built) {
            TEntryCompare::UpdateState(true);
        } else {
            withdrawn_ = false;
            PropagateUp();
        }
        NotifyChain();
    } catch (...) {
    }
}

void TFolderCompare::ClearState() {
    try {
        if (IsFilePair() && !Built) {
            State = csNone;
            Counters = {};
        } else {
            // The counters are kept and merely held back from the ancestors. The children still
            // have their shares recorded as given, so setting the counters to zero would make
            // their next differences wrong.
            withdrawn_ = true;
        }
        PropagateUp();
        NotifyChain();
    } catch (...) {
    }
}

void TFolderCompare::NotifyDisplay(TCompareNotice kind, int32_t argument) {
    try {
        if (!Parent) return; // the root, or a folder pair on its own
        // A change of state is passed on only when nothing in the folder is pending and the state
        // differs from the last one shown, which keeps the row quiet while its children are
        // finished one by one. Other kinds of notice and an empty state always pass.
        const TCompareState state = State.load();
        if (((state & csPending) == 0 && state != LastNotifiedState.load()) || kind != cnStateChanged ||
            state == csNone) {
            LastNotifiedState = state;
            TEntryCompare::NotifyDisplay(kind, argument);
        }
    } catch (...) {
    }
}

void TFolderCompare::CancelLoad() {
    for (auto it = Children.rbegin(); it != Children.rend(); ++it)
        (*it)->CancelLoad();
    TEntryCompare::CancelLoad();
}

// Marks every child first, so none of them corrects this folder's totals one by one, and then
// swaps the list out so that anything called during the freeing finds the folder already empty.
// The totals are set to zero in one go and the loss is passed up once at the end.
void TFolderCompare::ClearChildren() {
    for (TEntryCompare* child : Children)
        child->parentClearing_ = true;
    std::vector<TEntryCompare*> children;
    children.swap(Children);
    index_.reset();
    for (TEntryCompare* child : children)
        FreePair(child);
    Built = false;
    Expanded = false;
    State = csNone;
    LastNotifiedState = csNone;
    Counters = {};
    IncludedCount = 0;
    selfBit_ = -1;
    LastShownLeft = -1;
    LastShownRight = -1;
    // The ancestors lose what this folder gave them.
    PropagateUp();
}

void TFolderCompare::RenumberFrom(int32_t index) {
    for (size_t k = static_cast<size_t>(std::max(index, 0)); k < Children.size(); ++k)
        Children[k]->Index = static_cast<int32_t>(k);
}

void TFolderCompare::SortChildren(int32_t column) {
    // Remembered because InsertChild does a binary search with this key, which works only while
    // the list is in that order.
    SortColumn = column;
    std::sort(Children.begin(), Children.end(),
              [column](TEntryCompare* a, TEntryCompare* b) { return CompareChildren(a, b, column) < 0; });
    RenumberFrom(0);
}

int32_t TFolderCompare::InsertChild(TEntryCompare* pair) {
    const int32_t key = SortColumn;
    auto it =
        std::upper_bound(Children.begin(), Children.end(), pair, [key](TEntryCompare* a, TEntryCompare* b) {
            return CompareChildren(a, b, key) < 0;
        });
    const int32_t index = static_cast<int32_t>(it - Children.begin());
    Children.insert(it, pair);
    RenumberFrom(index);
    // These positions move with their child: a value of 4 becomes 5 when a pair goes in at 2. A
    // value of -1 lies below any index and stays. RemoveChild does the reverse.
    if (LastShownLeft >= index) ++LastShownLeft;
    if (LastShownRight >= index) ++LastShownRight;
    if (index_) IndexAdd(pair);
    return index;
}

// Adds at the end without regard to the order, for a folder that is being built. A later
// InsertChild needs the list sorted.
void TFolderCompare::AppendChild(TEntryCompare* pair) {
    Children.push_back(pair);
    pair->Index = GetChildCount() - 1;
    if (index_) IndexAdd(pair);
}

void TFolderCompare::RemoveChild(TEntryCompare* pair) {
    // The stored index is believed only if that slot really holds the pair; otherwise the list is
    // searched from the start.
    int32_t index = pair->Index;
    if (index < 0 || index >= GetChildCount() || Children[static_cast<size_t>(index)] != pair) {
        auto it = std::find(Children.begin(), Children.end(), pair);
        if (it == Children.end()) return;
        index = static_cast<int32_t>(it - Children.begin());
    }
    if (index_) IndexRemove(pair);
    Children.erase(Children.begin() + index);
    RenumberFrom(index);
    if (LastShownLeft > index) --LastShownLeft;
    if (LastShownRight > index) --LastShownRight;
    pair->Index = -1;
}

void TFolderCompare::DropChildIndex() {
    index_.reset();
}

TFolderCompare::TChildIndex* TFolderCompare::ChildIndex() {
    // The maps take their case rule when they are made, so a change of the setting calls for a new
    // index. It is otherwise built on the first lookup and kept up to date from then on.
    const bool cs = CaseSensitiveNames.load();
    if (index_ && index_->caseSensitive == cs) return index_.get();
    index_ = std::make_unique<TChildIndex>(cs);
    for (TEntryCompare* child : Children)
        IndexAdd(child);
    return index_.get();
}

void TFolderCompare::IndexAdd(TEntryCompare* pair) {
    TChildIndex& ix = *index_;
    // A pair already filed is taken out first, so adding it twice leaves no double entries.
    if (ix.slots.count(pair)) IndexRemove(pair);
    TChildIndex::TSlots slots;
    for (size_t s = 0; s < 2; ++s) {
        TEntry* e = pair->GetEntry(static_cast<int32_t>(s + 1));
        slots.entry[s] = e;
        if (!e) continue;
        ix.byEntry[s][e] = pair;
        const std::string name = e->GetName();
        slots.name[s] = ix.byName[s].emplace(name, pair);
        // Folders are filed under their full name here too, in line with PairingKey.
        const std::string stem = IsFolderContainer(e) ? name : StripExtension(name);
        slots.stem[s] = ix.byStem[s].emplace(stem, pair);
    }
    ix.slots.emplace(pair, slots);
}

void TFolderCompare::IndexRemove(TEntryCompare* pair) {
    TChildIndex& ix = *index_;
    auto it = ix.slots.find(pair);
    if (it == ix.slots.end()) return;
    for (size_t s = 0; s < 2; ++s) {
        TEntry* e = it->second.entry[s];
        if (!e) continue;
        auto found = ix.byEntry[s].find(e);
        // The entry may have been filed for another pair since; that newer record is left in
        // place.
        if (found != ix.byEntry[s].end() && found->second == pair) ix.byEntry[s].erase(found);
        ix.byName[s].erase(it->second.name[s]);
        ix.byStem[s].erase(it->second.stem[s]);
    }
    ix.slots.erase(it);
}

TEntryCompare* TFolderCompare::FindChildByEntry(int32_t side, TEntry* entry) {
    if ((side != 1 && side != 2) || !entry) return nullptr;
    TChildIndex* ix = ChildIndex();
    auto& map = ix->byEntry[static_cast<size_t>(side - 1)];
    auto it = map.find(entry);
    return it == map.end() ? nullptr : it->second;
}

namespace {

// The earliest child among the candidates that pass.
template <class Map, class Pred>
void EarliestOf(Map& map, const std::string& key, Pred pass, TEntryCompare*& best) {
    // Keeps the candidate with the lowest position in the list. The best so far is passed in, so a
    // second call over another map competes with the find of the first.
    auto range = map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (pass(it->second) && (!best || it->second->Index < best->Index)) best = it->second;
}

} // namespace

TEntryCompare* TFolderCompare::FindChildByName(int32_t side, const std::string& name, bool orOtherSideStem,
                                               const std::string& stemKey) {
    if (side != 1 && side != 2) return nullptr;
    TChildIndex* ix = ChildIndex();
    const size_t s = static_cast<size_t>(side - 1);
    TEntryCompare* best = nullptr;
    // The index keeps names as they were when the pair was indexed: check the current name.
    EarliestOf(
        ix->byName[s], name,
        [&](TEntryCompare* p) {
            TEntry* e = p->GetEntry(side);
            return e && CompareFileNames(e->GetName(), name) == 0;
        },
        best);
    // Also accepts a pair that has nothing on the asked side but a matching stem on the other.
    // Looking for "photo.png" on the left with the stem "photo" can thus find a pair holding only
    // "photo.jpg" on the right.
    if (orOtherSideStem)
        EarliestOf(
            ix->byStem[1 - s], stemKey, [&](TEntryCompare* p) { return !p->GetEntry(side); }, best);
    return best;
}

// Finds a child by the name GetName would show: the left entry's, or the right one's when there is
// no left.
TEntryCompare* TFolderCompare::FindChildByFirstName(const std::string& name) {
    TChildIndex* ix = ChildIndex();
    TEntryCompare* best = nullptr;
    EarliestOf(
        ix->byName[0], name,
        [&](TEntryCompare* p) {
            TEntry* e = p->GetEntry(1);
            return e && CompareFileNames(e->GetName(), name) == 0;
        },
        best);
    EarliestOf(
        ix->byName[1], name,
        [&](TEntryCompare* p) {
            TEntry* e = p->GetEntry(2);
            return !p->GetEntry(1) && e && CompareFileNames(e->GetName(), name) == 0;
        },
        best);
    return best;
}

// Visits a folder before its content and goes down only into folders that are built. The size is
// read again on each round, so children appended by the visitor are reached as well.
void ForEachBuilt(TFolderCompare* folder, const std::function<void(TEntryCompare*)>& visitor) {
    visitor(folder);
    for (size_t k = 0; k < folder->Children.size(); ++k) {
        TEntryCompare* child = folder->Children[k];
        if (child->IsTFolderCompare() && static_cast<TFolderCompare*>(child)->Built)
            ForEachBuilt(static_cast<TFolderCompare*>(child), visitor);
        else
            visitor(child);
    }
}

// ---- Building ----------------------------------------------------------------------------------------

namespace {

// One mutex and one condition variable serve the locks of all folders; which folder is taken, and
// by which thread, is noted in the folder itself.
struct TFolderLockState {
    std::mutex m;
    std::condition_variable cv;
};
std::mutex gLockInit;
TFolderLockState* gFolderLock = nullptr;

TFolderLockState& FolderLock() {
    std::lock_guard g(gLockInit);
    if (!gFolderLock) throw EZVException("Folder lock not initialised");
    return *gFolderLock;
}

bool HeldByThisThread(TFolderCompare* folder) {
    TFolderLockState& lock = FolderLock();
    std::lock_guard g(lock.m);
    return folder->Locked && folder->LockOwner == std::this_thread::get_id();
}

// Whether the pair of these entries is a folder pair: folders, and archive
// files whose container can read their content.
bool MakesFolderPair(TEntry* left, TEntry* right) {
    // Every side present must be a container. An archive file also needs a parent that can read
    // file content, as it could not be opened otherwise, so one such side makes the whole pair a
    // file pair.
    for (TEntry* e : {left, right}) {
        if (!e) continue;
        if (!IsFolderContainer(e)) return false;
        if ((e->GetKind() & ekFile) && !(e->Parent && (e->Parent->GetCapabilities() & capContent)))
            return false;
    }
    return left || right;
}

void AddPairChild(TFolderCompare* folder, TEntry* left, TEntry* right) {
    // The parent is not marked as built yet, so creating the child doesn't insert it and it has to
    // be appended here.
    if (MakesFolderPair(left, right)) {
        TFolderCompare* child = TFolderCompare::Create(folder, left, right);
        folder->AppendChild(child);
        child->Recompare();
    } else {
        TEntryCompare* child = TEntryCompare::Create(folder, left, right);
        folder->AppendChild(child);
        child->Recompare();
    }
}

struct TPairItem {
    TEntry* entry;
    std::string key;
    bool folder;
};

// Sorted by the key the merge compares, folders before files of the same
// key, then by exact name: the same order on both sides, whatever order the
// containers keep.
std::vector<TPairItem> PairItems(TCompareCriteria* criteria, const TEntryList& list) {
    std::vector<TPairItem> items;
    items.reserve(list.size());
    for (TEntry* e : list)
        items.push_back({e, PairingKey(criteria, e), IsFolderContainer(e)});
    std::sort(items.begin(), items.end(), [](const TPairItem& a, const TPairItem& b) {
        const int c = CompareFileNames(a.key, b.key);
        if (c != 0) return c < 0;
        if (a.folder != b.folder) return a.folder;
        return a.entry->Name < b.entry->Name;
    });
    return items;
}

// The same order as the sort above without its last step, so zero marks a run of entries that may
// be paired. A folder and a file of the same name never give zero and become two pairs.
int CompareItems(const TPairItem& a, const TPairItem& b) {
    const int c = CompareFileNames(a.key, b.key);
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.folder != b.folder) return a.folder ? -1 : 1;
    return 0;
}

void ClearAbortUp(TEntry* entry) {
    if (!entry) return;
    // Cancelling left abort marks on containers. They are cleared on the entry and up through its
    // parents, so the cancelled load leaves none behind.
    if (entry->IsContainer()) ClearContainerAbort(entry->AsContainer());
    for (TContainer* c = entry->Parent; c; c = c->Parent)
        c->Aborted = false;
}

// Reads one side's listing; a base folder that cannot be listed becomes the
// missing side and the user is told.
void ListSide(TFolderCompare* folder, int32_t side, int32_t& last) {
    last = -1;
    TEntry* entry = folder->GetEntry(side);
    if (!entry || !entry->IsContainer()) return;
    // The listing holds its own reference: a container dropped from the tree
    // while it is listed is then freed when the listing lets go, instead of
    // being left with nobody to free it.
    TEntryRef hold(entry);
    try {
        TContainer* container = entry->AsContainer();
        // A listing ahead of the walk may hold the container and meet the
        // cancel's abort itself: the cancel is then seen here, once the
        // container is free, instead of the folder being listed again.
        TCriticalSectionGuard guard(container->Lock);
        if (folder->Cancelled) return;
        last = container->GetChildCount() - 1;
    } catch (const std::exception& e) {
        // Only the base folder goes on with one side missing. For a folder further down, and after
        // a cancel, the error goes to the build, which logs it and passes it on.
        if (folder->Cancelled || !folder->IsComparisonRoot()) throw;
        const std::string text = side == 1 ? std::string(e.what()) : ExceptionMessageText(e);
        RunOnMainThreadAndWait([&] { folder->SetEntry(side, nullptr); });
        SyncMessageDlg(text, mtError, mbOK);
        last = -1;
    }
}

// The caller holds folder. The children change on the main thread, so they
// are read there, each nested folder held while it is built.
void BuildNested(TFolderCompare* folder) {
    std::vector<TFolderHold> nested;
    RunOnMainThreadAndWait([&] {
        if (folder->IsDetached()) return;
        for (TFolderHold& sub : HoldChildFolders(folder)) {
            bool inside = true;
            for (int32_t side = 1; side <= 2; ++side) {
                TEntry* e = sub->GetEntry(side);
                // A child is built along with its parent only if each side it has is a directory
                // container. Others are left out here.
                if (e && !dynamic_cast<TDirectoryContainer*>(e)) inside = false;
            }
            if (inside) nested.push_back(std::move(sub));
        }
    });
    for (TFolderHold& sub : nested) {
        // The build insists on the lock being held by this thread. The parent stays locked by the
        // caller, so locks are taken from the top down.
        TFolderLockGuard guard(sub.get());
        if (!sub->Built) BuildFolderCompare(sub.get());
        BuildNested(sub.get());
    }
}

} // namespace

// Merges the two sorted lists: the smaller item becomes a pair with one side, and equal items
// become a full pair. The references taken on the entries are released on every way out, an
// exception included, since each pair takes its own.
void PairChildren(TFolderCompare* folder) {
    TCompareCriteria* criteria = folder->GetCriteria();
    TEntryList leftList;
    TEntryList rightList;
    struct TRelease {
        TEntryList& a;
        TEntryList& b;
        ~TRelease() {
            try {
                ReleaseEntries(a);
                ReleaseEntries(b);
            } catch (...) {
            }
        }
    } release{leftList, rightList};
    if (TEntry* l = folder->GetEntry(1); l && l->IsContainer())
        leftList = l->AsContainer()->ReferencedChildren();
    if (TEntry* r = folder->GetEntry(2); r && r->IsContainer())
        rightList = r->AsContainer()->ReferencedChildren();
    // The index of the last entry, so an empty or missing side gives -1.
    folder->LastLeft = static_cast<int32_t>(leftList.size()) - 1;
    folder->LastRight = static_cast<int32_t>(rightList.size()) - 1;
    const std::vector<TPairItem> left = PairItems(criteria, leftList);
    const std::vector<TPairItem> right = PairItems(criteria, rightList);
    folder->Children.reserve(left.size() + right.size());

    size_t i = 0;
    size_t j = 0;
    while (i < left.size() && j < right.size()) {
        const int c = CompareItems(left[i], right[j]);
        if (c < 0) {
            AddPairChild(folder, left[i++].entry, nullptr);
        } else if (c > 0) {
            AddPairChild(folder, nullptr, right[j++].entry);
        } else {
            // A run of equal keys (names that differ only in case or in their
            // extension): exact names pair first, the rest in order.
            size_t ie = i;
            size_t je = j;
            while (ie < left.size() && CompareItems(left[ie], left[i]) == 0)
                ++ie;
            while (je < right.size() && CompareItems(right[je], right[j]) == 0)
                ++je;
            if (ie - i == 1 && je - j == 1) {
                AddPairChild(folder, left[i].entry, right[j].entry);
            } else {
                // When case is ignored, README and Readme on the left may meet Readme and readme
                // on the right. The first pass pairs the two exact Readme, the second gives README
                // the readme that is left. Left entries that find no partner become left-only
                // pairs, and unused right ones follow as right-only.
                std::unordered_map<std::string, size_t> rightByName;
                for (size_t k = j; k < je; ++k)
                    rightByName.emplace(right[k].entry->Name, k);
                std::vector<TEntry*> partner(ie - i, nullptr);
                std::vector<bool> used(je - j, false);
                for (size_t k = i; k < ie; ++k) {
                    auto it = rightByName.find(left[k].entry->Name);
                    if (it != rightByName.end() && !used[it->second - j]) {
                        partner[k - i] = right[it->second].entry;
                        used[it->second - j] = true;
                    }
                }
                size_t next = j;
                for (size_t k = i; k < ie; ++k) {
                    if (!partner[k - i]) {
                        while (next < je && used[next - j])
                            ++next;
                        if (next < je) {
                            partner[k - i] = right[next].entry;
                            used[next - j] = true;
                        }
                    }
                    AddPairChild(folder, left[k].entry, partner[k - i]);
                }
                for (size_t k = j; k < je; ++k)
                    if (!used[k - j]) AddPairChild(folder, nullptr, right[k].entry);
            }
            i = ie;
            j = je;
        }
    }
    for (; i < left.size(); ++i)
        AddPairChild(folder, left[i].entry, nullptr);
    for (; j < right.size(); ++j)
        AddPairChild(folder, nullptr, right[j].entry);
    // Room was made for no name in common; what was not used goes back.
    folder->Children.shrink_to_fit();
}

std::string UnreadFolderText(TFolderCompare* folder, const std::exception& e) {
    const std::string reason = ExceptionMessageText(e);
    const std::string prefix = "Unable to read ";
    // A reason that already begins with the prefix is returned as it is, so the text isn't
    // doubled.
    if (reason.compare(0, prefix.size(), prefix) == 0) return reason;
    TEntry* entry = folder->GetEntry(1) ? folder->GetEntry(1) : folder->GetEntry(2);
    std::string path = folder->GetName();
    try {
        if (entry) path = entry->GetFullPath();
    } catch (...) {
    }
    return prefix + path + ": " + reason;
}

// Lists both sides on the calling thread, then pairs and counts them in one trip to the main
// thread. The caller must hold the folder's lock, and the folder must not be built yet. A failed
// or cancelled listing clears the busy mark and is thrown on to the caller, with the folder still
// unbuilt.
void BuildFolderCompare(TFolderCompare* folder, const std::function<void()>& thenOnMainThread) {
    if (!HeldByThisThread(folder))
        throw EZVException("BuildFolderCompare must be enclosed within a lock/unlock call");
    if (folder->Built) throw EZVException("Folder already built");
    folder->Content = crUnknown;
    folder->Busy = true;
    folder->LastLeft = -1;
    folder->LastRight = -1;
    bool archive = false;

    // Counters and children change on the main thread only.
    auto finish = [folder] {
        folder->Busy = false;
        folder->Cancelled = false;
        // The children added their own counts while they were paired, so the folder's count of
        // itself goes now. A pending folder with two exact children goes from one pending and two
        // exact to two exact.
        if (folder->selfBit_ >= 0) folder->AddCounter(folder->selfBit_, -1);
        folder->selfBit_ = -1;
        // Must come before the counts are passed up, because whether the folder is filtered, and
        // so what it gives its parent, depends on this mark.
        folder->Built = true;
        if (folder->Parent) folder->SortChildren(folder->Parent->SortColumn);
        folder->PropagateUp();
    };
    auto announce = [folder] {
        folder->NotifyChain();
        if (!folder->Constructing && ContentCompareWanted && folder->GetChildCount() > 0)
            if (IContentCompareQueue* queue = ContentCompareQueue()) queue->Enqueue(folder);
    };
    // A failure after the pairing is not a failed listing: it reaches the
    // caller without the clean-up below.
    std::exception_ptr afterPairing;
    try {
        {
            // Both sides at once: the right one is listed beside the left,
            // and the build goes on only when both are read.
            TListBeside right(NeedsListing(folder->GetEntry(1)) ? folder->GetEntry(2) : nullptr);
            ListSide(folder, 1, folder->LastLeft);
            if (!folder->Cancelled) ListSide(folder, 2, folder->LastRight);
        }
        if (folder->Cancelled) {
            ClearAbortUp(folder->GetEntry(1));
            ClearAbortUp(folder->GetEntry(2));
            // Caught just below, where the marks are cleared and the error is thrown on, so a
            // cancel leaves by the same way as a failed listing.
            throw ELoadCanceledError("Directory load canceled");
        }
        // A base folder that could not be listed has left its side meanwhile.
        for (int32_t side = 1; side <= 2; ++side)
            if (TEntry* e = folder->GetEntry(side)) archive = (e->GetKind() & ekFile) != 0;
        // The pairing and what follows it share one trip to the main thread
        // (an archive's nested folders are built in between).
        RunOnMainThreadAndWait([&] {
            PairChildren(folder);
            try {
                finish();
                if (!archive) {
                    announce();
                    if (thenOnMainThread) thenOnMainThread();
                }
            } catch (...) {
                // Caught here so that it doesn't reach the handler below, which would treat the
                // listings as failed and have them read again.
                afterPairing = std::current_exception();
            }
        });
    } catch (const std::exception& e) {
        // What was listed for a pair that failed (one side beside the
        // other) is read again when next used: nothing showed it meanwhile.
        // A cancel fails no listing: what was read whole stays good.
        const bool cancelled = folder->Cancelled || dynamic_cast<const ELoadCanceledError*>(&e) != nullptr;
        for (int32_t side = 1; side <= 2 && !cancelled; ++side)
            if (TEntry* listed = folder->GetEntry(side);
                listed && listed->IsContainer() && listed->HasCache(cfChildren))
                listed->AsContainer()->ReloadPending = true;
        folder->Busy = false;
        folder->Cancelled = false;
        LogException(e, 0);
        if (BackgroundScanning) folder->ScanSkipped = true;
        throw;
    }
    if (afterPairing) std::rethrow_exception(afterPairing);
    if (!archive) return;

    // An archive is announced only once its nested folders are built, so the queue and the
    // caller's follow-up find the whole content in place.
    BuildNested(folder);
    RunOnMainThreadAndWait([&] {
        announce();
        if (thenOnMainThread) thenOnMainThread();
    });
}

// ---- Folder lock ----------------------------------------------------------------------------------------

void InitCompareLocks() {
    InitCriteriaLock();
    std::lock_guard g(gLockInit);
    // A second call keeps the existing state, on which threads may already be waiting.
    if (!gFolderLock) gFolderLock = new TFolderLockState;
}

// The lock state is deleted while FolderLock hands out plain references to it, so no thread may
// hold or wait for a folder at this point. Later calls throw.
void DoneCompareLocks() {
    {
        std::lock_guard g(gLockInit);
        delete gFolderLock;
        gFolderLock = nullptr;
    }
    DoneCriteriaLock();
}

// How long the main thread waits on the lock before it runs queued
// main-thread calls again: short, as a worker holding the folder may be
// waiting for one of them.
static constexpr auto MainThreadLockPoll = std::chrono::milliseconds(2);

// Takes the folder for the calling thread and waits while another has it. A thread that already
// holds it gets an exception, because it would otherwise wait for itself.
void LockFolderCompare(TFolderCompare* folder) {
    TFolderLockState& lock = FolderLock();
    std::unique_lock lk(lock.m);
    if (folder->Locked && folder->LockOwner == std::this_thread::get_id())
        throw EZVException("Folder already locked by this thread");
    if (IsMainThread()) {
        while (folder->Locked) {
            // Released while messages run, as one of the calls may lock or unlock a folder and
            // needs this mutex.
            lk.unlock();
            PumpMessages();
            lk.lock();
            // The holder may have let go while messages ran; testing again saves a needless wait
            // of up to 2 ms.
            if (!folder->Locked) break;
            lock.cv.wait_for(lk, MainThreadLockPoll);
        }
    } else {
        lock.cv.wait(lk, [&] { return !folder->Locked; });
    }
    folder->Locked = true;
    folder->LockOwner = std::this_thread::get_id();
}

void UnlockFolderCompare(TFolderCompare* folder) {
    TFolderLockState& lock = FolderLock();
    {
        std::lock_guard g(lock.m);
        folder->Locked = false;
        folder->LockOwner = std::thread::id();
    }
    // Threads waiting for different folders share this condition variable, so all are woken.
    // Waking just one might reach a thread whose folder is still taken and leave the right one
    // asleep.
    lock.cv.notify_all();
}
