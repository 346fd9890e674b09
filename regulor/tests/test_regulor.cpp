// regulor started as a real process on rules files in temporary folders.
#include "ruleManager.h"
#include "zv2Run.h"
#include "zvAtomicFile.h"
#include "zvDataFile.h"
#include "zvFileLock.h"
#include "zvRegistry.h"
#include "zvRunProgram.h"
#include "zvTempFolder.h"
#include "zvTestEnv.h"
#include "zvTestWatchdog.h"
#include "zvTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// In the order of the file, as the tests compare whole lists of names. A set added by regulor goes
// in front of these.
const std::vector<std::string> kBuiltInSets = {"C/C++/C# Source",
                                               "Comma Separated Values",
                                               "Delphi Source",
                                               "Delphi Forms",
                                               "General Text",
                                               "HTML",
                                               "Java",
                                               "Python",
                                               "Registry Dump",
                                               "UTF8 Text",
                                               "Visual Basic",
                                               "XML",
                                               "Everything Else"};

// The user and group of nobody on Debian.
constexpr int kNobody = 65534;

// front is a copy that grows and is returned, so Plus({"Delimited Data"}, kBuiltInSets) gives the
// new name followed by the built-in ones and leaves the constant alone.
std::vector<std::string> Plus(std::vector<std::string> front, const std::vector<std::string>& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

std::vector<std::string> SetNames(const TParameterList& list) {
    std::vector<std::string> names;
    for (const auto& item : list.Items)
        names.push_back(item->Name);
    return names;
}

// Takes both forms of a rules file, binary and XML, whatever the file was called.
std::unique_ptr<TParameterList> ParseRules(const std::string& bytes) {
    auto list = std::make_unique<TParameterList>();
    ParseDataFile(bytes, RulesDataFileKind, *list);
    return list;
}

// The items of a set as name=value lines, in order.
std::vector<std::string> SetItems(const TParameterList& rules, int32_t index) {
    // A missing or foreign item gives an empty list, and a value that is not a plain string shows
    // as "?", so a wrong type fails the comparison instead of crashing the test.
    std::vector<std::string> items;
    auto* set = dynamic_cast<TListParameter*>(rules.GetItem(index));
    if (!set) return items;
    for (const auto& item : set->List.Items) {
        auto* s = dynamic_cast<TStringParameter*>(item.get());
        items.push_back(item->Name + "=" + (s ? s->Value : "?"));
    }
    return items;
}

// Starts the real regulor with a home folder of its own, so the user's files are never touched.
// Where the rules land depends on the program folder: with a ZV2 settings file in it they are kept
// there, without one they go to userData. Most tests therefore put a settings file there first,
// run regulor, and parse the rules file it leaves behind.
class Regulor : public ::testing::Test {
protected:
    TTempFolder tmp{"zv-regulor"};
    fs::path home = tmp.Path() / "home";
    fs::path program = tmp.Path() / "program";
    fs::path userData = home / "config" / "Tresswick Software" / "Zorvane";

    // userData is not created here, since regulor has to make a missing data folder itself.
    void SetUp() override {
        fs::create_directories(home / "config");
        fs::create_directories(program);
    }

    TProgramResult Run(const std::vector<std::string>& args, const TProgramRunOptions& options = {}) {
        return RunProgram(REGULOR_BINARY, args, home, options);
    }
    // The common call: the data plug-in's set for *.csv.
    TProgramResult AddCsvSet(const std::string& viewer = "Cellara") {
        // Name and file types stay the same and only the viewer varies, because the viewer is what
        // regulor looks for in the existing sets. A second call with the same viewer thus adds
        // nothing.
        return Run({program.string() + "/", viewer, "Delimited Data", "*.csv"});
    }
    // Replaces a file that exists, and writes in binary mode so that prepared rules data arrives
    // byte for byte.
    void Touch(const fs::path& file, const std::string& content = "") {
        std::ofstream(file, std::ios::binary) << content;
    }
};

TEST_F(Regulor, TheBuiltInRulesAreTheProgramsLessCobolAndTheBasicLineNumbers) {
    auto ours = ParseRules(ReadWholeFile(REGULOR_DEFAULT_RULES));
    auto programs = ParseRules(DefaultRulesData());
    // Fatal, because the loop below looks up each of these names among the program's own rules.
    ASSERT_EQ(SetNames(*ours), kBuiltInSets);
    TDataFileHeader header;
    ASSERT_TRUE(DecodeDataFileHeader(ReadWholeFile(REGULOR_DEFAULT_RULES), header));
    EXPECT_EQ(header.Written, 0u);
    // Goes through regulor's sets, not the program's, so a set that only the program has does not
    // count as a difference.
    for (const auto& item : ours->Items) {
        SCOPED_TRACE(item->Name);
        const TParameter* same = programs->GetItem(programs->IndexOfName(item->Name));
        if (item->Name != "Visual Basic") {
            EXPECT_EQ(ParameterFingerprint(*item), ParameterFingerprint(*same));
            continue;
        }
        const TParameterList* classify = static_cast<TListParameter*>(item.get())->List.GetList("Classify");
        const TParameterList* theirs = static_cast<const TListParameter*>(same)->List.GetList("Classify");
        ASSERT_TRUE(classify && theirs);
        // The count shows that one entry is gone, and the loop below that the remaining ones do
        // not include the pattern for line numbers, which matches the start of a line such as "10
        // PRINT".
        EXPECT_EQ(classify->Count(), theirs->Count() - 1);
        for (const auto& c : classify->Items)
            if (auto* w = dynamic_cast<TWideStringParameter*>(c.get())) {
                EXPECT_NE(w->Value, u"^\\d+\\s");
            }
    }
}

TEST_F(Regulor, WithoutARulesFileTheNewSetComesFirstThenTheBuiltInRules) {
    // A settings file beside the program makes its folder the data folder, and the .ini one
    // selects the binary Rules.zvru for a new file.
    Touch(program / "ZV2.ini");
    // The time in the header cannot be known beforehand, so it is enclosed between two readings of
    // the same local clock.
    const uint64_t before = FileTimeToUInt64(NowLocalFileTime());
    TProgramResult r = AddCsvSet();
    const uint64_t after = FileTimeToUInt64(NowLocalFileTime());
    EXPECT_EQ(r.exitCode, 0);
    // The exit code is 0 after a failure too; only the empty error output tells that the run
    // succeeded.
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(fs::exists(program / "Rules.zvru"));
    EXPECT_FALSE(fs::exists(program / "Rules.xml"));

    const std::string bytes = ReadWholeFile((program / "Rules.zvru").string());
    TDataFileHeader header;
    ASSERT_TRUE(DecodeDataFileHeader(bytes, header));
    EXPECT_EQ(std::string(header.Magic, 4), "ZVRU");
    EXPECT_EQ(header.Version, 256);
    EXPECT_EQ(header.VersionNeeded, 256);
    EXPECT_GE(header.Written, before);
    EXPECT_LE(header.Written, after);
    EXPECT_EQ(header.Reserved, 0);

    auto rules = ParseRules(bytes);
    EXPECT_EQ(SetNames(*rules), Plus({"Delimited Data"}, kBuiltInSets));
    // The items keep the order in which AddSet sets them, and the empty version is stored as an
    // item, not left out.
    EXPECT_EQ(SetItems(*rules, 0), (std::vector<std::string>{"RulesClass=TRegulor", "FileTypes=*.csv",
                                                             "Version=", "HandledBy=Cellara"}));
    // The built-in sets follow unchanged.
    auto defaults = ParseRules(ReadWholeFile(REGULOR_DEFAULT_RULES));
    // The new set took index 0, so built-in set i is now at i + 1.
    for (int32_t i = 0; i < defaults->Count(); ++i)
        EXPECT_EQ(ParameterFingerprint(*rules->GetItem(i + 1)), ParameterFingerprint(*defaults->GetItem(i)));
}

TEST_F(Regulor, TheProgramFolderIsTakenWithOrWithoutItsTrailingSlash) {
    for (const std::string& spelling : {program.string(), program.string() + "/"}) {
        SCOPED_TRACE(spelling);
        // Without this the second spelling would find the set of the first run, write nothing and
        // pass all the same.
        fs::remove(program / "Rules.zvru");
        Touch(program / "ZV2.ini");
        EXPECT_EQ(Run({spelling, "Cellara", "Delimited Data", "*.csv"}).exitCode, 0);
        EXPECT_EQ(SetNames(*ParseRules(ReadWholeFile((program / "Rules.zvru").string())))[0],
                  "Delimited Data");
    }
}

TEST_F(Regulor, ASecondRunChangesNothingAndAViewerNameInOtherLetterCaseAddsASet) {
    Touch(program / "ZV2.ini");
    ASSERT_EQ(AddCsvSet().exitCode, 0);
    const std::string first = ReadWholeFile((program / "Rules.zvru").string());
    TProgramResult again = AddCsvSet();
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.err, "");
    // The header carries the time of writing, so even saving the same sets again would change
    // these bytes. Equality means that nothing was written.
    EXPECT_EQ(ReadWholeFile((program / "Rules.zvru").string()), first);

    // Viewer names are compared exactly, so CELLARA is a viewer without a set. Its set goes in
    // front of the one added before.
    EXPECT_EQ(Run({program.string(), "CELLARA", "Upper Case", "*.tsv"}).exitCode, 0);
    auto rules = ParseRules(ReadWholeFile((program / "Rules.zvru").string()));
    EXPECT_EQ(SetNames(*rules), Plus({"Upper Case", "Delimited Data"}, kBuiltInSets));
    EXPECT_EQ(SetItems(*rules, 0).back(), "HandledBy=CELLARA");
}

