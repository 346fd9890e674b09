/*
 * Keeps lists of UTF-16 strings with an object pointer beside each, converts them to and from
 * text, files and UTF-8, and searches them by binary search when they are sorted. TWStrings
 * composes its larger operations from virtual primitives, and TWStringList supplies these over an
 * array and replaces some compositions with direct ones. Loading collects bytes, decodes them and
 * has SetTextStr pass each line to Add; saving goes back through GetTextStr. Edits of the array
 * list lie between Changing and Changed, which stay silent while an update bracket is open.
 */
#include "WStrings.h"

#include "UnicodeUtils.h"
#include "zvAtomicFile.h"
#include "zvFileAPI.h"
#include "zvUtils.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';
constexpr char ByteOrderMark[] = {char(0xFF), char(0xFE)};

constexpr const char* IndexOutOfBounds = "List index out of bounds (%d)";
constexpr const char* SortedListError = "Operation not allowed on sorted list";
constexpr const char* DuplicateString = "String list does not allow duplicates";

} // namespace

// ---- TWStrings

void TWStrings::Error(const char* message, int32_t data) {
    // A message without %d ignores data, which is why the sorted-list and duplicate errors pass 0.
    // Text beyond 127 characters is cut.
    char text[128];
    std::snprintf(text, sizeof text, message, int(data));
    throw EStringListError(text);
}

void TWStrings::Put(int32_t index, const std::u16string& s) {
    // Fetched before Delete, which removes the object together with the string.
    void* object = GetObject(index);
    Delete(index);
    InsertObject(index, s, object);
}

// The strings "a" and "" give "a", CR LF, CR LF, and SetTextStr cuts that back into the same two.
// A string that itself holds CR or LF comes back as several.
std::u16string TWStrings::GetTextStr() const {
    std::u16string text;
    const int32_t count = GetCount();
    for (int32_t i = 0; i < count; ++i) {
        text += Get(i);
        text += u"\r\n";
    }
    return text;
}

void TWStrings::SetTextStr(std::u16string_view text) {
    TWStringsUpdate update(*this);
    Clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && text[end] != CR && text[end] != LF)
            ++end;
        Add(std::u16string(text.substr(start, end - start)));
        // Steps over the LF of a CR LF pair, so that it is not taken for an empty line. For "a",
        // CR LF, CR LF, "b" the strings are "a", "" and "b".
        if (end < text.size() && text[end] == CR && end + 1 < text.size() && text[end + 1] == LF) ++end;
        start = end + 1;
    }
}

int32_t TWStrings::Add(const std::u16string& s) {
    const int32_t index = GetCount();
    Insert(index, s);
    return index;
}

// On a sorted TWStringList with dupIgnore, Add may return the index of an equal string already
// there; that item's object is then replaced.
int32_t TWStrings::AddObject(const std::u16string& s, void* object) {
    const int32_t index = Add(s);
    PutObject(index, object);
    return index;
}

void TWStrings::AddStrings(const TWStrings& source) {
    TWStringsUpdate update(*this);
    // The count is taken once, so an unsorted list added to itself doubles instead of growing
    // without end.
    const int32_t count = source.GetCount();
    for (int32_t i = 0; i < count; ++i)
        AddObject(source.Get(i), source.GetObject(i));
}

void TWStrings::Assign(const TWStrings& source) {
    // Without this test Clear would empty the source before it is copied.
    if (&source == this) return;
    TWStringsUpdate update(*this);
    Clear();
    AddStrings(source);
}

void TWStrings::InsertObject(int32_t index, const std::u16string& s, void* object) {
    Insert(index, s);
    PutObject(index, object);
}

void TWStrings::Exchange(int32_t index1, int32_t index2) {
    // Checked first: a list whose Get and Put pass over unknown lines would
    // otherwise overwrite one string with nothing.
    const int32_t count = GetCount();
    if (index1 < 0 || index1 >= count) Error(IndexOutOfBounds, index1);
    if (index2 < 0 || index2 >= count) Error(IndexOutOfBounds, index2);
    TWStringsUpdate update(*this);
    // Both strings and both objects are read before the first Put, which overwrites one of them.
    const std::u16string s1 = Get(index1);
    void* o1 = GetObject(index1);
    const std::u16string s2 = Get(index2);
    void* o2 = GetObject(index2);
    Put(index1, s2);
    PutObject(index1, o2);
    Put(index2, s1);
    PutObject(index2, o1);
}

void TWStrings::Move(int32_t from, int32_t to) {
    if (from == to) return;
    // Both indices are checked before the string is taken out, so that a bad
    // target cannot lose it.
    const int32_t count = GetCount();
    if (from < 0 || from >= count) Error(IndexOutOfBounds, from);
    if (to < 0 || to >= count) Error(IndexOutOfBounds, to);
    TWStringsUpdate update(*this);
    const std::u16string s = Get(from);
    void* object = GetObject(from);
    Delete(from);
    // The target counts in the list as it is after the removal, so it is the string's final index:
    // moving 0 to 2 in A B C D gives B C D, then B C A D.
    InsertObject(to, s, object);
}

