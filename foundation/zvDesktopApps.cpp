/*
 * Finds the applications that can open a set of files and builds the commands that start them,
 * with GIO doing the type guessing, the database lookup and the shell splitting.
 * DesktopAppsForFiles reduces the paths to their distinct content types and keeps the applications
 * common to all. The CommandLine of a chosen one then goes to DesktopAppArgumentVectors, which
 * returns argument lists and starts nothing itself.
 */
#include "zvDesktopApps.h"

#include <gio/gio.h>

#include <algorithm>
#include <fstream>

namespace {

// Bytes of a file read to help guess its type.
constexpr size_t kSniffBytes = 4096;

// Takes over a GLib string: the copy is returned and the original freed, with null giving an empty
// string.
std::string TakeString(gchar* text) {
    std::string s = text ? text : "";
    g_free(text);
    return s;
}

// GIO may return null for a missing text, which a std::string cannot be built from, hence the test
// on each one.
TDesktopApp DescribeApp(GAppInfo* info) {
    TDesktopApp app;
    if (const char* id = g_app_info_get_id(info)) app.Id = id;
    if (const char* name = g_app_info_get_name(info)) app.Name = name;
    if (const char* description = g_app_info_get_description(info)) app.Description = description;
    if (const char* command = g_app_info_get_commandline(info)) app.CommandLine = command;
    return app;
}

// Expands the field codes of one argument; files is the one file (%f %u) or
// all of them (%F %U) that this run gets.
void ExpandArgument(const std::string& argument, const TStringList& files, bool& usedFiles, TStringList& out) {
    if (argument == "%F" || argument == "%U") {
        out.insert(out.end(), files.begin(), files.end());
        usedFiles = true;
        return;
    }
    std::string text;
    bool dropped = false;
    for (size_t i = 0; i < argument.size(); ++i) {
        // A "%" that ends the argument has no code after it and stays as plain text.
        if (argument[i] != '%' || i + 1 >= argument.size()) {
            text += argument[i];
            continue;
        }
        const char code = argument[++i];
        switch (code) {
        case '%': text += '%'; break;
        case 'f':
        case 'u':
            if (!files.empty()) text += files.front();
            usedFiles = true;
            break;
        case 'F':
        case 'U':
            // Inside a longer argument a list cannot be spread over several arguments, so the
            // first path stands for it: "--in=%F" with a.txt and b.txt gives "--in=a.txt".
            if (!files.empty()) text += files.front();
            usedFiles = true;
            break;
        default: dropped = true; break; // %i %c %k and deprecated codes
        }
    }
    // An argument that held nothing but a dropped code, such as "%i", vanishes, while one that was
    // empty from the start is kept.
    if (!text.empty() || !dropped) out.push_back(text);
}

bool HasCode(const std::vector<std::string>& arguments, const char* codes) {
    for (const std::string& a : arguments)
        for (size_t i = 0; i + 1 < a.size(); ++i)
            if (a[i] == '%') {
                if (std::string(codes).find(a[i + 1]) != std::string::npos) return true;
                // Steps over the code, so that the second "%" of "%%f" is not read as the start of
                // "%f".
                ++i;
            }
    return false;
}

} // namespace

std::string ContentTypeOfFile(const std::string& path) {
    std::string head(kSniffBytes, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file that cannot be read leaves no bytes, and the guess then rests on the name.
    head.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    gboolean uncertain = FALSE;
    return TakeString(g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(),
                                           &uncertain));
}

std::vector<TDesktopApp> DesktopAppsForFiles(const TStringList& paths) {
    std::vector<TDesktopApp> apps;
    if (paths.empty()) return apps;
    std::vector<std::string> types;
    for (const std::string& p : paths) {
        const std::string type = ContentTypeOfFile(p);
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    // The first type's list sets the order of the result; the other types only strike applications
    // from it.
    GList* list = g_app_info_get_all_for_type(types.front().c_str());
    for (GList* l = list; l; l = l->next) {
        auto* info = G_APP_INFO(l->data);
        bool all = true;
        for (size_t t = 1; t < types.size() && all; ++t) {
            GList* others = g_app_info_get_all_for_type(types[t].c_str());
            bool found = false;
            for (GList* o = others; o && !found; o = o->next) found = g_app_info_equal(info, G_APP_INFO(o->data));
            g_list_free_full(others, g_object_unref);
            all = found;
        }
        if (all && g_app_info_get_commandline(info)) apps.push_back(DescribeApp(info));
    }
    g_list_free_full(list, g_object_unref);
    return apps;
}

std::vector<TStringList> DesktopAppArgumentVectors(const std::string& commandLine, const TStringList& paths) {
    std::vector<TStringList> runs;
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(commandLine.c_str(), &argc, &argv, nullptr)) return runs;
    const std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    if (arguments.empty()) return runs;
    // One run per file when the entry takes a single file, else one run.
    const bool single = !HasCode(arguments, "FU") && HasCode(arguments, "fu");
    // A line with %F or %U gets every path in one run, even when it also holds %f or %u.
    std::vector<TStringList> fileSets;
    if (single && paths.size() > 1)
        for (const std::string& p : paths) fileSets.push_back({p});
    else
        fileSets.push_back(paths);
    for (const TStringList& files : fileSets) {
        TStringList run;
        bool usedFiles = false;
        for (const std::string& a : arguments) ExpandArgument(a, files, usedFiles, run);
        if (!run.empty()) runs.push_back(run);
    }
    return runs;
}
