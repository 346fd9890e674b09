// The rules manager: every rules set of the program in one ordered list
// (the order is the priority), the rules file in its binary and XML forms,
// the built-in default rules, and the lookup of the rules for a file.
//
// The list is published as an immutable snapshot that a change replaces
// whole, so lookups from worker threads never see a set being freed or a
// list being changed under them. Sets are never changed in place once
// published: change a clone and Replace it.
#pragma once

#include "ruleBase.h"
#include "zvDataFile.h"
#include "zvParamList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TRulesUpgradeContext;

// Makes a new, empty set of one rules class.
using TRulesFactory = std::function<std::unique_ptr<TRules>()>;
// Asks the loaded plug-ins for a rules class by name; an empty factory when
// none supplies it. The plug-in host installs it.
using TPluginRulesClassFinder = std::function<TRulesFactory(const std::string& className)>;
void SetPluginRulesClassFinder(TPluginRulesClassFinder finder);

// The built-in default rules in the binary form of the rules file.
const std::string& DefaultRulesData();

// Formats of SaveToFile.
enum TRulesFileFormat : uint8_t { rfByExtension = 0, rfBinary = 1, rfXML = 2 };

class TRulesManager {
public:
    // One entry of the file: a set, or a set of a class no loaded plug-in
    // supplies, kept as read so that it is written back unchanged.
    struct TSlot {
        std::shared_ptr<const TRules> Rules;
        std::string KeptName;
        std::shared_ptr<const TParameterList> Kept;
    };
    struct TSnapshot {
        std::vector<TSlot> Slots;
        std::vector<std::shared_ptr<const TRules>> Sets; // the sets of Slots, in order
    };

    TRulesManager();
    ~TRulesManager();
    TRulesManager(const TRulesManager&) = delete;
    TRulesManager& operator=(const TRulesManager&) = delete;

    // The published list; lookups take one and work on it alone.
    std::shared_ptr<const TSnapshot> Snapshot() const;

    int32_t GetCount() const;
    std::shared_ptr<const TRules> GetItem(int32_t index) const;
    int32_t IndexOf(const TRules* rules) const;
    // Drops every set, kept ones too.
    void Clear();
    // Creates a set of the prototype's class and appends it; returns its index.
    int32_t AddNew(const TRules& prototype);
    int32_t Add(std::unique_ptr<TRules> rules);
    void Replace(int32_t index, std::unique_ptr<TRules> rules);
    void Delete(int32_t index);
    void Move(int32_t from, int32_t to);

    // Every entry (kept ones too) as the rules file holds it: one list per set,
    // named like it. SetSets replaces the whole list by such entries; sets of
    // unknown classes are kept as read.
    void GetSets(TParameterList& list) const;
    void SetSets(const TParameterList& list);
    // A rules file's entries without touching the file or any manager: raises
    // for a file that cannot be read or is no rules file.
    static void ReadSetsFrom(const std::string& fileName, TParameterList& list);

    // Reads the file, or the built-in rules when it does not exist. A file
    // that cannot be read leaves the list empty: the file is moved aside
    // under another name (or, when that fails, never written over) and the
    // user is told once per run. An error opening the file passes on.
    void LoadFromFile(const std::string& fileName);
    // Writes through a temporary file and a rename. The manager's own file is
    // written under its lock, read again first: sets another program saved or
    // deleted meanwhile stay as it left them, and only the sets this manager
    // added, changed, deleted or reordered since it read the file are applied
    // (the manager then holds the result). A read-only file is left alone
    // (ReadOnly); failures go to ReportSettingsError.
    void SaveToFile(const std::string& fileName = {}, TRulesFileFormat format = rfByExtension);
    // Runs the start-up upgrade on clones of the sets and publishes them
    // when one changed; true then (the caller saves).
    bool UpgradeAfterUpdate(const TRulesUpgradeContext& context);

    TRulesFactory FindRulesClassOfPlugin(const std::string& className) const;

    std::shared_ptr<const TRules> FindRulesForFile(const std::string& path) const;
    std::shared_ptr<const TRules> FindRulesForFiles(const std::vector<std::string>& paths) const;

    bool ReadOnly = false;
    std::string FileName;
    // Where the last unreadable file was moved; empty when none.
    std::string DamagedFileKeptAs;

private:
    void Publish(std::vector<TSlot> slots);
    std::vector<TSlot> CopySlots() const;
    size_t SlotOfSet(const std::vector<TSlot>& slots, int32_t index) const;
    std::vector<TSlot> SlotsOf(const TParameterList& list) const;
    static void ListOf(const std::vector<TSlot>& slots, TParameterList& list);
    // Under the file's lock: reads the file as another program may have left
    // it and puts this manager's changes since loadedSets_ onto it; sets
    // becomes the list to write.
    void MergeChangesIntoFile(TParameterList& sets);
    void KeepDamagedFile(const std::string& fileName);

    mutable std::mutex lock_;
    std::shared_ptr<const TSnapshot> snapshot_;
    // A damaged file that could not be moved aside: never written over.
    std::string protectedFile_;
    // The sets as the file held them when last read or written (the built-in
    // rules when there was no file).
    TParameterList loadedSets_;
};

// The manager of the run, created empty on first use.
TRulesManager& GlobalRulesManager();

// The rules set named on the command line ("rules="); start-up sets it.
void SetRulesArgument(const std::string& name);
std::string GetRulesArgument();

// Cuts a version-extended path (the history suffix, then "/main/..." or
// "\main\...") back to the element's own path. An empty suffix changes nothing.
std::string StripVersionExtendedPath(const std::string& path, const std::string& suffix);
// With the ClearCase history suffix of the local-disk settings.
std::string StripVersionExtendedPath(const std::string& path);

// Lookups on the global manager.
std::shared_ptr<const TRules> FindRulesForFile(const std::string& path);
std::shared_ptr<const TRules> FindRulesForFiles(const std::vector<std::string>& paths);
