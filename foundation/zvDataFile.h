// The program's own data files (rules, sessions): a parameter list either as
// XML or in the binary form behind an 18-byte header, written in place of the
// old file through a temporary file, under the file's lock where other
// running copies share it.
#pragma once

#include "zvParamList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The 18-byte header of the binary rules and sessions files.
inline constexpr size_t DataFileHeaderSize = 18;
inline constexpr uint16_t DataFileVersion = 256;
struct TDataFileHeader {
    char Magic[4] = {};
    uint16_t Version = DataFileVersion;
    uint16_t VersionNeeded = DataFileVersion;
    uint64_t Written = 0; // FILETIME, local clock
    uint16_t Reserved = 0;
};
std::string EncodeDataFileHeader(const TDataFileHeader& header);
// False for fewer than 18 bytes.
bool DecodeDataFileHeader(std::string_view bytes, TDataFileHeader& header);

// What tells one kind of data file from another.
struct TDataFileKind {
    char Magic[4];       // starts the binary form
    const char* XMLPath; // the element that holds the list in the XML form
    const char* Invalid; // the message of a file that is neither form
};

// The rules file, shared by the program and the registration tool.
inline constexpr TDataFileKind RulesDataFileKind{
    {'Z', 'V', 'R', 'U'}, "zv_settings\\rules", "Invalid rules file"};
// A rules file larger than this is not a rules file.
inline constexpr int64_t MaxRulesFileSize = 16 * 1024 * 1024;

// A name ending in ".xml" in any letter case: such a file is written as XML
// unless a form is asked for.
bool HasXMLExtension(const std::string& name);
// Whether bytes are in the binary form of kind (they start with its magic).
bool IsBinaryDataFile(std::string_view bytes, const TDataFileKind& kind);

// The file's bytes in one form; written goes into the binary header.
std::string SerializeDataFile(const TParameterList& list, const TDataFileKind& kind, bool xml,
                              uint64_t written);
// Either form into list, told apart by the magic. A short file or a bad
// binary header raises EZVException(kind.Invalid); the XML reader raises its
// own errors.
void ParseDataFile(std::string_view bytes, const TDataFileKind& kind, TParameterList& list);
// A rules file in either form; an XML one that declares a document type or
// an entity is refused, so that nothing can be expanded.
void ParseRulesFileData(std::string_view bytes, TParameterList& list);
// One form only.
void ParseDataFileBinary(std::string_view bytes, const TDataFileKind& kind, TParameterList& list);
void ParseDataFileXML(std::string_view bytes, const TDataFileKind& kind, TParameterList& list);

// Writes a rules or sessions file through a temporary file. A protected file
// (kept after a failed read) or a read-only one is left alone and readOnly set;
// an OS or stream failure sets readOnly too. content runs only when the file
// may be written; with lock it runs under the file's lock (TFileLock), held
// until the file is written, so that it may read the file and merge into it;
// written, when given, runs after the write while the lock is still held.
// Failures go to ReportSettingsError.
enum class TDataFileSave : uint8_t { LeftAlone, Failed, Written };
TDataFileSave SaveDataFile(const std::string& name, const std::string& protectedFile, bool& readOnly,
                           bool lock, const std::function<std::string()>& content,
                           const std::function<void()>& written = {});
// SaveDataFile of the list that list() gives (run under the lock, where it
// may merge the file's changes), stamped with the local time in the binary form.
TDataFileSave SaveDataFileList(const std::string& name, const TDataFileKind& kind, bool xml,
                               const std::string& protectedFile, bool& readOnly, bool lock,
                               const std::function<const TParameterList&()>& list,
                               const std::function<void()>& written = {});
