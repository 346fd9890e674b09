// libFuzzer target for the snapshot reader: any bytes as a snapshot file must
// list (perhaps partly) or fail with EContainerError; never crash, hang or leak.
#include "entFactory.h"
#include "entSnapshot.h"
#include "fuzz_support.h"
#include "zvListingWalk.h"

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
        WalkListing(snap);
    } catch (const EContainerError&) {
        // A bound of the reader: the clear error a hostile file gets.
    }
    (void)snap->ReadHeader();
    return 0;
}
