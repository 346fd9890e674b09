// The run's private temporary folder (GetTempFolder) is held by its run for
// as long as it lasts; what runs that were killed left behind is tidied at
// the next start.
#pragma once

#include <ctime>
#include <string>
#include <vector>

// Where private temporary folders are made: TMPDIR, and /tmp when TMPDIR
// cannot take one.
std::vector<std::string> PrivateTempBases();
// Deletes the private temporary folders that earlier runs of this user left
// in base (killed before they could): folders of exactly our names, mode
// 0700, untouched for a day, that no running copy holds.
void RemoveStalePrivateTempFolders(const std::string& base, time_t now);
