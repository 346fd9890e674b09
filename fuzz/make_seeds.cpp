// Writes the seed corpus of the snapshot fuzzer with the real writer: a
// generated tree stored with each combination of the writer's options.
#include "entFactory.h"
#include "entSnapshot.h"
#include "opSnapshot.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <work folder> <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path tree = fs::path(argv[1]) / "tree";
    const fs::path corpus = argv[2];
    fs::create_directories(corpus);
    const char* files[] = {"a.txt",        "sub/b.bin",
                           "sub/deeper/c", "sub/deeper/very long name with spaces.txt",
                           ".hidden",      "x/y/z/w.dat"};
    int n = 0;
    for (const char* f : files) {
        fs::create_directories((tree / f).parent_path());
        std::ofstream(tree / f, std::ios::binary) << std::string(static_cast<size_t>(++n * 37), 'q');
    }
    fs::create_directories(tree / "empty");
    CreateEntryFactory();
    TEntryFactory::Instance()->RegisterClass(TSnapshotContainer::Class, fcFile);
    TEntry* root = FactoryOpenPath(tree.string());
    if (!root || !root->IsContainer()) return 1;
    const TSnapshotOptions sets[] = {soSubfolders,
                                     soSubfolders | soDeflate,
                                     soSubfolders | soStoreCRCs | soStoreRootPath,
                                     soSubfolders | soStoreCRCs | soStoreRootPath | soDeflate,
                                     soStoreRootPath,
                                     soNone};
    int i = 0;
    for (TSnapshotOptions options : sets) {
        const std::string path = (corpus / ("seed" + std::to_string(i++) + ".zvss")).string();
        if (!SaveSnapshotFile(path, root->AsContainer(), options)) return 1;
    }
    FreeEntryFactory();
    return 0;
}
