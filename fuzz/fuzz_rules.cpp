// libFuzzer target for the rules file: any bytes as the rules file (binary or
// XML) must load or be refused, and every set that loads must answer which
// files it handles, clone itself and write its parameters again.
#include "fuzz_support.h"
#include "ruleManager.h"
#include "zvParamList.h"

#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::TFuzzFolder folder;
    fuzzsupport::SilenceBoxes();
    for (const char* name : {"Rules.zvse", "Rules.xml"}) {
        const std::string file = folder.Put(name, data, size);
        TRulesManager manager;
        manager.ReadOnly = true;
        fuzzsupport::Tolerate([&] { manager.LoadFromFile(file); });
        for (const auto& rules : manager.Snapshot()->Sets) {
            (void)rules->GetName();
            (void)rules->GetHandledBy();
            (void)rules->MatchesFile("readme.txt");
            (void)rules->MatchesFile("src/main.cpp");
            std::unique_ptr<TRules> copy = rules->Clone();
            TParameterList params;
            fuzzsupport::Tolerate([&] {
                copy->WriteParams(params);
                std::ostringstream out;
                params.SaveToStream(out);
            });
        }
        (void)manager.FindRulesForFile("notes.txt");
    }
    return 0;
}
