#include "sesRulesCompare.h"

#include "ruleManager.h"
#include "textFileComp.h"

TContentResult CompareFilesByRules(TEntry* left, TEntry* right, TContentResult byteResult,
                                   const TCompareControl& control) {
    if (!right) return crUnknown;
    std::shared_ptr<const TRules> rules;
    if (left)
        rules = FindRulesForFiles({left->GetFullPath(), right->GetFullPath()});
    else
        rules = FindRulesForFile(right->GetFullPath());
    auto* text = dynamic_cast<const TTextRules*>(rules.get());
    // Plug-in rules compare through their viewer, which this layer does not reach.
    if (!text) return byteResult;
    return ContentResultOf(CompareTextFiles(*text, left, right, control.Cancel, control.ItemPercent));
}

TContentResult ContentResultOf(TTextCompareResult result) {
    switch (result) {
    case tcrSame:
        return crSame;
    case tcrSimilar:
        return crSimilar;
    case tcrDifferent:
        return crDifferent;
    default:
        return crUnknown;
    }
}

void InstallRulesFileComparer() {
    SetRulesFileComparer(CompareFilesByRules);
}
