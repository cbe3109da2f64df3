// The picture library's side of the thumbnails, built as a module of its own (see image_codec.hpp).
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "storage/image.hpp"
#include "storage/image_codec.hpp"

namespace zorv {
namespace {

struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
using ImageRef = std::unique_ptr<VipsImage, Unref>;
using SourceRef = std::unique_ptr<VipsSource, Unref>;

// Some decoder complaints reach libvips' caller only as GLib warnings ("not enough data"). While this
// thread decodes a picture they are kept here, for the failure text, instead of going to standard error.
thread_local std::string* t_warnings = nullptr;

class WarningCapture {
  public:
    WarningCapture() { t_warnings = &text_; }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;
    ~WarningCapture() { t_warnings = nullptr; }

  private:
    std::string text_;
};

void on_vips_warning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (!t_warnings) return g_log_default_handler(domain, level, message, nullptr);
    if (t_warnings->find(message) != std::string::npos) return;  // a decoder often says it once a row
    if (!t_warnings->empty()) t_warnings->append("; ");
    t_warnings->append(message);
}

// libvips keeps its messages in one buffer; this takes them out, one line each, separated by "; ". When
// the buffer is empty the warnings of this thread's decode tell what went wrong.
std::string take_vips_error() {
    char* copied = vips_error_buffer_copy();
    std::string text = copied ? copied : "";
    g_free(copied);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "; ");
    if (text.empty() && t_warnings) text = *t_warnings;
    return text.empty() ? "ukjent feil i bildebiblioteket" : text;
}

// Starts libvips once per process. Its operation cache stays off: every picture is decoded once, and a
// cached loader would keep a reference to a caller's buffer that is gone after the call.
//
// Every computation of pixels runs on one worker thread. libvips 8.14's thread pool reads its error flag
// before its last workers have finished: a decoder that fails in a work unit still running when the last
// unit has been handed out (damage in a picture's last rows, or any damage in a small picture) is lost,
// and the computation succeeds with black where the pixels failed. The WebP loader even computes its whole
// picture in a pool of its own inside the decode, out of reach of any check of ours. One worker takes a new
// unit only after its last one has ended, so every error is seen, in every pool. It costs no speed: the
// decoders, and the vertical shrink after them, run in order under a lock whatever the number of workers
// (bench/image_bench measures it).
const std::optional<std::string>& vips_start_failure() {
    static const std::optional<std::string> failure = []() -> std::optional<std::string> {
        if (VIPS_INIT("zorv-files") != 0) return take_vips_error();
        vips_cache_set_max(0);
        vips_concurrency_set(1);
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, on_vips_warning, nullptr);
        return std::nullopt;
    }();
    return failure;
}

std::unexpected<std::string> decode_failed(std::string_view why) {
    return fail(std::string(DECODE_FAILED).append(why));
}

// Opens the picture lazily: only the header is read here, pixels are decoded when the scaled picture is
// computed. `shrink` asks JPEG and WebP decoders for a picture that is that many times smaller (see
// preshrink_factor). Damaged or truncated data fails the decode instead of giving a picture with a grey part.
// A second open of the same source starts again from its beginning. BMP is read through ImageMagick, from
// memory only: `bytes` holds it.
Result<ImageRef> open_picture(ImageFormat format, VipsSource* source, std::string_view bytes, double shrink) {
    VipsImage* out = nullptr;
    int status = -1;
    switch (format) {
        case ImageFormat::Png:
            status = vips_pngload_source(source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                         VIPS_FAIL_ON_ERROR, nullptr);
            break;
        case ImageFormat::Jpeg:
            status = vips_jpegload_source(source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                          VIPS_FAIL_ON_ERROR, "shrink", static_cast<int>(shrink), nullptr);
            break;
        case ImageFormat::Gif:
            // The first frame of an animation.
            status = vips_gifload_source(source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                         VIPS_FAIL_ON_ERROR, nullptr);
            break;
        case ImageFormat::Webp:
            status = vips_webpload_source(source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                          VIPS_FAIL_ON_ERROR, "scale", 1.0 / shrink, nullptr);
            break;
        case ImageFormat::Bmp:
            // libvips reads BMP through ImageMagick; only content that starts like a BMP gets here.
            status = vips_magickload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &out, "access",
                                            VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
            break;
    }
    if (status != 0) return fail(take_vips_error());
    return ImageRef(out);
}

