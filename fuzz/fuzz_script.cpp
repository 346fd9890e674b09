// libFuzzer target for the script language: any bytes as a script file are
// read into lines, and each line is trimmed, expanded and split into tokens
// the way the runner does before it dispatches a command. Nothing is run.
#include "zvCmdLine.h"
#include "zvScript.h"
#include "zvTime.h"

#include "fuzz_support.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::TFuzzFolder folder;
    const std::string file = folder.Put("script.txt", data, size);
    ResetCommandLineState();
    StartupFolder = folder.Path();
    ScriptFileName = file;
    RunMode = rmScript;
    // Script arguments %1 and %2; %3 on is absent.
    CommandLineArguments = {"left side", "%2%1"};
    fuzzsupport::Tolerate([] { ResolveStartupArguments(nullptr); });
    for (const std::string& raw : ScriptLines) {
        std::string line = TrimScriptLine(raw);
        fuzzsupport::Tolerate([&] { ExpandScriptVariables(line); });
        TStringList tokens;
        SplitScriptLine(line, tokens);
        for (const std::string& token : tokens) {
            FILETIME when{};
            (void)ParseScriptDateTime(token, when);
        }
        std::string value;
        for (const char* prefix : {"filter:", "output:", "format:", "options:", "mode:"})
            (void)TakeOption(tokens, prefix, value);
        (void)TakeKeyword(tokens, "all");
        (void)RemoveOptionWord(tokens, "recurse");
    }
    ResetCommandLineState();
    return 0;
}
