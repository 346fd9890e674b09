// The content of two files compared: byte by byte, by CRC, on reader
// threads for large files, then by the file-type rules.
#include "sesCompare.h"

#include "entLocal.h"
#include "entStreams.h"
#include "sesScriptText.h"

#include <algorithm>
#include <cstring>

// ---- Content comparison -----------------------------------------------------------------

namespace {

// The file-type rules installed by the text engine.
std::mutex gRulesLock;
TRulesFileComparer gRulesComparer;


bool IsCancelled(const TCompareControl& control) {
    return control.Cancel && control.Cancel->load() != 0;
}

void ReportPercent(const TCompareControl& control, int64_t done, int64_t total) {
    if (control.ItemPercent && total > 0) *control.ItemPercent = static_cast<int32_t>(done * 100 / total);
}

// Reads until count bytes or the end: a stream may hand out fewer bytes
// than asked before its end.
int32_t ReadFull(TStream& stream, uint8_t* buffer, int32_t count) {
    int32_t got = 0;
    while (got < count) {
        const int32_t n = stream.Read(buffer + got, count - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

// The first reason given stays: it is the one that decided.
void NoteUnknown(const TCompareControl& control, const char* reason) {
    if (control.Outcome && control.Outcome->Reason.empty()) control.Outcome->Reason = reason;
}

TContentResult Unknown(const TCompareControl& control, const char* reason) {
    NoteUnknown(control, reason);
    return crUnknown;
}

bool OnLocalDisk(TEntry* entry) {
    return IsLocalDiskEntry(entry);
}

bool OnArchivePath(TEntry* left, TEntry* right) {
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
                ReportPercent(control, i * size + done, 2 * size);
            };
        const TCRCWatchScope scope(watch);
        crcs[i] = entries[i]->GetCRC();
        // -1 means the CRC could not be had (unreadable, cancelled): equal
        // failures say nothing about the content.
        if (crcs[i] == CRCNotAvailable)
            return Unknown(control, IsCancelled(control) ? "cancelled" : "no CRC could be had");
    }
    ReportPercent(control, 1, 1);
    return crcs[0] == crcs[1] ? crSame : crDifferent;
}

TContentResult CompareEntryStreams(TEntry* left, TEntry* right, const TCompareControl& control) {
    std::unique_ptr<TStream> a = left->OpenRead();
    std::unique_ptr<TStream> b = right->OpenRead();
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
        if (IsCancelled(control)) return Unknown(control, "cancelled");
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(bufferSize, size - done));
        const int32_t gotA = ReadFull(left, a, want);
        const int32_t gotB = ReadFull(right, b, want);
        if (gotA != gotB) return crDifferent;
        if (std::memcmp(a, b, static_cast<size_t>(gotA)) != 0) return crDifferent;
        done += gotA;
        ReportPercent(control, done, size);
        // Both ended before the size they stated: the files changed meanwhile.
        if (gotA < want) return Unknown(control, "the files changed while they were read");
    }
    return crSame;
}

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
        if (!a && !b) break;
        if (!a || !b || a->size() != b->size() || std::memcmp(a->data(), b->data(), a->size()) != 0) {
            result = crDifferent;
            break;
        }
        if (a->empty()) break;
        done += static_cast<int64_t>(a->size());
        ReportPercent(control, std::min(done, total), total);
    }
    if (IsCancelled(control))
        result = Unknown(control, "cancelled");
    else if (leftReader.Failed() || rightReader.Failed())
        result = Unknown(control, "a side could not be read");
    // Both readers ran out before the stated size: nothing says the rest is equal.
    if (result == crSame && done < total) result = Unknown(control, "the files changed while they were read");
    rightReader.Stop();
    leftReader.Stop();
    return result;
}

namespace {

// A side that keeps no bytes (a snapshot) answers by the CRC it recorded:
// the live side's CRC is computed only when the bare sides have theirs.
TContentResult CompareBySnapshotCRC(TEntry* left, TEntry* right, int64_t leftSize, int64_t rightSize,
                                    TContentCompareMode mode, const TCompareControl& control) {
    auto noData = [&] {
        if (control.Outcome) control.Outcome->NoFileData = true;
        return Unknown(control, NoFileDataReason);
    };
    if (!left || leftSize == SizeNotAvailable || rightSize == SizeNotAvailable) return noData();
    if (leftSize != rightSize) return crDifferent;
    for (TEntry* side : {left, right})
        if (!HoldsFileData(side) && side->GetCRC() == CRCNotAvailable) return noData();
    if (control.Outcome && mode != cmCRC) control.Outcome->ByStoredCRC = true;
    return CompareByCRC(left, right, control);
}

} // namespace

