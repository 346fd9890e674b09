#include "clCompare.h"
#include "clCodePage.h"
