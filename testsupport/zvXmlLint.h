// Asks the system's XML checker whether a file is a well-formed document.
#pragma once

#include "zvExceptions.h"
#include "zvProcess.h"

#include <string>

// The exit code of "xmllint --noout path" (0: well-formed); -1 when xmllint
// cannot be started (not installed), so that a test can skip.
inline int XmlLintExitCode(const std::string& path) {
    try {
        return ExecuteProcess({"xmllint", "--noout", path}, "/", true, true);
    } catch (const EOSError&) {
        return -1;
    }
}