std::uint64_t decoded_bytes(const VipsImage* image) {
    return static_cast<std::uint64_t>(image->Xsize) * static_cast<std::uint64_t>(image->Ysize) *
           static_cast<std::uint64_t>(image->Bands) * vips_format_sizeof(image->BandFmt);
}

// How much smaller a decoder may make the picture while it decodes, which is far cheaper than decoding every
// pixel and averaging them afterwards. JPEG's is a power-of-two block shrink, which alone would alias: it
// leaves at least a factor of two for the resampling after it, which averages properly. WebP's decoder
// averages as it scales, so it may take the whole way. The final size does not depend on it: the resampling
// always scales to the size computed from the full picture.
double preshrink_factor(ImageFormat format, PixelSize source, PixelSize target) {
    const double common = std::min(static_cast<double>(source.width) / target.width,
                                   static_cast<double>(source.height) / target.height);
    if (format == ImageFormat::Webp) return std::max(1.0, common);
    if (format != ImageFormat::Jpeg) return 1;
    if (common >= 16) return 8;
    if (common >= 8) return 4;
    if (common >= 4) return 2;
    return 1;
}

bool has_alpha(const VipsImage* image) {
    return image->Bands == 2 || image->Bands == 4;
}

// Scales to exactly `target`. vips_resize averages when it shrinks and interpolates when it enlarges; the
// alpha channel is premultiplied around it so transparent pixels do not bleed their colour into the edges.
Result<ImageRef> fit_image(ImageRef image, PixelSize target) {
    const VipsBandFormat format = image->BandFmt;
    const double max_alpha = format == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
    const double hscale = static_cast<double>(target.width) / image->Xsize;
    const double vscale = static_cast<double>(target.height) / image->Ysize;
    VipsImage* out = nullptr;
    if (has_alpha(image.get())) {
        if (vips_premultiply(image.get(), &out, "max_alpha", max_alpha, nullptr) != 0)
            return fail(take_vips_error());
        image.reset(out);
    }
    if (vips_resize(image.get(), &out, hscale, "vscale", vscale, nullptr) != 0)
        return fail(take_vips_error());
    image.reset(out);
    if (has_alpha(image.get())) {
        if (vips_unpremultiply(image.get(), &out, "max_alpha", max_alpha, nullptr) != 0)
            return fail(take_vips_error());
        image.reset(out);
    }
    if (image->BandFmt != format) {
        if (vips_cast(image.get(), &out, format, nullptr) != 0) return fail(take_vips_error());
        image.reset(out);
    }
    return image;
}

