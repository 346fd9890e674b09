// The setup scripts run as a new user runs them: the plug-in registration on
// a scratch home, with zv2 of the build answering quick comparisons after it,
// and the targets run.sh builds; the layout script on a scratch
// repository.
#include "zvDataFile.h"
#include "zvPluginApi.h"
#include "zvRunProgram.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <png.h>

#include <dlfcn.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Both folders come from macros the build defines, so the tests run the programs of this build and
// the scripts of the source tree.
const fs::path kBuild = ZV_BUILD_DIR;
const fs::path kScripts = fs::path(ZV_SOURCE_DIR) / "scripts";

// The bytes come back unchanged, so tests can compare whole files with ==. A file that cannot be
// opened reads as an empty string, just like an empty file.
std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Empty lines are dropped, so each entry holds at least one character.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// A 4 x 3 picture of distinct colours, as the pixels of row-major RGB.
std::vector<uint8_t> Pixels() {
    // The values wrap at 256: the first pixel is 0, 70, 140, and the last (i = 11) is 220, 290 -
    // 256 = 34, 360 - 256 = 104. Red runs from 0 to 220 without wrapping, which alone keeps the
    // twelve pixels distinct.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 12; ++i)
        for (int c = 0; c < 3; ++c)
            rgb.push_back(static_cast<uint8_t>(i * 20 + c * 70));
    return rgb;
}

// Returns void because ASSERT_TRUE may stand only in such a function. A failed write ends this
// helper, not the test that called it.
void WritePng(const fs::path& path, const std::vector<uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 3;
    image.format = PNG_FORMAT_RGB;
    // The row stride of 12 is 4 pixels of 3 bytes each. The 0 asks for no conversion to 8 bits,
    // and an RGB image needs no colour map.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 12, nullptr)) << image.message;
}

// A 24-bit bitmap file: rows bottom-up, blue-green-red, padded to 4 bytes.
void WriteBmp(const fs::path& path, const std::vector<uint8_t>& rgb) {
    // Rounds a row up to a multiple of 4: 12 bytes give (12 + 3) & ~3 = 12, so this width needs no
    // padding, while a width of 5 would turn 15 into 16. With 3 rows the data takes 36 bytes and
    // the file 90.
    const int w = 4, h = 3, stride = (w * 3 + 3) & ~3;
    const uint32_t dataSize = stride * h, fileSize = 54 + dataSize;
    std::string bytes;
    // The low byte goes first, and u32 sends its low half first, so the file is little-endian
    // whatever machine writes it.
    auto u16 = [&](uint16_t v) { bytes += char(v & 0xFF), bytes += char(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); };
    bytes += "BM";
    // The pixels start at 54: 14 bytes of file header, including the two letters, and the 40 bytes
    // of picture header that the next line writes. The sizes must agree with what is appended
    // below.
    u32(fileSize), u32(0), u32(54);
    u32(40), u32(w), u32(h), u16(1), u16(24), u32(0), u32(dataSize), u32(2835), u32(2835), u32(0), u32(0);
    // The positive height in the header tells readers that the bottom row comes first, so the loop
    // has to run downwards.
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rgb[(y * w + x) * 3];
            bytes += char(p[2]), bytes += char(p[1]), bytes += char(p[0]);
        }
        bytes.append(stride - w * 3, '\0');
    }
    // The temporary stream closes at the end of the statement, so the file is complete before
    // another program opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// File is the name that was asked about; the other three stay empty when the library gives no
// answer.
struct TPluginValues {
    std::string File, Name, RulesName, FileMasks;
};

