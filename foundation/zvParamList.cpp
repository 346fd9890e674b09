/*
 * Stores named parameters (integers, text, wide text and nested lists) in a compact little-endian
 * binary form, reads them back, and merges two edited copies of a list against the version both
 * came from. Saving first checks counts, name lengths and nesting with CheckWritable, then
 * WriteItems has each item's WriteValue emit a tag, a number and any payload. Loading runs through
 * ReadItems, which draws its bytes from a TBoundedReader that tests lengths against what the
 * stream still holds. The merge reuses the write path, since two items count as equal when their
 * names and serialised bytes match. Malformed input, unsaveable content and failed writes raise
 * EParameterListError.
 */
#include "zvParamList.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace {

const char* const kSyntaxError = "Syntax Error";

// Payloads are read in pieces of this size, so that a length read from a
// stream whose end cannot be known never allocates more than arrived.
constexpr size_t kReadChunk = 64 * 1024;

// Item kinds in bits 0-3 of the tag.
enum : uint8_t { kindBase = 0, kindInteger = 1, kindString = 2, kindList = 3, kindWideString = 4 };
// Bit 7 of the tag: the number after the tag is then the length of a payload that follows, in
// bytes, or in 16-bit units for a wide string.
constexpr uint8_t kPayloadFlag = 0x80;
// Long-string length that announces a 32-bit length after it.
constexpr uint16_t kLongStringEscape = 0xFFFF;
// Longer texts take the 32-bit form although the 16-bit field could hold more, so a plain length
// written here cannot collide with the escape value.
constexpr uint16_t kMaxShortLongString = 32767;

// Shared by truncated input, lengths beyond the stream's end and too deep nesting on reading, and
// by names over 255 bytes on writing.
[[noreturn]] void RaiseSyntaxError() {
    throw EParameterListError(kSyntaxError);
}

void CheckWritten(const std::ostream& stream) {
    if (!stream) throw EParameterListError("Stream write error");
}

void WriteBytes(std::ostream& stream, const void* data, size_t size) {
    stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    CheckWritten(stream);
}

// Goes through the unsigned type so that the shifts work on the bit pattern, and emits the low
// byte first whatever the host's byte order. An int16_t of -2 becomes 0xFFFE and is written as FE
// FF.
template <typename T> void WriteLE(std::ostream& stream, T value) {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(value);
    unsigned char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>(u >> (8 * i));
    WriteBytes(stream, bytes, sizeof(T));
}

// Bytes from the current position to the end, when the stream can tell.
std::optional<uint64_t> BytesLeft(std::istream& stream) {
    if (!stream.good()) return std::nullopt;
    std::streampos here = stream.tellg();
    if (here == std::streampos(-1)) return std::nullopt;
    stream.seekg(0, std::ios::end);
    std::streampos end = stream.tellg();
    // A failed seek to the end leaves the fail bit set, and seekg does nothing while it is set, so
    // the state must be cleared before going back.
    stream.clear();
    stream.seekg(here);
    // An unusable answer counts as "cannot tell" rather than as an error; the state is cleared so
    // that plain sequential reading can still be tried.
    if (!stream || end == std::streampos(-1) || end < here) {
        stream.clear();
        return std::nullopt;
    }
    return static_cast<uint64_t>(end - here);
}

// Reads from a stream, refusing any length beyond the bytes the stream still
// holds before reading it.
class TBoundedReader {
public:
    // An eager reader asks the stream for its size at once; a lazy one (for the
    // single primitives, which may be called many times in a row) only when a
    // length larger than one chunk must be checked, as seeking costs buffering.
    enum TBounding { bEager, bLazy };

    TBoundedReader(std::istream& stream, TBounding bounding) : stream_(stream) {
        if (bounding == bEager) Ask();
    }

    // Until the stream has been asked, left_ is the largest 64-bit value, so small requests pass
    // here and a short stream is caught by the gcount test in Read. A request over 64 KiB makes a
    // lazy reader ask first, before ReadText starts allocating.
    void Need(uint64_t size) {
        if (!asked_ && size > kReadChunk) Ask();
        if (size > left_) RaiseSyntaxError();
    }