TEST_F(Regulor, TheFormWrittenFollowsTheNameAndTheFormReadFollowsTheContent) {
    // existingBinary has no effect in a row without an existing file.
    struct Row {
        const char* name;
        const char* settingsFile; // beside the program
        const char* existing;     // rules file there before the run, "" none
        bool existingBinary;      // its content
        const char* written;      // the rules file after the run
        std::vector<std::string> sets;
    };
    // An existing rules file decides the name, whatever the settings file is; only without one
    // does the settings file's form choose between Rules.xml and Rules.zvru. The row with binary
    // content in Rules.xml separates the two halves of the rule: it is read as binary and comes
    // back as XML under the same name.
    const std::vector<Row> rows = {
        {"XML settings, no rules file", "ZV2.xml", "", false, "Rules.xml",
         Plus({"Delimited Data"}, kBuiltInSets)},
        {"XML settings, XML rules file",
         "ZV2.xml",
         "Rules.xml",
         false,
         "Rules.xml",
         {"Delimited Data", "Mine"}},
        {"ini settings, XML rules file",
         "ZV2.ini",
         "Rules.xml",
         false,
         "Rules.xml",
         {"Delimited Data", "Mine"}},
        {"binary file named Rules.xml",
         "ZV2.ini",
         "Rules.xml",
         true,
         "Rules.xml",
         {"Delimited Data", "Mine"}},
        {"binary rules file", "ZV2.ini", "Rules.zvru", true, "Rules.zvru", {"Delimited Data", "Mine"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A rules file left by the previous row would be found and used, so each row begins with
        // an empty folder.
        fs::remove_all(program);
        fs::create_directories(program);
        Touch(program / row.settingsFile);
        if (*row.existing) {
            TParameterList mine;
            auto set = std::make_unique<TListParameter>("Mine");
            // A set of another class, which the search for the viewer passes over, so the new one
            // is added in front of it.
            set->List.SetString("RulesClass", "TFreeForm1Rules");
            mine.Add(std::move(set));
            // The serializer's flag asks for XML, hence the negation.
            Touch(program / row.existing, SerializeDataFile(mine, RulesDataFileKind, !row.existingBinary, 0));
        }
        EXPECT_EQ(AddCsvSet().exitCode, 0);
        const std::string bytes = ReadWholeFile((program / row.written).string());
        // Compares two truth values: the content starts with an XML declaration exactly when the
        // name has the XML extension.
        EXPECT_EQ(bytes.rfind("<?xml", 0) == 0, HasXMLExtension(row.written));
        EXPECT_EQ(SetNames(*ParseRules(bytes)), row.sets);
    }
}

TEST_F(Regulor, ThreeOrFiveArgumentsDoNothing) {
    Touch(program / "ZV2.ini");
    // regulor needs four arguments, which is an argc of 5; with three, five or none it returns
    // before it looks at any folder.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{program.string(), "Cellara", "Delimited Data"},
          std::vector<std::string>{program.string(), "Cellara", "Delimited Data", "*.csv", "extra"},
          std::vector<std::string>{}}) {
        TProgramResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
    }
    // ZV2.ini is still the only entry, so not even a lock file was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(program), fs::directory_iterator()), 1);
}

