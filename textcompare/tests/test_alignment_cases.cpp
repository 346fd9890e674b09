// Alignment regressions kept as data: every folder under alignment/ holds two
// files, the rows they must align to, and optionally the rules settings the
// case needs. alignment/README.md says how to add one.
#include "test_filecomp_support.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace filecomptest;

namespace {

namespace fs = std::filesystem;

// Rooted at ZV_SOURCE_DIR, so which cases are found does not depend on the folder the test is
// started from.
const fs::path CasesFolder = fs::path(ZV_SOURCE_DIR) / "textcompare" / "tests" / "alignment";

// Binary mode keeps carriage returns as they are in the file. A text mode that turned CR LF into
// LF would leave the line ending settings nothing to act on. A file that cannot be opened gives an
// empty string and no error, which is why the test checks for the three required files before
// reading them.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Trim(const std::string& text) {
    // "\r" is trimmed too, because getline splits at LF only and ReadBytes leaves the CR in place.
    // Text made only of these characters returns early: substr with npos as its start would throw.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The lines of a case file that say something: no blank lines, no "#" comments.
std::vector<std::string> MeaningfulLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadBytes(path));
    for (std::string line; std::getline(in, line);) {
        // Trimming comes before the tests, so an indented "#" line is a comment and a line of
        // spaces is blank. A "#" after other text stays part of the line.
        line = Trim(line);
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

// "= 3 3" from "=   3  3": a hand-written row reads the same however it is spaced.
std::string NormalRow(const std::string& row) {
    // One space between words and none at the ends is the form RowLines builds, so the two can be
    // compared as plain strings.
    std::istringstream in(row);
    std::string out;
    for (std::string word; in >> word;)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// The flag is written only for an exact "yes" or "no". Anything else, "Yes" included, returns
// false, which CaseRules turns into an error.
bool ReadYesNo(const std::string& value, bool& flag) {
    if (value == "yes") {
        flag = true;
        return true;
    }
    if (value == "no") {
        flag = false;
        return true;
    }
    return false;
}

bool ReadNumber(const std::string& value, int32_t& number) {
    try {
        size_t used = 0;
        number = std::stoi(value, &used);
        // Refuses trailing text: for "12x" stoi reads 12 and sets used to 2, while the size is 3.
        // The number has been overwritten by then, but CaseRules gives up its rules on false. Text
        // without a number, or one too large, throws and ends in the catch.
        return used == value.size();
    } catch (const std::exception&) {
        return false;
    }
}

// The rules of a case: the built-in set named by "rules" (plain text rules
// without it), then each setting of options.txt. Empty error when all read.
std::unique_ptr<TFreeForm1Rules> CaseRules(const fs::path& folder, std::string& error) {
    std::map<std::string, std::string> options;
    if (fs::exists(folder / "options.txt")) {
        for (const std::string& line : MeaningfulLines(folder / "options.txt")) {
            // Only the first "=" separates, so a value may itself contain one. A name given twice
            // keeps its last value.
            const size_t equals = line.find('=');
            if (equals == std::string::npos) {
                error = "options.txt: no \"=\" in \"" + line + "\"";
                return nullptr;
            }
            options[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
        }
    }
    std::unique_ptr<TFreeForm1Rules> rules = std::make_unique<TFreeForm1Rules>();
    // "rules" is taken before the other settings because it replaces the whole object; anything
    // set earlier would be lost. It is then erased, or the loop below would report it as unknown.
    if (auto named = options.find("rules"); named != options.end()) {
        // The settings go into a clone, so one case cannot change the built-in set for the next.
        std::unique_ptr<TRules> copy = BuiltInTextRules(named->second).Clone();
        auto* text = dynamic_cast<TFreeForm1Rules*>(copy.get());
        if (!text) {
            error = "options.txt: no text rules for \"" + named->second + "\"";
            return nullptr;
        }
        // Ownership moves from the base pointer to the derived one: copy lets go of the object and
        // rules takes it through text. If the cast failed, copy still owns the object and frees
        // it.
        copy.release();
        rules.reset(text);
        options.erase(named);
    }
    // Setting names lead to pointers to members, so a new yes/no or number setting needs just one
    // more entry here or in the map below.
    const std::map<std::string, bool TFreeForm1Rules::*> flags = {
        {"align similar lines", &TFreeForm1Rules::Closeness},
        {"never align mismatches", &TFreeForm1Rules::NoAlignMM},
        {"blank lines unimportant", &TFreeForm1Rules::BlankLinesUnimportant},
        {"ignore case", &TFreeForm1Rules::IgnoreCase},
        {"leading whitespace unimportant", &TFreeForm1Rules::LeadingWhitespace},
        {"trailing whitespace unimportant", &TFreeForm1Rules::TrailingWhitespace},
        {"embedded whitespace unimportant", &TFreeForm1Rules::EmbeddedWhitespace},
        {"compare line endings", &TFreeForm1Rules::CompareLineEndings},
        {"line endings unimportant", &TFreeForm1Rules::LineEndingsUnimportant},
    };
    const std::map<std::string, int32_t TFreeForm1Rules::*> numbers = {
        {"skew", &TFreeForm1Rules::Skew},
        {"tab stop", &TFreeForm1Rules::TabStop},
        {"max line length", &TFreeForm1Rules::MaxLen},
    };
    for (const auto& [name, value] : options) {
        bool read = false;
        if (name == "method") {
            read = value == "standard" || value == "alternate";
            // An unknown method also sets 0 here, but read is then false and the rules are dropped
            // with an error.
            rules->LineAlign = value == "alternate" ? 1 : 0;
        } else if (auto flag = flags.find(name); flag != flags.end()) {
            read = ReadYesNo(value, rules.get()->*(flag->second));
        } else if (auto number = numbers.find(name); number != numbers.end()) {
            read = ReadNumber(value, rules.get()->*(number->second));
        } else {
            error = "options.txt: unknown setting \"" + name + "\"";
            return nullptr;
        }
        if (!read) {
            error = "options.txt: \"" + value + "\" is no value for \"" + name + "\"";
            return nullptr;
        }
    }
    return rules;
}

// RowLines reads the current comparison, so Compare has to run first.
class AlignmentCasesTest : public FileCompTest {
protected:
    // One line per row: the mark, then the left and right line numbers
    // ("." for none). Marks: "=" equal, "u" different only in what the rules
    // make unimportant, "~" changed, "-" left only, "+" right only.
    std::vector<std::string> RowLines() {
        std::vector<std::string> rows;
        for (int32_t i = 0; i < comparison->GetRowCount(); ++i) {
            // A line number of 0 means that the side has no line. An orphan with l = 3 and r = 0
            // becomes "- 3 .".
            const int32_t l = comparison->GetLeftLineNumber(i), r = comparison->GetRightLineNumber(i);
            std::string mark;
            switch (comparison->GetRow(i)->Kind) {
            case lmSame:
                mark = "=";
                break;
            case lmUnimportant:
                mark = "u";
                break;
            case lmDifferent:
                mark = "~";
                break;
            case lmOrphan:
                mark = l ? "-" : "+";
                break;
            default:
                mark = "?";
                break;
            }
            rows.push_back(mark + " " + (l ? std::to_string(l) : ".") + " " + (r ? std::to_string(r) : "."));
        }
        return rows;
    }
};

} // namespace

TEST_F(AlignmentCasesTest, EveryCaseAlignsToItsExpectedRows) {
    ASSERT_TRUE(fs::is_directory(CasesFolder)) << CasesFolder;
    std::vector<fs::path> cases;
    for (const auto& item : fs::directory_iterator(CasesFolder))
        if (item.is_directory()) cases.push_back(item.path());
    // Directory iteration has no fixed order; sorting makes the cases run and report in the same
    // order each time.
    std::sort(cases.begin(), cases.end());
    // Without this, an empty folder would pass with nothing compared.
    ASSERT_FALSE(cases.empty()) << "no cases under " << CasesFolder;

    for (const fs::path& folder : cases) {
        const std::string name = folder.filename().string();
        SCOPED_TRACE("case " + name);
        for (const char* required : {"left.txt", "right.txt", "expected.txt"})
            ASSERT_TRUE(fs::is_regular_file(folder / required)) << "case " << name << " has no " << required;
        std::string error;
        const std::unique_ptr<TFreeForm1Rules> rules = CaseRules(folder, error);
        // Unreadable options or wrong rows fail their own case and the loop goes on. A missing
        // file or a failed alignment ends the whole test through ASSERT_TRUE.
        if (!rules) {
            ADD_FAILURE() << "case " << name << ": " << error;
            continue;
        }
        Compare(ReadBytes(folder / "left.txt"), ReadBytes(folder / "right.txt"), rules.get());
        ASSERT_TRUE(comparison->IsAligned()) << "case " << name << ": " << comparison->GetSyncError();

        const std::vector<std::string> actual = RowLines();
        std::vector<std::string> expected;
        for (const std::string& line : MeaningfulLines(folder / "expected.txt"))
            expected.push_back(NormalRow(line));
        std::string rows;
        for (const std::string& row : actual)
            rows += "  " + row + "\n";
        // The walk stops at the first difference or at the end of the shorter list. With three
        // actual rows and two expected ones that agree so far, differs is 2, the sizes differ, and
        // row 3 is reported against "(no row)".
        const size_t common = std::min(actual.size(), expected.size());
        size_t differs = 0;
        while (differs < common && actual[differs] == expected[differs])
            ++differs;
        if (differs == common && actual.size() == expected.size()) continue;
        ADD_FAILURE() << "case " << name << ": row " << differs + 1 << " is \""
                      << (differs < actual.size() ? actual[differs] : "(no row)") << "\", expected \""
                      << (differs < expected.size() ? expected[differs] : "(no row)") << "\"\nthe rows made:\n"
                      << rows;
    }
}