    void Read(void* buffer, size_t size) {
        Need(size);
        stream_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
        if (static_cast<size_t>(stream_.gcount()) != size) RaiseSyntaxError();
        // The unknown marker must stay as it is: subtracting from it would turn it into an
        // ordinary but meaningless limit.
        if (left_ != kUnknownLength) left_ -= size;
    }

    // Assembles the value from the low byte up in the unsigned type, the mirror of WriteLE: the
    // bytes FE FF give 0xFFFE, which as int16_t is -2.
    template <typename T> T ReadLE() {
        unsigned char bytes[sizeof(T)];
        Read(bytes, sizeof(T));
        std::make_unsigned_t<T> u = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            u |= static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i);
        return static_cast<T>(u);
    }

    // Checks the whole length first, then grows the text by one chunk at a time. When the stream's
    // size is unknown, a false length of 4 GB therefore fails at the first short chunk instead of
    // allocating 4 GB.
    std::string ReadText(uint64_t size) {
        Need(size);
        std::string text;
        while (text.size() < size) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(size - text.size(), kReadChunk));
            size_t old = text.size();
            text.resize(old + piece);
            Read(text.data() + old, piece);
        }
        return text;
    }

    // Reads and discards instead of seeking, so it also works on streams that cannot seek, and a
    // payload cut short still raises the syntax error.
    void Skip(uint64_t size) {
        Need(size);
        char buffer[4096];
        while (size > 0) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(size, sizeof(buffer)));
            Read(buffer, piece);
            size -= piece;
        }
    }

private:
    // Measures from the current position, so it may be called after some bytes have been read;
    // Read keeps the count up to date from then on.
    void Ask() {
        asked_ = true;
        left_ = BytesLeft(stream_).value_or(kUnknownLength);
    }

    std::istream& stream_;
    bool asked_ = false;
    // Bytes the stream still holds; no limit until asked, or when it cannot tell.
    static constexpr uint64_t kUnknownLength = UINT64_MAX;
    uint64_t left_ = kUnknownLength;
};

// Width code W of a number: the bytes it takes, 0 for zero.
uint8_t WidthCode(uint32_t n) {
    if (n == 0) return 0;
    if (n <= 0xFF) return 1;
    if (n <= 0xFFFF) return 2;
    // A number such as 65536 would fit in three bytes but takes four: ReadItems knows only the
    // codes 1, 2 and 4 and reads no number for the others.
    return 4;
}

// Packs the kind into bits 0-3, the width code into bits 4-6 and the payload flag into bit 7, so
// kindAndFlag must leave the middle bits clear. The integer 300 gives width 2 and tag 0x21, then
// 2C 01. The text "abc" gives width 1 and tag 0x92, then 03 and its three bytes. Zero is the tag
// alone.
void WriteTagAndNumber(std::ostream& stream, uint8_t kindAndFlag, uint32_t n) {
    uint8_t w = WidthCode(n);
    WriteStreamByte(stream, static_cast<uint8_t>(w * 16 + kindAndFlag));
    switch (w) {
    case 1:
        WriteStreamByte(stream, static_cast<uint8_t>(n));
        break;
    case 2:
        WriteStreamWord(stream, static_cast<uint16_t>(n));
        break;
    case 4:
        WriteStreamLongWord(stream, n);
        break;
    default:
        break;
    }
}

// Guards the narrowing to the 32-bit length field; without it a longer text would be written with
// a wrapped length and the items after it misread.
uint32_t PayloadLength(size_t length) {
    if (length > 0xFFFFFFFFu) throw EParameterListError("Text too long for a parameter list");
    return static_cast<uint32_t>(length);
}

// Everything the binary form cannot hold, found before a byte is written.
void CheckWritable(const TParameterList& list, int depth) {
    if (depth > MaxParameterListDepth)
        throw EParameterListError("Parameter lists nest deeper than " +
                                  std::to_string(MaxParameterListDepth) + " levels");
    if (list.Items.size() > static_cast<size_t>(MaxBinaryListCount))
        throw EParameterListError("A parameter list of " + std::to_string(list.Items.size()) +
                                  " items cannot be saved; the limit is " +
                                  std::to_string(MaxBinaryListCount));
    for (const auto& item : list.Items) {
        // The name's length is stored in a single byte.
        if (item->Name.size() > 255) RaiseSyntaxError();
        if (auto* sub = dynamic_cast<const TListParameter*>(item.get())) CheckWritable(sub->List, depth + 1);
    }
}

