// A tiny viewer plug-in built from the kit for its tests. Its form records
// what the kit routed to it; names containing "throw" make it fail.
#include "zvPluginBase.h"
#include "zvPluginViewer.h"

#include <QCheckBox>
#include <QLabel>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// The one state shared by the forms, the pages, the definition's callbacks and KittyRecord. The
// counters run on while the library stays loaded, so a test that compares them counts from
// loading, not from its last query.
struct TRecord {
    std::vector<std::string> boxes;
    std::string lastLoad;
    int checks = 0, applied = 0, pageApplied = 0, pagesFreed = 0;
    std::string hintsAtApply; // the host's stored Hints value at each page apply
    std::string greeting;
    bool failCreate = false, refuseClose = false;
} Record;

// The comma expression turns the call into an initialiser, so the presenter is in place as soon as
// the library is loaded and boxes land in the record instead of on the screen. Record is defined
// above it and is therefore constructed first.
const bool BoxesRecorded = (SetPluginBoxPresenter([](TPluginBox kind, const std::string& text) {
                                const char* k = kind == TPluginBox::Warning ? "warning"
                                                : kind == TPluginBox::Error ? "error"
                                                                            : "information";
                                Record.boxes.push_back(std::string(k) + ": " + text);
                            }),
                            true);

class TKittyForm final : public TViewerForm {
public:
    // Sides count from 1, so element 0 is unused and the accessors below refuse a side other than
    // 1 or 2.
    int32_t readOnly[3] = {};
    TKittyForm() { setWindowTitle("Kitty"); }
    void LoadFiles(const std::string& left, const std::string& right, uint16_t code, bool local) override {
        // Thrown before the names are stored, so a failed load leaves the earlier names and
        // lastLoad as they were.
        if (left.find("throw") != std::string::npos) throw EZVException("Cannot load " + left);
        LeftName = left;
        RightName = right;
        // Two local files loaded with code 2 are recorded as "a.kit|b.kit|2|local".
        Record.lastLoad = left + "|" + right + "|" + std::to_string(code) + "|" + (local ? "local" : "host");
    }
    void CheckFiles() override { ++Record.checks; }
    void ApplySettings() override { ++Record.applied; }
    int32_t GetReadOnly(int32_t, int32_t side) override {
        return side >= 1 && side <= 2 ? readOnly[side] : 0;
    }
    void SetReadOnly(int32_t, int32_t side, int32_t value) override {
        if (side >= 1 && side <= 2) readOnly[side] = value;
    }

protected:
    // The switch lives in the shared record, so it holds for every open form until it is set back.
    bool CanClose() override { return !Record.refuseClose; }
};

// Its caption puts it under the host's last top-level page.
class TKittyPage final : public TPropertySheet {
public:
    TKittyPage() {
        setWindowTitle(">Kitty|Kitty Options");
        new QLabel("Kitty settings", this);
        Purr = new QCheckBox("Purr", this);
        Purr->move(0, 30);
        connect(Purr, &QCheckBox::toggled, this, &TKittyPage::PageChanged);
    }
    // Counted in the destructor, so the number shows pages really destroyed and not merely asked
    // to go.
    ~TKittyPage() override { ++Record.pagesFreed; }
    void ApplySettings() override {
        ++Record.pageApplied;
        TPluginSettingsKey key(PluginSettingsServices(), "\\Settings");
        // Reads the stored value at the moment of applying, which shows whether the host had
        // written its own settings by then. A missing value counts as -1, and values are joined
        // without a separator: two applies that see 1 give "11".
        Record.hintsAtApply += std::to_string(key.ReadInteger("Hints", -1));
    }
    QCheckBox* Purr;
};

