// libFuzzer target for the archive reader: any bytes as a zip, self-extracting
// zip, tar, gzip or cabinet file must list and read (perhaps partly) or fail
// with an error of the program; never crash, hang, leak or write outside.
// The first byte of the input picks the kind by the file's extension.
#include "entAbArchiveContainer.h"
#include "entFactory.h"
#include "fuzz_support.h"

#include <cstdint>
#include <string>

namespace {

const char* const Names[] = {"input.zip", "input.exe", "input.tar", "input.tgz", "input.gz", "input.cab", "input.bin"};

struct TFuzzSetup {
    fuzzsupport::TFuzzFolder folder;
    TFuzzSetup() {
        SetEntryFactorySettingsSource([] {
            TEntryFactorySettings s;
            s.ArchiveMasks = "*.zip;*.exe;*.tar;*.tgz;*.gz;*.cab;*.bin";
            return s;
        });
        CreateEntryFactory();
    }
};

// Takes what it is given and forgets it: content is read, not kept.
class TSinkStream : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override { return count; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

void Walk(TContainer* c) {
    c->EnsureLoaded();
    TEntryList children = c->ReferencedChildren();
    for (TEntry* e : children) {
        (void)e->GetSize();
        (void)e->GetModifiedTime();
        (void)e->GetFullPath();
        try {
            (void)e->GetCRC();
            if (!e->IsContainer() || (e->GetKind() & ekFile)) {
                TSinkStream sink;
                e->Parent->CopyEntryContent(e, sink);
            }
        } catch (const EZVException&) {
            // A damaged member fails alone.
        }
        if (e->IsContainer() && !(e->GetKind() & ekFile)) Walk(e->AsContainer());
    }
    ReleaseEntries(children);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzSetup setup;
    if (size == 0) return 0;
    const std::string name = Names[data[0] % (sizeof(Names) / sizeof(Names[0]))];
    const std::string file = setup.folder.Put(name, data + 1, size - 1);
    auto* archive = dynamic_cast<TAbArchiveContainer*>(FactoryOpenPath(file));
    if (!archive) std::abort();
    TEntryRef hold(archive);
    try {
        Walk(archive);
    } catch (const EZVException&) {
        // Not an archive of that kind, or damaged before its first member.
    }
    // The next input is another file under the same name.
    TEntryFactory::Instance()->CloseAllRoots();
    return 0;
}