// What the plug-in library itself says it handles.
TPluginValues AskPlugin(const std::string& file) {
    TPluginValues v{file, "", "", ""};
    void* module = ::dlopen((kBuild / file).c_str(), RTLD_NOW | RTLD_LOCAL);
    // ADD_FAILURE records the failure without leaving the function, which ASSERT could not do here
    // because a value is returned.
    if (!module) {
        ADD_FAILURE() << file << ": " << ::dlerror();
        return v;
    }
    auto info = reinterpret_cast<TGetZVPluginInfo>(::dlsym(module, "GetZVPluginInfo"));
    auto viewer = reinterpret_cast<TGetZVViewerInfo>(::dlsym(module, "GetZVViewerInfo"));
    // The order matters: both entry points are checked before either is called, and the version
    // range is put to the library before its first viewer record is asked for.
    if (!info || !viewer || !info(ZV_PLUGIN_VERSION_2_1, ZV_PLUGIN_VERSION_2_4) || !viewer(0)) {
        ADD_FAILURE() << file << " answers no viewer record";
        return v;
    }
    const TViewerInfoRec* rec = viewer(0);
    v.Name = rec->Name;
    v.RulesName = rec->RulesName;
    v.FileMasks = rec->FileMasks;
    return v; // left loaded: the records live in the library
}

// One set as the rules file holds it. HandledBy carries the viewer name that the plug-in library
// gives as Name, and that is how the two are matched.
struct TRegulorSet {
    std::string Name, FileTypes, HandledBy;
};

// Gives the sets of class TRegulor in file order, while allSets receives the count of every item
// in the file, including those left out of the result.
std::vector<TRegulorSet> RegulorSets(const std::string& bytes, size_t& allSets) {
    TParameterList rules;
    ParseRulesFileData(bytes, rules);
    allSets = rules.Items.size();
    std::vector<TRegulorSet> sets;
    for (const auto& item : rules.Items) {
        // An item that is not a list parameter gives null here and is passed over, though allSets
        // has counted it.
        const auto* set = dynamic_cast<const TListParameter*>(item.get());
        if (set && set->List.GetString("RulesClass") == "TRegulor")
            sets.push_back({set->Name, set->List.GetString("FileTypes"), set->List.GetString("HandledBy")});
    }
    return sets;
}

// Each test gets a scratch home of its own, handed to the script and to zv2 alike, so what one
// registers the other finds and the rules of the real user play no part.
class SetupScripts : public ::testing::Test {
protected:
    // The order of these members matters: each path is built from the one declared before it.
    TTempFolder tmp{"zv-setup"};
    fs::path home = tmp.Path() / "home";
    fs::path rulesFile = home / "config" / "Tresswick Software" / "Zorvane" / "Rules.zvru";

    // Makes just the config folder; the folders below it are left to the script or to the test.
    // When the assertion fails, the test body does not run.
    void SetUp() override {
        fs::create_directories(home / "config");
        ASSERT_FALSE(fs::exists(kBuild / "ZV2.xml") || fs::exists(kBuild / "ZV2.ini"))
            << "settings beside the built zv2 would take the place of the scratch home's";
    }
    // The default registers the plug-ins of the build. Tests that need a regulor of their own
    // making pass another folder.
    TProgramResult Register(const fs::path& programFolder = kBuild) {
        return RunProgram((kScripts / "register-plugins.sh").string(), {programFolder.string()}, home);
    }
    // Returns the exit code for the caller to judge: the tests expect 0 for files that compare as
    // the same and 2 for files that differ. Anything on the error stream counts as a failure, but
    // the test goes on.
    int QuickCompare(const fs::path& left, const fs::path& right) {
        TProgramResult r = RunProgram((kBuild / "zv2").string(), {"/qc", left.string(), right.string()}, home);
        EXPECT_TRUE(r.err.empty()) << left.filename() << " " << right.filename() << ": " << r.err;
        return r.exitCode;
    }
};

