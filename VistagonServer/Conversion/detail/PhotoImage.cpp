#include "VistagonServer/Conversion/detail/PhotoImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include <vips/vips.h>

#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon::detail {

namespace {

struct ImageRelease {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageRelease>;

void forwardLibraryMessage(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    VistagonLog::serving().debug("libvips: {}", message ? message : "");
}

bool startLibrary() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        if (VIPS_INIT("vistagon") != 0) {
            VistagonLog::serving().error("libvips could not start; photos cannot be prepared");
            return;
        }
        // A cached operation would keep a pointer to the caller's bytes past the call.
        vips_cache_set_max(0);
        // Only the decoders vetted for data from outside.
        vips_block_untrusted_set(TRUE);
        g_log_set_handler("VIPS",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          forwardLibraryMessage, nullptr);
        started = true;
    });
    return started;
}

/// Photo formats we read. Anything else libvips might know (PDF, SVG, FITS…) is refused.
const std::array<std::string_view, 6> acceptedLoaders = {
    "VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer",  "VipsForeignLoadTiffBuffer",
    "VipsForeignLoadHeifBuffer", "VipsForeignLoadWebpBuffer", "VipsForeignLoadNsgifBuffer",
};

/// Nothing, after logging why libvips failed.
std::nullopt_t failed(std::string_view step) {
    char* reason = vips_error_buffer_copy();
    VistagonLog::serving().debug("Photo not prepared ({}): {}", step, reason ? reason : "");
    g_free(reason);
    return std::nullopt;
}

bool withinLimits(VipsImage* header, std::string_view loader, const PhotoLimits& limits) {
    const std::int64_t pixels = std::int64_t{vips_image_get_width(header)} * vips_image_get_height(header);
    if (pixels > limits.maximumPixels)
        return false;
    // Progressive JPEGs and interlaced PNGs are decoded whole, as is every other kind.
    const bool interlaced = vips_image_get_typeof(header, "interlaced") != 0;
    const bool streams = !interlaced && (loader == "VipsForeignLoadJpegBuffer" || loader == "VipsForeignLoadPngBuffer");
    const auto decodedBytes = static_cast<std::int64_t>(VIPS_IMAGE_SIZEOF_PEL(header)) * pixels;
    return streams || decodedBytes <= limits.maximumDecodedBytes;
}

/// 8-bit sRGB without alpha; transparency shows black, as it would drawn on a black frame.
Image opaqueSRGB(Image image) {
    VipsImage* converted = nullptr;
    if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB
        || vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_colourspace(image.get(), &converted, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return nullptr;
        image.reset(converted);
    }
    if (vips_image_hasalpha(image.get())) {
        if (vips_flatten(image.get(), &converted, nullptr) != 0)
            return nullptr;
        image.reset(converted);
    }
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(image.get(), &converted, nullptr) != 0)
            return nullptr;
        image.reset(converted);
    }
    return image;
}

Image letterboxed(Image picture) {
    const int width = vips_image_get_width(picture.get());
    const int height = vips_image_get_height(picture.get());
    const auto placement =
        letterboxPlacement(width, height, ServedPhotos::letterboxWidth, ServedPhotos::letterboxHeight);
    VipsImage* result = nullptr;
    if (vips_resize(picture.get(), &result, static_cast<double>(placement.width) / width, "vscale",
                    static_cast<double>(placement.height) / height, "kernel", VIPS_KERNEL_LANCZOS3, nullptr)
        != 0)
        return nullptr;
    picture.reset(result);
    // Rounding inside the resize may differ from ours by a pixel; the placement decides.
    if (vips_image_get_width(picture.get()) != placement.width
        || vips_image_get_height(picture.get()) != placement.height) {
        if (vips_gravity(picture.get(), &result, VIPS_COMPASS_DIRECTION_NORTH_WEST, placement.width, placement.height,
                         "extend", VIPS_EXTEND_COPY, nullptr)
            != 0)
            return nullptr;
        picture.reset(result);
    }
    if (vips_embed(picture.get(), &result, placement.x, placement.y, ServedPhotos::letterboxWidth,
                   ServedPhotos::letterboxHeight, "extend", VIPS_EXTEND_BLACK, nullptr)
        != 0)
        return nullptr;
    picture.reset(result);
    return picture;
}

}  // namespace

