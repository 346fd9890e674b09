/*
 * Keeps one settings object in memory behind one mutex and moves it to and from the host's store
 * in two groups, viewer and colours. Loading reads the store into a fresh group and then replaces
 * only that half of the shared object; saving writes from a copy, so the lock is not held while
 * the store is in use. The button face lives outside the lock in an atomic, which ResolveColour
 * reads.
 */
#include "lmSettings.h"

#include "zvPluginBase.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

constexpr const char* Section = "\\Plugins\\Lumetta";

// A static inside a function is built on first use, and that is thread-safe, so the lock exists no
// matter which unit asks first.
std::mutex& SettingsLock() {
    static std::mutex lock;
    return lock;
}

TLumettaSettings& Shared() {
    static TLumettaSettings settings;
    return settings;
}

// The usual face of a dialog until the window layer says otherwise.
std::atomic<uint32_t> ButtonFace{0xF0F0F0};

// The store holds signed integers. The casts keep all 32 bits: 0xFF00000F goes through as
// -16777201 and comes back the same.
uint32_t ReadColour(TPluginSettingsKey& key, const char* name, uint32_t def) {
    return static_cast<uint32_t>(key.ReadInteger(name, static_cast<int32_t>(def)));
}

} // namespace

TViewerOffset& ViewerOffset() {
    static TViewerOffset offset;
    return offset;
}

TLumettaSettings LumettaSettings() {
    std::lock_guard guard(SettingsLock());
    // The copy is made before the guard releases the lock, so a caller never sees a half-changed
    // set.
    return Shared();
}

void SetLumettaSettings(const TLumettaSettings& settings) {
    std::lock_guard guard(SettingsLock());
    Shared() = settings;
}

void UpdateLumettaSettings(const std::function<void(TLumettaSettings&)>& change) {
    std::lock_guard guard(SettingsLock());
    // Runs with the lock held, and the mutex is not recursive: change must not call
    // LumettaSettings, SetLumettaSettings or this function, or the thread locks itself out.
    change(Shared());
}

void ReadViewerSettings(const TSettingsServicesRec* services, TLumettaViewerSettings& s) {
    TPluginSettingsKey key(services, Section);
    s.CompareStyle = std::clamp(key.ReadInteger("CompareStyle", s.CompareStyle), 0, 3);
    // What s holds goes in as the default, and the clamp applies to the result either way: a
    // stored 300 becomes 255.
    s.Tolerance = std::clamp(key.ReadInteger("Tolerance", s.Tolerance), 0, 255);
    s.SimilarAsExact = key.ReadBool("SimilarAsExact", s.SimilarAsExact);
    s.AutoStretch = key.ReadBool("AutoStretch", s.AutoStretch);
    s.SideBySide = key.ReadBool("SideBySide", s.SideBySide);
    s.AutoMode = std::clamp(key.ReadInteger("AutoMode", s.AutoMode), 0, 2);
    // A factor of 0 or below would leave nothing to see.
    s.ZoomFactor = std::clamp(key.ReadInteger("ZoomFactor", s.ZoomFactor), 1, 10000);
}

void ReadComparisonSettings(const TSettingsServicesRec* services, TLumettaColourSettings& s) {
    TPluginSettingsKey key(services, Section);
    // Colours are not clamped, because the high byte has a meaning; ResolveColour sorts that out
    // on use.
    s.BackgroundColor = ReadColour(key, "BackgroundColor", s.BackgroundColor);
    s.ExactColor = ReadColour(key, "ExactColor", s.ExactColor);
    s.SimilarColor = ReadColour(key, "SimilarColor", s.SimilarColor);
    s.MismatchColor = ReadColour(key, "MismatchColor", s.MismatchColor);
    s.ExactScale = key.ReadBool("ExactScale", s.ExactScale);
    s.SimilarScale = key.ReadBool("SimilarScale", s.SimilarScale);
    s.MismatchScale = key.ReadBool("MismatchScale", s.MismatchScale);
    s.BinaryOp = std::clamp(key.ReadInteger("BinaryOp", s.BinaryOp), 0, 2);
}

void WriteViewerSettings(const TSettingsServicesRec* services, const TLumettaViewerSettings& s) {
    TPluginSettingsKey key(services, Section);
    key.WriteInteger("CompareStyle", s.CompareStyle);
    key.WriteInteger("Tolerance", s.Tolerance);
    key.WriteBool("SimilarAsExact", s.SimilarAsExact);
    key.WriteBool("AutoStretch", s.AutoStretch);
    key.WriteBool("SideBySide", s.SideBySide);
    key.WriteInteger("AutoMode", s.AutoMode);
    key.WriteInteger("ZoomFactor", s.ZoomFactor);
}

void WriteComparisonSettings(const TSettingsServicesRec* services, const TLumettaColourSettings& s) {
    TPluginSettingsKey key(services, Section);
    key.WriteInteger("BackgroundColor", static_cast<int32_t>(s.BackgroundColor));
    key.WriteInteger("ExactColor", static_cast<int32_t>(s.ExactColor));
    key.WriteInteger("SimilarColor", static_cast<int32_t>(s.SimilarColor));
    key.WriteInteger("MismatchColor", static_cast<int32_t>(s.MismatchColor));
    key.WriteBool("ExactScale", s.ExactScale);
    key.WriteBool("SimilarScale", s.SimilarScale);
    key.WriteBool("MismatchScale", s.MismatchScale);
    key.WriteInteger("BinaryOp", s.BinaryOp);
}

void LoadViewerSettings(const TSettingsServicesRec* services) {
    // Starts from the built-in defaults, so a value the store lacks goes back to its default and
    // does not keep the present one.
    TLumettaViewerSettings fresh;
    ReadViewerSettings(services, fresh);
    // The cast to the base assigns the viewer half only; the colours stay as they are.
    UpdateLumettaSettings([&fresh](TLumettaSettings& s) { static_cast<TLumettaViewerSettings&>(s) = fresh; });
}

void SaveViewerSettings(const TSettingsServicesRec* services) {
    WriteViewerSettings(services, LumettaSettings());
}

void LoadComparisonSettings(const TSettingsServicesRec* services) {
    TLumettaColourSettings fresh;
    ReadComparisonSettings(services, fresh);
    // Replaces the colour half only, so viewer settings changed meanwhile are kept.
    UpdateLumettaSettings([&fresh](TLumettaSettings& s) { static_cast<TLumettaColourSettings&>(s) = fresh; });
}

void SaveComparisonSettings(const TSettingsServicesRec* services) {
    WriteComparisonSettings(services, LumettaSettings());
}

void SetSystemButtonFace(uint32_t rgb) {
    ButtonFace = rgb & 0xFFFFFF;
}

uint32_t ResolveColour(uint32_t stored) {
    // Any value with the high byte 0xFF gives the button face, whatever its low bits say;
    // 0x00FF0000 is a plain colour and passes unchanged.
    if ((stored >> 24) == 0xFF) return ButtonFace.load();
    return stored & 0xFFFFFF;
}
