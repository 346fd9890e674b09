// File names made from masks: wildcard masks as regular expressions, backup
// names from a mask pair, and dated snapshot file names.
#pragma once

#include "zvExceptions.h"

#include <cstdint>
#include <string>

// The entry layer's error class. It lives here until that layer exists, so
// that a failed backup name is already the error the containers catch.
class EContainerError : public EZVException {
public:
    using EZVException::EZVException;
};

// The backup mask a fresh installation uses: report.txt -> report.~txt.
inline constexpr const char* DefaultBackupMask = "*.*;$2$4.~$3";

// A DOS-style mask as a regular expression over file-name characters. With
// groups, each wildcard is a numbered group and a name without extension
// matches through a second alternative.
std::string WildcardToRegExpr(const std::string& mask, bool withGroups);

// With a mask ("<wildcard>;<replacement using $n>"): the backup name, or the
// text "Bad mask: <mask>" when the wildcard does not match from the first
// character (the options dialog previews it). With an empty mask: the
// preference's mask; a failure raises EContainerError.
std::string BuildBackupFileName(const std::string& fileName, const std::string& mask);

// Where the preference's backup mask comes from: the preferences install a
// source at start-up. Without one, DefaultBackupMask is used.
using TBackupMaskSource = std::string (*)();
void SetBackupMaskSource(TBackupMaskSource source);

// "<base name>_yyyy-mm-dd.zvss" without the characters file names may not
// hold (today's local date). With a folder: the full path of a file that does
// not exist yet, counting _001, _002 ... when it does.
std::string MakeSnapshotFileName(const std::string& baseName, const std::string& folder);
// The same for a given date.
std::string MakeSnapshotFileName(const std::string& baseName, const std::string& folder, uint16_t year,
                                 uint16_t month, uint16_t day);
