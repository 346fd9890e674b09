// Rules sets: named groups of file-type settings (the file-name masks they
// apply to, the viewer type that shows such files, the class's own keys).
// TRules is the base of every set; TRegulor is the set of a file type that a
// viewer plug-in shows.
#pragma once

#include "twFileFilters.h"
#include "zvExceptions.h"

#include <memory>
#include <mutex>
#include <string>

class TParameterList;

// Raised by operations whose work lives in a part of the program that is not
// built into this run (a properties dialog without windows).
class ERulesNotAvailable : public EZVException {
public:
    explicit ERulesNotAvailable(const std::string& operation);
};

// The mark of a set whose settings the user confirmed in its properties
// dialog: start-up upgrades leave such a set alone.
inline constexpr const char* ConfirmedRulesVersion = "###";

class TRules {
public:
    TRules() = default;
    virtual ~TRules();
    TRules(const TRules&) = delete;
    TRules& operator=(const TRules&) = delete;

    // The name stored as the set's "RulesClass" in the rules file.
    virtual std::string ClassName() const = 0;

    virtual std::string GetName() const;                 // 0
    virtual void SetName(const std::string& name);       // 1
    virtual std::string GetFileTypes() const;            // 2
    virtual void SetFileTypes(const std::string& masks); // 3
    virtual std::string GetHandledBy() const;            // 4
    // The same text as GetHandledBy; callers that pick a viewer use this one.
    virtual std::string GetViewerName() const; // 5
    // Copies the name, masks, viewer type and version into target.
    virtual void AssignTo(TRules& target) const; // 6
    // An empty set of the same class.
    virtual std::unique_ptr<TRules> Create() const = 0; // 7
    // Shows the class's properties dialog; true when the user confirmed.
    virtual bool Edit() = 0;                              // 8
    virtual void ReadParams(const TParameterList& list);  // 9
    virtual void WriteParams(TParameterList& list) const; // 10
    // Copies the name, masks, the source's GetHandledBy and the version.
    virtual void Assign(const TRules& source); // 11
    // name is the file-name part of a path. Safe to call from several
    // threads while no thread changes the masks.
    virtual bool MatchesFile(const std::string& name) const; // 12
    // A new set of the same class with the same settings, sharing nothing.
    virtual std::unique_ptr<TRules> Clone() const = 0; // 13

    // "###" when the user confirmed the set (ConfirmedRulesVersion); stored as "Version".
    std::string Version;

protected:
    std::string HandledBy;

private:
    std::string name_;
    // Guards fileTypes_ and maskSet_: the masks are matched from the
    // comparison threads while the main thread may change them.
    mutable std::mutex masksLock_;
    std::string fileTypes_;
    // Built whenever the masks are set, so matching never builds it; a
    // matcher keeps the set it took alive while the masks are replaced.
    std::shared_ptr<const TtwMaskSet> maskSet_;
};

// The rules of a file type shown by a viewer plug-in: its only own key is the
// viewer type's name.
class TRegulor : public TRules {
public:
    // Shows the plug-in rules properties; the windows install it.
    using TPropertiesDialog = bool (*)(TRegulor& rules);

    std::string ClassName() const override { return "TRegulor"; }
    std::unique_ptr<TRules> Create() const override;
    // Raises ERulesNotAvailable while no dialog is installed.
    bool Edit() override;
    // "HandledBy": the viewer type's name; empty when absent.
    void ReadParams(const TParameterList& list) override;
    void WriteParams(TParameterList& list) const override;
    std::unique_ptr<TRules> Clone() const override;

    void SetHandledBy(const std::string& viewerType);
};

// The plug-in rules properties dialog, installed by the windows at start-up.
void SetRegulorPropertiesDialog(TRegulor::TPropertiesDialog dialog);
