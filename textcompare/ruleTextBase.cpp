#include "ruleTextBase.h"

#include "zvParamList.h"

int32_t TextMaxLineLength = 65535;

void TTextRules::Assign(const TRules& source) {
    if (&source == this) return;
    TRules::Assign(source);
    TParameterList keys;
    source.WriteParams(keys);
    ReadParams(keys);
}

TTextCompareResult TTextRules::CompareFiles(TEntry*, TEntry*) {
    // The quick comparison lives with the two-file comparison model.
    throw ERulesNotAvailable("Quick text comparison");
}
