// Help pages in a folder of the test's own and a desktop opener on PATH that
// writes the path it was given: the help commands are seen to open the page
// without a browser. PATH and the help folder come back at the end.
#pragma once

#include "zvProcess.h"

#include <QByteArray>
#include <QtGlobal>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TRecordedHelp {
public:
    explicit TRecordedHelp(const std::filesystem::path& folder)
        : help_(folder / "help"), out_(folder / "opened"), path_(qgetenv("PATH")) {
        const std::filesystem::path bin = folder / "bin";
        std::filesystem::create_directories(help_);
        std::filesystem::create_directories(bin);
        std::ofstream(help_ / "Overview_of_Zorvane.html") << "<html></html>";
        // Written whole, then renamed: the test never reads half a name.
        std::ofstream(bin / DocumentOpener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out_.string() << ".part'\nmv '"
                                            << out_.string() << ".part' '" << out_.string() << "'\n";
        std::filesystem::permissions(bin / DocumentOpener, std::filesystem::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path_);
        SetHelpFolder(help_.string());
    }
    ~TRecordedHelp() {
        qputenv("PATH", path_);
        SetHelpFolder("");
    }
    TRecordedHelp(const TRecordedHelp&) = delete;
    TRecordedHelp& operator=(const TRecordedHelp&) = delete;

    std::string Page(const std::string& name) const { return (help_ / name).string(); }
    bool HasOpened() const { return std::filesystem::exists(out_); }
    // What the opener was given; empty before it ran.
    std::string Opened() const {
        std::ifstream in(out_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path help_, out_;
    QByteArray path_;
};
