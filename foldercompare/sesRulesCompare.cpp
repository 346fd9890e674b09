/*
 * Decides a file pair's content result by the rules that apply to its files. SetRulesFileComparer
 * installs CompareFilesByRules, which asks the viewer comparer for TRegulor rules, runs the text
 * comparison for text rules and otherwise returns the byte result it was given.
 */
#include "sesRulesCompare.h"

#include "ruleManager.h"
#include "textQuickCompare.h"

#include <mutex>

namespace {
std::mutex gViewerComparerLock;
TViewerFileComparer gViewerComparer;
} // namespace

void SetViewerFileComparer(TViewerFileComparer comparer) {
    std::lock_guard g(gViewerComparerLock);
    gViewerComparer = std::move(comparer);
}

TContentResult CompareFilesByRules(TEntry* left, TEntry* right, TContentResult byteResult,
                                   const TCompareControl& control) {
    if (!right) return crUnknown;
    std::shared_ptr<const TRules> rules;
    if (left)
        rules = FindRulesForFiles({left->GetFullPath(), right->GetFullPath()});
    else
        rules = FindRulesForFile(right->GetFullPath());
    if (dynamic_cast<const TRegulor*>(rules.get())) {
        TViewerFileComparer viewer;
        {
            // Copied under the lock and called outside it, so a long comparison does not block
            // SetViewerFileComparer.
            std::lock_guard g(gViewerComparerLock);
            viewer = gViewerComparer;
        }
        // A separate variable, so whatever a viewer wrote before returning false is discarded.
        TContentResult result = byteResult;
        if (viewer && viewer(rules->GetHandledBy(), left, right, control, result)) return result;
        return byteResult;
    }
    auto* text = dynamic_cast<const TTextRules*>(rules.get());
    // Also taken when no rules were found, since the cast of null gives null.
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