// Reads a whole file either directly from disk or through the host's file services. In the local
// case a file that cannot be opened throws, so the comparison cannot mistake it for an empty one.
std::string ReadAll(const std::string& name, bool local) {
    if (local) {
        std::ifstream in(name, std::ios::binary);
        if (!in) throw EZVException("Cannot open file \"" + name + "\".");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TPluginStream s(*PluginFileServices(), name, ZV_HFO_READ);
    std::string data(static_cast<size_t>(s.GetSize()), '\0');
    // The buffer is first as long as the stream claims to be, then cut to what Read returned: 10
    // announced and 7 delivered leave 7 bytes.
    data.resize(static_cast<size_t>(s.Read(data.data(), static_cast<int32_t>(data.size()))));
    return data;
}

const TPluginDefinition& Kitty() {
    // Built on the first call and kept, so the returned reference stays valid for as long as the
    // library is loaded.
    static const TPluginDefinition d = [] {
        TPluginDefinition def;
        def.Name = "Kitty";
        def.Company = "Tresswick Software";
        def.VersionText = "2.5";
        def.RulesName = "Kit Files";
        def.FileMasks = "*.kit";
        def.CreateForm = []() -> TViewerForm* {
            // A standard exception rather than an EZVException, so that the kit's handling of
            // foreign exception types is exercised too.
            if (Record.failCreate) throw std::runtime_error("No room for a viewer");
            return new TKittyForm;
        };
        def.CompareFiles = [](const std::string& l, const std::string& r, bool local,
                              TProgress& progress) -> uint16_t {
            // Thrown before Start, so a failing comparison leaves the progress untouched.
            if (l.find("throw") != std::string::npos) throw EZVException("Cannot compare " + l);
            // Two steps, one for each file: after the first read the job stands at 1 of 2, and
            // Finish ends it.
            progress.Start("", 2, 0);
            const std::string a = ReadAll(l, local);
            progress.SetValue(1);
            const std::string b = ReadAll(r, local);
            progress.Finish();
            return a == b ? ZV_PCR_SAME : ZV_PCR_DIFFERENT;
        };
        // The second page is never made.
        def.Pages = {[] { return new TKittyPage; }, []() -> TPropertySheet* { return nullptr; }};
        def.LoadSettings = [] {
            TPluginSettingsKey key(PluginSettingsServices(), "\\Plugins\\Kitty");
            Record.greeting = key.ReadString("Greeting", "none");
        };
        def.SaveSettings = [] {
            TPluginSettingsKey key(PluginSettingsServices(), "\\Plugins\\Kitty");
            // Counts the saves in the settings store, where a test can see them: the first save
            // writes 1, the second 2.
            key.WriteInteger("Saved", key.ReadInteger("Saved", 0) + 1);
        };
        return def;
    }();
    return d;
}

} // namespace

ZV_PLUGIN_EXPORTS(Kitty)

// For the tests: what the plug-in saw, and switches for its failures.
ZV_PLUGIN_EXPORT const char* KittyRecord(const char* what) noexcept {
    // The returned pointer refers to this buffer and holds only until the next call, so callers
    // must copy the text first. Clearing it makes the switches, an unknown request and a null one
    // answer with an empty string.
    static std::string text;
    const std::string w = what ? what : "";
    text.clear();
    if (w == "boxes") {
        for (const auto& b : Record.boxes)
            text += b + "\n";
        // Reading empties the list, so each query returns just the boxes since the one before.
        Record.boxes.clear();
    } else if (w == "load") {
        text = Record.lastLoad;
    } else if (w == "counts") {
        // The order is file checks, settings taken by forms, pages applied; "0,1,1" means one form
        // and one page were reached and no check was made.
        text = std::to_string(Record.checks) + "," + std::to_string(Record.applied) + "," +
               std::to_string(Record.pageApplied);
    } else if (w == "pages") {
        text = std::to_string(Record.pageApplied) + "," + std::to_string(Record.pagesFreed) + "," +
               Record.hintsAtApply;
    } else if (w == "greeting") {
        text = Record.greeting;
    } else if (w == "failCreate") {
        Record.failCreate = true;
    } else if (w == "succeedCreate") {
        Record.failCreate = false;
    } else if (w == "refuseClose") {
        Record.refuseClose = true;
    } else if (w == "allowClose") {
        Record.refuseClose = false;
    }
    return text.c_str();
}
