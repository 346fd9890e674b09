// FTP listing lines of each server style, read against a fixed "now".
#include "ftp_parse.h"

#include "zvUtils.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    SYSTEMTIME st;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(mo);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(mi);
    st.wSecond = static_cast<uint16_t>(s);
    FILETIME t;
    EXPECT_TRUE(SystemTimeToFileTime(st, t));
    return FileTimeToDateTime(t);
}

// A function, not a constant: the time helpers' own constants are not yet
// made while this file's statics are.
TDateTime Now() {
    return At(2026, 6, 15, 12, 0, 0);
}

enum TReader { List, Mlst };

struct TCase {
    const char* What;
    TReader Reader;
    std::string Line;
    bool Accepted;
    std::string Name = {};
    bool Cwd = false;
    bool Retr = false;
    int64_t Size = -1;
    TDateTime Time = 0;
};

TEST(FtpParse, LinesOfEachServerStyle) {
    const TCase cases[] = {
        {"unix folder, time, no year", List, "drwxr-xr-x   2 owner    group        4096 Mar  3 12:30 src",
         true, "src", true, false, 4096, At(2026, 3, 3, 12, 30)},
        {"unix day before month, with group", List,
         "-rw-r--r--   1 owner    group      123456 12 Mar 2004 a.txt", true, "a.txt", false, true, 123456,
         At(2004, 3, 12)},
        {"unix day before month, no group", List, "-rw-r--r--   1 owner      123456 12 Mar 2004 a.txt", true,
         "a.txt", false, true, 123456, At(2004, 3, 12)},
        {"unix 'folder' in place of links, owner, group", List, "drwxr-xr-x folder        0 Feb 17  1998 dir",
         true, "dir", true, false, 0, At(1998, 2, 17)},
        {"unix link", List, "lrwxrwxrwx 1 o g 7 Jan 5 2020 up -> ../x", true, "up -> ../x", true, true, 7,
         At(2020, 1, 5)},
        {"unix name with blanks", List, "-rw-r--r-- 1 o g 5 Jan 5 2020 two  blanks ", true, "two  blanks ",
         false, true, 5, At(2020, 1, 5)},
        {"unix seconds then year", List, "-rw-r--r-- 1 o g 5 Jan 5 01:02:03 2020 s", true, "s", false, true,
         5, At(2020, 1, 5, 1, 2, 3)},
        {"unix h:mm", List, "-rw-r--r-- 1 o g 5 Jan 5 1:02 s", true, "s", false, true, 5,
         At(2026, 1, 5, 1, 2)},
        {"french fevr. (Latin-1)", List, "-rw-r--r-- 1 o g 10 f\xE9vr. 17 2005 x", true, "x", false, true, 10,
         At(2005, 2, 17)},
        {"french fevr. (UTF-8)", List, "-rw-r--r-- 1 o g 10 f\xC3\xA9vr. 17 2005 x", true, "x", false, true,
         10, At(2005, 2, 17)},
        {"german MAR capitals (Latin-1)", List, "-rw-r--r-- 1 o g 10 M\xC4R 17 2005 x", true, "x", false,
         true, 10, At(2005, 3, 17)},
        {"german Mar (UTF-8)", List, "-rw-r--r-- 1 o g 10 M\xC3\xA4r 17 2005 x", true, "x", false, true, 10,
         At(2005, 3, 17)},
        {"french aout (UTF-8)", List, "-rw-r--r-- 1 o g 10 ao\xC3\xBBt 17 2005 x", true, "x", false, true, 10,
         At(2005, 8, 17)},
        {"sept. through the French table", List, "-rw-r--r-- 1 o g 10 sept. 17 2005 x", true, "x", false,
         true, 10, At(2005, 9, 17)},
        {"korean month and day signs", List, "-rw-r--r-- 1 o g 10 3\xEC\x9B\x94 5\xEC\x9D\xBC 2005 x", true,
         "x", false, true, 10, At(2005, 3, 5)},
        {"chinese month sign, day, time", List, "-rw-r--r-- 1 o g 10 3\xE6\x9C\x88 5 12:30 x", true, "x",
         false, true, 10, At(2026, 3, 5, 12, 30)},
        {"korean month and day in one token", List,
         "-rw-r--r-- 1 o g 10 12\xEC\x9B\x94" "25\xEC\x9D\xBC 12:30 x", true, "x", false, true, 10,
         At(2025, 12, 25, 12, 30)},
        {"signs lost to '?': month and day fields", List, "-rw-r--r-- 1 o g 10 3? 5? 2005 x", true, "x", false,
         true, 10, At(2005, 3, 5)},
        {"signs lost to '?': month and day in one token", List, "-rw-r--r-- 1 o g 10 12??25?? 2005 x", true,
         "x", false, true, 10, At(2005, 12, 25)},
        {"year, month and day in one token (UTF-8)", List,
         "-rw-r--r-- 1 o g 10 2004\xE5\xB9\xB4" "6\xE6\x9C\x88" "15\xE6\x97\xA5 x y", true, "x y", false, true,
         10, At(2004, 6, 15)},
        {"year, month and day lost to '?', then a time", List, "-rw-r--r-- 1 o g 10 2004?6?15? 09:05 x", true,
         "x", false, true, 10, At(2004, 6, 15, 9, 5)},
        {"a numbered group is not a date", List, "-rw-r--r-- 1 o 100 10 Jan 5 2005 x", true, "x", false, true,
         10, At(2005, 1, 5)},
        {"date after now goes a year back", List, "-rw-r--r-- 1 o g 1 Dec 20 10:00 late", true, "late", false,
         true, 1, At(2025, 12, 20, 10, 0)},
        {"date a day after now stays", List, "-rw-r--r-- 1 o g 1 Jun 16 10:00 soon", true, "soon", false,
         true, 1, At(2026, 6, 16, 10, 0)},
        {"unix truncated before the name", List, "drwxr-xr-x 2 owner group 4096 Mar  3 12:30", false},
        {"unix truncated at the month", List, "drwxr-xr-x 2 owner group 4096 Mar", false},
        {"unix bad time field", List, "-rw-r--r-- 1 o g 5 Jan 5 1x:02:0 s", false},
        {"ms-dos folder PM", List, "04-27-00  09:09PM       <DIR>          reports", true, "reports", true,
         false, -1, At(2000, 4, 27, 21, 9)},
        {"ms-dos file 12 AM", List, "04-27-99  12:15AM              1024 file.txt", true, "file.txt", false,
         true, 1024, At(1999, 4, 27, 0, 15)},
        {"ms-dos truncated", List, "04-27-99  12:15AM", false},
        {"eplf file", List, "+i8388621.48594,m825718503,r,s280,\tdjb.html", true, "djb.html", false, true,
         280, At(1996, 3, 1, 22, 15, 3)},
        {"eplf ten-digit time", List, "+m1000000000,/,\tdir", true, "dir", true, false, -1,
         At(2001, 9, 9, 1, 46, 40)},
        {"eplf without tab", List, "+r,s5", true, "", false, true, 5},
        {"quoted name", List, "04/27/2000 12:33:44   F VOL1 1024 'my file'", true, "my file", false, true,
         1024, At(2000, 4, 27, 12, 33, 44)},
        {"vms folder", List, "CORE.DIR;1          1  8-SEP-1996 16:09 [SYSTEM] (RWE,RWE,RE,RE)", true, "CORE",
         true, false, 512, At(1996, 9, 8, 16, 9)},
        {"vms file keeps its version", List, "00README.TXT;1      2 30-DEC-1996 17:44:05 [SYSTEM] (RWED,RE)",
         true, "00README.TXT;1", false, true, 1024, At(1996, 12, 30, 17, 44, 5)},
        {"vms without blank after the name", List, "README.TXT;1", false},
        {"no style", List, "total 42", false},
        {"one character", List, "d", false},
        {"mlsd file with blank in name", Mlst, "type=file;size=1024;modify=20050101120000; my file.txt", true,
         "my file.txt", false, true, 1024, At(2005, 1, 1, 12)},
        {"mlsd dir, facts any case", Mlst, "Type=DIR;Modify=20050101120000.123; sub", true, "sub", true,
         false, -1, At(2005, 1, 1, 12)},
        {"mlsd current folder", Mlst, "type=cdir;modify=20050101120000; .", false},
        {"mlsd parent folder", Mlst, "type=pdir; ..", false},
        {"mlsd link kind is neither", Mlst, "type=OS.unix=slink:/x; l", true, "l", false, false},
        {"mlsd bad modify and size", Mlst, "type=file;size=12x;modify=2005; f", true, "f", false, true, -1,
         0},
        {"mlsd folder with slash", Mlst, "type=dir; a/b", false},
        {"mlsd without blank", Mlst, "type=file;size=1", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TFtpParse fp;
        const bool ok = c.Reader == List ? ParseListLine(fp, c.Line, Now()) : ParseMLSTLine(fp, c.Line);
        ASSERT_EQ(ok, c.Accepted);
        if (!ok) continue;
        EXPECT_EQ(fp.Name, c.Name);
        EXPECT_EQ(fp.TryCwd, c.Cwd);
        EXPECT_EQ(fp.TryRetr, c.Retr);
        EXPECT_EQ(fp.Size, c.Size);
        EXPECT_NEAR(fp.ModTime, c.Time, 1.0 / 86400 / 2);
    }
}

TEST(FtpParse, MvsListings) {
    TMVSParser sets(2026);
    TFtpParse fp;
    EXPECT_FALSE(sets.ParseLine("Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", fp));
    EXPECT_EQ(sets.Mode, 1);
    ASSERT_TRUE(sets.ParseLine("WYNK01 3390   2019/03/14  1   15  FB      80  3120  PO  USER.CNTL", fp));
    EXPECT_EQ(fp.Name, "USER.CNTL");
    EXPECT_TRUE(fp.TryCwd);
    EXPECT_NEAR(fp.ModTime, At(2019, 3, 14), 1e-6);
    ASSERT_TRUE(sets.ParseLine("Migrated   USER.OLD", fp));
    EXPECT_TRUE(fp.TryRetr);
    EXPECT_FALSE(sets.ParseLine("GDG  USER.GDG", fp));
    EXPECT_THROW(sets.ParseLine("WYNK01 3390   2019/13/44  1   15  FB      80  3120  PS  USER.X", fp),
                 EConvertError);

    TMVSParser members(2026);
    EXPECT_FALSE(members.ParseLine(" Name     VV.MM   Created       Changed      Size  Init   Mod   Id", fp));
    ASSERT_EQ(members.Mode, 2);
    ASSERT_TRUE(members.ParseLine("MEMBER1  01.01 99/01/01 03/14/19 12:30    10    10     0 USER", fp));
    EXPECT_EQ(fp.Name, "MEMBER1");
    EXPECT_NEAR(fp.ModTime, At(2019, 3, 14, 12, 30), 1e-6);

    TMVSParser modules(2026);
    EXPECT_FALSE(modules.ParseLine("Name      Size     TTR   Alias-of", fp));
    ASSERT_TRUE(modules.ParseLine("PROG1     00012A   000105", fp));
    EXPECT_EQ(fp.Size, 0x12A);

    TMVSParser unknown(2026);
    EXPECT_FALSE(unknown.ParseLine("something else", fp));
    EXPECT_EQ(unknown.Mode, 0);
}

TEST(FtpParse, NamesThatNeverBecomeEntries) {
    struct TNameCase {
        std::string Parsed;
        bool Link;
        bool Taken;
        std::string Name = {}, Target = {};
    } cases[] = {
        {"plain", false, true, "plain", ""},
        {".", false, false},
        {"..", false, false},
        {"", false, false},
        {"a/b", false, false},
        {std::string("a\0b", 3), false, false},
        {"loop -> .", true, true, "loop", "."},
        {"a/b -> c", true, false},
        {"../x -> y", true, false},
        {".. -> /", true, false},
        {std::string("x -> t\0", 7), true, false},
        {"kept whole -> x", false, true, "kept whole -> x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Parsed);
        TFtpParse fp;
        fp.Name = c.Parsed;
        std::string name, target;
        ASSERT_EQ(TakeListedName(fp, c.Link, name, target), c.Taken);
        if (!c.Taken) continue;
        EXPECT_EQ(name, c.Name);
        EXPECT_EQ(target, c.Target);
    }
}

// Truncations of real lines and random bytes: every read stays inside the line
// (the sanitizers watch), and a NUL inside a line is only ever part of a name.
TEST(FtpParse, TruncatedAndRandomLinesStayInBounds) {
    const std::string lines[] = {
        "drwxr-xr-x   2 owner    group        4096 Mar  3 12:30 src",
        "-rw-r--r--   1 owner      123456 12 Mar 2004 a.txt",
        "04-27-00  09:09PM       <DIR>          reports",
        "+i8388621.48594,m825718503,r,s280,\tdjb.html",
        "04/27/2000 12:33:44   F VOL1 1024 'my file'",
        "CORE.DIR;1          1  8-SEP-1996 16:09:05 [SYSTEM] (RWE,RWE,RE,RE)",
        "type=file;size=1024;modify=20050101120000; my file.txt",
    };
    TFtpParse fp;
    for (const std::string& line : lines)
        for (size_t n = 0; n <= line.size(); ++n) {
            // A copy of exactly n bytes, so reading past it is caught.
            const std::unique_ptr<char[]> copy(new char[n ? n : 1]);
            std::copy_n(line.data(), n, copy.get());
            const std::string_view cut(copy.get(), n);
            (void)ParseListLine(fp, cut, Now());
            (void)ParseMLSTLine(fp, cut);
        }
    std::mt19937 random(7);
    const char alphabet[] = "dl-+0123456789:;/ .,'\t\rDFJMARabr\xC3\xA9";
    for (int round = 0; round < 20000; ++round) {
        std::string line(random() % 40, ' ');
        for (char& c : line)
            c = alphabet[random() % (sizeof alphabet - 1)];
        (void)ParseListLine(fp, line, Now());
        (void)ParseMLSTLine(fp, line);
    }
}

} // namespace
