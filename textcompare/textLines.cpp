#include "textLines.h"

#include "entEntries.h" // ProgramClosing
#include "zvBlockPool.h"
#include "zvLog.h"

#include <algorithm>
#include <array>

std::atomic<int32_t> MaxFileChunks{DefaultMaxFileChunks};

void* TFullLineList::TChunk::operator new(size_t size) {
    return TBlockPool<sizeof(TChunk), alignof(TChunk), HugeSlabBytes>::Shared().Allocate(size);
}

void TFullLineList::TChunk::operator delete(void* block, size_t size) noexcept {
    TBlockPool<sizeof(TChunk), alignof(TChunk), HugeSlabBytes>::Shared().Free(block, size);
}

TFullLineList::TFullLineList() {
    Clear();
}

TFullLineList::~TFullLineList() {
    try {
        Clear();
    } catch (...) {
        // Closing the rules' input cannot be reported from here.
    }
}

int32_t TFullLineList::ChunkLimit() const {
    int32_t limit = MaxFileChunks.load();
    return limit < 1 ? INT32_MAX : limit;
}

int32_t TFullLineList::PrefetchWindow() const {
    const int32_t limit = ChunkLimit();
    return limit == INT32_MAX ? 0 : std::min(32, (limit - 1) / 4);
}

int32_t TFullLineList::NextPrefetch() const {
    const auto blocks = static_cast<int32_t>(Chunks.size());
    for (int32_t c = PrefetchFrom; c >= 0 && c <= PrefetchTo; ++c) {
        if (c < blocks) {
            if (!Chunks[static_cast<size_t>(c)]->Recent) return c;
            continue;
        }
        return c == blocks && !Done ? c : -1;
    }
    return -1;
}

void TFullLineList::ReadAheadOf(int32_t chunk) {
    const int32_t window = PrefetchWindow();
    if (window <= 0 || PrefetchFrom == chunk + 1) return;
    PrefetchFrom = chunk + 1;
    PrefetchTo = chunk + window;
    // Wakes the loader only once half the window is left to read: it then
    // reads several blocks at a go, instead of one per block the reader enters.
    const int32_t next = NextPrefetch();
    if (LoaderStarted && next >= 0 && next - PrefetchFrom < (window + 1) / 2) RequestEvent.SetEvent();
}

void TFullLineList::StopLoader() {
    if (!LoaderStarted) return;
    Terminated = true;
    RequestEvent.SetEvent();
    if (Loader.joinable()) Loader.join();
    LoaderStarted = false;
}

void TFullLineList::Clear() {
    std::lock_guard caller(CallerLock);
    StopLoader();
    // The summary's lock before the state's, the order GetSummary takes them
    // in: the other order can leave the two waiting for each other.
    std::lock_guard summary(SummaryLock);
    std::lock_guard state(StateLock);
    Chunks.clear();
    RecentChunks.clear();
    Terminated = false;
    LoaderEnded = false;
    RequestEvent.ResetEvent();
    DoneEvent.ResetEvent();
    RequestedChunk = RequestedLine = LoadingChunk = -1;
    PrefetchFrom = PrefetchTo = -1;
    CachedChunk = -1;
    CachedLast = -1;
    ThreadLines.clear();
    NothingDropped = true;
    NextRestartPosition = -1;
    NextParserState.reset();
    SummaryChunk = nullptr;
    SummaryFirst = SummaryEnd = 0;
    Stale = false;
    LoaderFailed = false;
    Count = 0;
    Done = false;
    MaxWidth = 0;
    LastLineEnd = leNone;
    TTextRules* rules = Rules;
    Rules = nullptr;
    if (rules) rules->CloseLoading();
}

void TFullLineList::DropRecords(TChunk& chunk) {
    // Lines still handed out keep the old records until they are let go.
    chunk.Records.reset();
    chunk.LineCount = 0;
    chunk.Recent = false;
}

void TFullLineList::Touch(int32_t chunk) {
    if (!RecentChunks.empty() && RecentChunks.front() == chunk) return;
    auto it = std::find(RecentChunks.begin(), RecentChunks.end(), chunk);
    if (it != RecentChunks.end()) RecentChunks.splice(RecentChunks.begin(), RecentChunks, it);
}

