// What a session compares and which pairs it lets through: the criterion
// flags, the timestamp allowances, the per-side time adjustments and the
// filters (name masks for files and folders, attributes, date, size), with
// their storage in a session's parameter list.
//
// The compiled name filters of every criteria object are guarded by one
// program-wide critical section, the criteria lock: worker threads evaluate
// the filters while the main thread rebuilds them. The other values are
// atomics, written on the main thread and read from any thread.
#pragma once

#include "TWSyncObjs.h"
#include "twFileFilters.h"
#include "zvParamList.h"
#include "zvTime.h"
#include "zvUtils.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TEntry;
class TCompareCriteria;

// ---- Criteria lock -----------------------------------------------------------

// Made at start-up before any criteria object, freed at shutdown after the
// last one (the comparison's lock set creates and frees it with the folder
// lock). Calling Init twice keeps the first lock.
void InitCriteriaLock();
void DoneCriteriaLock();
// Raises EZVException "Criteria lock not initialised" outside Init/Done.
TCriticalSection& CriteriaLock();

// ---- Criteria ---------------------------------------------------------------

enum TCompareCriterion : uint8_t {
    ccTimestamp = 0,
    // Index 1 has no criterion: its stored bit stands for a 2-second tolerance.
    ccIgnoreDST = 2,
    ccSizeAlone = 3,
    ccArchive = 4,
    ccSystem = 5,
    ccHidden = 6,
    ccReadonly = 7,
    ccRulesBased = 8,
    ccIgnoreExtension = 9,
    ccCRC = 10,
    ccBinary = 11,
    ccVersion = 12,
    ccIgnoreTimezone = 13,
    ccUnbufferedRead = 14,
    ccKeepShortnames = 15,
    ccComplexCompare = 16,
    ccTouchAfterUpload = 17,
    ccDetectFileLocks = 18
};
inline constexpr int32_t CompareCriterionCount = 19;

// Bits of the stored "Criteria" word besides the criteria themselves.
inline constexpr uint32_t CriteriaTwoSecondBit = 0x2;
inline constexpr uint32_t CriteriaCaseSensitiveBit = 0x10000;
inline constexpr uint32_t CriteriaKeptBit = 0x20000;
inline constexpr uint32_t CriteriaArchivesAsFoldersBit = 0x80000;
// Criteria 0-12 sit at bits 0-12, criteria 13-18 at bits 20-25.
constexpr uint32_t CriterionBit(int32_t index) {
    return index < 0 || index >= CompareCriterionCount ? 0u
           : index <= ccVersion                        ? 1u << index
                                                       : 1u << (index + 7);
}

// Size filter modes.
enum TSizeFilterMode : uint8_t { sfmOff = 0, sfmExcludeSmaller = 1, sfmExcludeLarger = 2 };

// Published by the criteria; no short names are kept on Linux, the switch
// is only carried. (UnbufferedReads and DetectFileLocks are the local disk's.)
extern std::atomic<bool> KeepShortNames;

// ---- Pairs as the filters see them --------------------------------------------

// What the filter evaluation reads and writes of a pair of the comparison
// tree; the pair classes derive from it. The flags are written only by
// ApplySessionFilters.
class TFilterPair {
public:
    virtual ~TFilterPair() = default;

    // The folder pair that holds this one; nullptr for the root and for a pair
    // made on its own.
    virtual TFilterPair* GetFilterParent() = 0;
    // The top of a comparison tree (its base folders).
    virtual bool IsComparisonRoot() = 0;
    // The left name, else the right name.
    virtual std::string GetName() = 0;
    virtual bool IsFilePair() = 0;
    // Side 1 or 2; nullptr when that side is missing.
    virtual TEntry* GetEntry(int32_t side) = 0;
    // Sides 1, 2 or 3 (both).
    virtual bool IsFiltered(int32_t sides) = 0;
    virtual bool IsConstructing() = 0;
    // nullptr when there are none.
    virtual TCompareCriteria* GetCriteria() = 0;
    // The filters changed whether the pair is filtered out on both sides: it
    // clears or recompares its state and moves its included count in its
    // ancestors. Called only for a pair with a parent that is not constructing.
    virtual void FilterStateChanged(bool filteredOut) = 0;

    std::atomic<bool> NameIncluded{false};
    std::atomic<bool> OnIncludedPath{false};
    // Index 0 the left side, 1 the right; a missing side counts as excluded.
    std::array<std::atomic<bool>, 2> ExcludedByAttributes{};
    std::array<std::atomic<bool>, 2> ExcludedByDate{};
    std::array<std::atomic<bool>, 2> ExcludedBySize{};
};

// ---- Name filter ----------------------------------------------------------------

// One mask with folder parts: "src/*.c", "./build", ".../obj/*.o". Parts are
// separated by "/" or "\"; "..." stands for any number of folder levels.
class TZVNameFilter {
public:
    // Raises EZVException "Invalid filter string" when no part is left.
    explicit TZVNameFilter(const std::string& text);
    TZVNameFilter(const TZVNameFilter&) = delete;
    TZVNameFilter& operator=(const TZVNameFilter&) = delete;

    int32_t PartCount() const { return static_cast<int32_t>(parts_.size()); }
    // nullptr for a "..." part; raises std::out_of_range outside the parts.
    TtwFileMask* Part(int32_t index) const;
    // The text began with "./" (or ".\"): the parts start at the base folder.
    bool Relative() const { return relative_; }

    // Whether parts 0..k match pair and its ancestors, the pair reached above
    // them being the base folder or, unless relative, an included folder (or
    // any folder when matching for exclusion).
    bool Matches(TFilterPair* pair, int32_t k, bool exclusion) const;

private:
    std::vector<std::unique_ptr<TtwFileMask>> parts_;
    bool relative_ = false;
};

