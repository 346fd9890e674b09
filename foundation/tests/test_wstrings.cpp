/*
 * Exercises a UTF-16 string list: splitting and joining text, searching, sorted and unsorted
 * editing, change notices, capacity, files with a byte order mark, and a UTF-8 view of the same
 * list. Tables of list cases build a fresh list for each row, so rows cannot influence each other,
 * and compare all the items at once. Small helpers fill a list, read and write raw bytes, and turn
 * an exception into its message. Callbacks are attached after any starting strings are added, so
 * the counters see only the action under test.
 */
#include "UnicodeUtils.h"
#include "WStrings.h"
#include "zvFileAPI.h"
#include "zvTempFolder.h"
#include "zvTestWStrings.h"
#include "zvTestUnreadable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

using Strings = TWideItems;

// Goes through Add, so on a list already marked sorted each string lands in its sorted place and
// not in the order given.
void Fill(TWStrings& list, const Strings& items) {
    for (const auto& s : items)
        list.Add(s);
}

std::string ReadBytes(const std::string& path) {
    // Binary mode keeps CR, LF and zero bytes as they are on disk. A file that cannot be opened
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // Replaces any earlier content, and the stream closes on return, so the bytes are written out
    // before a list loads the file.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Lets one comparison check both that an error was raised and what it says. The fallback text
// differs from every expected message, so a missing exception fails the comparison too.
std::string Message(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

// A break ends a string rather than separating two: "a\r\n" gives one item and "\r\r" gives two
// empty ones. CR followed by LF counts as one break, each alone as one.
TEST(WStrings, SetTextStrSplitsAtEveryKindOfBreak) {
    struct Row {
        std::u16string text;
        Strings items;
    } rows[] = {
        {u"", {}},
        {u"a", {u"a"}},
        {u"a\r\n", {u"a"}},
        {u"a\rb", {u"a", u"b"}},
        {u"a\nb\n", {u"a", u"b"}},
        // LF then CR is two breaks.
        {u"a\n\rb", {u"a", u"", u"b"}},
        {u"a\r\n\r\nb", {u"a", u"", u"b"}},
        {u"\r\n", {u""}},
        {u"\r\r", {u"", u""}},
        // NUL and form feed are ordinary characters.
        {std::u16string(u"x\0y\fz", 5), {std::u16string(u"x\0y\fz", 5)}},
    };
    for (const Row& row : rows) {
        TWStringList list;
        // An earlier string shows that SetTextStr replaces the content, even when the new text is
        // empty.
        list.Add(u"old");
        list.SetTextStr(row.text);
        EXPECT_EQ(WideItems(list), row.items) << list.GetTextStrUTF8();
    }
}

TEST(WStrings, GetTextStrEndsEveryStringWithCRLF) {
    TWStringList list;
    EXPECT_EQ(list.GetTextStr(), u"");
    // The empty string still gets its own CRLF, which is what tells this list apart from one
    // holding only "a".
    Fill(list, {u"a", u""});
    EXPECT_EQ(list.GetTextStr(), u"a\r\n\r\n");
}

TEST(WStrings, IndexOfIgnoresCaseEqualsDoesNot) {
    TWStringList lower, upper;
    Fill(lower, {u"x", u"abc"});
    Fill(upper, {u"x", u"ABC"});
    EXPECT_EQ(lower.IndexOf(u"ABC"), 1);
    EXPECT_EQ(lower.IndexOf(u"abd"), -1);
    EXPECT_FALSE(lower.Equals(upper));
    TWStringList same;
    Fill(same, {u"x", u"abc"});
    EXPECT_TRUE(lower.Equals(same));
    // The first two strings still agree, so only the count makes the lists differ.
    same.Add(u"more");
    EXPECT_FALSE(lower.Equals(same));
    // Accents are not case.
    EXPECT_NE(WideCompareText(u"e", u"\u00E9"), 0);
    EXPECT_EQ(WideCompareText(u"\u00C9t\u00C9", u"\u00E9t\u00E9"), 0);
    // By code unit B (0x42) would come before a (0x61); ignoring case puts a first.
    EXPECT_LT(WideCompareText(u"a", u"B"), 0);
    EXPECT_GT(WideCompareText(u"b", u"A"), 0);
}

// Under a sorted list "B" and "b" are duplicates, since ordering ignores case. The ignored Add
// returns the index of the string already there, 1, and the refused one leaves the list as it was.
TEST(WStrings, SortedListsByDuplicates) {
    struct Row {
        TDuplicates duplicates;
        int32_t index;  // what Add("B") returns
        Strings items;  // afterwards
        std::string error;
    } rows[] = {
        {dupIgnore, 1, {u"a", u"b", u"c"}, ""},
        // The new string goes before the equal ones.
        {dupAccept, 1, {u"a", u"B", u"b", u"c"}, ""},
        {dupError, -1, {u"a", u"b", u"c"}, "String list does not allow duplicates"},
    };
    for (const Row& row : rows) {
        TWStringList list;
        // Set while the list is still empty, so that c, a, b are each inserted in order and end up
        // as a, b, c.
        list.Sorted = true;
        list.Duplicates = row.duplicates;
        Fill(list, {u"c", u"a", u"b"});
        if (row.error.empty()) {
            EXPECT_EQ(list.Add(u"B"), row.index);
        } else {
            EXPECT_EQ(Message([&] { list.Add(u"B"); }), row.error);
        }
        EXPECT_EQ(WideItems(list), row.items) << int(row.duplicates);
        // In every row c is the last item, so its index is the count less one: 2 normally, 3 when
        // the duplicate was accepted. The search ignores case here as well.
        EXPECT_EQ(list.IndexOf(u"C"), int32_t(row.items.size()) - 1);
        EXPECT_EQ(list.IndexOf(u"z"), -1);
    }
}

// Put, Insert and Move name a position, which could break the order, so a sorted list refuses
// them; Add chooses the position itself and stays allowed.
TEST(WStrings, SortedListRefusesPlacedChanges) {
    TWStringList list;
    list.Sorted = true;
    Fill(list, {u"b", u"a"});
    const std::string sorted = "Operation not allowed on sorted list";
    EXPECT_EQ(Message([&] { list.Put(0, u"z"); }), sorted);
    EXPECT_EQ(Message([&] { list.Insert(0, u"z"); }), sorted);
    // A move would take the string out before the insert refused it.
    EXPECT_EQ(Message([&] { list.Move(0, 1); }), sorted);
    EXPECT_EQ(WideItems(list), (Strings{u"a", u"b"}));
}

TEST(WStrings, SortOrdersAnUnsortedListWithItsObjects) {
    TWStringList list;
    // Only the addresses matter: they serve as distinct objects to follow through the sort.
    int b = 0, c = 0;
    list.AddObject(u"b", &b);
    list.AddObject(u"C", &c);
    list.Add(u"a");
    list.Sort();
    EXPECT_EQ(WideItems(list), (Strings{u"a", u"b", u"C"}));
    EXPECT_EQ(list.GetObject(1), &b);
    EXPECT_EQ(list.GetObject(2), &c);
    // Switching Sorted on does not reorder.
    TWStringList later;
    Fill(later, {u"b", u"a"});
    // The flag only declares the order. As Sort does nothing once it is set, an unordered list has
    // to be sorted before being marked.
    later.Sorted = true;
    EXPECT_EQ(WideItems(later), (Strings{u"b", u"a"}));
    // Nor does Sort of a list marked sorted.
    later.Sort();
    EXPECT_EQ(WideItems(later), (Strings{u"b", u"a"}));
}

// Exchange reports the first bad index it is given, so (7, 9) names 7 while (0, 9) names 9.
TEST(WStrings, BadIndicesChangeNothing) {
    struct Row {
        std::function<void(TWStringList&)> action;
        std::string message;
    } rows[] = {
        {[](TWStringList& l) { l.Get(-1); }, "List index out of bounds (-1)"},
        {[](TWStringList& l) { l.Put(3, u"x"); }, "List index out of bounds (3)"},
        {[](TWStringList& l) { l.Delete(3); }, "List index out of bounds (3)"},
        {[](TWStringList& l) { l.Insert(4, u"x"); }, "List index out of bounds (4)"},
        {[](TWStringList& l) { l.PutObject(-2, nullptr); }, "List index out of bounds (-2)"},
        {[](TWStringList& l) { l.Exchange(7, 9); }, "List index out of bounds (7)"},
        {[](TWStringList& l) { l.Exchange(0, 9); }, "List index out of bounds (9)"},
        // The target is checked before the string is taken out.
        {[](TWStringList& l) { l.Move(0, 3); }, "List index out of bounds (3)"},
        {[](TWStringList& l) { l.Move(5, 0); }, "List index out of bounds (5)"},
    };
    for (const Row& row : rows) {
        TWStringList list;
        Fill(list, {u"a", u"b", u"c"});
        EXPECT_EQ(Message([&] { row.action(list); }), row.message);
        // An index must be rejected before anything is altered; the three strings stay in place
        // after each error.
        EXPECT_EQ(WideItems(list), (Strings{u"a", u"b", u"c"})) << row.message;
    }
}

TEST(WStrings, MovePutExchangeKeepObjects) {
    TWStringList list;
    int oa = 0, ob = 0, oc = 0;
    list.AddObject(u"a", &oa);
    list.AddObject(u"b", &ob);
    list.AddObject(u"c", &oc);
    // The second index is the position after the move: a leaves 0, b and c shift down, and a ends
    // at 2.
    list.Move(0, 2);
    EXPECT_EQ(WideItems(list), (Strings{u"b", u"c", u"a"}));
    EXPECT_EQ(list.GetObject(2), &oa);
    list.Move(1, 1);
    // Put replaces the text alone, so the object attached to b stays with B.
    list.Put(0, u"B");
    EXPECT_EQ(list.GetObject(0), &ob);
    list.Exchange(0, 2);
    EXPECT_EQ(WideItems(list), (Strings{u"a", u"c", u"B"}));
    EXPECT_EQ(list.GetObject(0), &oa);
    EXPECT_EQ(list.GetObject(2), &ob);

    TWStringList copy;
    // Assign must drop this string rather than append to it.
    copy.Add(u"gone");
    copy.Assign(list);
    EXPECT_TRUE(copy.Equals(list));
    // Objects are checked on their own, because a passing Equals here does not show that they were
    // copied.
    EXPECT_EQ(copy.GetObject(1), &oc);
}

TEST(WStrings, OneNoticePairPerUpdateBracket) {
    struct Row {
        const char* name;
        std::function<void(TWStringList&)> action;
        int notices; // OnChanging and OnChange each
    } rows[] = {
        {"Add", [](TWStringList& l) { l.Add(u"x"); }, 1},
        {"bracket",
         [](TWStringList& l) {
             // The inner pair must not send a notice when it closes; only the outermost EndUpdate
             // completes the update, so five edits give one pair.
             l.BeginUpdate();
             l.Add(u"x");
             l.Add(u"y");
             l.Delete(0);
             l.BeginUpdate();
             l.Put(0, u"z");
             l.EndUpdate();
             l.Exchange(0, 1);
             l.EndUpdate();
         },
         1},
        {"SetTextStr", [](TWStringList& l) { l.SetTextStr(u"p\rq\nr"); }, 1},
        {"LoadFromStream-like Assign",
         [](TWStringList& l) {
             TWStringList other;
             // Copying three strings still counts as one change, not three.
             Fill(other, {u"1", u"2", u"3"});
             l.Assign(other);
         },
         1},
        {"Move", [](TWStringList& l) { l.Move(0, 1); }, 1},
        {"Clear of a full list", [](TWStringList& l) { l.Clear(); }, 1},
        {"Clear of an empty list",
         [](TWStringList& l) {
             // The first Clear removes two strings and is announced. The second finds nothing to
             // remove and stays silent, so the total is one.
             l.Clear();
             l.Clear();
         },
         1},
        {"Move to the same place", [](TWStringList& l) { l.Move(1, 1); }, 0},
        {"Sort of a list marked sorted",
         [](TWStringList& l) {
             l.Sorted = true;
             l.Sort();
         },
         0},
        {"Sorted Add of an ignored duplicate",
         [](TWStringList& l) {
             // The list already holds a, b in order, so the flag is truthful. Duplicates keeps its
             // default, under which "A" is dropped as equal to "a", and neither setting the flag
             // nor the Add sends a notice.
             l.Sorted = true;
             l.Add(u"A");
         },
         0},
    };
    for (const Row& row : rows) {
        TWStringList list;
        Fill(list, {u"a", u"b"});
        int changing = 0, change = 0;
        std::vector<int32_t> countsSeenByChanging;
        list.OnChanging = [&](TWStringList& l) {
            ++changing;
            // Before the nth OnChanging there must have been n-1 OnChange calls, so the notices
            // come in strict pairs and never overlap.
            EXPECT_EQ(change, changing - 1) << row.name;
            countsSeenByChanging.push_back(l.GetCount());
        };
        list.OnChange = [&](TWStringList&) { ++change; };
        row.action(list);
        EXPECT_EQ(changing, row.notices) << row.name;
        EXPECT_EQ(change, row.notices) << row.name;
        // The notice before a change sees the list as it was.
        if (!countsSeenByChanging.empty()) {
            EXPECT_EQ(countsSeenByChanging[0], 2) << row.name;
        }
    }
}

TEST(WStrings, CapacityGrowsInSteps) {
    TWStringList list;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 100; ++i) {
        list.Add(u"x");
        // Records a capacity only when it differs from the last one, leaving the growth steps.
        if (capacities.empty() || capacities.back() != list.GetCapacity()) capacities.push_back(list.GetCapacity());
    }
    // Growth is by 4 up to 12, then by 16 up to 76, then by a quarter rounded down: 76 + 19 = 95
    // and 95 + 23 = 118.
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
    list.Clear();
    // Clear gives the storage back instead of keeping it for reuse.
    EXPECT_EQ(list.GetCapacity(), 0);
}

TEST(WStrings, WidePosAndAdjustLineBreaks) {
    // Positions count from 1, so 0 can mean not found. An empty substring is found at 1 even in
    // empty text, and case matters, unlike in IndexOf.
    struct PosRow {
        std::u16string sub, s;
        int32_t pos;
    } positions[] = {
        {u"b", u"abc", 2}, {u"c", u"abc", 3}, {u"", u"abc", 1}, {u"", u"", 1},
        {u"abcd", u"abc", 0}, {u"x", u"abc", 0}, {u"ab", u"aab", 2}, {u"A", u"abc", 0},
    };
    for (const PosRow& row : positions)
        EXPECT_EQ(WidePos(row.sub, row.s), row.pos);
    // An existing CRLF is kept whole and not expanded again: "\r\r\n" is a lone CR followed by a
    // pair, hence two breaks.
    struct BreakRow {
        std::u16string in, out;
    } breaks[] = {
        {u"a\rb\n", u"a\r\nb\r\n"},
        {u"a\r\nb", u"a\r\nb"},
        {u"\n\r", u"\r\n\r\n"},
        {u"\r\r\n", u"\r\n\r\n"},
        {u"", u""},
        {u"plain", u"plain"},
    };
    for (const BreakRow& row : breaks)
        EXPECT_EQ(WideAdjustLineBreaks(row.in), row.out);
}

TEST(WStrings, SaveToFileWritesMarkAndCRLF) {
    TTempFolder dir;
    struct Row {
        Strings items;
        // Explicit lengths are needed because the UTF-16 bytes contain zeros. The literal is split
        // before A, which would otherwise be read as another digit of the hex escape. An empty
        // list still writes the two-byte mark.
        std::string bytes;
    } rows[] = {
        {{}, "\xFF\xFE"},
        {{u"A"}, std::string("\xFF\xFE" "A\0\r\0\n\0", 8)},
        {{u"", u"\u00E9"}, std::string("\xFF\xFE\r\0\n\0\xE9\0\r\0\n\0", 12)},
        // U+1F600 as its surrogate pair, low byte first.
        {{u"\U0001F600"}, std::string("\xFF\xFE\x3D\xD8\x00\xDE\r\0\n\0", 10)},
    };
    for (const Row& row : rows) {
        TWStringList list;
        Fill(list, row.items);
        // The rows share one file, so each save must also shorten it: the last row writes 10 bytes
        // over 12.
        list.SaveToFile(dir / "out.txt");
        EXPECT_EQ(ReadBytes(dir / "out.txt"), row.bytes);
    }
}

TEST(WStrings, SaveToFileThatFailsKeepsTheOldFile) {
    TTempFolder dir;
    const std::string folder = dir / "locked";
    std::filesystem::create_directory(folder);
    const std::string target = folder + "/keep.txt";
    WriteBytes(target, "precious");
    TWStringList list;
    list.Add(u"new");
    {
        // The guard lives only in this block, so its destructor has run before the folder is read
        // and listed below.
        TUnreadableFolder locked(dir.Path(), folder);
        EXPECT_THROW(list.SaveToFile(target), EZVException);
    }
    EXPECT_EQ(ReadBytes(target), "precious");
    // One entry means the failed save left no partial or temporary file beside the old one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(WStrings, LoadFromFile) {
    TTempFolder dir;
    struct Row {
        const char* name;
        std::string bytes;
        Strings items; // empty with error set: the list keeps "keep"
        bool notUnicode;
    } rows[] = {
        // The odd last byte is not part of the text.
        {"five bytes", std::string("\xFF\xFE\x41\x00\x42", 5), {u"A"}, false},
        {"mark only", "\xFF\xFE", {}, false},
        {"mixed breaks", std::string("\xFF\xFE" "a\0\n\0\r\0b\0", 10), {u"a", u"", u"b"}, false},
        {"no mark", std::string("A\0B\0", 4), {}, true},
        {"big-endian mark", std::string("\xFE\xFF\0A", 4), {}, true},
        {"one byte", "\xFF", {}, true},
        {"empty", "", {}, true},
    };
    for (const Row& row : rows) {
        // The row name doubles as the file name, so each case has its own file and the path can be
        // matched in the error text.
        const std::string path = dir / (std::string(row.name) + ".txt");
        WriteBytes(path, row.bytes);
        TWStringList list;
        list.Add(u"keep");
        int notices = 0;
        list.OnChange = [&](TWStringList&) { ++notices; };
        if (row.notUnicode) {
            EXPECT_EQ(Message([&] { list.LoadFromFile(path); }), "File " + path + " appears not UNICODE text");
            EXPECT_EQ(WideItems(list), Strings{u"keep"}) << row.name;
            // The mark is checked before the list is touched, so a rejected file keeps the old
            // string and sends no notice.
            EXPECT_EQ(notices, 0) << row.name;
        } else {
            list.LoadFromFile(path);
            EXPECT_EQ(WideItems(list), row.items) << row.name;
            EXPECT_EQ(notices, 1) << row.name;
        }
    }
    TWStringList list;
    list.Add(u"keep");
    // A file that cannot be opened has its own exception type, distinct from the wrong-format
    // message, and also leaves the list intact.
    EXPECT_THROW(list.LoadFromFile(dir / "missing.txt"), EFOpenError);
    EXPECT_EQ(WideItems(list), Strings{u"keep"});
}

TEST(WStrings, TextOutsideTheBasicPlaneRoundTrips) {
    TTempFolder dir;
    // No item contains CR or LF, since those would split it on loading. The length 6 keeps the NUL
    // inside the fourth string.
    const Strings items = {
        u"\U0001F600 smile", u"", u"\U0010FFFF", std::u16string(u"nul\0in", 6), u"form\ffeed",
        u"\u05E9\u05DC\u05D5\u05DD \u4E2D\u6587", u"\U00020000\U0001D11E",
    };
    TWStringList list;
    Fill(list, items);
    list.SaveToFile(dir / "round.txt");
    TWStringList back;
    back.LoadFromFile(dir / "round.txt");
    EXPECT_TRUE(back.Equals(list));
    EXPECT_EQ(WideItems(back), items);

    // The UTF-8 forms carry the same characters.
    TWStringList utf8;
    utf8.AddUTF8("\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8.Get(0), u"\U0001F600");
    EXPECT_EQ(utf8.GetUTF8(0), "\xF0\x9F\x98\x80");
    // The literal is split before e, a hex digit that would otherwise extend the escape. The text
    // has no final break, yet reading it back below ends with CRLF.
    utf8.SetTextStrUTF8("Gr\xC3\xBC\xC3\x9F" "e\r\nx");
    EXPECT_EQ(WideItems(utf8), (Strings{u"Gr\u00FC\u00DFe", u"x"}));
    EXPECT_EQ(utf8.GetTextStrUTF8(), "Gr\xC3\xBC\xC3\x9F" "e\r\nx\r\n");
}

TEST(WStrings, ConnectorGivesAUtf8View) {
    TWStringList wide;
    // The connector works on the wide list itself: strings are converted to UTF-16 on the way in
    // and back to UTF-8 on the way out, with the same indices.
    TStringsConnector narrow(wide);
    narrow.Add("\xE2\x82\xAC 5");
    narrow.Insert(0, "first");
    EXPECT_EQ(WideItems(wide), (Strings{u"first", u"\u20AC 5"}));
    EXPECT_EQ(narrow.Get(1), "\xE2\x82\xAC 5");
    EXPECT_EQ(narrow.GetCount(), 2);
    int changes = 0;
    wide.OnChange = [&](TWStringList&) { ++changes; };
    narrow.Assign({"x", "\xF0\x9F\x98\x80"});
    // Assigning two strings through the view is one update of the wide list, so its OnChange fires
    // once.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(WideItems(wide), (Strings{u"x", u"\U0001F600"}));
    EXPECT_EQ(narrow.GetTextStr(), "x\r\n\xF0\x9F\x98\x80\r\n");
}

TEST(WStrings, AnErrorInsideAnUpdateStillEndsIt) {
    TWStringList list;
    list.Sorted = true;
    list.Duplicates = dupError;
    int changes = 0;
    list.OnChange = [&](TWStringList&) { ++changes; };
    // The third piece, X, equals x when case is ignored, so the error comes in the middle of the
    // update.
    EXPECT_THROW(list.SetTextStr(u"x\ry\rX"), EStringListError);
    // The count must return to zero even when an exception passes through; otherwise the list
    // would stay inside an update and the Add below would send no notice.
    EXPECT_EQ(list.UpdateCount(), 0);
    EXPECT_EQ(changes, 1);
    list.Add(u"z");
    EXPECT_EQ(changes, 2);
}
