/*
 * Builds one comparison of a file report from two entries or two paths. Paths are first turned
 * into entries by loading their folders, and the entry version then finds the rules, runs the
 * comparison and fills the header. The report receives the header by ownership and the comparison
 * by reference once it has been started. A side without an entry leaves its part of the header at
 * its defaults.
 */
#include "rptFilePairs.h"

#include "entLocal.h"
#include "ruleManager.h"
#include "ruleTextBase.h"
#include "sesSessions.h"
#include "textFileComp.h"
#include "zvUtils.h"

#include <sys/stat.h>

namespace {

// The entry of a local file through a container of its folder; the
// container is released with this object.
class TFileEntryHolder {
public:
    // An empty path, a failed stat or anything but a regular file returns early, so Entry() stays
    // null and stands for a side with no file.
    explicit TFileEntryHolder(const std::string& path) {
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        const size_t slash = path.rfind('/');
        // "a.txt" gives folder "." and name "a.txt"; "/a.txt" gives "/" rather than an empty
        // folder; "/d/a.txt" gives "/d".
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        root_ = new TLocalDiskContainer(folder, ekRoot, nullptr);
        root_->AddRef();
        root_->Refresh();
        root_->EnsureLoaded();
        int32_t index = 0;
        if (root_->FindExactName(name, index)) entry_ = root_->GetChild(index);
    }
    ~TFileEntryHolder() {
        if (root_) root_->Release();
    }
    TFileEntryHolder(const TFileEntryHolder&) = delete;
    TFileEntryHolder& operator=(const TFileEntryHolder&) = delete;
    TEntry* Entry() const { return entry_; }

private:
    TLocalDiskContainer* root_ = nullptr;
    TEntry* entry_ = nullptr;
};

} // namespace

void AddEntryPairToReport(TFileComparisonReport& report, TEntry* left, TEntry* right, const std::string& leftName,
                          const std::string& rightName) {
    std::vector<std::string> names;
    if (left) names.push_back(left->GetFullPath());
    if (right) names.push_back(right->GetFullPath());
    const std::shared_ptr<const TRules> rules = FindRulesForFiles(names);
    TFileComparison comparison(true);
    // The cast gives null when the rules are of another type than text rules. The shared pointer
    // stays in this scope, so the rules outlive the comparison.
    comparison.Load(left, right, dynamic_cast<const TTextRules*>(rules.get()));
    comparison.Start(false, nullptr);
    auto header = std::make_unique<TFCComparisonHeader>();
    if (left) {
        header->LeftName = leftName;
        header->LeftTime = left->GetModifiedTime();
        header->HasLeftEntry = true;
    }
    if (right) {
        header->RightName = rightName;
        header->RightTime = right->GetModifiedTime();
        header->HasRightEntry = true;
    }
    report.AddComparison(std::move(header), comparison);
}

void AddFilePairToReport(TFileComparisonReport& report, const std::string& leftPath,
                         const std::string& rightPath, const std::string& leftName,
                         const std::string& rightName) {
    // Both holders must live until the call below returns, because the entries belong to their
    // containers.
    TFileEntryHolder left(leftPath), right(rightPath);
    if (!left.Entry() && !right.Entry())
        throw EReportError("Neither file exists: \"" + StripFTPPassword(leftPath) + "\", \"" +
                           StripFTPPassword(rightPath) + "\"");
    AddEntryPairToReport(report, left.Entry(), right.Entry(), leftName, rightName);
}
