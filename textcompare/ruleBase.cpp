/*
 * Keeps a rules set's name, masks, viewer type and version, and answers whether a file name falls
 * under its masks. Setting the masks compiles them into a matcher that later matches share, and
 * one lock covers both the text and the matcher. Copying between sets goes through the setters, so
 * the receiving set compiles its own matcher.
 */
#include "ruleBase.h"

#include "zvParamList.h"

#include <atomic>

namespace {

std::atomic<TRegulor::TPropertiesDialog> RegulorPropertiesDialog{nullptr};

} // namespace

ERulesNotAvailable::ERulesNotAvailable(const std::string& operation)
    : EZVException(operation + ": not available") {}

TRules::~TRules() = default;

std::string TRules::GetName() const {
    return name_;
}

void TRules::SetName(const std::string& name) {
    name_ = name;
}

std::string TRules::GetFileTypes() const {
    std::lock_guard<std::mutex> g(masksLock_);
    return fileTypes_;
}

void TRules::SetFileTypes(const std::string& masks) {
    // Built outside the lock: a matcher never waits for the masks to compile.
    auto set = std::make_shared<const TtwMaskSet>(masks);
    // Text and matcher change under one lock, so they stay in step; if compiling throws, both keep
    // their old values.
    std::lock_guard<std::mutex> g(masksLock_);
    fileTypes_ = masks;
    maskSet_ = std::move(set);
}

std::string TRules::GetHandledBy() const {
    return HandledBy;
}

std::string TRules::GetViewerName() const {
    return GetHandledBy();
}

void TRules::AssignTo(TRules& target) const {
    if (&target == this) return;
    // GetFileTypes returns a copy and releases its lock before SetFileTypes takes the target's, so
    // two sets copied into each other at once cannot deadlock here.
    target.SetName(name_);
    target.SetFileTypes(GetFileTypes());
    target.HandledBy = HandledBy;
    target.Version = Version;
}

void TRules::ReadParams(const TParameterList&) {}

void TRules::WriteParams(TParameterList&) const {}

void TRules::Assign(const TRules& source) {
    if (&source == this) return;
    SetName(source.GetName());
    SetFileTypes(source.GetFileTypes());
    // Takes the virtual getter's answer, so an override's viewer type is stored, where AssignTo
    // copies the raw field.
    HandledBy = source.GetHandledBy();
    Version = source.Version;
}

bool TRules::MatchesFile(const std::string& name) const {
    std::shared_ptr<const TtwMaskSet> set;
    {
        std::lock_guard<std::mutex> g(masksLock_);
        set = maskSet_;
    }
    // A set whose masks were never given matches nothing.
    return set && set->Matches(name);
}

std::unique_ptr<TRules> TRegulor::Create() const {
    return std::make_unique<TRegulor>();
}

bool TRegulor::Edit() {
    // Loaded once, so the pointer tested is the one called even if another thread installs a
    // different dialog meanwhile.
    auto dialog = RegulorPropertiesDialog.load();
    if (!dialog) throw ERulesNotAvailable("Plug-in rules properties");
    return dialog(*this);
}

void TRegulor::ReadParams(const TParameterList& list) {
    HandledBy = list.GetString("HandledBy");
}

void TRegulor::WriteParams(TParameterList& list) const {
    list.SetString("HandledBy", HandledBy);
}

std::unique_ptr<TRules> TRegulor::Clone() const {
    auto copy = std::make_unique<TRegulor>();
    // TRegulor adds no fields of its own, so the base copy is complete.
    AssignTo(*copy);
    return copy;
}

void TRegulor::SetHandledBy(const std::string& viewerType) {
    HandledBy = viewerType;
}

void SetRegulorPropertiesDialog(TRegulor::TPropertiesDialog dialog) {
    RegulorPropertiesDialog.store(dialog);
}
