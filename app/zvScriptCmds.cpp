// The script commands: run control, loading, filters, criteria, selection
// and the file operations. Each handler gets the whole line, command word
// included; an argument error is raised as EScriptError and reported by the
// runner.
#include "zvScript.h"

#include "opAttrib.h"
#include "opCompare.h"
#include "opCopy.h"
#include "opCopyTo.h"
#include "opDelete.h"
#include "opRename.h"
#include "opSnapshotOp.h"
#include "opSync.h"
#include "sesBackground.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "sesScriptText.h"
#include "zvLog.h"
#include "zvPlugin.h"
#include "zvPrefs.h"
#include "zvTime.h"
#include "zvUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace {

// The line's tokens without the command word.
TStringList& Arguments(const std::string& line) {
    // The list filled here is the program-wide ScriptTokens, so the next call overwrites it. The
    // handlers below copy the returned reference into a local args before taking options out,
    // which leaves the shared list as it was. For "copy lt->rt" the result is the single token
    // "lt->rt".
    SplitScriptLine(line, ScriptTokens);
    if (!ScriptTokens.empty()) ScriptTokens.erase(ScriptTokens.begin());
    return ScriptTokens;
}

// Ends the handler by exception, unlike runner.ScriptError, which reports and returns so that the
// handler can go on. The noreturn mark matters to callers such as CmdSync and CmdSnapshot, which
// use a variable after an if chain whose last branch is Fail.
[[noreturn]] void Fail(const std::string& message) {
    throw EScriptError(message);
}

bool StartsWithText(const std::string& s, const std::string& prefix) {
    // The length test comes first because substr would quietly give a shorter string. The
    // comparison ignores case, so "Append:x.txt" matches "append:", and callers then cut the
    // prefix off by its fixed length.
    return s.size() >= prefix.size() && ScriptSameText(s.substr(0, prefix.size()), prefix);
}

// Accepts a whole decimal number with an optional sign and nothing around it. On failure value
// keeps what it held, so callers must test the result before using it.
bool ParseInt32(const std::string& text, int32_t& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // strtoll stops at the first character it cannot use, so "12x" leaves end on the x and is
    // refused. It also skips leading blanks, hence the separate test of the first character. The
    // range is checked on the long long, before the narrowing cast could drop bits.
    if (*end || errno || v < INT32_MIN || v > INT32_MAX || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

// 1 left to right, 2 right to left, 0 not a direction.
int32_t DirectionWord(const std::string& w) {
    // The arrow is part of the word: "lt" alone is a side, not a direction, and gives 0. Callers
    // use the 0 both as false and as the sign of bad input.
    const std::string l = ScriptLower(w);
    if (l == "lt->rt" || l == "left->right") return 1;
    if (l == "rt->lt" || l == "right->left") return 2;
    return 0;
}

// 1 left, 2 right, 3 all, 0 not a side.
int32_t SideWord(const std::string& w) {
    // The results double as a bit mask, left 1 and right 2, so that "all" is 1 | 2 = 3. CmdSelect
    // tests the bits one by one, so new values must keep to this scheme.
    const std::string l = ScriptLower(w);
    if (l == "lt" || l == "left") return 1;
    if (l == "rt" || l == "right") return 2;
    if (l == "all") return 3;
    return 0;
}

// ---- Times in the user's format ---------------------------------------------------------------

bool ReadNumber(const std::string& s, size_t& i, int& value, int& digits) {
    digits = 0;
    value = 0;
    // Nine digits at most keep value inside an int: 999999999 fits, ten digits might not. A tenth
    // digit stays unread, and the caller then finds it where it expects a separator or the end.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && digits < 9) {
        value = value * 10 + (s[i] - '0');
        ++i;
        ++digits;
    }
    return digits > 0;
}

void SkipBlanks(const std::string& s, size_t& i) {
    while (i < s.size() && s[i] == ' ')
        ++i;
}

// Reads hours and minutes, optional seconds and an optional am or pm, starting at i. st is written
// only after all checks have passed, so a false result leaves it as it was. The date fields are
// the caller's to fill.
bool ParseTimeOfDay(const std::string& s, size_t& i, SYSTEMTIME& st) {
    int h = 0, m = 0, sec = 0, d = 0;
    if (!ReadNumber(s, i, h, d)) return false;
    // A colon is accepted in any locale, next to the user's own separator. A bare number such as
    // "14" is refused here, since minutes are required.
    if (i >= s.size() || (s[i] != ':' && s[i] != DateTimeFormat().TimeSeparator[0])) return false;
    ++i;
    if (!ReadNumber(s, i, m, d)) return false;
    if (i < s.size() && (s[i] == ':' || s[i] == DateTimeFormat().TimeSeparator[0])) {
        ++i;
        if (!ReadNumber(s, i, sec, d)) return false;
    }
    SkipBlanks(s, i);
    // Whatever follows the time must be exactly an am or pm word, in English or in the user's
    // locale. Any other text makes the whole time unreadable instead of being ignored.
    const std::string tail = ScriptLower(s.substr(i));
    const std::string am = ScriptLower(DateTimeFormat().TimeAMString),
                      pm = ScriptLower(DateTimeFormat().TimePMString);
    if (!tail.empty()) {
        if (tail == "am" || (!am.empty() && tail == am)) {
            // With a suffix the clock has twelve hours, so "0:30 am" and "14:00 pm" are refused.
            // Twelve is the special case: "12:05 am" becomes 0:05, while "12:05 pm" stays 12:05
            // and "2:30 pm" becomes 14:30.
            if (h < 1 || h > 12) return false;
            if (h == 12) h = 0;
        } else if (tail == "pm" || (!pm.empty() && tail == pm)) {
            if (h < 1 || h > 12) return false;
            if (h != 12) h += 12;
        } else {
            return false;
        }
        i = s.size();
    }
    // Checked after the am/pm conversion, so h is on the 24-hour clock here in either notation.
    if (h > 23 || m > 59 || sec > 59) return false;
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(m);
    st.wSecond = static_cast<uint16_t>(sec);
    return true;
}

} // namespace

