// Shared by the test suites of every layer above the foundation.
#pragma once

#include "UnicodeUtils.h"

#include <cstdint>

// Code page 0 (ANSI) stands for the given code page for a scope, whatever
// the test program's locale; afterwards it is the locale's again.
class TScopedAnsiCodePage {
public:
    explicit TScopedAnsiCodePage(int32_t codePage) { SetSystemCodePages(codePage, 437); }
    ~TScopedAnsiCodePage() { SetSystemCodePages(LocaleCodePage(), 437); }
    TScopedAnsiCodePage(const TScopedAnsiCodePage&) = delete;
    TScopedAnsiCodePage& operator=(const TScopedAnsiCodePage&) = delete;
};
