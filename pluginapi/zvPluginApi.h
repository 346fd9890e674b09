/* The viewer plug-in interface: the only things that cross between the
 * program and a .zvp library. Plain C so that a plug-in's engine builds
 * against it without Qt or any program header.
 *
 * Conventions on both sides:
 * - every function is a C function that never lets an exception out
 *   (declared noexcept when built as C++);
 * - texts are UTF-8 and NUL-terminated; a NULL text reads as the empty text;
 * - records keep their field order and version logic; their layout is the
 *   natural 64-bit one, pinned below;
 * - blocks handed across (strings, window lists, ReadString texts) come from
 *   malloc and the receiver releases them with free;
 * - windows are opaque pointers to the host's or the plug-in's Qt widgets;
 * - exports are found by name. */
#ifndef ZV_PLUGIN_API_H
#define ZV_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
#define ZV_NOEXCEPT noexcept
#define ZV_EXTERN_C extern "C"
#else
#define ZV_NOEXCEPT
#define ZV_EXTERN_C
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* High 16 bits major, low 16 bits minor. */
#define ZV_PLUGIN_VERSION_2_1 0x20001u
#define ZV_PLUGIN_VERSION_2_2 0x20002u
#define ZV_PLUGIN_VERSION_2_3 0x20003u
#define ZV_PLUGIN_VERSION_2_4 0x20004u
/* The version every host record carries. */
#define ZV_HOST_INTERFACE_VERSION ZV_PLUGIN_VERSION_2_4

/* TPluginInfoRec.Flags */
#define ZV_PLUGIN_HAS_VIEWERS 1u
#define ZV_PLUGIN_HAS_RULES_CLASS 2u
#define ZV_PLUGIN_HAS_CONTAINER 4u

/* HostQuery codes (the low 16 bits of the argument count). */
#define ZV_HQ_SETTINGS 1u
#define ZV_HQ_FILE_SERVICES 2u
#define ZV_HQ_APP_INFO 4u
#define ZV_HQ_SCRIPT_TEXT 0x8001u

/* Viewer capabilities and open modes. */
#define ZV_VC_LOCAL_FILES 1u
#define ZV_VC_HOST_FILES 2u
#define ZV_OM_LOCAL_FILES 1u
#define ZV_OM_HOST_FILES 2u
/* OpenFiles firstDiffCode. */
#define ZV_OPEN_AT_TOP 1u
#define ZV_OPEN_AT_FIRST_DIFF 2u
/* SetViewerProperty: read-only per side (1 left, 2 right). */
#define ZV_VP_READ_ONLY 1

/* TPluginCompareResult */
#define ZV_PCR_UNKNOWN 1u
#define ZV_PCR_COMPARING 2u
#define ZV_PCR_DIFFERENT 3u
#define ZV_PCR_SIMILAR 4u
#define ZV_PCR_SAME 5u

/* File services: open modes and seek origins. */
#define ZV_HFO_READ 1u
#define ZV_HFO_CREATE 4u
#define ZV_HSO_BEGINNING 1u
#define ZV_HSO_CURRENT 2u
#define ZV_HSO_END 3u

typedef void* ZVWindow;

typedef void* (*TZVHostQuery)(uint32_t code) ZV_NOEXCEPT;

typedef struct TPluginInfoRec {
    uint32_t InterfaceVersion;
    uint32_t Reserved;
    const char* Name;
    const char* Company;
    const char* VersionText;
    uint8_t Flags;
    TZVHostQuery HostQuery; /* written by the host */
    void (*About)(void) ZV_NOEXCEPT;
} TPluginInfoRec;

typedef struct TPropertiesInfoRec {
    uint32_t Version;
    uint32_t Size;
    int32_t (*PageCount)(void) ZV_NOEXCEPT;
    ZVWindow (*CreatePage)(ZVWindow parent, int32_t index) ZV_NOEXCEPT;
    void (*ApplyPages)(void) ZV_NOEXCEPT;
    void (*FreePage)(int32_t index) ZV_NOEXCEPT;
    void (*PageChanged)(void) ZV_NOEXCEPT; /* written by the host */
} TPropertiesInfoRec;

