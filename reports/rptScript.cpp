/*
 * Turns one report command of a script into a finished report in a file, on the clipboard or on
 * the printer. DecodeReportCommand reads the line into a TReportCreator, MakeReport builds the
 * report from that and from CurrentSession, and RunReport has BuildAndWrite do the slow part on
 * the session's operation thread while it waits. The clipboard and printer callbacks run
 * afterwards on the calling thread, so the report and any exception travel back in a TReportJob.
 * The decoders take options out of the argument list as they go, so paths can be read only after
 * the options are gone.
 */
#include "rptScript.h"

#include "rptDirComp.h"
#include "rptFilePairs.h"
#include "rptOutput.h"
#include "sesCriteria.h"
#include "sesCurrent.h"
#include "sesOps.h"
#include "sesSessions.h"
#include "SynchedThreads.h"
#include "twFileFilters.h"
#include "uiDblLB.h"
#include "zvLog.h"
#include "zvScript.h"
#include "zvUtils.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

// While this is empty, RunReport refuses clipboard output. The html argument is an empty string
// when the report is plain text.
std::function<void(const std::string& html, const std::u16string& text)> ReportClipboardWriter;

namespace {

// Marked noreturn so that the decoders can end a branch with it and need no value or return after
// it.
[[noreturn]] void BadParams() {
    throw EBadParamsError();
}

// Takes the first word of the list found in the comma list, removing it; its index or -1.
int TakeFirstWord(TStringList& words, std::initializer_list<const char*> choices) {
    // The order of the choices decides, not the order in the command: "wrap-word,wrap-none" yields
    // wrap-none. The other word stays in the list, and the caller's check for leftover words then
    // refuses the command.
    for (size_t c = 0; c < choices.size(); ++c)
        if (RemoveOptionWord(words, choices.begin()[c])) return static_cast<int>(c);
    return -1;
}

TStringList CommaWords(const std::string& text) {
    TStringList words;
    SplitTrimmed(words, text, ",");
    // Without this a doubled or trailing comma would leave an empty word, which no option matches
    // and the leftover check would refuse.
    std::erase_if(words, [](const std::string& w) { return w.empty(); });
    return words;
}

// A path the commands refuse: a URL other than an FTP one.
bool IsAcceptablePath(const std::string& path) {
    const size_t scheme = path.find("://");
    if (scheme == std::string::npos) return true;
    return ScriptSameText(path.substr(0, scheme), "ftp");
}

// OutputKind is the target (0 printer, 1 file, 2 clipboard), while OutputFormat is the form of the
// text (0 printer, 1 HTML, 2 plain). Folder reports pass wrapWords as false, so a wrap word in
// their options is left over and refused.
void DecodeOutputOptions(TStringList& args, TReportCreator& c, bool wrapWords) {
    std::string target;
    if (!TakeOption(args, "output-to:", target)) BadParams();
    if (ScriptSameText(target, "printer")) {
        c.OutputKind = 0;
        c.OutputFormat = 0;
    } else if (ScriptSameText(target, "clipboard")) {
        c.OutputKind = 2;
        c.OutputFormat = 2;
    } else {
        c.OutputKind = 1;
        c.OutputFormat = 2;
        c.OutputFile = ResolveScriptPath(target);
    }
    // These hold when no output options follow: monochrome, no wrapping, portrait. They must be
    // set before the early return below.
    c.Style = 1;
    c.WrapMode = 0;
    c.Landscape = false;
    std::string options;
    if (!TakeOption(args, "output-options:", options)) return;
    TStringList words = CommaWords(options);
    if (c.OutputKind != 0) {
        if (RemoveOptionWord(words, "html-color")) {
            c.OutputFormat = 1;
            c.Style = 0;
        } else if (RemoveOptionWord(words, "html-mono")) {
            c.OutputFormat = 1;
            c.Style = 1;
        } else {
            for (auto it = words.begin(); it != words.end(); ++it) {
                // The prefix is 11 characters long and one separator after it is passed over, so
                // "html-custom:my.css" gives "my.css" from position 12. With nothing after the
                // separator the style sheet name is empty.
                if (it->size() >= 11 && ScriptSameText(it->substr(0, 11), "html-custom")) {
                    c.OutputFormat = 1;
                    c.Style = 2;
                    c.StyleSheetFile = it->size() > 12 ? it->substr(12) : std::string();
                    // Erasing invalidates the iterator, so the loop has to end right here.
                    words.erase(it);
                    break;
                }
            }
        }
        // There is no wrap-character for files and the clipboard; given there, it stays in the
        // list and is refused.
        if (wrapWords) {
            if (RemoveOptionWord(words, "wrap-none"))
                c.WrapMode = 0;
            else if (RemoveOptionWord(words, "wrap-word"))
                c.WrapMode = 1;
        }
    } else {
        if (RemoveOptionWord(words, "print-portrait"))
            c.Landscape = false;
        else if (RemoveOptionWord(words, "print-landscape"))
            c.Landscape = true;
        if (RemoveOptionWord(words, "print-mono"))
            c.Style = 1;
        else if (RemoveOptionWord(words, "print-color"))
            c.Style = 0;
        if (wrapWords) {
            const int w = TakeFirstWord(words, {"wrap-none", "wrap-character", "wrap-word"});
            // The word order differs from the mode numbers: index 1, wrap-character, becomes mode
            // 2 and index 2, wrap-word, becomes mode 1. ApplyOutput relies on 1 meaning word wrap.
            if (w >= 0) c.WrapMode = static_cast<uint8_t>(w == 0 ? 0 : w == 1 ? 2 : 1);
        }
    }
    // Whatever is left is unknown, a second choice from one group, or meant for another target,
    // such as print-mono with a file.
    if (!words.empty()) BadParams();
}

// Reads the layout, then the options that suit it, then title and output; the one or two arguments
// that remain are the paths. Paths not given stay empty, and MakeReport falls back to the
// session's folders when both are.
void DecodeFileReport(TStringList& args, TReportCreator& c) {
    c.IsFileReport = true;
    std::string layout;
    if (!TakeOption(args, "layout:", layout)) BadParams();
    // No word gives layout 1. Side by side with line numbers is reached through the line-numbers
    // option below instead.
    static const std::pair<const char*, uint8_t> layouts[] = {{"over-under", 0}, {"side-by-side", 2},
                                                              {"composite", 3},  {"patch", 4},
                                                              {"statistics", 5}, {"xml", 6}};
    bool found = false;
    for (auto [word, value] : layouts)
        if (ScriptSameText(layout, word)) c.FileLayout = value, found = true;
    if (!found) BadParams();
    c.LineFilter = lfAllLines;
    c.IgnoreUnimportant = false;
    // The meaning of LayoutOption depends on the layout: a patch style, a statistics style, or 0
    // where neither applies.
    c.LayoutOption = c.FileLayout == flPatch ? psUnified : c.FileLayout == flStatistics ? ssDescriptive : 0;
    std::string options;
    if (TakeOption(args, "options:", options)) {
        TStringList words = CommaWords(options);
        // Patch and statistics reports take no line filter, so a display word stays in the list
        // for them and fails the leftover check.
        if (c.FileLayout != flPatch && c.FileLayout != flStatistics) {
            // Runs parallel to the words passed to TakeFirstWord; both lists must change together.
            static const uint16_t filters[] = {lfAllLines, lfJustDifferences, lfDifferencesWithContext,
                                               lfJustMatching};
            const int f = TakeFirstWord(
                words, {"display-all", "display-mismatches", "display-context", "display-matches"});
            if (f >= 0) c.LineFilter = filters[f];
        }
        if (RemoveOptionWord(words, "ignore-unimportant")) c.IgnoreUnimportant = true;
        // The layout is tested first, so that with another layout the word is not removed and the
        // command is refused.
        if (c.FileLayout == flSideBySide && RemoveOptionWord(words, "line-numbers"))
            c.FileLayout = flSideBySideNumbered;
        if (c.FileLayout == flPatch) {
            const int p =
                TakeFirstWord(words, {"patch-normal", "patch-context", "patch-unified", "patch-classic"});
            // Patch styles count from 1 in the order of the words, so patch-unified at index 2 is
            // stored as 3. With no patch word the default set above remains.
            if (p >= 0) c.LayoutOption = p + 1;
        }
        if (c.FileLayout == flStatistics) {
            const int s = TakeFirstWord(words, {"stats-descriptive", "stats-tabular"});
            if (s >= 0) c.LayoutOption = s + 1;
        }
        if (!words.empty()) BadParams();
    }
    TakeOption(args, "title:", c.Title);
    DecodeOutputOptions(args, c, true);
    // Every option has been taken out by now, so more than two arguments means a stray word or an
    // extra path.
    if (args.size() > 2) BadParams();
    if (!args.empty()) c.LeftPath = ResolveScriptPath(args[0]);
    if (args.size() > 1) c.RightPath = ResolveScriptPath(args[1]);
    if (!IsAcceptablePath(c.LeftPath) || !IsAcceptablePath(c.RightPath)) BadParams();
}

// Takes no paths of its own: the report is made from the folders loaded in the session.
void DecodeFolderReport(TStringList& args, TReportCreator& c) {
    c.IsFileReport = false;
    std::string layout;
    if (!TakeOption(args, "layout:", layout)) BadParams();
    if (ScriptSameText(layout, "side-by-side"))
        c.FolderLayout = dlSideBySide;
    else if (ScriptSameText(layout, "summary"))
        c.FolderLayout = dlSummary;
    else if (ScriptSameText(layout, "xml"))
        c.FolderLayout = dlXML;
    else
        BadParams();
    c.FolderDisplayFilter = 0;
    // Zero says that no column was named, and MakeReport then leaves the report's own columns
    // alone. A wish for no columns is passed as dcNoColumns.
    c.Columns = 0;
    std::string options;
    if (TakeOption(args, "options:", options)) {
        TStringList words = CommaWords(options);
        // Maps word positions to filter numbers. The last word, display-matches, has index 9 but
        // filter 2, the number that the letter M gets in DecodeReportCode.
        static const uint8_t filters[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 2};
        const int f =
            TakeFirstWord(words, {"display-all", "display-mismatches", "display-no-orphans",
                                  "display-mismatches-no-orphans", "display-orphans", "display-left-newer",
                                  "display-right-newer", "display-left-newer-orphans",
                                  "display-right-newer-orphans", "display-matches"});
        if (f >= 0) c.FolderDisplayFilter = filters[f];
        if (RemoveOptionWord(words, "column-none")) {
            c.Columns = dcNoColumns;
        } else {
            static const std::pair<const char*, uint16_t> columns[] = {{"column-version", dcVersion},
                                                                       {"column-size", dcSize},
                                                                       {"column-crc", dcCRC},
                                                                       {"column-timestamp", dcModified},
                                                                       {"column-attributes", dcAttributes}};
            // Columns add up: "column-size,column-crc" sets both bits. Next to column-none this
            // loop does not run, so a column word given with it is refused.
            for (auto [word, bit] : columns)
                if (RemoveOptionWord(words, word)) c.Columns |= bit;
        }
        if (!words.empty()) BadParams();
    }
    TakeOption(args, "title:", c.Title);
    DecodeOutputOptions(args, c, false);
}

// Decodes the short form, a code of at least three characters: report type, layout, filter. "02D"
// is a file report in layout 2 showing just differences; "51M" is a folder summary with filter 2.
// Characters after the third are not looked at.
void DecodeReportCode(TStringList& args, TReportCreator& c) {
    std::string format;
    if (!TakeOption(args, "format:", format) || format.size() < 3) BadParams();
    // The cast matters because toupper is undefined for negative char values, which bytes of UTF-8
    // text can be.
    const char third = static_cast<char>(std::toupper(static_cast<unsigned char>(format[2])));
    if (format[0] == '0') {
        c.IsFileReport = true;
        if (format[1] < '0' || format[1] > '5') BadParams();
        // The digit is the layout number itself, so this form reaches 0 to 5 but not the XML
        // layout, 6.
        c.FileLayout = static_cast<uint8_t>(format[1] - '0');
        switch (third) {
        case 'A':
            c.LineFilter = lfAllLines;
            break;
        case 'D':
            c.LineFilter = lfJustDifferences;
            break;
        case 'M':
            c.LineFilter = lfJustMatching;
            break;
        case 'S':
            // The same filter as D, but differences that count as unimportant are ignored as well.
            c.LineFilter = lfJustDifferences;
            c.IgnoreUnimportant = true;
            break;
        case 'W':
            c.LineFilter = lfDifferencesWithContext;
            break;
        default:
            BadParams();
        }
        // A patch defaults to the classic style here, whereas DecodeFileReport starts from the
        // unified one.
        c.LayoutOption = c.FileLayout == flPatch        ? psClassic
                         : c.FileLayout == flStatistics ? ssDescriptive
                                                        : 0;
    } else if (format[0] == '5') {
        c.IsFileReport = false;
        if (format[1] == '0')
            c.FolderLayout = dlSideBySide, c.Columns = 0;
        else if (format[1] == '1')
            c.FolderLayout = dlSummary, c.Columns = dcNoColumns;
        else
            BadParams();
        // The position of a letter is its filter number, A being 0 and V 9, so the order of this
        // string must not change.
        static const std::string letters = "ADMBZSNOUV";
        const size_t f = letters.find(third);
        if (f == std::string::npos) BadParams();
        c.FolderDisplayFilter = static_cast<uint8_t>(f);
    } else {
        BadParams();
    }
    std::string output;
    if (!TakeOption(args, "output:", output)) BadParams();
    // The option letters follow the last ";", so that a name may hold one.
    std::string letters;
    const size_t semi = output.rfind(';');
    // "a;b.txt;hi" splits into the name "a;b.txt" and the letters "hi". In "a;b.txt" the part
    // after the semicolon holds other characters, so the whole is the name. A semicolon at the
    // very end is dropped and leaves no letters.
    if (semi != std::string::npos && output.find_first_not_of("HhLlCcIi", semi + 1) == std::string::npos) {
        letters = ScriptLower(output.substr(semi + 1));
        output.erase(semi);
    }
    const bool html = letters.find('h') != std::string::npos;
    c.Style = 0;
    c.WrapMode = 0;
    if (output == "<printer>") {
        c.OutputKind = 0;
        c.OutputFormat = 0;
        // The letters l and c are read for the printer alone. Without c a printed report is
        // monochrome, while files and the clipboard keep the colour style set above.
        c.Landscape = letters.find('l') != std::string::npos;
        c.Style = letters.find('c') != std::string::npos ? 0 : 1;
    } else if (output == "<clipboard>") {
        c.OutputKind = 2;
        c.OutputFormat = html ? 1 : 2;
    } else {
        if (output.empty()) BadParams();
        c.OutputKind = 1;
        c.OutputFormat = html ? 1 : 2;
        c.OutputFile = ResolveScriptPath(output);
    }
    // The letter can only switch this on, so a filter S that has already set it stays in force.
    if (letters.find('i') != std::string::npos) c.IgnoreUnimportant = true;
    if (c.IsFileReport) {
        if (args.size() > 2) BadParams();
        if (!args.empty()) c.LeftPath = ResolveScriptPath(args[0]);
        if (args.size() > 1) c.RightPath = ResolveScriptPath(args[1]);
        const bool leftOk = c.LeftPath.empty() || IsAcceptablePath(c.LeftPath);
        const bool rightOk = c.RightPath.empty() || IsAcceptablePath(c.RightPath);
        if (!leftOk && !rightOk) BadParams();
    }
}

bool IsFolderPath(const std::string& path) {
    // Follows symbolic links, so a link to a folder counts as one. A path that cannot be examined
    // counts as no folder and is handled as a file.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BasePath(int side) {
    // Side 1 is left and 2 is right. The result is empty without a loaded session or without an
    // entry on that side.
    if (!CurrentSession || !CurrentSession->Root) return "";
    TEntry* e = CurrentSession->Root->GetEntry(side);
    return e ? e->GetFullPath() : std::string();
}

void ApplyOutput(TXXReport& report, const TReportCreator& c) {
    // The names cross here: the report's OutputKind is the creator's OutputFormat. The creator's
    // own OutputKind, the target, is read by RunReport and BuildAndWrite.
    report.OutputKind = c.OutputFormat;
    report.StyleKind = c.Style;
    report.StyleURL = c.StyleSheetFile;
    report.Orientation = c.Landscape ? 1 : 0;
    report.WrapMode = c.WrapMode;
    report.HTMLWrap = c.WrapMode == 1;
    // An empty title leaves the one the report already has.
    if (!c.Title.empty()) report.Title = Utf8ToWide(c.Title);
}

// One report command's work: built and written on a session operation
// thread; the clipboard and the printer are served on the main thread after.
struct TReportJob {
    TReportCreator Creator;
    // Kept in the job because the printer callback needs the report after the operation has ended.
    std::unique_ptr<TXXReport> Report;
    std::u16string ClipboardText;
    // Carries an exception from the operation thread to RunReport, which throws it again there.
    std::exception_ptr Error;
};

// Builds the report with its settings but writes nothing. Throws EReportError when there is
// nothing to compare.
std::unique_ptr<TXXReport> MakeReport(const TReportCreator& c) {
    if (c.IsFileReport) {
        std::string left = c.LeftPath, right = c.RightPath;
        // Both must be missing; a single given path is compared against an empty one.
        if (left.empty() && right.empty()) {
            left = BasePath(1);
            right = BasePath(2);
        }
        // Two folders: the selected file pairs of the session, under their relative paths.
        struct TPair {
            std::string Left, Right, LeftName, RightName;
        };
        std::vector<TPair> pairs;
        if (IsFolderPath(left) || IsFolderPath(right)) {
            // Tests the command's own paths, since left and right may have been filled from the
            // session above. Folders named in the command have no selection, so they end in the
            // error below.
            if (c.LeftPath.empty() && c.RightPath.empty() && CurrentSession && CurrentSession->DisplayList) {
                TDisplayList& list = *CurrentSession->DisplayList;
                for (int32_t row = 0; row < list.Count(); ++row) {
                    TEntryCompare* pair = list.GetNode(row);
                    if (!pair || !list.IsRowSelected(row) || pair->IsFolderPair()) continue;
                    TEntry* l = pair->GetEntry(1);
                    TEntry* r = pair->GetEntry(2);
                    // A file on one side only is still reported; the missing side gets an empty
                    // path and an empty name.
                    pairs.push_back({l ? l->GetFullPath() : "", r ? r->GetFullPath() : "",
                                     l ? pair->GetRelativePath(1) : "", r ? pair->GetRelativePath(2) : ""});
                }
            }
            if (pairs.empty())
                throw EReportError(
                    "A file report compares files, and no files are selected in the folders \"" +
                    StripFTPPassword(left) + "\" and \"" + StripFTPPassword(right) + "\"");
        } else {
            // The full paths are used to reach the files, while the shown names go without an FTP
            // password.
            pairs.push_back({left, right, StripFTPPassword(left), StripFTPPassword(right)});
        }
        auto report = std::make_unique<TFileComparisonReport>();
        report->SetLayout(c.FileLayout);
        report->SetLineFilter(c.LineFilter);
        report->SetIgnoreUnimportant(c.IgnoreUnimportant);
        if (c.FileLayout == flPatch) report->PatchStyle = c.LayoutOption;
        if (c.FileLayout == flStatistics) report->StatsStyle = c.LayoutOption;
        // The callback owns the pairs by moving them in, because it is called after this
        // function's locals are gone.
        report->ComparisonProvider = [pairs = std::move(pairs)](TFileComparisonReport& r) {
            for (const TPair& p : pairs)
                AddFilePairToReport(r, p.Left, p.Right, p.LeftName, p.RightName);
        };
        ApplyOutput(*report, c);
        return report;
    }
    if (!CurrentSession || !CurrentSession->Root) throw EReportError("No folders are loaded");
    // The report gets bare pointers; the session remains the owner of the folder tree and the
    // criteria.
    auto report =
        std::make_unique<TDirectoryComparisonReport>(CurrentSession->Root.get(), CurrentSession->DisplayCriteria.get());
    report->LayoutKind = c.FolderLayout;
    report->SetDisplayFilter(c.FolderDisplayFilter);
    if (c.Columns != 0) report->SetColumns(c.Columns);
    if (const TCompareCriteria* criteria = CurrentSession->CompareCriteria.get()) {
        report->SetCriteriaText(criteria->GetFilterString());
        report->SetFilterText(FilterSentences(*criteria));
    }
    report->LeftBase = Utf8ToWide(EscapeShownText(BasePath(1)));
    report->RightBase = Utf8ToWide(EscapeShownText(BasePath(2)));
    ApplyOutput(*report, c);
    return report;
}

// Session operation thread: the comparisons, and the file or the clipboard
// text; for the printer the content alone, laid out when printed.
void BuildAndWrite(TReportJob& job) {
    const TReportCreator& c = job.Creator;
    job.Report = MakeReport(c);
    TXXReport& report = *job.Report;
    if (c.OutputKind == 2) {
        report.RenderForClipboard(job.ClipboardText, nullptr);
        return;
    }
    if (c.OutputKind == 0) {
        // The content is prepared as plain text and the kind is then put back for the printer
        // callback. If Prepare throws, the restoring is skipped, but RunReport then throws before
        // it prints.
        const uint8_t kind = report.OutputKind;
        report.OutputKind = okPlainText;
        report.Prepare();
        report.OutputKind = kind;
        return;
    }
    const std::filesystem::path parent = std::filesystem::path(c.OutputFile).parent_path();
    // A bare file name has no parent, and asking for an empty folder path to be created would be
    // an error. Folders that already exist are not.
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) throw EReportError("Cannot create the folder \"" + parent.string() + "\": " + ec.message());
    }
    report.SaveToFile(c.OutputFile);
}