// A date and time in the user's date order (a four-digit first number
// reads year first), or a time alone (today). No time-zone conversion.
bool ParseScriptDateTime(const std::string& text, FILETIME& result) {
    const std::string s = TrimScriptLine(text);
    SYSTEMTIME st;
    size_t i = 0;
    int n[3] = {0, 0, 0}, digits[3] = {0, 0, 0};
    size_t save = 0;
    bool haveDate = false;
    // The first number is read on trial. What follows it decides: a colon or the user's time
    // separator means a time of day, another character means a date, and the end of the text falls
    // to the time branch, where it fails for want of minutes.
    if (ReadNumber(s, i, n[0], digits[0]) && i < s.size() && s[i] != ':' &&
        s[i] != DateTimeFormat().TimeSeparator[0]) {
        // The separator found first must also be the second one: "5/3/2024" is read, "5/3-2024" is
        // refused.
        const char sep = s[i];
        if (sep != '/' && sep != '-' && sep != '.' && sep != DateTimeFormat().DateSeparator[0]) return false;
        ++i;
        if (!ReadNumber(s, i, n[1], digits[1]) || i >= s.size() || s[i] != sep) return false;
        ++i;
        if (!ReadNumber(s, i, n[2], digits[2])) return false;
        haveDate = true;
    } else {
        // Goes back to the start so that ParseTimeOfDay reads the hour again; the trial read has
        // already moved past it.
        i = save;
    }
    if (haveDate) {
        int year, month, day, yearDigits;
        // Four digits in front override the user's order. "2024-03-05" is 5 March everywhere,
        // whereas "3/5/2024" is 5 March with order 0 and 3 May with order 1.
        int order = digits[0] == 4 ? 2 : DateOrder();
        if (order == 0) {
            month = n[0], day = n[1], year = n[2], yearDigits = digits[2];
        } else if (order == 1) {
            day = n[0], month = n[1], year = n[2], yearDigits = digits[2];
        } else {
            year = n[0], month = n[1], day = n[2], yearDigits = digits[0];
        }
        // Two-digit years turn at 50: 49 becomes 2049 and 50 becomes 1950. The test is on the
        // digits written, not on the value, so "0024" stays the year 24.
        if (yearDigits <= 2) year += year < 50 ? 2000 : 1900;
        st.wYear = static_cast<uint16_t>(year);
        st.wMonth = static_cast<uint16_t>(month);
        st.wDay = static_cast<uint16_t>(day);
        SkipBlanks(s, i);
        // The time after a date is optional, but text that is there must parse; a date followed by
        // something unreadable is not cut down to the date.
        if (i < s.size() && !ParseTimeOfDay(s, i, st)) return false;
    } else {
        // A time alone takes today's date from the local clock, in line with the rest of the
        // function, which treats its input as local time and converts nothing.
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        st.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
        st.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
        st.wDay = static_cast<uint16_t>(tm.tm_mday);
        if (!ParseTimeOfDay(s, i, st)) return false;
    }
    if (i != s.size()) return false;
    return SystemTimeToFileTime(st, result);
}

