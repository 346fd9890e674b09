// Build step: writes the built-in rules that regulor carries, taken from the
// program's own built-in rules less what regulor never ships: the COBOL set
// and the Visual Basic set's line-number item.
#include "ruleManager.h"
#include "zvAtomicFile.h"
#include "zvDataFile.h"

#include <iostream>

namespace {

void DeleteNamed(TParameterList& list, const std::string& name) {
    const int32_t at = list.IndexOfName(name);
    if (at < 0) throw EZVException("The built-in rules have no item " + name);
    list.Delete(at);
}

void DeleteLineNumberItem(TParameterList& classify) {
    for (int32_t i = 0; i < classify.Count(); ++i) {
        auto* item = dynamic_cast<TWideStringParameter*>(classify.GetItem(i));
        if (item && item->Name == "-RE" && item->Value == u"^\\d+\\s") {
            classify.Delete(i);
            return;
        }
    }
    throw EZVException("The Visual Basic rules have no line-number item");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: makeDefaultRules OUTPUT\n";
        return 2;
    }
    try {
        TParameterList rules;
        ParseDataFile(DefaultRulesData(), RulesDataFileKind, rules);
        DeleteNamed(rules, "COBOL");
        TParameterList* basic = rules.GetList("Visual Basic");
        TParameterList* classify = basic ? basic->GetList("Classify") : nullptr;
        if (!classify) throw EZVException("The built-in rules have no Visual Basic classification");
        DeleteLineNumberItem(*classify);
        WriteFileAtomically(argv[1], SerializeDataFile(rules, RulesDataFileKind, false, 0), 0644);
    } catch (const std::exception& e) {
        std::cerr << "makeDefaultRules: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