// Builds and writes the report on a session operation thread while this
// thread keeps its messages going, then serves the clipboard or the printer.
void RunReport(const TReportCreator& c) {
    // Checked before any work, so that a long comparison is not run for an output that cannot be
    // delivered.
    if (c.OutputKind == 2 && !ReportClipboardWriter)
        throw EReportError("The clipboard is not available without a display");
    if (c.OutputKind == 0 && !ReportPrinterWriter) throw EReportError("No printer is available");
    // The job lives on this stack and the operation thread writes into it, so this function must
    // not leave before the event is signalled.
    TReportJob job{c, nullptr, {}, nullptr};
    auto work = [](void* j, std::atomic<uint8_t>*) {
        auto* job = static_cast<TReportJob*>(j);
        // An exception must not escape into the operation thread's own code, so any kind is caught
        // and stored.
        try {
            BuildAndWrite(*job);
        } catch (...) {
            job->Error = std::current_exception();
        }
    };
    if (CurrentSession && CurrentSession->Operations) {
        // Shared ownership keeps the event alive until both threads have let go of it.
        auto done = std::make_shared<TEvent>(true, false);
        TGenericFunctionOp::Start(CurrentSession->Operations.get(), work, &job, done);
        WaitWithMessageLoop(*done);
    } else {
        // Without an operations thread the work runs right here; the second argument may be null
        // because the function ignores it.
        work(&job, nullptr);
    }
    // Comes before any use of job.Report, which is still null if MakeReport failed.
    if (job.Error) std::rethrow_exception(job.Error);
    if (c.OutputKind == 2)
        ReportClipboardWriter(job.Report->OutputKind == okHTML ? WideToUtf8(job.ClipboardText) : std::string(),
                              job.ClipboardText);
    else if (c.OutputKind == 0)
        ReportPrinterWriter(*job.Report);
}

