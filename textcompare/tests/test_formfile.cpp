/*
 * Converts forms from their binary resource to text and back, and checks the text, the bytes and
 * the errors. FormBytes puts the binary together without using the converter, so both directions
 * are measured against bytes built independently. FormResourceToText also reports flags about the
 * strings of the form, and a round trip has to hand them to FormTextToResource, which cannot learn
 * them from the text alone. Malformed input of either form must end in an EZVException, for most
 * cases with an exact message.
 */
#include "zvClasses.h"
#include "zvExceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Builds the binary object stream of a form byte by byte.
class FormBytes {
public:
    FormBytes& Byte(uint8_t b) {
        data += static_cast<char>(b);
        return *this;
    }
    // Writes the lowest byte first: Le(300, 2) gives 2C 01. The size may be at most 8, the width
    // of the value.
    FormBytes& Le(uint64_t v, int size) {
        for (int i = 0; i < size; ++i)
            Byte(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The length goes into a single byte, so the string may have at most 255 bytes.
    FormBytes& Short(const std::string& s) {
        Byte(static_cast<uint8_t>(s.size()));
        data += s;
        return *this;
    }
    // Writes no length; where the format needs one, the caller puts it in front.
    FormBytes& Raw(const std::string& s) {
        data += s;
        return *this;
    }
    // The binary has the class before the name, the reverse of the text form "object Form1:
    // TForm1".
    FormBytes& Object(const std::string& cls, const std::string& name) { return Short(cls).Short(name); }
    FormBytes& Prop(const std::string& name) { return Short(name); }
    // The same zero byte closes a property list, a list of child objects, a value list or a
    // collection. An object therefore needs two of them, one after its properties and one after
    // its children, even if it has no children.
    FormBytes& End() { return Byte(0); }
    FormBytes& String(const std::string& s) { return Byte(6).Short(s); }

    // The resource around the stream: header, then "TPF0" and the objects.
    std::string Resource(const std::string& name) const {
        std::string stream = "TPF0" + data;
        FormBytes r;
        // The resource name ends with a zero byte instead of having a length, and the four-byte
        // size counts "TPF0" along with the objects.
        r.Byte(0xFF).Le(10, 2).Raw(name).Byte(0).Le(0x1030, 2).Le(stream.size(), 4).Raw(stream);
        return r.data;
    }

    std::string data;
};

// Bytes from their hexadecimal text.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    // Takes two digits at a time, so "ff0a" gives the bytes FF and 0A. A single digit left at the
    // end is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The converter ends its lines with CR LF, so expected texts are built the same way.
std::string Text(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}

TEST(FormFile, ValuesAsTheirText) {
    // Longer than one line of text takes: it is split into 64 and 36 characters, joined with "+".
    const std::string hundred(100, 'x');
    std::string forty;
    // The bytes 0 to 39 fill one line of 32 and leave 8 for a second, which shows where the
    // closing brace goes.
    for (int i = 0; i < 40; ++i)
        forty += static_cast<char>(i);
    // The byte before each value is its kind, and the kind sets the width. Kind 2 is one signed
    // byte, so 0xF5 reads as -11; kinds 3, 4 and 19 take two, four and eight bytes. Kinds 8, 9 and
    // 13 are complete by themselves. Kind 5 has an eight-byte mantissa and a two-byte exponent.
    FormBytes f;
    // A set ends with an empty name, not with a count. In the collection the first item has an
    // index, the bytes 2 and 3, shown as "[3]", and the second has none; each item closes its own
    // properties before the collection is closed. The title counts UTF-16 units, and 0x42F is the
    // 1071 of the text. The byte 0xF3 before the child, with the number after it, becomes
    // "inherited" and "[1]".
    f.Object("TForm1", "Form1")
        .Prop("Caption")
        .String("It's")
        .Prop("Hint")
        .String(hundred)
        .Prop("Data")
        .Byte(10)
        .Le(40, 4)
        .Raw(forty)
        .Prop("Tag")
        .Byte(2)
        .Byte(0xF5)
        .Prop("Width")
        .Byte(3)
        .Le(300, 2)
        .Prop("Big")
        .Byte(4)
        .Le(70000, 4)
        .Prop("Huge")
        .Byte(19)
        .Le(5000000000ULL, 8)
        .Prop("Ratio")
        .Byte(5)
        .Le(0xC000000000000000ULL, 8)
        .Le(0x3FFF, 2) // 1.5
        .Prop("Visible")
        .Byte(8)
        .Prop("Enabled")
        .Byte(9)
        .Prop("PopupMenu")
        .Byte(13)
        .Prop("Align")
        .Byte(7)
        .Short("alClient")
        .Prop("Anchors")
        .Byte(11)
        .Short("akLeft")
        .Short("akTop")
        .Short("")
        .Prop("Lines.Strings")
        .Byte(1)
        .String("a")
        .String("")
        .Byte(0)
        .Prop("Columns")
        .Byte(14)
        .Byte(2)
        .Byte(3)
        .Byte(1)
        .Prop("Width")
        .Byte(2)
        .Byte(64)
        .End()
        .Byte(1)
        .Prop("Width")
        .Byte(2)
        .Byte(1)
        .End()
        .End()
        .Prop("Title")
        .Byte(18)
        .Le(2, 4)
        .Le('A', 2)
        .Le(0x42F, 2)
        .End()
        .Byte(0xF3)
        .Byte(2)
        .Byte(1)
        .Object("TButton", "OK")
        .End()
        .End()
        .End();
    // Starts with bits set, so the check below shows that the call overwrites the flags and does
    // not just add to them.
    uint8_t flags = 0xEE;
    // The resource name does not appear in the text. On the way back it has to come from the class
    // name in capitals, or the bytes compared at the end would differ.
    const std::string text = FormResourceToText(f.Resource("TFORM1"), flags);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(text, Text({"object Form1: TForm1",
                          "  Caption = 'It'#39's'",
                          "  Hint = ",
                          "    'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' +",
                          "    'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'",
                          "  Data = {",
                          "    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
                          "    2021222324252627}",
                          "  Tag = -11",
                          "  Width = 300",
                          "  Big = 70000",
                          "  Huge = 5000000000",
                          "  Ratio = 1.500000000000000000",
                          "  Visible = False",
                          "  Enabled = True",
                          "  PopupMenu = nil",
                          "  Align = alClient",
                          "  Anchors = [akLeft, akTop]",
                          "  Lines.Strings = (",
                          "    'a'",
                          "    '')",
                          "  Columns = <",
                          "    item [3]",
                          "      Width = 64",
                          "    end",
                          "    item",
                          "      Width = 1",
                          "    end>",
                          "  Title = 'A'#1071",
                          "  inherited OK: TButton [1]",
                          "  end",
                          "end"}));

    // And back: the same bytes.
    EXPECT_EQ(FormTextToResource(text, flags), f.Resource("TFORM1"));
}

TEST(FormFile, SingleCurrencyAndDateKeepTheirKinds) {
    FormBytes f;
    // The letter after a number keeps its kind: without it, 1.5 would be read back as the ten-byte
    // kind 5. The currency value is stored as a whole number of ten-thousandths, so 12345 is
    // 1.2345.
    f.Object("TForm1", "Form1")
        .Prop("S")
        .Byte(15)
        .Le(0x3FC00000, 4) // 1.5f
        .Prop("C")
        .Byte(16)
        .Le(12345, 8)
        .Prop("D")
        .Byte(17)
        .Le(0x4000000000000000ULL, 8) // 2.0
        .End()
        .End();
    uint8_t flags = 0;
    const std::string text = FormResourceToText(f.Resource("TFORM1"), flags);
    EXPECT_EQ(text, Text({"object Form1: TForm1", "  S = 1.5s", "  C = 1.2345c", "  D = 2d", "end"}));
    EXPECT_EQ(FormTextToResource(text, flags), f.Resource("TFORM1"));
}

TEST(FormFile, StringEncodingsOfTheFileAreKept) {
    // A form with UTF-8 values: read back with them.
    FormBytes utf8;
    // Kind 20 counts bytes, not characters: the three bytes are two characters, written as #233
    // and 't'. One such string is enough to set the flag for the whole form, although Name2 is an
    // 8-bit string.
    utf8.Object("TForm1", "Form1")
        .Prop("Caption")
        .Byte(20)
        .Le(3, 4)
        .Raw("\xC3\xA9t")
        .Prop("Name2")
        .String("ab")
        .End()
        .End();
    uint8_t flags = 0;
    const std::string text = FormResourceToText(utf8.Resource("TFORM1"), flags);
    EXPECT_EQ(flags, ffUTF8Strings);
    EXPECT_EQ(text, Text({"object Form1: TForm1", "  Caption = #233't'", "  Name2 = 'ab'", "end"}));
    EXPECT_EQ(FormTextToResource(text, flags), utf8.Resource("TFORM1"));

    // An 8-bit string that is not UTF-8 in such a form comes back byte for byte.
    FormBytes mixed;
    // The byte A4 after "x" does not form a UTF-8 character, so B cannot be carried as UTF-8 and
    // has to keep its raw byte.
    mixed.Object("TForm1", "Form1")
        .Prop("A")
        .Byte(20)
        .Le(2, 4)
        .Raw("\xC3\xA9")
        .Prop("B")
        .String("x\xA4")
        .End()
        .End();
    const std::string mixedText = FormResourceToText(mixed.Resource("TFORM1"), flags);
    EXPECT_EQ(flags, ffUTF8Strings);
    EXPECT_EQ(FormTextToResource(mixedText, flags), mixed.Resource("TFORM1"));

    // Without them, a short 8-bit string stays one and a long one stays long.
    FormBytes plain;
    // Kind 6 has a one-byte length and ends at 255, so the string of 300 bytes needs kind 12 with
    // its four-byte length. The way back has to choose between them by length.
    plain.Object("TForm1", "Form1")
        .Prop("A")
        .String("\xE9")
        .Prop("B")
        .Byte(12)
        .Le(300, 4)
        .Raw(std::string(300, 'q'))
        .End()
        .End();
    // The variable still holds ffUTF8Strings from the form before, so the 0 checked below shows
    // that the flag is cleared for a form without such strings.
    const std::string plainText = FormResourceToText(plain.Resource("TFORM1"), flags);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(FormTextToResource(plainText, flags), plain.Resource("TFORM1"));
}

// UTF-16 strings may hold a surrogate without its partner, which no UTF-8
// text can: such a string keeps its units through the text and back, also in
// a form whose other strings are UTF-8.
TEST(FormFile, AWideStringWithALoneSurrogateComesBackUnchanged) {
    // The codes in the text are the units in decimal: 0xD800 is 55296 and 0xDC00 is 56320. In the
    // last row even the whole pair is written as two unit codes, because a lone unit elsewhere in
    // the string puts all of it into this form.
    const struct {
        const char* what;
        std::vector<uint16_t> units;
        const char* text;
    } rows[] = {
        {"high surrogate alone", {'a', 0xD800, 'b'}, "'a'#55296'b'"},
        {"low surrogate alone", {0xDC00}, "#56320"},
        {"high surrogate last", {'x', 0xDBFF}, "'x'#56319"},
        {"pair the wrong way round", {0xDC00, 0xD800}, "#56320#55296"},
        {"a lone one beside a whole pair", {0xD83D, 0xDE00, 0xD83D}, "#55357#56832#55357"},
    };
    for (const auto& row : rows) {
        // Both kinds of form are tried because the flag must not turn the wide string into a UTF-8
        // one on the way back.
        for (bool utf8Form : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (utf8Form ? ", form with UTF-8 strings" : ""));
            FormBytes f;
            // The length is the number of 16-bit units, not of bytes.
            f.Object("TForm1", "Form1").Prop("Caption").Byte(18).Le(row.units.size(), 4);
            for (uint16_t u : row.units)
                f.Le(u, 2);
            // A second property of kind 20 is what makes this a form with UTF-8 strings.
            if (utf8Form) f.Prop("Hint").Byte(20).Le(2, 4).Raw("\xC3\xA9");
            f.End().End();
            const std::string binary = f.Resource("TFORM1");
            uint8_t flags = 0;
            const std::string text = FormResourceToText(binary, flags);
            // The search includes the start and the end of the line, so a longer or differently
            // split value does not pass.
            EXPECT_NE(text.find(std::string("  Caption = ") + row.text + "\r\n"), std::string::npos) << text;
            const std::string back = FormTextToResource(text, flags);
            EXPECT_EQ(back, binary);
            uint8_t again = 0;
            // Reading the rebuilt bytes once more has to give the same text, so repeated
            // conversions do not drift.
            EXPECT_EQ(FormResourceToText(back, again), text);
        }
    }
}

// The text form tells 8-bit strings (raw bytes between apostrophes) from
// UTF-16 and UTF-8 ones (characters above 127 as "#" codes), so each comes
// back as the kind it was and an unchanged value keeps its bytes.
TEST(FormFile, EachKindOfStringComesBackAsTheKindItWas) {
    FormBytes wide;
    // One unit, 0xE9, would also fit into an 8-bit string. Only its form as "#233" tells the way
    // back to write kind 18 again.
    wide.Object("TForm1", "Form1").Prop("Caption").Byte(18).Le(1, 4).Le(0xE9, 2).End().End();
    FormBytes utf8Form;
    // The first string holds bytes that are UTF-8 but is of the 8-bit kind, so they stand raw
    // between the apostrophes, and only the control byte becomes "#1". B is there to set the flag.
    utf8Form.Object("TForm1", "Form1")
        .Prop("A")
        .String("\xD0\xAF\x01")
        .Prop("B")
        .Byte(20)
        .Le(2, 4)
        .Raw("\xC3\xA9")
        .End()
        .End();
    const struct {
        const char* what;
        std::string binary;
        const char* line;
    } rows[] = {
        {"a UTF-16 string of a character below 256", wide.Resource("TFORM1"), "  Caption = #233\r\n"},
        {"an 8-bit string of UTF-8 bytes in a form with UTF-8 strings", utf8Form.Resource("TFORM1"),
         "  A = '\xD0\xAF'#1\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        uint8_t flags = 0;
        const std::string text = FormResourceToText(row.binary, flags);
        EXPECT_NE(text.find(row.line), std::string::npos) << text;
        // The flags of this very form go back in; those of another could change the kind chosen
        // for its strings.
        EXPECT_EQ(FormTextToResource(text, flags), row.binary);
    }

    // A form the fuzzer made: control characters and UTF-8 bytes in 8-bit
    // strings of a form with UTF-8 strings. Its text reads back to itself.
    const std::string found = FromHex(
        "ff0a0054464f524d31003010af000000545046300654466f726d3105466f726d310743617074696f6e06044974a7730d"
        "4c696e65732e537472696e67730106110000730d4c696e65732e53748e9e6e67730106116114020011610000d0af0004"
        "012774610a0300611402000000d0af0004012774610a030000000001ff0000002e616b546f700007436f466c756d6e73"
        "0e020101055769647468ffff3d3d3d3d3d3d3d3d3d3d3d3d3dc3c43d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d30"
        "3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3dffffffffff10d430000000000000014411000000000000084000f3020007"
        "54427574746f6e024f3d3dc300");
    uint8_t flags = 0;
    const std::string text = FormResourceToText(found, flags);
    EXPECT_EQ(flags, ffUTF8Strings);
    uint8_t again = 0;
    // Only the text is compared, not the bytes: input this irregular may be written back in
    // another binary form, but the text read from that must be the same.
    EXPECT_EQ(FormResourceToText(FormTextToResource(text, flags), again), text);
}

TEST(FormFile, MalformedBinaryIsRefused) {
    FormBytes good;
    // Has a string, a list and both closing bytes, so that the cuts below fall inside each of
    // these.
    good.Object("TForm1", "Form1")
        .Prop("Caption")
        .String("hello")
        .Prop("List")
        .Byte(1)
        .Byte(2)
        .Byte(1)
        .Byte(0)
        .End()
        .End();
    const std::string resource = good.Resource("TFORM1");

    // Cut anywhere, it is refused, never read past its end.
    for (size_t n = 0; n < resource.size(); ++n) {
        uint8_t flags = 0;
        // The lengths run from 0, the empty input, to one byte short of the whole, which is left
        // out because it is valid. The length is printed when a cut is accepted.
        EXPECT_THROW(FormResourceToText(resource.substr(0, n), flags), EZVException) << n;
    }

    // Each byte opens one more list inside the last. The reader must stop at a depth of its own,
    // since following all 100000 levels could use up the stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += '\x01';
    // Each resource breaks one rule. The lengths are chosen for their arithmetic: 0xFFFFFFFF is -1
    // as a signed number, and 0x40000000 UTF-16 units are 0x80000000 bytes, more than a signed
    // 32-bit size can hold. The unknown value kind is the one case whose message names the
    // component, the property and the code.
    struct Case {
        const char* name;
        std::string resource;
        const char* message;
    } cases[] = {
        {"not a resource", "\xFE\x0A" + resource.substr(2), "Invalid stream format"},
        {"no signature", FormBytes().Byte(0xFF).Le(10, 2).Byte(0).Le(0, 2).Le(4, 4).Raw("TPF1").data,
         "Invalid stream format"},
        {"stream size beyond the data",
         FormBytes().Byte(0xFF).Le(10, 2).Byte(0).Le(0, 2).Le(99999, 4).Raw("TPF0").data,
         "Invalid stream format"},
        {"long string beyond the data",
         FormBytes().Object("T", "F").Prop("P").Byte(12).Le(0x7FFFFFFF, 4).Raw("ab").Resource("T"),
         "Invalid stream format"},
        {"negative length", FormBytes().Object("T", "F").Prop("P").Byte(10).Le(0xFFFFFFFF, 4).Resource("T"),
         "Invalid stream format"},
        {"wide string beyond the data",
         FormBytes().Object("T", "F").Prop("P").Byte(18).Le(0x40000000, 4).Raw("ab").Resource("T"),
         "Invalid stream format"},
        {"lists nested without end", FormBytes().Object("T", "F").Prop("P").Raw(deep).Resource("T"),
         "Invalid stream format"},
        // Names stand in the text as they are: only names that read back as names.
        {"set element with a control byte",
         FormBytes()
             .Object("T", "F")
             .Prop("P")
             .Byte(11)
             .Short(std::string("ac\0", 3))
             .Short("")
             .End()
             .End()
             .Resource("T"),
         "Invalid stream format"},
        {"class name that is a number", FormBytes().Object("9T", "F").End().End().Resource("T"),
         "Invalid stream format"},
        {"property name with a blank",
         FormBytes().Object("T", "F").Prop("a b").Byte(8).End().End().Resource("T"), "Invalid stream format"},
        {"unknown value code",
         FormBytes().Object("TForm1", "Form1").Prop("Caption").Byte(23).End().End().Resource("T"),
         "Error reading Form1.Caption: 23"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t flags = 0;
        try {
            FormResourceToText(c.resource, flags);
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const EZVException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(FormFile, MalformedTextIsRefused) {
    // The brackets all stand on the second line, so that is the line the message has to name.
    std::string deep = "object F: T\n  P = ";
    for (int i = 0; i < 100000; ++i)
        deep += '(';
    const std::string longName(70, 'N');
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"no object", "Caption = 'x'\n", "Line 1: 'object' expected"},
        {"bad value", "object F: T\n  P = ;\nend\n", "Line 2: Invalid property value"},
        {"no end", "object F: T\n  P = 1\n", "Line 3: Identifier expected"},
        {"unterminated string", "object F: T\n  P = 'abc\nend\n", "Line 2: Unterminated string"},
        {"odd binary", "object F: T\n  P = {ABC}\nend\n", "Line 2: Invalid binary value"},
        {"deep nesting", deep, "Line 2: Nesting too deep"},
        {"long class name", "object F: " + longName + "\nend\n",
         "Component name '" + longName + "' exceeds 64 character limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            FormTextToResource(c.text, 0);
            ADD_FAILURE() << "accepted";
        } catch (const EZVException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(FormFile, NumbersDoNotDependOnTheLocale) {
    // A decimal comma in the environment changes nothing.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the next setlocale call may overwrite the string that the pointer leads to.
    const std::string saved = old ? old : "C";
    // The locale holds for the whole process. If the system does not have this one, setlocale
    // returns null and leaves the numbers as they were.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::string text = "object F: T\n  R = 0.25\n  S = 2.5s\nend\n";
    uint8_t flags = 0;
    // Both directions run under the changed locale, so the reading of "0.25" and the writing of it
    // are covered by one round trip.
    const std::string back = FormResourceToText(FormTextToResource(text, 0), flags);
    // Put back before the check, so that neither it nor a later test runs with the decimal comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // The plain number is written with 18 decimals, while the one marked "s" keeps its short form.
    EXPECT_EQ(back, Text({"object F: T", "  R = 0.250000000000000000", "  S = 2.5s", "end"}));
}

} // namespace
