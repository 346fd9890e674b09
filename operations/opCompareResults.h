// The results of a finished compare-contents run, sorted into seven groups
// (matching, similar, different, only left, only right, unknown, filtered),
// with the two header lines and the text form that is saved or copied.
// Each listed pair keeps its entries referenced until the results are reset,
// so a pair can still be opened after the operation is gone.
#pragma once

#include "entEntries.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TEntryCompare;
class TFolderCompare;
class TOpCompare;

enum TCompareResultGroup : uint8_t {
    rgSame = 0,
    rgSimilar = 1,
    rgDifferent = 2,
    rgLeftOnly = 3,
    rgRightOnly = 4,
    rgUnknown = 5,
    rgFiltered = 6,
};
inline constexpr int32_t CompareResultGroupCount = 7;

// One listed pair: either side may be missing.
class TCompareResultEntry {
public:
    TCompareResultEntry(TEntry* left, TEntry* right, std::string text);
    TEntry* Left() const { return left_ ? left_->get() : nullptr; }
    TEntry* Right() const { return right_ ? right_->get() : nullptr; }
    // The path below the base folder; a folder's ends in "/".
    const std::string& Text() const { return text_; }
    // Whether a viewer can show it: no side is a folder.
    bool CanOpen() const;

private:
    std::unique_ptr<TEntryRef> left_, right_;
    std::string text_;
};

class TCompareResults {
public:
    using TGroup = std::vector<TCompareResultEntry>;

    // Main thread, after the run: fills the groups and captions from the
    // operation, which is read during this call only. False when the
    // operation has no items (nothing is shown then).
    bool Fill(TOpCompare& op);
    // Releases every entry and empties the groups.
    void Reset();

    // "%d files match exactly" and the others, with the group's count.
    std::string GroupCaption(int32_t group) const;
    static const char* GroupFormat(int32_t group);
    // The label: Caption1, a line break, Caption2.
    std::string LabelText() const { return Caption1 + "\n" + Caption2; }
    // The saved and copied form: the label, then each non-empty group's
    // caption, a rule of dashes and its entries, every line ending in CR LF.
    std::string Text() const;
    // Writes Text() to the file in UTF-8 (in place of an old one only once
    // it is complete); throws EOSError when it cannot be written.
    void SaveToFile(const std::string& path) const;

    int32_t EntryCount() const;
    bool Empty(int32_t group) const { return Groups[group].empty(); }

    std::array<TGroup, CompareResultGroupCount> Groups;
    std::string Caption1, Caption2;
    // At most one entry in all groups.
    bool Single = true;
    // The first and last non-empty group; -1 when all are empty.
    int32_t FirstGroup = -1, LastGroup = -1;
    // What a click on the label opens in Single mode (either may be null).
    std::unique_ptr<TEntryRef> SingleLeft, SingleRight;

private:
    void AddFileResult(TEntryCompare* pair);
    void AddChildren(TFolderCompare* folder);
    void Add(int32_t group, TEntryCompare* pair, std::string text);
};
