// The script commands that write reports: report, file-report and
// folder-report, used by scripts and by the report script of the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct TReportCreator {
    bool IsFileReport = false;
    uint8_t FileLayout = 0;
    uint16_t LineFilter = 0x000F;
    int32_t LayoutOption = 0;
    bool IgnoreUnimportant = false;
    uint8_t FolderLayout = 0;
    uint8_t FolderDisplayFilter = 0;
    uint16_t Columns = 0;
    uint8_t OutputKind = 0;   // 0 printer, 1 file, 2 clipboard
    uint8_t OutputFormat = 0; // 0 printer, 1 HTML, 2 plain text
    std::string OutputFile;
    uint8_t Style = 1;
    std::string StyleSheetFile;
    bool Landscape = false;
    uint8_t WrapMode = 0;
    std::string LeftPath, RightPath;
    std::string Title;
};

// Decodes a command line (command word first) into the creator; raises
// EBadParamsError on any argument it cannot take.
TReportCreator DecodeReportCommand(const std::string& line);

// Puts a report on the clipboard: its HTML format (empty for plain text) and
// its text. Set by the window layer where there is a display.
extern std::function<void(const std::string& html, const std::u16string& text)> ReportClipboardWriter;

// Installs the handler of the three commands in the script engine.
void RegisterReportCommands();
