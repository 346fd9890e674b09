// The folder a shared library was loaded from, for libraries that find the
// program beside them.
#pragma once

#include <dlfcn.h>
#include <string>

// The folder of the library holding address, with a trailing "/"; empty when
// it cannot be told.
inline std::string LibraryFolderOf(const void* address) {
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname) return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