typedef struct TViewerInfoRec {
    uint32_t Version;
    uint32_t Size;
    const char* Name;
    const char* RulesName;
    const char* FileMasks;
    void* HostInstance; /* written by the host */
    void* PluginModule; /* written by the host */
    ZVWindow AppWindow; /* written by the host */
    ZVWindow (*CreateViewer)(void) ZV_NOEXCEPT;
    void (*ShowViewer)(ZVWindow window) ZV_NOEXCEPT;
    int32_t (*CloseViewer)(ZVWindow window) ZV_NOEXCEPT;
    void (*FreeViewer)(ZVWindow window) ZV_NOEXCEPT;
    uint16_t (*GetCapabilities)(void) ZV_NOEXCEPT;
    void (*CheckForChanges)(ZVWindow window) ZV_NOEXCEPT;
    int32_t (*GetViewerPropertyAll)(ZVWindow window, int32_t property) ZV_NOEXCEPT;
    void (*SetViewerPropertyAll)(ZVWindow window, int32_t property, int32_t value) ZV_NOEXCEPT;
    int32_t (*GetViewerProperty)(ZVWindow window, int32_t property, int32_t side) ZV_NOEXCEPT;
    void (*SetViewerProperty)(ZVWindow window, int32_t property, int32_t side, int32_t value) ZV_NOEXCEPT;
    void (*OpenFiles)(ZVWindow window, uint16_t mode, int32_t count, const char* const* names,
                      uint16_t firstDiffCode) ZV_NOEXCEPT;
    void* (*GetFiles)(ZVWindow window) ZV_NOEXCEPT; /* a strings block */
    /* Host entries. */
    void (*ViewerClosed)(ZVWindow window) ZV_NOEXCEPT;
    ZVWindow* (*GetWindowList)(void) ZV_NOEXCEPT; /* NULL-terminated, freed by the caller */
    void (*NextWindow)(ZVWindow window, uint16_t direction) ZV_NOEXCEPT;
    void (*TileWindows)(ZVWindow window, uint16_t mode) ZV_NOEXCEPT;
    void (*MoreWindows)(ZVWindow window) ZV_NOEXCEPT;
    void (*NextDifferentFile)(ZVWindow window, uint16_t direction) ZV_NOEXCEPT;
    void (*ShowOptions)(void* pluginModule) ZV_NOEXCEPT;
    void (*ReportResult)(ZVWindow window, uint16_t code) ZV_NOEXCEPT;              /* from 2.2 */
    void (*SetAccelerators)(ZVWindow window, int32_t install, void* table) ZV_NOEXCEPT; /* from 2.3 */
    /* Plug-in entry, used from 2.4. percentOut and cancelIn are shared by
     * every comparison running at once: access both only atomically
     * (ZVReadCancel, ZVWritePercent). Runs on worker threads. */
    uint16_t (*CompareFiles)(const char* leftName, const char* rightName, uint16_t mode, int32_t* percentOut,
                             const int32_t* cancelIn) ZV_NOEXCEPT;
} TViewerInfoRec;

typedef struct TSettingsServicesRec {
    uint32_t Version;
    uint32_t Size;
    const char* AppDataFolder; /* ends with "/" */
    /* The open key belongs to the calling thread: pair OpenKey and CloseKey
     * on one thread; each other call reads or writes under that key. */
    void (*OpenKey)(const char* path) ZV_NOEXCEPT;
    void (*CloseKey)(void) ZV_NOEXCEPT;
    void* (*GetValueNames)(void) ZV_NOEXCEPT; /* a strings block */
    int32_t (*ValueExists)(const char* name) ZV_NOEXCEPT;
    int32_t (*DeleteValue)(const char* name) ZV_NOEXCEPT;
    int32_t (*DeleteKey)(const char* path) ZV_NOEXCEPT;
    int32_t (*GetDataSize)(const char* name) ZV_NOEXCEPT;
    int32_t (*ReadBinaryData)(const char* name, void* buffer, int32_t size) ZV_NOEXCEPT;
    int32_t (*ReadBool)(const char* name) ZV_NOEXCEPT;
    int64_t (*ReadInt64)(const char* name) ZV_NOEXCEPT;
    int32_t (*ReadInteger)(const char* name) ZV_NOEXCEPT;
    char* (*ReadString)(const char* name) ZV_NOEXCEPT; /* NULL for an absent or empty value */
    void (*WriteBinaryData)(const char* name, const void* buffer, int32_t size) ZV_NOEXCEPT;
    void (*WriteBool)(const char* name, int32_t value) ZV_NOEXCEPT;
    void (*WriteInt64)(const char* name, uint32_t low, uint32_t high) ZV_NOEXCEPT;
    void (*WriteInteger)(const char* name, int32_t value) ZV_NOEXCEPT;
    void (*WriteString)(const char* name, const char* text) ZV_NOEXCEPT;
} TSettingsServicesRec;

typedef struct TPluginFileInfoRec {
    uint32_t Version;
    uint32_t Size;
    int64_t FileSize;
    uint32_t ModifiedLow; /* FILETIME: 100 ns since 1601, UTC */
    uint32_t ModifiedHigh;
    uint32_t Attributes;
    uint32_t Reserved;
} TPluginFileInfoRec;

typedef struct TFileServicesRec {
    uint32_t Version;
    uint32_t Size;
    int32_t (*GetFileInfo)(const char* name, TPluginFileInfoRec* info) ZV_NOEXCEPT;
    void* (*OpenFile)(const char* name, uint16_t mode) ZV_NOEXCEPT;
    int32_t (*GetSize)(void* handle) ZV_NOEXCEPT;
    int32_t (*Seek)(void* handle, int32_t offset, uint16_t origin) ZV_NOEXCEPT;
    int32_t (*Read)(void* handle, void* buffer, int32_t count) ZV_NOEXCEPT;
    int32_t (*Write)(void* handle, const void* buffer, int32_t count) ZV_NOEXCEPT;
    void (*CloseFile)(void* handle) ZV_NOEXCEPT;
} TFileServicesRec;

