/*
 * Sorts more records than are to be kept in memory. Distribute cuts the input into sorted runs and
 * spreads them over four of five temporary files in numbers that suit the merge. Merge then joins
 * runs from four files into the fifth, pass by pass, with the files changing roles after each, and
 * the last pass hands the records to the table. Input of one run or none skips the merge and goes
 * out through Output. TTempRecordFile supplies the buffered files, and cancelling is asked for
 * along the way.
 */
#include "twSort.h"

#include "zvProgress.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each merge reads from P files and writes to the one left over.
constexpr int T = 5;     // files
constexpr int P = T - 1; // files merged at a time
// Records sorted in memory into one run before distribution; bounds the
// memory the sort takes and keeps the number of runs, and so of passes, low.
constexpr size_t RunRecords = 32768;

} // namespace

// ---- Temporary record files

TTempRecordFile::TTempRecordFile() {
    path_ = CreateTempFileName("", "ZV2");
    if (path_.empty()) throw EOSError("", errno);
    // No O_CREAT: the file behind the name has to exist already. O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        // Kept before unlink can change errno. The file is removed here because no destructor runs
        // for an object whose constructor throws.
        const int e = errno;
        ::unlink(path_.c_str());
        throw EOSError("", e);
    }
    buffer_.resize(BufferBytes);
}

// Bytes still in the buffer are dropped, as the file goes away with them.
TTempRecordFile::~TTempRecordFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
}

void TTempRecordFile::Rewrite() {
    // ftruncate leaves the file position where it was, so it has to be set back as well.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) throw EOSError("", errno);
    writing_ = true;
    count_ = index_ = 0;
}

void TTempRecordFile::Rewind() {
    // Only after writing. While reading, count_ is the number of bytes read in, and a flush would
    // write those back to the file.
    if (writing_) Flush();
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw EOSError("", errno);
    writing_ = false;
    count_ = index_ = 0;
}

// Returns less than count only at the end of the file. ReadNext relies on this to see that a file
// has no more records.
int32_t TTempRecordFile::Read(void* buffer, int32_t count) {
    auto* out = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        // The buffer is used up: count_ is the number of bytes in it and index_ the next one to
        // give out.
        if (index_ == count_) {
            ssize_t n;
            do
                n = ::read(fd_, buffer_.data(), buffer_.size());
            while (n < 0 && errno == EINTR);
            if (n < 0) throw EReadError("Stream read error");
            if (n == 0) break;
            count_ = static_cast<int32_t>(n);
            index_ = 0;
        }
        const int32_t take = std::min(count - done, count_ - index_);
        std::memcpy(out + done, buffer_.data() + index_, size_t(take));
        index_ += take;
        done += take;
    }
    return done;
}

int32_t TTempRecordFile::Write(const void* buffer, int32_t count) {
    const auto* in = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        // While writing, count_ is the number of bytes waiting. The last ones stay here until
        // Rewind, so a file must be rewound before it is read.
        if (count_ == BufferBytes) Flush();
        const int32_t take = std::min(count - done, BufferBytes - count_);
        std::memcpy(buffer_.data() + count_, in + done, size_t(take));
        count_ += take;
        done += take;
    }
    return done;
}

int64_t TTempRecordFile::Seek(int64_t, TSeekOrigin) {
    throw EZVException("Sort files are sequential");
}

void TTempRecordFile::Flush() {
    int32_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // broken off by a signal is repeated.
    while (done < count_) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, size_t(count_ - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EOSError("", errno);
        }
        done += static_cast<int32_t>(n);
    }
    count_ = 0;
}

namespace {

// One file with its next record already read, so that the merge can compare records and see where
// a run ends before it takes them.
struct TTape {
    std::unique_ptr<TTempRecordFile> file;
    std::unique_ptr<TSortRecord> current;
    bool has = false;       // current holds the next record
    bool runStart = false;  // it begins a new run
    bool keyed = false;     // key holds current's sort key
    std::vector<char32_t> key;
};

// Run calls Distribute, Merge and, if needed, Output, once each. The object owns the files and
// holds only a reference to the table.
class TPolyphase {
public:
    explicit TPolyphase(TSortTable& table) : table_(table) {
        for (auto& tape : tapes_) {
            tape.file = std::make_unique<TTempRecordFile>();
            tape.current = table.NewRecord();
        }
        last_ = table.NewRecord();
    }

