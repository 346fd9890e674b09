// libFuzzer target for the snapshot reader: any bytes as a snapshot file must
// list (perhaps partly) or fail with EContainerError; never crash, hang or leak.
#include "entFactory.h"
#include "entSnapshot.h"
#include "fuzz_support.h"

#include <cstdint>
#include <string>

namespace {

struct TFuzzSetup {
    fuzzsupport::TFuzzFolder folder;
    TFuzzSetup() {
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
        (void)e->GetModifiedTime();
        (void)e->GetFullPath();
        if (!e->IsContainer()) continue;
        // A file that opens as an archive has no content here: its listing
        // fails, and the walk goes on with the children still held.
        try {
            Walk(e->AsContainer());
        } catch (const EContainerError&) {
        }
    }
    ReleaseEntries(children);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzSetup setup;
    const std::string file = setup.folder.Put("input.zvss", data, size);
    auto* snap = dynamic_cast<TSnapshotContainer*>(FactoryOpenPath(file));
    if (!snap) std::abort();
    TEntryRef hold(snap);
    // Read this input, not the tree of the previous one.
    snap->SetCacheFlags(cfChildren, false);
    try {
        Walk(snap);
    } catch (const EContainerError&) {
        // A bound of the reader: the clear error a hostile file gets.
    }
    (void)snap->ReadHeader();
    return 0;
}