TEST_F(Regulor, WithoutASettingsFileTheFolderTheRegistryNamesOrTheUsersOneHoldsTheRules) {
    // No settings file: the user's configuration folder.
    EXPECT_EQ(AddCsvSet().exitCode, 0);
    EXPECT_TRUE(fs::exists(userData / "Rules.zvru"));

    const fs::path named = tmp.Path() / "named data";
    {
        // Has the registry of this process use the configuration folder of the test's home, where
        // the started regulor will look. The block closes the key and restores the environment
        // before the next run.
        TEnvOverride config("XDG_CONFIG_HOME", (home / "config").string());
        TZVRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Tresswick Software", true));
        reg.WriteString("SettingsPath", named.string());
    }
    // userData already has a set for this viewer from the first run. That one is added here all
    // the same shows that regulor looked only in the named folder, which it also had to create.
    EXPECT_EQ(AddCsvSet().exitCode, 0);
    EXPECT_EQ(SetNames(*ParseRules(ReadWholeFile((named / "Rules.zvru").string())))[0], "Delimited Data");
}

// Every failure leaves the rules file as it was, ends with exit code 0 and
// says why in one line on standard error.
TEST_F(Regulor, AFailureLeavesTheRulesFileAsItWasAndSaysWhyInOneLine) {
    auto defaults = ParseRules(ReadWholeFile(REGULOR_DEFAULT_RULES));
    // A valid binary file with a fixed time, from which the damaged contents below are cut.
    const std::string good = SerializeDataFile(*defaults, RulesDataFileKind, false, 12345);
    struct Row {
        const char* name;
        std::string content; // of Rules.zvru before the run
        bool readOnlyFolder = false;
        bool readOnlyFile = false;
        // Negative means no limit.
        long fileSizeLimit = -1;
    };
    // The damaged rows each spoil one thing: the length, the four letters of the kind, or the two
    // bytes at offset 6, where FF 00 reads as 255 with the low byte first. That string is built
    // with an explicit length because its second byte is zero and would otherwise end it.
    const std::vector<Row> rows = {
        {"read-only data folder", good, true},
        {"read-only rules file", good, false, true},
        // Room for the old file and the error line, not for the new file.
        {"write error", good, false, false, long(good.size())},
        {"truncated header", good.substr(0, 10)},
        {"truncated list", good.substr(0, good.size() / 2)},
        {"three bytes", "ZVR"},
        {"sessions file", "ZVSE" + good.substr(4)},
        {"version needed 255", good.substr(0, 6) + std::string("\xff\x00", 2) + good.substr(8)},
        {"foreign text", "Hello, this is no rules file\n"},
        {"XML of another kind", "<?xml version=\"1.0\"?><zv_settings><sessions/></zv_settings>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(program);
        fs::create_directories(program);
        Touch(program / "ZV2.ini");
        Touch(program / "Rules.zvru", row.content);
        TProgramRunOptions options;
        options.fileSizeLimit = row.fileSizeLimit;
        // AddSet checks the owner's write bit itself, so this row fails as intended even when the
        // tests run as root.
        if (row.readOnlyFile) fs::permissions(program / "Rules.zvru", fs::perms::owner_read);
        if (row.readOnlyFolder) {
            // Root may write to a read-only folder, so the process then runs as nobody. The whole
            // temporary tree is handed to that user first, which leaves the folder's mode as the
            // only obstacle. The iterator does not visit the top folder, so that is changed
            // separately.
            if (::geteuid() == 0) {
                options.asUser = kNobody;
                for (auto& e : fs::recursive_directory_iterator(tmp.Path()))
                    ::lchown(e.path().c_str(), kNobody, kNobody);
                ::lchown(tmp.path().c_str(), kNobody, kNobody);
            }
            // Files in the folder can still be found and read, but no new one can be created.
            fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec);
        }
        TProgramResult r = Run({program.string(), "Cellara", "Delimited Data", "*.csv"}, options);
        // Given back before the checks, as the next row has to delete this folder.
        fs::permissions(program, fs::perms::owner_all);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("regulor: ", 0), 0u) << r.err;
        EXPECT_EQ(ReadWholeFile((program / "Rules.zvru").string()), row.content);
        std::vector<std::string> left;
        for (auto& e : fs::directory_iterator(program))
            left.push_back(e.path().filename().string());
        // The order of a directory listing is unspecified, so the names are sorted before they are
        // compared.
        std::sort(left.begin(), left.end());
        // No temporary file stays behind (the lock file may).
        left.erase(std::remove(left.begin(), left.end(), "Rules.zvru.lock"), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"Rules.zvru", "ZV2.ini"}));
    }
}