void WriteItems(const TParameterList& list, std::ostream& stream) {
    // The cast to 16 bits relies on CheckWritable having limited the item count beforehand;
    // callers must run it first.
    WriteStreamSmallInt(stream, static_cast<int16_t>(list.Items.size()));
    for (const auto& item : list.Items) {
        WriteStreamShortString(stream, item->Name);
        item->WriteValue(stream);
    }
}

// Appends the items it reads to list and does not clear it. Each item is a length byte and name, a
// tag, the number whose width the tag gives, then the payload if flagged. Items completed before a
// failure stay in the list.
void ReadItems(TParameterList& list, TBoundedReader& in, int depth) {
    if (depth > MaxParameterListDepth) RaiseSyntaxError();
    // The count sizes nothing in advance (items are added as they are read),
    // so a false one only ends in a short read, keeping the items before it.
    int16_t count = in.ReadLE<int16_t>();
    // A negative count runs no iterations and so reads as an empty list.
    for (int16_t i = 0; i < count; ++i) {
        std::string name = in.ReadText(in.ReadLE<uint8_t>());
        uint8_t tag = in.ReadLE<uint8_t>();
        uint32_t n = 0;
        switch ((tag >> 4) & 0x07) {
        case 1:
            n = in.ReadLE<uint8_t>();
            break;
        case 2:
            n = in.ReadLE<uint16_t>();
            break;
        case 4:
            n = in.ReadLE<uint32_t>();
            break;
        // Width 0 means the number is zero; the codes that are not written (3, 5, 6 and 7) are
        // treated the same way, with no bytes consumed.
        default:
            break;
        }
        bool payload = (tag & kPayloadFlag) != 0;

        std::unique_ptr<TParameter> item;
        switch (tag & 0x0F) {
        case kindInteger:
            item = std::make_unique<TValueParameter>(std::move(name), static_cast<int32_t>(n));
            // An integer with the payload flag uses n both as its value and as the number of bytes
            // to pass over.
            if (payload) in.Skip(n);
            break;
        case kindString:
            item =
                std::make_unique<TStringParameter>(std::move(name), payload ? in.ReadText(n) : std::string());
            break;
        case kindList: {
            auto sub = std::make_unique<TListParameter>(std::move(name));
            // Nested items stay with their list on failure, like the top level's.
            TParameterList& subList = sub->List;
            // Added before its contents are read, which moves only the owning pointer. The list
            // object stays where it is, so subList remains valid.
            list.Add(std::move(sub));
            ReadItems(subList, in, depth + 1);
            // The nested items come straight after the tag and number; a flagged payload is extra
            // data behind them and is skipped to reach the next item.
            if (payload) in.Skip(n);
            continue;
        }
        case kindWideString: {
            std::u16string text;
            if (payload) {
                // Doubled in 64 bits: with n at 0x80000000 a 32-bit product would wrap to 0, and
                // the loop below would then index past the end of bytes.
                std::string bytes = in.ReadText(uint64_t(n) * 2);
                text.resize(n);
                for (uint32_t k = 0; k < n; ++k)
                    text[k] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * k]) |
                                                    static_cast<uint8_t>(bytes[2 * k + 1]) << 8);
            }
            item = std::make_unique<TWideStringParameter>(std::move(name), std::move(text));
            break;
        }
        default:
            // An unknown kind keeps its name and its place as a plain TParameter while its payload
            // is skipped, so the items after it can still be read.
            item = std::make_unique<TParameter>(std::move(name));
            if (payload) in.Skip(n);
            break;
        }
        list.Add(std::move(item));
    }
}

