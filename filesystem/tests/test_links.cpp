// Link entries over a small remote-like storage, the placeholder, and the
// path mapping.
#include "entLinks.h"
#include "ent_test_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace enttest;

namespace {

// A storage whose folders are listed from a table by path; a name
// "x -> y" is listed as a link, a name ending in "/" as a folder.
class TFakeSite : public TContainer {
public:
    // The name must end in a slash: RelativePath and GetEntryFolderPath build on that.
    TFakeSite() : TContainer("mem://site/", ekRoot | ekFolder, nullptr) {}

    std::map<std::string, std::vector<std::string>> listings; // by path below the site, "/" first
    std::vector<std::string> listed;                          // the paths asked for

    std::string RelativePath(TEntry* entry) {
        std::string full = entry == this ? Name : GetEntryFullPath(entry);
        std::string rel = full.substr(Name.size() - 1);
        return rel.empty() ? "/" : rel;
    }
    std::string GetEntryFolderPath(TEntry* entry) override {
        std::string path;
        for (TContainer* c = entry->Parent; c && c != this; c = c->Parent)
            path = c->Name + "/" + path;
        return Name + path;
    }
    std::string GetEntryFullPath(TEntry* entry) override { return GetEntryFolderPath(entry) + entry->Name; }
    bool ProcessDirectory(const std::string&, TContainer* container, bool reload) override {
        const std::string path = RelativePath(container);
        // Recorded before anything else, so tests can prove that a path was not asked for.
        listed.push_back(path);
        if (reload) return false;
        container->Loading = true;
        // Starts from an empty list, so a path missing from the table becomes a loaded folder
        // without children.
        container->SetProperty(pidChildren, TEntryList{});
        for (const std::string& text : listings[path]) {
            TEntry* entry;
            // The link test comes first because a target may end in a slash; "l -> /" would
            // otherwise be taken for a folder.
            if (text.find(" -> ") != std::string::npos)
                entry = new TShortcutContainer(text, ekLink | ekFolder, container);
            else if (text.back() == '/')
                entry = new TDirectoryContainer(text.substr(0, text.size() - 1), ekFolder, container);
            else
                entry = new TEntry(text, ekFile, container);
            entry->SetProperty(pidSize, int64_t(1));
            container->AddChildEntryUnsorted(entry);
        }
        // The entries were added in table order, so they are sorted once at the end; tests rely on
        // the positions of the children.
        SortChildren(container->Children);
        container->Loading = false;
        return false;
    }
    std::unique_ptr<TStream> OpenStream(TEntry*, uint8_t) override {
        return std::make_unique<TMemStream>("x");
    }
    // The operations from here on do nothing or return fixed values: these tests are about
    // listing, links and paths.
    void RenameEntry(TEntry*, const std::string&) override {}
    uint32_t GetEntryAttributes(TEntry*) override { return 0; }
    void SetEntryAttributes(TEntry*, uint32_t) override {}
    FILETIME GetEntryModifiedTime(TEntry*) override { return FILETIME{}; }
    void SetEntryModifiedTime(TEntry*, FILETIME) override {}
    int64_t GetEntrySize(TEntry*) override { return 1; }
    void DeleteEntry(TEntry*) override {}
    TEntry* CopyEntryIn(TEntry*, TContainer*) override { return nullptr; }
    void MoveEntryWithin(TEntry*, TContainer*) override {}
    void CopyEntryContent(TEntry*, TStream&) override {}
    TEntry* CreateChild(const std::string&, TContainer*, TEntryKind) override { return nullptr; }
};

class LinksTest : public testing::Test {
protected:
    void SetUp() override {
        site = new TFakeSite;
        // The fixture keeps its own reference; the Release in TearDown gives it back.
        site->AddRef();
    }
    void TearDown() override { site->Release(); }
    TEntry* Child(TContainer* folder, const std::string& name) {
        folder->EnsureLoaded();
        int32_t index;
        return folder->FindExactName(name, index) ? folder->GetChild(index) : nullptr;
    }
    TShortcutContainer* Link(TContainer* folder, const std::string& name) {
        // Null stands both for a missing child and for one that is not a link.
        return dynamic_cast<TShortcutContainer*>(Child(folder, name));
    }
    TFakeSite* site;
};

// The target is joined to a start without being normalized, so the ".." stays in the text: a
// relative target starts at the link's folder, one with a leading slash at the site's root.
TEST_F(LinksTest, TargetPathsStartAtTheParentOrAtTheSiteRoot) {
    site->listings["/"] = {"a/"};
    site->listings["/a"] = {"docs -> ../shared/docs", "top -> /x/y", "empty"};
    auto* a = Child(site, "a")->AsContainer();
    EXPECT_EQ(Link(a, "docs")->GetTargetPath(), "mem://site/a/../shared/docs");
    EXPECT_EQ(Link(a, "top")->GetTargetPath(), "mem://site/x/y");
    EXPECT_EQ(Link(a, "docs")->Name, "docs");
}

TEST_F(LinksTest, ALinkIntoItsOwnPathIsNeverEntered) {
    struct Row {
        const char* target;
        bool recursive;
    };
    // The link is /a/l. It is recursive when its normalized target is that path, a folder above it
    // or something below it: "l/in" is /a/l/in and "./../a/./l/.." is /a. "/al" is neither, as it
    // merely starts with the same letters.
    const Row rows[] = {
        {"..", true},   {".", true},     {"/", true},     {"/a", true},   {"l", true},
        {"l/in", true}, {"../b", false}, {"/b/c", false}, {"/al", false}, {"./../a/./l/..", true},
    };
    for (const Row& row : rows) {
        // A fresh site for each row, because a loaded tree and its record of listed paths would
        // carry over into the next.
        TFakeSite* s = new TFakeSite;
        TEntryRef hold(s);
        s->listings["/"] = {"a/", "b/"};
        s->listings["/a"] = {std::string("l -> ") + row.target};
        s->listings["/a/l"] = {"through"};
        auto* a = Child(s, "a")->AsContainer();
        TShortcutContainer* l = Link(a, "l");
        ASSERT_TRUE(l) << row.target;
        EXPECT_EQ(l->IsRecursive(), row.recursive) << row.target;
        // The one child is "through", listed under the link's own path /a/l and not under the
        // target's.
        EXPECT_EQ(l->GetChildCount(), row.recursive ? 0 : 1) << row.target;
        const bool askedTheStorage = std::find(s->listed.begin(), s->listed.end(), "/a/l") != s->listed.end();
        EXPECT_EQ(askedTheStorage, !row.recursive)
            << "listed through the parent with its own path: " << row.target;
    }
}

// m at /b/m leads to /x, and n inside it leads to /x again. n does not point into its own path, so
// it takes a look at the links above it to see the loop. m may be entered; n stays empty and its
// listing, which would offer another m, is not requested.
TEST_F(LinksTest, ALinkBelowALinkToTheSameTargetEndsTheWalk) {
    site->listings["/"] = {"b/", "x/"};
    site->listings["/b"] = {"m -> ../x"};
    site->listings["/b/m"] = {"n -> /x", "f"};
    site->listings["/b/m/n"] = {"m -> ../x"};
    TShortcutContainer* m = Link(Child(site, "b")->AsContainer(), "m");
    TShortcutContainer* n = Link(m, "n");
    ASSERT_TRUE(n);
    EXPECT_FALSE(m->IsRecursive());
    EXPECT_TRUE(n->IsRecursive());
    EXPECT_EQ(n->GetChildCount(), 0);
    EXPECT_EQ(std::count(site->listed.begin(), site->listed.end(), "/b/m/n"), 0);
}

TEST_F(LinksTest, ATargetThatCannotBeOpenedActsAsThePlaceholder) {
    site->listings["/"] = {"l -> /nowhere"};
    TShortcutContainer* l = Link(site, "l");
    ASSERT_TRUE(l);
    TEntry* target = l->ResolveTarget();
    TEntryRef hold(target);
    // ResolveTarget returns a reference that the caller owns. The holder has taken its own by now,
    // so the first one is given back.
    target->Release();
    EXPECT_EQ(target, GetNilContainer());
    EXPECT_EQ(l->GetTargetPath(), "") << "the target path is forgotten";
    EXPECT_TRUE(IsFileTimeZero(l->GetModifiedTime()));
    EXPECT_THROW(l->OpenRead(), EContainerError);
    EXPECT_TRUE(l->GetKind() & ekLink);
}

TEST_F(LinksTest, ThePlaceholderIsEmptyAndRefusesEveryChange) {
    TContainer* nil = GetNilContainer();
    EXPECT_EQ(nil->GetKind(), ekPlaceholder);
    EXPECT_EQ(nil->GetSize(), SizeNotAvailable);
    EXPECT_EQ(nil->GetCRC(), CRCNotAvailable);
    EXPECT_EQ(nil->GetAttributes(), 0u);
    EXPECT_EQ(nil->GetFullPath(), "");
    EXPECT_TRUE(IsFileTimeZero(nil->GetModifiedTime()));
    EXPECT_EQ(nil->GetChildCount(), 0);
    EXPECT_TRUE(nil->GetCapabilities() & capReadOnly);
    EXPECT_FALSE(nil->GetCapabilities() & (capContent | capStoredCRC));
    EXPECT_FALSE(TNilContainer::AcceptsPath("x", site, ekFile));
    // Wrapped as functions so that one loop can demand the same error text from each.
    const std::function<void()> changes[] = {
        [&] { nil->Rename("x"); },
        [&] { nil->SetAttributes(1); },
        [&] {
            nil->SetModifiedTime(FILETIME{1, 1});
        },
        [&] { nil->OpenRead(); },
        [&] { nil->OpenWrite(); },
        [&] { nil->DeleteEntry(nil); },
        [&] { nil->CopyEntryIn(site, nil); },
        [&] { nil->MoveEntryWithin(site, nil); },
        [&] { nil->CreateChild("x", nil, ekFile); },
    };
    for (const auto& change : changes) {
        try {
            change();
            // ADD_FAILURE lets the loop go on to the remaining changes, where FAIL would end the
            // test.
            ADD_FAILURE() << "a change was accepted";
        } catch (const EContainerError& e) {
            EXPECT_STREQ(e.what(), "Cannot perform operation without target");
        }
    }
}

TEST_F(LinksTest, NormalizedPathsDropDotsAndDoubleSeparators) {
    const std::pair<std::string, std::string> rows[] = {
        {"mem://site/a/../shared/docs", "mem://site/shared/docs"},
        {"mem://site/a/./b//c/", "mem://site/a/b/c"},
        {"mem://site/..", "mem://site/"},
        {"mem://site", "mem://site/"},
        {"/x/y/../z", "/x/z"},
        {"/", "/"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(NormalizeLinkPath(in), out) << in;
}

TEST(PathMappingTest, LongestPrefixEndingAtASeparatorWins) {
    auto* site = new TFakeSite;
    TEntryRef hold(site);
    site->listings["/"] = {"a/", "b/"};
    site->listings["/a"] = {"x/"};
    site->EnsureLoaded();
    // The positions are those of the sorted listing: a before b.
    TContainer* a = site->GetChild(0)->AsContainer();
    TContainer* b = site->GetChild(1)->AsContainer();
    a->EnsureLoaded();
    TContainer* x = a->GetChild(0)->AsContainer();

    TPathMapping map;
    map.Set(a, "/a");
    map.Set(x, "/a/old");
    // A second Set for the same container replaces the first, so Lookup below has to return this
    // path.
    map.Set(x, "/a/x");
    map.Set(b, "/b");
    struct Row {
        std::string path;
        TContainer* container;
        std::string prefix;
    };
    // "/a/x/y" fits both /a and /a/x, and the longer wins. "/a/xy" falls back to /a, since /a/x
    // does not end at a separator there. A backslash counts as a separator, case matters, and no
    // match gives null with an empty prefix.
    const Row rows[] = {
        {"/a", a, "/a"},    {"/a/x", x, "/a/x"},   {"/a/x/y", x, "/a/x"}, {"/a/xy", a, "/a"},
        {"/a\\q", a, "/a"}, {"/A/x", nullptr, ""}, {"/c", nullptr, ""},
    };
    for (const Row& row : rows) {
        TContainer* found = nullptr;
        std::string prefix;
        map.FindByPath(row.path, found, prefix);
        EXPECT_EQ(found, row.container) << row.path;
        EXPECT_EQ(prefix, row.prefix) << row.path;
    }

    std::string path;
    EXPECT_TRUE(map.Lookup(x, path));
    EXPECT_EQ(path, "/a/x");
    TEntry* start = x;
    map.Remove(x);
    EXPECT_FALSE(map.Lookup(x, path));
    // x has no mapping now, so the search climbs to its parent and start is changed to the
    // container that had one.
    EXPECT_TRUE(map.LookupUp(start, path));
    EXPECT_EQ(start, a);
    EXPECT_EQ(path, "/a");
    map.Clear();
    start = x;
    EXPECT_FALSE(map.LookupUp(start, path));
}

} // namespace
