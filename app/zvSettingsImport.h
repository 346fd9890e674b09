// The settings import: what a file offers (the settings archive, the
// program's own settings, sessions and rules files in either form, and the
// settings file of version 1), the user's choice of it, and taking it into
// the program's preferences, sessions and rules.
//
// Analysing a file changes nothing of the program; only Run does.
#pragma once

#include "zvParamList.h"
#include "zvSettingsExport.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// What an import took in.
using TImportFlags = uint8_t;
enum : TImportFlags { isfOptions = 1, isfSessions = 2, isfRules = 4, isfMenus = 8 };

// A settings archive member larger than this is no settings file.
inline constexpr int64_t MaxImportMemberSize = 16 * 1024 * 1024;

// Converts one entry of the "Sessions" section of a version-1 settings file
// into an own session of sessions (its parameter list).
void ConvertVersion1Session(const std::string& name, const std::string& value, TParameterList& sessions);

class TSettingsImport {
public:
    // target: where Run puts what is chosen, and what the lists compare with.
    explicit TSettingsImport(const TSettingsSources& target);
    ~TSettingsImport();
    TSettingsImport(const TSettingsImport&) = delete;
    TSettingsImport& operator=(const TSettingsImport&) = delete;

    // Finds what file offers and fills the lists and choices. The same file
    // (exact name, size and modification time) again is not analysed again,
    // keeping the user's choices; false then. A file that cannot be read
    // offers nothing and leaves the reason in Error.
    bool Analyse(const std::string& file);

    struct TItem {
        std::string Name;    // as stored
        std::string Caption; // as listed
        bool Exists = false; // the program has one of that name
        bool Checked = false;
    };

    // What the analysed file offers.
    bool OffersOptions = false;
    bool OptionsAreXML = false;
    bool OffersMenus = false;
    bool OffersPlugins = false;
    bool OffersSessions = false;
    bool OffersRules = false;
    std::string Error;
    std::vector<TItem> Sessions; // sorted by caption
    std::vector<TItem> Rules;    // in file order

    // The user's choice.
    bool ImportOptions = false;
    bool ImportMenus = false;
    bool ImportPlugins = false;
    bool ImportSessions = false;
    bool ImportRules = false;
    bool DeleteAllSessions = false;
    bool DeleteAllRules = false;

    // The lines of the confirmation page.
    std::vector<std::string> SummaryLines() const;
    // Takes in what is chosen and returns what was.
    TImportFlags Run();

private:
    void Forget();
    void AnalyseZip(const std::string& file);
    void AnalyseIni(const std::string& file);
    void AnalyseXML(const std::string& file);
    void TakeOptions(const std::string& file, bool xml);
    void TakeSessions(const std::string& file);
    void TakeRules(const std::string& file);
    void ListSessions();
    int32_t ProgramSessionCount() const;
    int32_t ProgramRulesCount() const;

    TSettingsSources target_;
    std::string lastName_;
    int64_t lastSize_ = -1;
    timespec lastTime_{};
    std::unique_ptr<TPrivateWorkFolder> work_;
    std::unique_ptr<TZVSettings> store_;
    TParameterList sessions_;
    TParameterList rules_;
};
