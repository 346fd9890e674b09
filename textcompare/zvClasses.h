// Binary form files turned into their textual form and back. The text is the
// form's own streaming text (objects, properties, values); the binary side is
// a resource header followed by the object stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TStream;

// Bits of the form format handed from reading to writing back.
enum TFormFormatFlag : uint8_t {
    ffUTF8Strings = 0x01, // the form held UTF-8 string values
};

// Raise EZVException ("Invalid stream format", "Error reading ...", "Line n: ...")
// on anything malformed; every length and nesting level is checked against
// the data, so no input reads past its end.
std::string FormResourceToText(std::string_view resource, uint8_t& flags);
std::string FormTextToResource(std::string_view text, uint8_t flags);

// The same over streams, from the input's position 0.
void FormResourceToText(TStream& input, TStream& output, uint8_t& flags);
void FormTextToResource(TStream& input, TStream& output, uint8_t flags);