int32_t TWStrings::IndexOf(std::u16string_view s) const {
    const int32_t count = GetCount();
    for (int32_t i = 0; i < count; ++i)
        if (WideCompareText(Get(i), s, LOCALE_USER_DEFAULT) == 0) return i;
    return -1;
}

bool TWStrings::Equals(const TWStrings& other) const {
    const int32_t count = GetCount();
    if (count != other.GetCount()) return false;
    for (int32_t i = 0; i < count; ++i)
        if (Get(i) != other.Get(i)) return false;
    return true;
}

// The state change is announced while the count is still 0, because TWStringList::Changing fires
// only then. EndUpdate lowers the count first for the same reason, so nested brackets give one
// pair of notifications, from the outermost.
void TWStrings::BeginUpdate() {
    if (updateCount_ == 0) SetUpdateState(true);
    ++updateCount_;
}

void TWStrings::EndUpdate() {
    --updateCount_;
    if (updateCount_ == 0) SetUpdateState(false);
}

void TWStrings::LoadFromFile(const std::string& fileName) {
    TZVFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    unsigned char mark[2] = {0, 0};
    // Read leaves the stream just behind the mark, so LoadFromStream sees only text. A file
    // shorter than two bytes is refused too.
    if (stream.Read(mark, 2) != 2 || mark[0] != 0xFF || mark[1] != 0xFE)
        throw EZVException("File " + fileName + " appears not UNICODE text");
    LoadFromStream(stream);
}

void TWStrings::LoadFromStream(TStream& stream) {
    TWStringsUpdate update(*this);
    // All bytes are gathered before decoding, so a character split between two reads is joined
    // again, and a read that raises leaves the old strings in place.
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const int32_t n = stream.Read(buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, size_t(n));
    }
    SetTextStr(Utf16LEToWide(bytes));
}

void TWStrings::SaveToFile(const std::string& fileName) const {
    std::string data(ByteOrderMark, sizeof ByteOrderMark);
    AppendUtf16LE(data, GetTextStr());
    WriteFileAtomically(fileName, data);
}

void TWStrings::SaveToStream(TStream& stream) const {
    std::string data;
    AppendUtf16LE(data, GetTextStr());
    stream.WriteBuffer(data);
}

// The UTF-8 methods convert and then call the wide ones, so a derived list's overrides serve both.
std::string TWStrings::GetUTF8(int32_t index) const { return WideToUtf8(Get(index)); }
void TWStrings::PutUTF8(int32_t index, std::string_view s) { Put(index, Utf8ToWide(s)); }
int32_t TWStrings::AddUTF8(std::string_view s) { return Add(Utf8ToWide(s)); }
int32_t TWStrings::AddObjectUTF8(std::string_view s, void* object) { return AddObject(Utf8ToWide(s), object); }
void TWStrings::InsertUTF8(int32_t index, std::string_view s) { Insert(index, Utf8ToWide(s)); }
void TWStrings::InsertObjectUTF8(int32_t index, std::string_view s, void* object) {
    InsertObject(index, Utf8ToWide(s), object);
}
std::string TWStrings::GetTextStrUTF8() const { return WideToUtf8(GetTextStr()); }
void TWStrings::SetTextStrUTF8(std::string_view text) { SetTextStr(Utf8ToWide(text)); }

// ---- TStringsConnector

void TStringsConnector::Assign(const std::vector<std::string>& strings) {
    // One bracket around the clearing and all the additions, so that listeners hear of a single
    // change.
    TWStringsUpdate update(wide_);
    wide_.Clear();
    for (const std::string& s : strings)
        wide_.AddUTF8(s);
}

// ---- TWStringList

TWStringList::~TWStringList() {
    // Nothing fires while the list goes away.
    OnChange = nullptr;
    OnChanging = nullptr;
}

void TWStringList::CheckIndex(int32_t index) const {
    if (index < 0 || index >= GetCount()) Error(IndexOutOfBounds, index);
}

std::u16string TWStringList::Get(int32_t index) const {
    CheckIndex(index);
    return items_[size_t(index)].String;
}

void* TWStringList::GetObject(int32_t index) const {
    CheckIndex(index);
    return items_[size_t(index)].Object;
}

void TWStringList::Changed() {
    if (UpdateCount() == 0 && OnChange) OnChange(*this);
}

void TWStringList::Changing() {
    if (UpdateCount() == 0 && OnChanging) OnChanging(*this);
}

void TWStringList::SetUpdateState(bool updating) {
    if (updating)
        Changing();
    else
        Changed();
}

void TWStringList::Clear() {
    // Clearing an empty list notifies nobody.
    if (items_.empty()) return;
    Changing();
    items_ = {};
    capacity_ = 0;
    Changed();
}