// Folds only the ASCII letters, independent of the locale; bytes of 128 and above, such as those
// of UTF-8 letters, must match exactly.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Looks only at the first item of that name. If that one has another kind the result is null, even
// when a later duplicate has kind T.
template <typename T> T* FindOfKind(const TParameterList& list, const std::string& name) {
    int32_t i = list.IndexOfName(name);
    return i < 0 ? nullptr : dynamic_cast<T*>(list.Items[static_cast<size_t>(i)].get());
}

// The first item of that name when it has kind T; any other kind is removed.
template <typename T> T* TakeOrRemove(TParameterList& list, const std::string& name) {
    int32_t i = list.IndexOfName(name);
    if (i < 0) return nullptr;
    if (auto* same = dynamic_cast<T*>(list.Items[static_cast<size_t>(i)].get())) return same;
    list.Delete(i);
    return nullptr;
}

} // namespace

// ---- items

TParameter::TParameter(std::string name) : Name(std::move(name)) {}
TParameter::~TParameter() = default;

// Writes the bare tag, with no number and no payload.
void TParameter::WriteValue(std::ostream& stream) const {
    WriteStreamByte(stream, kindBase);
}

TValueParameter::TValueParameter(std::string name, int32_t value)
    : TParameter(std::move(name)), Value(value) {}

// Negative values go out as their unsigned bit pattern, so -1 always takes the full four bytes: 41
// FF FF FF FF.
void TValueParameter::WriteValue(std::ostream& stream) const {
    WriteTagAndNumber(stream, kindInteger, static_cast<uint32_t>(Value));
}

TStringParameter::TStringParameter(std::string name, std::string value)
    : TParameter(std::move(name)), Value(std::move(value)) {}

// Empty text is the single tag byte 0x82: the width is 0, and the reader takes the missing number
// as length 0.
void TStringParameter::WriteValue(std::ostream& stream) const {
    WriteTagAndNumber(stream, kPayloadFlag | kindString, PayloadLength(Value.size()));
    WriteBytes(stream, Value.data(), Value.size());
}

TWideStringParameter::TWideStringParameter(std::string name, std::u16string value)
    : TParameter(std::move(name)), Value(std::move(value)) {}

// The number is the count of 16-bit units, not of bytes; each unit is written low byte first, as
// ReadItems puts it together.
void TWideStringParameter::WriteValue(std::ostream& stream) const {
    WriteTagAndNumber(stream, kPayloadFlag | kindWideString, PayloadLength(Value.size()));
    std::string bytes(Value.size() * 2, '\0');
    for (size_t k = 0; k < Value.size(); ++k) {
        bytes[2 * k] = static_cast<char>(Value[k] & 0xFF);
        bytes[2 * k + 1] = static_cast<char>(Value[k] >> 8);
    }
    WriteBytes(stream, bytes.data(), bytes.size());
}

TListParameter::TListParameter(std::string name) : TParameter(std::move(name)) {}

void TListParameter::WriteValue(std::ostream& stream) const {
    // Repeats part of the check made by SaveToStream, because WriteValue can also be called on a
    // single item, as ParameterFingerprint does. Depth starts at 1 here as the item's own level
    // within a larger list is not known.
    CheckWritable(List, 1);
    WriteStreamByte(stream, kindList);
    WriteItems(List, stream);
}

// ---- the list

TParameterList::TParameterList() = default;
TParameterList::~TParameterList() = default;

void TParameterList::Clear() {
    Items.clear();
}

// Makes a deep copy that the caller owns. A plain TParameter, such as an unknown kind met on
// loading, yields null, and both Assign and the merge leave such items out.
std::unique_ptr<TParameter> CloneParameter(const TParameter& item) {
    if (auto* v = dynamic_cast<const TValueParameter*>(&item))
        return std::make_unique<TValueParameter>(v->Name, v->Value);
    if (auto* s = dynamic_cast<const TStringParameter*>(&item))
        return std::make_unique<TStringParameter>(s->Name, s->Value);
    if (auto* w = dynamic_cast<const TWideStringParameter*>(&item))
        return std::make_unique<TWideStringParameter>(w->Name, w->Value);
    if (auto* l = dynamic_cast<const TListParameter*>(&item)) {
        auto copy = std::make_unique<TListParameter>(l->Name);
        copy->List.Assign(l->List);
        return copy;
    }
    return nullptr;
}

