/*
 * Checks how a line is stored as important text plus a map, and what is built on such records.
 * SplitLineText divides a line by its marks, NewLineRecord or FillLineRecord packs the two parts,
 * and RebuildLine joins them again, so several tests send a line round this path and compare the
 * ends. Later tests use records to classify pairs, to fill the segments of a displayed line and to
 * count the owners of an edited line.
 */
#include "textLineRecord.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TLineRecordPtr MakeRecord(std::u16string_view important, std::u16string_view map, TLineEndKind end = leCRLF,
                          int32_t lineNumber = 1) {
    // The smart pointer takes the new record over at once, so a test that stops at a failed
    // assertion still releases it.
    return TLineRecordPtr(NewLineRecord(lineNumber, end, important, map));
}

// A record of the line with each character's mark: 'i' important, anything else not.
TLineRecordPtr Split(std::u16string_view line, std::string_view marks, TLineEndKind end = leCRLF) {
    // SplitLineText gets the marks as a bare pointer, so there must be one mark for each UTF-16
    // unit of the line.
    std::vector<uint8_t> m;
    for (char c : marks)
        m.push_back(c == 'i' ? ckImportant : ckUnimportant);
    std::u16string important, map;
    SplitLineText(line, m.data(), important, map);
    return MakeRecord(important, map, end);
}

// In a map this unit is followed by a length and stands for that many units of the important text;
// other units are unimportant text written out as it is.
constexpr char16_t M = MapRunMarker;

TEST(LineRecord, RebuildsFromTheMap) {
    // The first {M, 1} takes "a", the two blanks come from the map itself and the second {M, 1}
    // takes "b": four units with the kinds 1, 2, 2, 1.
    auto r = MakeRecord(u"ab", std::u16string{M, 1, u' ', u' ', M, 1});
    std::u16string text;
    std::vector<uint8_t> kinds;
    EXPECT_EQ(RebuildLine(r.get(), text, &kinds), 4u);
    EXPECT_EQ(text, u"a  b");
    EXPECT_EQ(kinds, (std::vector<uint8_t>{1, 2, 2, 1}));
    // Both outputs still hold the previous line here, so the checks below show that a null record
    // clears them.
    EXPECT_EQ(RebuildLine(nullptr, text, &kinds), 0u);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(kinds.empty());
}