    bool Run() {
        if (!Distribute()) return false;
        if (!Merge()) return false;
        // Still to do when there was at most one run, as Merge then had nothing to join.
        if (!outputDone_) Output();
        return true;
    }

private:
    bool Cancelled() { return table_.Progress && table_.Progress->IsCancelled(); }

    void Tick() { ++records_; }

    // The next run from the input, sorted in memory, into run_; false at the end.
    bool NextChunk() {
        run_.clear();
        while (run_.size() < RunRecords) {
            TSortRecord* r = table_.NextRecord();
            if (!r) break;
            // Records go round between run_ and spare_, so no more of them are created than one
            // chunk holds.
            if (spare_.empty()) spare_.push_back(table_.NewRecord());
            std::unique_ptr<TSortRecord> copy = std::move(spare_.back());
            spare_.pop_back();
            // Copied, as the table may use the same object for its next record.
            copy->Assign(*r);
            run_.push_back(std::move(copy));
            Tick();
            // Breaking off leaves a short chunk that is still sorted and returned; it is
            // Distribute that asks again and gives up.
            if (run_.size() % 1024 == 0 && Cancelled()) break;
        }
        // Without keys the records are sorted through Greater. Both ways are stable, so equal
        // records of a chunk keep their input order.
        if (!SortChunkByKeys())
            std::stable_sort(run_.begin(), run_.end(),
                             [&](const auto& a, const auto& b) { return table_.Greater(*b, *a); });
        return !run_.empty();
    }

    // The chunk sorted on keys laid side by side in one buffer, which the
    // comparisons read without going through each record's fields.
    bool SortChunkByKeys() {
        keys_.clear();
        entries_.clear();
        for (size_t i = 0; i < run_.size(); ++i) {
            const size_t at = keys_.size();
            // No record has been moved yet at this point, so the caller can still sort run_ the
            // other way.
            if (!table_.AppendSortKey(*run_[i], keys_)) return false;
            // Offsets, not pointers, because keys_ may move as it grows. Keys of 2 and 1 units
            // give the entries {0, 2, 0} and {2, 1, 1}.
            entries_.push_back({at, keys_.size() - at, i});
        }
        // Taken only now that the last key is in and the buffer stays in place.
        const char32_t* keys = keys_.data();
        std::stable_sort(entries_.begin(), entries_.end(), [keys](const TKeyEntry& a, const TKeyEntry& b) {
            return std::lexicographical_compare(keys + a.at, keys + a.at + a.length, keys + b.at,
                                                keys + b.at + b.length);
        });
        sorted_.clear();
        // sorted_ takes the records in key order. After the swap it holds only emptied pointers,
        // which the next call clears.
        for (const TKeyEntry& e : entries_)
            sorted_.push_back(std::move(run_[e.index]));
        run_.swap(sorted_);
        return true;
    }

    void WriteRecord(int tape, const TSortRecord& r, bool runStart) {
        // One byte goes before each record and marks the first of a run; ReadNext reads the same
        // layout.
        const uint8_t flag = runStart ? 1 : 0;
        tapes_[tape].file->Write(&flag, 1);
        r.WriteTo(*tapes_[tape].file);
    }

    // Writes chunks to the tape for as long as they continue the run.
    void WriteRun(int tape) {
        // Stays false over further chunks, so chunks that are joined count as one run.
        bool first = true;
        do {
            for (auto& r : run_) {
                WriteRecord(tape, *r, first);
                first = false;
            }
            // Copied before the records are recycled. A run ending in 40 goes on with a chunk that
            // starts at 40 or 41, and a chunk that starts at 39 begins a new run. Input that is
            // sorted already thus ends up as a single run.
            last_->Assign(*run_.back());
            for (auto& r : run_)
                spare_.push_back(std::move(r));
            run_.clear();
            // Read ahead: when the chunk does not fit the run, it stays in run_ as the start of
            // the next WriteRun.
            haveChunk_ = NextChunk();
        } while (haveChunk_ && !table_.Greater(*last_, *run_.front()));
    }

