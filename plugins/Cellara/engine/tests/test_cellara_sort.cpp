/*
 * Tests the external sort on two levels. TNumberTable feeds plain numbers to SortTable and checks
 * order, memory use, file modes and clean-up after success, cancelling and exceptions. The later
 * tests run TCLReader over csv files and check sorted rows against the file, the order of keys
 * with and without case, and the row hashes. Tests that look for leftovers count the sort's files
 * before and after, so the tables, readers and their files must be gone by the second count.
 */
#include "clCodePage.h"
#include "clReader.h"
#include "twSort.h"

#include "zvFileAPI.h"
#include "zvProgress.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sys/stat.h>

namespace {

// With cancelAfter 3 the first three questions are answered no, the fourth and later ones yes.
// With -1 the count is not even taken and the answer stays no.
class TTestProgress : public TProgress {
public:
    explicit TTestProgress(int64_t cancelAfter = -1) : cancelAfter_(cancelAfter) {}
    void SetPercent(int32_t) override {}
    void SetCaption(const std::string&) override {}
    void SetDescription(const std::string&) override {}
    bool IsCancelled() override { return cancelAfter_ >= 0 && ++asked_ > cancelAfter_; }

private:
    int64_t cancelAfter_, asked_ = 0;
};

// The sort names its files with the prefix "ZV2". Callers compare two counts instead of expecting
// zero, since the folder may hold such files already.
int SortFilesLeft() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(GetTempFolder()))
        if (e.path().filename().string().rfind("ZV2", 0) == 0) ++n;
    return n;
}

// Counts its live records, so the test sees how many the sort holds at once.
struct TCountedRecord : TSortRecord {
    // Static, so the counts span all tables; a test takes the live count as its base and resets
    // the peak to it first.
    static inline int64_t live = 0, peak = 0;
    TCountedRecord() { peak = std::max(peak, ++live); }
    ~TCountedRecord() override { --live; }
    void Assign(const TSortRecord& o) override { value = static_cast<const TCountedRecord&>(o).value; }
    void ReadFrom(TStream& s) override { s.ReadBuffer(&value, sizeof value); }
    void WriteTo(TStream& s) const override { s.WriteBuffer(&value, sizeof value); }
    uint32_t value = 0;
};

// Has no AppendSortKey of its own, so the sort takes each comparison through Greater. That is what
// lets Greater throw at a chosen comparison or look at the files in the middle of a sort.
class TNumberTable : public TSortTable {
public:
    explicit TNumberTable(std::vector<uint32_t> input) : input_(std::move(input)) {}
    std::unique_ptr<TSortRecord> NewRecord() override { return std::make_unique<TCountedRecord>(); }
    TSortRecord* NextRecord() override {
        if (next_ >= input_.size()) return nullptr;
        // The same object is handed out each time, so the sort has to copy a record before it asks
        // for the next.
        scratch_.value = input_[next_++];
        return &scratch_;
    }
    bool Greater(const TSortRecord& a, const TSortRecord& b) override {
        // With throwAfter 100000 the comparison numbered 100001 throws.
        if (throwAfter >= 0 && ++compares_ > throwAfter) throw std::runtime_error("comparison failed");
        // Done at the first comparison, when the sort has made its files and not yet removed them.
        // Inputs of 0 or 1 records need no comparison, so there this check does not run.
        if (checkFiles && !checked) CheckFiles();
        return static_cast<const TCountedRecord&>(a).value > static_cast<const TCountedRecord&>(b).value;
    }
    void OutputRecord(const TSortRecord& r) override { output.push_back(static_cast<const TCountedRecord&>(r).value); }