void TParameterList::Assign(const TParameterList& source) {
    // Without this, Clear would destroy the items about to be copied.
    if (&source == this) return;
    Clear();
    for (const auto& item : source.Items)
        if (auto copy = CloneParameter(*item)) Add(std::move(copy));
}

namespace {

// Items by name ignoring case; the n-th item of a name is keyed apart from
// the others of that name, so that duplicates match in order.
struct TKeyedItems {
    // Keys in list order, which the map cannot give; the merge walks these.
    std::vector<std::string> keys;
    // Points into the source list without owning anything, so that list must outlive this object
    // and stay unchanged while it is used.
    std::unordered_map<std::string, const TParameter*> items;

    explicit TKeyedItems(const TParameterList& list) {
        std::unordered_map<std::string, int> seen;
        for (const auto& item : list.Items) {
            std::string folded = item->Name;
            for (char& c : folded)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            // Two items "Port" and "port" get the keys "port\n0" and "port\n1". A key is never
            // empty, which lets the merge use an empty string for "nothing placed yet".
            std::string key = folded + '\n' + std::to_string(seen[folded]++);
            keys.push_back(key);
            items.emplace(std::move(key), item.get());
        }
    }
    const TParameter* Find(const std::string& key) const {
        auto it = items.find(key);
        return it == items.end() ? nullptr : it->second;
    }
};

} // namespace

// The name goes in with its exact case, so a change of case alone counts as a change although the
// merge key stays the same.
std::string ParameterFingerprint(const TParameter& item) {
    std::ostringstream out;
    out << item.Name << '\0';
    try {
        item.WriteValue(out);
    } catch (const EParameterListError&) {
        // An item that cannot be serialised is marked with its own address, so it differs from its
        // counterpart in another list and the merge treats it as changed.
        out << "\x01" << static_cast<const void*>(&item);
    }
    return out.str();
}

// Three-way merge in which our edits win. An item we added or changed is taken from ours even if
// theirs changed or removed it, one we deleted stays deleted, and the rest follows theirs. With
// base A B C, ours A C D and theirs A' B C E, the first pass gives A' C E, and the second puts D
// after C: A' C D E.
void MergeParameterListChanges(const TParameterList& base, const TParameterList& ours,
                               const TParameterList& theirs, TParameterList& merged) {
    const TKeyedItems b(base), o(ours), t(theirs);
    std::unordered_set<std::string> changedKeys;
    for (const auto& key : o.keys) {
        const TParameter* before = b.Find(key);
        if (!before || ParameterFingerprint(*before) != ParameterFingerprint(*o.Find(key)))
            changedKeys.insert(key);
    }
    auto changed = [&](const std::string& key) { return changedKeys.count(key) != 0; };
    auto deleted = [&](const std::string& key) { return b.Find(key) && !o.Find(key); };
    std::vector<std::string> keptInBase, keptInOurs;
    for (const auto& key : b.keys)
        if (o.Find(key)) keptInBase.push_back(key);
    for (const auto& key : o.keys)
        if (b.Find(key)) keptInOurs.push_back(key);
    // Only the items present in both base and ours are compared, so additions and deletions do not
    // count as a reordering. If we did reorder, our order leads; otherwise theirs does.
    const bool reordered = keptInBase != keptInOurs;

    std::vector<std::pair<std::string, const TParameter*>> result;
    const TKeyedItems& first = reordered ? o : t;
    // With our order leading, an unchanged item that theirs removed is not found in t and drops
    // out here.
    for (const auto& key : first.keys) {
        if (changed(key))
            result.emplace_back(key, o.Find(key));
        else if (const TParameter* item = t.Find(key); item && !deleted(key))
            result.emplace_back(key, item);
    }
    // Then what only the other side holds (items added here, or added there),
    // each after the item it follows on that side, so that a renamed or added
    // item keeps its place.
    const TKeyedItems& second = reordered ? t : o;
    auto placed = [&](const std::string& key) {
        return std::find_if(result.begin(), result.end(), [&](const auto& r) { return r.first == key; });
    };
    std::string previous; // the last item of that side already placed
    for (const auto& key : second.keys) {
        // When our order leads, this picks what theirs added: base A B, ours B A and theirs A X B
        // start as B A, and X goes in after A to give B A X.
        const bool wanted = reordered ? !deleted(key) && !changed(key) : changed(key);
        if (wanted && placed(key) == result.end())
            result.insert(previous.empty() ? result.begin() : placed(previous) + 1, {key, second.Find(key)});
        // Items that were already placed also move the anchor forward; one that was dropped leaves
        // it at the last item that is present.
        if (placed(key) != result.end()) previous = key;
    }
    TParameterList copies;
    for (const auto& r : result)
        if (auto copy = CloneParameter(*r.second)) copies.Add(std::move(copy));
    // Cleared only after the copies are complete, because merged may be one of the three input
    // lists, whose items the maps and result still point to.
    merged.Clear();
    for (auto& item : copies.Items)
        merged.Items.push_back(std::move(item));
}

