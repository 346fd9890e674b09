/*
 * Keeps file-based settings in memory as an image parsed from the file plus a queue of changes not
 * yet written, and supplies the guards, the factory, the text codecs and the file helpers. Acquire
 * enters the thread lock and, for the outermost holder, loads a file whose stamp changed; Change
 * edits the image and queues the edit; Release saves when the last hold ends. A save takes the
 * file's lock, loads again if needed, replays the queue and writes, so the thread lock is always
 * entered before the file lock.
 */
#include "zvSettings.h"

#include "zvAtomicFile.h"
#include "zvFileLock.h"
#include "zvIniSettings.h"
#include "zvLog.h"
#include "zvRegSettings.h"
#include "zvUtils.h"
#include "zvXMLSettings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns the store of the run; GlobalSettings is a plain pointer to the same object and has to be
// set and cleared together with it.
std::unique_ptr<TZVSettings> globalStore;
std::atomic<bool> settingsErrorReported{false};

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bounds test comes first, so an index past the end is allowed, as after a trailing %.
bool HexPairAt(std::string_view text, size_t i) {
    return i + 1 < text.size() && HexDigitValue(text[i]) >= 0 && HexDigitValue(text[i + 1]) >= 0;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

const char kHexDigits[] = "0123456789ABCDEF";

// Length of the well-formed UTF-8 character at text[i] that an XML document
// may hold; 0 when the byte there starts none. U+FFFE and U+FFFF are
// well-formed but no XML character.
size_t XmlCharacterLength(std::string_view text, size_t i) {
    char32_t c;
    const size_t n = DecodeUtf8(text, i, c);
    return n == 0 || c == 0xFFFE || c == 0xFFFF ? 0 : n;
}

} // namespace

TZVSettings* GlobalSettings = nullptr;

TSettingsKeyGuard::TSettingsKeyGuard(TZVSettings& store, const std::string& keyPath) : store_(store) {
    store_.OpenKey(keyPath);
}

// Runs during unwinding too, where an escaping exception would end the program. That is why even a
// failure of the error report itself is swallowed.
TSettingsKeyGuard::~TSettingsKeyGuard() {
    if (!open_) return;
    try {
        store_.CloseKey();
    } catch (const std::exception& e) {
        try {
            ReportSettingsError(e);
        } catch (...) {
        }
    } catch (...) {
    }
}

void TSettingsKeyGuard::Close() {
    if (!open_) return;
    // Cleared before the call: CloseKey leaves the lock even when it throws, so the destructor
    // must not close a second time.
    open_ = false;
    store_.CloseKey();
}

TSettingsBatchGuard::TSettingsBatchGuard(TZVSettings& store) : store_(store) {
    store_.BeginUpdate();
}

TSettingsBatchGuard::~TSettingsBatchGuard() {
    if (!open_) return;
    try {
        store_.EndUpdate();
    } catch (const std::exception& e) {
        try {
            ReportSettingsError(e);
        } catch (...) {
        }
    } catch (...) {
    }
}

void TSettingsBatchGuard::End() {
    if (!open_) return;
    // As in Close of the key guard, a throwing EndUpdate must not be repeated by the destructor.
    open_ = false;
    store_.EndUpdate();
}

std::unique_ptr<TZVSettings> CreateSettingsStore(int kind, const std::string& location) {
    switch (kind) {
    case ssNone:
        throw ESettingsError("Unable to create settings handler");
    case ssIni:
        return std::make_unique<TZVIniSettings>(location);
    case ssRegistry:
        return std::make_unique<TZVRegSettings>(location);
    case ssXML:
        return std::make_unique<TZVXMLSettings>(location);
    default:
        return nullptr;
    }
}

// The new store is built first, so when creation throws the old store stays in use. An unknown
// kind does replace it, with nullptr.
TZVSettings* InitGlobalSettings(int kind, const std::string& location) {
    auto store = CreateSettingsStore(kind, location);
    globalStore = std::move(store);
    GlobalSettings = globalStore.get();
    return GlobalSettings;
}

void FreeGlobalSettings() {
    GlobalSettings = nullptr;
    globalStore.reset();
}

TZVFileSettings::TZVFileSettings(const std::string& fileName)
    : fileName_(fileName), readOnly_(SettingsFileIsReadOnly(fileName)) {}

void TZVFileSettings::Acquire() {
    lock_.Enter();
    // Nested holds work on the image as it is; loading here would replace it under the outer
    // holder.
    if (depth_ == 0) {
        try {
            Load();
        } catch (...) {
            lock_.Leave();
            throw;
        }
    }
    ++depth_;
}

void TZVFileSettings::Release() {
    // The count drops before saving, so a failed save still leaves the store unheld and the next
    // Acquire starts afresh.
    if (--depth_ > 0) {
        lock_.Leave();
        return;
    }
    try {
        Save();
    } catch (...) {
        lock_.Leave();
        throw;
    }
    lock_.Leave();
}

void TZVFileSettings::Change(TSettingsChange change) {
    if (readOnly_) return;
    // Applied before it is queued: a change that ApplyChange refuses by throwing is never
    // replayed.
    ApplyChange(change);
    pending_.push_back(std::move(change));
}

