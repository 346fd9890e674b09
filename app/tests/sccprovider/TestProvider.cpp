// A source-control provider for the tests: records every call it gets and
// answers as the test programs it through the ZvTestScc_* entries. Built
// three ways: whole, with a major version of 0, and exporting only some names.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#ifndef ZV_TEST_SCC_MAJOR
// Becomes the high half of the version that SccGetVersion answers.
#define ZV_TEST_SCC_MAJOR 1
#endif

// C linkage keeps each name unmangled, so a host can look it up by its plain text, and default
// visibility exports it even when the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Guards the variables below. Result and Record read or change them without locking, so their
// caller must already hold the lock; taking it again inside them would deadlock, since a
// std::mutex is not recursive.
std::mutex lock;
std::string calls;
// Answers keyed by function name. A name without an entry answers 0.
std::map<std::string, int32_t> results;
// Statuses keyed by the exact path text. Tests fill it through ZvTestScc_SetStatus, and a
// successful SccCheckout writes to it too.
std::map<std::string, int32_t> statuses;
// Handed out by SccInitialize alone, so a test must set it before the host initializes the
// provider.
int32_t caps = 0;
int32_t commentLen = 100;
// Just its address matters: SccInitialize hands it out as the provider's handle, and the other
// entries ignore the handle they get.
int context = 0;
// The caller's text output, when it handed one over.
int32_t (*textOut)(const char*, uint32_t) = nullptr;
// Kept apart from the running record, so text handed to a test stays valid while further calls are
// recorded or Reset clears them. The next ZvTestScc_Calls replaces it.
std::string returned; // the calls handed out last

// Looks the name up with find, so asking for an answer that was not programmed adds no entry.
int32_t Result(const char* function) {
    auto it = results.find(function);
    return it == results.end() ? 0 : it->second;
}

void Record(const std::string& line) {
    calls += line + "\n";
}

// Joins names with a bar: two names a and b give "a|b". A null list gives "null" while a count of
// 0 gives empty text, so a test can tell the two apart.
std::string Names(int32_t n, const char** names) {
    if (!names) return "null";
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        if (i) out += '|';
        out += names[i];
    }
    return out;
}

// Quotes the text so that an empty string, recorded as '', differs from a null pointer, recorded
// as a bare null.
std::string Text(const char* s) {
    if (!s) return "null";
    std::string text(1, '\'');
    text += s;
    text += '\'';
    return text;
}

} // namespace

// ---- Programming the provider ------------------------------------------------------------------

EXPORT void ZvTestScc_Reset() {
    std::lock_guard g(lock);
    calls.clear();
    results.clear();
    statuses.clear();
    caps = 0;
    commentLen = 100;
    // Forgets the caller's function too, so a check-out in a later test does not call into a host
    // that may be gone.
    textOut = nullptr;
}
EXPORT void ZvTestScc_SetResult(const char* function, int32_t result) {
    std::lock_guard g(lock);
    // The key must be the text the entry passes to Result, which for SccGetCommandOptions carries
    // an ending, ".ask" or ".edit".
    results[function] = result;
}
EXPORT void ZvTestScc_SetCaps(int32_t value) {
    std::lock_guard g(lock);
    caps = value;
}
EXPORT void ZvTestScc_SetStatus(const char* path, int32_t status) {
    std::lock_guard g(lock);
    statuses[path] = status;
}
// Every call since the last Reset, one line each.
EXPORT const char* ZvTestScc_Calls() {
    std::lock_guard g(lock);
    returned = calls;
    return returned.c_str();
}

// ---- The provider's names ----------------------------------------------------------------------

EXPORT int32_t SccGetVersion() {
    // Major in the high half, minor in the low half: a major of 1 gives 0x10002 and a major of 0
    // gives 2.
    return (ZV_TEST_SCC_MAJOR << 16) | 2;
}

EXPORT int32_t SccInitialize(void** ctx, void*, const char* caller, char* name, int32_t* outCaps, char* label,
                             int32_t* checkoutLen, int32_t* len) {
    std::lock_guard g(lock);
    // Looks at both buffers before the name is written, so the record shows whether the caller
    // passed them zeroed. Both pointers must be valid.
    Record("SccInitialize " + Text(caller) + (name[0] || label[0] ? " buffers-not-zeroed" : ""));
    *ctx = &context;
    std::strcpy(name, "Test");
    *outCaps = caps;
    *checkoutLen = commentLen;
    *len = commentLen;
    // The outputs above are filled even when the programmed result is a failure.
    return Result("SccInitialize");
}

EXPORT int32_t SccUninitialize(void*) {
    std::lock_guard g(lock);
    Record("SccUninitialize");
    return 0;
}

EXPORT int32_t SccOpenProject(void*, void*, char* user, char* project, const char* local, char* aux,
                              const char* comment, void* textOut, int32_t flags) {
    std::lock_guard g(lock);
    // Recorded before the project buffer can be changed below, so the line shows what the caller
    // passed in.
    Record("SccOpenProject " + Text(user) + " " + Text(project) + " " + Text(local) + " " + Text(aux) + " " +
           Text(comment) + (textOut ? " textout" : "") + " flags=" + std::to_string(flags));
    const int32_t r = Result("SccOpenProject");
    // An empty project is given a name on success, which lets a test see whether the host takes
    // the changed value back. A failure leaves the buffer alone.
    if (r == 0 && !project[0]) std::strcpy(project, "$/opened");
    ::textOut = reinterpret_cast<int32_t (*)(const char*, uint32_t)>(textOut);
    return r;
}