void TFullLineList::LoaderBody() noexcept {
    try {
        while (!Terminated && !ProgramClosing.load())
            if (!LoaderStep()) break;
    } catch (const std::exception& e) {
        LoaderFailed = true;
        try {
            LogException(e, llError);
        } catch (...) {
        }
    } catch (...) {
        LoaderFailed = true;
    }
    try {
        std::lock_guard state(StateLock);
        LoaderEnded = true;
        // Whoever waits must not wait for a loader that is gone: the list
        // counts as ended. Stopped before the end of the file (the program
        // closing), it holds part of the lines and must not pass as read.
        if (!Terminated) {
            if (!Done.load(std::memory_order_acquire)) LoaderFailed = true;
            Done.store(true, std::memory_order_release);
        }
        RequestedChunk = RequestedLine = -1;
        LoadingChunk = -1;
    } catch (...) {
    }
    DoneEvent.SetEvent();
}

bool TFullLineList::LoaderStep() {
    if (LoadingChunk == -1) {
        bool readAhead = false;
        TWaitResult r = RequestEvent.WaitFor(0);
        if (r != wrSignaled) {
            bool room, prefetch;
            {
                std::lock_guard state(StateLock);
                room = static_cast<int64_t>(RecentChunks.size()) < ChunkLimit();
                prefetch = NextPrefetch() >= 0;
            }
            if (r == wrTimeout && ((!Done && room) || prefetch)) {
                readAhead = true;
            } else if (RequestEvent.WaitFor(INFINITE_WAIT) != wrSignaled) {
                return false;
            }
        }
        if (Terminated) {
            DoneEvent.SetEvent();
            return false;
        }
        // Blocks dropped here are freed once the lock is let go: freeing a
        // block's lines would hold up the readers waiting for the lock.
        std::shared_ptr<TChunkLines> dropped[3];
        std::lock_guard state(StateLock);
        const int32_t blocks = static_cast<int32_t>(Chunks.size());
        if (RequestedChunk >= 0) {
            if (RequestedChunk >= blocks && Done) {
                RequestedChunk = RequestedLine = -1;
                DoneEvent.SetEvent();
                return true;
            }
            LoadingChunk = std::min(RequestedChunk, blocks);
        } else if (readAhead) {
            const bool room = static_cast<int64_t>(RecentChunks.size()) < ChunkLimit();
            LoadingChunk = !Done && room ? blocks : NextPrefetch();
            if (LoadingChunk < 0) return true;
        } else {
            return true;
        }

        TChunk* existing = LoadingChunk < blocks ? Chunks[LoadingChunk].get() : nullptr;
        if (existing && existing->Recent) {
            RecentChunks.remove(LoadingChunk);
            dropped[0] = existing->Records;
            DropRecords(*existing);
        }
        if (static_cast<int64_t>(RecentChunks.size()) >= ChunkLimit() && !RecentChunks.empty()) {
            const int32_t victim = RecentChunks.back();
            RecentChunks.pop_back();
            dropped[1] = Chunks[victim]->Records;
            DropRecords(*Chunks[victim]);
            NothingDropped = false;
            if (CachedChunk == victim) {
                CachedChunk = -1;
                CachedLast = -1;
            }
        }
        if (!existing) {
            auto chunk = std::make_unique<TChunk>();
            chunk->RestartPosition =
                NextRestartPosition >= 0 ? NextRestartPosition : Rules->GetParserPosition();
            chunk->ParserState = NextParserState ? std::move(NextParserState) : Rules->SaveParserState();
            NextRestartPosition = -1;
            Chunks.push_back(std::move(chunk));
            existing = Chunks.back().get();
        }
        dropped[2] = existing->Records;
        DropRecords(*existing);
        existing->Records = std::make_shared<TChunkLines>();
        existing->Recent = true;
        RecentChunks.push_front(LoadingChunk);
        Rules->SetParserPosition(existing->RestartPosition);
        Rules->RestoreParserState(*existing->ParserState);
    }

    // Lines are read outside the lock and handed over a batch at a time, so
    // that readers of lines seldom meet the loader at the lock.
    int32_t batch, readBefore;
    {
        std::lock_guard state(StateLock);
        const int32_t held = Chunks[LoadingChunk]->LineCount;
        batch = std::min(LoaderBatch, LinesPerChunk - held);
        // Lines of a block read again: their units are in the block already.
        readBefore = std::clamp(Count.load(std::memory_order_relaxed) - (LoadingChunk * LinesPerChunk + held), 0,
                                batch);
    }
    struct TReadLine {
        TLineRecordPtr Record;
        int32_t Hash = 0;
        int16_t Weight = 0;
        TUnitSet Units;
    };
    std::array<TReadLine, LoaderBatch> lines;
    int32_t width = MaxWidth.load();
    int32_t read = 0;
    bool atEnd = false;
    while (read < batch) {
        TLineRecord* raw = nullptr;
        TReadLine& l = lines[static_cast<size_t>(read)];
        const bool got = Rules->ProcessLine(raw, width, true, l.Hash, l.Weight);
        l.Record.reset(raw);
        if (!got) {
            atEnd = true;
            break;
        }
        l.Units = {};
        if (raw && read >= readBefore) AddLineUnits(*raw, l.Units);
        ++read;
    }

    std::lock_guard state(StateLock);
    TChunk& block = *Chunks[LoadingChunk];
    bool ended = false;
    for (int32_t i = 0; i <= read && !ended; ++i) {
        if (i == read && !atEnd) break;
        const bool got = i < read;
        TLineRecordPtr record = got ? std::move(lines[static_cast<size_t>(i)].Record) : nullptr;
        const int32_t index = LoadingChunk * LinesPerChunk + block.LineCount;
        const int32_t count = Count.load(std::memory_order_relaxed);
        ended = !got;
        if (got && index > count - 1 && Done) {
            // The file grew since it was read to its end.
            Stale = true;
            ended = true;
        } else if (got) {
            TLineRecord* line = record.get();
            // Before the line is counted, so whoever sees it counted finds its units.
            block.Units.Add(lines[static_cast<size_t>(i)].Units);
            block.Records->Lines[static_cast<size_t>(block.LineCount)] = std::move(record);
            ++block.LineCount;
            if (index == count) {
                block.Summaries[index % LinesPerChunk] = TLineSummary{
                    lines[static_cast<size_t>(i)].Hash, line->ImportantLength, line->MapLength,
                    lines[static_cast<size_t>(i)].Weight};
                Count.store(count + 1, std::memory_order_release);
                if (block.LineCount == LinesPerChunk) {
                    NextRestartPosition = Rules->GetParserPosition();
                    NextParserState = Rules->SaveParserState();
                }
                LastLineEnd = line->LineEnd;
            } else {
                const TLineSummary& known = block.Summaries[index % LinesPerChunk];
                if (known.Hash != lines[static_cast<size_t>(i)].Hash ||
                    known.ImportantLength != line->ImportantLength || known.MapLength != line->MapLength)
                    Stale = true;
                if (index == count - 1) line->LineEnd = LastLineEnd;
            }
        } else if (index < count) {
            // A block read again ended before the lines it held.
            Stale = true;
        } else {
            Done.store(true, std::memory_order_release);
            if (NothingDropped) Rules->CloseLoading();
        }
    }
    MaxWidth = std::max(MaxWidth.load(), width);
    if (LoadingChunk == RequestedChunk && (RequestedLine < block.LineCount || ended)) {
        RequestedChunk = RequestedLine = -1;
        DoneEvent.SetEvent();
    }
    if (block.LineCount == LinesPerChunk || ended) LoadingChunk = -1;
    return true;
}

