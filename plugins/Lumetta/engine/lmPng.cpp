// PNG through libpng. libpng reports errors by longjmp: every libpng call
// runs inside a function that holds no object with a destructor, and
// exceptions of the stream are carried across as exception_ptr.
#include "lmDecoders.h"
#include "lmStreams.h"

#include <png.h>

#include <csetjmp>
#include <exception>

namespace {

// PngRead gets this back from libpng as its io pointer. Error parks an exception of the stream
// while longjmp skips the C frames; check in DecodePng throws it again.
struct TPngInput {
    TStream* Stream;
    std::exception_ptr Error;
};

struct THeader {
    png_uint_32 Width, Height;
    int BitDepth, ColorType, Passes;
    size_t RowBytes;
};

// The message is dropped. The jump lands in whichever of ReadInfo, SetTransforms or ReadRows is
// running, and that one then returns false.
[[noreturn]] void PngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t count) {
    auto* in = static_cast<TPngInput*>(png_get_io_ptr(png));
    size_t n = 0;
    try {
        // A short read throws nothing here; n below count is what turns it into a libpng error
        // further down.
        n = ReadUpTo(*in->Stream, out, count);
    } catch (...) {
        in->Error = std::current_exception();
    }
    // Outside the handler: a longjmp must not leave a catch block.
    if (in->Error || n != count) png_error(png, "read");
}

bool ReadInfo(png_structp png, png_infop info, THeader* h) {
    // Each step sets the jump target anew, because the one set by an earlier function is dead once
    // that function has returned.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &h->Width, &h->Height, &h->BitDepth, &h->ColorType, nullptr, nullptr, nullptr);
    return true;
}

// Everything becomes 8-bit blue, green, red; transparency is blended over
// white.
bool SetTransforms(png_structp png, png_infop info, THeader* h) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Taken before the calls below change anything: both an alpha channel and a tRNS chunk need
    // the white background.
    const bool transparent = (h->ColorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    if (h->ColorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (!(h->ColorType & PNG_COLOR_MASK_COLOR) && h->BitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (h->BitDepth == 16) png_set_scale_16(png);
    if (!(h->ColorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    if (transparent) {
        // Given in the depth of the file's samples; libpng scales it with them.
        const png_uint_16 white = h->BitDepth == 16 ? 0xFFFF : 0xFF;
        png_color_16 background{0, white, white, white, white};
        png_set_background_fixed(png, &background, PNG_BACKGROUND_GAMMA_SCREEN, 0, PNG_FP_1);
    }
    png_set_bgr(png);
    // 1 for a plain picture, 7 for an interlaced one. It has to be asked before
    // png_read_update_info, which fixes the row layout that RowBytes then reports.
    h->Passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    h->RowBytes = png_get_rowbytes(png, info);
    return true;
}

bool ReadRows(png_structp png, png_infop info, TLMBitmap* bitmap, int passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Each pass of an interlaced picture fills in more pixels of the same rows, so the bitmap must
    // keep what earlier passes wrote.
    for (int pass = 0; pass < passes; ++pass)
        for (int32_t y = 0; y < bitmap->Height; ++y) png_read_row(png, bitmap->Row(y), nullptr);
    // Reads on to the end chunk, so that a file cut off after its last row is rejected too.
    png_read_end(png, nullptr);
    return true;
}

struct TPngReader {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    ~TPngReader() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

// The depth of the file, not of the bitmap: a 4-bit palette gives 4, 16-bit grey gives 8, and 16
// bits per channel RGB still gives 24.
int32_t PngBitsPerPixel(const THeader& h) {
    if (h.ColorType & PNG_COLOR_MASK_ALPHA) return 32;
    if (h.ColorType == PNG_COLOR_TYPE_RGB) return 24;
    return IndexedBitsPerPixel(h.BitDepth);
}

} // namespace

TLMBitmap DecodePng(TStream& stream) {
    TPngInput input{&stream, nullptr};
    TPngReader r;
    r.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!r.Png) throw std::bad_alloc();
    r.Info = png_create_info_struct(r.Png);
    if (!r.Info) throw std::bad_alloc();
    png_set_read_fn(r.Png, &input, PngRead);

    THeader h{};
    const auto check = [&](bool ok) {
        // The stream's own error goes first; otherwise a failed read would show up as an
        // unsupported format.
        if (input.Error) std::rethrow_exception(input.Error);
        if (!ok) PictureNotSupported();
    };
    check(ReadInfo(r.Png, r.Info, &h));
    CheckPictureSize(h.Width, h.Height);
    check(SetTransforms(r.Png, r.Info, &h));
    TLMBitmap bitmap;
    bitmap.SetSize(int32_t(h.Width), int32_t(h.Height));
    // libpng writes straight into the bitmap's rows, so a row must come out at exactly 3 bytes a
    // pixel.
    if (h.RowBytes != size_t(h.Width) * 3) PictureNotSupported();
    check(ReadRows(r.Png, r.Info, &bitmap, h.Passes));
    bitmap.BitsPerPixel = PngBitsPerPixel(h);
    return bitmap;
}