TEST(LineRecord, SplitTable) {
    const std::u16string ffff(1, M);
    struct Row {
        const char* Name;
        std::u16string Line;
        std::string Marks;
        std::u16string Important;
        std::u16string Map;
    };
    // Length 0 after a marker means one literal U+FFFF: with the marks "iui" the middle unit
    // becomes {M, 0} between two runs of 1. An important U+FFFF needs no such escape, because it
    // stays in the important text and the map just counts it.
    const Row rows[] = {
        {"all important", u"abc", "iii", u"abc", {M, 3}},
        {"no important text", u"  \t", "uuu", u"", u"  \t"},
        {"runs", u" ab c", "uiiui", u"abc", {u' ', M, 2, u' ', M, 1}},
        // A literal U+FFFF that does not count cannot be taken for a run.
        {"unimportant U+FFFF", u"x" + ffff + u"y", "iui", u"xy", {M, 1, M, 0, M, 1}},
        {"important U+FFFF", ffff + ffff, "ii", ffff + ffff, {M, 2}},
        {"empty", u"", "", u"", u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::vector<uint8_t> marks;
        for (char c : row.Marks)
            marks.push_back(c == 'i' ? ckImportant : ckUnimportant);
        // Filled beforehand to show that the split replaces old contents instead of appending to
        // them.
        std::u16string important = u"stale", map = u"stale";
        SplitLineText(row.Line, marks.data(), important, map);
        EXPECT_EQ(important, row.Important);
        EXPECT_EQ(map, row.Map);
    }
}

// A run length is one 16-bit unit, at most 65535, so 70000 important characters need two marker
// and length pairs. These four units and the two blanks make a map of 6.
TEST(LineRecord, LinesLongerThanSixteenBitsKeepTheirLength) {
    const std::u16string longRun(70000, u'x');
    auto r = Split(u" " + longRun + u" ", " " + std::string(70000, 'i') + " ");
    EXPECT_EQ(r->ImportantLength, 70000u);
    EXPECT_EQ(r->MapLength, 6u); // space, two run pieces, space
    std::u16string text;
    RebuildLine(r.get(), text);
    EXPECT_EQ(text, u" " + longRun + u" ");

    // Unimportant text is written out unit by unit, so here the map itself passes 65535 units and
    // its length field must be able to hold that.
    const std::u16string blanks(100000, u' ');
    r = Split(blanks, std::string(100000, 'u'));
    EXPECT_EQ(r->MapLength, 100000u);
    RebuildLine(r.get(), text);
    EXPECT_EQ(text, blanks);
}

// Any line with any marking rebuilds to itself, with its kinds.
TEST(LineRecord, RebuildGivesBackWhatWasSplit) {
    std::mt19937 rng(7);
    // Includes the run marker, a zero and two surrogate halves that may land in any order, so
    // neither a terminator nor valid pairs may be assumed.
    const char16_t alphabet[] = {u'a', u'Z', u' ', u'\t', 0xFFFF, 0xF000, 0xD83D, 0xDE00, 0x00e9, 0};
    for (int round = 0; round < 400; ++round) {
        size_t length = rng() % 200;
        // Eight of the 400 rounds use lines of at least 65535 units, to reach runs that must be
        // split.
        if (round % 50 == 0) length = 65535 + rng() % 70000;
        std::u16string line;
        std::vector<uint8_t> marks;
        // Long stretches of one mark as well as busy alternation.
        const unsigned runBias = rng() % 3;
        uint8_t mark = ckImportant;
        for (size_t i = 0; i < length; ++i) {
            line.push_back(alphabet[rng() % std::size(alphabet)]);
            // The mark is drawn anew for each character, for about every second one, or about once
            // in 5000, depending on runBias.
            if (runBias == 0 || rng() % (runBias == 1 ? 2 : 5000) == 0)
                mark = rng() % 2 ? ckImportant : ckUnimportant;
            marks.push_back(mark);
        }
        std::u16string important, map;
        SplitLineText(line, marks.data(), important, map);
        // The worst case is two map units per character: a lone important character costs a marker
        // and a length, and so does an unimportant U+FFFF. Three units marked "iui" around a
        // U+FFFF need 6.
        ASSERT_LE(map.size(), 2 * line.size());
        ASSERT_LE(LineRecordSize(important.size(), map.size()), MaxLineRecordSize(line.size()));

        auto record = MakeRecord(important, map, leCRCRLF, round + 1);
        std::u16string text;
        std::vector<uint8_t> kinds;
        ASSERT_EQ(RebuildLine(record.get(), text, &kinds), line.size());
        ASSERT_EQ(text, line) << "round " << round;
        ASSERT_EQ(kinds, marks) << "round " << round;

        // The same into a buffer sized for the longest record of the line.
        std::vector<uint64_t> buffer(MaxLineRecordSize(line.size()) / sizeof(uint64_t) + 1);
        TLineRecord* filled = FillLineRecord(buffer.data(), buffer.size() * sizeof(uint64_t), round + 1,
                                             leCRCRLF, important, map);
        // SameInFull passes over the line end, so the fields are checked separately below.
        ASSERT_TRUE(SameInFull(*filled, *record));
        EXPECT_EQ(filled->LineNumber, round + 1);
        EXPECT_EQ(filled->LineEnd, leCRCRLF);
        EXPECT_EQ(filled->Flags, 0);
    }
}

TEST(LineRecord, FillRefusesABufferTooSmall) {
    // The size passed in decides, not the real 32 bytes of the vector. Text and map take five
    // units, ten bytes, which together with the fixed fields exceed 20 bytes but fit in 32.
    std::vector<uint64_t> buffer(4);
    EXPECT_THROW(FillLineRecord(buffer.data(), 20, 1, leLF, u"abc", std::u16string{M, 3}), EZVException);
    EXPECT_NO_THROW(FillLineRecord(buffer.data(), 32, 1, leLF, u"abc", std::u16string{M, 3}));
}

TEST(LineRecord, RebuildStaysInsideTheRecord) {
    struct Row {
        const char* Name;
        std::u16string Important;
        std::u16string Map;
        std::u16string Text;
    };
    // A run is cut at the end of the important text, so {M, 10} over "ab" gives two characters and
    // reading goes on with the next map unit. A marker that is the last unit of the map adds
    // nothing.
    const Row rows[] = {
        {"run longer than the important text", u"ab", {u'-', M, 10, u'-'}, u"-ab-"},
        {"runs after the important text is used up", u"a", {M, 1, M, 1, u'!'}, u"a!"},
        {"marker without its length", u"a", {M, 1, u'x', M}, u"ax"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        auto r = MakeRecord(row.Important, row.Map);
        std::u16string text;
        std::vector<uint8_t> kinds;
        RebuildLine(r.get(), text, &kinds);
        EXPECT_EQ(text, row.Text);
        EXPECT_EQ(kinds.size(), text.size());
    }
}

TEST(LineRecord, ClassifyPairTable) {
    // The blanks are unimportant, so a, aOtherEnd and aWider share the important text "ifx", while
    // aUpper has "IFx" and b has "ify".
    auto a = Split(u"if x", "iiui");
    auto aOtherEnd = Split(u"if x", "iiui", leLF);
    auto aWider = Split(u"if  x", "iiuui");
    auto aUpper = Split(u"IF x", "iiui");
    auto b = Split(u"if y", "iiui");
    auto blank = Split(u"   ", "uuu");
    // The rows borrow their records from the smart pointers above, which must outlive them.
    struct Row {
        const char* Name;
        const TLineRecord* Left;
        const TLineRecord* Right;
        bool BlankUnimportant, IgnoreCase, CompareEnds, EndsUnimportant;
        TLineMatchKind Kind;
    };
    // A line without a partner is an orphan unless it has no important text and blanks are
    // unimportant. For pairs, differing important text outranks differing line ends, and a
    // difference in ignored case still counts as unimportant, not as the same.
    const Row rows[] = {
        {"neither", nullptr, nullptr, true, false, false, false, lmNone},
        {"left only", a.get(), nullptr, true, false, false, false, lmOrphan},
        {"right only", nullptr, b.get(), false, false, false, false, lmOrphan},
        {"blank left only, blanks unimportant", blank.get(), nullptr, true, false, false, false,
         lmUnimportant},
        {"blank right only, blanks count", nullptr, blank.get(), false, false, false, false, lmOrphan},
        {"same", a.get(), a.get(), false, false, true, false, lmSame},
        {"unimportant difference", a.get(), aWider.get(), false, false, false, false, lmUnimportant},
        {"different", a.get(), b.get(), false, false, false, false, lmDifferent},
        {"case differs", a.get(), aUpper.get(), false, false, false, false, lmDifferent},
        {"case ignored", a.get(), aUpper.get(), false, true, false, false, lmUnimportant},
        {"line ends not compared", a.get(), aOtherEnd.get(), false, false, false, false, lmSame},
        {"line ends unimportant", a.get(), aOtherEnd.get(), false, false, true, true, lmUnimportant},
        {"line ends important", a.get(), aOtherEnd.get(), false, false, true, false, lmDifferent},
        {"different stays different", b.get(), aOtherEnd.get(), false, false, true, true, lmDifferent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(ClassifyPair(row.Left, row.Right, row.BlankUnimportant, row.IgnoreCase, row.CompareEnds,
                               row.EndsUnimportant),
                  row.Kind);
    }
}

TEST(LineRecord, SameImportantAndSameInFull) {
    auto a = Split(u"Stra\u00dfe \u00e9t\u00e9", "iiiiiiuiii");
    auto upper = Split(u"STRA\u00dfE \u00c9T\u00c9", "iiiiiiuiii");
    EXPECT_FALSE(SameImportant(*a, *upper, false));
    EXPECT_TRUE(SameImportant(*a, *upper, true));
    // Same characters, split differently: the important text differs.
    auto other = Split(u"ab", "iu");
    auto other2 = Split(u"ab", "ii");
    // The important texts are "a" and "ab" although both lines read "ab".
    EXPECT_FALSE(SameImportant(*other, *other2, false));
    EXPECT_FALSE(SameInFull(*other, *other2));
    EXPECT_TRUE(SameInFull(*a, *Split(u"Stra\u00dfe \u00e9t\u00e9", "iiiiiiuiii", leLF)));
}

TEST(LineRecord, ExpandTabsTable) {
    const char16_t F = TabFillCharacter;
    struct Row {
        std::u16string Text;
        int32_t TabStop;
        std::u16string Expanded;
    };
    // A tab reaches to the next multiple of the stop: at column 1 with stop 4 it needs two fill
    // characters, at column 3 none. Stops of zero or less leave the text alone.
    const Row rows[] = {
        {u"x\ty", 4, {u'x', u'\t', F, F, u'y'}},
        {u"abc\ty", 4, u"abc\ty"},
        {u"\t\t", 3, {u'\t', F, F, u'\t', F, F}},
        {u"x\ty", 0, u"x\ty"},
        {u"x\ty", -2, u"x\ty"},
        {u"x\ty", 1, u"x\ty"},
        {u"", 8, u""},
    };
    for (const Row& row : rows) {
        std::u16string text = row.Text;
        ExpandTabs(text, row.TabStop);
        EXPECT_EQ(text, row.Expanded);
    }
}

TEST(SegmentedLine, TextsShownWithAndWithoutWhitespace) {
    TSegmentedLine line;
    line.AddText(u"a b\tc", 3, 4, skSame);
    line.AddChars(u"xy", 1, 2, skDifferent);
    auto record = Split(u"\tq", "ui");
    line.AddRecord(record.get(), 1, skOrphan, 4);
    // Adds one of the line's own segments to the same line; GetText at the end must give its text
    // twice.
    line.AddSegment(line.GetSegment(0));
    ASSERT_EQ(line.GetSegmentCount(), 4);
    EXPECT_EQ(line.GetSegment(0).Text, (std::u16string{u'a', u' ', u'b', u'\t', u'c'}));
    EXPECT_EQ(line.GetSegment(1).Text, u"x");
    EXPECT_EQ(line.GetSegment(2).Text,
              (std::u16string{u'\t', TabFillCharacter, TabFillCharacter, TabFillCharacter, u'q'}));

    std::u16string text;
    // The tab and its three fill characters come out as four blanks.
    line.GetSegmentText(2, text);
    EXPECT_EQ(text, u"    q");
    line.ShowWhitespace = true;
    SetVisibleWhitespace(u'.', u'>', u'-');
    line.GetSegmentText(0, text);
    EXPECT_EQ(text, u"a.b>c");
    line.GetSegmentText(2, text);
    EXPECT_EQ(text, u">---q");
    // These characters are not tied to this line and outlast it, so the test's own ones are
    // replaced before it ends.
    SetVisibleWhitespace(126, 187, 32);

    // Gives the real characters: fill characters are left out and tabs stay tabs, even with
    // ShowWhitespace on.
    line.GetText(text);
    EXPECT_EQ(text, u"a b\tcx\tqa b\tc");
}

TEST(SegmentedLine, MirrorAndClear) {
    TSegmentedLine line;
    // Sides are two bits, so mirroring exchanges 1 and 2 and leaves 0 and 3 as they are.
    for (uint8_t sides : {0, 1, 2, 3})
        line.AddChars(u"s", 1, sides, skSame);
    line.Mirror();
    std::vector<uint8_t> sides;
    for (int32_t i = 0; i < line.GetSegmentCount(); ++i)
        sides.push_back(line.GetSegment(i).Sides);
    EXPECT_EQ(sides, (std::vector<uint8_t>{0, 2, 1, 3}));

    line.ShowWhitespace = true;
    line.Edited = true;
    line.Deleted = true;
    // Clear drops the segments and the edit flags but keeps ShowWhitespace, a display setting.
    line.Clear();
    EXPECT_EQ(line.GetSegmentCount(), 0);
    EXPECT_FALSE(line.Edited);
    EXPECT_FALSE(line.Deleted);
    EXPECT_TRUE(line.ShowWhitespace);
}

TEST(EditNode, EditedRecordsLiveWhileTheyAreOwned) {
    // The sanitizer's leak and use-after-free checks watch the frees.
    TLineRecord* edited = NewEditedLineRecord();
    // An edited record keeps its reference count as a negative line number; -1 is the maker's own
    // reference.
    EXPECT_EQ(edited->LineNumber, -1);
    EXPECT_EQ(edited->ImportantLength + edited->MapLength, 0u);
    {
        auto first = std::make_unique<TEditNode>();
        auto second = std::make_unique<TEditNode>();
        first->SetRecord(edited);
        second->SetRecord(edited);
        EXPECT_TRUE(first->OwnsRecord);
        // Maker, first and second each hold one reference.
        EXPECT_EQ(edited->LineNumber, -3);
        ReleaseLineRecordReference(edited); // the maker lets go
        EXPECT_EQ(edited->LineNumber, -2);
        // From here second alone keeps the record alive, so edited must not be used after this
        // block.
        first.reset();
        EXPECT_EQ(edited->LineNumber, -1);
    } // the last owner frees it

    // A file line's record is not counted.
    auto fileLine = Split(u"text", "iiii");
    // A positive number marks a line of a file, so adding and releasing references must leave it
    // at 12.
    fileLine->LineNumber = 12;
    {
        TEditNode node;
        node.SetRecord(fileLine.get());
        AddLineRecordReference(fileLine.get());
        ReleaseLineRecordReference(fileLine.get());
        node.SetRecord(nullptr);
        EXPECT_FALSE(node.OwnsRecord);
    }
    EXPECT_EQ(fileLine->LineNumber, 12);
}

} // namespace
