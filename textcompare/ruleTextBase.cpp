/*
 * Copies text rules through their stored parameters and gives the quick comparison its cancel flag
 * and progress.
 */
#include "ruleTextBase.h"

#include "entEntries.h"
#include "textQuickCompare.h"
#include "zvParamList.h"

int32_t TextMaxLineLength = 65535;

void TTextRules::Assign(const TRules& source) {
    // Self-assignment leaves early, since there is nothing to copy and ReadParams would rewrite
    // the source.
    if (&source == this) return;
    TRules::Assign(source);
    TParameterList keys;
    source.WriteParams(keys);
    ReadParams(keys);
}

TTextCompareResult TTextRules::CompareFiles(TEntry* left, TEntry* right) {
    return CompareTextFiles(*this, left, right, &ContentCompareCancel, &OperationProgress.ItemPercent);
}

void TTextRules::EncodeSavedLine(int32_t, std::u16string_view, TLineEndKind, std::string&) const {
    throw EZVException("The side has no text rules to write it with");
}
