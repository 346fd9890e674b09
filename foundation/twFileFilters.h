// File-name masks such as "*.exe;*.com": one mask answers whether a name
// matches it; a mask set is an ordered list of masks kept as one text.
#pragma once

#include "zvUtils.h"

#include <memory>
#include <string>
#include <vector>

class TtwFileMask {
public:
    virtual ~TtwFileMask() = default;
    virtual std::string GetText() const = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual bool Matches(const std::string& name) const = 0;
};

// Answers the common masks (everything, one plain name, one extension)
// without a regular expression; every other mask becomes an anchored one.
class TtwFileMaskImpl : public TtwFileMask {
public:
    explicit TtwFileMaskImpl(const std::string& text);
    ~TtwFileMaskImpl() override;
    TtwFileMaskImpl(const TtwFileMaskImpl&) = delete;
    TtwFileMaskImpl& operator=(const TtwFileMaskImpl&) = delete;

    std::string GetText() const override;
    void SetText(const std::string& text) override;
    bool Matches(const std::string& name) const override;

    bool MatchAll() const { return matchAll_; }
    bool ExactName() const { return exactName_; }
    bool ExtensionOnly() const { return extensionOnly_; }
    // The mask as set, without the leading "*" of an extension mask.
    const std::string& Text() const { return text_; }
    // The expression the mask was compiled to; empty when it has none.
    const std::string& RegExprText() const { return regExprText_; }

private:
    struct TRegExpr;

    bool matchAll_ = false;
    bool exactName_ = false;
    bool extensionOnly_ = false;
    std::string text_;
    std::string regExprText_;
    std::unique_ptr<TRegExpr> regExpr_;
};

// The regular expression, without anchors, that matches what the mask does.
std::string MaskToRegExpr(const std::string& mask);

std::unique_ptr<TtwFileMask> CreateFileMask(const std::string& text);

// Fills list with the pieces of text between any of the delimiter characters,
// trimmed; empty pieces are dropped, order and duplicates kept.
void SplitTrimmed(TStringList& list, const std::string& text, const std::string& delimiters);

class TtwMaskSet {
public:
    TtwMaskSet() = default;
    explicit TtwMaskSet(const std::string& text) { SetText(text); }
    TtwMaskSet(const TtwMaskSet&) = delete;
    TtwMaskSet& operator=(const TtwMaskSet&) = delete;

    // The set owns the mask; returns its index.
    int32_t AddMask(std::unique_ptr<TtwFileMask> mask);
    void AddMaskText(const std::string& text);
    void Clear();
    int32_t Count() const { return static_cast<int32_t>(masks_.size()); }
    // Raises std::out_of_range for an index outside the set.
    TtwFileMask& GetMask(int32_t index) const;
    std::string GetText() const;
    const TStringList& GetMaskTexts();
    bool Matches(const std::string& name) const;
    void SetText(const std::string& text);
    void SetMaskTexts(const TStringList& list);

private:
    std::vector<std::unique_ptr<TtwFileMask>> masks_;
    TStringList maskTexts_;
};
