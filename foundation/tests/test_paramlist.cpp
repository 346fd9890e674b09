/*
 * Pins the binary form of parameter lists byte for byte in both directions, then covers the stream
 * primitives, lookups and edits in memory, and the three-way merge. Most binary tests go through
 * the same helpers: Save turns a list into bytes, LoadDump turns bytes into a text made by
 * DumpParameters, and ExpectSyntaxError feeds bad bytes to the reader over two sorts of stream.
 * The hand-written kAllKinds and the list made by BuildAllKinds describe the same items and have
 * to be changed together.
 */
#include "test_paramlist_util.h"
#include "zvParamList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace {

// Every kind of item, written out by hand from the binary layout:
// count (u16), then per item: name length, name, tag, N (0/1/2/4 bytes), payload.
// clang-format off
const std::string kAllKinds = Bytes({
    0x0B, 0x00,                                             // 11 items
    0x04, 'Z', 'e', 'r', 'o',   0x01,                       // Zero: integer 0, W 0, no N
    0x03, 'N', 'e', 'g',        0x41, 0xFF, 0xFF, 0xFF, 0xFF, // Neg: integer -1, W 4
    0x04, 'P', 'o', 'r', 't',   0x11, 0x15,                 // Port: integer 21, W 1
    0x03, 'M', 'i', 'd',        0x21, 0x2C, 0x01,           // Mid: integer 300, W 2
    0x03, 'B', 'i', 'g',        0x41, 0x70, 0x11, 0x01, 0x00, // Big: integer 70000, W 4
    0x05, 'E', 'm', 'p', 't', 'y', 0x82,                    // Empty: string "", payload flag, W 0
    0x04, 'H', 'o', 's', 't',   0x92, 0x05,                 // Host: string, W 1, N 5
          'f', 't', 'p', '.', 'x',                          //   "ftp.x"
    0x05, 'T', 'i', 't', 'l', 'e', 0x94, 0x02,              // Title: wide string, W 1, N 2 units
          0xA9, 0x03, 0x61, 0x00,                           //   "\u03A9a" as UTF-16LE
    0x00,                       0x84,                       // unnamed: wide string "", W 0
    0x03, 'S', 'u', 'b',        0x03,                       // Sub: nested list
          0x01, 0x00,                                       //   1 item
          0x01, 'k',            0x21, 0x00, 0x01,           //   k: integer 256, W 2
    0x03, 'O', 'l', 'd',        0x00,                       // Old: base item, tag 0 alone
});
// clang-format on

void BuildAllKinds(TParameterList& list) {
    // Items must come in the order of the bytes above, and a new one also needs the item count
    // there raised. The values are picked to hit each width of N: 0 needs no bytes, 21 one, 300
    // two, 70000 and -1 four.
    list.Add(std::make_unique<TValueParameter>("Zero", 0));
    list.Add(std::make_unique<TValueParameter>("Neg", -1));
    list.Add(std::make_unique<TValueParameter>("Port", 21));
    list.Add(std::make_unique<TValueParameter>("Mid", 300));
    list.Add(std::make_unique<TValueParameter>("Big", 70000));
    list.Add(std::make_unique<TStringParameter>("Empty", ""));
    list.Add(std::make_unique<TStringParameter>("Host", "ftp.x"));
    list.Add(std::make_unique<TWideStringParameter>("Title", u"\u03A9a"));
    list.Add(std::make_unique<TWideStringParameter>("", u""));
    auto sub = std::make_unique<TListParameter>("Sub");
    // The nested list is filled first, because the pointer is empty once it has been moved into
    // the outer list.
    sub->List.Add(std::make_unique<TValueParameter>("k", 256));
    list.Add(std::move(sub));
    // A plain TParameter has no value, so nothing follows its tag.
    list.Add(std::make_unique<TParameter>("Old"));
}

std::string Save(const TParameterList& list) {
    std::ostringstream out;
    list.SaveToStream(out);
    return out.str();
}

// Takes over the item and wraps it in a list of its own, so the result starts with the count bytes
// 01 00.
std::string SaveOne(std::unique_ptr<TParameter> item) {
    TParameterList list;
    list.Add(std::move(item));
    return Save(list);
}

// Errors of the reader pass through to the caller. Bytes left after the list are not looked at, so
// a matching dump does not prove that all input was used.
std::string LoadDump(const std::string& bytes) {
    TParameterList list;
    std::istringstream in(bytes);
    list.LoadFromStream(in);
    return DumpParameters(list);
}