TLineBlock TFullLineList::BlockOf(int32_t chunk) const {
    const TChunk& c = *Chunks[static_cast<size_t>(chunk)];
    if (!c.Records) return {};
    // Shares the block's records: its lines live as long as any handle does.
    return TLineBlock{std::shared_ptr<const TLineRecordPtr>(c.Records, c.Records->Lines.data()),
                      chunk * LinesPerChunk, c.LineCount};
}

bool TFullLineList::Request(std::unique_lock<std::recursive_mutex>& lock, int32_t chunk, int32_t line) {
    if (!Rules || Rules->IsClosed() || LoaderEnded) return false;
    if (!LoaderStarted) {
        Terminated = false;
        Loader = std::thread([this] { LoaderBody(); });
        LoaderStarted = true;
    }
    RequestedChunk = chunk;
    RequestedLine = line;
    RequestEvent.SetEvent();
    while (RequestedChunk != -1 && !LoaderEnded) {
        lock.unlock();
        DoneEvent.WaitFor(INFINITE_WAIT);
        lock.lock();
    }
    if (chunk < static_cast<int32_t>(Chunks.size())) {
        const TChunk& c = *Chunks[static_cast<size_t>(chunk)];
        return c.Recent && line < c.LineCount;
    }
    return false;
}

const TLineRecord* TFullLineList::GetLine(int32_t index) {
    TLineRef line = AcquireLine(index);
    const TLineRecord* record = line.get();
    // Kept for the caller until its next GetLine: another thread's read may
    // drop the block meanwhile. The line it replaces is let go outside the lock.
    TLineRef previous;
    {
        std::lock_guard state(StateLock);
        TLineRef& kept = ThreadLines[std::this_thread::get_id()];
        previous = std::move(kept);
        kept = std::move(line);
    }
    return record;
}

