/*
 * Records one side of a comparison, or a folder given by path, into a snapshot file. The source
 * becomes a single operation item, set in Gather or by the dialog through UseSide and UseSource;
 * Perform then checks the output path, turns the flags into option bits and picks one of two
 * writers. A source outside the session's root pair, or a run that ignores filters, goes to
 * SaveSnapshotFile. A filtered run goes through WriteSnapshotOfSide, whose TSideWalk first counts,
 * building folder pairs on the way, and then writes. Tree data is collected on the main thread and
 * held, so that the worker can use it afterwards.
 */
#include "opSnapshotOp.h"

#include "entLocal.h"
#include "entSnapshot.h"
#include "opSettings.h"
#include "opSnapshot.h"
#include "opSnapshotEntries.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "zvDispatcher.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvUtils.h"
#include "zvWildcards.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace snapshot_entries;

namespace {

// A side without a base may show up as a null pointer or as the shared placeholder from
// MissingSideContainer; code that wants a real entry has to reject both.
bool IsNilContainer(TEntry* entry) {
    return !entry || entry == MissingSideContainer();
}

// Folds both forms of a missing base into nullptr, so that callers need a single test.
TEntry* SideBase(TCurrentSession* session, int32_t side) {
    if (!session || !session->Root) return nullptr;
    TEntry* base = session->Root->GetEntry(side);
    return IsNilContainer(base) ? nullptr : base;
}

// Falls back to "." when the working folder cannot be read or its path does not fit in 4096 bytes.
std::string CurrentFolder() {
    std::string buffer(4096, '\0');
    if (!::getcwd(buffer.data(), buffer.size())) return ".";
    // getcwd leaves a terminated string inside the larger buffer; without this cut the zero bytes
    // after it would become part of the path.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// One child of a folder pair as the side walk sees it, taken on the main
// thread (where the tree changes): the pair held, its side entry referenced.
struct TSideChild {
    // Held by Collect and given back by the destructor of TSideChildren.
    TEntryCompare* Pair = nullptr;
    TEntry* Entry = nullptr;
    // True for a pair that is no folder compare, and for a pair of archive files unless archives
    // are to be expanded.
    bool AsFile = false;
    bool SnapshotFolder = false; // a snapshot file walked as a folder: never built
};

// Whether anything of side lies below the folder pair by its state counters.
bool SidePresent(TFolderCompare* folder, int32_t side) {
    // The first five states imply an entry on both sides, so they count for either; the orphan
    // counter is picked by side. With 0 in the first five, 0 left only and 7 right only, side 1
    // gives false and side 2 gives true.
    int64_t sum = 0;
    for (int32_t bit = 0; bit <= 4; ++bit) // pending, exact, different, newer, older
        sum += folder->GetStateCount(bit);
    sum += folder->GetStateCount(side == 1 ? 5 : 6); // left only / right only
    return sum > 0;
}

// Owns the holds and references that Collect takes, so that each way out of a walk, an exception
// included, gives them back. Copying is disabled because two lists would release the same entries
// twice.
class TSideChildren {
public:
    TSideChildren() = default;
    TSideChildren(const TSideChildren&) = delete;
    TSideChildren& operator=(const TSideChildren&) = delete;
    ~TSideChildren() {
        for (TSideChild& c : list) {
            // Guarded per child: an exception must not leave the destructor, and the children
            // after the failing one still have to be released.
            try {
                if (c.Entry) c.Entry->Release();
                ReleasePair(c.Pair);
            } catch (...) {
            }
        }
    }
    std::vector<TSideChild> list;
};

// Goes through the pair tree twice, with Count before Write. The order matters: Count builds the
// folder pairs and adds up the totals for the progress, while Write lists the children of a pair
// only when it finds it built.
class TSideWalk : public TSnapshotWalkBase {
public:
    TSideWalk(TBinarySSWriter& writer, int32_t side, TOpList* op, TSnapshotOptions options)
        : TSnapshotWalkBase(writer), side_(side), op_(op), options_(options) {}

    // The global cancel and the operation's own cancel both end the walk; without an operation the
    // global flag decides alone.
    bool Stopped() const { return OperationCancelled || (op_ && op_->Cancelled); }

    // Builds what is not built yet and counts files and their weight.
    void Count(TFolderCompare* folder, bool isTop, int32_t depth) {
        try {
            TFolderLockGuard guard(folder);
            if (!folder->Built) BuildFolderCompare(folder);
        } catch (const ELoadCanceledError&) {
            // A cancelled load is not reported as a problem, unlike the failures below; the caller
            // learns from Stopped whether the whole run ends.
            return;
        } catch (const std::exception& e) {
            // The run goes on, but never in silence: the snapshot lacks it.
            const std::string text = UnreadFolderText(folder, e);
            if (op_)
                op_->ReportProblem(text);
            else
                LogProblem(text);
            return;
        }
        TSideChildren children;
        Collect(folder, children);
        int32_t folders = 0;
        for (const TSideChild& c : children.list)
            if (!c.AsFile) ++folders;
        int32_t done = 0;
        for (const TSideChild& c : children.list) {
            if (Stopped()) return;
            if (c.AsFile) {
                ++entryCount_;
                totalWeight_ += FileWeight(c.Entry);
                continue;
            }
            // The depth limit is the same as in Write, so a folder refused there as too deep is
            // neither built nor counted here. Links and snapshot files shown as folders are not
            // entered either.
            if (!c.SnapshotFolder && (options_ & soSubfolders) && depth + 1 < MaxSnapshotDepth - 1 &&
                !IsFolderLink(c.Entry))
                Count(static_cast<TFolderCompare*>(c.Pair), false, depth + 1);
            ++done;
            // Only the top level moves the percentage, one step per subfolder however much lies
            // below it: with 8 subfolders, the third one done gives 3 * 100 / 8 = 37.
            if (isTop) OperationProgress.ItemPercent = done * 100 / std::max(folders, 1);
        }
    }

    // The folder pair's record, its children and its end; nothing when
    // nothing of the side lies below it.
    void Write(TFolderCompare* folder, TEntry* entry, bool isTop, int32_t depth) {
        bool present = false, built = false;
        // Both answers come from one trip to the main thread, so they describe the same moment of
        // the tree.
        RunOnMainThreadAndWait([&] {
            present = SidePresent(folder, side_);
            built = folder->Built;
        });
        if (!present) return;
        TContainer* container = entry ? entry->AsContainer() : nullptr;
        if (!container) {
            // An archive that is not a container here: still a file.
            if (entry && !isTop) WriteFileEntry(entry);
            return;
        }
        OperationProgress.SetCurrentItem("Writing " + container->Name);
        // The root already went into the header and gets no folder record here, but the EndFolder
        // at the end runs for it too and closes the top level.
        if (!isTop) writer_.WriteFolder(container);
        // A subfolder that stayed unbuilt, or one met without soSubfolders, is written as a start
        // and an end with nothing between them.
        if (built && (isTop || (options_ & soSubfolders))) {
            TSideChildren children;
            bool listed = true;
            try {
                Collect(folder, children);
            } catch (const std::exception& e) {
                // A folder that cannot be gone through ends its children.
                LogException(e, llInfo);
                // The loop is skipped but EndFolder still runs, so the record opened above is
                // closed and the siblings that follow stay on their own level.
                listed = false;
            }
            // A stop also falls through to EndFolder; WriteSnapshotOfSide then returns before
            // Finish.
            for (size_t i = 0; listed && i < children.list.size() && !Stopped(); ++i) {
                const TSideChild& c = children.list[i];
                // Tested before a record is begun, so a folder with such a name is left out
                // together with all that lies below it.
                if (!SnapshotNameStorable(c.Entry->Name)) {
                    ReportProblem("Name too long for a snapshot, skipped: " + ShownPath(c.Entry));
                    continue;
                }
                if (c.AsFile) {
                    WriteFileEntry(c.Entry);
                } else if (depth + 1 >= MaxSnapshotDepth - 1) {
                    // The top has depth 0. If MaxSnapshotDepth were 10, a folder at depth 8 would
                    // still be written and one at depth 9 refused; files are tested earlier and do
                    // not meet this limit.
                    ReportProblem("Folder nested too deeply for a snapshot, skipped: " + ShownPath(c.Entry));
                } else if (IsFolderLink(c.Entry) && c.Entry->IsContainer()) {
                    // Recorded, never walked through: it may point back up the tree.
                    writer_.WriteFolder(c.Entry->AsContainer());
                    writer_.EndFolder(c.Entry->AsContainer());
                } else {
                    // The cast holds because Collect clears AsFile only for pairs whose
                    // IsTFolderCompare is true.
                    Write(static_cast<TFolderCompare*>(c.Pair), c.Entry, false, depth + 1);
                }
            }
        }
        writer_.EndFolder(container);
    }

private:
    // The children of folder that belong to the side's snapshot, on the main thread.
    void Collect(TFolderCompare* folder, TSideChildren& out) {
        // Children, filter results and entries are read and held in a single main-thread call, so
        // a pair cannot leave the tree between being seen and being held. A folder that is not
        // built gives an empty list.
        RunOnMainThreadAndWait([&] {
            if (!folder->Built) return;
            for (TEntryCompare* child : folder->Children) {
                TEntry* entry = child->GetEntry(side_);
                // Leaving a pair out here also leaves out everything below it, since both passes
                // reach deeper pairs through this list.
                if (!entry || child->IsFiltered(side_)) continue;
                TSideChild c;
                // Two archives paired with each other count as one file by default and as a folder
                // with soExpandArchives; an ordinary folder pair is a folder either way.
                c.AsFile =
                    !child->IsTFolderCompare() || (child->IsFilePair() && !(options_ & soExpandArchives));
                c.SnapshotFolder = !c.AsFile && IsSnapshotFile(entry);
                HoldPair(child);
                entry->AddRef();
                c.Pair = child;
                c.Entry = entry;
                out.list.push_back(c);
            }
        });
    }

    // 1 for left or 2 for right, checked by WriteSnapshotOfSide before the walk is made.
    int32_t side_;
    // Not owned and may be null; problems of Count then go to the log instead.
    TOpList* op_;
    TSnapshotOptions options_;
};

} // namespace

bool WriteSnapshotOfSide(TFolderCompare* pair, int32_t side, std::unique_ptr<TStream> stream, TOpList* op,
                         TSnapshotOptions options) {
    // Checked first because SidePresent would take any value other than 1 for the right side.
    if (side != 1 && side != 2) throw EZVException("Invalid snapshot side");
    TFolderHold holdPair;
    TEntry* sideEntry = nullptr;
    RunOnMainThreadAndWait([&] {
        holdPair = TFolderHold(pair);
        sideEntry = pair->GetEntry(side);
    });
    // Keeps the entry alive for the rest of the function, as root below is the same object seen as
    // a container.
    TEntryRef holdEntry(sideEntry);
    TContainer* root = sideEntry ? sideEntry->AsContainer() : nullptr;
    if (!root) throw EZVException("Nothing to store on that side");

    TBinarySSWriter writer(std::move(stream), options);
    writer.WriteHeader(root);
    OperationProgress.ItemPercent = 0;
    OperationProgress.BytesDone = 0;
    OperationProgress.SetCurrentItem("Building tree");

    TSideWalk walk(writer, side, op, options);
    walk.Count(pair, true, 0);
    // Both early returns come before Finish, which is what leaves the stream uncommitted after a
    // cancel.
    if (walk.Stopped()) return false;
    // With deflate on, the total gets a share that belongs to no file, so the files alone do not
    // add up to the whole of the progress.
    if (options & soDeflate) walk.AddFinalWeight(MinFileProgressBytes);

    OperationProgress.SetCurrentItem("Writing snapshot");
    walk.Write(pair, root, true, 0);
    if (walk.Stopped()) return false;
    writer.Finish();
    return true;
}

TOpSnapshot::TOpSnapshot(TCurrentSession* session) : TOpList(session) {
    SideMode = 0;
    DialogClass = "TOpSnapshotDlg";
    CaptionFormat = "Storing snapshot...";
    const TOperationSettings settings = OperationSettings();
    StoreCRCs = settings.SnapshotCRC;
    StoreVersions = settings.SnapshotStoreVersion;
    ExpandArchives = settings.SnapshotExpandArchives;
    // The setting and the field have opposite senses: one says to use the filters, the other to
    // ignore them.
    IgnoreFilters = !settings.SnapshotUseFilters;
}

TOpSnapshot::~TOpSnapshot() {
    try {
        // The order matters: the worker must have ended before the items go, and the items refer
        // to the temporary pairs that are freed last.
        WaitFor();
        ClearItems();
        std::vector<TFolderCompare*> pairs;
        pairs.swap(ownPairs_);
        RunOnMainThreadAndWait([&] {
            for (TFolderCompare* p : pairs)
                FreePair(p);
        });
    } catch (...) {
    }
}

// Sets all four flags and clears those whose bit is absent: bits of 5 (1 + 4) turn on CRCs and
// archive expansion and turn off versions and the ignoring of filters.
void TOpSnapshot::ApplyOptionBits(uint8_t bits) {
    StoreCRCs = (bits & ssoStoreCRCs) != 0;
    StoreVersions = (bits & ssoStoreVersions) != 0;
    ExpandArchives = (bits & ssoExpandArchives) != 0;
    IgnoreFilters = (bits & ssoIgnoreFilters) != 0;
}

std::string TOpSnapshot::BaseNameOf(const std::string& path) {
    std::string p = path;
    // Without this, a path ending in a separator would give an empty name. "/data/photos/" is cut
    // to "/data/photos" and gives "photos", "C:\" gives "C", and "/" alone gives an empty string.
    while (!p.empty() && (p.back() == '/' || p.back() == '\\' || p.back() == ':'))
        p.pop_back();
    const size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string TOpSnapshot::ResolveOutput(const std::string& output, const std::string& baseName) {
    if (output.empty()) return MakeSnapshotFileName(baseName, CurrentFolder());
    struct stat st {};
    // An existing folder is recognised before the extension is looked at, so a folder called
    // "backup.d" receives a dated file inside it. "out/snap" with no such folder there becomes
    // "out/snap.zvss".
    if (::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return MakeSnapshotFileName(baseName, output);
    if (!std::filesystem::path(output).has_extension()) return output + ".zvss";
    return output;
}

std::unique_ptr<TOpSnapshot> TOpSnapshot::CreateForSide(TCurrentSession* session, uint8_t optionBits,
                                                        const std::string& output, int32_t side) {
    auto op = std::make_unique<TOpSnapshot>(session);
    op->DialogClass.clear();
    // Replaces all the flags that the constructor took from the preferences.
    op->ApplyOptionBits(optionBits);
    op->SourceSide = side == 2 ? 2 : 1;
    std::string base;
    if (TEntry* entry = SideBase(session, op->SourceSide)) {
        // The path serves only to name the output, so an entry whose path cannot be had is named
        // by its own name instead.
        try {
            base = BaseNameOf(entry->GetFullPath());
        } catch (...) {
            base = entry->Name;
        }
    }
    op->OutputPath = ResolveOutput(output, base);
    return op;
}

std::unique_ptr<TOpSnapshot> TOpSnapshot::CreateForPath(TCurrentSession* session, uint8_t optionBits,
                                                        const std::string& output,
                                                        const std::string& sourcePath) {
    auto op = std::make_unique<TOpSnapshot>(session);
    op->DialogClass.clear();
    op->ApplyOptionBits(optionBits);
    // Merely stored here; Gather opens the path, and a failure there is handled as a problem of
    // the operation.
    op->SourcePath = sourcePath;
    op->OutputPath = ResolveOutput(output, BaseNameOf(sourcePath));
    return op;
}

// ---- The item ----------------------------------------------------------------------------------

void TOpSnapshot::DropItem() {
    ClearItems();
}

// Makes pair the operation's single item. The old item is dropped first because the temporary pair
// it may point to is freed at the end.
void TOpSnapshot::SetItem(TEntryCompare* pair, bool isRoot, uint8_t sides) {
    DropItem();
    auto item = std::make_unique<TOpItem>();
    // The root pair is held like any gathered pair, but its selection marks
    // are left alone: the snapshot changes nothing in the comparison.
    if (isRoot) {
        HoldPair(pair);
        item->HeldPair = true;
    }
    item->Pair = pair;
    item->Sides = sides;
    // Takes a reference to each real entry; the placeholder of a missing side is passed over, so
    // that it cannot be taken for a source.
    for (int32_t side = 1; side <= 2; ++side)
        if (TEntry* e = pair->GetEntry(side); e && !IsNilContainer(e)) {
            e->AddRef();
            item->Entries[side - 1] = e;
        }
    Items.push_back(std::move(item));
    // Temporary pairs the item no longer holds go now.
    for (auto it = ownPairs_.begin(); it != ownPairs_.end();) {
        // After a second UseSource the list holds the old and the new temporary pair, and just the
        // old one is freed. After UseSide nothing matches and the list is emptied.
        if (*it == pair) {
            ++it;
            continue;
        }
        FreePair(*it);
        it = ownPairs_.erase(it);
    }
}

void TOpSnapshot::UseSide(int32_t side) {
    if (!Session || !Session->Root) throw EZVException("No comparison is loaded");
    SourceSide = side == 2 ? 2 : 1;
    // The side number doubles as the mask of sides, since left is 1 and right is 2 in both.
    SetItem(Session->Root.get(), true, static_cast<uint8_t>(SourceSide));
}

void TOpSnapshot::UseSource(TEntry* source) {
    if (!source) throw EZVException("You must specify a path");
    if (!source->IsContainer() && source->Parent) source = source->Parent;
    // The source stands on the left of a pair with no parent and no right entry, which is why the
    // item below is set with sides 1.
    TFolderCompare* pair = TFolderCompare::Create(nullptr, source, nullptr);
    // Listed before SetItem runs, whose sweep spares it as the pair being installed.
    ownPairs_.push_back(pair);
    SourceSide = 0;
    SetItem(pair, false, 1);
}

bool TOpSnapshot::HoldsRootPair() const {
    return !Items.empty() && Session && Session->Root && Items[0]->Pair == Session->Root.get();
}

TEntry* TOpSnapshot::SourceEntry() const {
    if (Items.empty()) return nullptr;
    return Items[0]->Entry(Items[0]->Sides);
}

// ---- Overrides -----------------------------------------------------------------------------------

void TOpSnapshot::Gather() {
    // An explicit path wins over a chosen side, and the default for the dialog comes last. With no
    // base on either side no item is made. Errors are turned into a problem of the operation and
    // do not leave this method.
    try {
        if (!SourcePath.empty()) {
            TEntry* entry = FactoryOpenPath(SourcePath);
            if (!entry) throw EZVException("Unable to create " + SourcePath);
            UseSource(entry);
        } else if (SourceSide == 1 || SourceSide == 2) {
            UseSide(SourceSide);
        } else {
            // The dialog chooses the source; until then the left base (or the right).
            TEntry* base = SideBase(Session, 1);
            if (!base) base = SideBase(Session, 2);
            if (base) UseSource(base);
        }
    } catch (const std::exception& e) {
        HandleItemException(nullptr, e);
    }
}

// Empty because the filtered walk does its own counting as the first pass of Perform.
void TOpSnapshot::Scan() {}

int64_t TOpSnapshot::ItemWeight(TOpItem*) {
    return 100;
}

uint8_t TOpSnapshot::SidesTouchedBefore(TOpItem* item) {
    return item ? item->Sides : 0;
}

void TOpSnapshot::Perform(TOpItem* item) {
    const int32_t side = item->Sides == 2 ? 2 : 1;
    TEntry* sourceEntry = item->Entry(side);
    TContainer* source = sourceEntry ? sourceEntry->AsContainer() : nullptr;
    if (!source) throw EZVException("Nothing to store in a snapshot");
    if (OutputPath.empty()) throw EZVException("You must specify a path");

    // The old file is replaced only once the new one is complete, so it is
    // neither deleted nor opened here.
    struct stat st {};
    // A path that does not exist yet passes, because stat fails for it.
    if (::stat(OutputPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EZVException("Snapshot filename is an existing directory");
    const std::filesystem::path folder = std::filesystem::path(OutputPath).parent_path();
    // A bare file name has no parent part, so there is no folder to make. For a folder that
    // already exists, create_directories reports no error.
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) throw EFCreateError("Cannot create folder \"" + folder.string() + "\". " + ec.message());
    }

    TSnapshotOptions options = soDeflate | soSubfolders | soStoreRootPath;
    if (StoreCRCs) options = options | soStoreCRCs;
    if (StoreVersions) options = options | soStoreVersions;
    if (ExpandArchives) options = options | soExpandArchives;

    item->Status = isDone;
    bool written;
    // A temporary pair stands outside the comparison: there are no session
    // filters to honour, so its container is written as it is.
    if (IgnoreFilters || !HoldsRootPair())
        written = SaveSnapshotFile(OutputPath, source, options);
    else
        written = WriteSnapshotOfSide(static_cast<TFolderCompare*>(item->Pair), side,
                                      MakeReplacingFileStream(OutputPath), this, options);
    // The global flag is tested as well, so a cancel that arrives after the writer's last check
    // still marks the item as failed.
    if (!written || OperationCancelled) {
        item->Status = isFailed;
        return;
    }
    if (GetLogMode() == lmVerbose) {
        std::string sourcePath;
        try {
            sourcePath = source->GetFullPath();
        } catch (...) {
            sourcePath = source->Name;
        }
        LogMessage("Stored Snapshot of " + sourcePath + " in " + OutputPath, llInfo);
    }
    // An open snapshot of that file reads it again on its next listing.
    try {
        // Failures are swallowed here: the snapshot is already written and the item already done.
        if (TEntry* output = FactoryOpenPath(OutputPath))
            if (output->IsContainer()) output->AsContainer()->SetCacheFlags(cfChildren, false);
    } catch (...) {
    }
}
