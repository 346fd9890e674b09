// libFuzzer target for the snapshot reader: any bytes as a snapshot file
// must list or fail with EContainerError, never crash or leak.
// Not part of the default build; see the build notes of the filesystem layer.
#include "entFactory.h"
#include "entSnapshot.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct TFuzzSetup {
    std::string folder;
    std::string file;
    TFuzzSetup() {
        char pattern[] = "/tmp/zvfuzz-XXXXXX";
        folder = ::mkdtemp(pattern);
        file = folder + "/f.zvss";
        std::ofstream(file, std::ios::binary) << "";
        CreateEntryFactory();
        TEntryFactory::Instance()->RegisterClass(TSnapshotContainer::Class, fcFile);
    }
};

void Walk(TContainer* c) {
    c->EnsureLoaded();
    TEntryList children = c->ReferencedChildren();
    for (TEntry* e : children) {
        (void)e->GetSize();
        (void)e->GetCRC();
        (void)e->GetVersion();
        if (TContainer* sub = e->AsContainer()) Walk(sub);
    }
    ReleaseEntries(children);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzSetup setup;
    std::ofstream(setup.file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    auto* snap = dynamic_cast<TSnapshotContainer*>(FactoryOpenPath(setup.file));
    if (!snap) std::abort();
    TEntryRef hold(snap);
    snap->SetCacheFlags(cfChildren, false);
    try {
        Walk(snap);
    } catch (const EContainerError&) {
    }
    (void)snap->ReadHeader();
    return 0;
}
