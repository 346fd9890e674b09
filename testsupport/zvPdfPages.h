// The text of each page of a PDF, read back with pdftotext. Shared by the
// test suites that print.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline std::vector<std::string> PdfPages(const std::string& pdf) {
    std::string out;
    FILE* p = ::popen(("pdftotext -layout '" + pdf + "' - 2>/dev/null").c_str(), "r");
    if (!p) return {};
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    ::pclose(p);
    // Fonts with ligatures print "fi" and its kin as one glyph: read them back as letters.
    static const char* const ligatures[][2] = {{"\xEF\xAC\x80", "ff"}, {"\xEF\xAC\x81", "fi"},
                                               {"\xEF\xAC\x82", "fl"}, {"\xEF\xAC\x83", "ffi"},
                                               {"\xEF\xAC\x84", "ffl"}, {"\xEF\xAC\x86", "st"}};
    for (const auto& [glyph, letters] : ligatures)
        for (size_t at; (at = out.find(glyph)) != std::string::npos;)
            out.replace(at, 3, letters);
    std::vector<std::string> pages;
    size_t start = 0;
    for (size_t f; (f = out.find('\f', start)) != std::string::npos; start = f + 1)
        pages.push_back(out.substr(start, f - start));
    return pages;
}

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