LetterboxPlacement letterboxPlacement(int width, int height, int frameWidth, int frameHeight) {
    if (width <= 0 || height <= 0)
        return {};
    const double scale = std::min(static_cast<double>(frameWidth) / width, static_cast<double>(frameHeight) / height);
    const int drawnWidth = std::clamp(static_cast<int>(std::lround(width * scale)), 1, frameWidth);
    const int drawnHeight = std::clamp(static_cast<int>(std::lround(height * scale)), 1, frameHeight);
    return {(frameWidth - drawnWidth) / 2, (frameHeight - drawnHeight) / 2, drawnWidth, drawnHeight};
}

std::optional<std::string> photoJPEG(std::string_view bytes, bool letterbox, const PhotoLimits& limits) {
    if (bytes.empty() || !startLibrary())
        return std::nullopt;
    // libvips reads the buffer and never writes it.
    void* data = const_cast<char*>(bytes.data());
    const char* loaderName = vips_foreign_find_load_buffer(data, bytes.size());
    if (!loaderName)
        return failed("format");
    const std::string_view loader = loaderName;
    if (std::find(acceptedLoaders.begin(), acceptedLoaders.end(), loader) == acceptedLoaders.end()) {
        VistagonLog::serving().debug("Photo not prepared: {} is not a photo format", loader);
        return std::nullopt;
    }

    // Only the header is read here; pixels are decoded by the thumbnail below, row by row where the format allows.
    Image header(vips_image_new_from_buffer(data, bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                            VIPS_FAIL_ON_ERROR, nullptr));
    if (!header)
        return failed("header");
    if (!withinLimits(header.get(), loader, limits)) {
        VistagonLog::serving().debug("Photo not prepared: {} by {} is too large", vips_image_get_width(header.get()),
                                     vips_image_get_height(header.get()));
        return std::nullopt;
    }

    // The size limit applies after rotation: thumbnail turns the picture upright first. HEIF files may carry a
    // small preview picture, which thumbnail_buffer would pick when large enough; the header image is the main one.
    VipsImage* thumbnail = nullptr;
    const int result = loader == "VipsForeignLoadHeifBuffer"
                           ? vips_thumbnail_image(header.get(), &thumbnail, ServedPhotos::maximumSide, "height",
                                                  ServedPhotos::maximumSide, "size", VIPS_SIZE_DOWN, nullptr)
                           // The loader's options go in the option string: this libvips does not pass "fail_on" on.
                           : vips_thumbnail_buffer(data, bytes.size(), &thumbnail, ServedPhotos::maximumSide, "height",
                                                   ServedPhotos::maximumSide, "size", VIPS_SIZE_DOWN, "option_string",
                                                   "fail_on=error", nullptr);
    if (result != 0)
        return failed("thumbnail");
    Image image = opaqueSRGB(Image(thumbnail));
    if (image && letterbox)
        image = letterboxed(std::move(image));
    if (!image)
        return failed("conversion");

    void* output = nullptr;
    std::size_t length = 0;
    // 4:2:0 chroma, as TVs' JPEG decoders expect; no metadata, since the orientation is already applied.
    if (vips_jpegsave_buffer(image.get(), &output, &length, "Q", 90, "strip", TRUE, "subsample_mode",
                             VIPS_FOREIGN_SUBSAMPLE_ON, nullptr)
        != 0)
        return failed("JPEG");
    std::string jpeg(static_cast<const char*>(output), length);
    g_free(output);
    return jpeg;
}

}  // namespace vistagon::detail
