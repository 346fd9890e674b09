/*
 * Sorts the items of a finished compare run into groups and renders them as captions and text.
 * Fill drops the old results, then sends file pairs to AddFileResult and walks folder pairs
 * through AddChildren; both end in Add, which references the entries. The group bounds, the Single
 * flag and the captions are derived afterwards from the filled groups and the operation's
 * counters, so Fill has to run after the comparison. Text and SaveToFile read only what Fill left
 * behind.
 */
#include "opCompareResults.h"

#include "entLinks.h"
#include "opCompare.h"
#include "sesCurrent.h"
#include "zvAtomicFile.h"
#include "zvUtils.h"

#include <cstdio>

namespace {

// A TNilContainer stands for a missing side and is turned into nullptr here, so the one-sided
// groups can test for null alone.
TEntry* SideEntry(TEntryCompare* pair, int32_t side) {
    TEntry* entry = pair ? pair->GetEntry(side) : nullptr;
    return entry && !dynamic_cast<TNilContainer*>(entry) ? entry : nullptr;
}

std::string FullPathOf(TEntry* entry) {
    return entry && !dynamic_cast<TNilContainer*>(entry) ? entry->GetFullPath() : std::string();
}

// Null gives no TEntryRef at all, which is how Left() and Right() come to return nullptr for a
// missing side.
std::unique_ptr<TEntryRef> Referenced(TEntry* entry) {
    return entry ? std::make_unique<TEntryRef>(entry) : nullptr;
}

// Indexed by mode minus cmCRC, so the order must follow the compare modes. Fill looks for exactly
// two "%s" marks in each.
const char* const MethodCaptions[] = {"CRC Comparison of <%s> to <%s>", "Binary Comparison of <%s> to <%s>",
                                      "Rules-Based Comparison of <%s> to <%s>"};

} // namespace

TCompareResultEntry::TCompareResultEntry(TEntry* left, TEntry* right, std::string text)
    : left_(Referenced(left)), right_(Referenced(right)), text_(std::move(text)) {}

bool TCompareResultEntry::CanOpen() const {
    for (TEntry* e : {Left(), Right()})
        if (e && IsListedAsFolder(e->GetKind())) return false;
    return Left() || Right();
}

// The position in the array is the TCompareResultGroup value. Each format takes one %d, filled in
// by GroupCaption.
const char* TCompareResults::GroupFormat(int32_t group) {
    static const char* const formats[CompareResultGroupCount] = {
        "%d files match exactly",
        "%d files are similar",
        "%d files don't match",
        "%d folders and files only on left",
        "%d folders and files only on right",
        "%d files are unknown",
        "%d folders and files filtered",
    };
    return group >= 0 && group < CompareResultGroupCount ? formats[group] : "";
}

std::string TCompareResults::GroupCaption(int32_t group) const {
    if (group < 0 || group >= CompareResultGroupCount) return {};
    char text[96];
    std::snprintf(text, sizeof text, GroupFormat(group), static_cast<int>(Groups[group].size()));
    return text;
}

int32_t TCompareResults::EntryCount() const {
    int32_t count = 0;
    for (const TGroup& g : Groups)
        count += static_cast<int32_t>(g.size());
    return count;
}

void TCompareResults::Reset() {
    for (TGroup& g : Groups)
        g.clear();
    SingleLeft.reset();
    SingleRight.reset();
    Caption1.clear();
    Caption2.clear();
    Single = true;
    FirstGroup = LastGroup = -1;
}

void TCompareResults::Add(int32_t group, TEntryCompare* pair, std::string text) {
    Groups[group].emplace_back(SideEntry(pair, 1), SideEntry(pair, 2), std::move(text));
}

void TCompareResults::AddFileResult(TEntryCompare* pair) {
    const bool left = SideEntry(pair, 1) != nullptr, right = SideEntry(pair, 2) != nullptr;
    int32_t group = -1;
    // A pair still marked crComparing after the run never got its answer, so it is listed as
    // unknown.
    switch (pair->Content.load()) {
    case crDifferent:
        group = rgDifferent;
        break;
    case crSimilar:
        group = rgSimilar;
        break;
    case crSame:
        group = rgSame;
        break;
    case crComparing:
        group = rgUnknown;
        break;
    default:
        // Without a result the sides decide: both present is unknown, one present is only on that
        // side, and none gives -1, which adds no line.
        group = left && right ? rgUnknown : right ? rgRightOnly : left ? rgLeftOnly : -1;
        break;
    }
    if (group >= 0) Add(group, pair, pair->GetRelativePath(3));
}