EXPORT int32_t SccCloseProject(void*) {
    std::lock_guard g(lock);
    Record("SccCloseProject");
    return 0;
}

EXPORT int32_t SccQueryInfo(void*, int32_t n, const char** names, int32_t* status) {
    std::lock_guard g(lock);
    Record("SccQueryInfo " + Names(n, names));
    // Fills one status per name whatever result follows; a path without a programmed status gets
    // 0.
    for (int32_t i = 0; i < n; ++i) {
        auto it = statuses.find(names[i]);
        status[i] = it == statuses.end() ? 0 : it->second;
    }
    return Result("SccQueryInfo");
}

EXPORT int32_t SccCheckout(void*, void*, int32_t n, const char** names, const char* comment, int32_t flags,
                           void* options) {
    std::lock_guard g(lock);
    Record("SccCheckout " + Names(n, names) + " " + Text(comment) + " flags=" + std::to_string(flags) +
           (options ? " options" : ""));
    const int32_t r = Result("SccCheckout");
    // Like a real provider, a check-out makes the files writable.
    if (r == 0)
        for (int32_t i = 0; i < n; ++i) {
            // The old mode is read first so that just the owner's write bit is added: 0444 becomes
            // 0644. A file that does not exist is skipped here but still gets the status below.
            struct stat st {};
            if (::stat(names[i], &st) == 0) ::chmod(names[i], st.st_mode | S_IWUSR);
            // Later SccQueryInfo calls answer this for the path until ZvTestScc_SetStatus or Reset
            // changes it.
            statuses[names[i]] = 0x1003;
        }
    // Runs with the lock held, so the caller's function must not call back into an entry that
    // locks.
    if (r == 0 && ::textOut) ::textOut(("Checked out " + std::to_string(n) + " file(s)").c_str(), 0);
    return r;
}

#ifndef ZV_TEST_SCC_PARTIAL
EXPORT int32_t SccGetProjPath(void*, void*, char* user, char* project, char* local, char* aux,
                              int32_t allowChange, int32_t* isNew) {
    std::lock_guard g(lock);
    // Records the incoming values before the buffers are overwritten. The local folder is recorded
    // but left as it came.
    Record("SccGetProjPath " + Text(user) + " " + Text(project) + " " + Text(local) + " " + Text(aux) +
           " change=" + std::to_string(allowChange) + " new=" + std::to_string(*isNew));
    std::strcpy(user, "tester");
    std::strcpy(project, "$/picked");
    std::strcpy(aux, "server:1");
    return Result("SccGetProjPath");
}

EXPORT int32_t SccCheckin(void*, void*, int32_t n, const char** names, const char* comment, int32_t flags,
                          void* options) {
    std::lock_guard g(lock);
    Record("SccCheckin " + Names(n, names) + " " + Text(comment) + " flags=" + std::to_string(flags) +
           (options ? " options" : ""));
    return Result("SccCheckin");
}

EXPORT int32_t SccUncheckout(void*, void*, int32_t n, const char** names, int32_t flags, void* options) {
    std::lock_guard g(lock);
    Record("SccUncheckout " + Names(n, names) + " flags=" + std::to_string(flags) +
           (options ? " options" : ""));
    return Result("SccUncheckout");
}

EXPORT int32_t SccGet(void*, void*, int32_t n, const char** names, int32_t flags, void* options) {
    std::lock_guard g(lock);
    Record("SccGet " + Names(n, names) + " flags=" + std::to_string(flags) + (options ? " options" : ""));
    return Result("SccGet");
}

EXPORT int32_t SccAdd(void*, void*, int32_t n, const char** names, const char* comment, int32_t* flags,
                      void* options) {
    std::lock_guard g(lock);
    std::string f;
    // Flags are an array here, one for each file, unlike the single value of the other commands;
    // two files give a list such as "0,1".
    for (int32_t i = 0; i < n; ++i) {
        if (i) f += ',';
        f += std::to_string(flags[i]);
    }
    Record("SccAdd " + Names(n, names) + " " + Text(comment) + " flags=" + f + (options ? " options" : ""));
    return Result("SccAdd");
}

EXPORT int32_t SccRemove(void*, void*, int32_t n, const char** names, const char* comment, int32_t flags,
                         void* options) {
    std::lock_guard g(lock);
    Record("SccRemove " + Names(n, names) + " " + Text(comment) + " flags=" + std::to_string(flags) +
           (options ? " options" : ""));
    return Result("SccRemove");
}

EXPORT int32_t SccRunScc(void*, void*, int32_t n, const char** names) {
    std::lock_guard g(lock);
    // The count is written separately because a null list reads "null" whatever the count is.
    Record("SccRunScc n=" + std::to_string(n) + " " + Names(n, names));
    return Result("SccRunScc");
}

// Options: a provider-owned block handed back on later runs.
EXPORT int32_t SccGetCommandOptions(void*, void*, int32_t command, void** options) {
    // Static, so its address stays valid after the call and is the same on each run; a test can
    // then recognise it when it comes back as options.
    static int block;
    std::lock_guard g(lock);
    Record("SccGetCommandOptions " + std::to_string(command) + (options ? " edit" : " ask"));
    // A null pointer asks about the options without editing them. The two keys let a test program
    // the question and the edit separately.
    if (!options) return Result("SccGetCommandOptions.ask");
    *options = &block;
    return Result("SccGetCommandOptions.edit");
}
#endif
