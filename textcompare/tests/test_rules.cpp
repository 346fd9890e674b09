/*
 * Checks how rule sets are chosen for a file name by their masks, how their settings are copied
 * and stored, and how editing reaches an installed dialog. The tests of choice build sets with
 * MakeSet and search them with FirstMatch, so the order of the list decides between overlapping
 * masks. The dialog is a process-wide hook, so the test that installs one must also remove it.
 */
#include "ruleBase.h"
#include "ruleFreeForm.h"
#include "zvParamList.h"
#include "zvParamListXML.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace {

std::unique_ptr<TFreeForm1Rules> MakeSet(const std::string& name, const std::string& masks) {
    auto r = std::make_unique<TFreeForm1Rules>();
    r->SetName(name);
    r->SetFileTypes(masks);
    return r;
}

// The first set, in list order, whose masks match the name.
const TRules* FirstMatch(const std::vector<std::unique_ptr<TRules>>& sets, const std::string& name) {
    for (const auto& s : sets)
        if (s->MatchesFile(name)) return s.get();
    // Null means that no set matched; otherwise the pointer belongs to sets and is valid only
    // while that list keeps the set.
    return nullptr;
}

// Lets a plain function report that it ran; the test clears it before calling Edit.
bool DialogCalled = false;
// Plays a user who changes the viewer and accepts. The new name shows that Edit passes its own
// object to the dialog, and the true result must come back from Edit.
bool AcceptingRegulorDialog(TRegulor& rules) {
    DialogCalled = true;
    rules.SetHandledBy("Picked");
    return true;
}

} // namespace

TEST(RulesMasks, FirstSetWhoseMasksMatchTheName) {
    std::vector<std::unique_ptr<TRules>> sets;
    sets.push_back(MakeSet("C", "*.cpp;*.hpp;*.c;*.h;*.cs"));
    // Masks may be separated by a comma and a space as well as by a semicolon.
    sets.push_back(MakeSet("Text", "*.txt, README"));
    sets.push_back(MakeSet("Backups", "*.b?k;old_*"));
    // Must stay last, since it is expected to match names without a dot too, such as Makefile, and
    // would hide any set after it.
    sets.push_back(MakeSet("Everything Else", "*.*"));
    struct Case {
        std::string name;
        const char* set;
    };
    // old_main.cpp fits both *.cpp and old_*, and goes to C because that set comes earlier in the
    // list.
    const std::vector<Case> cases = {
        {"main.cpp", "C"},    {"x.h", "C"},          {"notes.txt", "Text"}, {"README", "Text"},
        {"a.bak", "Backups"}, {"old_main.cpp", "C"}, {"old_x", "Backups"},  {"Makefile", "Everything Else"},
    };
    for (const auto& c : cases) {
        const TRules* found = FirstMatch(sets, c.name);
        // Stops the test here on null, because the next line dereferences the result.
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(found->GetName(), c.set) << c.name;
    }
}

TEST(RulesMasks, NewMasksMatchAtOnce) {
    auto set = MakeSet("Set", "*.cpp");
    EXPECT_TRUE(set->MatchesFile("a.cpp"));
    // The set has already matched with the old masks, so a matcher kept from that call would show
    // up here.
    set->SetFileTypes("*.txt");
    EXPECT_FALSE(set->MatchesFile("a.cpp"));
    EXPECT_TRUE(set->MatchesFile("a.txt"));
    EXPECT_EQ(set->GetFileTypes(), "*.txt");

    // Copied masks replace the old ones too.
    auto other = MakeSet("Other", "*.pas");
    other->Assign(*set);
    EXPECT_FALSE(other->MatchesFile("a.pas"));
    EXPECT_TRUE(other->MatchesFile("b.txt"));

    // A set that was never given masks is expected to match nothing, rather than everything.
    TFreeForm1Rules empty;
    EXPECT_FALSE(empty.MatchesFile("a.txt"));
}

