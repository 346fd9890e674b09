// The parameter list: a small ordered tree of named, typed values, with its
// compact binary form and the little-endian stream primitives it is built on.
#pragma once

#include "zvExceptions.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Raised by the readers on short or malformed input (message "Syntax Error")
// and by the writers for lists the binary form cannot hold.
class EParameterListError : public EZVException {
public:
    using EZVException::EZVException;
};

// The binary form counts items in 16 bits read back as signed.
constexpr int32_t MaxBinaryListCount = 32767;
// Real lists nest a handful of levels deep; the cap only keeps crafted files
// from exhausting the stack. Readers and writers of both forms enforce it.
constexpr int MaxParameterListDepth = 64;

class TParameter;

class TParameterList {
public:
    TParameterList();
    ~TParameterList();
    TParameterList(const TParameterList&) = delete;
    TParameterList& operator=(const TParameterList&) = delete;

    void Clear();
    // Deep copy of the integer, string, wide-string and list items; base items are dropped.
    void Assign(const TParameterList& source);

    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    // Throws EParameterListError for an index out of range.
    TParameter* GetItem(int32_t index) const;
    // The list owns the item; returns its index.
    int32_t Add(std::unique_ptr<TParameter> item);
    void Insert(int32_t index, std::unique_ptr<TParameter> item);
    void Delete(int32_t index);

    // First item whose name matches ignoring ASCII letter case; -1 when none.
    int32_t IndexOfName(const std::string& name) const;

    // Values of the first item of that name when it has the matching kind.
    int32_t GetInteger(const std::string& name) const;
    std::string GetString(const std::string& name) const;
    std::u16string GetWideString(const std::string& name) const;
    TParameterList* GetList(const std::string& name) const;
    int32_t GetIntegerDef(const std::string& name, int32_t def) const;
    std::string GetStringDef(const std::string& name, const std::string& def) const;

    // Updates the first item of that name in place when it has the matching
    // kind; otherwise removes it and appends a new item at the end.
    void SetInteger(const std::string& name, int32_t value);
    void SetString(const std::string& name, const std::string& value);

    // Appends the items of the binary form. Raises "Syntax Error" on short or
    // malformed input, keeping the items read so far.
    void LoadFromStream(std::istream& stream);
    // Writes the binary form. Raises before writing anything when a list holds
    // more than MaxBinaryListCount items, a name is longer than 255 bytes or
    // lists nest deeper than MaxParameterListDepth.
    void SaveToStream(std::ostream& stream) const;

    std::vector<std::unique_ptr<TParameter>> Items;
};

class TParameter {
public:
    explicit TParameter(std::string name = {});
    virtual ~TParameter();
    TParameter(const TParameter&) = delete;
    TParameter& operator=(const TParameter&) = delete;

    // Writes the tag byte and the value. The base kind stands for a value this
    // program does not know and writes the tag 0 alone.
    virtual void WriteValue(std::ostream& stream) const;

    std::string Name;
};

class TValueParameter : public TParameter {
public:
    explicit TValueParameter(std::string name = {}, int32_t value = 0);
    void WriteValue(std::ostream& stream) const override;

    int32_t Value;
};

class TStringParameter : public TParameter {
public:
    explicit TStringParameter(std::string name = {}, std::string value = {});
    void WriteValue(std::ostream& stream) const override;

    std::string Value;
};

class TWideStringParameter : public TParameter {
public:
    explicit TWideStringParameter(std::string name = {}, std::u16string value = {});
    void WriteValue(std::ostream& stream) const override;

    std::u16string Value;
};

class TListParameter : public TParameter {
public:
    explicit TListParameter(std::string name = {});
    void WriteValue(std::ostream& stream) const override;

    TParameterList List;
};

// A deep copy of an item of the four known kinds; nullptr for the base kind.
std::unique_ptr<TParameter> CloneParameter(const TParameter& item);

// The item's exact name and value as bytes: equal for equal items; an item
// the binary form cannot hold is equal to no other.
std::string ParameterFingerprint(const TParameter& item);

// The list to write back to a file of named items (sessions, rules sets) that
// this process turned from base (the file as it last read or wrote it) into
// ours while another process made the file theirs: theirs, with every item
// this process added, changed or deleted since base taken from ours, so that
// no process drops another's change. Items match by name ignoring case (the
// n-th of a name with the n-th). When this process reordered the items it
// kept, its order holds; otherwise theirs' order holds. Items only the other
// side holds follow the item they follow there (a renamed item keeps its place).
void MergeParameterListChanges(const TParameterList& base, const TParameterList& ours,
                               const TParameterList& theirs, TParameterList& merged);

// Little-endian stream primitives. Each reader raises EParameterListError
// "Syntax Error" when the stream ends early; each writer raises
// "Stream write error" when the stream refuses the bytes.
uint8_t ReadStreamByte(std::istream& stream);
int16_t ReadStreamSmallInt(std::istream& stream);
uint16_t ReadStreamWord(std::istream& stream);
int32_t ReadStreamLongInt(std::istream& stream);
uint32_t ReadStreamLongWord(std::istream& stream);
int64_t ReadStreamInt64(std::istream& stream);
// Byte length, then the bytes.
std::string ReadStreamShortString(std::istream& stream);
// 16-bit length up to 32767, then the bytes; longer texts are marked by the
// length 0xFFFF followed by a 32-bit length.
std::string ReadStreamLongString(std::istream& stream);

void WriteStreamByte(std::ostream& stream, uint8_t value);
void WriteStreamSmallInt(std::ostream& stream, int16_t value);
void WriteStreamWord(std::ostream& stream, uint16_t value);
void WriteStreamLongInt(std::ostream& stream, int32_t value);
void WriteStreamLongWord(std::ostream& stream, uint32_t value);
void WriteStreamInt64(std::ostream& stream, int64_t value);
// Raises "Syntax Error" for a text longer than 255 bytes.
void WriteStreamShortString(std::ostream& stream, const std::string& text);
void WriteStreamLongString(std::ostream& stream, const std::string& text);