void TCompareResults::AddChildren(TFolderCompare* folder) {
    for (TEntryCompare* child : folder->Children) {
        if (!child->IsTFolderCompare()) {
            if (child->IsFiltered(3))
                Add(rgFiltered, child, child->GetRelativePath(3));
            else
                AddFileResult(child);
            continue;
        }
        const std::string text = UnifyPathSeparators(AddTrailingSlash(child->GetRelativePath(3)));
        if (child->IsFiltered(3))
            Add(rgFiltered, child, text);
        else if (!SideEntry(child, 1))
            Add(rgRightOnly, child, text);
        else if (!SideEntry(child, 2))
            Add(rgLeftOnly, child, text);
        // The walk goes on below filtered and one-sided folders too, so their contents get lines
        // of their own. A folder present on both sides and not filtered adds no line itself.
        AddChildren(static_cast<TFolderCompare*>(child));
    }
}

bool TCompareResults::Fill(TOpCompare& op) {
    Reset();
    // The reset has already happened, so a run without items leaves no results of an earlier one.
    if (op.Items.empty()) return false;
    TOpItem* first = op.Items.front().get();
    int32_t itemCount = 0;
    for (auto& item : op.Items) {
        if (item->Status == isSkipped || !item->Pair) continue;
        ++itemCount;
        TEntryCompare* pair = item->Pair;
        // A pair that is both a file pair and a folder pair is not taken here; it is listed by its
        // children instead.
        if (pair->IsFilePair() && !pair->IsFolderPair())
            AddFileResult(pair);
        else if (pair->IsTFolderCompare())
            AddChildren(static_cast<TFolderCompare*>(pair));
    }

    for (int32_t g = 0; g < CompareResultGroupCount; ++g) {
        if (Groups[g].empty()) continue;
        if (FirstGroup < 0) FirstGroup = g;
        LastGroup = g;
    }
    // Zero entries count as Single as well, which is why the branch below must cope with
    // FirstGroup being -1.
    Single = EntryCount() <= 1;

    std::string left, right;
    TCurrentSession* session = op.Session;
    if (Single) {
        left = FullPathOf(first->Entry(1));
        right = FullPathOf(first->Entry(2));
        if (FirstGroup >= 0) {
            const TCompareResultEntry& only = Groups[FirstGroup].front();
            SingleLeft = Referenced(only.Left());
            SingleRight = Referenced(only.Right());
        } else {
            SingleLeft = Referenced(first->Entry(1));
            SingleRight = Referenced(first->Entry(2));
        }
    } else if (itemCount == 1 && session && session->Root && first->Pair == session->Root.get()) {
        // The session's root was the one item compared, so the header names the root entries
        // themselves.
        left = FullPathOf(SideEntry(first->Pair, 1));
        right = FullPathOf(SideEntry(first->Pair, 2));
    } else if (session) {
        left = session->LeftFolder;
        right = session->RightFolder;
    }

    TContentCompareMode mode = op.EffectiveMode();
    // Mode 0, when no criteria call for a comparison, would index before the first caption; it is
    // shown as CRC.
    if (mode < cmCRC || mode > cmRulesBased) mode = cmCRC;
    const std::string format = MethodCaptions[mode - cmCRC];
    const size_t at = format.find("%s");
    const size_t at2 = format.find("%s", at + 2);
    // Joined by position and not by printf, so a "%" in a path stays as it is. In the CRC caption
    // the marks stand at 19 and 27, and the middle piece is the 6 characters "> to <" from 21.
    Caption1 = format.substr(0, at) + left + format.substr(at + 2, at2 - at - 2) + right + format.substr(at2 + 2);
    if (!Single)
        Caption2 = std::to_string(op.FileCount) + " files in " + std::to_string(op.FolderCount) + " folders";
    return true;
}

std::string TCompareResults::Text() const {
    std::string text = EscapeShownText(Caption1) + "\r\n" + Caption2 + "\r\n";
    for (int32_t g = 0; g < CompareResultGroupCount; ++g) {
        if (Groups[g].empty()) continue;
        const std::string caption = GroupCaption(g);
        // The rule is as long as the caption: "3 files match exactly" gets 21 dashes.
        text += "\r\n" + caption + "\r\n" + std::string(caption.size(), '-') + "\r\n";
        for (const TCompareResultEntry& e : Groups[g])
            text += "\t" + EscapeShownText(e.Text()) + "\r\n";
    }
    return text;
}

void TCompareResults::SaveToFile(const std::string& path) const {
    WriteFileAtomically(path, Text());
}
