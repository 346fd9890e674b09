/*
 * Decides whether an existing file may be replaced, and turns each failure to ask into a plain No.
 * A standing confirm mode answers first; otherwise the details of both entries are gathered on the
 * calling thread and passed to the registered question on the main thread. With no question
 * registered, the text goes to standard error instead. The registered pointer is the state shared
 * between threads, and it is not owned here.
 */
#include "entConfirmReplace.h"

#include "zvLog.h"
#include "zvTime.h"
#include "zvUtils.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<IConfirmReplaceQuestion*> question{nullptr};

// Each value has its own try block, so a failing size still leaves the path and time to show. A
// null entry gives empty fields.
TConfirmReplaceInfo::TFileInfo FileInfoOf(TEntry* entry) {
    TConfirmReplaceInfo::TFileInfo info;
    if (!entry) return info;
    // A value the storage cannot give stays empty; the question is still asked.
    try {
        info.Path = entry->GetDisplayPath();
    } catch (const std::exception& e) {
        info.Path = entry->Name;
        LogException(e, llInfo);
    }
    try {
        const int64_t size = entry->GetSize();
        // A negative size leaves the text empty, while 0 is a real size and is shown.
        if (size >= 0) info.SizeText = FormatByteSize(static_cast<double>(size));
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    }
    try {
        const FILETIME time = entry->GetModifiedTime();
        if (time.dwLowDateTime != 0 || time.dwHighDateTime != 0) info.ModifiedText = FileTimeToText(time);
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    }
    return info;
}

bool IsAnswer(int result) {
    return result == mrYes || result == mrNo || result == mrCancel || result == mrNoToAll ||
           result == mrYesToAll;
}

// No one can answer: the question and the answer go to standard error.
int AskOnConsole(const TConfirmReplaceInfo& info) {
    WriteStandardError("Confirm File Replace");
    WriteStandardError(info.Question);
    WriteStandardError("Would you like to replace the existing file");
    // Existing comes first, so the "with this one?" line falls between the two sides.
    for (const auto* side : {&info.Existing, &info.Source}) {
        if (side == &info.Source) WriteStandardError("with this one?");
        for (const std::string* field : {&side->Path, &side->SizeText, &side->ModifiedText})
            WriteStandardError("  " + *field);
    }
    WriteStandardError("Answer: No");
    return mrNo;
}

// The item is skipped, with a line that says why nobody was asked.
int Unanswered(const TConfirmReplaceInfo& info, const std::string& reason) {
    const std::string text = "Unable to ask before replacing " + info.Existing.Path + ": " + reason;
    LogMessage(text, llInfo);
    ReportOperationProblem(text);
    return mrNo;
}

} // namespace

TConfirmReplaceInfo MakeConfirmReplaceInfo(TEntry* source, TEntry* existing, const std::string& question) {
    TConfirmReplaceInfo info;
    info.Question = question;
    info.Source = FileInfoOf(source);
    info.Existing = FileInfoOf(existing);
    return info;
}

void SetConfirmReplaceQuestion(IConfirmReplaceQuestion* q) {
    question = q;
}

IConfirmReplaceQuestion* GetConfirmReplaceQuestion() {
    return question.load();
}

int ConfirmReplace(TEntry* source, TEntry* existing, const std::string& text) {
    const TScriptConfirmMode mode = EffectiveConfirmMode();
    SetLastAnswerUnattended(true);
    // Answered before any entry is queried, so a standing mode costs no storage access. The to-all
    // modes come back as plain mrYes or mrNo.
    if (mode == cmYesToAll) return mrYes;
    if (mode == cmNoToAll) return mrNo;

    const TConfirmReplaceInfo info = MakeConfirmReplaceInfo(source, existing, text);
    // Without a window no one could answer: never wait for the main thread.
    if (!question.load()) return AskOnConsole(info);
    // A question that could not be shown reports its own line (Unanswered).
    SetLastAnswerUnattended(false);

    int result = mrNone;
    std::string failure;
    try {
        RunOnMainThread([&] {
            // Loaded again because the question may have been unregistered since the check above.
            IConfirmReplaceQuestion* q = question.load();
            result = q ? q->Ask(info) : AskOnConsole(info);
        });
    } catch (const std::exception& e) {
        LogException(e, llInfo);
        failure = ExceptionMessageText(e);
    } catch (...) {
        failure = "Unknown error";
    }
    if (!failure.empty()) return Unanswered(info, failure);
    // Also catches an exception with an empty message: result is then still mrNone, which is no
    // answer.
    if (!IsAnswer(result)) return Unanswered(info, "the question could not be shown");
    return result;
}
