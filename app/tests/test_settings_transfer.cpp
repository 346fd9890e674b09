// The settings export and import: archives, sessions and rules files, the
// support package, version-1 settings, and files that are not what they say.
#include "entAbArchiveFormats.h"
#include "opSnapshot.h"
#include "ruleManager.h"
#include "sesCriteria.h"
#include "sesSessions.h"
#include "zvAtomicFile.h"
#include "zvFileAPI.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvSettingsExport.h"
#include "zvSettingsImport.h"
#include "zvTempFolder.h"
#include "zvTestEnv.h"
#include "zvTestBoxes.h"
#include "zvXmlLint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <set>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Bytes(const TParameterList& list) {
    std::ostringstream out;
    list.SaveToStream(out);
    return out.str();
}

std::string ReadFile(const std::string& path) {
    try {
        return ReadWholeFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

// A secret service in memory.
class TMemoryKeeper : public ISecretKeeper {
public:
    bool Available() override { return true; }
    bool Get(const std::string& key, std::string& password) override {
        auto it = kept.find(key);
        if (it == kept.end()) return false;
        password = it->second;
        return true;
    }
    bool Put(const std::string& key, const std::string& password) override {
        kept[key] = password;
        return true;
    }
    void Remove(const std::string& key) override { kept.erase(key); }
    void RemoveAll() override { kept.clear(); }
    std::map<std::string, std::string> kept;
};

// One user's settings: preferences, settings file, sessions and rules files.
struct TProfile {
    explicit TProfile(const std::string& folder, bool global = false)
        : dir(folder), sessions(true), global_(global) {
        fs::create_directories(folder);
        if (global)
            store = InitGlobalSettings(ssXML, folder + "/ZV2.xml");
        else {
            own_ = CreateSettingsStore(ssXML, folder + "/ZV2.xml");
            store = own_.get();
        }
        sessions.FileName = folder + "/Sessions.xml";
        rules.LoadFromFile(folder + "/Rules.xml"); // the built-in sets
    }
    ~TProfile() {
        if (global_) FreeGlobalSettings();
    }
    TSettingsSources Sources() {
        TSettingsSources s;
        s.Prefs = &prefs;
        s.Sessions = &sessions;
        s.Rules = &rules;
        s.Store = store;
        s.StoreKind = ssXML;
        return s;
    }
    std::string RulesBytes() const {
        TParameterList sets;
        rules.GetSets(sets);
        return Bytes(sets);
    }
    std::string dir;
    TZVPreferences prefs;
    TSessionManager sessions;
    TRulesManager rules;
    TZVSettings* store = nullptr;

private:
    std::unique_ptr<TZVSettings> own_;
    bool global_;
};

void AddSession(TParameterList& tree, const std::string& name, const std::string& left, const std::string& right) {
    auto item = std::make_unique<TListParameter>(name);
    item->List.SetString("1", left);
    item->List.SetString("2", right);
    item->List.SetInteger("Expand", 1);
    tree.Add(std::move(item));
}

void AddRulesSet(TParameterList& sets, const std::string& name, const std::string& cls, const std::string& masks) {
    auto item = std::make_unique<TListParameter>(name);
    item->List.SetString("RulesClass", cls);
    item->List.SetString("FileTypes", masks);
    item->List.SetString("Version", "");
    sets.Add(std::move(item));
}

// Writes a zip of the given members (stored names as given) at path.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members,
             const std::string& scratch) {
    WriteFileAtomically(scratch + "/empty.zip", {});
    TZipArchive zip(scratch + "/empty.zip", [path] { return MakeReplacingFileStream(path); });
    int n = 0;
    for (const auto& [name, content] : members) {
        const std::string file = scratch + "/member" + std::to_string(n++);
        WriteFileAtomically(file, content);
        zip.AddFile(name, file, 1700000000, 0);
    }
    zip.Save();
}

std::map<std::string, std::string> ZipMembers(const std::string& path) {
    std::map<std::string, std::string> out;
    TZipArchive zip(path, nullptr);
    for (size_t i = 0; i < zip.Items().size(); ++i) {
        class TSink : public TStream {
        public:
            int32_t Read(void*, int32_t) override { return 0; }
            int32_t Write(const void* b, int32_t n) override {
                text.append(static_cast<const char*>(b), size_t(n));
                return n;
            }
            int64_t Seek(int64_t, TSeekOrigin) override { return int64_t(text.size()); }
            std::string text;
        } sink;
        zip.Extract(i, sink, {});
        out[zip.Items()[i].Name] = sink.text;
    }
    return out;
}

// What a test leaves in the run's private temporary folder.
std::set<std::string> TempFolderEntries() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(GetTempFolder(), ec))
        names.insert(e.path().filename().string());
    return names;
}

class SettingsTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        InitCriteriaLock();
        // Profile A: changed preferences with secrets, own and shared sessions, one own rules set.
        a = std::make_unique<TProfile>(tmp / "a");
        a->prefs.MRUSize = 7;
        a->prefs.LogMode = 2;
        a->prefs.ProxyPassword = "proxy-secret-1";
        a->prefs.FTPPasswords.SetString("ftp.example.org:21:anna", "site-secret-2");
        AddSession(a->sessions.OwnSessions, "Alpha", "/data/left", "ftp://anna:session-secret-3@ftp.example.org/x");
        AddSession(a->sessions.OwnSessions, DefaultSessionName, "", "");
        AddSession(a->sessions.OwnSessions, UntitledSessionName, "/u", "/v");
        AddSession(a->sessions.SharedSessions, "Team", "/team/l", "/team/r");
        TParameterList sets;
        a->rules.GetSets(sets);
        AddRulesSet(sets, "Custom", "TFreeForm1Rules", "*.cst");
        a->rules.SetSets(sets);
    }
    TExportEverything All(bool withPasswords) {
        TExportEverything what;
        what.WithPasswords = withPasswords;
        what.Sessions = ExportableSessions(a->sessions);
        TParameterList sets;
        a->rules.GetSets(sets);
        for (size_t i = 0; i < sets.Items.size(); ++i)
            what.Rules.push_back(i);
        return what;
    }
    std::string PrefsText(TZVPreferences& prefs, const std::string& name) {
        auto store = CreateSettingsStore(ssXML, tmp / name);
        prefs.SaveAll(store.get(), true);
        return ReadFile(tmp / name);
    }

    TTempFolder tmp;
    TSettingsErrorBoxes boxes;
    std::unique_ptr<TProfile> a;
};

TEST_F(SettingsTransfer, EverythingGoesThroughAZipIntoAnEmptyProfile) {
    const std::string zip = tmp / "ZV Settings.zip";
    ExportEverything(zip, a->Sources(), All(true));

    const auto members = ZipMembers(zip);
    std::vector<std::string> names;
    for (const auto& [name, text] : members)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Prefs.xml", "Rules.xml", "Sessions.xml"}));
    const std::string listing = tmp / "listing.txt";
    if (std::system(("unzip -l '" + zip + "' > '" + listing + "'").c_str()) == 0) {
        const std::string text = ReadFile(listing);
        for (const char* name : {"  Prefs.xml\n", "  Sessions.xml\n", "  Rules.xml\n"})
            EXPECT_NE(text.find(name), std::string::npos) << text;
        for (const char* name : {"/Prefs.xml", "/Sessions.xml", "/Rules.xml"})
            EXPECT_EQ(text.find(name), std::string::npos) << text;
    }
    WriteFileAtomically(tmp / "Prefs.xml", members.at("Prefs.xml"));
    const int lint = XmlLintExitCode(tmp / "Prefs.xml");
    if (lint >= 0) {
        EXPECT_EQ(lint, 0);
    }

    // An empty profile whose store is the program's own, with a secret service.
    TMemoryKeeper keeper;
    SetSecretKeeper(&keeper);
    {
        TProfile b(tmp / "b", true);
        const std::string before = ReadFile(b.sessions.FileName);
        TSettingsImport import(b.Sources());
        ASSERT_TRUE(import.Analyse(zip));
        EXPECT_TRUE(import.OffersOptions && import.OffersSessions && import.OffersRules) << import.Error;
        EXPECT_TRUE(import.ImportOptions && import.ImportSessions && import.ImportRules);
        for (auto& item : import.Rules)
            item.Checked = true; // the built-in sets exist already and start unchecked
        EXPECT_EQ(import.Run(), isfOptions | isfSessions | isfRules);

        EXPECT_EQ(PrefsText(b.prefs, "pb.xml"), PrefsText(a->prefs, "pa.xml"));
        EXPECT_EQ(b.prefs.ProxyPassword, "proxy-secret-1");
        EXPECT_EQ(b.RulesBytes(), a->RulesBytes());
        // Shared sessions arrive as own ones; the untitled one stays behind.
        std::vector<std::string> own;
        for (int32_t i = 0; i < b.sessions.GetSessionCount(skOwn); ++i)
            own.push_back(b.sessions.GetSessionName(i, skOwn));
        std::sort(own.begin(), own.end());
        EXPECT_EQ(own, (std::vector<std::string>{DefaultSessionName, "Alpha", "Team"}));
        EXPECT_EQ(Bytes(*b.sessions.GetSessionParams("Team", skOwn)),
                  Bytes(*a->sessions.GetSessionParams("Team", skShared)));
        EXPECT_EQ(Bytes(*b.sessions.GetSessionParams("Alpha", skOwn)),
                  Bytes(*a->sessions.GetSessionParams("Alpha", skOwn)));
        EXPECT_NE(ReadFile(b.sessions.FileName), before);

        // The passwords went to the secret service, not into the settings file.
        EXPECT_EQ(keeper.kept["ftp.example.org:21:anna"], "site-secret-2");
        EXPECT_EQ(keeper.kept[ProxySecretKey], "proxy-secret-1");
        const std::string settings = ReadFile(tmp / "b/ZV2.xml");
        for (const std::string secret : {"site-secret-2", "proxy-secret-1"}) {
            EXPECT_EQ(settings.find(secret), std::string::npos);
            EXPECT_EQ(settings.find(EscapeSettingsText(ScramblePassword(secret, true))), std::string::npos);
        }
    }
    SetSecretKeeper(nullptr);
}

