// TIFF through libtiff, over the stream. libtiff reports errors by return
// values; its messages go to this handle's handlers, not to the terminal.
#include "lmDecoders.h"
#include "lmStreams.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <exception>
#include <vector>

namespace {

// The client handle that libtiff passes to each callback. Exceptions must not unwind through
// libtiff's C frames, so the callbacks store them in Error and DecodeTiff throws them again once
// libtiff has returned.
struct TTiffInput {
    TStream* Stream;
    std::exception_ptr Error;
};

TTiffInput* InputOf(thandle_t h) { return static_cast<TTiffInput*>(h); }

tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t count) {
    try {
        return tmsize_t(ReadUpTo(*InputOf(h)->Stream, buffer, size_t(std::max<tmsize_t>(count, 0))));
    } catch (...) {
        InputOf(h)->Error = std::current_exception();
        return -1;
    }
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    try {
        const TSeekOrigin origin = whence == SEEK_SET   ? TSeekOrigin::soBeginning
                                   : whence == SEEK_CUR ? TSeekOrigin::soCurrent
                                                        : TSeekOrigin::soEnd;
        return toff_t(InputOf(h)->Stream->Seek(int64_t(offset), origin));
    } catch (...) {
        InputOf(h)->Error = std::current_exception();
        return toff_t(-1);
    }
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t h) {
    try {
        return toff_t(InputOf(h)->Stream->GetSize());
    } catch (...) {
        InputOf(h)->Error = std::current_exception();
        return 0;
    }
}

// Returning 0 declines memory mapping, so libtiff fetches its data through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// A nonzero result marks the message as handled, which keeps libtiff from passing it on to its
// global handlers.
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Frees in the reverse order of creation on every way out of DecodeTiff, exceptions included.
// Image is held by value and can't show whether it was begun, hence the flag.
struct TTiffHandles {
    TIFFOpenOptions* Options = nullptr;
    TIFF* Tiff = nullptr;
    TIFFRGBAImage Image{};
    bool ImageBegun = false;
    ~TTiffHandles() {
        if (ImageBegun) TIFFRGBAImageEnd(&Image);
        if (Tiff) TIFFClose(Tiff);
        if (Options) TIFFOpenOptionsFree(Options);
    }
};

// Gives the depth of the source, not of the decoded bitmap, which has three bytes a pixel. Extra
// samples come first, so grey with alpha gives 32; RGB at 16 bits a sample still gives 24.
int32_t TiffBitsPerPixel(TIFF* tif) {
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, extras = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &extraTypes);
    if (extras > 0) return 32;
    if (photometric == PHOTOMETRIC_PALETTE || photometric == PHOTOMETRIC_MINISBLACK ||
        photometric == PHOTOMETRIC_MINISWHITE)
        return IndexedBitsPerPixel(bits);
    return 24;
}

} // namespace

TLMBitmap DecodeTiff(TStream& stream) {
    // Declared before h so that it outlives the TIFF handle, whose callbacks use it.
    TTiffInput input{&stream, nullptr};
    TTiffHandles h;
    // Called ahead of the general picture error, so a failing stream is reported with its own
    // exception.
    const auto rethrow = [&] {
        if (input.Error) std::rethrow_exception(input.Error);
    };
    h.Options = TIFFOpenOptionsAlloc();
    if (!h.Options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(h.Options, QuietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(h.Options, QuietHandler, nullptr);
    // One strip or tile is read whole; a picture within the bounds fits.
    TIFFOpenOptionsSetMaxSingleMemAlloc(h.Options, tmsize_t(LMMaxPicturePixels) * 4);
    h.Tiff = TIFFClientOpenExt("picture", "rm", &input, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                               UnmapProc, h.Options);
    rethrow();
    if (!h.Tiff) PictureNotSupported();
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(h.Tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(h.Tiff, TIFFTAG_IMAGELENGTH, &height))
        PictureNotSupported();
    // Runs before the bitmap and the raster are allocated from the file's own numbers.
    CheckPictureSize(width, height);
    char message[1024];
    // The argument 1 makes a read error stop the decoding and fail, instead of leaving a damaged
    // part in the picture.
    if (!TIFFRGBAImageOK(h.Tiff, message) || !TIFFRGBAImageBegin(&h.Image, h.Tiff, 1, message)) {
        rethrow();
        PictureNotSupported();
    }
    h.ImageBegun = true;
    // Set after TIFFRGBAImageBegin, which fills in the structure with a bottom-left origin; bitmap
    // rows are filled top-down.
    h.Image.req_orientation = ORIENTATION_TOPLEFT;

    TLMBitmap bitmap;
    bitmap.SetSize(int32_t(width), int32_t(height));
    // A strip's or tile row's rows at a time: each read decodes whole strips.
    uint32_t chunk = height;
    uint32_t stripRows = 0, tileRows = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(h.Tiff, TIFFTAG_ORIENTATION, &orientation);
    // For other orientations libtiff flips within the raster it fills, so separate pieces would
    // land at the wrong height. The chunk then stays the whole picture.
    if (orientation == ORIENTATION_TOPLEFT) {
        if (TIFFIsTiled(h.Tiff) && TIFFGetField(h.Tiff, TIFFTAG_TILELENGTH, &tileRows) && tileRows > 0)
            chunk = tileRows;
        else if (TIFFGetFieldDefaulted(h.Tiff, TIFFTAG_ROWSPERSTRIP, &stripRows) && stripRows > 0)
            chunk = stripRows;
    }
    // A missing ROWSPERSTRIP defaults to 2^32 - 1, which is cut to the height here. With 100 rows
    // in strips of 16, the loop takes six full chunks and one of 4 rows.
    chunk = std::max<uint32_t>(1, std::min(chunk, height));
    std::vector<uint32_t> raster(size_t(width) * chunk);
    for (uint32_t top = 0; top < height; top += chunk) {
        const uint32_t rows = std::min(chunk, height - top);
        h.Image.row_offset = int(top);
        h.Image.col_offset = 0;
        const int ok = TIFFRGBAImageGet(&h.Image, raster.data(), width, rows);
        rethrow();
        if (!ok) PictureNotSupported();
        for (uint32_t y = 0; y < rows; ++y) {
            uint8_t* out = bitmap.Row(int32_t(top + y));
            const uint32_t* in = raster.data() + size_t(y) * width;
            for (uint32_t x = 0; x < width; ++x) {
                // The colours come premultiplied: white shows through by 255 - alpha.
                const uint32_t p = in[x];
                // With alpha 128 and a premultiplied blue of 64, 127 shows through and blue
                // becomes 191. Opaque pixels add 0. The output order is blue, green, red.
                const unsigned through = 255 - TIFFGetA(p);
                out[x * 3] = uint8_t(std::min(255u, TIFFGetB(p) + through));
                out[x * 3 + 1] = uint8_t(std::min(255u, TIFFGetG(p) + through));
                out[x * 3 + 2] = uint8_t(std::min(255u, TIFFGetR(p) + through));
            }
        }
    }
    bitmap.BitsPerPixel = TiffBitsPerPixel(h.Tiff);
    return bitmap;
}
