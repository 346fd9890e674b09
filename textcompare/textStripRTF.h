// Rich text turned into plain 8-bit text: control words, groups that hold no
// document text and binary data are dropped; paragraphs become lines ended by
// CR LF and long lines are wrapped at the given width.
#pragma once

#include <cstdint>

class TStream;

// A width of 0 (or below) means no wrapping. A hexadecimal escape that is not
// two hexadecimal digits raises EZVException: the file is not convertible.
void StripRTF(TStream& input, TStream& output, int32_t wrapWidth);