// Comparison threads match while the main thread changes the masks.
TEST(RulesMasks, MatchedFromSeveralThreadsWhileTheMasksChange) {
    std::vector<std::unique_ptr<TRules>> sets;
    sets.push_back(MakeSet("Changing", "*.cpp"));
    // *.c?p also covers main.cpp, so that name still finds a set while the first one holds
    // *.pas;*.dpr.
    sets.push_back(MakeSet("Fixed", "*.txt;*.c?p"));
    std::atomic<bool> stop{false};
    // The threads only count mismatches; the main thread checks the total once they have all been
    // joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (!stop) {
                const TRules* cpp = FirstMatch(sets, "main.cpp");
                const TRules* txt = FirstMatch(sets, "notes.txt");
                // Either masks of the changing set give one of the two sets.
                if (cpp == nullptr || txt != sets[1].get()) ++wrong;
            }
        });
    // Only the masks inside the first set change. The vector itself stays as it is while the
    // threads read it without a lock.
    for (int i = 0; i < 2000; ++i)
        sets[0]->SetFileTypes(i % 2 ? "*.cpp" : "*.pas;*.dpr");
    // Must come before the joins, as the threads loop until they see it.
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(RulesBase, ViewerNameIsTheHandlingViewer) {
    TFreeForm1Rules text;
    EXPECT_EQ(text.GetHandledBy(), "File Viewer");
    EXPECT_EQ(text.GetViewerName(), text.GetHandledBy());
    TRegulor plugin;
    plugin.SetHandledBy("Picture Viewer");
    EXPECT_EQ(plugin.GetViewerName(), "Picture Viewer");
    EXPECT_EQ(plugin.GetHandledBy(), "Picture Viewer");
}

TEST(RulesBase, AssignToCopiesNameMasksViewerAndVersion) {
    TRegulor source;
    source.SetName("Pictures");
    source.SetFileTypes("*.png;*.jpg");
    source.SetHandledBy("Picture Viewer");
    source.Version = ConfirmedRulesVersion;
    TRegulor target;
    // Copies from source into target, the opposite direction to Assign.
    source.AssignTo(target);
    EXPECT_EQ(target.GetName(), "Pictures");
    EXPECT_EQ(target.GetFileTypes(), "*.png;*.jpg");
    EXPECT_EQ(target.GetHandledBy(), "Picture Viewer");
    // Comparing with the literal also pins the value of ConfirmedRulesVersion.
    EXPECT_EQ(target.Version, "###");
    // The copied masks must take effect in matching, not just read back as text.
    EXPECT_TRUE(target.MatchesFile("a.jpg"));
}

TEST(RulesRegulor, HandledByKey) {
    TParameterList empty;
    TRegulor absent;
    // Reading a list without the key must clear this value, not keep it.
    absent.SetHandledBy("stale");
    absent.ReadParams(empty);
    EXPECT_EQ(absent.GetHandledBy(), "");
    TParameterList written;
    absent.WriteParams(written);
    // An empty viewer is still written as an item. The assertion guards GetItem(0) below.
    ASSERT_EQ(written.Count(), 1);
    EXPECT_EQ(written.GetItem(0)->Name, "HandledBy");
    EXPECT_EQ(written.GetString("HandledBy"), "");

    TParameterList list;
    list.SetString("HandledBy", "Data Viewer");
    TRegulor r;
    r.ReadParams(list);
    EXPECT_EQ(r.GetViewerName(), "Data Viewer");
    EXPECT_EQ(r.ClassName(), "TRegulor");

    auto clone = r.Clone();
    ASSERT_NE(dynamic_cast<TRegulor*>(clone.get()), nullptr);
    EXPECT_EQ(clone->GetHandledBy(), "Data Viewer");
    // The temporary returned by Create lives until the end of this statement, so the raw pointer
    // is valid for the check.
    EXPECT_NE(dynamic_cast<TRegulor*>(r.Create().get()), nullptr);
}

TEST(RulesRegulor, EditNeedsTheInstalledDialog) {
    TRegulor r;
    // Relies on no dialog being installed yet in this process.
    EXPECT_THROW(r.Edit(), ERulesNotAvailable);
    SetRegulorPropertiesDialog(AcceptingRegulorDialog);
    DialogCalled = false;
    EXPECT_TRUE(r.Edit());
    EXPECT_TRUE(DialogCalled);
    EXPECT_EQ(r.GetHandledBy(), "Picked");
    // Removes the hook so that later tests, or a repeated run in the same process, start without a
    // dialog.
    SetRegulorPropertiesDialog(nullptr);
}

TEST(RulesText, UnbuiltPartsSaySoAndCleanupStaysHarmless) {
    TFreeForm1Rules r;
    EXPECT_TRUE(r.IsClosed());
    // Closing when nothing is being loaded must be a harmless no-op.
    EXPECT_NO_THROW(r.CloseLoading());
    EXPECT_THROW(r.Edit(), ERulesNotAvailable);
    EXPECT_EQ(r.GetDefaultLineEnd(), leCRLF);
    EXPECT_EQ(r.GetLoadFlags(), lfNone);
}
