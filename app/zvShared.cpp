/*
 * Expands Open With command lines into argument lists, sorts line filters into classes, supplies
 * code page names, and keeps menu, toolbar label and toolbar position settings.
 * ExpandOpenWithCommand splits the template first and then passes each argument, in order, through
 * one TExpansion, whose flags let a repeated macro move on to the second file. One ordered table
 * serves both the charset lookup and the code page list. Menu settings are stored as differences:
 * saving runs DiffMenuCustomization and rewrites the window's Menu key, and loading lays the
 * stored values over the defaults with MergeMenuCustomization. TToolbarPositionStore holds one
 * settings key open across calls and changes it when another subkey is asked for.
 */
#include "zvShared.h"

#include "entEntries.h"
#include "zvLog.h"
#include "zvParse.h"
#include "zvPrefs.h"
#include "zvUtils.h"
#include "zvProcess.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

// ---- Open With

namespace {

// The test is case-sensitive, so f and F are different macros. A letter added here also needs a
// case in TExpansion::Macro, or it expands to nothing.
bool IsMacroLetter(char c) {
    switch (c) {
    case 'F':
    case 'P':
    case 'b':
    case 'f':
    case 'l':
    case 'n':
    case 'p':
    case 'x':
        return true;
    default:
        return false;
    }
}

// Folders may come with a trailing "/"; the root keeps its own.
std::string WithoutTrailingSlash(const std::string& path) {
    std::string p = path;
    // The size test stops at one character, so "/" survives and "//" becomes "/". An empty path
    // stays empty.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// "/home/u/docs/" gives "docs", so a folder has the same name with or without its trailing slash.
// The root gives an empty name, because nothing follows its only slash.
std::string NameOf(const std::string& path) {
    std::string p = WithoutTrailingSlash(path);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The folder with its trailing "/"; empty for a bare name.
std::string FolderOf(const std::string& path) {
    std::string p = WithoutTrailingSlash(path);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// A leading dot marks a hidden file, not an extension.
size_t ExtensionStart(const std::string& name) {
    // The result is an index, with the name's length standing for "no extension". A caller can
    // then cut at it without a test: "a.tar.gz" splits into "a.tar" and ".gz", while ".profile"
    // keeps its whole name and gets an empty extension.
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

TStringList PathComponents(const std::string& path) {
    TStringList parts;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        size_t end = slash == std::string::npos ? path.size() : slash;
        // Empty parts are dropped, so leading, doubled and trailing slashes leave no trace:
        // "/a//b/" gives "a" and "b". The root gives an empty list.
        if (end > pos) parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// The relative path to base without the entry's name, and the name.
std::pair<std::string, std::string> RelativeParts(const std::string& fullPath,
                                                  const std::string& baseFolder) {
    std::string name = NameOf(fullPath);
    // A relative path needs two absolute ones to compare. Otherwise the entry's own folder is
    // returned unchanged, which for a bare name is empty.
    if (baseFolder.empty() || fullPath.empty() || fullPath[0] != '/' || baseFolder[0] != '/')
        return {FolderOf(fullPath), name};
    TStringList entry = PathComponents(fullPath);
    TStringList base = PathComponents(baseFolder);
    // The root has no components, and it comes back as folder "/" with an empty name.
    if (entry.empty()) return {FolderOf(fullPath), name};
    // Only the entry's ancestors count as common with the base.
    size_t common = 0;
    // The test common + 1 < entry.size() keeps the entry's last component out of the comparison.
    // With "/a/b" as both entry and base, only "a" is common, so the result is "../" and "b"
    // rather than an empty path.
    while (common < base.size() && common + 1 < entry.size() && base[common] == entry[common])
        ++common;
    std::string folder;
    // One step up is added for each base folder that is not shared, then the way down to the
    // entry's parent. For "/home/u/a/x.txt" and base "/home/u/b" two components are common, which
    // gives "../" and then "a/".
    for (size_t i = common; i < base.size(); ++i)
        folder += "../";
    for (size_t i = common; i + 1 < entry.size(); ++i)
        folder += entry[i] + "/";
    return {folder, name};
}

// The delimiter may be longer than one character, as each slash is replaced by the whole string.
// An empty delimiter means the path keeps its slashes.
std::string ApplyDelimiter(std::string path, const std::string& delimiter) {
    if (delimiter.empty()) return path;
    std::string out;
    for (char c : path) {
        if (c == '/')
            out += delimiter;
        else
            out += c;
    }
    return out;
}

// Holds the state of expanding one command line. The same object must serve the arguments from
// left to right, since the flags remember which macros have already appeared. It keeps references
// to the record and the base folder, so both must outlive it.
struct TExpansion {
    const TOpenWithRec& rec;
    const TOpenWithTarget* e1;
    const TOpenWithTarget* e2;
    const std::string& base;
    bool fExpanded = false;
    bool lExpanded = false;
    bool macroUsed = false;

    std::string Macro(char letter, const TOpenWithTarget* e, bool atArgumentStart) {
        // A macro for an absent target expands to nothing, but Argument has already counted it as
        // used.
        if (!e) return {};
        const std::string& full = e->FullPath;
        // A name that starts an argument with "-" would read as an option.
        auto guarded = [atArgumentStart](const std::string& text) {
            return atArgumentStart ? PathAsArgument(text) : text;
        };
        switch (letter) {
        case 'F': {
            auto [folder, name] = RelativeParts(full, base);
            // The guard is applied before the slashes are replaced, so PathAsArgument sees the
            // path with "/" and any prefix it adds goes through the delimiter replacement too.
            return ApplyDelimiter(guarded(folder + name), rec.PathDelimiter);
        }
        case 'P':
            return ApplyDelimiter(guarded(RelativeParts(full, base).first), rec.PathDelimiter);
        case 'f':
            return ApplyDelimiter(full, rec.PathDelimiter);
        case 'p':
            return ApplyDelimiter(FolderOf(full), rec.PathDelimiter);
        case 'n':
            return guarded(NameOf(full));
        case 'b': {
            std::string name = NameOf(full);
            // Together with the x macro this splits the name without loss: for "a.tar.gz", b gives
            // "a.tar" and x gives ".gz", dot included.
            return guarded(name.substr(0, ExtensionStart(name)));
        }
        case 'x': {
            std::string name = NameOf(full);
            return name.substr(ExtensionStart(name));
        }
        case 'l':
            return std::to_string(e->LineNumber);
        }
        return {};
    }

    // Scans left to right and tries the meanings of "%" in a fixed order: an escaped percent, an
    // environment variable, a file macro, and last plain text. With program set, file macros stay
    // as written, while variables and "%%" are still replaced.
    std::string Argument(const std::string& arg, bool program) {
        std::string out;
        const size_t n = arg.size();
        for (size_t i = 0; i < n; ++i) {
            char ch = arg[i];
            // A "%" at the very end has no letter after it and is kept as it is.
            if (ch != '%' || i + 1 == n) {
                out += ch;
                continue;
            }
            char c = arg[i + 1];
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
            // A variable wins over a macro. In "%f%n" the text between the two signs is "f": if
            // the environment has a variable of that name, its value replaces "%f%" and the "n"
            // stays plain text. Otherwise nothing is consumed here and "%f" is read as a macro.
            size_t close = arg.find('%', i + 1);
            if (close != std::string::npos && close > i + 1) {
                std::string name = arg.substr(i + 1, close - i - 1);
                // A variable that is set but empty still counts as found and expands to nothing,
                // because only a null result means it is not set.
                if (const char* value = std::getenv(name.c_str())) {
                    out += value;
                    i = close;
                    continue;
                }
            }
            if (!program && IsMacroLetter(c)) {
                macroUsed = true;
                size_t next = i + 2;
                int which;
                // A digit 1 or 2 right after the letter names the target and belongs to the macro,
                // so "%n2" is the second target's name. Any other digit is left as ordinary text.
                if (next < n && (arg[next] == '1' || arg[next] == '2')) {
                    which = arg[next] - '0';
                    ++next;
                } else {
                    // Without a digit only f and l move on: in "%f %f" the first takes e1 and the
                    // second e2. The other letters stay with e1 however often they occur.
                    which = (c == 'f' && fExpanded) || (c == 'l' && lExpanded) ? 2 : 1;
                }
                // An empty output so far means the macro's text will begin the argument. This is
                // also true when earlier macros in the same argument expanded to nothing.
                out += Macro(c, which == 1 ? e1 : e2, out.empty());
                // The flag is set for a numbered macro as well, so in "%f1 %f" the second one
                // takes e2.
                if (c == 'f') fExpanded = true;
                if (c == 'l') lExpanded = true;
                // The loop adds one more, so this continues with the character after the macro and
                // its digit.
                i = next - 1;
                continue;
            }
            // An unknown letter keeps its percent sign, so "%z" passes through unchanged.
            out += '%';
            out += c;
            ++i;
        }
        return out;
    }
};

} // namespace

// Looks at the unsplit command line and answers true at the second F or f macro, counted together,
// or at any macro letter followed by 2. One "%n2" is therefore enough, while "%f %n" is not.
bool CommandUsesBothFiles(const std::string& commandLine) {
    int fileMacros = 0;
    const size_t n = commandLine.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        if (commandLine[i] != '%') continue;
        char c = commandLine[i + 1];
        // Steps over the character after the "%", so in "%%f" the second percent does not start a
        // macro.
        ++i;
        if (!IsMacroLetter(c)) continue;
        if ((c == 'F' || c == 'f') && ++fileMacros == 2) return true;
        if (i + 1 < n && commandLine[i + 1] == '2') return true;
    }
    return false;
}

// These are the two macros whose text depends on the base folder. OpenWithWorkingFolder uses the
// answer to decide whether a command needs a working folder when the record names none.
bool CommandUsesRelativePaths(const std::string& commandLine) {
    return commandLine.find("%F") != std::string::npos || commandLine.find("%P") != std::string::npos;
}

std::string OpenWithWorkingFolder(const TOpenWithRec& rec, const std::string& parentFolder,
                                  const std::string& baseFolder) {
    const std::string& wanted = rec.WorkingFolder;
    // An empty result means that no working folder is set. A command with relative macros goes on,
    // because its "../" paths need a folder to start from.
    if (wanted.empty() && !CommandUsesRelativePaths(rec.CommandLine)) return {};
    if (CompareTextIgnoreCase(wanted, "<parent folder>") == 0) return parentFolder;
    if (CompareTextIgnoreCase(wanted, "<base folder>") == 0) return baseFolder;
    if (!wanted.empty()) {
        TEntry* w = nullptr;
        // A folder that cannot be opened is logged and leaves w null, so the result is empty
        // instead of an exception reaching the caller.
        try {
            w = FactoryOpenPath(wanted);
        } catch (const std::exception& e) {
            LogException(e, llInfo);
        }
        return w ? w->GetFullPath() : std::string();
    }
    // The process's current folder, read whole.
    std::error_code error;
    // The overload with an error code returns an empty path on failure rather than throwing.
    return std::filesystem::current_path(error).string();
}

// With base "/home/u", "/home/u/a/x.txt" becomes "a/x.txt". An empty base means there is nothing
// to be relative to, and the full path comes back.
std::string OpenWithRelativePath(const std::string& fullPath, const std::string& baseFolder) {
    if (baseFolder.empty()) return fullPath;
    auto [folder, name] = RelativeParts(fullPath, baseFolder);
    return folder + name;
}

TStringList ExpandOpenWithCommand(const TOpenWithRec& rec, const TOpenWithTarget* e1,
                                  const TOpenWithTarget* e2, const std::string& baseFolder) {
    // The template is split before anything is expanded, so a space in a file name or in a
    // variable's value cannot break one argument into two.
    TStringList args = SplitCommandTemplate(rec.CommandLine);
    TExpansion x{rec, e1, e2, baseFolder};
    // The first argument is the program itself and takes no file macros.
    for (size_t i = 0; i < args.size(); ++i)
        args[i] = x.Argument(args[i], i == 0);
    // A command that names no file gets the first target's full path as its last argument.
    // Variables do not count as macros here. Without a first target an empty argument is added,
    // and an empty command line stays empty.
    if (!x.macroUsed && !args.empty())
        args.push_back(e1 ? ApplyDelimiter(e1->FullPath, rec.PathDelimiter) : "");
    return args;
}

// ---- Line filters

uint8_t ClassifyLineFilter(uint16_t lineFilter) {
    // The low byte holds the kinds and the high byte the context: 0x030E has kinds 14 and context
    // 3, which gives class 2, while 0x000E gives class 1.
    const unsigned kinds = lineFilter & 0xFF;
    const unsigned context = lineFilter >> 8;
    // With kinds 15 the context makes no difference, so this test comes before those that look at
    // it.
    if (kinds == 15) return 0;
    if (kinds == 14) return context == 0 ? 1 : 2;
    if (kinds == 1 && context == 0) return 3;
    return 4;
}

// ---- Code pages

const std::vector<TCodePageRow>& CodePageTable() {
    // Rows must stay in ascending code page order without duplicates, because CodePageToCharset
    // does a binary search. An empty last column means that the row has no charset name.
    static const std::vector<TCodePageRow> table = {
        {37, "IBM EBCDIC US-Canada", "IBM037"},
        {437, "OEM United States", "IBM437"},
        {500, "IBM EBCDIC International", "IBM500"},
        {708, "Arabic (ASMO 708)", "ASMO-708"},
        {709, "Arabic (ASMO-449+, BCON V4)", "ASMO_449"},
        {710, "Arabic - Transparent Arabic", ""},
        {720, "Arabic (Transparent ASMO); Arabic (DOS)", "DOS-720"},
        {737, "OEM Greek (formerly 437G); Greek (DOS)", "ibm737"},
        {775, "OEM Baltic; Baltic (DOS)", "ibm775"},
        {850, "OEM Multilingual Latin 1; Western European (DOS)", "IBM850"},
        {852, "OEM Latin 2; Central European (DOS)", "ibm852"},
        {855, "OEM Cyrillic (primarily Russian)", "IBM855"},
        {857, "OEM Turkish; Turkish (DOS)", "ibm857"},
        {858, "OEM Multilingual Latin 1 + Euro symbol", "IBM00858"},
        {860, "OEM Portuguese; Portuguese (DOS)", "IBM860"},
        {861, "OEM Icelandic; Icelandic (DOS)", "ibm861"},
        {862, "OEM Hebrew; Hebrew (DOS)", "DOS-862"},
        {863, "OEM French Canadian; French Canadian (DOS)", "IBM863"},
        {864, "OEM Arabic; Arabic (864)", "IBM864"},
        {865, "OEM Nordic; Nordic (DOS)", "IBM865"},
        {866, "OEM Russian; Cyrillic (DOS)", "cp866"},
        {869, "OEM Modern Greek; Greek, Modern (DOS)", "ibm869"},
        {870, "IBM EBCDIC Multilingual/ROECE (Latin 2)", "IBM870"},
        {874, "ANSI/OEM Thai (ISO 8859-11); Thai (Windows)", "windows-874"},
        {875, "IBM EBCDIC Greek Modern", "cp875"},
        {932, "ANSI/OEM Japanese; Japanese (Shift-JIS)", "Shift_JIS"},
        {936, "ANSI/OEM Simplified Chinese (PRC, Singapore); Chinese Simplified (GB2312)", "GB2312"},
        {949, "ANSI/OEM Korean (Unified Hangul Code)", "KS_C_5601-1987"},
        {950, "ANSI/OEM Traditional Chinese (Taiwan; Hong Kong SAR, PRC); Chinese Traditional (Big5)",
         "Big5"},
        {1026, "IBM EBCDIC Turkish (Latin 5)", "IBM1026"},
        {1047, "IBM EBCDIC Latin 1/Open System", "IBM01047"},
        {1140, "IBM EBCDIC US-Canada (037 + Euro symbol)", "IBM01140"},
        {1141, "IBM EBCDIC Germany (20273 + Euro symbol)", "IBM01141"},
        {1142, "IBM EBCDIC Denmark-Norway (20277 + Euro symbol)", "IBM01142"},
        {1143, "IBM EBCDIC Finland-Sweden (20278 + Euro symbol)", "IBM01143"},
        {1144, "IBM EBCDIC Italy (20280 + Euro symbol)", "IBM01144"},
        {1145, "IBM EBCDIC Latin America-Spain (20284 + Euro symbol)", "IBM01145"},
        {1146, "IBM EBCDIC United Kingdom (20285 + Euro symbol)", "IBM01146"},
        {1147, "IBM EBCDIC France (20297 + Euro symbol)", "IBM01147"},
        {1148, "IBM EBCDIC International (500 + Euro symbol)", "IBM01148"},
        {1149, "IBM EBCDIC Icelandic (20871 + Euro symbol)", "IBM01149"},
        {1200, "Unicode UTF-16, little endian byte order", "ISO-10646-UCS-2"},
        {1201, "Unicode UTF-16, big endian byte order", "ISO-10646-UCS-2"},
        {1250, "ANSI Central European; Central European (Windows)", "windows-1250"},
        {1251, "ANSI Cyrillic; Cyrillic (Windows)", "windows-1251"},
        {1252, "ANSI Latin 1; Western European (Windows)", "windows-1252"},
        {1253, "ANSI Greek; Greek (Windows)", "windows-1253"},
        {1254, "ANSI Turkish; Turkish (Windows)", "windows-1254"},
        {1255, "ANSI Hebrew; Hebrew (Windows)", "windows-1255"},
        {1256, "ANSI Arabic; Arabic (Windows)", "windows-1256"},
        {1257, "ANSI Baltic; Baltic (Windows)", "windows-1257"},
        {1258, "ANSI/OEM Vietnamese; Vietnamese (Windows)", "windows-1258"},
        {1361, "Korean (Johab)", "Johab"},
        {10000, "MAC Roman; Western European (Mac)", "macintosh"},
        {10001, "Japanese (Mac)", "x-mac-japanese"},
        {10002, "MAC Traditional Chinese (Big5); Chinese Traditional (Mac)", "x-mac-chinesetrad"},
        {10003, "Korean (Mac)", "x-mac-korean"},
        {10004, "Arabic (Mac)", "x-mac-arabic"},
        {10005, "Hebrew (Mac)", "x-mac-hebrew"},
        {10006, "Greek (Mac)", "x-mac-greek"},
        {10007, "Cyrillic (Mac)", "x-mac-cyrillic"},
        {10008, "MAC Simplified Chinese (GB 2312); Chinese Simplified (Mac)", "x-mac-chinesesimp"},
        {10010, "Romanian (Mac)", ""},
        {10017, "Ukrainian (Mac)", ""},
        {10021, "Thai (Mac)", ""},
        {10029, "MAC Latin 2; Central European (Mac)", "x-mac-ce"},
        {10079, "Icelandic (Mac)", "x-mac-icelandic"},
        {10081, "Turkish (Mac)", "x-mac-turkish"},
        {10082, "Croatian (Mac)", ""},
        {12000, "Unicode UTF-32, little endian byte order", ""},
        {12001, "Unicode UTF-32, big endian byte order", ""},
        {20000, "CNS Taiwan; Chinese Traditional (CNS)", "x-Chinese-CNS"},
        {20001, "TCA Taiwan", ""},
        {20002, "Eten Taiwan; Chinese Traditional (Eten)", "x-Chinese-Eten"},
        {20003, "IBM5550 Taiwan", ""},
        {20004, "TeleText Taiwan", ""},
        {20005, "Wang Taiwan", ""},
        {20105, "IA5 (IRV International Alphabet No. 5, 7-bit); Western European (IA5)", "x-IA5"},
        {20106, "IA5 German (7-bit)", "x-IA5-German"},
        {20107, "IA5 Swedish (7-bit)", "x-IA5-Swedish"},
        {20108, "IA5 Norwegian (7-bit)", "x-IA5-Norwegian"},
        {20127, "US-ASCII (7-bit)", "US-ASCII"},
        {20261, "T.61", ""},
        {20269, "ISO 6937 Non-Spacing Accent", ""},
        {20273, "IBM EBCDIC Germany", "IBM273"},
        {20277, "IBM EBCDIC Denmark-Norway", "IBM277"},
        {20278, "IBM EBCDIC Finland-Sweden", "IBM278"},
        {20280, "IBM EBCDIC Italy", "IBM280"},
        {20284, "IBM EBCDIC Latin America-Spain", "IBM284"},
        {20285, "IBM EBCDIC United Kingdom", "IBM285"},
        {20290, "IBM EBCDIC Japanese Katakana Extended", ""},
        {20297, "IBM EBCDIC France", "IBM297"},
        {20420, "IBM EBCDIC Arabic", "IBM420"},
        {20423, "IBM EBCDIC Greek", "IBM423"},
        {20424, "IBM EBCDIC Hebrew", "IBM424"},
        {20833, "IBM EBCDIC Korean Extended", "x-EBCDIC-KoreanExtended"},
        {20838, "IBM EBCDIC Thai", "IBM-Thai"},
        {20866, "Russian (KOI8-R); Cyrillic (KOI8-R)", "koi8-r"},
        {20871, "IBM EBCDIC Icelandic", "IBM871"},
        {20880, "IBM EBCDIC Cyrillic Russian", "IBM880"},
        {20905, "IBM EBCDIC Turkish", "IBM905"},
        {20924, "IBM EBCDIC Latin 1/Open System (1047 + Euro symbol)", ""},
        {20932, "Japanese (JIS 0208-1990 and 0212-1990)", ""},
        {20936, "Simplified Chinese (GB2312); Chinese Simplified (GB2312-80)", ""},
        {21025, "IBM EBCDIC Cyrillic Serbian-Bulgarian", "cp1025"},
        {21027, "(deprecated)", ""},
        {21866, "Ukrainian (KOI8-U); Cyrillic (KOI8-U)", "koi8-u"},
        {28591, "ISO 8859-1 Latin 1; Western European (ISO)", "ISO-8859-1"},
        {28592, "ISO 8859-2 Central European; Central European (ISO)", "ISO-8859-2"},
        {28593, "ISO 8859-3 Latin 3", "ISO-8859-3"},
        {28594, "ISO 8859-4 Baltic", "ISO-8859-4"},
        {28595, "ISO 8859-5 Cyrillic", "ISO-8859-5"},
        {28596, "ISO 8859-6 Arabic", "ISO-8859-6"},
        {28597, "ISO 8859-7 Greek", "ISO-8859-7"},
        {28598, "ISO 8859-8 Hebrew; Hebrew (ISO-Visual)", "ISO-8859-8"},
        {28599, "ISO 8859-9 Turkish", "ISO-8859-9"},
        {28605, "ISO 8859-15 Latin 9", "ISO-8859-15"},
        {29001, "Europa 3", "x-Europa"},
        {38598, "ISO 8859-8 Hebrew; Hebrew (ISO-Logical)", "ISO-8859-8-i"},
        {50220, "ISO 2022 Japanese with no halfwidth Katakana; Japanese (JIS)", "ISO-2022-JP"},
        {50221, "ISO 2022 Japanese with halfwidth Katakana; Japanese (JIS-Allow 1 byte Kana)", "csISO2022JP"},
        {50222, "ISO 2022 Japanese JIS X 0201-1989; Japanese (JIS-Allow 1 byte Kana - SO/SI)", "ISO-2022-JP"},
        {50225, "ISO 2022 Korean", "ISO-2022-KR"},
        {50227, "ISO 2022 Simplified Chinese; Chinese Simplified (ISO 2022)", "x-cp50227"},
        {50229, "ISO 2022 Traditional Chinese", "x-cp50229"},
        {50930, "EBCDIC Japanese (Katakana) Extended", "x-cp50930"},
        {50931, "EBCDIC US-Canada and Japanese", "x-cp50931"},
        {50933, "EBCDIC Korean Extended and Korean", "x-cp50933"},
        {50935, "EBCDIC Simplified Chinese Extended and Simplified Chinese", "x-cp50935"},
        {50936, "EBCDIC Simplified Chinese", ""},
        {50937, "EBCDIC US-Canada and Traditional Chinese", "x-cp50937"},
        {50939, "EBCDIC Japanese (Latin) Extended and Japanese", "x-cp50939"},
        {51932, "EUC Japanese", "EUC-JP"},
        {51936, "EUC Simplified Chinese; Chinese Simplified (EUC)", "EUC-CN"},
        {51949, "EUC Korean", "EUC-KR"},
        {51950, "EUC Traditional Chinese", ""},
        {52936, "HZ-GB2312 Simplified Chinese; Chinese Simplified (HZ)", "hz-gb-2312"},
        {54936, "GB18030 Simplified Chinese (4 byte); Chinese Simplified (GB18030)", ""},
        {57002, "ISCII Devanagari", "x-iscii-de"},
        {57003, "ISCII Bangla", "x-iscii-be"},
        {57004, "ISCII Tamil", "x-iscii-ta"},
        {57005, "ISCII Telugu", "x-iscii-te"},
        {57006, "ISCII Assamese", "x-iscii-as"},
        {57007, "ISCII Odia", "x-iscii-or"},
        {57008, "ISCII Kannada", "x-iscii-ka"},
        {57009, "ISCII Malayalam", "x-iscii-ma"},
        {57010, "ISCII Gujarati", "x-iscii-gu"},
        {57011, "ISCII Punjabi", "x-iscii-pa"},
        {65000, "Unicode (UTF-7)", "UTF-7"},
        {65001, "Unicode (UTF-8)", "UTF-8"},
    };
    return table;
}

std::string CodePageToCharset(uint32_t codePage) {
    const auto& table = CodePageTable();
    // The search finds the first row that is not below codePage, which need not be a match: 711
    // lands on 720. The equality test below turns that into an empty string, the same answer as
    // for a row without a charset name.
    auto it = std::lower_bound(table.begin(), table.end(), codePage,
                               [](const TCodePageRow& row, uint32_t cp) { return row.CodePage < cp; });
    return it != table.end() && it->CodePage == codePage ? it->Charset : std::string();
}

std::vector<TCodePageListEntry> BuildCodePageList(const std::function<bool(uint32_t)>& isValid) {
    // These entries come first in this order and are not checked with isValid. The blank one
    // separates them from the table's rows and carries code page 0, the same number as "ANSI", so
    // the number alone does not identify an entry.
    std::vector<TCodePageListEntry> list = {
        {"ANSI", 0},      {"DOS/OEM", 1}, {"Unicode", 1200}, {"Unicode (Big Endian)", 1201},
        {"UTF-8", 65001}, {" ", 0},
    };
    std::vector<TCodePageListEntry> installed;
    for (const TCodePageRow& row : CodePageTable()) {
        // An empty function accepts every row.
        if (isValid && !isValid(row.CodePage)) continue;
        char number[8];
        // Zero padding to five digits makes the text order equal the numeric order: "00437" sorts
        // before "10000", whereas "437" would sort after it. Code page 37 is listed as "00037
        // (IBM EBCDIC US-Canada)".
        std::snprintf(number, sizeof number, "%05u", static_cast<unsigned>(row.CodePage));
        std::string text = std::string(number) + "  (" + row.Name + ")";
        std::replace(text.begin(), text.end(), '\t', ' ');
        installed.push_back({std::move(text), row.CodePage});
    }
    std::sort(installed.begin(), installed.end(),
              [](const TCodePageListEntry& a, const TCodePageListEntry& b) { return a.Text < b.Text; });
    list.insert(list.end(), installed.begin(), installed.end());
    return list;
}

// Installed means the text parser can read it, so the list and the parser agree.
bool IsCodePageInstalled(uint32_t codePage) {
    // The range test runs first, so a number too large for int32_t is refused instead of turning
    // negative in the conversion.
    return codePage <= uint32_t(INT32_MAX) && IsCodePageAvailable(int32_t(codePage));
}

const std::vector<TCodePageListEntry>& GetCodePageList() {
    // Built on the first call and kept for the life of the process, so a code page that becomes
    // available later does not appear.
    static const std::vector<TCodePageListEntry> list = BuildCodePageList(IsCodePageInstalled);
    return list;
}

// ---- Menu shortcuts and hidden toolbar items

namespace {

// The pointer leads into the vector itself, so adding or erasing entries can invalidate it. It
// must be looked up again after such a change.
int32_t* FindEntry(TMenuCustomization& list, const std::string& name) {
    for (auto& [n, v] : list)
        if (SameSettingsName(n, name)) return &v;
    return nullptr;
}

// GlobalSettings may be null too, so callers still have to test the result.
TZVSettings* StoreOrGlobal(TZVSettings* store) {
    return store ? store : GlobalSettings;
}

// Avoids a doubled separator: a key of "A" or "A\" with sub "Menu" gives "A\Menu" in both cases.
std::string SubKey(const std::string& key, const std::string& sub) {
    return !key.empty() && key.back() == '\\' ? key + sub : key + "\\" + sub;
}

} // namespace

// Removes one suffix, "Btn" for a toolbar item or "1" for a menu item, so that "CopyBtn" and
// "Copy1" both become "Copy" and can share an entry. A name without the suffix is returned whole,
// and "Copy11" loses only its last digit.
std::string MenuItemEntryName(const std::string& componentName, bool toolbarItem) {
    const std::string suffix = toolbarItem ? "Btn" : "1";
    if (componentName.size() >= suffix.size() &&
        componentName.compare(componentName.size() - suffix.size(), suffix.size(), suffix) == 0)
        return componentName.substr(0, componentName.size() - suffix.size());
    return componentName;
}

const int32_t* FindMenuEntry(const TMenuCustomization& list, const std::string& name) {
    for (const auto& [n, v] : list)
        if (SameSettingsName(n, name)) return &v;
    return nullptr;
}

// Visibility and shortcut share one integer but are decided separately. A built-in flag in the
// stored value means that this half follows the default, so a later change of the default still
// reaches the user.
TMenuCustomization MergeMenuCustomization(const TMenuCustomization& defaults,
                                          const TMenuCustomization& stored) {
    TMenuCustomization merged = defaults;
    for (const auto& [name, value] : stored) {
        int32_t* entry = FindEntry(merged, name);
        if (!entry) {
            // A stored item without a default is taken as it stands, with its built-in flags.
            merged.emplace_back(name, value);
            continue;
        }
        if (!(value & kMenuBuiltInVisibility))
            *entry = (*entry & ~kMenuVisibilityMask) | (value & kMenuVisibilityMask);
        if (!(value & kMenuBuiltInShortcut))
            *entry = (*entry & ~kMenuShortcutMask) | (value & kMenuShortcutMask);
    }
    return merged;
}

// Produces what MergeMenuCustomization reads: items equal to their default are left out, and an
// item that differs in one half has the other half marked as built-in.
TMenuCustomization DiffMenuCustomization(const TMenuCustomization& defaults,
                                         const TMenuCustomization& current) {
    TMenuCustomization state = current;
    for (const auto& [name, def] : defaults) {
        int32_t* entry = FindEntry(state, name);
        if (!entry) {
            // An item missing from current is treated as having the value 0. It is stored only if
            // its default differs from that.
            state.emplace_back(name, 0);
            // Adding may have moved the vector's storage, so the pointer is taken from the new
            // last element.
            entry = &state.back().second;
        }
        bool sameVisibility = (*entry & kMenuVisibilityMask) == (def & kMenuVisibilityMask);
        bool sameShortcut = (*entry & kMenuShortcutMask) == (def & kMenuShortcutMask);
        if (sameVisibility && sameShortcut) {
            // A named copy: clang before 16 cannot capture a structured binding.
            const std::string& key = name;
            // Erasing invalidates entry, so the loop has to move on at once.
            std::erase_if(state, [&](const auto& e) { return SameSettingsName(e.first, key); });
            continue;
        }
        if (sameVisibility) *entry = (*entry & ~kMenuVisibilityMask) | kMenuBuiltInVisibility;
        if (sameShortcut) *entry = (*entry & ~kMenuShortcutMask) | kMenuBuiltInShortcut;
    }
    // Items with a default were settled above. For the rest there is nothing to compare with, so
    // being hidden and having a shortcut are what counts as the user's change, and a half without
    // such a change is marked as built-in.
    for (auto& [name, value] : state) {
        if (FindMenuEntry(defaults, name)) continue;
        if ((value & kMenuVisibilityMask) != kMenuHidden)
            value = (value & ~kMenuVisibilityMask) | kMenuBuiltInVisibility;
        if ((value & kMenuShortcutMask) == 0) value |= kMenuBuiltInShortcut;
    }
    return state;
}

TMenuCustomization LoadMenuCustomization(const TMenuCustomization& defaults, const std::string& windowKey,
                                         TZVSettings* store) {
    TZVSettings* s = StoreOrGlobal(store);
    TMenuCustomization stored;
    if (s) {
        try {
            TSettingsKeyGuard guard(*s, SubKey(windowKey, "Menu"));
            TStringList names;
            s->GetValueNames(names);
            for (const std::string& name : names) {
                // The inner try limits a bad value to its own item, while a failure outside it
                // reaches the outer handler and drops everything read.
                try {
                    stored.emplace_back(name, s->ReadInteger(name));
                } catch (const std::exception&) {
                    // Not an integer: that item keeps its default.
                }
            }
            guard.Close();
        } catch (const std::exception&) {
            // A list that was read only in part is discarded, so the caller gets the plain
            // defaults and not a mixture.
            stored.clear();
        }
    }
    return MergeMenuCustomization(defaults, stored);
}

void SaveMenuCustomization(const TMenuCustomization& defaults, const TMenuCustomization& current,
                           const std::string& windowKey, TZVSettings* store) {
    TZVSettings* s = StoreOrGlobal(store);
    if (!s) return;
    try {
        // Worked out before the store is touched, so a failure here leaves the saved settings as
        // they were.
        TMenuCustomization diff = DiffMenuCustomization(defaults, current);
        TSettingsBatchGuard batch(*s);
        {
            TSettingsKeyGuard guard(*s, windowKey);
            // The old key goes first because the difference omits items that are back at their
            // default. Their earlier values would otherwise remain and be merged in again on the
            // next load.
            s->DeleteKey(SubKey(windowKey, "Menu"));
            guard.Close();
        }
        {
            TSettingsKeyGuard guard(*s, SubKey(windowKey, "Menu"));
            for (const auto& [name, value] : diff)
                s->WriteInteger(name, value);
            guard.Close();
        }
        // Reached only when both key guards have been closed. An exception on the way skips it and
        // is reported below, not passed to the caller.
        batch.End();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

bool ReadToolbarLabels(const std::string& windowKey, const std::string& toolbarName, TZVSettings* store) {
    TZVSettings* s = StoreOrGlobal(store);
    if (!s) return false;
    try {
        TSettingsKeyGuard guard(*s, SubKey(SubKey(windowKey, "Toolbars"), toolbarName));
        // A missing value means no labels, which is how WriteToolbarLabels stores false. The
        // existence test comes first so that ReadBool is not called for an absent value.
        bool labels = s->ValueExists("Labels") && s->ReadBool("Labels");
        guard.Close();
        return labels;
    } catch (const std::exception&) {
        return false;
    }
}

void WriteToolbarLabels(const std::string& windowKey, const std::string& toolbarName, bool labels,
                        TZVSettings* store) {
    TZVSettings* s = StoreOrGlobal(store);
    if (!s) return;
    try {
        TSettingsKeyGuard guard(*s, SubKey(SubKey(windowKey, "Toolbars"), toolbarName));
        // Only true is written. False removes the value, so a toolbar in its default state leaves
        // no entry.
        if (labels)
            s->WriteBool("Labels", true);
        else
            s->DeleteValue("Labels");
        guard.Close();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

// Zero means that no minimum applies, which is the case whenever captions are not placed under the
// images.
int32_t ToolbarItemMinWidth(bool captionsUnderImages, bool submenuItem) {
    // Wide enough for a short caption under a 16-pixel image.
    constexpr int32_t kCaptionItemWidth = 45;
    constexpr int32_t kCaptionSubmenuWidth = 55; // room for the drop-down arrow as well
    if (!captionsUnderImages) return 0;
    return submenuItem ? kCaptionSubmenuWidth : kCaptionItemWidth;
}

// ---- Toolbar positions

TToolbarPositionStore::TToolbarPositionStore(TZVSettings& store, const std::string& windowKey)
    : store_(store), windowKey_(windowKey) {}

// No exception may leave a destructor, as it would end the program. A failed close is reported,
// and a failure of the report itself is swallowed by the inner handler.
TToolbarPositionStore::~TToolbarPositionStore() {
    try {
        Close();
    } catch (const std::exception& e) {
        try {
            ReportSettingsError(e);
        } catch (...) {
        }
    } catch (...) {
    }
}

// The reads and writes below go to whichever key the store has open, so each calls this first.
// Consecutive calls for the same subkey reuse the open key, and another subkey closes the old one
// before opening its own.
void TToolbarPositionStore::Use(const std::string& subKey) {
    std::string key = SubKey(windowKey_, subKey);
    if (openKey_ && SameSettingsName(*openKey_, key)) return;
    Close();
    store_.OpenKey(key);
    // Recorded only after OpenKey has succeeded. If it throws, openKey_ stays empty and Close will
    // not try to close a key that was never opened.
    openKey_ = key;
}

void TToolbarPositionStore::Close() {
    if (!openKey_) return;
    // Cleared before the store is called, so if CloseKey throws, the destructor does not close the
    // same key a second time.
    openKey_.reset();
    store_.CloseKey();
}

int32_t TToolbarPositionStore::ReadInt(const std::string& subKey, const std::string& name, int32_t def) {
    Use(subKey);
    if (!store_.ValueExists(name)) return def;
    std::string text = store_.ReadString(name);
    int32_t value = 0;
    // The whole text has to be a decimal number within int32_t. "12" and "-5" are accepted, while
    // "12px", " 12", "+12", an empty text or a number out of range gives def.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? value : def;
}

std::string TToolbarPositionStore::ReadString(const std::string& subKey, const std::string& name,
                                              const std::string& def) {
    Use(subKey);
    // The default stands in only for a missing value. A stored empty string is returned as empty.
    return store_.ValueExists(name) ? store_.ReadString(name) : def;
}

void TToolbarPositionStore::WriteInt(const std::string& subKey, const std::string& name, int32_t value) {
    Use(subKey);
    // Stored as decimal text, the form that ReadInt parses.
    store_.WriteString(name, std::to_string(value));
}

void TToolbarPositionStore::WriteString(const std::string& subKey, const std::string& name,
                                        const std::string& value) {
    Use(subKey);
    store_.WriteString(name, value);
}