namespace {

// ---- Run control and loading ------------------------------------------------------------------

void CmdLog(TScriptRunner& runner, const std::string& line) {
    TStringList args = Arguments(line);
    if (args.empty()) Fail(NotEnoughParameters);
    if (args.size() >= 3) Fail(IncorrectParameters);
    bool run = true;
    std::string fileArg;
    bool haveFile = false;
    const std::string level = ScriptLower(args[0]);
    if (level == "none" || level == "normal" || level == "verbose") {
        // "none" leaves the log mode alone and only closes the file at the end. A name given with
        // it is still stored, so a later "log normal" opens that file.
        if (level == "none") {
            run = false;
        } else {
            // This changes the live preference for the run. The runner keeps the user's own mode
            // in UserLogMode and puts it back when the script ends.
            Preferences.LogMode = level == "normal" ? lmNormal : lmVerbose;
            SetLogMode(Preferences.LogMode);
        }
        if (args.size() == 2) {
            fileArg = args[1];
            haveFile = true;
        }
    } else {
        fileArg = args[0];
        haveFile = true;
        if (args.size() == 2) {
            // Reported without an exception: if the first of two words is no level, the error is
            // listed and the command carries on with the second word as the file.
            runner.ScriptError(IncorrectParameters);
            fileArg = args[1];
        }
    }
    if (haveFile) {
        // "append:" comes off before the name is resolved as a path.
        bool append = false;
        if (StartsWithText(fileArg, "append:")) {
            append = true;
            fileArg.erase(0, 7);
        }
        std::string name = ResolveScriptPath(fileArg);
        // Only a different name closes the current file. With the same name an open file stays
        // open and is written on, and the append flag set below counts at the next opening.
        if (name != runner.LogFile.Name) {
            runner.LogFile.Close();
            runner.LogFile.Name = name;
        }
        runner.LogFile.Append = append;
    } else {
        runner.LogFile.Append = false; // reopening the last name empties it
    }
    if (!run) {
        // Opening is tried only when nothing is open. "log verbose" during a running log thus
        // changes the level and leaves the file and its contents in place.
        runner.LogFile.Close();
    } else if (!runner.LogFile.IsOpen() && !runner.LogFile.Name.empty()) {
        try {
            runner.LogFile.Open();
        } catch (const std::exception& e) {
            // The script goes on without a log file; its run no longer counts as clean.
            LogException(e, llInfo);
            runner.RunProblem(ExceptionMessageText(e));
        }
    }
    LogUserName();
}

// Each line sets one option, so a script that wants both stop-on-error and a confirm mode needs
// two lines. Nothing here switches stop-on-error off again.
void CmdOption(TScriptRunner&, const std::string& line) {
    TStringList args = Arguments(line);
    if (args.size() != 1) Fail(IncorrectParameters);
    const std::string& a = args[0];
    if (ScriptSameText(a, "stop-on-error")) {
        ScriptStopOnError = true;
    } else if (StartsWithText(a, "confirm:")) {
        const std::string mode = ScriptLower(a.substr(8));
        if (mode == "prompt")
            ScriptConfirmMode = cmPrompt;
        else if (mode == "yes-to-all")
            ScriptConfirmMode = cmYesToAll;
        else if (mode == "no-to-all")
            ScriptConfirmMode = cmNoToAll;
        else
            Fail(DecodingError("option", a));
    } else {
        Fail(IncorrectParameters);
    }
}

void CmdBeep(TScriptRunner& runner, const std::string& line) {
    // No sound device is driven from here: a run without a window stays quiet.
    if (!ScriptSameText(TrimScriptLine(line), "beep")) {
        runner.ScriptError(IncorrectParameters);
        return;
    }
    if (runner.OnBeep) runner.OnBeep();
}

// Loads the defaults, a saved session or one or two folders into the current session. Afterwards
// it resets what is shown, so that the commands that follow start from a known display whatever
// was loaded.
void CmdLoad(TScriptRunner&, const std::string& line) {
    TStringList args = Arguments(line);
    if (args.empty()) Fail(NotEnoughParameters);
    TCurrentSession* session = CurrentSession;
    // Raised before anything is cancelled or started, so there is no moment at which the load is
    // under way and the flag still says otherwise.
    LoadPending = true;
    try {
        session->CancelAll();
        if (ScriptSameText(args[0], "<default>")) {
            session->LoadDefaults();
            // The defaults need no further loading, so the flag is dropped at once. The two other
            // branches leave it set when they return.
            LoadPending = false;
        } else if (GlobalSessionManager && GlobalSessionManager->LookupSession(args[0])) {
            // Session names are looked up before paths. A folder whose name is also that of a
            // saved session has to be written in another way, for example with a leading "./".
            session->OpenSession(args[0], 1);
        } else {
            // A single argument gives an empty second path. It is not sent through
            // ResolveScriptPath, which is meant for paths somebody wrote.
            session->LoadFolders(ResolveScriptPath(args[0]),
                                 args.size() > 1 ? ResolveScriptPath(args[1]) : std::string());
        }
    } catch (...) {
        // A load that failed to start must not leave the flag up, or the script would wait for an
        // end that never comes. The exception still goes on to the runner.
        LoadPending = false;
        throw;
    }
    // The display mask and ShowEmpties decide which rows are listed, and select works on the
    // listed rows. Resetting them here keeps an earlier display choice from narrowing what later
    // commands act on.
    session->DisplayCriteria->SetDisplayMask(DefaultDisplayMask);
    Preferences.ShowEmpties = true;
    session->RefreshDisplay(false);
}

void CmdZvcl(TScriptRunner&, const std::string& line) {
    TStringList args = Arguments(line);
    if (args.empty()) Fail(IncorrectParameters);
    // Plug-ins may be reading the earlier text on other threads: it stays alive.
    SetHostScriptText(PublishPluginScriptText(args[0]));
}

// ---- Filters, criteria and selection ----------------------------------------------------------

int32_t AttributeLetters(const std::string& letters, bool& ok) {
    int32_t mask = 0;
    // ok turns false for an empty string and for an unknown letter, capitals included. The loop
    // goes on after a bad letter, so the mask means something only while ok is true.
    ok = !letters.empty();
    for (char c : letters) {
        switch (c) {
        case 'a':
            mask += 0x20;
            break;
        case 's':
            mask += 0x04;
            break;
        case 'h':
            mask += 0x02;
            break;
        case 'r':
            mask += 0x01;
            break;
        default:
            ok = false;
        }
    }
    return mask;
}

// Takes the cutoff:, attrib: and size: options out of args one after the other and reads what is
// left as name patterns. Options not mentioned keep their present setting. The display is
// refreshed once at the end, and only if something changed.
void CmdFilter(TScriptRunner&, const std::string& line) {
    TStringList args = Arguments(line);
    TCurrentSession* session = CurrentSession;
    TCompareCriteria* c = session->CompareCriteria.get();
    bool changed = false;
    std::string v;
    if (TakeOption(args, "cutoff:", v)) {
        // v is cut down step by step below, so the text as written is kept for the error message.
        const std::string written = "cutoff:" + v;
        if (ScriptSameText(v, "none")) {
            if (c->UseCutoff()) {
                c->SetUseCutoff(false);
                changed = true;
            }
        } else {
            bool newer = false;
            // ">" asks for the newer side of the cutoff; "<" or no sign leaves newer false.
            if (!v.empty() && v[0] == '>') {
                newer = true;
                v.erase(0, 1);
            } else if (!v.empty() && v[0] == '<') {
                v.erase(0, 1);
            }
            // The unit is optional: ">7days" and ">7" both end up as newer = true and days = 7.
            if (v.size() >= 4 && ScriptSameText(v.substr(v.size() - 4), "days")) v.erase(v.size() - 4);
            int32_t days = 0;
            // A plain number is tried first and counts as days ago. Only text that is not a whole
            // number goes on to the date parser, so a date needs its separators.
            bool isDays = ParseInt32(v, days);
            FILETIME time{};
            // A date that cannot be read ends the script: going on would act on unfiltered files.
            if (!isDays && !ParseScriptDateTime(v, time)) Fail(DecodingError("filter", written));
            c->SetUseCutoff(true);
            c->SetCutoffNewer(newer);
            c->SetUseDaysAgo(isDays);
            if (isDays)
                c->SetDaysAgo(days);
            else
                c->SetCutoffTime(time);
            // Called after the mode and the value are both set, so that it works from the new
            // settings and not from a mixture of old and new.
            c->UpdateCutoff();
            changed = true;
        }
    }
    if (TakeOption(args, "attrib:", v)) {
        if (ScriptSameText(v, "none")) {
            if (c->IncludeAttributes() || c->ExcludeAttributes()) {
                c->SetIncludeAttributes(0);
                c->SetExcludeAttributes(0);
                changed = true;
            }
        } else {
            bool ok = false;
            // A lone "+" or "-" has no letters; AttributeLetters is then not called, ok stays
            // false and the test below refuses the option.
            int32_t mask = v.size() > 1 ? AttributeLetters(v.substr(1), ok) : 0;
            if (v.empty() || (v[0] != '+' && v[0] != '-') || !ok)
                Fail(DecodingError("filter", "attrib:" + v));
            // "+" replaces the include mask and "-" the exclude mask, each without touching the
            // other. An unchanged mask does not count as a change and causes no refresh.
            if (v[0] == '+' && mask != c->IncludeAttributes()) {
                c->SetIncludeAttributes(mask);
                changed = true;
            } else if (v[0] == '-' && mask != c->ExcludeAttributes()) {
                c->SetExcludeAttributes(mask);
                changed = true;
            }
        }
    }
    if (TakeOption(args, "size:", v)) {
        const std::string written = "size:" + v;
        if (ScriptSameText(v, "none")) {
            if (c->SizeFilterMode() != sfmOff) {
                c->SetSizeFilterMode(sfmOff);
                changed = true;
            }
        } else {
            // The sign names the files to leave out: "<" drops the smaller ones, ">" the larger
            // ones. A size without a sign is treated like "<".
            uint8_t mode = sfmExcludeSmaller;
            if (!v.empty() && v[0] == '<') {
                v.erase(0, 1);
            } else if (!v.empty() && v[0] == '>') {
                mode = sfmExcludeLarger;
                v.erase(0, 1);
            }
            int64_t unit = 1;
            if (v.size() >= 2) {
                // Units are powers of 1024: "<10kb" loses its sign and unit, giving n = 10 and a
                // limit of 10240 bytes. Without a known unit the two characters stay in v, so
                // "10xb" fails in ParseInt32.
                const std::string u = ScriptLower(v.substr(v.size() - 2));
                if (u == "kb") unit = 1024;
                if (u == "mb") unit = 1048576;
                if (u == "gb") unit = 1073741824;
                if (unit != 1) v.erase(v.size() - 2);
            }
            int32_t n = 0;
            if (!ParseInt32(v, n)) Fail(DecodingError("filter", written));
            c->SetSizeFilterMode(mode);
            // Widened before multiplying. The largest int32 times the gb unit is about 2.3e18,
            // which still fits in 64 bits.
            c->SetSizeFilter(static_cast<int64_t>(n) * unit);
            changed = true;
        }
    }
    if (!args.empty()) {
        // The patterns were split at blanks and are joined again with semicolons into one filter
        // text: "*.cpp *.h" becomes "*.cpp;*.h".
        std::string text;
        for (size_t i = 0; i < args.size(); ++i)
            text += (i ? ";" : "") + args[i];
        ParseFilterText(text, c->IncludeFiles, c->ExcludeFiles, c->ExcludeFolders, c->IncludeFolders);
        // A line that names only exclusions would leave nothing to include, so an empty include
        // list gets its wildcard.
        if (c->IncludeFiles.empty()) c->IncludeFiles.push_back("*.*");
        if (c->IncludeFolders.empty()) c->IncludeFolders.push_back("*");
        c->UpdateNameFilters();
        c->MarkModified(true);
        changed = true;
    }
    if (changed) session->RefreshDisplay(true);
}

// States the whole set of criteria: whatever the line does not name is switched off, and tolerance
// and time adjustments go back to zero. After parsing, the new criteria are applied to the base
// containers, all pairs are compared again and the content comparison is started or stopped.
void CmdCriteria(TScriptRunner&, const std::string& line) {
    TStringList args = Arguments(line);
    TCurrentSession* session = CurrentSession;
    TCompareCriteria* c = session->CompareCriteria.get();
    static const std::pair<const char*, TCompareCriterion> keywords[] = {{"version", ccVersion},
                                                                         {"size", ccSizeAlone},
                                                                         {"crc", ccCRC},
                                                                         {"binary", ccBinary},
                                                                         {"rules-based", ccRulesBased}};
    bool present[5];
    // Taking the keywords out first leaves only the timestamp, attrib and timezone tokens in args
    // for the loop further down.
    for (int i = 0; i < 5; ++i)
        present[i] = TakeKeyword(args, keywords[i].first);
    // Off first, then on in order: the last content criterion given wins.
    for (int i = 0; i < 5; ++i)
        if (!present[i]) c->SetCriterion(keywords[i].second, false);
    for (int i = 0; i < 5; ++i)
        if (present[i]) c->SetCriterion(keywords[i].second, true);
    for (TCompareCriterion k :
         {ccTimestamp, ccIgnoreDST, ccArchive, ccSystem, ccHidden, ccReadonly, ccIgnoreTimezone})
        c->SetCriterion(k, false);
    c->SetTolerance(0);
    int64_t adjust[2] = {0, 0};
    for (const std::string& token : args) {
        const std::string lower = ScriptLower(token);
        if (lower.rfind("timestamp", 0) == 0) {
            c->SetCriterion(ccTimestamp, true);
            // The options start at index 10, after "timestamp" and one separator. For
            // "timestamp:2sec;ignoredst" rest is "2sec;ignoredst"; a plain "timestamp" leaves it
            // empty and skips the loop.
            std::string rest = token.size() > 10 ? token.substr(10) : std::string();
            size_t start = 0;
            while (start <= rest.size() && !rest.empty()) {
                size_t end = rest.find(';', start);
                if (end == std::string::npos) end = rest.size();
                std::string part = rest.substr(start, end - start);
                start = end + 1;
                // The search starts at index 1 so that at least one character is left for the
                // number. In "2sec" it finds 1 and the tolerance becomes 2; "2seconds" is read the
                // same way, as nothing after "sec" is looked at.
                size_t sec = ScriptLower(part).find("sec", 1);
                int32_t seconds = 0;
                if (ScriptSameText(part, "ignoredst")) {
                    c->SetCriterion(ccIgnoreDST, true);
                } else if (part.size() > 1 && sec != std::string::npos &&
                           ParseInt32(part.substr(0, sec), seconds)) {
                    c->SetTolerance(seconds);
                } else {
                    Fail(DecodingError("criteria", token));
                }
                // Leaves after the last part. With a semicolon at the end this is not reached in
                // time: one more, empty part follows and is refused as undecodable.
                if (end == rest.size()) break;
            }
        } else if (lower.rfind("attrib", 0) == 0) {
            // Letters start at index 7, after "attrib" and one separator. They must be lower case,
            // because they come from token and not from its lowered copy.
            std::string rest = token.size() > 7 ? token.substr(7) : std::string();
            for (char ch : rest) {
                switch (ch) {
                case 'a':
                    c->SetCriterion(ccArchive, true);
                    break;
                case 's':
                    c->SetCriterion(ccSystem, true);
                    break;
                case 'h':
                    c->SetCriterion(ccHidden, true);
                    break;
                case 'r':
                    c->SetCriterion(ccReadonly, true);
                    break;
                default:
                    Fail(DecodingError("criteria", token));
                }
            }
        } else if (token.rfind("timezone:", 0) == 0) {
            const std::string rest = ScriptLower(token.substr(9));
            if (rest == "ignore") {
                c->SetCriterion(ccIgnoreTimezone, true);
                continue;
            }
            // The length test stands first and guards the indexing that follows. Accepted are a
            // side, a sign and one or two digits, such as "lt+5" or "rt-10".
            bool ok = rest.size() >= 4 && rest.size() <= 5 &&
                      (rest.rfind("lt", 0) == 0 || rest.rfind("rt", 0) == 0) &&
                      (rest[2] == '+' || rest[2] == '-') && std::isdigit(static_cast<unsigned char>(rest[3]));
            int hours = 0;
            if (ok && rest.size() == 4) {
                hours = rest[3] - '0';
            } else if (ok) {
                // Two digits may run from 00 to 19. For "rt-10" hours is 10 and the right side
                // gets -10 * OneHour.
                ok = (rest[3] == '0' || rest[3] == '1') && std::isdigit(static_cast<unsigned char>(rest[4]));
                hours = (rest[3] - '0') * 10 + (rest[4] - '0');
            }
            if (!ok) Fail(DecodingError("criteria", token));
            adjust[rest[0] == 'l' ? 0 : 1] = (rest[2] == '-' ? -1 : 1) * int64_t(hours) * OneHour;
        }
    }
    // Both sides are written every time, so a side the line does not mention goes back to no
    // adjustment.
    c->SetTimeAdjust(1, adjust[0]);
    c->SetTimeAdjust(2, adjust[1]);
    c->MarkModified(true);
    for (int32_t side = 1; side <= 2; ++side) {
        TEntry* base = session->Root->GetEntry(side);
        if (base && base != MissingSideContainer())
            if (TContainer* container = base->AsContainer()) container->SetTimeOffset(c->GetTimeAdjust(side));
    }
    // Any of the three content criteria asks for file contents to be read. If none is on, a
    // comparison still running serves no purpose, so it is cancelled, and waited for so that it is
    // over when the handler returns.
    ContentCompareWanted =
        c->HasCriterion(ccCRC) || c->HasCriterion(ccBinary) || c->HasCriterion(ccRulesBased);
    session->Root->RecompareAll();
    if (ContentCompareWanted) {
        if (IContentCompareQueue* queue = ContentCompareQueue()) queue->Enqueue(session->Root.get());
    } else if (TEntryCompareThread* thread = CompareThread()) {
        thread->CancelAndWait();
    }
    if (session->AutoScan()) session->StartBackgroundScan(nullptr);
}

// Serves both expand and collapse and tells them apart by the command word. Each argument is "all"
// or a folder path, which is followed from the root one element at a time.
void CmdExpand(TScriptRunner&, const std::string& line) {
    TStringList args = Arguments(line);
    const std::string word = line.substr(0, line.find(' '));
    const bool expand = ScriptSameText(word, "expand");
    if (args.empty()) Fail(IncorrectParameters);
    TCurrentSession* session = CurrentSession;
    for (const std::string& arg : args) {
        if (ScriptSameText(arg, "all")) {
            if (expand)
                session->ExpandAll();
            else
                session->CollapseAll();
            continue;
        }
        TFolderCompare* current = session->Root.get();
        std::string rest = arg;
        std::replace(rest.begin(), rest.end(), '\\', '/');
        std::string element;
        for (ExtractFirstPathElement(rest, element); !element.empty();
             ExtractFirstPathElement(rest, element)) {
            TFolderCompare* found = nullptr;
            for (int32_t i = 0; i < current->GetChildCount(); ++i) {
                TEntryCompare* child = current->GetChild(i);
                // Names go through CompareFileNames, not a plain string comparison. The first
                // match ends the search even if it is no folder; found then stays null and the
                // path is refused.
                if (child && CompareFileNames(child->GetName(), element) == 0) {
                    if (child->IsFolderPair()) found = dynamic_cast<TFolderCompare*>(child);
                    break;
                }
            }
            if (!found) Fail(DecodingError(word, arg));
            if (expand) {
                session->ExpandFolder(found);
                // The next path element is looked up among this folder's children, so any work the
                // expansion queued has to be finished first.
                session->Operations->WaitUntilIdle();
            } else {
                session->CollapseFolder(found);
            }
            current = found;
        }
    }
}

// Whether a file is found on side at any depth below folder.
bool HoldsFile(TFolderCompare* folder, int32_t side) {
    // A folder not listed yet may hold anything: it is never taken for empty.
    if (!folder->Built) return true;
    for (int32_t i = 0; i < folder->GetChildCount(); ++i) {
        TEntryCompare* child = folder->GetChild(i);
        // An entry that exists only on the other side says nothing about this one, and its whole
        // subtree can be left out.
        if (!child || !child->GetEntry(side)) continue;
        // Some pairs are both file and folder pair. Such a pair does not count as a file by
        // itself; it is searched like a folder on the next line.
        if (child->IsFilePair() && !child->IsFolderPair()) return true;
        if (auto* sub = dynamic_cast<TFolderCompare*>(child); sub && HoldsFile(sub, side)) return true;
    }
    return false;
}

// The defaults are what a selector means when words are left out: both sides, all states, files
// and folders. Side is the mask of SideWord, State uses the numbers in the table of ParseSelector,
// and Type is 1 for files, 2 for folders and 3 for both.
struct TSelector {
    int32_t Side = 3, State = 6, Type = 3;
};

// Reads side, state and type in that order, separated by dots. A word that fits neither of the
// first two places is passed on to the next one: "newer.files" has no side, so Side stays 3, State
// becomes 3 and Type 1.
bool ParseSelector(const std::string& text, TSelector& sel) {
    TStringList words;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        words.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    size_t i = 0;
    auto lower = [&](size_t k) { return ScriptLower(words[k]); };
    if (i < words.size()) {
        // The side is tried first, so a leading "all" is always taken as the side. To name all
        // states as well, the word has to appear twice.
        int32_t side = SideWord(words[i]);
        if (side) {
            sel.Side = side;
            ++i;
        }
    }
    if (i < words.size()) {
        static const std::pair<const char*, int32_t> states[] = {{"exact", 1}, {"diff", 2},   {"newer", 3},
                                                                 {"older", 4}, {"orphan", 5}, {"orphans", 5},
                                                                 {"all", 6},   {"empty", 7}};
        for (const auto& s : states) {
            if (lower(i) == s.first) {
                sel.State = s.second;
                ++i;
                break;
            }
        }
    }
    if (i < words.size()) {
        const std::string t = lower(i);
        sel.Type = t == "files" ? 1 : t == "folders" ? 2 : 3;
        ++i;
    }
    // Words left over, such as a fourth one, make the selector invalid.
    return i == words.size();
}

// Replaces the selection. It is cleared once, and then each selector adds its rows to those of the
// selectors before it. Only rows in the display list can be chosen, so what is filtered from view
// or not expanded is not reached.
void CmdSelect(TScriptRunner&, const std::string& line) {
    TStringList args = Arguments(line);
    if (args.empty()) Fail(NotEnoughParameters);
    TCurrentSession* session = CurrentSession;
    TDisplayList& list = *session->DisplayList;
    list.ClearSelection();
    for (std::string arg : args) {
        // Lets selectors be written as a list, "lt.newer, rt.orphan"; a comma standing alone
        // becomes empty and is passed over.
        if (!arg.empty() && arg.back() == ',') arg.pop_back();
        if (arg.empty()) continue;
        TSelector sel;
        if (!ParseSelector(arg, sel)) Fail(IncorrectParameters);
        const bool leftAllowed = sel.Side & 1, rightAllowed = sel.Side & 2;
        for (int32_t row = 0; row < list.Count(); ++row) {
            TEntryCompare* pair = list.GetNode(row);
            if (!pair) continue;
            // A pair that is both file and folder pair passes this test and the next one, so it is
            // found under either type.
            if (sel.Type == 1 && !pair->IsFilePair()) continue;
            if (sel.Type == 2 && pair->IsFilePair() && !pair->IsFolderPair()) continue;
            const TCompareState state = pair->State.load();
            bool l = false, r = false;
            switch (sel.State) {
            case 1:
                l = state == csExact && leftAllowed, r = state == csExact && rightAllowed;
                break;
            case 2:
                l = state == csDifferent && leftAllowed, r = state == csDifferent && rightAllowed;
                break;
            case 3:
                // States are named from the left side, so for the right side the two are swapped:
                // a file newer on the right has csLeftOlder. "newer" without a side therefore
                // picks only the newer file of each pair, and "older" only its counterpart.
                l = state == csLeftNewer && leftAllowed, r = state == csLeftOlder && rightAllowed;
                break;
            case 4:
                l = state == csLeftOlder && leftAllowed, r = state == csLeftNewer && rightAllowed;
                break;
            case 5:
                // A missing entry on the other side is enough, whatever the state says; the state
                // is tested as well.
                l = (!pair->GetEntry(2) || state == csLeftOnly) && leftAllowed;
                r = (!pair->GetEntry(1) || state == csRightOnly) && rightAllowed;
                break;
            case 6:
                l = leftAllowed, r = rightAllowed;
                break;
            case 7: {
                // Emptiness is judged for folders only. With any type other than folders the
                // pointer stays null and the row is not chosen. The two sides are judged apart, so
                // a folder can be empty on the left and hold files on the right.
                auto* folder = sel.Type == 2 ? dynamic_cast<TFolderCompare*>(pair) : nullptr;
                l = folder && leftAllowed && pair->GetEntry(1) && !HoldsFile(folder, 1);
                r = folder && rightAllowed && pair->GetEntry(2) && !HoldsFile(folder, 2);
                break;
            }
            }
            const int32_t old = list.GetRowSides(row);
            int32_t sides = 0;
            // old holds what earlier selectors of this line chose. If it is 1 and this selector
            // matches the right, the row ends with 3. A filtered side is left out in both cases.
            if (!pair->IsFiltered(1) && (l || (old & 1))) sides |= 1;
            if (!pair->IsFiltered(2) && (r || (old & 2))) sides |= 2;
            list.SetRowSides(row, sides);
        }
    }
}

// ---- File operations ------------------------------------------------------------------------

void CmdCopy(TScriptRunner& runner, const std::string& line) {
    TStringList args = Arguments(line);
    const bool move = ScriptSameText(line.substr(0, line.find(' ')), "move");
    if (args.size() != 1 || !DirectionWord(args[0])) Fail(IncorrectParameters);
    const int32_t direction = DirectionWord(args[0]);
    if (move)
        runner.RunOperation(std::make_unique<TOpMove>(CurrentSession, direction));
    else
        runner.RunOperation(std::make_unique<TOpCopy>(CurrentSession, direction));
}

void CmdDelete(TScriptRunner& runner, const std::string& line) {
    TStringList args = Arguments(line);
    if (args.empty() || args.size() > 2) Fail(IncorrectParameters);
    bool recycle = Preferences.Recycle;
    // The recycle option, if given, must come first; the side is the last argument in both forms.
    if (args.size() == 2) {
        const std::string a = ScriptLower(args[0]);
        if (a == "recyclebin=yes")
            recycle = true;
        else if (a == "recyclebin=no")
            recycle = false;
        else
            Fail(IncorrectParameters);
    }
    // Checked before the preference below is changed, so a refused line leaves the recycle choice
    // as it was.
    const int32_t side = SideWord(args.back());
    if (!side) Fail(IncorrectParameters);
    // For the rest of the run only: the runner keeps it out of saved preferences.
    Preferences.Recycle = recycle;
    runner.RunOperation(std::unique_ptr<TOpList>(TOpDelete::CreateForSides(CurrentSession, side)));
}

void CmdRename(TScriptRunner& runner, const std::string& line) {
    TStringList args = Arguments(line);
    // The number of arguments selects the form: one is a DOS-style mask, three are "regexpr" and
    // its two texts. A mask containing blanks must reach this point as one token.
    if (args.size() == 1) {
        runner.RunOperation(std::make_unique<TOpRename>(CurrentSession, rmDosMask, std::string(), args[0]));
    } else if (args.size() == 3 && ScriptSameText(args[0], "regexpr")) {
        runner.RunOperation(std::make_unique<TOpRename>(CurrentSession, rmRegExpr, args[1], args[2]));
    } else {
        Fail(IncorrectParameters);
    }
}

void CmdAttrib(TScriptRunner& runner, const std::string& line) {
    TStringList args = Arguments(line);
    if (args.empty()) Fail(IncorrectParameters);
    // Attributes the line does not name stay at acLeave and are not touched on the files.
    uint8_t readOnly = acLeave, hidden = acLeave, archive = acLeave;
    for (const std::string& a : args) {
        if (a.size() < 2 || (a[0] != '+' && a[0] != '-')) Fail(IncorrectParameters);
        const uint8_t choice = a[0] == '+' ? acSet : acClear;
        // The sign holds for the whole token, so "+rh" sets two attributes, while "+r-h" is
        // refused at the second sign and has to be written "+r -h". If a letter appears twice, the
        // later choice wins.
        for (size_t i = 1; i < a.size(); ++i) {
            switch (a[i]) {
            case 'a':
                archive = choice;
                break;
            case 'r':
                readOnly = choice;
                break;
            case 'h':
                hidden = choice;
                break;
            default:
                Fail(IncorrectParameters);
            }
        }
    }
    auto op = std::make_unique<TOpAttrib>(CurrentSession, readOnly, hidden, archive);
    op->ChoicesGiven = true;
    runner.RunOperation(std::move(op));
}

// The target folder is always the last argument; side and path: options may stand before it in any
// order. Without them both sides are copied in the flat structure.
void CmdCopyTo(TScriptRunner& runner, const std::string& line) {
    TStringList args = Arguments(line);
    if (args.empty() || args.size() > 3) Fail(IncorrectParameters);
    const std::string target = ResolveScriptPath(args.back());
    int32_t sides = 3, structure = csFlat;
    // Stops one short of the end so that a target called "left" or "all" is not taken for a side.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& a = args[i];
        if (int32_t s = SideWord(a)) {
            sides = s;
        } else if (StartsWithText(a, "path:")) {
            const std::string v = ScriptLower(a.substr(5));
            if (v == "none")
                structure = csFlat;
            else if (v == "relative")
                structure = csKeepRelative;
            else if (v == "base")
                structure = csKeepBase;
            else
                Fail(DecodingError("copyto", a));
        } else {
            Fail(DecodingError("copyto", a));
        }
    }
    runner.RunOperation(std::make_unique<TOpCopyTo>(CurrentSession, structure, target, sides));
}