    bool Distribute() {
        for (int j = 0; j < P; ++j) {
            // A_ is the number of runs a file should have at this level, D_ how many of them are
            // still lacking. Entry P stays 0 and ends the comparison with the next file.
            A_[j] = D_[j] = 1;
            tapes_[j].file->Rewrite();
        }
        A_[P] = D_[P] = 0;
        level_ = 1;
        int j = 0;
        haveChunk_ = NextChunk();
        int64_t runs = 0;
        while (haveChunk_) {
            WriteRun(j);
            ++runs;
            --D_[j];
            if (Cancelled()) return false;
            // Leaves before a further level is opened. Otherwise exactly four runs would move on
            // to level 2 and cost a needless pass.
            if (!haveChunk_) break;
            if (D_[j] < D_[j + 1]) {
                ++j;
            } else if (D_[j] == 0) {
                ++level_;
                const int64_t a = A_[0];
                // Goes upwards, so A_[k + 1] is still the old value. Level 1 wants 1, 1, 1, 1 runs
                // and level 2 wants 2, 2, 2, 1, so D_ becomes 1, 1, 1, 0. A fifth run goes to the
                // first file, and the two places still open count as dummy runs.
                for (int k = 0; k < P; ++k) {
                    D_[k] = a + A_[k + 1] - A_[k];
                    A_[k] = a + A_[k + 1];
                }
                j = 0;
            } else {
                j = 0;
            }
        }
        // The chunk's records are freed; merging needs just one record per file.
        spare_.clear();
        for (int k = 0; k < P; ++k) {
            tapes_[k].file->Rewind();
            ReadNext(k);
        }
        // order_ turns a role into a file: roles 0 to P - 1 are read, role P is written.
        for (int k = 0; k < T; ++k)
            order_[k] = k;
        // One run is sorted already.
        if (runs <= 1) level_ = 0;
        return true;
    }

    void ReadNext(int tape) {
        TTape& t = tapes_[tape];
        uint8_t flag = 0;
        // Nothing more to read, so this is the end of the file.
        if (t.file->Read(&flag, 1) != 1) {
            t.has = false;
            return;
        }
        // ReadFrom has to take exactly the bytes WriteTo wrote, or the next flag is read from the
        // wrong place.
        t.current->ReadFrom(*t.file);
        t.has = true;
        t.runStart = flag != 0;
        t.key.clear();
        // Made once as the record arrives, as the merge may compare it many times.
        t.keyed = table_.AppendSortKey(*t.current, t.key);
    }

    bool TapeGreater(const TTape& a, const TTape& b) {
        if (!a.keyed || !b.keyed) return table_.Greater(*a.current, *b.current);
        // The arguments are swapped: a is greater when b's key comes before a's. Equal keys give
        // false.
        return std::lexicographical_compare(b.key.begin(), b.key.end(), a.key.begin(), a.key.end());
    }

