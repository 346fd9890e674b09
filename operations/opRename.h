// Rename: the selected entries get new names in place, on the left, the
// right or both sides, by a DOS-compatible wildcard mask or by a regular
// expression with a replacement template. Only the entries themselves are
// renamed; a folder's contents are not touched.
#pragma once

#include "opBase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum TRenameMode : int32_t { rmDosMask = 0, rmRegExpr = 1 };

// The new name for name under a DOS mask ("*.bak", "?x*", "new", ...).
std::string ApplyDosRenameMask(const std::string& name, const std::string& mask);

// Empty when pattern compiles as a regular expression; otherwise the
// library's message.
std::string RegExprError(const std::string& pattern);

// The mask the rename dialog proposes for the selected names: photo001.jpg
// and photo002.jpg give "photo00?.jpg", a.txt and abc.txt give "a*.txt";
// empty without names.
std::string ProposeRenameMask(const std::vector<std::string>& names);

class TOpRename : public TOpList {
public:
    // A mask left empty (std::nullopt) is asked for in the dialog; the main
    // window passes none, the script command both.
    TOpRename(TCurrentSession* session, int32_t mode, std::optional<std::string> oldMask,
              std::optional<std::string> newMask);
    ~TOpRename() override;

    void Gather() override;
    void Perform(TOpItem* item) override;
    void GetSummaryText(std::string& text) override;
    uint8_t SidesTouchedAfter(TOpItem* item) override;

    // The new name of name under NewMask.
    std::string ApplyDosMask(const std::string& name);
    // The new name of name by OldMask and the template NewMask; raises
    // EContainerError when the expression does not match or is invalid.
    std::string ApplyExpression(const std::string& name);

    // Fields. The masks may be set by the dialog before the run.
    int32_t RenameMode = rmDosMask;
    std::string OldMask;
    std::string NewMask;
    // Whether the new mask (which both modes need) was given at creation.
    bool MasksGiven = false;
    std::string LastMessage;

private:
    struct TExpression;
    std::mutex expressionLock_;
    std::unique_ptr<TExpression> expression_;
};
