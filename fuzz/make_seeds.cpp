// Writes the seed corpora of the fuzz targets with the program's own writers:
// a generated tree stored as snapshots with each combination of options,
// parameter lists in both forms, the settings stores and the registry hive
// after writing values of every type, the sessions and rules files in both
// forms, and a few scripts. Usage: fuzz_make_seeds <work folder> <corpus root>;
// each target's seeds go to <corpus root>/<target>.
#include "entAbArchiveContainer.h"
#include "entFactory.h"
#include "entSnapshot.h"
#include "lmTestWriters.h"
#include "opSnapshot.h"
#include "ruleManager.h"
#include "sesSessions.h"
#include "zvParamList.h"
#include "zvParamListXML.h"
#include "zvRegistry.h"
#include "zvClasses.h"
#include "zvSettings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Set once by main from its second argument, before a writer runs. Seed, SeedFile and Snapshots
// build their output paths from it.
fs::path gCorpus;

// Makes the target's folder on demand and truncates an existing file, so a rerun replaces a seed
// of the same name. The stream is a temporary, closed at the end of the statement. Bytes may hold
// NULs, as they go out by the string's length.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(gCorpus / target);
    std::ofstream(gCorpus / target / name, std::ios::binary | std::ios::trunc) << bytes;
}

// Keeps the file's own name in the corpus. Without overwrite_existing, copy_file would raise an
// error on a second run over the same corpus.
void SeedFile(const std::string& target, const fs::path& file) {
    fs::create_directories(gCorpus / target);
    fs::copy_file(file, gCorpus / target / file.filename(), fs::copy_options::overwrite_existing);
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Builds the tree on disk, opens it through the entry factory and saves it once per option set.
// Returns false at the first failure and leaves the seeds already written in place.
bool Snapshots(const fs::path& work) {
    const fs::path tree = work / "tree";
    const char* files[] = {"a.txt",        "sub/b.bin",
                           "sub/deeper/c", "sub/deeper/very long name with spaces.txt",
                           ".hidden",      "x/y/z/w.dat"};
    int n = 0;
    for (const char* f : files) {
        fs::create_directories((tree / f).parent_path());
        // Each file gets its own size: n is raised first, so the six files hold 37, 74, 111, 148,
        // 185 and 222 bytes.
        std::ofstream(tree / f, std::ios::binary) << std::string(static_cast<size_t>(++n * 37), 'q');
    }
    // A folder with nothing in it, which the loop above can't make, as it creates only the parents
    // of files.
    fs::create_directories(tree / "empty");
    TEntry* root = FactoryOpenPath(tree.string());
    if (!root || !root->IsContainer()) return false;
    // The position in this array gives the file name, seed0.zvss to seed5.zvss, so a new set
    // belongs at the end if the existing names are to keep their meaning. The last two sets leave
    // out soSubfolders.
    const TSnapshotOptions sets[] = {soSubfolders,
                                     soSubfolders | soDeflate,
                                     soSubfolders | soStoreCRCs | soStoreRootPath,
                                     soSubfolders | soStoreCRCs | soStoreRootPath | soDeflate,
                                     soStoreRootPath,
                                     soNone};
    int i = 0;
    // SaveSnapshotFile is given a path inside the corpus and doesn't go through Seed, so the
    // folder has to be made here.
    fs::create_directories(gCorpus / "snapshot");
    for (TSnapshotOptions options : sets) {
        const std::string path = (gCorpus / "snapshot" / ("seed" + std::to_string(i++) + ".zvss")).string();
        if (!SaveSnapshotFile(path, root->AsContainer(), options)) return false;
    }
    return true;
}

// A zip written by the program's own zip writer, behind the byte that picks ".zip".
bool Archives(const fs::path& work) {
    const fs::path zip = work / "seed.zip";
    // Leaves a zip of zero bytes, also when an earlier run left a full one, so that the factory
    // has a file to open at this path.
    std::ofstream(zip, std::ios::binary | std::ios::trunc);
    std::ofstream(work / "member.txt", std::ios::binary) << "member content\n";
    auto* archive = dynamic_cast<TAbArchiveContainer*>(FactoryOpenPath(zip.string()));
    TEntry* member = FactoryOpenPath((work / "member.txt").string());
    // The cast gives null both when the factory returns nothing and when it returns an entry of
    // another class, so one test covers both.
    if (!archive || !member) return false;
    try {
        archive->BeginFileOp(2);
        TEntry* copied = archive->CopyEntryIn(member, archive);
        // The entry handed back for the copy isn't needed here; it may be null, hence the test
        // before Release.
        if (copied) copied->Release();
        archive->EndFileOp();
    } catch (const std::exception&) {
        return false;
    }
    // Read only after EndFileOp has returned, so the seed holds the archive as the finished
    // operation left it.
    std::ifstream in(zip, std::ios::binary);
    // The count-and-character constructor is needed for the zero selector: a "\0" literal would be
    // taken as a C string and add no byte at all.
    Seed("archive", "seed.zip", std::string(1, '\0') + std::string(std::istreambuf_iterator<char>(in), {}));
    return true;
}

void ParameterLists() {
    TParameterList list;
    list.SetInteger("Count", 42);
    // The name mixes a two-byte UTF-8 letter with an ampersand, angle brackets and quotes, which
    // the XML form has to escape.
    list.SetString("Name", "caf\xC3\xA9 & <tags> \"quoted\"");
    list.Add(std::make_unique<TWideStringParameter>("Wide", u"wide text"));
    // Lists are built from the inside out: each one is filled before std::move gives it to its
    // parent, because the local pointer is null afterwards. Leaf ends up three lists deep.
    auto sub = std::make_unique<TListParameter>("Nested");
    sub->List.SetInteger("Depth", 1);
    auto deeper = std::make_unique<TListParameter>("Deeper");
    deeper->List.SetString("Leaf", std::string(300, 'x'));
    sub->List.Add(std::move(deeper));
    list.Add(std::move(sub));
    std::ostringstream binary;
    list.SaveToStream(binary);
    Seed("paramlist_binary", "sample.bin", binary.str());
    // The binary list target gets the bare list, so the data file header is cut off. Rules does
    // the same with its saved file.
    Seed("paramlist_binary", "default-rules.bin", DefaultRulesData().substr(DataFileHeaderSize));
    for (const char* path : {"zv_settings\\rules", "zv_settings\\sessions"}) {
        std::ostringstream xml;
        SaveParameterListXML(list, xml, path);
        // Skips the 12 characters of "zv_settings" and its backslash, so the names become
        // sample-rules.xml and sample-sessions.xml.
        Seed("paramlist_xml", std::string("sample-") + (path + 12) + ".xml", xml.str());
    }
}

// Values of every type under a few keys; open(path) opens a key, creating it.
template <typename Store, typename Open>
void WriteSampleSettings(Store& store, const std::string& base, Open&& open) {
    // Each key is opened by its full path from base and closed before the next one, so no open
    // depends on the key before it.
    open(base + "\\Preferences");
    store.WriteString("Editor", "/usr/bin/editor --wait \"%1\"");
    store.WriteInteger("Tolerance", -2);
    store.WriteBool("ShowHidden", true);
    // The first byte is zero and the last two are above 127, so the value survives only if it's
    // handled by its length, here 5, and not as text.
    const unsigned char bytes[] = {0, 1, 2, 0xFE, 0xFF};
    store.WriteBinaryData("Layout", bytes, sizeof bytes);
    store.CloseKey();
    open(base + "\\Preferences\\Colors");
    store.WriteInteger("Different", 0xFF0000);
    store.WriteString("Font", "Mono; 10");
    store.CloseKey();
    open(base + "\\Recent Folders");
    store.WriteString("Left0", "/home/user/left side");
    store.WriteString("Left1", "ftp://user@host/dir");
    store.CloseKey();
}

void SettingsStores(const fs::path& work) {
    const struct {
        int kind;
        const char* file;
        const char* target;
    } stores[] = {{ssIni, "ZV2.ini", "settings_ini"}, {ssXML, "ZV2.xml", "settings_xml"}};
    for (const auto& s : stores) {
        const std::string file = (work / s.file).string();
        {
            // The store lives only inside this block. Whatever it still writes on destruction is
            // in the file before SeedFile copies it.
            std::unique_ptr<TZVSettings> store = CreateSettingsStore(s.kind, file);
            WriteSampleSettings(*store, "Zorvane", [&](const std::string& path) { store->OpenKey(path); });
        }
        SeedFile(s.target, file);
    }
    {
        // The registry is scoped like the stores above, so it is gone before its hive file is
        // copied. Its OpenKey takes a second argument, which is why WriteSampleSettings is handed
        // the opening step as a callable.
        TZVRegistry registry(HKEY_CURRENT_USER);
        WriteSampleSettings(registry, "\\Software\\Tresswick Software\\Zorvane",
                            [&](const std::string& path) { registry.OpenKey(path, true); });
    }
    SeedFile("registry", RegistryHiveFile(HKEY_CURRENT_USER));
}

void Sessions(const fs::path& work) {
    TSessionManager manager(true);
    // The same path that the binary save below writes: absent in a fresh work folder, present on a
    // rerun.
    manager.LoadFromFile((work / "Session.zvse").string());
    TSession session(&manager);
    session.SetName("Nightly");
    session.LeftFolder = "/home/user/left";
    session.RightFolder = "/home/user/right side";
    session.Save(false);
    // One session object serves for both entries. The lock is set only after Nightly has been
    // saved, so it applies to Locked and to the default saved after it.
    session.SetName("Locked");
    session.SetLocked(true);
    session.Save(false);
    session.SaveAsDefault();
    // Both forms are saved from one manager, so the two seeds describe the same sessions.
    manager.SaveToFile((work / "Session.zvse").string(), sfBinary);
    manager.SaveToFile((work / "Sessions.xml").string(), sfXML);
    SeedFile("sessions", work / "Session.zvse");
    SeedFile("sessions", work / "Sessions.xml");
}

void Rules(const fs::path& work) {
    TRulesManager manager;
    // The name must stay absent from the work folder, since the seeds rely on the load finding no
    // file.
    manager.LoadFromFile((work / "no-rules-here.zvse").string()); // the built-in rules
    manager.SaveToFile((work / "Rules.zvse").string(), rfBinary);
    manager.SaveToFile((work / "Rules.xml").string(), rfXML);
    SeedFile("rules", work / "Rules.zvse");
    SeedFile("rules", work / "Rules.xml");
    // The rules files serve the parameter list targets too: the XML whole, the binary one without
    // its header.
    Seed("paramlist_xml", "Rules.xml", ReadAll(work / "Rules.xml"));
    Seed("paramlist_binary", "Rules.bin", ReadAll(work / "Rules.zvse").substr(DataFileHeaderSize));
}

void Scripts() {
    // This script ends its lines with CR LF and the next with LF alone, so both line ends are in
    // the corpus. The script target supplies %1 and %2 but not %3, so the output-to option meets
    // an absent argument.
    Seed("script", "compare.txt",
         "# Compare two folders and report\r\n"
         "log verbose \"%temp%/zv log.txt\"\r\n"
         "criteria timestamp:2sec size crc\r\n"
         "load \"%1\" \"%2\"\r\n"
         "filter \"*.cpp;*.h;-build\\\"\r\n"
         "expand all\r\n"
         "select newer.files orphan.left\r\n"
         "folder-report layout:side-by-side options:display-mismatches output-to:\"%3\" "
         "output-options:html-color\r\n");
    // Here %1 and %2 stand without quotes, and the script target's %1 holds a space. The touch
    // line uses a leap day, valid because 2024 is a leap year.
    Seed("script", "sync.txt",
         "option stop-on-error\n"
         "option confirm:yes-to-all\n"
         "load %1 %2\n"
         "sync update:lt->rt\n"
         "touch 2024-02-29 13:45:07 \"left/file name.txt\"\n"
         "attrib +r -h %1/readme\n"
         "copy lt->rt\n"
         "delete rt\n"
         "%date%_%time%_%fn_time%_%HOME%\n");
}

void Conversions() {
    // One form touches many value kinds: #39 puts a quote inside a string, and #1071 is a
    // character that doesn't fit in one byte.
    const std::string form = "object Form1: TForm1\r\n"
                             "  Caption = 'It'#39's'\r\n"
                             "  Lines.Strings = (\r\n    'a'\r\n    #1071)\r\n"
                             "  Data = {0001FF}\r\n"
                             "  Anchors = [akLeft, akTop]\r\n"
                             "  Columns = <\r\n    item [1]\r\n      Width = 64\r\n    end>\r\n"
                             "  R = 1.5\r\n  S = 2.5s\r\n  C = 1.25c\r\n  D = 3d\r\n"
                             "  inherited OK: TButton [0]\r\n  end\r\n"
                             "end\r\n";
    Seed("formfile", "form.txt", form);
    Seed("formfile", "form.bin", FormTextToResource(form, 0));
    Seed("formfile", "form-utf8.bin", FormTextToResource(form, ffUTF8Strings));
    // The stripper target takes its wrap width from the first byte modulo 80, so 0x20 gives 32 and
    // the RTF proper starts at the second byte.
    Seed("striprtf", "doc.rtf",
         std::string(1, '\x20') + "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\*\\generator x}\\b Hello\\b0\\par "
         "caf\\'e9\\tab\\ldblquote q\\rdblquote {\\pict\\bin4 abcd}\\{\\}\\\\ World}");
}

// Small pictures of every decoder, each behind the byte that picks it.
void Pictures(const fs::path& work) {
    const fs::path dir = work / "pictures";
    fs::create_directories(dir);
    // Reads a picture back from the work folder and puts the selector in front. The selectors must
    // match the decoder numbering of the target that reads them.
    const auto seed = [&](char selector, const std::string& name) {
        Seed("lumetta", name, std::string(1, selector) + ReadAll(dir / name));
    };
    const struct {
        const char* Name;
        TPngSpec Spec;
    } pngs[] = {{"rgb.png", {}},
                {"palette-trns.png", {PNG_COLOR_TYPE_PALETTE, 4, false, true}},
                {"grey16-interlaced.png", {PNG_COLOR_TYPE_GRAY, 16, true}},
                {"rgba.png", {PNG_COLOR_TYPE_RGB_ALPHA, 8}}};
    for (const auto& p : pngs) {
        // With odd sides, a row at 4 bits a pixel ends in half a byte: 9 pixels take 36 bits.
        WritePng((dir / p.Name).string(), 9, 7, p.Spec);
        seed(0, p.Name);
    }
    // Both 17 and 9 are one more than a multiple of 8, so the 8 by 8 blocks at the edges are only
    // partly filled.
    WriteJpeg((dir / "colour.jpg").string(), 17, 9, TJpegSpec{});
    seed(1, "colour.jpg");
    WriteJpeg((dir / "grey-progressive.jpg").string(), 9, 17, TJpegSpec{true, true});
    seed(1, "grey-progressive.jpg");
    const struct {
        const char* Name;
        TTiffSpec Spec;
    } tiffs[] = {{"lzw.tif", {COMPRESSION_LZW}},
                 {"deflate-palette.tif", {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_PALETTE, 4, 1}},
                 {"jpeg.tif", {COMPRESSION_JPEG, PHOTOMETRIC_YCBCR}},
                 {"tiled.tif", {COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, 8, 4, true}}};
    for (const auto& t : tiffs) {
        // Neither side is a multiple of 16, the step for TIFF tile sizes, so the tiled picture has
        // partly filled tiles at its edges.
        WriteTiff((dir / t.Name).string(), 20, 18, t.Spec);
        seed(2, t.Name);
    }
    const struct {
        const char* Name;
        TBmpSpec Spec;
    } bmps[] = {{"core.bmp", {12, 8}},     {"rle8.bmp", {40, 8, 1}},     {"rle4.bmp", {40, 4, 2}},
                {"565.bmp", {40, 16, 3}}, {"v5-top.bmp", {124, 32, 0, true}}};
    for (const auto& b : bmps) {
        WriteBmp((dir / b.Name).string(), 11, 6, b.Spec);
        seed(3, b.Name);
    }
    // One icon with two images. The size and depth in each entry repeat those given to MakeDib,
    // and the two must be changed together.
    WriteIco((dir / "icon.ico").string(), {{8, 8, 4, MakeDib(8, 8, TBmpSpec{40, 4}, true)},
                                           {16, 16, 32, MakeDib(16, 16, TBmpSpec{40, 32}, true)}});
    seed(4, "icon.ico");
    WriteTga((dir / "rle.tga").string(), 10, 7, TTgaSpec{10, 32});
    seed(6, "rle.tga");
    WriteTga((dir / "mapped.tga").string(), 10, 7, TTgaSpec{9, 8, true});
    seed(6, "mapped.tga");
    // From here on the selector is part of the data. The \x05 escape ends at the P, which is not a
    // hex digit.
    Seed("lumetta", "plain.ppm", "\x05P3\n# c\n2 2\n255\n1 2 3 4 5 6\n7 8 9 10 11 12\n");
    // A maximum above 255 means two bytes a sample, so 3 by 1 pixels need exactly the 6 bytes
    // added here.
    Seed("lumetta", "raw.pgm", std::string("\x05P5 3 1 65535\n") + std::string(6, '\x7f'));
    Seed("lumetta", "plain.pbm", "\x05P1 3 2 101 010");
    // PCX: 3 planes of 2 bytes a line, one run per line; SGI: 2 x 1 RGB, run-length.
    std::string pcx(128, '\0');
    // The corners are inclusive: from 0 to 1 both ways is a picture of 2 by 2.
    pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[8] = 1, pcx[10] = 1, pcx[65] = 3, pcx[66] = 2;
    // A byte with its top two bits set is a run count: 0xC6 is 6 copies of the next byte, which
    // fills one line of 3 planes by 2 bytes. Two runs make the two lines.
    Seed("lumetta", "rgb.pcx", "\x07" + pcx + std::string("\xC6\x40\xC6\x80", 4));
    // 512 bytes of header plus two tables of three 4-byte entries: starts at 512, lengths at 524,
    // data from 536.
    std::string sgi(536, '\0'); // header, then the start and length tables
    sgi[0] = 0x01, sgi[1] = char(0xDA), sgi[2] = 1, sgi[3] = 1, sgi[5] = 3, sgi[7] = 2, sgi[9] = 1, sgi[11] = 3;
    for (int z = 0; z < 3; ++z) {
        // Numbers are big-endian, so the low half of an entry is its last two bytes. Channel 0
        // starts at 536, stored as 0x02 0x18, and channel 1 at 540, as 0x02 0x1C.
        sgi[512 + z * 4 + 2] = char((536 + z * 4) >> 8);
        sgi[512 + z * 4 + 3] = char((536 + z * 4) & 0xFF);
        sgi[524 + z * 4 + 3] = 4;
    }
    // Count 2 repeats 0x10 for both pixels, a zero ends the row and one more zero pads it to the 4
    // bytes in the length table. The explicit 4 keeps those zeros, at which a C string would stop.
    for (int z = 0; z < 3; ++z) sgi += std::string("\x02\x10\x00\x00", 4);
    Seed("lumetta", "rle.sgi", "\x08" + sgi);
}

} // namespace

// Returns 2 for a wrong number of arguments, 1 when the snapshot or archive seeds failed, and 0
// otherwise.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <work folder> <corpus root>\n", argv[0]);
        return 2;
    }
    const fs::path work = argv[1];
    gCorpus = argv[2];
    fs::create_directories(work);
    // Every hive the writers touch lives in the work folder.
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    SetMachineHiveFolder((work / "machine").string());
    // The factory must exist before its Instance is used to register the snapshot class, and
    // before Snapshots and Archives open paths through it.
    CreateEntryFactory();
    // Needed before Sessions creates a TSession, whose criteria use this lock.
    InitCriteriaLock();
    TEntryFactory::Instance()->RegisterClass(TSnapshotContainer::Class, fcFile);
    // Archives is skipped when Snapshots fails. The other writers run either way, and the failure
    // shows only in the exit code.
    const bool ok = Snapshots(work) && Archives(work);
    ParameterLists();
    SettingsStores(work);
    Sessions(work);
    Rules(work);
    Scripts();
    Conversions();
    Pictures(work);
    // Torn down last, when the sessions and managers local to the writers are already destroyed.
    DoneCriteriaLock();
    FreeEntryFactory();
    return ok ? 0 : 1;
}