void TWStringList::Delete(int32_t index) {
    CheckIndex(index);
    Changing();
    items_.erase(items_.begin() + index);
    Changed();
}

void TWStringList::Insert(int32_t index, const std::u16string& s) {
    // A position chosen by the caller could break the order that Find relies on; Add picks the
    // place itself and goes straight to InsertItem.
    if (Sorted) Error(SortedListError, 0);
    // An index equal to the count is allowed here and appends, unlike in CheckIndex.
    if (index < 0 || index > GetCount()) Error(IndexOutOfBounds, index);
    InsertItem(index, s);
}

// Changes the string in place, so the object stays with it and there is one pair of notifications.
void TWStringList::Put(int32_t index, const std::u16string& s) {
    if (Sorted) Error(SortedListError, 0);
    CheckIndex(index);
    Changing();
    items_[size_t(index)].String = s;
    Changed();
}

void TWStringList::PutObject(int32_t index, void* object) {
    CheckIndex(index);
    Changing();
    items_[size_t(index)].Object = object;
    Changed();
}

void TWStringList::SetCapacity(int32_t capacity) {
    // A capacity below the count is ignored, which keeps capacity_ from falling under the number
    // of items; InsertItem relies on that when it tests for equality.
    if (capacity < GetCount()) return;
    items_.reserve(size_t(capacity));
    capacity_ = capacity;
}

void TWStringList::Grow() {
    // Small lists grow in small steps, large ones by a quarter.
    const int32_t delta = capacity_ > 64 ? capacity_ / 4 : (capacity_ > 8 ? 16 : 4);
    SetCapacity(capacity_ + delta);
}

// Does not check the index or the order; the callers have done so. The new item has no object
// until PutObject sets one.
void TWStringList::InsertItem(int32_t index, const std::u16string& s) {
    Changing();
    if (GetCount() == capacity_) Grow();
    items_.insert(items_.begin() + index, TWStringItem{s, nullptr});
    Changed();
}

int32_t TWStringList::Add(const std::u16string& s) {
    // Duplicates counts only for a sorted list; an unsorted one takes every string at its end.
    if (!Sorted) {
        const int32_t index = GetCount();
        InsertItem(index, s);
        return index;
    }
    int32_t index = 0;
    // Find ignores case, so "Abc" and "abc" are duplicates. When nothing is found, or with
    // dupAccept, index is the place that keeps the order.
    if (Find(s, index)) {
        if (Duplicates == dupIgnore) return index;
        if (Duplicates == dupError) Error(DuplicateString, 0);
    }
    InsertItem(index, s);
    return index;
}

void TWStringList::Exchange(int32_t index1, int32_t index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    Changing();
    std::swap(items_[size_t(index1)], items_[size_t(index2)]);
    Changed();
}

void TWStringList::Move(int32_t from, int32_t to) {
    // The string would be taken out and then refused by Insert.
    if (Sorted && from != to) Error(SortedListError, 0);
    TWStrings::Move(from, to);
}

int32_t TWStringList::IndexOf(std::u16string_view s) const {
    if (!Sorted) return TWStrings::IndexOf(s);
    int32_t index = -1;
    return Find(s, index) ? index : -1;
}

// The items must already be in WideCompareText order. In "a", "c" a search for "b" ends with low
// at 1, the place to insert it.
bool TWStringList::Find(std::u16string_view s, int32_t& index) const {
    bool found = false;
    int32_t low = 0;
    int32_t high = GetCount() - 1;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        const int c = WideCompareText(items_[size_t(mid)].String, s, LOCALE_USER_DEFAULT);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0) {
                found = true;
                // Ends the search at this match, since high is now below low. With dupAccept it
                // goes on to the left instead: in "a", "b", "b", "c" it settles on index 1, the
                // first "b".
                if (Duplicates != dupAccept) low = mid;
            }
        }
    }
    index = low;
    return found;
}

void TWStringList::Sort() {
    // Sort before switching Sorted on; afterwards this call does nothing.
    if (Sorted || GetCount() <= 1) return;
    Changing();
    QuickSort(0, GetCount() - 1);
    Changed();
}

// Sorts items l to r, both included. Equal strings may change their relative order.
void TWStringList::QuickSort(int32_t l, int32_t r) {
    while (l < r) {
        int32_t i = l;
        int32_t j = r;
        // A copy, because the swaps below move the items, the pivot's own among them.
        const std::u16string pivot = items_[size_t(l + (r - l) / 2)].String;
        do {
            // Both scans stop at strings equal to the pivot, which keeps them inside the range.
            while (WideCompareText(items_[size_t(i)].String, pivot) < 0)
                ++i;
            while (WideCompareText(items_[size_t(j)].String, pivot) > 0)
                --j;
            if (i <= j) {
                std::swap(items_[size_t(i)], items_[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j) QuickSort(l, j);
        // The right part is handled by the loop, so only the left part costs a recursive call.
        l = i;
    }
}