// Bad parameters end as a script error, while a report that fails for another reason is logged and
// the script continues.
void CmdReport(TScriptRunner& runner, const std::string& line) {
    TReportCreator creator;
    try {
        creator = DecodeReportCommand(line);
    } catch (const EScriptError&) {
        throw EScriptError(IncorrectParameters);
    }
    try {
        RunReport(creator);
    } catch (const EScriptError&) {
        throw EScriptError(IncorrectParameters);
    } catch (const std::exception& e) {
        // Logged, so that a run showing its log says why; the script goes on,
        // but its run does not end as a success.
        LogMessage(ExceptionMessageText(e), llInfo);
        ScriptFailed = true;
        runner.RunProblem(ExceptionMessageText(e));
    }
}

} // namespace

TReportCreator DecodeReportCommand(const std::string& line) {
    TStringList args;
    SplitScriptLine(line, args);
    if (args.empty()) BadParams();
    // Lower-cased so that the command word matches in any case. Any word other than the two long
    // commands goes to DecodeReportCode, so the caller must pass report commands alone.
    const std::string word = ScriptLower(args[0]);
    args.erase(args.begin());
    TReportCreator c;
    if (word == "file-report")
        DecodeFileReport(args, c);
    else if (word == "folder-report")
        DecodeFolderReport(args, c);
    else
        DecodeReportCode(args, c);
    return c;
}

void RegisterReportCommands() {
    // CmdReport is local to this unit and is reached through this handler, so this must run before
    // a script uses a report command.
    ReportCommandHandler = CmdReport;
}