// The decoded colour type, as PNG can hold it: 8 or 16 bits per channel, and RGB for a CMYK JPEG.
Result<ImageRef> to_png_colours(ImageRef image) {
    VipsImage* out = nullptr;
    if (image->Type == VIPS_INTERPRETATION_CMYK) {
        if (vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return fail(take_vips_error());
        image.reset(out);
    }
    if (image->BandFmt != VIPS_FORMAT_UCHAR && image->BandFmt != VIPS_FORMAT_USHORT) {
        if (vips_cast(image.get(), &out, VIPS_FORMAT_UCHAR, nullptr) != 0) return fail(take_vips_error());
        image.reset(out);
    }
    return image;
}

// Where a picture comes from: bytes in memory, or an open file that libvips reads itself (a large picture is
// then never copied into memory first).
struct PictureInput {
    std::string_view bytes;
    int fd = -1;
};

// The whole file from its start; only BMP, which ImageMagick reads from memory, needs it.
Result<std::string> read_whole(int fd) {
    std::string bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(std::strerror(errno));
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

// The first bytes, enough to tell the format.
Result<std::string> first_bytes(const PictureInput& input) {
    if (input.fd < 0) return std::string(input.bytes.substr(0, 16));
    char head[16];
    ssize_t got;
    do {
        got = ::pread(input.fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(std::strerror(errno));
    return std::string(head, static_cast<std::size_t>(got));
}

// Decodes the picture straight to its thumbnail size and computes every pixel, so that a decoding error
// shows here and not later, inside the encoder.
Result<ImageRef> decode_thumbnail(PictureInput input) {
    auto head = first_bytes(input);
    if (!head) return decode_failed(head.error());
    const std::optional<ImageFormat> format = sniff_image_format(*head);
    if (!format) return decode_failed("ukjent bildeformat (PNG, JPEG, GIF, WebP og BMP kan vises)");

    std::string held;  // a BMP file's bytes
    if (*format == ImageFormat::Bmp && input.fd >= 0) {
        auto bytes = read_whole(input.fd);
        if (!bytes) return decode_failed(bytes.error());
        held = std::move(*bytes);
        input = {held, -1};
    }
    SourceRef source(input.fd >= 0 ? vips_source_new_from_descriptor(input.fd)
                                   : vips_source_new_from_memory(input.bytes.data(), input.bytes.size()));
    if (!source) return decode_failed(take_vips_error());

    auto header = open_picture(*format, source.get(), input.bytes, 1);
    if (!header) return decode_failed(header.error());
    const std::uint64_t needed = decoded_bytes(header->get());
    if (needed > DECODE_LIMIT_BYTES)
        return decode_failed("bildet trenger " + std::to_string(needed) + " byte, mer enn grensen på " +
                             std::to_string(DECODE_LIMIT_BYTES) + " byte");

    const PixelSize source_size{(*header)->Xsize, (*header)->Ysize};
    const PixelSize target = fit_image_size(source_size);
    ImageRef image = std::move(*header);
    const double shrink = preshrink_factor(*format, source_size, target);
    if (shrink > 1) {
        // The header's image lets go of the source before the source is read again from its start.
        image.reset();
        auto shrunk = open_picture(*format, source.get(), input.bytes, shrink);
        if (!shrunk) return decode_failed(shrunk.error());
        image = std::move(*shrunk);
    }

    auto coloured = to_png_colours(std::move(image));
    if (!coloured) return decode_failed(coloured.error());
    auto scaled = fit_image(std::move(*coloured), target);
    if (!scaled) return decode_failed(scaled.error());
    VipsImage* computed = vips_image_copy_memory(scaled->get());
    if (!computed) return decode_failed(take_vips_error());
    ImageRef thumbnail(computed);
    if (thumbnail->Xsize != target.width || thumbnail->Ysize != target.height)
        return decode_failed("uventet størrelse etter skalering");
    return thumbnail;
}

Result<std::string> encode_png(VipsImage* image) {
    const int bit_depth = image->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8;
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_pngsave_buffer(image, &buffer, &length, "bitdepth", bit_depth, "strip", TRUE, nullptr) != 0)
        return fail(std::string(ENCODE_FAILED).append(take_vips_error()));
    std::string png(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return png;
}

Result<std::string> make_thumbnail(PictureInput input) {
    if (const auto& failure = vips_start_failure()) return decode_failed(*failure);
    const WarningCapture warnings;
    auto thumbnail = decode_thumbnail(input);
    if (!thumbnail) return fail(thumbnail.error());
    return encode_png(thumbnail->get());
}

Result<std::string> thumbnail_of_bytes(std::string_view bytes) {
    return make_thumbnail({bytes, -1});
}

Result<std::string> thumbnail_of_file(int fd) {
    return make_thumbnail({{}, fd});
}

constexpr ImageCodec kCodec{thumbnail_of_bytes, thumbnail_of_file};

}  // namespace
}  // namespace zorv

extern "C" const zorv::ImageCodec* zorv_image_codec() {
    return &zorv::kCodec;
}