    // The sort's files are private: mode 0600 in a folder of mode 0700.
    void CheckFiles() {
        checked = true;
        struct stat st {};
        // An ASSERT that fails leaves only CheckFiles; the sort that called Greater goes on.
        ASSERT_EQ(::stat(GetTempFolder().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(GetTempFolder())) {
            if (e.path().filename().string().rfind("ZV2", 0) != 0) continue;
            ++files;
            ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        // The sort opens all its files at the start, even if the input is small: four to merge
        // from and one to write to.
        EXPECT_EQ(files, 5);
    }

    std::vector<uint32_t> output;
    int64_t throwAfter = -1;
    bool checkFiles = false, checked = false;

private:
    std::vector<uint32_t> input_;
    size_t next_ = 0;
    TCountedRecord scratch_;
    int64_t compares_ = 0;
};

TEST(CellaraSort, SortsManyRecordsInBoundedMemory) {
    const int before = SortFilesLeft();
    // 0 and 1 records go through without a merge and 7 fit in one chunk. 100000 fill four chunks,
    // three of 32768 and one of 1696.
    for (const size_t n : {size_t(0), size_t(1), size_t(7), size_t(100000)}) {
        SCOPED_TRACE(n);
        std::vector<uint32_t> values(n);
        std::iota(values.begin(), values.end(), 0u);
        // Seeded with the size, so a failure can be repeated.
        std::shuffle(values.begin(), values.end(), std::mt19937(uint32_t(n)));
        // For 100000 the first 10000 values become copies of the last 10000, so some numbers come
        // twice and others are missing. For 7 the loop does nothing.
        for (size_t i = 0; i < n / 10; ++i)
            values[i] = values[n - 1 - i]; // duplicates too
        std::vector<uint32_t> expected = values;
        std::sort(expected.begin(), expected.end());
        TCountedRecord::peak = TCountedRecord::live;
        // Taken before the table exists, so its scratch record counts too. The most the sort needs
        // is one chunk of 32768, a record for each of five files, the last record written and that
        // scratch one: 32775, below the limit of 40000.
        const int64_t base = TCountedRecord::live;
        TNumberTable table(values);
        table.checkFiles = true;
        ASSERT_TRUE(SortTable(table));
        EXPECT_EQ(table.output, expected);
        // A bounded number of records, whatever the input's size.
        EXPECT_LE(TCountedRecord::peak - base, 40000);
        EXPECT_EQ(SortFilesLeft(), before);
    }
}

TEST(CellaraSort, NoFileRemainsAfterCancelOrError) {
    const int before = SortFilesLeft();
    std::vector<uint32_t> values(200000);
    // Falling values.
    std::iota(values.rbegin(), values.rend(), 0u);
    {
        TNumberTable table(values);
        // NextChunk asks after each 1024 records, so the yes comes at record 4096 and the sort
        // stops while it is still distributing runs.
        TTestProgress progress(3);
        table.Progress = &progress;
        EXPECT_FALSE(SortTable(table));
    }
    EXPECT_EQ(SortFilesLeft(), before);
    {
        TNumberTable table(values);
        // 200000 falling records need far more comparisons than this, so the exception is sure to
        // come out of the middle of the sort.
        table.throwAfter = 100000;
        EXPECT_THROW(SortTable(table), std::runtime_error);
    }
    EXPECT_EQ(SortFilesLeft(), before);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Binary keeps the line ends as given; trunc lets a test write the same path again.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST(CellaraSort, ReaderSortsShuffledRowsOnDisk) {
    TTempFolder temp;
    const int before = SortFilesLeft();
    const int32_t n = 500000;
    std::vector<int32_t> keys(static_cast<size_t>(n), 0);
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(29));
    std::string text = "id,name\n";
    // The name follows from the key, so a sorted row can be checked without a list: key 100 has
    // the name n3.
    for (int32_t k : keys)
        text += std::to_string(k) + ",n" + std::to_string(k % 97) + "\n";
    WriteFile(temp / "big.csv", text);
    // Held by pointer so that the reader can be destroyed before the files are counted at the end.
    auto owned = std::make_unique<TCLReader>(temp / "big.csv", true);
    TCLReader& reader = *owned;
    ASSERT_EQ(reader.FieldCount(), 2);
    // The test does not set this; the reader has to find the heading itself.
    ASSERT_TRUE(reader.HasHeading);
    ASSERT_EQ(reader.GetColumn(0).ColumnType, ctNumeric);
    reader.SetColumnMap({0, 1});
    ASSERT_TRUE(reader.SortByKeys({0}));
    EXPECT_EQ(reader.State, 3);
    // The heading line is counted and sorted as a row of its own.
    ASSERT_EQ(reader.RowCount(), n + 1);
    // Keys 0 .. n-1 each once, and the heading line (its key reads as 0):
    // every row's key is its position, less one past the heading's place.
    ASSERT_GE(reader.FirstLineRow, 0);
    ASSERT_LE(reader.FirstLineRow, 1);
    // The first 1000 rows one by one, where the heading can shift them, then each 97th to save
    // time.
    for (int32_t r = 0; r < reader.RowCount(); r += r < 1000 ? 1 : 97) {
        const TRow& row = reader.GetKeyRow(r);
        if (r == reader.FirstLineRow) {
            EXPECT_EQ(row.GetField(0), u"id");
            continue;
        }
        // With the heading at row 0, row 5 holds key 4. With the heading at row 1, row 0 holds key
        // 0 and row 2 holds key 1.
        ASSERT_EQ(row.GetField(0), Utf8ToWide(std::to_string(r > reader.FirstLineRow ? r - 1 : r))) << r;
    }
    // Rows come back with their other fields from the file.
    EXPECT_EQ(reader.GetRow(reader.RowCount() - 1).GetField(1), u"n" + Utf8ToWide(std::to_string((n - 1) % 97)));
    owned.reset();
    EXPECT_EQ(SortFilesLeft(), before);
}

TEST(CellaraSort, RowsReadInSortedOrderMatchTheFile) {
    TTempFolder temp;
    const int before = SortFilesLeft();
    std::string text;
    // 7919 shares no factor with 5000, so the first column holds each number from 0 to 4999 once:
    // 0, 2919, 838 and so on. After sorting, row r must therefore hold r. The quoted text and the
    // run of 0 to 12 x's give the lines different lengths.
    for (int i = 0; i < 5000; ++i)
        text += std::to_string((i * 7919) % 5000) + ",\"v " + std::to_string(i) + "\"," + std::string(size_t(i % 13), 'x') + "\n";
    WriteFile(temp / "rows.csv", text);
    {
        TCLReader sorted(temp / "rows.csv", true);
        TCLReader direct(temp / "rows.csv", true);
        // Fields are numbered after the map: field 1 is the file's first column, and
        // SortByKeys({1}) sorts by it.
        sorted.SetColumnMap({2, 0, 1});
        direct.SetColumnMap({2, 0, 1});
        ASSERT_TRUE(sorted.SortByKeys({1}));
        ASSERT_TRUE(direct.SortByKeys({1}));
        for (int32_t r = 0; r < sorted.RowCount(); ++r) {
            TRow& row = sorted.GetRow(r);
            // The token alone tells ReadRow which row to fetch, so a second reader can read the
            // same row straight from the file for comparison.
            TRow copy(row.Token);
            ASSERT_TRUE(direct.ReadRow(copy));
            ASSERT_EQ(row.Fields, copy.Fields) << r;
            EXPECT_EQ(row.GetField(1), Utf8ToWide(std::to_string(r)));
        }
    }
    EXPECT_EQ(SortFilesLeft(), before);
}

TEST(CellaraSort, KeyOrder) {
    TTempFolder temp;
    struct TCase {
        const char* text;
        bool caseImportant;
        std::vector<std::u16string> order;
    };
    // The first line is sorted as data. In the numeric column k counts as 0 and comes first; one x
    // makes the column text, where "10" comes before "9". With case important B comes before a, as
    // its character code is lower.
    const std::vector<TCase> cases = {
        {"k\n10\n9\n100\n", false, {u"k", u"9", u"10", u"100"}},       // numeric
        {"k\n10\n9\nx\n", false, {u"10", u"9", u"k", u"x"}},           // text
        {"k\nb\nB\na\n", false, {u"a", u"b", u"B", u"k"}},             // b and B equal: file order
        {"k\nb\nB\na\n", true, {u"B", u"a", u"b", u"k"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(temp / "k.csv", std::string("x,") + c.text); // two lines at least
        WriteFile(temp / "k.csv", c.text);
        TCLReader reader(temp / "k.csv", true);
        // A file of one column has no delimiter to detect, so it is set here.
        reader.SetDelimiter(u',');
        reader.CaseImportant = c.caseImportant;
        reader.SetColumnMap({0});
        ASSERT_TRUE(reader.SortByKeys({0}));
        std::vector<std::u16string> order;
        for (TRow* row = reader.FirstKeyRow(); row; row = reader.NextKeyRow())
            order.push_back(row->GetField(0));
        EXPECT_EQ(order, c.order);
    }
}

// Sorted through its laid-out keys, a reader must give the rows in exactly
// the order its own comparison gives: keys that begin others, keys equal but
// for case (kept in file order), empty and non-ASCII keys, two key columns,
// over more rows than one run holds.
class TComparingReader : public TCLReader {
public:
    using TCLReader::TCLReader;
    // False makes both the sorting of chunks and the merging of files fall back to Greater.
    bool AppendSortKey(const TSortRecord&, std::vector<char32_t>&) override { return false; }
};

TEST(CellaraSort, LaidOutKeysGiveTheComparisonsOrder) {
    TTempFolder temp;
    const char* const first[] = {"", "a", "A", "ab", "aB", "Ab", "abc", "a b", "\xc3\xa9", "\xc3\x89", "\xe4\xb8\xad", "z"};
    const char* const second[] = {"", "1", "10", "01", "1a", "1A", "2"};
    std::mt19937 random(7);
    std::string text;
    // 12 by 7 keys give 84 pairs over 40000 rows, some 476 rows to a pair, so the order among
    // equal keys is tested as well. The number in the third column tells the rows apart. A chunk
    // holds 32768 records, so the files are merged too.
    for (int i = 0; i < 40000; ++i)
        text += std::string(first[random() % std::size(first)]) + "," + second[random() % std::size(second)] + "," +
                std::to_string(i) + "\n";
    WriteFile(temp / "keys.csv", text);
    for (const bool caseImportant : {false, true}) {
        SCOPED_TRACE(caseImportant);
        const auto order = [&](TCLReader& reader) {
            reader.CaseImportant = caseImportant;
            reader.SetColumnMap({0, 1, 2});
            // EXPECT, since an ASSERT cannot be used in a function that returns a value.
            EXPECT_TRUE(reader.SortByKeys({0, 1}));
            std::vector<std::u16string> rows;
            for (int32_t r = 0; r < reader.RowCount(); ++r)
                rows.push_back(reader.GetRow(r).GetField(2));
            return rows;
        };
        TCLReader laidOut(temp / "keys.csv", true);
        TComparingReader compared(temp / "keys.csv", true);
        ASSERT_EQ(laidOut.GetColumn(0).ColumnType, ctText);
        const std::vector<std::u16string> expected = order(compared);
        ASSERT_EQ(expected.size(), 40000u);
        EXPECT_TRUE(order(laidOut) == expected);
    }
}

TEST(CellaraSort, HashesIgnoreCaseAndNumberForm) {
    TTempFolder temp;
    // Rows one and two differ only in case and in how the number 1 is written; row three differs
    // in both values.
    WriteFile(temp / "h.csv", "a,1.0\nA,1\nb,2\n");
    TCLReader reader(temp / "h.csv", true);
    reader.SetColumnMap({0, 1});
    std::vector<uint32_t> hashes;
    ASSERT_TRUE(reader.HashRows(&hashes, {0, 1}));
    ASSERT_EQ(hashes.size(), 3u);
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_NE(hashes[0], hashes[2]);
    reader.CaseImportant = true;
    ASSERT_TRUE(reader.HashRows(&hashes, {0, 1}));
    EXPECT_NE(hashes[0], hashes[1]);
    // The usual CRC-32 start value; with the final complement below, the digits 1 to 9 must give
    // the standard's check value.
    uint32_t crc = 0xFFFFFFFFu;
    // The 9 passed as length leaves out the closing zero byte.
    const char check[] = "123456789";
    EXPECT_EQ(~CRC32Update(crc, check, 9), 0xCBF43926u);
}

} // namespace