TEST_F(SettingsTransfer, ExportWithoutPasswordsAndSupportPackageHoldNoSecret) {
    a->prefs.ScrambleKey = "my-own-key";
    const std::string plain = tmp / "plain.zip";
    const std::string support = tmp / "ZV Support.zip";
    ExportEverything(plain, a->Sources(), All(false));
    ExportSupportPackage(support, a->Sources());

    for (const std::string& zip : {plain, support}) {
        const auto members = ZipMembers(zip);
        for (const auto& [name, text] : members)
            for (const std::string secret : {"proxy-secret-1", "site-secret-2", "session-secret-3", "my-own-key"}) {
                EXPECT_EQ(text.find(secret), std::string::npos) << zip << " " << name << " holds " << secret;
                for (const std::string& key : {std::string(DefaultScrambleKey), std::string("my-own-key")}) {
                    const std::string scrambled = EscapeSettingsText(ScramblePassword(secret, true, key));
                    EXPECT_EQ(text.find(scrambled), std::string::npos) << zip << " " << name;
                }
            }
        EXPECT_EQ(members.at("Prefs.xml").find("ProxyPassword"), std::string::npos);
        EXPECT_EQ(members.at("Prefs.xml").find("\"Passwords\""), std::string::npos);
    }
    const auto members = ZipMembers(support);
    ASSERT_EQ(members.count("SysInfo.txt"), 1u);
    EXPECT_EQ(ZipMembers(plain).count("SysInfo.txt"), 0u);

    // The lines of the description, in their places.
    std::vector<std::string> lines;
    std::istringstream in(members.at("SysInfo.txt"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0].rfind("Zorvane v", 0), 0u);
    EXPECT_NE(lines[0].find(" (build "), std::string::npos);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Operating System:");
    EXPECT_EQ(lines[3].rfind("   Linux ", 0), 0u);
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("   [0-9]+\\.[0-9]+\\.[0-9]+")));
    EXPECT_EQ(lines[6], "Processor: ");
    EXPECT_EQ(lines[9], "Memory:");
    const char* memory[] = {"   Physical: ",  "   Avail. Physical: ", "   Page File: ",
                            "   Avail. Page File: ", "   Virtual: ", "   Avail. Virtual: "};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[10 + i].rfind(memory[i], 0), 0u) << lines[10 + i];
        EXPECT_EQ(lines[10 + i].substr(lines[10 + i].size() - 2), "MB");
    }
    EXPECT_NE(lines[10], "   Physical: 0MB");
    EXPECT_EQ(lines[17], "Directories:");
    EXPECT_EQ(lines[18].rfind("   System: ", 0), 0u);
    EXPECT_EQ(lines[19].rfind("   Windows: ", 0), 0u);
    EXPECT_EQ(lines[20].rfind("   Temp: ", 0), 0u);
    EXPECT_EQ(lines[22].rfind("   Exe: ", 0), 0u);
    EXPECT_EQ(lines[23].rfind("   AppData: ", 0), 0u);
    EXPECT_EQ(lines[24].rfind("   Settings: ", 0), 0u);
}