// Has two forms: a direction copies times from one side to the other, and "side:time" sets a given
// time. The first changes the selection for the length of the operation, the second uses it as it
// is.
void CmdTouch(TScriptRunner& runner, const std::string& line) {
    TStringList args = Arguments(line);
    if (args.size() != 1) Fail(IncorrectParameters);
    const std::string& a = args[0];
    if (int32_t direction = DirectionWord(a)) {
        // The operation changes the side its items are on: every selected pair
        // takes part on its target side, whichever side was selected, and the
        // selection is given back afterwards.
        const int32_t target = direction == 1 ? 2 : 1;
        TDisplayList& list = *CurrentSession->DisplayList;
        const std::vector<TSelRange> saved = list.Selection.Ranges();
        std::vector<std::pair<int32_t, int32_t>> rows;
        // The rows are collected first and changed afterwards, so the selection is not altered
        // while it is being walked. 3 - target is the opposite side; a pair lacking either entry
        // gets 0 and drops out, as it has no time to take or nothing to put it on.
        list.ForEachSelected([&](int32_t row, int32_t, bool&, TEntryCompare* pair) {
            rows.emplace_back(row, pair && pair->GetEntry(target) && pair->GetEntry(3 - target) ? target : 0);
        });
        for (const auto& [row, sides] : rows)
            list.SetRowSides(row, sides);
        auto restore = [&] {
            list.ClearSelection();
            for (const TSelRange& r : saved)
                list.SelectRange(r.First, r.Last, r.Sides);
        };
        try {
            runner.RunOperation(std::make_unique<TOpTouch>(
                CurrentSession, 0, FILETIME{}, direction == 1 ? taCopyFromLeft : taCopyFromRight));
        } catch (...) {
            // An operation that throws must not leave the changed selection behind for the next
            // command.
            restore();
            throw;
        }
        restore();
        return;
    }
    // Split at the first colon only, so the colons of a time stay in the second part: "lt:14:30"
    // gives the side "lt" and the time "14:30".
    const size_t colon = a.find(':');
    if (colon == std::string::npos) Fail(DecodingError("touch", a));
    const int32_t side = SideWord(a.substr(0, colon));
    if (!side) Fail(DecodingError("touch", a.substr(0, colon)));
    const std::string when = a.substr(colon + 1);
    FILETIME time{};
    if (ScriptSameText(when, "now"))
        time = NowLocalFileTime();
    else if (!ParseScriptDateTime(when, time))
        Fail(DecodingError("touch", a)); // never touch with a time nobody gave
    runner.RunOperation(std::make_unique<TOpTouch>(CurrentSession, side, time, taSetTime));
}

