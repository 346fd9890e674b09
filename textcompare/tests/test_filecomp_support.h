// Two local files loaded into a comparison, and a short text form of its
// rows for the tests of the comparison model, editing and manual alignment.
#pragma once

#include "test_freeform_load_support.h"

#include "ruleManager.h"
#include "textFileComp.h"
#include "textQuickCompare.h"
#include "zvTestWatchdog.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace filecomptest {

using namespace loadtest;

// The built-in rules set for a file name ("x.cpp", "x.txt").
inline std::shared_ptr<const TRules> BuiltInRules(const std::string& fileName) {
    // One manager serves the whole test program and is loaded by the first call.
    static TRulesManager manager;
    static bool loaded = false;
    if (!loaded) {
        // The path names a file that is not expected to exist, so no saved rules of the machine
        // can change the results and the built-in ones remain.
        manager.LoadFromFile((std::filesystem::temp_directory_path() / "zv-no-such-rules.zvru").string());
        loaded = true;
    }
    return manager.FindRulesForFile(fileName);
}

inline const TTextRules& BuiltInTextRules(const std::string& fileName) {
    static std::vector<std::shared_ptr<const TRules>> keep;
    // The caller gets only a reference, so the pointer is kept here until the program ends. When
    // the vector grows, the pointers move but the rules do not, and references given out earlier
    // stay valid.
    keep.push_back(BuiltInRules(fileName));
    // The cast to a reference throws std::bad_cast if the file name leads to rules that are not
    // for text.
    return dynamic_cast<const TTextRules&>(*keep.back());
}

// "a\nb\n" from {"a", "b"}.
inline std::string Lines(std::initializer_list<const char*> lines, const char* end = "\n") {
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + end;
    return text;
}

// A stream over bytes in memory.
class TBytesStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override {
        // A seek may leave Position past the end. The inner min then makes the remainder 0 instead
        // of letting the unsigned subtraction wrap: with 3 bytes and Position 5 it is 3 - 3.
        const size_t n = std::min(static_cast<size_t>(count), Data.size() - std::min(Data.size(), Position));
        std::memcpy(buffer, Data.data() + Position, n);
        Position += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void* buffer, int32_t count) override {
        // Data grows only when the write passes its end. After a seek past the end, the gap is
        // filled with zero bytes.
        if (Data.size() < Position + static_cast<size_t>(count))
            Data.resize(Position + static_cast<size_t>(count));
        std::memcpy(Data.data() + Position, buffer, static_cast<size_t>(count));
        Position += static_cast<size_t>(count);
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                             : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(Position)
                                                                : static_cast<int64_t>(Data.size());
        // A target before the start becomes 0: with 3 bytes, -5 from the end gives 0. A target
        // past the end is kept.
        Position = static_cast<size_t>(std::max<int64_t>(0, base + offset));
        return static_cast<int64_t>(Position);
    }
    int64_t GetSize() override { return static_cast<int64_t>(Data.size()); }
    // Position stays where it is, even if the data now ends before it.
    void SetSize(int64_t size) override { Data.resize(static_cast<size_t>(size)); }

    std::string Data;
    size_t Position = 0;
};

inline char KindLetter(TLineMatchKind kind) {
    // The letters are picked by the number of the kind, so their order has to follow
    // TLineMatchKind. Kinds above lmEdited show as "?".
    static const char letters[] = "-SUDOE";
    return kind <= lmEdited ? letters[kind] : '?';
}

class FileCompTest : public LocalFilesTest {
protected:
    void TearDown() override {
        // The comparison goes first, while the entries and files of the base fixture still exist.
        comparison.reset();
        LocalFilesTest::TearDown();
    }

    // Loads two files of these contents and aligns them on this thread.
    TFileComparison& Compare(const std::string& left, const std::string& right,
                             const TTextRules* rules = nullptr, const std::string& extension = ".txt") {
        TEntry* l = File("left" + extension, left);
        TEntry* r = File("right" + extension, right);
        // A further call in the same test replaces the model, so rows and references taken from
        // the earlier one are gone.
        comparison = std::make_unique<TFileComparison>(true);
        comparison->Load(l, r, rules);
        comparison->Start(false, nullptr);
        return *comparison;
    }

    // Rows as "left/right kind", line numbers 1-based, "-" for none.
    std::string Rows() {
        std::string out;
        for (int32_t i = 0; i < comparison->GetRowCount(); ++i) {
            if (!out.empty()) out += ' ';
            // Line number 0 means the side has no numbered line. It is then "-" if the side is
            // empty and "e" if it holds a line without a number.
            const int32_t l = comparison->GetLeftLineNumber(i), r = comparison->GetRightLineNumber(i);
            out += (l ? std::to_string(l) : (comparison->IsLeftEmpty(i) ? "-" : "e")) + "/" +
                   (r ? std::to_string(r) : (comparison->IsRightEmpty(i) ? "-" : "e")) +
                   KindLetter(comparison->GetRow(i)->Kind);
        }
        return out;
    }

    std::string Text(int32_t row, int32_t side) {
        std::u16string text;
        comparison->GetLineText(*comparison->GetRow(row), side, text);
        return Narrow(text);
    }

    // Declared before the comparison, so it is destroyed after it and also covers the time the
    // comparison takes to be freed.
    Watchdog watchdog{std::chrono::seconds(60)};
    std::unique_ptr<TFileComparison> comparison;
};

} // namespace filecomptest