TLineRef TFullLineList::AcquireLine(int32_t index) {
    const TLineBlock block = Acquire(index, false);
    if (!block.Holds(index)) return nullptr;
    return TLineRef(block.Lines, block.Get(index));
}

TLineBlock TFullLineList::AcquireBlock(int32_t index) {
    return Acquire(index, true);
}

TLineBlock TFullLineList::AcquireHeld(int32_t index) {
    return Acquire(index, false);
}

TLineBlock TFullLineList::Acquire(int32_t index, bool whole) {
    if (index < 0) return {};
    std::lock_guard caller(CallerLock);
    std::unique_lock state(StateLock);
    const int32_t chunk = index / LinesPerChunk;
    int32_t line = index % LinesPerChunk;
    if (whole) {
        // Up to the block's end, or the file's end when that is known: one
        // wait for the loader instead of one per batch it hands over.
        const int32_t end = Done ? std::min(LinesPerChunk, GetCount() - chunk * LinesPerChunk) : LinesPerChunk;
        line = std::max(line, end - 1);
    }
    if (CachedChunk == chunk && chunk * LinesPerChunk + line <= CachedLast) {
        // A block read again meanwhile holds only what the loader has put back.
        TLineBlock cached = BlockOf(CachedChunk);
        if (cached.Holds(chunk * LinesPerChunk + line)) return cached;
    }
    const TChunk* c = chunk < static_cast<int32_t>(Chunks.size()) ? Chunks[chunk].get() : nullptr;
    const bool held = (c && c->Recent && line < c->LineCount) || Request(state, chunk, line);
    c = chunk < static_cast<int32_t>(Chunks.size()) ? Chunks[chunk].get() : nullptr;
    if (!held || !c || !c->Recent) return {};
    Touch(chunk);
    ReadAheadOf(chunk);
    // The loader may still be filling this block: cache only what it holds.
    CachedChunk = chunk;
    CachedLast = chunk * LinesPerChunk + c->LineCount - 1;
    return BlockOf(chunk);
}

bool TFullLineList::GetBlockUnits(int32_t index, TBlockUnits& units) {
    units = {};
    if (index < 0 || Stale) return false;
    std::lock_guard state(StateLock);
    const int32_t chunk = index / LinesPerChunk;
    if (chunk >= static_cast<int32_t>(Chunks.size())) return false;
    units.First = chunk * LinesPerChunk;
    units.Count = std::clamp(GetCount() - units.First, 0, LinesPerChunk);
    units.Units = Chunks[static_cast<size_t>(chunk)]->Units;
    if (units.Holds(index)) return true;
    units = {};
    return false;
}

const TLineSummary* TFullLineList::GetSummary(int32_t index) {
    if (index < 0) return nullptr;
    std::lock_guard s(SummaryLock);
    if (!SummaryChunk || index < SummaryFirst || index >= SummaryEnd) {
        std::lock_guard state(StateLock);
        const size_t chunk = static_cast<size_t>(index / LinesPerChunk);
        if (chunk >= Chunks.size()) return nullptr;
        SummaryChunk = Chunks[chunk].get();
        SummaryFirst = static_cast<int32_t>(chunk) * LinesPerChunk;
        SummaryEnd = SummaryFirst + LinesPerChunk;
    }
    return &SummaryChunk->Summaries[index - SummaryFirst];
}

bool TFullLineList::HasLine(int32_t index) {
    while (GetCount() - 1 < index && !IsDone())
        if (!LoadMore()) break;
    return index >= 0 && index < GetCount();
}

bool TFullLineList::LoadMore() {
    std::lock_guard caller(CallerLock);
    std::unique_lock state(StateLock);
    if (IsDone()) return false;
    const int32_t before = GetCount();
    const auto chunk = static_cast<int32_t>(Chunks.size());
    Request(state, chunk, LinesPerChunk - 1);
    ReadAheadOf(chunk);
    // No progress (input closed, loader gone): nothing more will come.
    if (!IsDone() && GetCount() == before) return false;
    return !IsDone();
}

bool TFullLineList::CanReadAllLines() {
    std::lock_guard state(StateLock);
    return NothingDropped || (Rules && !Rules->IsClosed() && !LoaderEnded);
}
