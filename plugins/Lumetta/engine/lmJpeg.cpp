// JPEG through libjpeg. libjpeg reports errors by longjmp: every libjpeg
// call runs inside a function that holds no object with a destructor, and
// exceptions of the stream are carried across as exception_ptr.
#include "lmDecoders.h"
#include "lmStreams.h"

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <exception>
#include <memory>
#include <vector>

namespace {

// Mgr must stay the first member: libjpeg hands back a pointer to it, and the callbacks cast that
// pointer to the whole struct to reach Jump.
struct TJpegError {
    jpeg_error_mgr Mgr;
    jmp_buf Jump;
};

// Mgr comes first here for the same reason. Error keeps a stream exception until control is back
// in C++ code that may throw.
struct TJpegSource {
    jpeg_source_mgr Mgr;
    TStream* Stream;
    std::exception_ptr Error;
    JOCTET Buffer[65536];
};

// Far more scans than any encoder writes; each one decodes the whole
// picture again.
constexpr int MaxScans = 1000;

// libjpeg requires that this does not return. It lands in the setjmp of whichever wrapper below is
// running.
[[noreturn]] void ErrorExit(j_common_ptr c) {
    longjmp(reinterpret_cast<TJpegError*>(c->err)->Jump, 1);
}

// Negative levels are warnings. The others are dropped, so a picture with minor damage is still
// decoded.
void EmitMessage(j_common_ptr c, int level) {
    // A file that ends early is refused; libjpeg would fill the rest grey.
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) ErrorExit(c);
}

// Replaces the default, which prints to stderr.
void OutputMessage(j_common_ptr) {}

// libjpeg calls this during its passes, which makes it a place to stop a progressive file with an
// excessive number of scans.
void Progress(j_common_ptr c) {
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > MaxScans) ErrorExit(c);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// Refills the whole buffer from the stream. Both the end of data and a stream exception leave
// through ErrorExit; DecodeJpeg tells them apart by src->Error.
boolean FillInput(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
    size_t n = 0;
    try {
        n = ReadUpTo(*src->Stream, src->Buffer, sizeof src->Buffer);
    } catch (...) {
        src->Error = std::current_exception();
    }
    // Outside the handler: a longjmp must not leave a catch block.
    if (src->Error || n == 0) ErrorExit(reinterpret_cast<j_common_ptr>(cinfo));
    src->Mgr.next_input_byte = src->Buffer;
    src->Mgr.bytes_in_buffer = n;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
    // A skip may reach beyond the buffer: 100 bytes with 30 left uses up those 30, refills and
    // goes on with 70. At the end of the stream FillInput jumps out, so the loop cannot spin.
    while (count > long(src->Mgr.bytes_in_buffer)) {
        count -= long(src->Mgr.bytes_in_buffer);
        FillInput(cinfo);
    }
    if (count > 0) {
        src->Mgr.next_input_byte += count;
        src->Mgr.bytes_in_buffer -= size_t(count);
    }
}

bool ReadHeader(jpeg_decompress_struct* cinfo) {
    // Every wrapper sets the jump target anew, because a longjmp into a function that has already
    // returned is undefined.
    if (setjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump)) return false;
    jpeg_read_header(cinfo, TRUE);
    return true;
}

bool Start(jpeg_decompress_struct* cinfo) {
    if (setjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump)) return false;
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    // libjpeg does not convert CMYK to RGB itself, so these files come out as four components and
    // ReadRows converts them. The others arrive in the bitmap's own blue, green, red order.
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(cinfo);
    return true;
}

// rows: the bitmap's rows for 3 components; for 4 (CMYK) the scratch row
// first, then converted.
bool ReadRows(jpeg_decompress_struct* cinfo, TLMBitmap* bitmap, JSAMPLE* scratch) {
    if (setjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump)) return false;
    const bool inverted = cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPLE* out = bitmap->Row(int32_t(cinfo->output_scanline));
        JSAMPROW row = scratch ? scratch : out;
        jpeg_read_scanlines(cinfo, &row, 1);
        if (scratch)
            for (JDIMENSION x = 0; x < cinfo->output_width; ++x) {
                unsigned c = scratch[x * 4], m = scratch[x * 4 + 1], y = scratch[x * 4 + 2], k = scratch[x * 4 + 3];
                // Files with an Adobe marker are taken to store ink inverted, 255 for none. The
                // rest are flipped to match, so the products below give white for 255 * 255 and
                // black for k = 0.
                if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
                out[x * 3] = JSAMPLE((y * k + 127) / 255);
                out[x * 3 + 1] = JSAMPLE((m * k + 127) / 255);
                out[x * 3 + 2] = JSAMPLE((c * k + 127) / 255);
            }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// Owns all the state that libjpeg points into, so it must not move while in use. Made keeps the
// destructor from destroying a decompressor that was not created.
struct TJpegReader {
    jpeg_decompress_struct Info{};
    TJpegError Error{};
    TJpegSource Source{};
    jpeg_progress_mgr ProgressMgr{};
    bool Made = false;
    ~TJpegReader() {
        if (Made) jpeg_destroy_decompress(&Info);
    }
};

bool Create(TJpegReader* r) {
    // The error handlers go in before jpeg_create_decompress, which can already fail and report
    // through them.
    r->Info.err = jpeg_std_error(&r->Error.Mgr);
    r->Error.Mgr.error_exit = ErrorExit;
    r->Error.Mgr.emit_message = EmitMessage;
    r->Error.Mgr.output_message = OutputMessage;
    if (setjmp(r->Error.Jump)) return false;
    jpeg_create_decompress(&r->Info);
    r->Made = true;
    return true;
}

} // namespace

TLMBitmap DecodeJpeg(TStream& stream) {
    // On the heap because of the 64 KB buffer inside. The Source starts zeroed, so the first read
    // finds an empty buffer and calls FillInput.
    auto r = std::make_unique<TJpegReader>();
    if (!Create(r.get())) throw std::bad_alloc();
    r->Source.Stream = &stream;
    r->Source.Mgr.init_source = InitSource;
    r->Source.Mgr.fill_input_buffer = FillInput;
    r->Source.Mgr.skip_input_data = SkipInput;
    r->Source.Mgr.resync_to_restart = jpeg_resync_to_restart;
    r->Source.Mgr.term_source = TermSource;
    r->Info.src = &r->Source.Mgr;
    r->ProgressMgr.progress_monitor = Progress;
    r->Info.progress = &r->ProgressMgr;

    // The stream's own exception goes first: libjpeg merely reports failure, and the caller would
    // otherwise see an unsupported format instead of a read error.
    const auto check = [&](bool ok) {
        if (r->Source.Error) std::rethrow_exception(r->Source.Error);
        if (!ok) PictureNotSupported();
    };
    check(ReadHeader(&r->Info));
    // Must stand between the header and Start, as jpeg_start_decompress may allocate memory in
    // proportion to the picture.
    CheckPictureSize(r->Info.image_width, r->Info.image_height);
    check(Start(&r->Info));
    TLMBitmap bitmap;
    bitmap.SetSize(int32_t(r->Info.output_width), int32_t(r->Info.output_height));
    std::vector<JSAMPLE> scratch;
    if (r->Info.out_color_space == JCS_CMYK) scratch.resize(size_t(r->Info.output_width) * 4);
    // Bitmap and scratch row live out here, so a longjmp inside ReadRows skips no destructor.
    check(ReadRows(&r->Info, &bitmap, scratch.empty() ? nullptr : scratch.data()));
    bitmap.BitsPerPixel = 24;
    return bitmap;
}