TEST_F(SettingsTransfer, ANewArchiveIsPrivateAndAFailedOneLeavesNothing) {
    const std::string zip = tmp / "new.zip";
    ExportEverything(zip, a->Sources(), All(true));
    struct stat st {};
    ASSERT_EQ(::stat(zip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string failing = tmp / "failing.zip";
    TZipArchive::SetSaveFaultHook([](int64_t written) { return written > 100; });
    EXPECT_THROW(ExportEverything(failing, a->Sources(), All(true)), EZVException);
    TZipArchive::SetSaveFaultHook({});
    EXPECT_FALSE(fs::exists(failing));
    // An existing archive that fails stays as it was.
    const std::string before = ReadFile(zip);
    TZipArchive::SetSaveFaultHook([](int64_t written) { return written > 100; });
    EXPECT_THROW(ExportEverything(zip, a->Sources(), All(false)), EZVException);
    TZipArchive::SetSaveFaultHook({});
    EXPECT_EQ(ReadFile(zip), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

TEST_F(SettingsTransfer, MegabytesAreRoundedUp) {
    EXPECT_EQ(FormatMegabytes(1610612736), "1536MB");
    EXPECT_EQ(FormatMegabytes(1024), "1MB");
    EXPECT_EQ(FormatMegabytes(1), "0MB");
    EXPECT_EQ(FormatMegabytes(uint64_t(64) << 30), "65536MB");
}

TEST_F(SettingsTransfer, ExportingAgainKeepsOtherMembersAndReplacesItsOwn) {
    const std::string zip = tmp / "again.zip";
    MakeZip(zip, {{"Notes.txt", "keep me"}, {"Prefs.xml", "old prefs"}, {"SysInfo.txt", "old info"}}, tmp.path());
    ExportEverything(zip, a->Sources(), All(false));
    const auto members = ZipMembers(zip);
    EXPECT_EQ(members.at("Notes.txt"), "keep me");
    EXPECT_NE(members.at("Prefs.xml"), "old prefs");
    EXPECT_EQ(members.count("SysInfo.txt"), 0u);
    EXPECT_EQ(members.size(), 4u);
}

TEST_F(SettingsTransfer, SessionsFilesAreWrittenNewOrMergedByName) {
    for (const std::string ext : {".xml", ".zvse"}) {
        SCOPED_TRACE(ext);
        const std::string file = tmp / ("Sessions" + ext);
        TSessionManager old(true);
        AddSession(old.OwnSessions, "team", "/old/l", "/old/r"); // the shared one's name, other case
        AddSession(old.OwnSessions, "Other", "/o/l", "/o/r");
        old.SaveToFile(file, ext == ".xml" ? sfXML : sfBinary);
        EXPECT_EQ(ReadFile(file).rfind("ZVSE", 0) == 0, ext == ".zvse");

        const std::vector<TExportSession> chosen{{"Alpha", skOwn}, {"Team", skShared}};
        ExportSessions(file, true, a->sessions, chosen);
        TParameterList read;
        TSessionManager::ReadSessionsFrom(file, read);
        ASSERT_EQ(read.Count(), 3);
        EXPECT_EQ(read.GetList("Other")->GetString("1"), "/o/l");
        EXPECT_EQ(read.GetList("team")->GetString("1"), "/team/l");
        EXPECT_EQ(read.GetList("Alpha")->GetString("1"), "/data/left");

        ExportSessions(file, false, a->sessions, chosen);
        TSessionManager::ReadSessionsFrom(file, read);
        EXPECT_EQ(read.Count(), 2);
        EXPECT_LT(read.IndexOfName("Other"), 0);

        // Nothing chosen: no file at all.
        const std::string none = tmp / ("None" + ext);
        ExportSessions(none, false, a->sessions, {});
        EXPECT_FALSE(FileExists(none));
    }
}

TEST_F(SettingsTransfer, RulesFilesAreMergedByClassAndNameIgnoringCase) {
    TParameterList mine;
    AddRulesSet(mine, "Web", "TFreeForm1Rules", "*.html");
    AddRulesSet(mine, "Pics", "TFreeForm1Rules", "*.png");
    for (const std::string ext : {".xml", ".zvru"}) {
        SCOPED_TRACE(ext);
        const std::string file = tmp / ("Rules" + ext);
        TParameterList existing;
        AddRulesSet(existing, "WEB", "TFreeForm1Rules", "*.old");
        AddRulesSet(existing, "pics", "TRegulor", "*.bmp");
        TRulesManager writer;
        writer.SetSets(existing);
        writer.SaveToFile(file, ext == ".xml" ? rfXML : rfBinary);

        ExportRules(file, true, mine, {0, 1});
        TParameterList read;
        TRulesManager::ReadSetsFrom(file, read);
        EXPECT_EQ(ReadFile(file).rfind("ZVRU", 0) == 0, ext == ".zvru");
        ASSERT_EQ(read.Count(), 3);
        EXPECT_EQ(read.Items[0]->Name, "Web");
        EXPECT_EQ(read.GetList("Web")->GetString("FileTypes"), "*.html");
        EXPECT_EQ(read.Items[1]->Name, "pics");
        EXPECT_EQ(read.Items[1]->Name, "pics");
        EXPECT_EQ(read.Items[2]->Name, "Pics");
        EXPECT_EQ(dynamic_cast<TListParameter*>(read.Items[2].get())->List.GetString("RulesClass"),
                  "TFreeForm1Rules");

        ExportRules(file, false, mine, {1});
        TRulesManager::ReadSetsFrom(file, read);
        ASSERT_EQ(read.Count(), 1);
        EXPECT_EQ(read.Items[0]->Name, "Pics");
    }
}

TEST_F(SettingsTransfer, Version1SessionsAreConverted) {
    const std::string ini = tmp / "ZORVANE32.INI";
    WriteFileAtomically(ini, "[Sessions]\n"
                             "Work=C:\\A/C:\\B/*.txt/-*.bak//x/2/-1/257\n"
                             "Far=/l/r/*.c///20/-20/0\n"
                             "<UNTITLED>=/u/v\n"
                             "Odd=P/Q///x/y/1792\n");
    TProfile b(tmp / "b");
    TSettingsImport import(b.Sources());
    ASSERT_TRUE(import.Analyse(ini));
    EXPECT_FALSE(import.OffersOptions);
    EXPECT_FALSE(import.OffersRules);
    ASSERT_TRUE(import.OffersSessions) << import.Error;
    std::vector<std::string> names;
    for (const auto& item : import.Sessions)
        names.push_back(item.Caption);
    EXPECT_EQ(names, (std::vector<std::string>{"Far", "Odd", "Work"}));
    EXPECT_EQ(import.Run(), isfSessions);

    TCompareCriteria criteria;
    const TParameterList* work = b.sessions.GetSessionParams("Work", skOwn);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->GetString("1"), "C:\\A");
    EXPECT_EQ(work->GetString("2"), "C:\\B");
    criteria.LoadFromParams(*work);
    EXPECT_EQ(criteria.IncludeFiles, TStringList{"*.txt"});
    EXPECT_EQ(criteria.ExcludeFiles, TStringList{"*.bak"});
    constexpr int64_t hour = int64_t(3600) * 10000000;
    EXPECT_EQ(criteria.GetTimeAdjust(1), 2 * hour);
    EXPECT_EQ(criteria.GetTimeAdjust(2), -1 * hour);
    EXPECT_EQ(work->GetInteger("Expand"), 1);
    EXPECT_EQ(work->GetInteger("Display"), 125);

    const TParameterList* far = b.sessions.GetSessionParams("Far", skOwn);
    criteria.LoadFromParams(*far);
    EXPECT_EQ(criteria.GetTimeAdjust(1), 12 * hour);
    EXPECT_EQ(criteria.GetTimeAdjust(2), -12 * hour);
    EXPECT_EQ(far->GetInteger("Display"), 127);
    EXPECT_EQ(far->GetInteger("Expand"), 0);
    // Display filter 7 is the last one; "x" and "y" are no numbers.
    const TParameterList* odd = b.sessions.GetSessionParams("Odd", skOwn);
    criteria.LoadFromParams(*odd);
    EXPECT_EQ(criteria.IncludeFiles, TStringList{"*.*"});
    EXPECT_EQ(criteria.GetTimeAdjust(1), 0);
    EXPECT_EQ(odd->GetInteger("Display"), 9);
    EXPECT_LT(b.sessions.IndexOfSession("<untitled>", skOwn), 0);
    EXPECT_LT(b.sessions.IndexOfSession(UntitledSessionName, skOwn), 0);
}

TEST_F(SettingsTransfer, ImportedRulesStandFirstInFileOrderAndReplaceTheirNamesakes) {
    TParameterList file;
    AddRulesSet(file, "A", "TFreeForm1Rules", "*.a");
    AddRulesSet(file, "B", "TFreeForm1Rules", "*.b");
    TRulesManager writer;
    writer.SetSets(file);
    writer.SaveToFile(tmp / "AB.zvru", rfBinary);

    TProfile b(tmp / "b");
    TParameterList program;
    AddRulesSet(program, "Zeta", "TFreeForm1Rules", "*.z");
    AddRulesSet(program, "a", "TFreeForm1Rules", "*.old");
    AddRulesSet(program, "b", "TRegulor", "*.old");
    AddRulesSet(program, "B", "TFreeForm1Rules", "*.old");
    b.rules.SetSets(program);
    TSettingsImport import(b.Sources());
    import.Analyse(tmp / "AB.zvru");
    ASSERT_EQ(import.Rules.size(), 2u);
    EXPECT_EQ(import.Rules[0].Caption, "A (*.a)");
    EXPECT_TRUE(import.Rules[0].Exists);
    EXPECT_FALSE(import.Rules[0].Checked);
    import.Rules[0].Checked = import.Rules[1].Checked = true;
    EXPECT_EQ(import.Run(), isfRules);
    TParameterList after;
    b.rules.GetSets(after);
    std::vector<std::string> names;
    for (const auto& item : after.Items)
        names.push_back(item->Name + ":" + dynamic_cast<TListParameter*>(item.get())->List.GetString("FileTypes"));
    EXPECT_EQ(names, (std::vector<std::string>{"A:*.a", "B:*.b", "Zeta:*.z"}));
    TParameterList saved;
    TRulesManager::ReadSetsFrom(b.rules.FileName, saved);
    EXPECT_EQ(Bytes(saved), Bytes(after));
}

TEST_F(SettingsTransfer, SummaryLinesTellWhatIsReplaced) {
    TProfile b(tmp / "b");
    TParameterList none;
    b.rules.SetSets(none);
    const std::string file = tmp / "S.xml";
    ExportSessions(file, false, a->sessions, {{"Alpha", skOwn}, {"Team", skShared}});
    TSettingsImport import(b.Sources());
    import.Analyse(file);
    // No session at all in the program: never a replacing line.
    EXPECT_EQ(import.SummaryLines(), (std::vector<std::string>{"2 session(s) will be imported"}));
    import.DeleteAllSessions = true;
    EXPECT_EQ(import.SummaryLines(), (std::vector<std::string>{"2 session(s) will be imported"}));

    AddSession(b.sessions.OwnSessions, "Alpha", "/x", "/y");
    AddSession(b.sessions.OwnSessions, "Beta", "/x", "/y");
    TSettingsImport again(b.Sources());
    again.Analyse(file);
    for (auto& item : again.Sessions)
        item.Checked = true;
    EXPECT_EQ(again.SummaryLines(),
              (std::vector<std::string>{"2 session(s) will be imported", "  replacing 1 existing sessions"}));
    again.DeleteAllSessions = true;
    EXPECT_EQ(again.SummaryLines(),
              (std::vector<std::string>{"2 session(s) will be imported", "  replacing ALL existing sessions!"}));
    again.DeleteAllSessions = false;
    b.sessions.OwnSessions.Delete(b.sessions.OwnSessions.IndexOfName("Beta"));
    EXPECT_EQ(again.SummaryLines(),
              (std::vector<std::string>{"2 session(s) will be imported", "  replacing ALL existing sessions!"}));
    again.ImportOptions = again.ImportMenus = again.ImportPlugins = true;
    again.ImportSessions = false;
    again.ImportRules = true;
    EXPECT_EQ(again.SummaryLines(),
              (std::vector<std::string>{"Program options will be imported", "  including toolbar configuration",
                                        "  including keyboard shortcuts", "  including plug-in settings",
                                        "0 rules definition(s) will be imported"}));
}

TEST_F(SettingsTransfer, AnalysingChangesNothingAndRunsAgainOnlyForAnotherFile) {
    TProfile b(tmp / "b");
    AddSession(b.sessions.OwnSessions, "Alpha", "/x", "/y");
    AddSession(b.sessions.OwnSessions, "Zed", "/x", "/y");
    b.sessions.AddRecentSession("Alpha", skOwn);
    b.sessions.AddRecentSession("Zed", skOwn);
    const auto recent = b.sessions.RecentSessions;
    const std::string file = tmp / "s.xml";
    ExportSessions(file, false, a->sessions, {{"Alpha", skOwn}});
    TSettingsImport import(b.Sources());
    EXPECT_TRUE(import.Analyse(file));
    EXPECT_TRUE(import.Sessions.at(0).Exists);
    EXPECT_EQ(b.sessions.RecentSessions, recent);

    import.Sessions.at(0).Checked = true;
    EXPECT_FALSE(import.Analyse(file)); // the same file: the user's marks stay
    EXPECT_TRUE(import.Sessions.at(0).Checked);
    // Another file differing only in letter case, of the same size.
    fs::copy_file(file, tmp / "S.xml");
    EXPECT_TRUE(import.Analyse(tmp / "S.xml"));
    EXPECT_FALSE(import.Sessions.at(0).Checked);
    // The same file changed in place, same size: analysed again.
    import.Sessions.at(0).Checked = true;
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "S.xml").c_str(), times, 0), 0);
    EXPECT_TRUE(import.Analyse(tmp / "S.xml"));
    EXPECT_FALSE(import.Sessions.at(0).Checked);
    // A sessions file, then a rules file: only the rules are offered.
    ExportRules(tmp / "r.xml", false, [] {
        static TParameterList sets;
        if (sets.Count() == 0) AddRulesSet(sets, "R", "TFreeForm1Rules", "*.r");
        return std::cref(sets);
    }(), {0});
    EXPECT_TRUE(import.Analyse(tmp / "r.xml"));
    EXPECT_FALSE(import.OffersSessions);
    EXPECT_TRUE(import.Sessions.empty());
    EXPECT_TRUE(import.OffersRules);
    EXPECT_EQ(b.sessions.RecentSessions, recent);
}