TParameter* TParameterList::GetItem(int32_t index) const {
    if (index < 0 || index >= Count())
        throw EParameterListError("List index out of bounds (" + std::to_string(index) + ")");
    return Items[static_cast<size_t>(index)].get();
}

// Takes ownership and returns the new item's index. Null is refused because the other methods
// dereference items without testing them.
int32_t TParameterList::Add(std::unique_ptr<TParameter> item) {
    if (!item) throw EParameterListError("Cannot add a nil parameter");
    Items.push_back(std::move(item));
    return Count() - 1;
}

void TParameterList::Insert(int32_t index, std::unique_ptr<TParameter> item) {
    if (!item) throw EParameterListError("Cannot add a nil parameter");
    // An index equal to Count() is allowed and appends.
    if (index < 0 || index > Count())
        throw EParameterListError("List index out of bounds (" + std::to_string(index) + ")");
    Items.insert(Items.begin() + index, std::move(item));
}

void TParameterList::Delete(int32_t index) {
    // Called only for its range check, which throws before erase could receive an invalid
    // iterator.
    GetItem(index);
    Items.erase(Items.begin() + index);
}

int32_t TParameterList::IndexOfName(const std::string& name) const {
    for (size_t i = 0; i < Items.size(); ++i)
        if (SameNameIgnoringCase(Items[i]->Name, name)) return static_cast<int32_t>(i);
    return -1;
}

int32_t TParameterList::GetInteger(const std::string& name) const {
    return GetIntegerDef(name, 0);
}

std::string TParameterList::GetString(const std::string& name) const {
    return GetStringDef(name, {});
}

std::u16string TParameterList::GetWideString(const std::string& name) const {
    auto* w = FindOfKind<TWideStringParameter>(*this, name);
    return w ? w->Value : std::u16string();
}

// The pointer refers to the list inside the item, which keeps ownership; it dangles once that item
// is deleted or the list is cleared. Null means the name is absent or its first item has another
// kind.
TParameterList* TParameterList::GetList(const std::string& name) const {
    auto* l = FindOfKind<TListParameter>(*this, name);
    return l ? &l->List : nullptr;
}

int32_t TParameterList::GetIntegerDef(const std::string& name, int32_t def) const {
    auto* v = FindOfKind<TValueParameter>(*this, name);
    return v ? v->Value : def;
}

std::string TParameterList::GetStringDef(const std::string& name, const std::string& def) const {
    auto* s = FindOfKind<TStringParameter>(*this, name);
    return s ? s->Value : def;
}

// An existing integer keeps its position and the spelling of its name. An item of another kind is
// removed, and the new one goes to the end of the list.
void TParameterList::SetInteger(const std::string& name, int32_t value) {
    if (auto* v = TakeOrRemove<TValueParameter>(*this, name))
        v->Value = value;
    else
        Add(std::make_unique<TValueParameter>(name, value));
}

void TParameterList::SetString(const std::string& name, const std::string& value) {
    if (auto* s = TakeOrRemove<TStringParameter>(*this, name))
        s->Value = value;
    else
        Add(std::make_unique<TStringParameter>(name, value));
}

