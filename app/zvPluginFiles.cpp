// File services for plug-ins: names are resolved through the entry factory,
// so a plug-in reads and writes whatever storage the host can open. A handle
// is the host's stream; the plug-in owns it until CloseFile.
#include "zvPlugin.h"

#include "entEntries.h"
#include "zvFileAPI.h"

#include <limits>

namespace {

// What a plug-in's handle points to. Writing is kept because SvcCloseFile must commit written
// streams and leave read ones alone.
struct THostFile {
    std::unique_ptr<TStream> Stream;
    bool Writing = false;
};

THostFile* FileOf(void* handle) {
    return static_cast<THostFile*>(handle);
}

// Returns -1 for success and 0 for failure. Like the other services it catches everything, because
// an exception leaving a noexcept function would end the program.
int32_t SvcGetFileInfo(const char* name, TPluginFileInfoRec* info) noexcept {
    try {
        if (!name || !info) return 0;
        TEntry* entry = FactoryOpenPath(name);
        if (!entry) return 0;
        TEntryRef ref(entry);
        RefreshEntry(entry);
        const FILETIME modified = entry->GetModifiedTime();
        info->FileSize = entry->GetSize();
        info->ModifiedLow = modified.dwLowDateTime;
        info->ModifiedHigh = modified.dwHighDateTime;
        info->Attributes = entry->GetAttributes();
        return -1;
    } catch (...) {
        return 0;
    }
}

void* SvcOpenFile(const char* name, uint16_t mode) noexcept {
    try {
        if (!name) return nullptr;
        TEntry* entry = nullptr;
        if (mode == ZV_HFO_CREATE) {
            // The out value is cleared on failure, so the null test below covers both ways of
            // opening.
            if (!FactoryOpenPathEx(name, ekFile, efoCreateMissing, entry)) entry = nullptr;
        } else {
            entry = FactoryOpenPath(name);
        }
        if (!entry) return nullptr;
        TEntryRef ref(entry);
        // An entry that counts as both file and folder is refused too; only a plain file is
        // opened.
        if (!(entry->GetKind() & ekFile) || (entry->GetKind() & ekFolder)) return nullptr;
        auto file = std::make_unique<THostFile>();
        // Any mode other than ZV_HFO_READ opens for writing, including values that have no name
        // here.
        file->Writing = mode != ZV_HFO_READ;
        file->Stream = file->Writing ? entry->OpenWrite() : entry->OpenRead();
        if (!file->Stream) return nullptr;
        // From here the plug-in owns the object, and SvcCloseFile takes it back.
        return file.release();
    } catch (...) {
        return nullptr;
    }
}

int32_t SvcGetFileSize(void* handle) noexcept {
    try {
        if (!handle) return 0;
        // Only the low 32 bits are kept. A size of 3221225472 (3 GiB) comes out as -1073741824,
        // which read as unsigned is the right value again.
        return static_cast<int32_t>(static_cast<uint32_t>(FileOf(handle)->Stream->GetSize()));
    } catch (...) {
        return 0;
    }
}

int32_t SvcSeekFile(void* handle, int32_t offset, uint16_t origin) noexcept {
    try {
        if (!handle) return 0;
        TSeekOrigin from;
        switch (origin) {
        case ZV_HSO_BEGINNING:
            from = TSeekOrigin::soBeginning;
            break;
        case ZV_HSO_CURRENT:
            from = TSeekOrigin::soCurrent;
            break;
        case ZV_HSO_END:
            from = TSeekOrigin::soEnd;
            break;
        default:
            return 0;
        }
        // The position is cut to 32 bits as well. A result of 0 can be the start of the file, a
        // null handle, an unknown origin or an exception.
        return static_cast<int32_t>(FileOf(handle)->Stream->Seek(offset, from));
    } catch (...) {
        return 0;
    }
}

int32_t SvcReadFile(void* handle, void* buffer, int32_t count) noexcept {
    try {
        // A count of zero or less returns 0 without touching the stream.
        if (!handle || !buffer || count <= 0) return 0;
        return FileOf(handle)->Stream->Read(buffer, count);
    } catch (...) {
        return 0;
    }
}

int32_t SvcWriteFile(void* handle, const void* buffer, int32_t count) noexcept {
    try {
        if (!handle || !buffer || count <= 0) return 0;
        return FileOf(handle)->Stream->Write(buffer, count);
    } catch (...) {
        return 0;
    }
}

void SvcCloseFile(void* handle) noexcept {
    // Takes ownership back, so the stream is freed on every way out, even when the commit throws.
    // The handle must not be used afterwards; a null one does nothing.
    std::unique_ptr<THostFile> file(FileOf(handle));
    if (!file) return;
    try {
        // What was written reaches the entry only here.
        if (file->Writing) CommitStream(*file->Stream);
    } catch (...) {
    }
}

} // namespace

void FillFileServices(TFileServicesRec& rec) {
    // HostQuery offers the record once Version is not zero.
    rec.Version = ZV_HOST_INTERFACE_VERSION;
    rec.Size = sizeof(rec);
    rec.GetFileInfo = SvcGetFileInfo;
    rec.OpenFile = SvcOpenFile;
    rec.GetSize = SvcGetFileSize;
    rec.Seek = SvcSeekFile;
    rec.Read = SvcReadFile;
    rec.Write = SvcWriteFile;
    rec.CloseFile = SvcCloseFile;
}
