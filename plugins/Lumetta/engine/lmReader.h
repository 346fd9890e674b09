// Loading a picture file into a 24-bit bitmap: the decoder is chosen by the
// name's extension, by the content when the extension names none.
#pragma once

#include "lmBitmap.h"
#include "zvFileAPI.h"
#include "zvPluginApi.h"

#include <cstdint>
#include <string>

enum class TLMFormat { None, Bmp, Ico, Jpeg, Png, Tiff, Pnm, Tga, Pcx, Sgi, NotBuilt };

// The decoder for a name's extension (case-insensitive): None when the
// extension names no picture format, NotBuilt for formats of the file masks
// this build has no decoder for (they are not supported).
TLMFormat FormatForExtension(const std::string& name);
// The decoder for the first bytes of a file (up to 64 are looked at); None
// when no signature matches.
TLMFormat FormatForContent(const uint8_t* head, size_t size);

// Errors: ELMPictureError "Image format not supported." when no decoder
// takes the data or its decoder rejects it (corrupt or truncated), or a
// size message; the stream's own errors (EFOpenError, EReadError) pass on.
// An empty stream gives an empty bitmap.
// name only supplies the extension.
TLMBitmap LoadPictureFromStream(TStream& stream, const std::string& name);
TLMBitmap LoadPictureFromMemory(const uint8_t* data, size_t size, const std::string& name);
// A local file, opened for reading without denying others.
TLMBitmap LoadPictureFile(const std::string& path);
// A file read through the host's file services; a file the host cannot
// open raises EFOpenError.
TLMBitmap LoadPictureFromHost(const TFileServicesRec& services, const std::string& name);
// A local file with localMode or when name exists on the disk; else through
// services (EFOpenError when there are none).
TLMBitmap LoadPicture(const std::string& name, bool localMode, const TFileServicesRec* services);

// One side's picture: loaded at once, kept with the size and depth the file
// stores, and resized on demand.
class TLMReader {
public:
    // Loads at once; errors as LoadPicture.
    TLMReader(const std::string& fileName, bool localMode, const TFileServicesRec* services = nullptr);

    void Load();
    // Nothing when the picture has that size already; otherwise a stretched
    // picture is first loaded again, then the picture is resampled to the
    // size and counts as stretched.
    void Resize(int32_t width, int32_t height);

    const TLMBitmap& Bitmap() const { return bitmap_; }
    const std::string& FileName() const { return fileName_; }
    bool LocalMode() const { return localMode_; }
    // As stored in the file, also after a resize.
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t BitsPerPixel() const { return bitsPerPixel_; }
    bool Stretched() const { return stretched_; }

private:
    std::string fileName_;
    bool localMode_;
    const TFileServicesRec* services_;
    TLMBitmap bitmap_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bitsPerPixel_ = 0;
    bool stretched_ = false;
};

// A bilinear resample of source to width x height (bounds as SetSize); the
// result keeps source's BitsPerPixel.
TLMBitmap StretchBitmap(const TLMBitmap& source, int32_t width, int32_t height);