// Blocked on the lock, regulor has not read the file yet: a set another
// program saves meanwhile stays.
TEST_F(Regulor, ItWaitsForTheRulesFilesLockAndReadsTheFileUnderIt) {
    // The loop that waits for the blocked process has no limit of its own; this one ends the test
    // if regulor never comes to the lock.
    Watchdog watchdog(std::chrono::seconds(60));
    Touch(program / "ZV2.ini");
    const std::string rulesFile = (program / "Rules.zvru").string();
    auto rules = ParseRules(ReadWholeFile(REGULOR_DEFAULT_RULES));
    WriteFileAtomically(rulesFile, SerializeDataFile(*rules, RulesDataFileKind, false, 1));
    // Declared outside the block because the process is awaited after the lock is released.
    pid_t pid;
    {
        TFileLock lock(rulesFile);
        pid = StartProgram(REGULOR_BINARY, {program.string(), "Cellara", "Delimited Data", "*.csv"}, home);
        ASSERT_GT(pid, 0);
        // /proc/locks marks a process waiting for a lock with "->".
        const std::string waiting = " " + std::to_string(pid) + " ";
        for (;;) {
            const std::string locks = ReadWholeFile("/proc/locks");
            bool blocked = false;
            size_t at = 0;
            // Looks at each line from its arrow to the line end. If the last line has no newline,
            // end is npos: the substring takes the rest, and the next search from npos finds
            // nothing and ends the loop.
            while ((at = locks.find("->", at)) != std::string::npos) {
                const size_t end = locks.find('\n', at);
                if (locks.substr(at, end - at).find(waiting) != std::string::npos) blocked = true;
                at = end;
            }
            if (blocked) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // regulor is known to be waiting now, so this change falls between its start and its
        // reading of the file. Had it read the file before taking the lock, its own save would
        // drop this set.
        auto mine = std::make_unique<TListParameter>("Saved Meanwhile");
        mine->List.SetString("RulesClass", "TFreeForm1Rules");
        rules->Insert(0, std::move(mine));
        WriteFileAtomically(rulesFile, SerializeDataFile(*rules, RulesDataFileKind, false, 2));
    }
    // Must come after the block: waiting here with the lock still held would never end, as regulor
    // waits for that lock.
    TProgramResult r = FinishProgram(pid, home);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SetNames(*ParseRules(ReadWholeFile(rulesFile))),
              Plus({"Delimited Data", "Saved Meanwhile"}, kBuiltInSets));
}