// Without an argument the last used comparison type is repeated. Naming another one makes it the
// new last type, which is saved and so outlives the script.
void CmdCompare(TScriptRunner& runner, const std::string& line) {
    TStringList args = Arguments(line);
    if (args.size() > 1) Fail(IncorrectParameters);
    uint8_t mode = Preferences.LastCompareType;
    if (args.size() == 1) {
        const std::string w = ScriptLower(args[0]);
        if (w == "crc")
            mode = 1;
        else if (w == "binary")
            mode = 2;
        else if (w == "rules-based")
            mode = 3;
        else
            Fail(DecodingError("compare", args[0]));
    }
    if (mode != Preferences.LastCompareType) {
        Preferences.LastCompareType = mode;
        // Saved through the runner, because the live preferences may hold the log mode and recycle
        // choice of this run, and those must not replace the user's own.
        runner.SaveGeneralPreferences();
    }
    // Kept on the stack and run through the overload that does not free it, since
    // LogCompareResults reads the results from the operation afterwards.
    TOpCompare op(CurrentSession, static_cast<TContentCompareMode>(mode));
    runner.RunOperation(op);
    LogCompareResults(&op);
}

// Options are taken out of args one by one, in any order on the line, and the source decides which
// operation is created. Exactly one source is needed: a side or a path.
void CmdSnapshot(TScriptRunner& runner, const std::string& line) {
    TStringList args = Arguments(line);
    uint8_t bits = 0;
    std::string v;
    // Each flag is accepted as a bare word or with something appended; what is appended lands in v
    // and is not looked at.
    if (TakeKeyword(args, "save-crc") || TakeOption(args, "save-crc", v)) bits |= ssoStoreCRCs;
    if (TakeKeyword(args, "save-version") || TakeOption(args, "save-version", v)) bits |= ssoStoreVersions;
    if (TakeKeyword(args, "expand-archives") || TakeOption(args, "expand-archives", v))
        bits |= ssoExpandArchives;
    if (TakeKeyword(args, "no-filters") || TakeOption(args, "no-filters", v)) bits |= ssoIgnoreFilters;
    std::string output;
    if (TakeOption(args, "output:", v)) output = ResolveScriptPath(v);
    std::unique_ptr<TOpSnapshot> op;
    if (TakeOption(args, "lt", v) || TakeOption(args, "left", v)) {
        op = TOpSnapshot::CreateForSide(CurrentSession, bits, output, 1);
    } else if (TakeOption(args, "rt", v) || TakeOption(args, "right", v)) {
        op = TOpSnapshot::CreateForSide(CurrentSession, bits, output, 2);
    } else if (TakeOption(args, "path:", v)) {
        op = TOpSnapshot::CreateForPath(CurrentSession, bits, output, ResolveScriptPath(v));
    } else {
        Fail(IncorrectParameters);
    }
    // Tokens nobody took are unknown or surplus. The operation has been created by now but not
    // run, and its unique_ptr frees it when Fail throws.
    if (!args.empty()) Fail(IncorrectParameters);
    runner.RunOperation(std::move(op));
}