TContentResult CompareFileContents(TEntry* left, TEntry* right, TContentCompareMode mode,
                                   const TCompareControl& control) {
    // While the plug-in script text is set, rules may judge the right file alone.
    if (!right || (!left && !PluginScriptText())) return Unknown(control, "a side is missing");
    if (left == right) return crSame;
    // Cancelled before it began: nothing is read, nothing is decided.
    if (IsCancelled(control)) return Unknown(control, "cancelled");
    const int64_t leftSize = left ? left->GetSize() : -1;
    const int64_t rightSize = right->GetSize();
    if (leftSize == 0 && rightSize == 0) return crSame;
    if (mode != cmCRC && mode != cmBinary && mode != cmRulesBased) return crUnknown;
    if ((left && !HoldsFileData(left)) || !HoldsFileData(right))
        return CompareBySnapshotCRC(left, right, leftSize, rightSize, mode, control);
    if (mode == cmCRC) {
        if (!left || leftSize != rightSize) return crDifferent;
        return CompareByCRC(left, right, control);
    }

    TContentResult result;
    if (!left || leftSize != rightSize) {
        result = crDifferent;
    } else if (OnArchivePath(left, right)) {
        if (mode == cmRulesBased && !GetPairSettings().FullArchiveCompare)
            result = CompareByCRC(left, right, control);
        else if (leftSize >= LargeFileCompareSize)
            result = CompareLargeFiles(left, right, control);
        else
            result = CompareEntryStreams(left, right, control);
    } else {
        result = CompareEntryStreams(left, right, control);
    }
    if (mode != cmRulesBased || result == crSame) return result;

    // The file-type rules decide what the differing bytes mean. Until the
    // text engine's two-file comparison is installed here, no verdict.
    TRulesFileComparer rules;
    {
        std::lock_guard g(gRulesLock);
        rules = gRulesComparer;
    }
    if (IsCancelled(control)) return Unknown(control, "cancelled");
    if (!rules) return Unknown(control, "no rules to judge the difference");
    const TContentResult judged = rules(left, right, result, control);
    if (judged == crUnknown) NoteUnknown(control, IsCancelled(control) ? "cancelled" : "the rules gave no answer");
    return judged;
}

// ---- Reader pair ----------------------------------------------------------------------------

TZVBoundedBuffer::TZVBoundedBuffer(int32_t capacity)
    : limit_(static_cast<size_t>(std::max(capacity, 2) - 1)) {}

void TZVBoundedBuffer::Put(TBlock block) {
    std::unique_lock lk(lock_);
    written_ = true;
    changed_.wait(lk, [&] { return terminated_ || blocks_.size() < limit_; });
    if (terminated_) throw EZVException("Buffer access terminated");
    blocks_.push_back(std::move(block));
    changed_.notify_all();
}

TZVBoundedBuffer::TBlock TZVBoundedBuffer::Get() {
    std::unique_lock lk(lock_);
    changed_.wait(lk, [&] { return terminated_ || !blocks_.empty(); });
    if (terminated_ && blocks_.empty()) throw EZVException("Buffer access terminated");
    TBlock block = std::move(blocks_.front());
    blocks_.pop_front();
    changed_.notify_all();
    return block;
}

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
                block_ = {};
            }
        }
        position_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (origin == TSeekOrigin::soCurrent && offset == 0) return position_;
        return -1;
    }
    int64_t GetSize() override { return position_; }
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

TZVReaderThread::TZVReaderThread() {
    thread_ = std::thread([this] { Body(); });
}

TZVReaderThread::~TZVReaderThread() {
    try {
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

void TZVReaderThread::Start(TEntry* entry, int32_t blockSize, int32_t capacity) {
    Stop();
    std::lock_guard g(lock_);
    entry_ = entry;
    blockSize_ = std::max(blockSize, 1);
    buffer_ = std::make_shared<TZVBoundedBuffer>(capacity);
    finished_ = false;
    failed_ = false;
    running_ = true;
    startRequested_ = true;
    wake_.notify_all();
}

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

void SetRulesFileComparer(TRulesFileComparer comparer) {
    std::lock_guard g(gRulesLock);
    gRulesComparer = std::move(comparer);
}
