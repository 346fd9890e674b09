// Lists of wide (UTF-16) strings: the abstract list TWStrings, whose
// composite operations rest on a few primitives, the array-backed
// TWStringList, and TStringsConnector, a UTF-8 view of a wide list.
// Text files of these lists are UTF-16 little-endian with the mark FF FE
// and CR LF after every string.
#pragma once

#include "zvExceptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TStream;

class EStringListError : public EZVException {
public:
    using EZVException::EZVException;
};

class TWStrings {
public:
    TWStrings() = default;
    virtual ~TWStrings() = default;
    TWStrings(const TWStrings&) = delete;
    TWStrings& operator=(const TWStrings&) = delete;

    // Primitives.
    virtual std::u16string Get(int32_t index) const = 0;
    virtual int32_t GetCount() const = 0;
    virtual void Clear() = 0;
    virtual void Delete(int32_t index) = 0;
    virtual void Insert(int32_t index, const std::u16string& s) = 0;

    virtual int32_t GetCapacity() const { return GetCount(); }
    virtual void SetCapacity(int32_t /*capacity*/) {}
    // Objects are references the list never owns.
    virtual void* GetObject(int32_t /*index*/) const { return nullptr; }
    virtual void PutObject(int32_t /*index*/, void* /*object*/) {}
    virtual void Put(int32_t index, const std::u16string& s);

    // Every string followed by CR LF; an empty list gives an empty text.
    virtual std::u16string GetTextStr() const;
    // Cut at CR, LF and CR LF; a final break adds no empty string.
    virtual void SetTextStr(std::u16string_view text);

    virtual int32_t Add(const std::u16string& s);
    int32_t AddObject(const std::u16string& s, void* object);
    void AddStrings(const TWStrings& source);
    void Assign(const TWStrings& source);
    void InsertObject(int32_t index, const std::u16string& s, void* object);
    virtual void Exchange(int32_t index1, int32_t index2);
    virtual void Move(int32_t from, int32_t to);
    // First index equal to s ignoring case (WideCompareText); -1 when none.
    virtual int32_t IndexOf(std::u16string_view s) const;
    // Same count and every string equal, case-sensitively; objects not compared.
    bool Equals(const TWStrings& other) const;

    void BeginUpdate();
    void EndUpdate();
    int32_t UpdateCount() const { return updateCount_; }

    // Raises "File %s appears not UNICODE text" for a file without FF FE and
    // leaves the list as it was; open and read errors pass to the caller.
    void LoadFromFile(const std::string& fileName);
    // From the stream's position to its end, no mark looked for; a final odd
    // byte is not part of the text.
    virtual void LoadFromStream(TStream& stream);
    // FF FE and the text, through a temporary file renamed over the old one.
    void SaveToFile(const std::string& fileName) const;
    // The text as UTF-16 LE, without mark or terminator.
    virtual void SaveToStream(TStream& stream) const;

    // The same operations on UTF-8 text.
    std::string GetUTF8(int32_t index) const;
    void PutUTF8(int32_t index, std::string_view s);
    int32_t AddUTF8(std::string_view s);
    int32_t AddObjectUTF8(std::string_view s, void* object);
    void InsertUTF8(int32_t index, std::string_view s);
    void InsertObjectUTF8(int32_t index, std::string_view s, void* object);
    std::string GetTextStrUTF8() const;
    void SetTextStrUTF8(std::string_view text);

protected:
    virtual void SetUpdateState(bool /*updating*/) {}
    // Raises EStringListError with the message formatted with data.
    [[noreturn]] static void Error(const char* message, int32_t data);

private:
    int32_t updateCount_ = 0;
};

// Closes an update bracket on every path.
class TWStringsUpdate {
public:
    explicit TWStringsUpdate(TWStrings& list) : list_(list) { list_.BeginUpdate(); }
    ~TWStringsUpdate() { list_.EndUpdate(); }
    TWStringsUpdate(const TWStringsUpdate&) = delete;
    TWStringsUpdate& operator=(const TWStringsUpdate&) = delete;

private:
    TWStrings& list_;
};

enum TDuplicates : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };

struct TWStringItem {
    std::u16string String;
    void* Object = nullptr;
};

class TWStringList : public TWStrings {
public:
    using TNotifyEvent = std::function<void(TWStringList&)>;

    TWStringList() = default;
    ~TWStringList() override;

    std::u16string Get(int32_t index) const override;
    int32_t GetCount() const override { return int32_t(items_.size()); }
    void Clear() override;
    void Delete(int32_t index) override;
    void Insert(int32_t index, const std::u16string& s) override;
    int32_t GetCapacity() const override { return capacity_; }
    void SetCapacity(int32_t capacity) override;
    void* GetObject(int32_t index) const override;
    void PutObject(int32_t index, void* object) override;
    void Put(int32_t index, const std::u16string& s) override;
    int32_t Add(const std::u16string& s) override;
    void Exchange(int32_t index1, int32_t index2) override;
    void Move(int32_t from, int32_t to) override;
    int32_t IndexOf(std::u16string_view s) const override;

    // Binary search of a sorted list; index is the equal item (with
    // dupAccept the first of them) or the insertion point.
    virtual bool Find(std::u16string_view s, int32_t& index) const;
    // Sorts an unsorted list by WideCompareText.
    virtual void Sort();

    // Plain flags: switching Sorted on does not reorder the items.
    bool Sorted = false;
    TDuplicates Duplicates = dupIgnore;
    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    void SetUpdateState(bool updating) override;
    virtual void Changed();
    virtual void Changing();

private:
    void CheckIndex(int32_t index) const;
    void Grow();
    void InsertItem(int32_t index, const std::u16string& s);
    void QuickSort(int32_t l, int32_t r);

    std::vector<TWStringItem> items_;
    int32_t capacity_ = 0;
};

// A UTF-8 view of a wide list for code that works with 8-bit strings; the
// wide list is not owned and must outlive the connector.
class TStringsConnector {
public:
    explicit TStringsConnector(TWStrings& wide) : wide_(wide) {}

    int32_t GetCount() const { return wide_.GetCount(); }
    std::string Get(int32_t index) const { return wide_.GetUTF8(index); }
    void Put(int32_t index, std::string_view s) { wide_.PutUTF8(index, s); }
    void* GetObject(int32_t index) const { return wide_.GetObject(index); }
    void PutObject(int32_t index, void* object) { wide_.PutObject(index, object); }
    int32_t Add(std::string_view s) { return wide_.AddUTF8(s); }
    void Insert(int32_t index, std::string_view s) { wide_.InsertUTF8(index, s); }
    void Delete(int32_t index) { wide_.Delete(index); }
    void Clear() { wide_.Clear(); }
    void Exchange(int32_t index1, int32_t index2) { wide_.Exchange(index1, index2); }
    void Move(int32_t from, int32_t to) { wide_.Move(from, to); }
    std::string GetTextStr() const { return wide_.GetTextStrUTF8(); }
    void SetTextStr(std::string_view text) { wide_.SetTextStrUTF8(text); }
    void BeginUpdate() { wide_.BeginUpdate(); }
    void EndUpdate() { wide_.EndUpdate(); }
    // Replaces the wide list's strings with these.
    void Assign(const std::vector<std::string>& strings);

    TWStrings& Wide() { return wide_; }

private:
    TWStrings& wide_;
};
