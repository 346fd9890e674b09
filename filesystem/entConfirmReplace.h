// The question asked before a copy or move overwrites a file: both files
// side by side (path, size, modified time), answered with Yes, Yes to All,
// No, No to All or Cancel. Callable from any thread; the window layer shows
// it on the main thread, headless runs answer No on standard error, and a
// script that answers all questions itself is never asked.
#pragma once

#include "entEntries.h"

#include <string>

// What the question shows, read from the entries on the asking thread.
struct TConfirmReplaceInfo {
    struct TFileInfo {
        std::string Path;         // display path
        std::string SizeText;     // empty when the size is not known
        std::string ModifiedText; // empty when the time is not known
    };
    std::string Question;
    TFileInfo Source;   // the new file
    TFileInfo Existing; // the file that would be replaced
};

TConfirmReplaceInfo MakeConfirmReplaceInfo(TEntry* source, TEntry* existing, const std::string& question);

// Shows the question; the window layer installs one. Called on the main
// thread only. Returns mrYes, mrNo, mrCancel, mrNoToAll or mrYesToAll;
// anything else means the question could not be asked.
class IConfirmReplaceQuestion {
public:
    virtual ~IConfirmReplaceQuestion() = default;
    virtual int Ask(const TConfirmReplaceInfo& info) = 0;
};
// nullptr removes it (headless).
void SetConfirmReplaceQuestion(IConfirmReplaceQuestion* question);
IConfirmReplaceQuestion* GetConfirmReplaceQuestion();

// mrYes, mrNo, mrCancel, mrNoToAll or mrYesToAll. A question that could not
// be asked answers mrNo and leaves a problem line with the running
// operation, so the item is skipped, never overwritten unasked.
int ConfirmReplace(TEntry* source, TEntry* existing, const std::string& question);