// Translates the line into a preset: update: or mirror: selects a row of SyncOps for the actions,
// and the remaining keywords set the flags.
void CmdSync(TScriptRunner& runner, const std::string& line) {
    TStringList args = Arguments(line);
    std::string v;
    int32_t type = -1;
    if (TakeOption(args, "update:", v)) {
        const int32_t d = DirectionWord(v);
        if (d == 1)
            type = stUpdateRight;
        else if (d == 2)
            type = stUpdateLeft;
        else if (ScriptSameText(v, "all"))
            type = stBidirectional;
        else
            Fail(DecodingError("sync", "update:" + v));
    } else if (TakeOption(args, "mirror:", v)) {
        const int32_t d = DirectionWord(v);
        if (d == 1)
            type = stMirrorToRight;
        else if (d == 2)
            type = stMirrorToLeft;
        else
            Fail(DecodingError("sync", "mirror:" + v));
    } else {
        Fail(IncorrectParameters);
    }
    TSyncPreset preset;
    // type is a valid index here, because every branch above either sets it or leaves through
    // Fail.
    preset.Actions = SyncOps[type].Actions;
    preset.OnlyVisible = TakeKeyword(args, "visible") ? 1 : 0;
    preset.CreateEmpty = TakeKeyword(args, "create-empty") ? 1 : 0;
    preset.JustSelection = 0;
    preset.Defined = 1;
    // The operation gets a pointer to the local preset. RunOperation finishes and frees the
    // operation before this handler returns, so the preset lives long enough.
    runner.RunOperation(std::make_unique<TOpSync>(CurrentSession, &preset));
}