TEST_F(SettingsTransfer, TheProgramsOwnSettingsFileOffersOptionsWithMenus) {
    const std::string own = tmp / "own.xml";
    {
        auto store = CreateSettingsStore(ssXML, own);
        a->prefs.SaveAll(store.get(), false);
        TSettingsKeyGuard key(*store, "\\FolderViewer\\Menu");
        store->WriteInteger("Tag12", 4);
    }
    TProfile b(tmp / "b");
    TSettingsImport import(b.Sources());
    import.Analyse(own);
    EXPECT_TRUE(import.OffersOptions);
    EXPECT_TRUE(import.OffersMenus);
    EXPECT_FALSE(import.OffersPlugins);
    EXPECT_TRUE(import.ImportMenus);
    EXPECT_FALSE(import.OffersSessions || import.OffersRules);
    EXPECT_EQ(import.Run(), isfOptions | isfMenus);
    EXPECT_EQ(b.prefs.MRUSize, 7);
    TSettingsKeyGuard key(*b.store, "\\FolderViewer\\Menu");
    EXPECT_EQ(b.store->ReadInteger("Tag12"), 4);
}

TEST_F(SettingsTransfer, TheImportTakesWhatWasAnalysedEvenIfTheFileChangesAfterwards) {
    for (const uint8_t kind : {uint8_t(ssXML), uint8_t(ssIni)}) {
        SCOPED_TRACE(int(kind));
        const std::string file = tmp / (kind == ssXML ? "offered.xml" : "offered.ini");
        const auto writePrefs = [&](int32_t mruSize) {
            TZVPreferences prefs;
            prefs.MRUSize = mruSize;
            auto store = CreateSettingsStore(kind, file);
            prefs.SaveAll(store.get(), false);
        };
        writePrefs(7);
        TProfile b(tmp / ("b" + std::to_string(kind)));
        TSettingsImport import(b.Sources());
        import.Analyse(file);
        ASSERT_TRUE(import.OffersOptions) << import.Error;
        // Between the user's confirmation and the import, something rewrites the file.
        writePrefs(3);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        const struct timespec later[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec + 5, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
        EXPECT_EQ(import.Run() & isfOptions, isfOptions);
        EXPECT_EQ(b.prefs.MRUSize, 7);
    }
}

TEST_F(SettingsTransfer, MenuToolbarAndPlugInKeysTravelOnlyFromTheRegistry) {
    TEnvOverride config("XDG_CONFIG_HOME", tmp / "config");
    auto registry = CreateSettingsStore(ssRegistry, "\\Software\\Tresswick Software\\Zorvane");
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"\\FolderViewer\\Menu", "Tag12"}, {"\\FileViewer\\Toolbars\\Main", "Labels"}, {"\\Plugins\\Pix", "Zoom"}};
    for (const auto& [key, name] : keys) {
        TSettingsKeyGuard guard(*registry, key);
        registry->WriteInteger(name, 3);
    }
    for (const uint8_t kind : {uint8_t(ssRegistry), uint8_t(ssXML)}) {
        SCOPED_TRACE(int(kind));
        TSettingsSources sources = a->Sources();
        if (kind == ssRegistry) sources.Store = registry.get();
        sources.StoreKind = kind;
        const std::string file = tmp / ("prefs" + std::to_string(kind) + ".xml");
        WritePreferences(file, sources, false);
        auto written = CreateSettingsStore(ssXML, file);
        for (const auto& [key, name] : keys) {
            EXPECT_EQ(written->KeyExists(key), kind == ssRegistry) << key;
            if (kind != ssRegistry) continue;
            TSettingsKeyGuard guard(*written, key);
            EXPECT_EQ(written->ReadInteger(name), 3);
        }
    }
}

