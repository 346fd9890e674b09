#include "zvDataFile.h"

#include "zvAtomicFile.h"
#include "zvFileAPI.h"
#include "zvFileLock.h"
#include "zvParamListXML.h"
#include "zvSettings.h"
#include "zvTime.h"
#include "zvUtils.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

namespace {

void PutWord(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

uint16_t GetWord(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

bool ContainsIgnoringCase(std::string_view text, std::string_view what) {
    auto it = std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

} // namespace

std::string EncodeDataFileHeader(const TDataFileHeader& header) {
    std::string out(header.Magic, 4);
    PutWord(out, header.Version);
    PutWord(out, header.VersionNeeded);
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((header.Written >> (8 * i)) & 0xFF);
    PutWord(out, header.Reserved);
    return out;
}

bool DecodeDataFileHeader(std::string_view bytes, TDataFileHeader& header) {
    if (bytes.size() < DataFileHeaderSize) return false;
    std::copy(bytes.begin(), bytes.begin() + 4, header.Magic);
    header.Version = GetWord(bytes, 4);
    header.VersionNeeded = GetWord(bytes, 6);
    header.Written = 0;
    for (int i = 7; i >= 0; --i)
        header.Written = (header.Written << 8) | static_cast<uint8_t>(bytes[8 + i]);
    header.Reserved = GetWord(bytes, 16);
    return true;
}

bool HasXMLExtension(const std::string& name) {
    return name.size() >= 4 && CompareTextIgnoreCase(name.substr(name.size() - 4), ".xml") == 0;
}

bool IsBinaryDataFile(std::string_view bytes, const TDataFileKind& kind) {
    return bytes.size() >= 4 && std::equal(kind.Magic, kind.Magic + 4, bytes.begin());
}

std::string SerializeDataFile(const TParameterList& list, const TDataFileKind& kind, bool xml,
                              uint64_t written) {
    std::ostringstream out;
    if (xml) {
        SaveParameterListXML(list, out, kind.XMLPath);
    } else {
        TDataFileHeader header;
        std::copy(kind.Magic, kind.Magic + 4, header.Magic);
        header.Written = written;
        out << EncodeDataFileHeader(header);
        list.SaveToStream(out);
    }
    return out.str();
}

void ParseDataFileBinary(std::string_view bytes, const TDataFileKind& kind, TParameterList& list) {
    TDataFileHeader header;
    if (!IsBinaryDataFile(bytes, kind) || !DecodeDataFileHeader(bytes, header) ||
        header.VersionNeeded < DataFileVersion)
        throw EZVException(kind.Invalid);
    std::istringstream in(std::string(bytes.substr(DataFileHeaderSize)));
    list.LoadFromStream(in);
}

void ParseDataFileXML(std::string_view bytes, const TDataFileKind& kind, TParameterList& list) {
    std::istringstream in{std::string(bytes)};
    LoadParameterListXML(list, in, kind.XMLPath);
}

void ParseDataFile(std::string_view bytes, const TDataFileKind& kind, TParameterList& list) {
    if (bytes.size() < 4) throw EZVException(kind.Invalid);
    if (IsBinaryDataFile(bytes, kind))
        ParseDataFileBinary(bytes, kind, list);
    else
        ParseDataFileXML(bytes, kind, list);
}

void ParseRulesFileData(std::string_view bytes, TParameterList& list) {
    if (!IsBinaryDataFile(bytes, RulesDataFileKind) &&
        (ContainsIgnoringCase(bytes, "<!DOCTYPE") || ContainsIgnoringCase(bytes, "<!ENTITY")))
        throw EZVException(RulesDataFileKind.Invalid);
    ParseDataFile(bytes, RulesDataFileKind, list);
}

TDataFileSave SaveDataFile(const std::string& name, const std::string& protectedFile, bool& readOnly,
                           bool lock, const std::function<std::string()>& content,
                           const std::function<void()>& written) {
    if (!protectedFile.empty() && name == protectedFile) {
        readOnly = true;
        return TDataFileSave::LeftAlone;
    }
    const uint32_t attributes = LongGetFileAttributes(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        readOnly = true;
        return TDataFileSave::LeftAlone;
    }
    readOnly = false;
    try {
        std::unique_ptr<TFileLock> held;
        if (lock) held = std::make_unique<TFileLock>(name);
        WriteFileAtomically(name, content());
        if (written) written();
        return TDataFileSave::Written;
    } catch (const EOSError& e) {
        readOnly = true;
        ReportSettingsError(e);
    } catch (const EStreamError& e) {
        readOnly = true;
        ReportSettingsError(e);
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
    return TDataFileSave::Failed;
}

TDataFileSave SaveDataFileList(const std::string& name, const TDataFileKind& kind, bool xml,
                               const std::string& protectedFile, bool& readOnly, bool lock,
                               const std::function<const TParameterList&()>& list,
                               const std::function<void()>& written) {
    return SaveDataFile(
        name, protectedFile, readOnly, lock,
        [&] { return SerializeDataFile(list(), kind, xml, FileTimeToUInt64(NowLocalFileTime())); }, written);
}