using TNameFilterList = std::vector<std::unique_ptr<TZVNameFilter>>;

// ---- TCompareCriteria -------------------------------------------------------------

class TCompareCriteria {
public:
    TCompareCriteria();
    ~TCompareCriteria();
    TCompareCriteria(const TCompareCriteria&) = delete;
    TCompareCriteria& operator=(const TCompareCriteria&) = delete;

    // The program defaults (criterion ccVersion keeps its value).
    void Reset();

    bool Modified() const { return modified_; }
    // Sets the mark when flag is true; never clears it.
    void MarkModified(bool flag);

    // Date filter.
    bool UseCutoff() const { return useCutoff_; }
    void SetUseCutoff(bool value);
    // On: newer files are excluded; off: older files are.
    bool CutoffNewer() const { return cutoffNewer_; }
    void SetCutoffNewer(bool value);
    bool UseDaysAgo() const { return useDaysAgo_; }
    void SetUseDaysAgo(bool value);
    int32_t DaysAgo() const { return daysAgo_; }
    void SetDaysAgo(int32_t value);
    FILETIME CutoffTime() const { return cutoffTime_; }
    void SetCutoffTime(FILETIME value);
    // The cut-off the date filter uses, as of the last UpdateCutoff.
    FILETIME EffectiveCutoff() const { return effectiveCutoff_; }
    void UpdateCutoff();

    // Attribute filter: Windows attribute masks.
    int32_t IncludeAttributes() const { return includeAttrib_; }
    void SetIncludeAttributes(int32_t value);
    int32_t ExcludeAttributes() const { return excludeAttrib_; }
    void SetExcludeAttributes(int32_t value);

    // Size filter.
    uint8_t SizeFilterMode() const { return sizeFilterMode_; }
    void SetSizeFilterMode(uint8_t value);
    int64_t SizeFilter() const { return sizeFilter_; }
    void SetSizeFilter(int64_t value);

    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool value);
    // Carried through storage unchanged.
    bool KeptFlag() const { return keptFlag_; }
    bool ArchivesAsFolders() const { return archivesAsFolders_; }
    void SetArchivesAsFolders(bool value);

    // Seconds.
    int32_t Tolerance() const { return tolerance_; }
    void SetTolerance(int32_t value);
    // Seconds; fixed at creation from the local time zone.
    int32_t DstBias() const { return dstBias_; }
    // Side 1 or 2, in 100-ns units; 0 for any other side.
    int64_t GetTimeAdjust(int32_t side) const;
    void SetTimeAdjust(int32_t side, int64_t value);

    // Index 0..18 except 1 (no criterion); false for any other.
    bool HasCriterion(int32_t index) const;
    void SetCriterion(int32_t index, bool on);
    // The attribute bits the quick test compares.
    int32_t ComparedAttributes() const { return comparedAttributes_; }

    // What CompareTimestamps needs: the one rule for two times being the same.
    TTimestampCriteria TimestampCriteria() const;

    // Compiles the four mask lists into the filter lists, under the criteria lock.
    void UpdateNameFilters();
    bool ExcludedByAttributes(uint32_t attributes) const;
    bool ExcludedByDate(FILETIME time) const;
    // The name filters summed up as one filter text.
    std::string GetFilterString() const;

    void LoadFromParams(const TParameterList& params);
    void SaveToParams(TParameterList& params);

    // Mask texts as the user entered them; whoever edits them calls
    // UpdateNameFilters (and MarkModified).
    TStringList IncludeFiles;
    TStringList ExcludeFiles;
    TStringList IncludeFolders;
    TStringList ExcludeFolders;

    // The compiled lists: read them only while holding the criteria lock.
    const TNameFilterList& IncludeFileFilters() const { return includeFileFilters_; }
    const TNameFilterList& ExcludeFileFilters() const { return excludeFileFilters_; }
    const TNameFilterList& IncludeFolderFilters() const { return includeFolderFilters_; }
    const TNameFilterList& ExcludeFolderFilters() const { return excludeFolderFilters_; }

private:
    template <class T> void Store(std::atomic<T>& field, T value);

    bool modified_ = false;
    std::atomic<bool> useCutoff_{false};
    std::atomic<bool> cutoffNewer_{false};
    std::atomic<bool> useDaysAgo_{false};
    std::atomic<int32_t> daysAgo_{0};
    std::atomic<FILETIME> cutoffTime_{FILETIME{}};
    std::atomic<int32_t> includeAttrib_{0};
    std::atomic<int32_t> excludeAttrib_{0};
    std::atomic<uint8_t> sizeFilterMode_{0};
    std::atomic<int64_t> sizeFilter_{0};
    TNameFilterList includeFileFilters_;
    TNameFilterList excludeFileFilters_;
    TNameFilterList includeFolderFilters_;
    TNameFilterList excludeFolderFilters_;
    std::atomic<bool> caseSensitive_{false};
    std::atomic<bool> keptFlag_{false};
    std::atomic<bool> archivesAsFolders_{false};
    std::atomic<int32_t> tolerance_{0};
    int32_t dstBias_ = 0;
    std::atomic<int64_t> leftAdjust_{0};
    std::atomic<int64_t> rightAdjust_{0};
    // Bit i set when criterion i is on.
    std::atomic<uint32_t> criteria_{0};
    std::atomic<FILETIME> effectiveCutoff_{FILETIME{}};
    std::atomic<int32_t> comparedAttributes_{0};
};

// Decides, for the pair's criteria, whether its name passes the masks and
// whether each side passes the attribute, date and size filters.
void ApplySessionFilters(TFilterPair& pair);

// The daylight-saving shift of the local time zone in seconds, or 360 for a
// zone without daylight-saving time.
int32_t LocalDstBias();