// ---- Files that are not what they say ------------------------------------------------------

TEST_F(SettingsTransfer, HostileOrDamagedFilesOfferNothingAndLeaveNothingBehind) {
    const std::string prefs = "<?xml version=\"1.0\"?><zv_settings><preferences/></zv_settings>";
    struct TCase {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const std::string scratch = tmp / "scratch";
    fs::create_directories(scratch);
    const std::vector<TCase> cases = {
        {"climbing.zip", [&](const std::string& p) { MakeZip(p, {{"../x", prefs}, {"../Prefs.xml", prefs}}, scratch); }},
        {"absolute.zip", [&](const std::string& p) { MakeZip(p, {{"/abs/Prefs.xml", prefs}}, scratch); }},
        {"nested.zip", [&](const std::string& p) { MakeZip(p, {{"sub/Prefs.xml", prefs}, {"prefs.xml", prefs}}, scratch); }},
        {"truncated.zip",
         [&](const std::string& p) {
             MakeZip(p, {{"Prefs.xml", prefs}, {"Rules.xml", std::string(5000, 'r')}}, scratch);
             ASSERT_EQ(::truncate(p.c_str(), fs::file_size(p) / 2), 0);
         }},
        {"huge-member.zip",
         [&](const std::string& p) {
             // A member that says it holds 1 GB: refused by its declared size.
             MakeZip(p, {{"Prefs.xml", prefs}}, scratch);
             std::string bytes = ReadFile(p);
             const size_t cd = bytes.find("PK\x01\x02");
             ASSERT_NE(cd, std::string::npos);
             const uint32_t big = 1u << 30;
             std::memcpy(&bytes[cd + 24], &big, 4);
             std::memcpy(&bytes[22], &big, 4);
             WriteFileAtomically(p, bytes);
         }},
        {"Prefs.xml",
         [&](const std::string& p) {
             // 1 GB that takes no disk: refused by its size before it is read.
             const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, prefs.data(), prefs.size()), ssize_t(prefs.size()));
             ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
             ::close(fd);
         }},
        {"malformed.xml", [&](const std::string& p) { WriteFileAtomically(p, "<zv_settings><sessions><x"); }},
        {"malformed.zvse", [&](const std::string& p) { WriteFileAtomically(p, "ZVSE\x01\x02garbage"); }},
        {"malformed.zvru", [&](const std::string& p) { WriteFileAtomically(p, "ZVRU" + std::string(40, '\xff')); }},
        {"empty.xml", [&](const std::string& p) { WriteFileAtomically(p, ""); }},
    };
    TProfile b(tmp / "b");
    const std::string rulesBefore = b.RulesBytes();
    const auto tempBefore = TempFolderEntries();
    const auto around = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp.path()))
            names.insert(e.path().filename().string());
        return names;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = tmp / c.name;
        c.make(file);
        const std::string bytes = c.name == std::string("Prefs.xml") ? std::string() : ReadFile(file);
        const auto folderBefore = around();
        {
            TSettingsImport import(b.Sources());
            EXPECT_TRUE(import.Analyse(file));
            EXPECT_FALSE(import.OffersOptions || import.OffersSessions || import.OffersRules);
            EXPECT_TRUE(import.Sessions.empty() && import.Rules.empty());
            EXPECT_EQ(import.Run(), 0);
        }
        // The file stays where and as it was, nothing appeared beside it or
        // in the temporary folder, and the program's settings are untouched.
        EXPECT_EQ(around(), folderBefore);
        if (!bytes.empty()) {
            EXPECT_EQ(ReadFile(file), bytes);
        }
        EXPECT_EQ(TempFolderEntries(), tempBefore);
        EXPECT_EQ(b.RulesBytes(), rulesBefore);
        EXPECT_EQ(b.sessions.GetSessionCount(skOwn), 0);
        EXPECT_FALSE(FileExists(tmp / "x"));
        EXPECT_FALSE(fs::exists("/abs"));
        ::unlink(file.c_str());
    }
}