// The program's rules manager loaded the file before regulor ran; its save
// then keeps regulor's set.
TEST_F(Regulor, TheProgramsRulesSaveKeepsTheSetRegulorAdded) {
    Touch(program / "ZV2.ini");
    const std::string rulesFile = (program / "Rules.zvru").string();
    WriteFileAtomically(rulesFile, std::string(ReadWholeFile(REGULOR_DEFAULT_RULES)));
    TRulesManager manager;
    // From here on the manager holds the rules as they were before regulor's change.
    manager.LoadFromFile(rulesFile);
    ASSERT_EQ(AddCsvSet().exitCode, 0);
    // The manager has not seen the new set, so item 0 is still the first built-in one. Its clone
    // is just a valid set to save under a new name.
    auto added = manager.GetItem(0)->Clone();
    added->SetName("Added By The Program");
    manager.Add(std::move(added));
    // Writing only what the manager holds would lose regulor's set; saving has to take in what the
    // file has gained since it was loaded.
    manager.SaveToFile();
    const std::vector<std::string> names = SetNames(*ParseRules(ReadWholeFile(rulesFile)));
    // Fatal, because front and back of an empty vector are undefined.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Delimited Data");
    EXPECT_EQ(names.back(), "Added By The Program");
}

// zv2 reads what regulor wrote: the set hands *.csv to the viewer type, so a
// rules-based quick comparison of two CSV files that the text rules call
// similar is left to the byte comparison.
TEST_F(Regulor, Zv2FindsTheNewSetForACsvFile) {
    const fs::path left = tmp.Path() / "left.csv", right = tmp.Path() / "right.csv";
    Touch(left, "a,b\n");
    // The lines differ only in spaces, which the text rules pass over and a byte comparison does
    // not.
    Touch(right, "a,  b\n");
    // The starting point: with the built-in rules alone the two files count as similar, exit code
    // 1. Without this check the 2 at the end would not show that regulor's set made the
    // difference.
    EXPECT_EQ(RunZv2({"/qc=rules", left.string(), right.string()}, home).exitCode, 1);

    ASSERT_EQ(AddCsvSet().exitCode, 0);
    TRulesManager manager;
    // The program folder has no settings file in this test, so the rules are in the user's folder,
    // which zv2 reads when it is started with the same home.
    manager.LoadFromFile((userData / "Rules.zvru").string());
    // No a.csv is ever created; the set is found by the file's name alone.
    auto rules = manager.FindRulesForFile((tmp.Path() / "a.csv").string());
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->GetName(), "Delimited Data");
    EXPECT_EQ(rules->GetHandledBy(), "Cellara");

    Zv2Result r = RunZv2({"/qc=rules", left.string(), right.string()}, home);
    // The set names a viewer and has no text rules, so the bytes decide and the extra spaces now
    // count as a difference.
    EXPECT_EQ(r.exitCode, 2) << r.err;
}

} // namespace