void TZVFileSettings::Load() {
    // Taken before the file is read. If the file is replaced in between, the older stamp no longer
    // matches and the next Load reads again.
    TSettingsFileStamp stamp = SettingsFileStampOf(fileName_);
    if (loaded_ && stamp == stamp_) return;
    // Stays false when reading or parsing throws, so a half-built image is not taken for a loaded
    // one.
    loaded_ = false;
    std::string text;
    if (stamp.exists && stamp.size > 0) ReadSettingsFile(fileName_, text);
    ParseImage(text);
    loaded_ = true;
    stamp_ = stamp;
    // Changes not yet written stay changes of the newer file.
    for (const TSettingsChange& change : pending_)
        ApplyChange(change);
}

void TZVFileSettings::Save() {
    if (pending_.empty() || readOnly_) return;
    TFileLock lock(fileName_);
    SaveLocked();
}

void TZVFileSettings::SaveLocked() {
    // Another process may have written since Acquire; under the file's lock this brings in its
    // values and replays the queue over them.
    Load();
    WriteFileAtomically(fileName_, ImageText(), 0600);
    stamp_ = SettingsFileStampOf(fileName_);
    // Reached only after a successful write. When writing throws, the queue survives and a later
    // save tries again.
    pending_.clear();
}

void TZVFileSettings::Exclusive(const std::function<void()>& change) {
    TCriticalSectionGuard guard(lock_);
    // Inside a hold of this thread the image may not be read again under it.
    if (depth_ > 0 || readOnly_) {
        Acquire();
        try {
            change();
        } catch (...) {
            Release();
            throw;
        }
        Release();
        return;
    }
    // Writers replace the file under this lock: while it is held the file
    // read is the newest, and nothing lands between the read and the write.
    TFileLock fileLock(fileName_);
    Load();
    // Changes left over from an earlier failed save lie below this mark and survive a rollback.
    const size_t before = pending_.size();
    // Makes OpenKey and BeginUpdate inside change count as nested, so they neither load nor save,
    // and the file's lock is not taken twice.
    ++depth_;
    try {
        change();
    } catch (...) {
        --depth_;
        // All or nothing: the image goes back to the file and the changes before.
        pending_.resize(before);
        // The image still holds the undone edits while the stamp may match, so the reload has to
        // be forced.
        loaded_ = false;
        try {
            Load();
        } catch (...) {
        }
        throw;
    }
    --depth_;
    if (!pending_.empty()) SaveLocked();
}

// For stores without an own version. Nothing is undone here: if change throws, the guard's
// destructor still ends the batch.
void TZVSettings::Exclusive(const std::function<void()>& change) {
    TSettingsBatchGuard batch(*this);
    change();
    batch.End();
}

void ReportSettingsError(const std::exception& e) {
    // The exchange lets exactly one of several threads failing together show the box.
    if (settingsErrorReported.exchange(true)) return;
    ShowErrorBox("Error writing settings", e.what());
}

void ResetSettingsErrorReport() {
    settingsErrorReported = false;
}

std::string EscapeSettingsText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char c) {
        out += '%';
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 15];
    };
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // A % is escaped only where it could be read as an escape: "100%" stays, while "%41"
        // becomes "%2541", which unescapes to "%41" and not to "A".
        if (c < 32 || c == '"' || c == '<' || c == '>' || (c == '%' && HexPairAt(text, i + 1))) {
            escape(c);
            ++i;
        } else if (size_t n = XmlCharacterLength(text, i)) {
            // Well-formed UTF-8 is kept as it is; any other byte (a name in
            // another encoding) is escaped, so that the text fits any document.
            out.append(text, i, n);
            i += n;
        } else {
            escape(c);
            ++i;
        }
    }
    return out;
}

std::string UnescapeSettingsText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && HexPairAt(text, i + 1)) {
            out += char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            // Skips the two digits, so a decoded % is not examined again together with what
            // follows it.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool SameSettingsName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool TSettingsNameLess::operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared unsigned, so bytes from 0x80 up sort after ASCII whatever the sign of char. The
        // order must treat the same names as equal as SameSettingsName does.
        auto ca = static_cast<unsigned char>(LowerAscii(a[i]));
        auto cb = static_cast<unsigned char>(LowerAscii(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

std::string SettingsBinToHex(const void* data, size_t size) {
    auto bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 15];
    }
    return out;
}

std::string SettingsHexToBin(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    // A single digit left at the end is ignored: "4A6" gives the one byte 0x4A.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        if (!HexPairAt(text, i)) break;
        out += char(HexDigitValue(text[i]) * 16 + HexDigitValue(text[i + 1]));
    }
    return out;
}

bool ReadSettingsFile(const std::string& path, std::string& text) {
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing folder or a plain file in the folder's place counts as no file, not as an
        // error.
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throw EOSError("Cannot open file \"" + path + "\"", errno);
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EOSError("Error reading " + path, errno);
        }
        if (n == 0) break;
        // Checked before appending, so text never grows past the limit; a file of exactly the
        // limit is accepted.
        if (text.size() + size_t(n) > kMaxSettingsFileSize) throw ESettingsError("File too large: " + path);
        text.append(buf, size_t(n));
    }
    return true;
}

bool TSettingsFileStamp::operator==(const TSettingsFileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
}

TSettingsFileStamp SettingsFileStampOf(const std::string& path) {
    TSettingsFileStamp s;
    struct stat st {};
    // The result then has exists false and zeros, so two stamps of a missing file are equal and
    // Load does not parse again.
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    return s;
}

bool SettingsFileIsReadOnly(const std::string& path) {
    struct stat st {};
    // Looks at the permission bit instead of trying to write, so the answer holds for the
    // superuser as well.
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}