    bool Merge() {
        while (level_ > 0) {
            ++pass_;
            // The total stays the same as level_ falls: level 3 shows 1 of 3, then 2 of 3, then 3
            // of 3.
            if (table_.Progress)
                table_.Progress->SetDescription("Sorting Pass " + std::to_string(pass_) + " of " +
                                                std::to_string(pass_ + level_ - 1));
            // The last pass gives its records straight to the table instead
            // of to a file that would only be read back in order.
            const bool last = level_ == 1;
            const int out = order_[P];
            if (!last) tapes_[out].file->Rewrite();
            // Until the last input file has given all its runs, real or dummy.
            while (tapes_[order_[P - 1]].has || D_[P - 1] > 0) {
                bool allDummy = true;
                for (int k = 0; k < P; ++k)
                    if (D_[k] == 0) allDummy = false;
                // Merging dummies alone gives one dummy, which is counted for the output and needs
                // no file access.
                if (allDummy) {
                    ++D_[P];
                    for (int k = 0; k < P; ++k)
                        --D_[k];
                    continue;
                }
                std::array<bool, P> active{};
                // A file with dummies left gives one of them and sits this round out. With five
                // runs D_ is 0, 1, 1, 0, so the first pass joins only a run of the first file with
                // that of the fourth; the second pass merges the four runs then left.
                for (int k = 0; k < P; ++k) {
                    if (D_[k] == 0) active[k] = tapes_[order_[k]].has;
                    else --D_[k];
                }
                MergeRun(active, out, last);
                // Once the table has records, it gets all of them.
                if (!last && Cancelled()) return false;
            }
            if (last) {
                outputDone_ = true;
                return true;
            }
            // The file just written is read from its start in the next pass, so its first record
            // is loaded now.
            tapes_[out].file->Rewind();
            ReadNext(out);
            // The output becomes the first file; the exhausted one becomes the output.
            const int o = order_[P];
            const int64_t d = D_[P];
            // Each role moves up by one: 0, 1, 2, 3, 4 becomes 4, 0, 1, 2, 3. The dummy counts
            // move along with their files. The new output starts with a count of 0, because the
            // loop above ended when its dummies were used up.
            for (int k = P; k > 0; --k) {
                order_[k] = order_[k - 1];
                D_[k] = D_[k - 1];
            }
            order_[0] = o;
            D_[0] = d;
            --level_;
        }
        return true;
    }

    void MergeRun(std::array<bool, P> active, int out, bool toTable) {
        bool first = true;
        // Each active file stands at the first record of its run. With that mark cleared, the next
        // one seen means that a new run begins.
        for (int k = 0; k < P; ++k)
            if (active[k]) tapes_[order_[k]].runStart = false;
        for (;;) {
            int best = -1;
            for (int k = 0; k < P; ++k) {
                if (!active[k]) continue;
                // Only a greater record is replaced, so among equal ones the lowest role wins.
                if (best < 0 || TapeGreater(tapes_[order_[best]], tapes_[order_[k]])) best = k;
            }
            if (best < 0) return;
            TTape& t = tapes_[order_[best]];
            // Passed on before ReadNext overwrites current.
            if (toTable) table_.OutputRecord(*t.current);
            else WriteRecord(out, *t.current, first);
            first = false;
            Tick();
            ReadNext(order_[best]);
            // The run is over, but the first record of the file's next run stays loaded for a
            // later round.
            if (!t.has || t.runStart) active[best] = false;
        }
    }

    void Output() {
        if (table_.Progress) table_.Progress->SetDescription("Outputting sorted records");
        // Distribute put the only run into the first file; with no input, has is false and nothing
        // goes out.
        TTape& t = tapes_[order_[0]];
        while (t.has) {
            table_.OutputRecord(*t.current);
            ReadNext(order_[0]);
        }
    }

    TSortTable& table_;
    std::array<TTape, T> tapes_;
    std::array<int, T> order_{};
    std::array<int64_t, T> A_{}, D_{};
    int level_ = 0;
    int32_t pass_ = 0;
    int64_t records_ = 0;
    std::vector<std::unique_ptr<TSortRecord>> run_, spare_, sorted_;
    // Where a record's key starts in keys_, how many units it has, and the record's place in run_.
    struct TKeyEntry {
        size_t at, length, index;
    };
    std::vector<char32_t> keys_;
    std::vector<TKeyEntry> entries_;
    std::unique_ptr<TSortRecord> last_;
    bool haveChunk_ = false;
    bool outputDone_ = false;
};

} // namespace

// The sort lives on the stack, so its files are removed on each way out, exceptions included.
bool SortTable(TSortTable& table) {
    TPolyphase sort(table);
    return sort.Run();
}