TEST_F(SetupScripts, RegistrationGivesEachPluginItsOwnFileTypesOnce) {
    const fs::path png = tmp.Path() / "a.png", bmp = tmp.Path() / "a.bmp";
    WritePng(png, Pixels());
    WriteBmp(bmp, Pixels());
    const fs::path csv = tmp.Path() / "a.csv", quoted = tmp.Path() / "quoted.csv";
    std::ofstream(csv, std::ios::binary) << "id,name,city\n1,Ann,Oslo\n2,Bob,New York\n";
    // The same nine fields as in the plain file, with some of them quoted, so the two differ as
    // text and agree as tables.
    std::ofstream(quoted, std::ios::binary) << "\"id\",\"name\",\"city\"\n\"1\",\"Ann\",\"Oslo\"\n2,Bob,\"New York\"\n";

    // Without the sets the files are compared as text: the bytes differ.
    EXPECT_EQ(QuickCompare(png, bmp), 2);
    EXPECT_EQ(QuickCompare(csv, quoted), 2);

    // The same pairs are compared before and after this call, so a change from 2 to 0 can be put
    // down to the registration.
    TProgramResult r = Register();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string first = ReadBytes(rulesFile);
    size_t allSets = 0;
    const std::vector<TRegulorSet> sets = RegulorSets(first, allSets);
    EXPECT_EQ(allSets, 13 + 3) << "the built-in sets stay behind the plug-ins' sets";
    // Together with the count of sets this shows one set for each plug-in. If two libraries gave
    // the same viewer name, both lookups would find the same set, and the number of distinct names
    // would drop to 2.
    std::set<std::string> viewers;
    for (const char* file : {"Lumetta.zvp", "Cellara.zvp", "Nibblet.zvp"}) {
        SCOPED_TRACE(file);
        const TPluginValues plugin = AskPlugin(file);
        const auto found = std::find_if(sets.begin(), sets.end(),
                                        [&](const TRegulorSet& s) { return s.HandledBy == plugin.Name; });
        ASSERT_NE(found, sets.end());
        EXPECT_EQ(found->Name, plugin.RulesName);
        EXPECT_EQ(found->FileTypes, plugin.FileMasks);
        viewers.insert(found->HandledBy);
    }
    EXPECT_EQ(sets.size(), 3u);
    EXPECT_EQ(viewers.size(), 3u);

    EXPECT_EQ(QuickCompare(png, bmp), 0) << "same pixels";
    EXPECT_EQ(QuickCompare(csv, quoted), 0) << "same fields";

    // Again: nothing is added, the file is not even rewritten.
    r = Register();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadBytes(rulesFile), first);

    // The user's own changes to those sets stay.
    TParameterList rules;
    // Starts from the bytes the script wrote and changes the name and file types but not
    // HandledBy, so the set can still be recognised as that plug-in's.
    ParseRulesFileData(first, rules);
    for (auto& item : rules.Items)
        if (auto* set = dynamic_cast<TListParameter*>(item.get());
            set && set->List.GetString("HandledBy") == "Lumetta") {
            set->Name = "My pictures";
            set->List.SetString("FileTypes", "*.jpg;*.jpeg");
        }
    const std::string edited = SerializeDataFile(rules, RulesDataFileKind, false, 0);
    std::ofstream(rulesFile, std::ios::binary | std::ios::trunc) << edited;
    r = Register();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The script must take the renamed set as already registered: neither the old name and masks
    // nor a second set may come back.
    EXPECT_EQ(ReadBytes(rulesFile), edited);
    EXPECT_EQ(QuickCompare(png, bmp), 2) << "PNG and BMP files are no longer the picture viewer's";
}