typedef struct TAppInfoRec {
    uint32_t Version;
    uint32_t Size;
    uint16_t VersionMajor;
    uint16_t VersionMinor;
    uint16_t VersionRelease;
    uint16_t VersionBuild;
    uint32_t PreRelease; /* all bits set for a pre-release build */
    const char* Language;
} TAppInfoRec;

typedef struct TScriptTextRec {
    uint32_t Version;
    uint32_t Size;
    /* Replaced while plug-ins run: read it with ZVScriptText. Every text the
     * host ever puts here stays valid for the whole run. */
    const char* Text;
} TScriptTextRec;

/* Exports of a plug-in, looked up by these names. */
typedef TPluginInfoRec* (*TGetZVPluginInfo)(uint32_t minVersion, uint32_t maxVersion) ZV_NOEXCEPT;
typedef TPropertiesInfoRec* (*TGetZVPropertiesInfo)(void) ZV_NOEXCEPT;
typedef TViewerInfoRec* (*TGetZVViewerInfo)(int32_t index) ZV_NOEXCEPT;
typedef void (*TZVPluginNotify)(void) ZV_NOEXCEPT; /* OnLoad, OnLoadDone, OnUnload */

static inline const char* ZVScriptText(const TScriptTextRec* rec) {
    return __atomic_load_n(&rec->Text, __ATOMIC_ACQUIRE);
}
static inline int32_t ZVReadCancel(const int32_t* cancelIn) {
    return __atomic_load_n(cancelIn, __ATOMIC_RELAXED);
}
static inline void ZVWritePercent(int32_t* percentOut, int32_t percent) {
    __atomic_store_n(percentOut, percent, __ATOMIC_RELAXED);
}

#ifdef __cplusplus
} /* extern "C" */

#include <cstddef>

// The layout both sides were built to; a change here breaks every plug-in.
static_assert(sizeof(void*) == 8, "the plug-in interface is laid out for 64-bit builds");
static_assert(offsetof(TPluginInfoRec, Name) == 8 && offsetof(TPluginInfoRec, Flags) == 32 &&
              offsetof(TPluginInfoRec, HostQuery) == 40 && offsetof(TPluginInfoRec, About) == 48 &&
              sizeof(TPluginInfoRec) == 56);
static_assert(offsetof(TPropertiesInfoRec, PageCount) == 8 && offsetof(TPropertiesInfoRec, PageChanged) == 40 &&
              sizeof(TPropertiesInfoRec) == 48);
static_assert(offsetof(TViewerInfoRec, Name) == 8 && offsetof(TViewerInfoRec, HostInstance) == 32 &&
              offsetof(TViewerInfoRec, AppWindow) == 48 && offsetof(TViewerInfoRec, CreateViewer) == 56 &&
              offsetof(TViewerInfoRec, OpenFiles) == 136 && offsetof(TViewerInfoRec, GetFiles) == 144 &&
              offsetof(TViewerInfoRec, ViewerClosed) == 152 && offsetof(TViewerInfoRec, ShowOptions) == 200 &&
              offsetof(TViewerInfoRec, ReportResult) == 208 && offsetof(TViewerInfoRec, SetAccelerators) == 216 &&
              offsetof(TViewerInfoRec, CompareFiles) == 224 && sizeof(TViewerInfoRec) == 232);
static_assert(offsetof(TSettingsServicesRec, AppDataFolder) == 8 && offsetof(TSettingsServicesRec, OpenKey) == 16 &&
              offsetof(TSettingsServicesRec, ReadInt64) == 88 && offsetof(TSettingsServicesRec, WriteString) == 144 &&
              sizeof(TSettingsServicesRec) == 152);
static_assert(offsetof(TPluginFileInfoRec, FileSize) == 8 && offsetof(TPluginFileInfoRec, ModifiedLow) == 16 &&
              offsetof(TPluginFileInfoRec, Attributes) == 24 && sizeof(TPluginFileInfoRec) == 32);
static_assert(offsetof(TFileServicesRec, GetFileInfo) == 8 && offsetof(TFileServicesRec, CloseFile) == 56 &&
              sizeof(TFileServicesRec) == 64);
static_assert(offsetof(TAppInfoRec, VersionMajor) == 8 && offsetof(TAppInfoRec, PreRelease) == 16 &&
              offsetof(TAppInfoRec, Language) == 24 && sizeof(TAppInfoRec) == 32);
static_assert(offsetof(TScriptTextRec, Text) == 8 && sizeof(TScriptTextRec) == 16);
#endif

#endif
