// A small viewer plug-in built in several flavours for the host's tests.
// FIXTURE_NAME names it; FIXTURE_ONLY_25 makes it accept only interface 2.5;
// FIXTURE_NO_INFO leaves out GetZVPluginInfo; FIXTURE_ANSWER forces the
// version it answers; FIXTURE_VIEWERS lists its viewer type names.
#include "zvPluginApi.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <string>
#include <thread>

#ifndef FIXTURE_NAME
#define FIXTURE_NAME "Fixture"
#endif

namespace {

void Log(const char* what) {
    if (const char* path = std::getenv("ZV_FIXTURE_LOG")) {
        std::ofstream(path, std::ios::app) << FIXTURE_NAME << ":" << what << "\n";
    }
}

TPluginInfoRec Info{};
const char* const ViewerNames[] = {FIXTURE_VIEWERS};
constexpr int ViewerCount = sizeof(ViewerNames) / sizeof(ViewerNames[0]);
TViewerInfoRec Viewers[ViewerCount]{};
uint32_t Accepted = 0;
std::atomic<int> NextWindow{1};
// The thread that loaded the plug-in, and how CompareFiles was called.
std::atomic<pthread_t> LoadThread{};
std::atomic<int32_t> ComparesOnLoadThread{0}, ComparesElsewhere{0}, ComparesWaiting{0};

[[maybe_unused]] bool InRange(uint32_t v, uint32_t lo, uint32_t hi) {
    return v >= lo && v <= hi; // major in the high half: plain order compares major first
}

ZVWindow CreateViewer() noexcept {
    // Opaque to the host: any distinct non-nil value.
    return reinterpret_cast<ZVWindow>(static_cast<uintptr_t>(0x1000 + 16 * NextWindow++));
}
void ShowViewer(ZVWindow) noexcept {}
int32_t CloseViewer(ZVWindow) noexcept {
    return 1;
}
void FreeViewer(ZVWindow) noexcept {}
uint16_t LocalCaps() noexcept {
    return ZV_VC_LOCAL_FILES;
}

// Names opened last, for the tests to read back through GetFiles.
std::string OpenedLeft, OpenedRight;
uint16_t OpenedMode = 0;
int32_t OpenedCount = -1;
void OpenFiles(ZVWindow, uint16_t mode, int32_t count, const char* const* names, uint16_t) noexcept {
    OpenedMode = mode;
    OpenedCount = count;
    OpenedLeft = count > 0 && names[0] ? names[0] : "<nil>";
    OpenedRight = count > 1 && names[1] ? names[1] : "<nil>";
}
// The read-only sides asked for last, left and right.
int32_t ReadOnlySides[2] = {0, 0};
void SetViewerProperty(ZVWindow, int32_t property, int32_t side, int32_t value) noexcept {
    if (property == ZV_VP_READ_ONLY && (side == 1 || side == 2)) ReadOnlySides[side - 1] = value;
}

void* GetFiles(ZVWindow) noexcept {
    const std::string l = OpenedLeft == "<nil>" ? "" : OpenedLeft;
    const std::string r = OpenedRight == "<nil>" ? "" : OpenedRight;
    const size_t size = 4 + l.size() + 1 + r.size() + 1;
    auto* block = static_cast<char*>(std::malloc(size));
    const uint32_t count = 2;
    std::memcpy(block, &count, 4);
    std::memcpy(block + 4, l.c_str(), l.size() + 1);
    std::memcpy(block + 4 + l.size() + 1, r.c_str(), r.size() + 1);
    return block;
}

std::string ReadAll(const char* name) {
    std::ifstream in(name ? name : "", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Equal bytes: same; equal ignoring letter case: similar; else different.
// A left file that starts with "WAIT" waits for the cancel flag.
uint16_t CompareFiles(const char* left, const char* right, uint16_t, int32_t* percent, const int32_t* cancel) noexcept {
    Log("CompareFiles");
    ++(pthread_equal(pthread_self(), LoadThread.load()) ? ComparesOnLoadThread : ComparesElsewhere);
    const std::string a = ReadAll(left), b = ReadAll(right);
    ZVWritePercent(percent, 50);
    if (a.rfind("WAIT", 0) == 0) {
        ++ComparesWaiting;
        while (!ZVReadCancel(cancel)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --ComparesWaiting;
        return ZV_PCR_UNKNOWN;
    }
    if (a == b) return ZV_PCR_SAME;
    if (a.size() != b.size()) return ZV_PCR_DIFFERENT;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return ZV_PCR_DIFFERENT;
    return ZV_PCR_SIMILAR;
}

} // namespace

extern "C" {

#ifndef FIXTURE_NO_INFO
__attribute__((visibility("default"))) TPluginInfoRec* GetZVPluginInfo(uint32_t lo, uint32_t hi) noexcept {
#ifdef FIXTURE_ONLY_25
    const uint32_t offered[] = {0x20005};
#else
    const uint32_t offered[] = {ZV_PLUGIN_VERSION_2_4, ZV_PLUGIN_VERSION_2_2, ZV_PLUGIN_VERSION_2_1};
#endif
    Accepted = 0;
    for (uint32_t v : offered)
        if (InRange(v, lo, hi)) {
            Accepted = v;
            break;
        }
    if (!Accepted) return nullptr;
#ifdef FIXTURE_ANSWER
    Accepted = FIXTURE_ANSWER;
#endif
    Info.InterfaceVersion = Accepted;
    Info.Reserved = 4;
    Info.Name = FIXTURE_NAME;
    Info.Company = "Fixture Company";
    Info.VersionText = "1.0";
    Info.Flags = ZV_PLUGIN_HAS_VIEWERS;
    return &Info;
}
#endif

__attribute__((visibility("default"))) TViewerInfoRec* GetZVViewerInfo(int32_t index) noexcept {
    if (index < 0 || index >= ViewerCount) return nullptr;
    TViewerInfoRec& v = Viewers[index];
    v.Version = Accepted;
    v.Size = sizeof(v);
    v.Name = ViewerNames[index];
    v.RulesName = "Fixture files";
    v.FileMasks = "*.fix";
    v.CreateViewer = CreateViewer;
    v.ShowViewer = ShowViewer;
    v.CloseViewer = CloseViewer;
    v.FreeViewer = FreeViewer;
    v.GetCapabilities = LocalCaps;
    v.OpenFiles = OpenFiles;
    v.SetViewerProperty = SetViewerProperty;
    v.GetFiles = GetFiles;
    v.CompareFiles = CompareFiles;
    return &v;
}

__attribute__((visibility("default"))) void OnLoad() noexcept {
    LoadThread = pthread_self();
    Log("OnLoad");
}
__attribute__((visibility("default"))) void OnLoadDone() noexcept {
    Log("OnLoadDone");
}
__attribute__((visibility("default"))) void OnUnload() noexcept {
    Log("OnUnload");
}

// For the tests: what the last OpenFiles got, as "mode|count|left|right".
__attribute__((visibility("default"))) const char* FixtureLastOpen() noexcept {
    static std::string text;
    text = std::to_string(OpenedMode) + "|" + std::to_string(OpenedCount) + "|" + OpenedLeft + "|" + OpenedRight;
    return text.c_str();
}

// For the tests: the read-only sides asked for last, as "LR" of 0 and 1.
__attribute__((visibility("default"))) const char* FixtureReadOnly() noexcept {
    static std::string text;
    text = std::to_string(ReadOnlySides[0]) + std::to_string(ReadOnlySides[1]);
    return text.c_str();
}

// For the tests: CompareFiles calls on the thread that loaded the plug-in,
// on other threads, and those waiting for the cancel flag now.
__attribute__((visibility("default"))) void FixtureCompareCalls(int32_t* onLoadThread, int32_t* elsewhere,
                                                                 int32_t* waiting) noexcept {
    *onLoadThread = ComparesOnLoadThread.load();
    *elsewhere = ComparesElsewhere.load();
    *waiting = ComparesWaiting.load();
}

// For the tests: the plug-in's own record, to call the host through it.
__attribute__((visibility("default"))) TPluginInfoRec* FixtureInfo() noexcept {
    return &Info;
}
}