void TParameterList::LoadFromStream(std::istream& stream) {
    // Asks for the stream's size once up front, so that even small false lengths are refused
    // before reading when the stream can tell its end.
    TBoundedReader in(stream, TBoundedReader::bEager);
    ReadItems(*this, in, 0);
}

void TParameterList::SaveToStream(std::ostream& stream) const {
    // Text lengths are not covered by this check; PayloadLength catches those while the buffer is
    // being filled, which still comes before the stream is touched.
    CheckWritable(*this, 0);
    // Built whole first, so that a failure part-way leaves the stream untouched.
    std::ostringstream buffer;
    WriteItems(*this, buffer);
    const std::string& bytes = buffer.str();
    WriteBytes(stream, bytes.data(), bytes.size());
}

// ---- stream primitives

namespace {
// Makes a fresh lazy reader per call. A number is far smaller than one chunk, so this does not
// seek, and a short read raises the syntax error.
template <typename T> T ReadOne(std::istream& stream) {
    return TBoundedReader(stream, TBoundedReader::bLazy).ReadLE<T>();
}
} // namespace

uint8_t ReadStreamByte(std::istream& stream) {
    return ReadOne<uint8_t>(stream);
}
int16_t ReadStreamSmallInt(std::istream& stream) {
    return ReadOne<int16_t>(stream);
}
uint16_t ReadStreamWord(std::istream& stream) {
    return ReadOne<uint16_t>(stream);
}
int32_t ReadStreamLongInt(std::istream& stream) {
    return ReadOne<int32_t>(stream);
}
uint32_t ReadStreamLongWord(std::istream& stream) {
    return ReadOne<uint32_t>(stream);
}
int64_t ReadStreamInt64(std::istream& stream) {
    return ReadOne<int64_t>(stream);
}

std::string ReadStreamShortString(std::istream& stream) {
    TBoundedReader in(stream, TBoundedReader::bLazy);
    return in.ReadText(in.ReadLE<uint8_t>());
}

// Reads a 16-bit length, or a 32-bit one after the escape. Plain lengths from 32768 to 65534 are
// accepted too, although WriteStreamLongString uses the escape for those.
std::string ReadStreamLongString(std::istream& stream) {
    TBoundedReader in(stream, TBoundedReader::bLazy);
    uint64_t length = in.ReadLE<uint16_t>();
    if (length == kLongStringEscape) length = in.ReadLE<uint32_t>();
    return in.ReadText(length);
}

void WriteStreamByte(std::ostream& stream, uint8_t value) {
    WriteLE(stream, value);
}
void WriteStreamSmallInt(std::ostream& stream, int16_t value) {
    WriteLE(stream, value);
}
void WriteStreamWord(std::ostream& stream, uint16_t value) {
    WriteLE(stream, value);
}
void WriteStreamLongInt(std::ostream& stream, int32_t value) {
    WriteLE(stream, value);
}
void WriteStreamLongWord(std::ostream& stream, uint32_t value) {
    WriteLE(stream, value);
}
void WriteStreamInt64(std::ostream& stream, int64_t value) {
    WriteLE(stream, value);
}

void WriteStreamShortString(std::ostream& stream, const std::string& text) {
    // Tested before the length byte goes out, so a refused text leaves nothing in the stream.
    if (text.size() > 255) RaiseSyntaxError();
    WriteStreamByte(stream, static_cast<uint8_t>(text.size()));
    WriteBytes(stream, text.data(), text.size());
}

void WriteStreamLongString(std::ostream& stream, const std::string& text) {
    if (text.size() <= kMaxShortLongString) {
        WriteStreamWord(stream, static_cast<uint16_t>(text.size()));
    } else {
        // Worked out before the escape is written, so a text that is too long throws with the
        // stream unchanged. A text of 40000 bytes starts with FF FF 40 9C 00 00.
        uint32_t length = PayloadLength(text.size());
        WriteStreamWord(stream, kLongStringEscape);
        WriteStreamLongWord(stream, length);
    }
    WriteBytes(stream, text.data(), text.size());
}