void CmdReport(TScriptRunner& runner, const std::string& line) {
    // The handler is an empty std::function until the report layer installs one, and calling it
    // then would throw bad_function_call. The test turns that into an ordinary script error.
    if (!ReportCommandHandler) Fail("No report writer is installed");
    ReportCommandHandler(runner, line);
}

} // namespace

// Looked up at each call, not stored in the command table, so it can be installed after the table
// has been built.
TScriptHandler ReportCommandHandler;

const std::vector<TScriptCommand>& ScriptCommandTable() {
    // Built and sorted once, at the first call, and unchanged from then on, which keeps the
    // pointers given out by FindScriptCommand valid. Words must be entered in lower case, because
    // the lookup lowers only the word it searches for.
    static const std::vector<TScriptCommand> table = [] {
        std::vector<TScriptCommand> t = {
            {"attrib", CmdAttrib},
            {"beep", CmdBeep},
            {"collapse", CmdExpand},
            {"compare", CmdCompare},
            {"copy", CmdCopy},
            {"copyto", CmdCopyTo},
            {"criteria", CmdCriteria},
            {"delete", CmdDelete},
            {"expand", CmdExpand},
            {"file-report", CmdReport},
            {"filter", CmdFilter},
            {"filters", CmdFilter},
            {"folder-report", CmdReport},
            {"load", CmdLoad},
            {"log", CmdLog},
            {"move", CmdCopy},
            {"option", CmdOption},
            {"rename", CmdRename},
            {"report", CmdReport},
            {"select", CmdSelect},
            {"snapshot", CmdSnapshot},
            {"sync", CmdSync},
            {"synch", CmdSync},
            {"touch", CmdTouch},
            {"zvcl", CmdZvcl},
        };
        // Sorting here frees new entries from having to be placed in order by hand; the binary
        // search depends on it. Word is a const char*, so it is turned into std::string to compare
        // the text and not the addresses.
        std::sort(t.begin(), t.end(), [](const TScriptCommand& a, const TScriptCommand& b) {
            return std::string(a.Word) < std::string(b.Word);
        });
        return t;
    }();
    return table;
}

const TScriptCommand* FindScriptCommand(const std::string& word) {
    const std::string w = ScriptLower(word);
    const auto& table = ScriptCommandTable();
    auto it = std::lower_bound(table.begin(), table.end(), w,
                               [](const TScriptCommand& c, const std::string& key) { return c.Word < key; });
    // lower_bound gives the first word not below the key, which need not be equal: "cop" lands on
    // "copy" and has to be refused. Abbreviations are thus not commands.
    return it != table.end() && it->Word == w ? &*it : nullptr;
}