TEST_F(SettingsTransfer, TheWorkFolderIsPrivateAndGoesWithTheImport) {
    const std::string zip = tmp / "all.zip";
    ExportEverything(zip, a->Sources(), All(false));
    const auto before = TempFolderEntries();
    TProfile b(tmp / "b");
    {
        TSettingsImport import(b.Sources());
        import.Analyse(zip);
        const auto during = TempFolderEntries();
        ASSERT_EQ(during.size(), before.size() + 1);
        for (const auto& name : during)
            if (!before.count(name)) {
                struct stat st {};
                ASSERT_EQ(::stat((GetTempFolder() + name).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0700u);
            }
    }
    EXPECT_EQ(TempFolderEntries(), before);
}

TEST_F(SettingsTransfer, AMissingFileIsRefusedWithTheSystemsMessage) {
    TProfile b(tmp / "b");
    TSettingsImport import(b.Sources());
    try {
        import.Analyse(tmp / "missing.zip");
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), ENOENT);
    }
}

} // namespace

TEST_F(SettingsTransfer, AnImportIntoFilesThatCannotBeWrittenIsNoSuccess) {
    const std::string ini = tmp / "OLD.INI";
    WriteFileAtomically(ini, "[Sessions]\nWork=/a/b\n");
    TParameterList file;
    AddRulesSet(file, "A", "TFreeForm1Rules", "*.a");
    TRulesManager writer;
    writer.SetSets(file);
    writer.SaveToFile(tmp / "A.zvru", rfBinary);
    for (const std::string& source : {ini, std::string(tmp / "A.zvru")}) {
        SCOPED_TRACE(source);
        TProfile b(tmp / "ro");
        b.sessions.SaveToFile({}, sfAuto);
        b.rules.SaveToFile();
        const std::string sessionsBefore = ReadFile(b.sessions.FileName);
        const std::string rulesBefore = ReadFile(b.rules.FileName);
        ::chmod(b.sessions.FileName.c_str(), 0444);
        ::chmod(b.rules.FileName.c_str(), 0444);
        TSettingsImport import(b.Sources());
        ASSERT_TRUE(import.Analyse(source));
        ASSERT_TRUE(import.OffersSessions || import.OffersRules) << import.Error;
        for (auto& item : import.Rules)
            item.Checked = true;
        EXPECT_THROW(import.Run(), EZVException);
        EXPECT_EQ(ReadFile(b.sessions.FileName), sessionsBefore);
        EXPECT_EQ(ReadFile(b.rules.FileName), rulesBefore);
        ::chmod(b.sessions.FileName.c_str(), 0644);
        ::chmod(b.rules.FileName.c_str(), 0644);
    }
}
