// Saving an edited side of a text comparison to its file. Plain code, so a
// script or a test saves without a window.
#pragma once

#include "textFileComp.h"

#include <cstdint>
#include <string>

// Writes the side as edited (its line end and code page, every byte of its
// lines kept) over target through a temporary file beside it that is
// flushed and renamed into place. Raises on any failure, which leaves the
// old file as it was and no temporary file behind. A new file gets the
// mode the process's umask leaves of 0666.
void SaveSideToFile(TFileComparison& comparison, int32_t side, const std::string& target);