// Runs load on a seekable and on an unseekable stream of the same bytes and
// expects "Syntax Error" from both.
void ExpectSyntaxError(const std::string& bytes, const std::string& label) {
    // A reader can ask a seekable stream how much data is left but has to find the end of the
    // other by reading. A false length must be caught both ways.
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(label + (seekable ? " (seekable)" : " (unseekable)"));
        TParameterList list;
        TUnseekableBuf buf(bytes);
        std::istringstream seekIn(bytes);
        // The stream keeps a pointer to buf, so buf has to be declared before it and outlive it.
        std::istream unseekIn(&buf);
        std::istream& in = seekable ? static_cast<std::istream&>(seekIn) : unseekIn;
        try {
            list.LoadFromStream(in);
            ADD_FAILURE() << "no exception";
        } catch (const EParameterListError& e) {
            // The message is part of the contract here. An exception of another type is not caught
            // and fails the test.
            EXPECT_STREQ(e.what(), "Syntax Error");
        }
    }
}

} // namespace

// Traced: 02 00 is the count, 01 41 the name "A", 11 an integer with a one-byte number, 05 its
// value. Then 01 42 is the name "B", and 92 is the payload flag 80, a one-byte number 10 and the
// string kind 2, followed by length 2 and "xy".
TEST(ParameterListBinary, WritesTheDocumentedExample) {
    TParameterList list;
    list.Add(std::make_unique<TValueParameter>("A", 5));
    list.Add(std::make_unique<TStringParameter>("B", "xy"));
    EXPECT_EQ(Save(list), Bytes({0x02, 0x00, 0x01, 0x41, 0x11, 0x05, 0x01, 0x42, 0x92, 0x02, 0x78, 0x79}));
}

// Writing and reading are each checked against the fixed bytes, not just against each other, so an
// error made the same way in both would still be noticed.
TEST(ParameterListBinary, EveryKindMatchesTheHandWrittenBytesAndRoundTrips) {
    TParameterList list;
    BuildAllKinds(list);
    EXPECT_EQ(Save(list), kAllKinds);

    TParameterList back;
    std::istringstream in(kAllKinds);
    back.LoadFromStream(in);
    EXPECT_EQ(DumpParameters(back), DumpParameters(list));
    // Saving the loaded list again shows differences that the dump might not print.
    EXPECT_EQ(Save(back), kAllKinds);
}

