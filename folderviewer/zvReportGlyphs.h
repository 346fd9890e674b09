// The folder pictures of reports: the listing's glyph choice and pictures
// handed to the report engine, which has no drawing of its own.
#pragma once

// Works without a display: the pictures are drawn as images.
void InstallReportGlyphs();
