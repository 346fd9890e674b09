// regulor PROGRAM-FOLDER VIEWER-TYPE SET-NAME FILE-TYPES
//
// Run by an installer once per plug-in: puts a rules set that hands the file
// types to the plug-in's viewer type at the front of the user's rules file,
// unless a set for that viewer type is there already. It always ends with
// exit code 0, on which installers rely; a failure leaves the rules file as
// it was and says why in one line on standard error.
#include "zvAtomicFile.h"
#include "zvDataFile.h"
#include "zvDataFolder.h"
#include "zvFileLock.h"
#include "zvParamList.h"
#include "zvTime.h"

#include <filesystem>
#include <iostream>
#include <string_view>
#include <sys/stat.h>

// The built-in rules in the binary form, used while there is no rules file.
extern const unsigned char RegulorDefaultRules[];
extern const size_t RegulorDefaultRulesSize;

namespace {

const char* const kRulesClass = "TRegulor";

struct TArguments {
    std::string ProgramFolder;
    std::string ViewerType;
    std::string SetName;
    std::string FileTypes;
};

// The rules file the program of that folder reads, its folder made when missing.
std::string FindRulesFile(const std::string& programFolder) {
    const TSettingsPlace place = FindSettingsPlace(WithTrailingSlash(programFolder));
    std::error_code ec;
    std::filesystem::create_directories(place.DataFolder, ec);
    if (ec) throw EOSError("Unable to create the folder " + place.DataFolder, ec.value());
    return DataFileNameIn(place, "Rules.xml", "Rules.zvru");
}

bool HasSetForViewer(const TParameterList& rules, const std::string& viewerType) {
    for (const auto& item : rules.Items) {
        const auto* set = dynamic_cast<const TListParameter*>(item.get());
        if (set && set->List.GetString("RulesClass") == kRulesClass &&
            set->List.GetString("HandledBy") == viewerType)
            return true;
    }
    return false;
}

void AddSet(const TArguments& args) {
    const std::string file = FindRulesFile(args.ProgramFolder);
    // The program saves its rules under the same lock and reads the file
    // again under it, so neither change is lost.
    TFileLock lock(file);
    TParameterList rules;
    if (FileExists(file)) {
        const std::string bytes = ReadWholeFile(file, MaxRulesFileSize);
        try {
            ParseRulesFileData(bytes, rules);
        } catch (const std::exception& e) {
            throw EZVException("The rules file " + file + " could not be read (" + e.what() +
                               "); it was left as it was");
        }
    } else {
        ParseRulesFileData(
            std::string_view(reinterpret_cast<const char*>(RegulorDefaultRules), RegulorDefaultRulesSize),
            rules);
    }
    if (HasSetForViewer(rules, args.ViewerType)) return;

    auto set = std::make_unique<TListParameter>(args.SetName);
    set->List.SetString("RulesClass", kRulesClass);
    set->List.SetString("FileTypes", args.FileTypes);
    set->List.SetString("Version", "");
    set->List.SetString("HandledBy", args.ViewerType);
    rules.Insert(0, std::move(set));

    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
        throw EZVException("The rules file " + file + " is read-only");
    WriteFileAtomically(file, SerializeDataFile(rules, RulesDataFileKind, HasXMLExtension(file),
                                                FileTimeToUInt64(NowLocalFileTime())));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 0;
    try {
        AddSet({argv[1], argv[2], argv[3], argv[4]});
    } catch (const std::exception& e) {
        std::cerr << "regulor: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "regulor: Unknown error" << std::endl;
    }
    return 0;
}
