// The find dialog of the text comparison window.
#pragma once

#include "fvSearch.h"

#include <cstdint>

class QWidget;

// Shows the dialog over owner on a copy of data; availableSides: bit 0 left,
// bit 1 right. On OK or the second button the copy is taken and true returned.
bool RunFindTextDialog(QWidget* owner, TSearchData& data, uint32_t availableSides);