TEST_F(SetupScripts, ZvStartedThroughALinkUsesThePluginsBesideTheProgram) {
    // As installed: bin/zv2 is a link into the program folder.
    const fs::path bin = tmp.Path() / "bin";
    // This folder holds nothing but the link, so the plug-ins can be found only by following it to
    // the program folder. Otherwise the pictures would be compared as text and give 2.
    fs::create_directories(bin);
    fs::create_symlink(kBuild / "zv2", bin / "zv2");
    const fs::path png = tmp.Path() / "a.png", bmp = tmp.Path() / "a.bmp";
    WritePng(png, Pixels());
    WriteBmp(bmp, Pixels());
    ASSERT_EQ(Register().exitCode, 0);
    TProgramResult r = RunProgram((bin / "zv2").string(), {"/qc", png.string(), bmp.string()}, home);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(SetupScripts, RegistrationSaysWhyWhenTheRulesCannotBeRead) {
    // An output stream does not create folders, and SetUp stops at config.
    fs::create_directories(rulesFile.parent_path());
    std::ofstream(rulesFile, std::ios::binary) << "ZVRU";
    const std::string before = ReadBytes(rulesFile);
    TProgramResult r = Register();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("regulor: "), std::string::npos) << r.err;
    // A failed registration must leave the user's file byte for byte as it was, even when it
    // cannot be read.
    EXPECT_EQ(ReadBytes(rulesFile), before);
}

// regulor says why it fails and ends with 0; one that ends otherwise (a
// crash, a kill) says nothing, and that is a failure all the same.
TEST_F(SetupScripts, RegistrationFailsWhenRegulorEndsWithoutAWord) {
    // A shell reports a process ended by a signal as 128 plus the signal number, so SIGSEGV, 11,
    // becomes 139. An ordinary exit code comes through as it is.
    const struct {
        const char* body;
        const char* code;
    } rows[] = {{"kill -SEGV $$", "139"}, {"exit 3", "3"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        // Both rows use the same folder, and the second overwrites the script of the first. The
        // blank in the name also tests the quoting in the setup script.
        const fs::path folder = tmp.Path() / "program folder";
        fs::create_directories(folder);
        std::ofstream(folder / "regulor", std::ios::trunc) << "#!/bin/sh\n" << row.body << "\n";
        // A file made by a stream has no execute permission, and without it the shell could not
        // start the script.
        fs::permissions(folder / "regulor", fs::perms::owner_all);
        // An empty file will do: the regulor written above does not open it, and the setup script
        // needs just its name.
        std::ofstream(folder / "Cellara.zvp");
        TProgramResult r = Register(folder);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(std::string("regulor ended with code ") + row.code + " while registering Cellara.zvp"),
                  std::string::npos)
            << r.err;
    }
}

// The program folder named relative to the current folder, with a CDPATH
// that also finds it, as a user's shell may export.
TEST_F(SetupScripts, RegistrationTakesARelativeProgramFolderWhateverCdpathSays) {
    const fs::path folder = tmp.Path() / "program folder";
    fs::create_directories(folder);
    // This regulor writes its first argument into a file in the folder that the argument names,
    // which shows the test exactly what path the setup script passed on.
    std::ofstream(folder / "regulor") << "#!/bin/sh\necho \"$1\" > \"$1/asked\"\n";
    fs::permissions(folder / "regulor", fs::perms::owner_all);
    std::ofstream(folder / "Cellara.zvp");
    int status = -1;
    // A shell's cd prints the folder it enters when it finds it through CDPATH. A script that
    // captures the output of such a cd would get that line as well as the path it wanted.
    RunCapture("cd '" + tmp.Path().string() + "' && CDPATH='" + tmp.Path().string() + "' '" +
                   (kScripts / "register-plugins.sh").string() + "' 'program folder'",
               status);
    EXPECT_EQ(status, 0);
    // The relative name must arrive as an absolute path with links resolved and one slash at the
    // end; the newline comes from echo.
    EXPECT_EQ(ReadBytes(folder / "asked"), fs::canonical(folder).string() + "/\n");
}

