#include "textLinesLite.h"

#include "zvExceptions.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

size_t RecordBufferWords() {
    // Room for the record of the longest line any rules may give.
    return (MaxLineRecordSize(static_cast<size_t>(std::max(1, TextMaxLineLength))) + 7) / 8;
}

size_t RecordWords(const TLineRecord& record) {
    return (LineRecordSize(record.ImportantLength, record.MapLength) + 7) / 8;
}

} // namespace

TLiteLineList::TLiteLineList(bool readAhead) : ReadAhead(readAhead) {
    Clear();
}

TLiteLineList::~TLiteLineList() {
    try {
        Clear();
    } catch (...) {
        // Closing the rules' input cannot be reported from here.
    }
}

void TLiteLineList::Clear() {
    // The reader uses the rules until it is gone.
    StopReader();
    CurrentIndex = -2;
    Current = Next = nullptr;
    FillIndex = 0;
    Count = 0;
    Done = false;
    MaxWidth = 0;
    LastLineEnd = leNone;
    Buffers[0].reset();
    Buffers[1].reset();
    TTextRules* rules = Rules;
    Rules = nullptr;
    if (rules) rules->CloseLoading();
}

void TLiteLineList::Advance() {
    Current = Next;
    ++CurrentIndex;
    Next = nullptr;
    if (ReleasePending) {
        // The current line has left the batch before it: give that one back.
        ReleasePending = false;
        {
            std::lock_guard g(RingLock);
            --Filled;
        }
        RingChanged.notify_all();
    }
    if (IsDone()) return;
    TLineRecord* record = ReadRecord();
    if (!record) {
        Done = true;
        return;
    }
    Next = record;
    // Only this thread writes them: release stores publish without a full
    // barrier on every line.
    LastLineEnd.store(record->LineEnd, std::memory_order_release);
    Count.store(Count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

int64_t TLiteLineList::GetParserPosition() const {
    if (UseReader) return HandedPosition;
    return Rules && !Rules->IsClosed() ? Rules->GetParserPosition() : -1;
}

TLineRecord* TLiteLineList::ReadRecord() {
    if (UseReader) return NextHandedOver();
    if (!Buffers[0]) {
        const size_t words = RecordBufferWords();
        // Not cleared: a short line touches only the first pages.
        Buffers[0] = std::make_unique_for_overwrite<uint64_t[]>(words);
        Buffers[1] = std::make_unique_for_overwrite<uint64_t[]>(words);
    }
    TLineRecord* record = reinterpret_cast<TLineRecord*>(Buffers[FillIndex].get());
    int32_t width = 0, hash = 0;
    int16_t weight = 0;
    if (!Rules || !Rules->ProcessLine(record, width, false, hash, weight)) return nullptr;
    FillIndex ^= 1;
    return record;
}

bool TLiteLineList::HasLine(int32_t index) {
    if (ReadAhead && !ReaderStarted && Rules) StartReader();
    while (!IsDone() && CurrentIndex < index) {
        Advance();
        if (!Current) Advance();
    }
    return index == CurrentIndex && Current;
}

const TLineRecord* TLiteLineList::GetLine(int32_t index) {
    return index == CurrentIndex ? Current : nullptr;
}

// ---- Reading ahead -----------------------------------------------------------------

void TLiteLineList::StartReader() {
    ReaderStarted = true;
    if (Ring.empty()) {
        Ring.resize(BatchCount);
        // Records are built in place: past BatchBytes there is room for the
        // longest record, so a record is never built elsewhere and copied.
        // Not cleared: only the pages used are touched.
        for (TBatch& batch : Ring) {
            batch.Capacity = BatchBytes / 8 + RecordBufferWords();
            batch.Data = std::make_unique_for_overwrite<uint64_t[]>(batch.Capacity);
        }
    }
    Filled = ReadSlot = WriteSlot = 0;
    ReadOffset = 0;
    ReadLines = 0;
    HoldingBatch = ReleasePending = ReaderFinished = ReaderGone = false;
    ReaderError = nullptr;
    HandedPosition = -1;
    StopReading = false;
    try {
        Reader = std::thread([this] { ReaderBody(); });
        UseReader = true;
    } catch (const std::system_error&) {
        // No thread to be had: the lines are read on the caller's thread.
        UseReader = false;
    }
}

void TLiteLineList::StopReader() noexcept {
    if (Reader.joinable()) {
        {
            std::lock_guard g(RingLock);
            StopReading = true;
        }
        RingChanged.notify_all();
        Reader.join();
    }
    UseReader = false;
    ReaderStarted = false;
    HoldingBatch = ReleasePending = false;
    for (TBatch& batch : Ring)
        batch.Error = nullptr;
    ReaderError = nullptr;
}

TLineRecord* TLiteLineList::NextHandedOver() {
    for (;;) {
        if (ReaderFinished) return nullptr;
        if (HoldingBatch) {
            TBatch& batch = Ring[static_cast<size_t>(ReadSlot)];
            if (ReadLines < batch.Lines) {
                auto* record = reinterpret_cast<TLineRecord*>(batch.Data.get() + ReadOffset);
                ReadOffset += RecordWords(*record);
                ++ReadLines;
                return record;
            }
            if (batch.Last) {
                ReaderFinished = true;
                if (batch.Error) std::rethrow_exception(std::exchange(batch.Error, nullptr));
                return nullptr;
            }
            // The batch still holds the current line until the next step.
            HoldingBatch = false;
            ReleasePending = true;
            ReadSlot = (ReadSlot + 1) % BatchCount;
        }
        const int32_t held = ReleasePending ? 1 : 0;
        {
            std::unique_lock g(RingLock);
            RingChanged.wait(g, [&] { return Filled > held || ReaderGone; });
            if (Filled <= held) {
                ReaderFinished = true;
                if (ReaderError) std::rethrow_exception(std::exchange(ReaderError, nullptr));
                throw EZVException("The line reader stopped");
            }
        }
        HoldingBatch = true;
        ReadOffset = 0;
        ReadLines = 0;
        HandedPosition = Ring[static_cast<size_t>(ReadSlot)].Position;
    }
}

void TLiteLineList::FillBatch(TBatch& batch) {
    batch.Used = 0;
    batch.Lines = 0;
    batch.Last = false;
    batch.Error = nullptr;
    // Read once: the caller writes the list's counts beside it on every line.
    TTextRules* rules = Rules;
    try {
        while (batch.Lines < BatchLines && batch.Used * 8 < BatchBytes) {
            if (StopReading.load(std::memory_order_relaxed)) {
                batch.Last = true;
                return;
            }
            auto* slot = reinterpret_cast<TLineRecord*>(batch.Data.get() + batch.Used);
            TLineRecord* record = slot;
            int32_t width = 0, hash = 0;
            int16_t weight = 0;
            if (!rules->ProcessLine(record, width, false, hash, weight)) {
                batch.Last = true;
                return;
            }
            const size_t words = RecordWords(*record);
            if (record != slot) {
                // Rules that keep the record elsewhere: it is copied in.
                if (batch.Used + words > batch.Capacity) throw EZVException("Line record too long");
                std::memmove(slot, record, words * 8);
            }
            batch.Used += words;
            ++batch.Lines;
        }
    } catch (...) {
        // The caller meets the error after the lines read before it.
        batch.Error = std::current_exception();
        batch.Last = true;
    }
}

void TLiteLineList::ReaderBody() noexcept {
    try {
        for (;;) {
            TBatch* batch = nullptr;
            {
                std::unique_lock g(RingLock);
                RingChanged.wait(g, [&] { return Filled < BatchCount || StopReading; });
                if (StopReading) return;
                batch = &Ring[static_cast<size_t>(WriteSlot)];
            }
            FillBatch(*batch);
            batch->Position = -1;
            try {
                if (!Rules->IsClosed()) batch->Position = Rules->GetParserPosition();
            } catch (...) {
                // Progress only: a position that cannot be read is left out.
            }
            {
                std::lock_guard g(RingLock);
                WriteSlot = (WriteSlot + 1) % BatchCount;
                ++Filled;
            }
            RingChanged.notify_all();
            if (batch->Last) return;
        }
    } catch (...) {
        try {
            std::lock_guard g(RingLock);
            ReaderError = std::current_exception();
            ReaderGone = true;
        } catch (...) {
        }
        RingChanged.notify_all();
    }
}
