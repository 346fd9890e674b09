// The C interface of source-control provider libraries: the names a provider
// exports and the shapes the program calls them with. Texts are UTF-8 and
// null-terminated, window handles opaque; a result of 0 is success.
#pragma once

#include <cstdint>

extern "C" {

using TSccResult = int32_t;
using TSccWindow = void*;

// Provider text output, handed to SccOpenProject when the provider has the
// text-output capability.
using TSccTextOutProc = int32_t (*)(const char* text, uint32_t kind);

using TSccGetVersionFn = int32_t (*)();
using TSccInitializeFn = TSccResult (*)(void** context, TSccWindow window, const char* callerName,
                                        char* providerName, int32_t* caps, char* auxPathLabel,
                                        int32_t* checkoutCommentLen, int32_t* commentLen);
using TSccUninitializeFn = TSccResult (*)(void* context);
using TSccOpenProjectFn = TSccResult (*)(void* context, TSccWindow window, char* user, char* project,
                                         const char* localPath, char* auxProjPath, const char* comment,
                                         TSccTextOutProc textOut, int32_t flags);
using TSccCloseProjectFn = TSccResult (*)(void* context);
using TSccGetProjPathFn = TSccResult (*)(void* context, TSccWindow window, char* user, char* project,
                                         char* localPath, char* auxProjPath, int32_t allowChangePath,
                                         int32_t* isNew);
using TSccFilesFn = TSccResult (*)(void* context, TSccWindow window, int32_t count, const char** names,
                                   int32_t flags, void* options);
using TSccCommentFilesFn = TSccResult (*)(void* context, TSccWindow window, int32_t count, const char** names,
                                          const char* comment, int32_t flags, void* options);
using TSccAddFn = TSccResult (*)(void* context, TSccWindow window, int32_t count, const char** names,
                                 const char* comment, int32_t* flags, void* options);
using TSccDiffFn = TSccResult (*)(void* context, TSccWindow window, const char* name, int32_t flags,
                                  void* options);
using TSccPropertiesFn = TSccResult (*)(void* context, TSccWindow window, const char* name);
using TSccQueryInfoFn = TSccResult (*)(void* context, int32_t count, const char** names, int32_t* status);
using TSccRunSccFn = TSccResult (*)(void* context, TSccWindow window, int32_t count, const char** names);
using TSccGetCommandOptionsFn = TSccResult (*)(void* context, TSccWindow window, int32_t command,
                                               void** options);

} // extern "C"

// SccGetCommandOptions without an options pointer: the command has an option dialog.
inline constexpr TSccResult SccAdvancedOptionsSupported = 1;
// SccOpenProject flag: create the project when it is new.
inline constexpr int32_t SccOpenCreateIfNew = 1;
// SccCheckin / SccAdd flag: keep the files checked out.
inline constexpr int32_t SccKeepCheckedOut = 0x1000;

// Provider capability bits the program reads.
enum TSccProviderCap : int32_t {
    sccCapRemove = 0x1,
    sccCapRename = 0x2,
    sccCapDiff = 0x4,
    sccCapHistory = 0x8,
    sccCapProperties = 0x10,
    sccCapRunScc = 0x20,
    sccCapCommandOptions = 0x40,
    sccCapCheckoutComment = 0x800,
    sccCapRemoveComment = 0x4000,
    sccCapTextOut = 0x8000,
    sccCapHistoryMultiFile = 0x400000,
};

// Provider command numbers.
enum TSccCommand : int32_t {
    sccCmdGet = 0,
    sccCmdCheckOut = 1,
    sccCmdCheckIn = 2,
    sccCmdUncheckOut = 3,
    sccCmdAdd = 4,
    sccCmdRemove = 5,
    sccCmdDiff = 6,
    sccCmdHistory = 7,
    sccCmdProperties = 9,
};