TEST_F(SetupScripts, RunBuildsEveryDeliverable) {
#ifndef ZV_NINJA
    GTEST_SKIP() << "the build graph is asked of ninja";
#else
    int status = 0;
    // The script itself is asked for its targets, so the test keeps no second list that could fall
    // behind it.
    const std::vector<std::string> targets = Lines(RunCapture((kScripts / "run.sh").string() + " --list-targets", status));
    ASSERT_EQ(status, 0);
    // What each target makes, as the build graph knows it: the target itself
    // or the files its phony rule stands for.
    std::set<std::string> made;
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const std::string query =
            RunCapture(std::string(ZV_NINJA) + " -C '" + kBuild.string() + "' -t query '" + target + "'", status);
        ASSERT_EQ(status, 0) << "no such target";
        made.insert(target);
        const std::vector<std::string> lines = Lines(query);
        bool phony = false;
        for (const std::string& line : lines) {
            // Ninja indents by depth, so the blanks are cut off before the text is compared. After
            // "input: phony" come the files the target stands for; the lines from "outputs:" on
            // name what depends on it, so reading stops there.
            const std::string text = line.substr(line.find_first_not_of(' '));
            if (text == "outputs:") break;
            if (text == "input: phony") phony = true;
            else if (phony) made.insert(fs::path(text).filename().string());
        }
    }
    for (const char* deliverable :
         {"zv2", "regulor", "Lumetta.zvp", "Cellara.zvp", "Nibblet.zvp", "ZVShellEx64.so", "ZVShellEx.so"})
        EXPECT_TRUE(made.count(deliverable)) << deliverable << " is built by none of the targets run.sh names";
#endif
}

// The layout script in a scratch repository of its own: the check names
// exactly the tracked C++ files whose layout differs, formatting fixes them,
// and the sample folders and untracked files are left alone.
TEST(FormatScript, CheckListsTheFilesThatDifferAndFormattingFixesThem) {
    TTempFolder tmp{"zv-format"};
    const fs::path repo = tmp.Path();
    fs::create_directories(repo / "scripts");
    fs::create_directories(repo / "samples");
    fs::copy_file(fs::path(ZV_SOURCE_DIR) / ".clang-format", repo / ".clang-format");
    fs::copy_file(kScripts / "format.sh", repo / "scripts" / "format.sh");
    const std::string laidOut = "int f() {\n    return 1;\n}\n";
    const std::string cramped = "int  g( int a ) ;\n";
    std::ofstream(repo / "a.cpp", std::ios::binary) << laidOut;
    std::ofstream(repo / "b.h", std::ios::binary) << cramped;
    std::ofstream(repo / "samples" / "s.cpp", std::ios::binary) << cramped;
    std::ofstream(repo / "loose.cpp", std::ios::binary) << cramped;
    int status = 0;
    const std::string in = "cd '" + repo.string() + "' && ";
    // The samples are tracked and loose.cpp is not, so each is left alone for a different reason.
    // Adding the files to the index is enough to make them tracked; no commit is needed.
    RunCapture(in + "git init -q && git add .clang-format scripts a.cpp b.h samples", status);
    ASSERT_EQ(status, 0);
    const std::string script = in + "scripts/format.sh";

    // The whole output is compared, so a further name or a stray message would fail as well. A
    // difference found gives exit code 1.
    EXPECT_EQ(RunCapture(script + " --check", status), "b.h\n");
    EXPECT_EQ(status, 1);
    // Naming a file limits the check to it: b.h still differs at this point, yet the result is 0
    // with no output.
    EXPECT_EQ(RunCapture(script + " --check a.cpp", status), "");
    EXPECT_EQ(status, 0);

    // Without --check the script rewrites the files in place, and the closing check must then find
    // nothing left to do.
    RunCapture(script, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadBytes(repo / "b.h"), "int g(int a);\n");
    EXPECT_EQ(ReadBytes(repo / "a.cpp"), laidOut);
    EXPECT_EQ(ReadBytes(repo / "samples" / "s.cpp"), cramped);
    EXPECT_EQ(ReadBytes(repo / "loose.cpp"), cramped);
    EXPECT_EQ(RunCapture(script + " --check", status), "");
    EXPECT_EQ(status, 0);
}

} // namespace