// The number takes the least width that holds it as an unsigned 32-bit value. So 255 needs one
// byte, 256 two and 65536 four, while zero is left out and shown by width 0 in the tag. A negative
// integer has its top bit set and takes four bytes: -1 is FF FF FF FF.
TEST(ParameterListBinary, ValueEncodings) {
    struct Row {
        const char* label;
        // A function instead of an item, because a row is needed twice: one item is given away to
        // be saved, a second goes into the list to compare with.
        std::function<std::unique_ptr<TParameter>()> make;
        std::string value; // tag, N and payload after the name "v"
    };
    // 300 is 0x012C, written as 2C 01, and 70000 is 0x11170, written as 70 11 01 00, low byte
    // first.
    const std::string s300(300, 's');
    const std::string s70000(70000, 't');
    // N counts UTF-16 units, not bytes: this text takes 512 bytes but is written with N 256, as 00
    // 01. A surrogate pair likewise counts as two.
    const std::u16string w256(256, u'w');
    std::string w256Bytes;
    for (int i = 0; i < 256; ++i) {
        // Low byte first, then the zero high byte of the unit.
        w256Bytes.push_back('w');
        w256Bytes.push_back('\0');
    }
    // The text with a NUL is built with an explicit length of 3, since a plain literal would end
    // at the NUL. The writer stores that length too, so the text comes back whole.
    const Row rows[] = {
        {"int 0", [] { return std::make_unique<TValueParameter>("v", 0); }, Bytes({0x01})},
        {"int 1", [] { return std::make_unique<TValueParameter>("v", 1); }, Bytes({0x11, 0x01})},
        {"int 255", [] { return std::make_unique<TValueParameter>("v", 255); }, Bytes({0x11, 0xFF})},
        {"int 256", [] { return std::make_unique<TValueParameter>("v", 256); }, Bytes({0x21, 0x00, 0x01})},
        {"int 65535", [] { return std::make_unique<TValueParameter>("v", 65535); },
         Bytes({0x21, 0xFF, 0xFF})},
        {"int 65536", [] { return std::make_unique<TValueParameter>("v", 65536); },
         Bytes({0x41, 0x00, 0x00, 0x01, 0x00})},
        {"int -1", [] { return std::make_unique<TValueParameter>("v", -1); },
         Bytes({0x41, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"int min", [] { return std::make_unique<TValueParameter>("v", INT32_MIN); },
         Bytes({0x41, 0x00, 0x00, 0x00, 0x80})},
        {"str empty", [] { return std::make_unique<TStringParameter>("v", ""); }, Bytes({0x82})},
        {"str 300", [&] { return std::make_unique<TStringParameter>("v", s300); },
         Bytes({0xA2, 0x2C, 0x01}) + s300},
        {"str 70000", [&] { return std::make_unique<TStringParameter>("v", s70000); },
         Bytes({0xC2, 0x70, 0x11, 0x01, 0x00}) + s70000},
        {"str with NUL", [] { return std::make_unique<TStringParameter>("v", std::string("a\0b", 3)); },
         Bytes({0x92, 0x03, 'a', 0x00, 'b'})},
        {"wstr empty", [] { return std::make_unique<TWideStringParameter>("v", u""); }, Bytes({0x84})},
        {"wstr pair", [] { return std::make_unique<TWideStringParameter>("v", u"\U0001F600"); },
         Bytes({0x94, 0x02, 0x3D, 0xD8, 0x00, 0xDE})},
        {"wstr 256", [&] { return std::make_unique<TWideStringParameter>("v", w256); },
         Bytes({0xA4, 0x00, 0x01}) + w256Bytes},
        {"empty list", [] { return std::make_unique<TListParameter>("v"); }, Bytes({0x03, 0x00, 0x00})},
        {"base", [] { return std::make_unique<TParameter>("v"); }, Bytes({0x00})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // What each row shares: a count of one, then the name length 1 and "v".
        std::string bytes = Bytes({0x01, 0x00, 0x01, 'v'}) + row.value;
        std::unique_ptr<TParameter> item = row.make();
        TParameterList expected;
        expected.Add(row.make());
        EXPECT_EQ(SaveOne(std::move(item)), bytes);
        EXPECT_EQ(LoadDump(bytes), DumpParameters(expected));
    }
}

// Shows what the reader accepts beyond the writer's own output. In most rows an ordinary item "A"
// follows the odd one: had the reader skipped too few or too many bytes, "A" would come out wrong
// or not at all. Example: 97 is a payload flag, a one-byte number and the unknown kind 7; N is 5,
// five bytes are skipped, and X is kept as a base item.
TEST(ParameterListBinary, ReadsFormsThisProgramDoesNotWrite) {
    struct Row {
        const char* label;
        std::string bytes;
        const char* dump;
    };
    // An integer with the payload flag keeps N as its value and also skips N bytes, so 91 02 AA BB
    // reads as 2. For a list, N comes before the nested items and the skipped bytes come after
    // them. The count is a signed 16-bit number, so FF FF is -1 and gives an empty list.
    const Row rows[] = {
        {"unknown kind with payload is skipped",
         Bytes({0x02, 0x00, 0x01, 'X', 0x97, 0x05, 1, 2, 3, 4, 5, 0x01, 'A', 0x11, 0x05}),
         "[X:base; A:int=5]"},
        {"unknown kind without payload", Bytes({0x02, 0x00, 0x01, 'Q', 0x0F, 0x01, 'A', 0x01}),
         "[Q:base; A:int=0]"},
        {"integer with payload skips N bytes",
         Bytes({0x02, 0x00, 0x01, 'I', 0x91, 0x02, 0xAA, 0xBB, 0x01, 'A', 0x01}), "[I:int=2; A:int=0]"},
        {"string without payload flag reads nothing more",
         Bytes({0x02, 0x00, 0x01, 'S', 0x12, 0x05, 0x01, 'A', 0x11, 0x07}), "[S:str=\"\"; A:int=7]"},
        {"wide string without payload flag", Bytes({0x02, 0x00, 0x01, 'W', 0x14, 0x05, 0x01, 'A', 0x01}),
         "[W:wstr=; A:int=0]"},
        {"list with payload skips N bytes after it",
         Bytes({0x02, 0x00, 0x01, 'L', 0x93, 0x02, 0x00, 0x00, 0xEE, 0xEE, 0x01, 'A', 0x01}),
         "[L:list[]; A:int=0]"},
        {"width code 3 carries no number", Bytes({0x02, 0x00, 0x01, 'I', 0x31, 0x01, 'A', 0x01}),
         "[I:int=0; A:int=0]"},
        {"width code 7 string is empty", Bytes({0x01, 0x00, 0x01, 'S', 0xF2}), "[S:str=\"\"]"},
        {"16-bit number is zero-extended", Bytes({0x01, 0x00, 0x01, 'I', 0x21, 0xFF, 0xFF}), "[I:int=65535]"},
        {"8-bit number is zero-extended", Bytes({0x01, 0x00, 0x01, 'I', 0x11, 0xFF}), "[I:int=255]"},
        {"negative count is an empty list", Bytes({0xFF, 0xFF, 0x01, 'A', 0x01}), "[]"},
        {"zero count", Bytes({0x00, 0x00}), "[]"},
        {"bytes after the list are left", Bytes({0x00, 0x00, 0x99}), "[]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(LoadDump(row.bytes), row.dump);
    }
}

// Loading does not clear the list first. A caller who wants just the loaded items has to start
// from an empty one.
TEST(ParameterListBinary, LoadingAppendsToTheList) {
    TParameterList list;
    list.SetString("First", "kept");
    std::istringstream in(kAllKinds);
    list.LoadFromStream(in);
    // One item was there and eleven came in. The check is fatal so that the lookups below do not
    // run on a short list.
    ASSERT_EQ(list.Count(), 12);
    EXPECT_EQ(list.GetString("First"), "kept");
    EXPECT_EQ(list.GetItem(1)->Name, "Zero");
}

TEST(ParameterListBinary, EveryTruncationIsASyntaxError) {
    // Each proper prefix is tried, from no bytes at all, where even the count is missing, to the
    // whole form without its last tag byte. The count promises eleven items, so none of them may
    // pass as a shorter list.
    for (size_t cut = 0; cut < kAllKinds.size(); ++cut)
        ExpectSyntaxError(kAllKinds.substr(0, cut), "cut at " + std::to_string(cut));
}

// The cut leaves 2 bytes of count, 6 of Zero, 9 of Neg and 3 of Port: its name length and "Po".
TEST(ParameterListBinary, TruncationKeepsTheItemsReadSoFar) {
    // Cut inside the name of the third item.
    std::string bytes = kAllKinds.substr(0, 2 + 6 + 9 + 3);
    TParameterList list;
    std::istringstream in(bytes);
    // The error does not undo the items already added. A caller who needs all or nothing has to
    // load into a separate list.
    EXPECT_THROW(list.LoadFromStream(in), EParameterListError);
    EXPECT_EQ(DumpParameters(list), "[Zero:int=0; Neg:int=-1]");
}

// Lengths and counts far beyond the data must fail before anything of that
// size is allocated (AddressSanitizer aborts on such allocations).
TEST(ParameterListBinary, CraftedLengthsCountsAndDepthsFailWithoutHugeAllocations) {
    // Four bytes make one level: count 1 in two bytes, an empty name and the list tag 03. The next
    // four bytes are then the content of that list. A reader without a depth limit would go down
    // one level for each, 100000 in all.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += Bytes({0x01, 0x00, 0x00, 0x03});
    // In these tags the C stands for the payload flag with a four-byte number, here 0xFFFFFFFF.
    // For the wide string that number counts units, so its size in bytes no longer fits 32 bits.
    // The list row has a valid empty list inside and fails while skipping the payload after it. FF
    // 7F is a count of 32767 with nothing behind it.
    const std::pair<const char*, std::string> rows[] = {
        {"string of 4 GiB", Bytes({0x01, 0x00, 0x01, 'S', 0xC2, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'})},
        {"wide string of 4 Gi units", Bytes({0x01, 0x00, 0x01, 'W', 0xC4, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0})},
        {"integer payload of 4 GiB", Bytes({0x01, 0x00, 0x01, 'I', 0xC1, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})},
        {"unknown payload of 4 GiB", Bytes({0x01, 0x00, 0x01, 'U', 0xC9, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"list payload of 4 GiB", Bytes({0x01, 0x00, 0x01, 'L', 0xC3, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})},
        {"count with no items", Bytes({0xFF, 0x7F})},
        {"name longer than the data", Bytes({0x01, 0x00, 0xFF, 'a', 'b'})},
        {"lists nested 100000 deep", deep},
    };
    for (const auto& [label, bytes] : rows)
        ExpectSyntaxError(bytes, label);
}

TEST(ParameterListBinary, FileStreamsAreBoundedByTheFileSize) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs at the same time from writing to one another's
    // file.
    fs::path dir = fs::temp_directory_path() / ("zv-paramlist-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto load = [&](const std::string& bytes) {
        // The output stream is a temporary that closes at the end of this statement. The data is
        // therefore in the file before the next line opens it for reading.
        std::ofstream(dir / "list.bin", std::ios::binary) << bytes;
        std::ifstream in(dir / "list.bin", std::ios::binary);
        TParameterList list;
        list.LoadFromStream(in);
        return DumpParameters(list);
    };
    TParameterList expected;
    BuildAllKinds(expected);
    // A complete file has to load as before, so the size bound must not turn away good data.
    EXPECT_EQ(load(kAllKinds), DumpParameters(expected));
    // A file that claims a 4 GiB text after a few bytes of it.
    EXPECT_THROW(load(Bytes({0x01, 0x00, 0x01, 'S', 0xC2, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'})),
                 EParameterListError);
    fs::remove_all(dir);
}

TEST(ParameterListBinary, NestingUpToTheLimitRoundTripsAndBeyondItIsRefused) {
    TParameterList list;
    // The innermost list gets an item, so the comparison below reaches down to the deepest level.
    NestLists(list, MaxParameterListDepth)->SetInteger("x", 1);
    std::string bytes = Save(list);
    TParameterList back;
    std::istringstream in(bytes);
    back.LoadFromStream(in);
    EXPECT_EQ(DumpParameters(back), DumpParameters(list));

    // One level more: the writer refuses, the reader of such bytes too.
    TParameterList tooDeep;
    NestLists(tooDeep, MaxParameterListDepth + 1);
    std::ostringstream out;
    EXPECT_THROW(tooDeep.SaveToStream(out), EParameterListError);
    // The depth is checked before the first byte goes out. A writer that found out on the way down
    // would leave part of a list in the stream.
    EXPECT_TRUE(out.str().empty());
    std::string crafted;
    // The loop includes the limit itself and so makes one level more than allowed. The last list
    // still needs its own count, which the 00 00 added afterwards supplies.
    for (int i = 0; i <= MaxParameterListDepth; ++i)
        crafted += Bytes({0x01, 0x00, 0x00, 0x03});
    crafted += Bytes({0x00, 0x00});
    ExpectSyntaxError(crafted, "one level too deep");
    // Dropping the first four bytes removes the outermost level. That these bytes load shows that
    // the depth, and not a broken form, caused the error above.
    EXPECT_NO_THROW(LoadDump(crafted.substr(4))); // the same bytes one level less deep
}

TEST(ParameterListBinary, ListsTooLongForTheCountAreRefusedAndNothingIsWritten) {
    // All items share one name. Add allows duplicates, while SetInteger would keep changing the
    // first.
    auto fill = [](TParameterList& list, int n) {
        for (int i = 0; i < n; ++i)
            list.Add(std::make_unique<TValueParameter>("i", i));
    };
    // The largest count the form holds round-trips.
    TParameterList largest;
    // The count is read as a signed 16-bit number, so one item more would come back as a negative
    // count, which loads as an empty list.
    fill(largest, MaxBinaryListCount);
    std::string bytes = Save(largest);
    TParameterList back;
    std::istringstream in(bytes);
    back.LoadFromStream(in);
    // Fatal, because the next line takes the last item by index.
    ASSERT_EQ(back.Count(), MaxBinaryListCount);
    EXPECT_EQ(back.GetItem(MaxBinaryListCount - 1)->Name, "i");

    TParameterList top;
    fill(top, MaxBinaryListCount + 1);
    TParameterList nested;
    // Comes before the oversized nested list. A writer that checked each count just on reaching it
    // would have written this item already, and the empty-output check below would fail.
    nested.SetString("before", "x");
    auto sub = std::make_unique<TListParameter>("big");
    fill(sub->List, 65536); // its low 16 bits would read as an empty list
    nested.Add(std::move(sub));
    for (TParameterList* list : {&top, &nested}) {
        std::ostringstream out;
        try {
            list->SaveToStream(out);
            ADD_FAILURE() << "no exception";
        } catch (const EParameterListError& e) {
            // The message has to name the limit, so a user can tell a list that is too long from
            // damaged data.
            EXPECT_NE(std::string(e.what()).find("32767"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(out.str().empty());
    }
}

TEST(ParameterListBinary, NamesLongerThan255BytesAreRefusedAndNothingIsWritten) {
    TParameterList ok;
    ok.SetInteger(std::string(255, 'n'), 1);
    // The parts are the count, the length byte, the name, and then the tag 11 with the one-byte
    // value 1. A length of 255 is the most that one byte holds.
    EXPECT_EQ(Save(ok).size(), 2u + 1 + 255 + 2);

    TParameterList list;
    list.SetInteger("fine", 1);
    // The bad name sits in a nested list behind a good item, so nothing is written only if names
    // are checked through all levels beforehand.
    NestLists(list, 1)->SetInteger(std::string(256, 'n'), 1);
    std::ostringstream out;
    try {
        list.SaveToStream(out);
        ADD_FAILURE() << "no exception";
    } catch (const EParameterListError& e) {
        EXPECT_STREQ(e.what(), "Syntax Error");
    }
    EXPECT_TRUE(out.str().empty());
}

TEST(ParameterListBinary, WriteFailureIsReported) {
    TParameterList list;
    list.SetInteger("a", 1);
    std::ostringstream out;
    // A stream in this state drops output without throwing, as stream exceptions are off by
    // default. The writer has to look at the stream state itself to report the loss.
    out.setstate(std::ios::badbit);
    EXPECT_THROW(list.SaveToStream(out), EParameterListError);
}

// The primitives write bare values without tags, so the reads below have to follow the order of
// the writes exactly. Negative numbers are in two's complement: -2 in 16 bits is 0xFFFE, written
// as FE FF.
TEST(StreamPrimitives, FixedWidthsAreLittleEndian) {
    std::ostringstream out;
    WriteStreamByte(out, 0xAB);
    WriteStreamSmallInt(out, -2);
    WriteStreamWord(out, 0x1234);
    WriteStreamLongInt(out, -3);
    WriteStreamLongWord(out, 0x89ABCDEF);
    WriteStreamInt64(out, 0x0102030405060708);
    WriteStreamShortString(out, "hi");
    WriteStreamLongString(out, "yo");
    // clang-format off
    const std::string expected = Bytes({
        0xAB,                                           // byte
        0xFE, 0xFF,                                     // small int -2
        0x34, 0x12,                                     // word
        0xFD, 0xFF, 0xFF, 0xFF,                         // long int -3
        0xEF, 0xCD, 0xAB, 0x89,                         // long word
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // int64, low double word first
        0x02, 'h', 'i',                                 // short string
        0x02, 0x00, 'y', 'o',                           // long string
    });
    // clang-format on
    ASSERT_EQ(out.str(), expected);

    // Reads the expected bytes instead of the written ones, which keeps the check of the readers
    // independent of the writers.
    std::istringstream in(expected);
    EXPECT_EQ(ReadStreamByte(in), 0xAB);
    EXPECT_EQ(ReadStreamSmallInt(in), -2);
    EXPECT_EQ(ReadStreamWord(in), 0x1234);
    EXPECT_EQ(ReadStreamLongInt(in), -3);
    // 0x89ABCDEF has its top bit set, so a reader that went through a signed type could not return
    // it unchanged.
    EXPECT_EQ(ReadStreamLongWord(in), 0x89ABCDEFu);
    EXPECT_EQ(ReadStreamInt64(in), 0x0102030405060708);
    EXPECT_EQ(ReadStreamShortString(in), "hi");
    EXPECT_EQ(ReadStreamLongString(in), "yo");
}

TEST(StreamPrimitives, ShortReadsAreSyntaxErrors) {
    const std::pair<size_t, std::function<void(std::istream&)>> rows[] = {
        {1, [](std::istream& s) { ReadStreamByte(s); }},
        {2, [](std::istream& s) { ReadStreamSmallInt(s); }},
        {2, [](std::istream& s) { ReadStreamWord(s); }},
        {4, [](std::istream& s) { ReadStreamLongInt(s); }},
        {4, [](std::istream& s) { ReadStreamLongWord(s); }},
        {8, [](std::istream& s) { ReadStreamInt64(s); }},
    };
    for (const auto& [size, read] : rows) {
        // One byte less than the width asked for; for the single byte this is an empty stream.
        std::istringstream in(std::string(size - 1, 'x'));
        try {
            read(in);
            ADD_FAILURE() << "no exception for width " << size;
        } catch (const EParameterListError& e) {
            EXPECT_STREQ(e.what(), "Syntax Error");
        }
    }
    // In order: a short string that claims 3 bytes and has 2, a long string that claims 3 and has
    // 1, a marker with half of its 32-bit length, and a marker with a length of 0xFFFFFFFF
    // followed by one byte.
    const std::string strings[] = {Bytes({0x03, 'a', 'b'}), Bytes({0x03, 0x00, 'a'}),
                                   Bytes({0xFF, 0xFF, 0x00, 0x00}),
                                   Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})};
    for (size_t i = 0; i < std::size(strings); ++i) {
        SCOPED_TRACE(i);
        std::istringstream in(strings[i]);
        // Just the first entry has the one-byte length. The others start with the 16-bit length or
        // the FFFF marker and need the long reader.
        auto read = i == 0 ? ReadStreamShortString : ReadStreamLongString;
        EXPECT_THROW(read(in), EParameterListError);
        // A fresh stream over the same bytes, since the first read has used up the other one.
        TUnseekableBuf buf(strings[i]);
        std::istream unseekable(&buf);
        EXPECT_THROW(read(unseekable), EParameterListError);
    }
}

TEST(StreamPrimitives, TextLengthLimits) {
    std::ostringstream tooLong;
    // One byte of length ends at 255. The text is refused instead of being cut, and its length
    // byte is not written either.
    EXPECT_THROW(WriteStreamShortString(tooLong, std::string(256, 'a')), EParameterListError);
    EXPECT_TRUE(tooLong.str().empty());

    // Up to 32767 bytes keep the 16-bit length; longer texts are marked by
    // FFFF and a 32-bit length.
    const std::pair<size_t, std::string> rows[] = {
        {0, Bytes({0x00, 0x00})},
        {32767, Bytes({0xFF, 0x7F})},
        {32768, Bytes({0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00})},
        {70000, Bytes({0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    // The sizes sit on both sides of the switch. 32767 is 0x7FFF and is written as FF 7F; 32768
    // gets the marker and then 00 80 00 00. A plain length stops at 0x7FFF, so it cannot be
    // mistaken for the marker.
    for (const auto& [size, head] : rows) {
        SCOPED_TRACE(size);
        std::string text(size, 'q');
        std::ostringstream out;
        WriteStreamLongString(out, text);
        EXPECT_EQ(out.str(), head + text);
        std::istringstream in(out.str());
        EXPECT_EQ(ReadStreamLongString(in), text);
    }
}

// Lookups ignore letter case and go by both name and kind. An item of another kind is treated like
// a missing one, so the getters do not convert: a string asked for as an integer gives 0 or the
// caller's default.
TEST(ParameterList, LookupsByName) {
    TParameterList list;
    list.SetString("ProjName", "zv");
    list.SetInteger("Count", 3);
    list.Add(std::make_unique<TWideStringParameter>("Wide", u"w"));
    auto sub = std::make_unique<TListParameter>("Sub");
    sub->List.SetInteger("inner", 9);
    list.Add(std::move(sub));
    list.SetString("projname", "second"); // updates the first, case-insensitively

    EXPECT_EQ(list.IndexOfName("projname"), 0);
    EXPECT_EQ(list.IndexOfName("PROJNAME"), 0);
    EXPECT_EQ(list.IndexOfName("missing"), -1);
    // The setter with the other spelling changed this item. Had it added a second one, the lookup
    // would still find "zv" first.
    EXPECT_EQ(list.GetString("ProjName"), "second");
    EXPECT_EQ(list.GetInteger("count"), 3);
    EXPECT_EQ(list.GetWideString("wide"), u"w");
    // Fatal, because the next line uses the pointer.
    ASSERT_NE(list.GetList("sub"), nullptr);
    EXPECT_EQ(list.GetList("sub")->GetInteger("inner"), 9);

    // Another kind or absent: zero, empty, nil or the caller's default.
    EXPECT_EQ(list.GetInteger("ProjName"), 0);
    EXPECT_EQ(list.GetIntegerDef("ProjName", 7), 7);
    EXPECT_EQ(list.GetIntegerDef("missing", -4), -4);
    EXPECT_EQ(list.GetString("Count"), "");
    EXPECT_EQ(list.GetStringDef("Count", "d"), "d");
    EXPECT_EQ(list.GetWideString("Count"), u"");
    EXPECT_EQ(list.GetList("Count"), nullptr);

    // Duplicates are allowed; lookups find the first.
    list.Add(std::make_unique<TValueParameter>("count", 99));
    // The new item has the same name in another case but stands later, so it stays hidden behind
    // the first.
    EXPECT_EQ(list.GetInteger("Count"), 3);
}

// Setting a value can move an item: with another kind the old item goes and a new one is added at
// the end. Indexes taken before such a call may then point to other items; here "A" moves from 0
// to 2 and "B" from 1 to 0.
TEST(ParameterList, SettersReplaceItemsOfAnotherKindAtTheEnd) {
    TParameterList list;
    list.SetInteger("A", 1);
    list.SetString("B", "b");
    list.SetInteger("C", 3);

    list.SetInteger("a", 10); // same kind: in place
    EXPECT_EQ(DumpParameters(list), "[A:int=10; B:str=\"b\"; C:int=3]");
    list.SetString("A", "now text"); // other kind: removed, appended at the end
    EXPECT_EQ(DumpParameters(list), "[B:str=\"b\"; C:int=3; A:str=\"now text\"]");
    list.SetInteger("B", 2);
    EXPECT_EQ(DumpParameters(list), "[C:int=3; A:str=\"now text\"; B:int=2]");
}

TEST(ParameterList, EditingByIndex) {
    TParameterList list;
    EXPECT_EQ(list.Add(std::make_unique<TValueParameter>("a", 1)), 0);
    EXPECT_EQ(list.Add(std::make_unique<TValueParameter>("c", 3)), 1);
    // Inserts before the item now at index 1, so "c" moves to index 2.
    list.Insert(1, std::make_unique<TValueParameter>("b", 2));
    // An index equal to the count is allowed and appends. The insert at 5 further down is beyond
    // the count of 3 and throws.
    list.Insert(3, std::make_unique<TValueParameter>("d", 4));
    EXPECT_EQ(DumpParameters(list), "[a:int=1; b:int=2; c:int=3; d:int=4]");
    list.Delete(0);
    EXPECT_EQ(list.GetItem(0)->Name, "b");
    // After the deletion three items remain, so 0 to 2 are the valid indexes.
    EXPECT_THROW(list.GetItem(3), EParameterListError);
    EXPECT_THROW(list.GetItem(-1), EParameterListError);
    EXPECT_THROW(list.Delete(3), EParameterListError);
    EXPECT_THROW(list.Insert(5, std::make_unique<TParameter>("x")), EParameterListError);
    EXPECT_THROW(list.Add(nullptr), EParameterListError);
    // None of the refused calls changed the number of items.
    EXPECT_EQ(list.Count(), 3);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(ParameterList, AssignCopiesDeeplyWithoutBaseItems) {
    TParameterList source;
    BuildAllKinds(source);
    TParameterList copy;
    // Must be gone afterwards: Assign replaces the content, unlike loading from a stream, which
    // appends.
    copy.SetString("gone", "x");
    copy.Assign(source);

    TParameterList expected;
    BuildAllKinds(expected);
    // Items of the base kind are not copied, so "Old" is taken out of the expected list.
    expected.Delete(expected.IndexOfName("Old"));
    EXPECT_EQ(DumpParameters(copy), DumpParameters(expected));

    // The copy owns its own nested lists.
    source.GetList("Sub")->SetInteger("k", 1);
    // The nested list in the source was just set to 1. A copy that shared it would show 1 here as
    // well.
    EXPECT_EQ(copy.GetList("Sub")->GetInteger("k"), 256);
    // Assigning a list to itself must keep the items; clearing the target before copying would
    // lose them.
    copy.Assign(copy);
    EXPECT_EQ(DumpParameters(copy), DumpParameters(expected));
}

namespace {

// "A=1 B=2": integer items in order.
void FillIntegers(TParameterList& list, const std::string& spec) {
    // Words are split at blanks, and each must hold "=" and a number, or std::stoi throws. An
    // empty text adds nothing.
    std::istringstream in(spec);
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        // Uses Add and not SetInteger, so "X=1 X=2" gives two items with the same name.
        list.Add(std::make_unique<TValueParameter>(word.substr(0, eq), std::stoi(word.substr(eq + 1))));
    }
}

// Gives back the form that FillIntegers reads, so expected results can be written as plain text.
// The cast is unchecked: each item must be a TValueParameter.
std::string IntegersOf(const TParameterList& list) {
    std::string out;
    for (const auto& item : list.Items)
        out += (out.empty() ? "" : " ") + item->Name + "=" +
               std::to_string(static_cast<const TValueParameter*>(item.get())->Value);
    return out;
}

} // namespace

// An item that ours left as in base follows theirs, including a deletion. An item that ours
// changed, added or deleted follows ours, even if theirs changed or deleted it too. Items compare
// by name without case, but a new spelling counts as a change.
TEST(ParameterListMerge, ChangesOfThisProcessGoOntoTheFileAsAnotherLeftIt) {
    struct Case {
        const char* what;
        const char* base;
        const char* ours;
        const char* theirs;
        const char* merged;
    };
    // Traced for "ours reorders": ours moved C to the front, so the order is C, A, B. B is
    // unchanged in ours and takes 5 from theirs. D is new in theirs and stands after C there, so
    // it follows C here too, giving C=3 D=4 A=1 B=5. With duplicates the second X is paired with
    // the second X: 2 became 3 in ours, so 3 stays.
    const Case cases[] = {
        {"both add", "A=1", "A=1 C=3", "A=1 D=4", "A=1 C=3 D=4"},
        {"ours renames in place", "A=1 B=2 C=3", "A=1 Z=2 C=3", "A=1 B=2 C=3 D=4", "A=1 Z=2 C=3 D=4"},
        {"ours adds first", "A=1", "N=5 A=1", "A=1 D=4", "N=5 A=1 D=4"},
        {"each changes its own", "A=1 B=2", "A=9 B=2", "A=1 B=8", "A=9 B=8"},
        {"ours deletes", "A=1 B=2", "B=2", "A=1 B=2", "B=2"},
        {"theirs deletes", "A=1 B=2", "A=1 B=2", "B=2", "B=2"},
        {"both change one: ours is written last", "A=1", "A=9", "A=7", "A=9"},
        {"ours deletes what theirs changed", "A=1 B=2", "B=2", "A=7 B=2", "B=2"},
        {"theirs deletes what ours changed", "A=1 B=2", "A=9 B=2", "B=2", "A=9 B=2"},
        {"ours reorders", "A=1 B=2 C=3", "C=3 A=1 B=2", "A=1 B=5 C=3 D=4", "C=3 D=4 A=1 B=5"},
        {"ours reorders, theirs deletes", "A=1 B=2 C=3", "C=3 B=2 A=1", "A=1 B=2", "B=2 A=1"},
        {"names ignore case, a new case is a change", "a=1 B=2", "A=1 B=2", "a=1 b=2", "A=1 b=2"},
        {"duplicates match in order", "X=1 X=2", "X=1 X=3", "X=1 X=2 Y=5", "X=1 X=3 Y=5"},
        {"nothing changed here", "A=1", "A=1", "A=1 B=2", "A=1 B=2"},
        {"no file before", "", "A=1", "", "A=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TParameterList base, ours, theirs, merged;
        FillIntegers(base, c.base);
        FillIntegers(ours, c.ours);
        FillIntegers(theirs, c.theirs);
        // The target starts with an item of its own. The merge has to replace it, or each result
        // would begin with "Old=0".
        FillIntegers(merged, "Old=0");
        MergeParameterListChanges(base, ours, theirs, merged);
        // Compares the text of the whole list, so the order of the items is checked along with
        // their values.
        EXPECT_EQ(IntegersOf(merged), c.merged);
    }
}

// A nested list takes part in the merge as one value: if ours still equals base, the list from
// theirs is taken, otherwise the one from ours.
TEST(ParameterListMerge, NestedListsAreComparedWhole) {
    auto session = [](const char* name, const char* folder) {
        auto item = std::make_unique<TListParameter>(name);
        item->List.SetString("1", folder);
        return item;
    };
    TParameterList base, ours, theirs, merged;
    base.Add(session("S", "/a"));
    ours.Add(session("S", "/a"));
    theirs.Add(session("S", "/b"));
    // Ours still has "/a" as in base, so the change to "/b" in theirs wins.
    MergeParameterListChanges(base, ours, theirs, merged);
    EXPECT_EQ(DumpParameters(merged), "[S:list[1:str=\"/b\"]]");
    ours.GetList("S")->SetString("1", "/c");
    // Now both differ from base and ours wins. The target still holds the first result, which this
    // merge replaces.
    MergeParameterListChanges(base, ours, theirs, merged);
    EXPECT_EQ(DumpParameters(merged), "[S:list[1:str=\"/c\"]]");
}
