/*
 * Decodes PNG and JPEG bytes into pixel buffers, rescales and flattens them, and encodes them
 * again. PNG decoding yields straight RGBA; resizing takes straight or premultiplied RGBA and
 * yields premultiplied, which is the form flattening expects. Flattening yields the three-channel
 * RGB that the JPEG encoder requires, while the PNG encoder takes RGBA and undoes
 * premultiplication itself. The codecs answer failure with an empty optional; libjpeg's errors get
 * there by a long jump out of the library.
 */
#include "VistagonServer/Conversion/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <png.h>

namespace vistagon::detail {

namespace {

// Rounds to the nearest integer and limits it before the cast, because a bare cast would wrap: 256
// would become 0.
std::uint8_t clampedByte(float value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// Refuses empty images too. With both sides at most 8192, the later casts to int lose nothing and
// an RGBA buffer stays within 268,435,456 bytes.
bool fitsDecoder(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= maximumBitmapSide && height <= maximumBitmapSide;
}

// libjpeg reports errors by calling error_exit, which must not return: jump back out of the coding function.
// The functions that set the jump point hold only plain C values, so the jump skips no destructor.
struct JpegErrorJump {
    // Must stay the first member: the error handler gets a pointer to this field and casts it to
    // the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Makes the setjmp of the running coding function return a second time, now with 1, which leads
// into its cleanup branch.
[[noreturn]] void jumpOnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}

// Replaces libjpeg's default, which prints messages to standard error.
void silenceJpegMessage(j_common_ptr) {}

// jpeg_std_error fills in every handler, so the two replacements have to come after it.
JpegErrorJump* jpegErrors(JpegErrorJump& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpOnJpegError;
    errors.manager.output_message = silenceJpegMessage;
    return &errors;
}

bool compressJPEG(const Bitmap& bitmap, int quality, unsigned char** output, unsigned long* outputSize) {
    // Zeroed so that the cleanup finds no memory manager to call if creating the compressor itself
    // fails.
    jpeg_compress_struct info{};
    JpegErrorJump errors;
    info.err = &jpegErrors(errors)->manager;
    // The jump point is set before the first libjpeg call that can fail; an error raised earlier
    // would jump to an unset buffer.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, output, outputSize);
    info.image_width = static_cast<JDIMENSION>(bitmap.width);
    info.image_height = static_cast<JDIMENSION>(bitmap.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. The quality then
    // rescales the default tables, and TRUE keeps their entries within the baseline limit of 255.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const auto stride = static_cast<std::size_t>(bitmap.width) * 3;
    while (info.next_scanline < info.image_height) {
        // libjpeg's interface takes a non-const row but only reads it. The library advances
        // next_scanline itself, which ends the loop.
        auto* row = const_cast<JSAMPLE*>(bitmap.pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// On failure the bitmap may be partly filled, so the caller must discard it. The pixel vector
// belongs to the caller, and a jump out of libjpeg therefore skips no destructor here.
bool decompressJPEG(std::string_view bytes, Bitmap* bitmap) {
    jpeg_decompress_struct info{};
    JpegErrorJump errors;
    info.err = &jpegErrors(errors)->manager;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    // The header alone gives the size, so an oversized image is refused before any pixel buffer is
    // allocated.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !fitsDecoder(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Has to be set between reading the header and starting. The stride of three bytes a pixel
    // relies on it, and a source that libjpeg cannot convert to RGB ends in the error branch.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    bitmap->width = static_cast<int>(info.output_width);
    bitmap->height = static_cast<int>(info.output_height);
    bitmap->channels = 3;
    const auto stride = static_cast<std::size_t>(info.output_width) * 3;
    bitmap->pixels.assign(stride * info.output_height, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bitmap->pixels.data() + info.output_scanline * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // A truncated or corrupt stream is only a warning to libjpeg, which fills the rest with grey.
    return errors.manager.num_warnings == 0;
}

// The taps of one output position along one axis: a tent over the source, widened by the scale when shrinking.
struct Taps {
    // Source index that weights[0] applies to; the following weights belong to the consecutive
    // pixels after it.
    int first = 0;
    std::vector<float> weights;
};

// Halving 4 pixels to 2 gives scale 2 and radius 2. Target 0 has its centre at 0.5 and takes
// sources 0 to 2 with weights 0.75, 0.75 and 0.25, which divided by their total of 1.75 become
// about 0.43, 0.43 and 0.14.
std::vector<Taps> tapsFor(int sourceLength, int targetLength) {
    const double scale = static_cast<double>(sourceLength) / targetLength;
    // At least 1, so that enlarging blends neighbouring pixels: from 2 to 4, target 1 has its
    // centre at 0.25 and takes 0.75 of source 0 and 0.25 of source 1.
    const double radius = std::max(1.0, scale);
    std::vector<Taps> result(static_cast<std::size_t>(targetLength));
    for (int target = 0; target < targetLength; ++target) {
        // Pixel centres lie half a pixel in from their edges; the two halves map centre to centre
        // and keep the image from shifting.
        const double centre = (target + 0.5) * scale - 0.5;
        // The bounds leave out pixels exactly one radius away, whose weight would be 0, and stop
        // at the image's edges.
        const int first = std::max(0, static_cast<int>(std::floor(centre - radius)) + 1);
        const int last = std::min(sourceLength - 1, static_cast<int>(std::ceil(centre + radius)) - 1);
        auto& taps = result[static_cast<std::size_t>(target)];
        double total = 0;
        std::vector<double> weights;
        for (int source = first; source <= last; ++source) {
            const double weight = std::max(0.0, 1.0 - std::abs(source - centre) / radius);
            weights.push_back(weight);
            total += weight;
        }
        taps.first = first;
        if (weights.empty() || total <= 0) {
            // Only when the source is a single pixel away from the centre: take the nearest.
            taps.first = std::clamp(static_cast<int>(std::lround(centre)), 0, sourceLength - 1);
            taps.weights = {1.0F};
            continue;
        }
        // Dividing by the total makes the weights sum to 1 even where the edge cuts the tent off,
        // so borders do not darken.
        for (const double weight : weights)
            taps.weights.push_back(static_cast<float>(weight / total));
    }
    return result;
}

}  // namespace

// An RGB bitmap gets alpha 255 from the initial value. An offset past the buffer throws
// std::out_of_range, and channels must not exceed 4, the size of the result.
std::array<std::uint8_t, 4> Bitmap::pixel(int x, int y) const {
    const auto offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x))
                        * static_cast<std::size_t>(channels);
    std::array<std::uint8_t, 4> result{0, 0, 0, 255};
    for (int channel = 0; channel < channels; ++channel)
        result[static_cast<std::size_t>(channel)] = pixels.at(offset + static_cast<std::size_t>(channel));
    return result;
}

std::optional<Bitmap> decodePNG(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::nullopt;
    // Only the header has been read so far; giving up at this point means releasing libpng's state
    // by hand.
    if (!fitsDecoder(image.width, image.height)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Asks libpng to convert whatever the file holds to RGBA. It must precede PNG_IMAGE_SIZE,
    // which computes the buffer size from the format, and it matches the Bitmap defaults of four
    // channels, not premultiplied.
    image.format = PNG_FORMAT_RGBA;
    Bitmap bitmap;
    bitmap.width = static_cast<int>(image.width);
    bitmap.height = static_cast<int>(image.height);
    bitmap.pixels.resize(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, bitmap.pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (!read)
        return std::nullopt;
    return bitmap;
}

std::optional<Bitmap> decodeJPEG(std::string_view bytes) {
    Bitmap bitmap;
    if (!decompressJPEG(bytes, &bitmap))
        return std::nullopt;
    return bitmap;
}

// Filters in two passes, first along the rows and then down the columns, so each pixel costs the
// sum of the two tap counts and not their product.
Bitmap resized(const Bitmap& source, int width, int height) {
    Bitmap result{width, height, 4, true, {}};
    // Input that cannot be scaled yields zeroed, fully transparent pixels instead of an error; a
    // negative target side counts as 0 for the buffer.
    if (source.channels != 4 || source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) {
        result.pixels.assign(
            static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4, 0);
        return result;
    }
    // Filtering straight colours would bleed the colour of transparent pixels into the edges.
    const auto sourceWidth = static_cast<std::size_t>(source.width);
    // Kept as floats on the 0 to 255 scale so that rounding happens once, at the end. A straight
    // 200 with alpha 128 becomes about 100.4.
    std::vector<float> premultiplied(source.pixels.size());
    for (std::size_t index = 0; index < source.pixels.size(); index += 4) {
        const float alpha = source.pixels[index + 3] / 255.0F;
        for (std::size_t channel = 0; channel < 3; ++channel)
            premultiplied[index + channel] =
                source.premultiplied ? source.pixels[index + channel] : source.pixels[index + channel] * alpha;
        premultiplied[index + 3] = source.pixels[index + 3];
    }
    const auto columns = tapsFor(source.width, width);
    const auto rows = tapsFor(source.height, height);
    const auto targetWidth = static_cast<std::size_t>(width);
    // Already has the target width but still the source height; the second pass reduces or
    // stretches the rows.
    std::vector<float> horizontal(targetWidth * static_cast<std::size_t>(source.height) * 4, 0.0F);
    for (std::size_t y = 0; y < static_cast<std::size_t>(source.height); ++y) {
        for (std::size_t x = 0; x < targetWidth; ++x) {
            const auto& taps = columns[x];
            float* out = &horizontal[(y * targetWidth + x) * 4];
            for (std::size_t tap = 0; tap < taps.weights.size(); ++tap) {
                const float* in = &premultiplied[(y * sourceWidth + static_cast<std::size_t>(taps.first) + tap) * 4];
                for (std::size_t channel = 0; channel < 4; ++channel)
                    out[channel] += in[channel] * taps.weights[tap];
            }
        }
    }
    result.pixels.resize(targetWidth * static_cast<std::size_t>(height) * 4);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const auto& taps = rows[y];
        for (std::size_t x = 0; x < targetWidth; ++x) {
            std::array<float, 4> sum{};
            for (std::size_t tap = 0; tap < taps.weights.size(); ++tap) {
                const float* in = &horizontal[((static_cast<std::size_t>(taps.first) + tap) * targetWidth + x) * 4];
                for (std::size_t channel = 0; channel < 4; ++channel)
                    sum[channel] += in[channel] * taps.weights[tap];
            }
            std::uint8_t* out = &result.pixels[(y * targetWidth + x) * 4];
            // Alpha is stored first because the colours are capped at it: a premultiplied colour
            // may not exceed its alpha.
            out[3] = clampedByte(sum[3]);
            for (std::size_t channel = 0; channel < 3; ++channel)
                out[channel] = std::min(clampedByte(sum[channel]), out[3]);
        }
    }
    return result;
}

// The colours already carry their alpha, so only the background is weighted: colour 100 with alpha
// 128 over 255 gives 100 + 255 * 127 / 255 = 227.
Bitmap flattened(const Bitmap& source, std::array<std::uint8_t, 3> background) {
    Bitmap result{source.width, source.height, 3, false, {}};
    result.pixels.reserve(source.pixels.size() / 4 * 3);
    for (std::size_t index = 0; index + 3 < source.pixels.size(); index += 4) {
        const int uncovered = 255 - source.pixels[index + 3];
        for (std::size_t channel = 0; channel < 3; ++channel)
            result.pixels.push_back(
                clampedByte(source.pixels[index + channel] + background[channel] * uncovered / 255.0F));
    }
    return result;
}

std::optional<std::string> encodePNG(const Bitmap& bitmap) {
    if (bitmap.channels != 4 || bitmap.width <= 0 || bitmap.height <= 0)
        return std::nullopt;
    std::vector<std::uint8_t> straight = bitmap.pixels;
    // PNG stores straight colours, so the alpha is divided out: 100 with alpha 128 becomes 199.
    // Alpha 0 gives black, which avoids dividing by zero.
    if (bitmap.premultiplied) {
        for (std::size_t index = 0; index + 3 < straight.size(); index += 4) {
            const int alpha = straight[index + 3];
            for (std::size_t channel = 0; channel < 3; ++channel)
                straight[index + channel] = alpha == 0 ? 0 : clampedByte(straight[index + channel] * 255.0F / alpha);
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(bitmap.width);
    image.height = static_cast<png_uint_32>(bitmap.height);
    image.format = PNG_FORMAT_RGBA;
    // With no buffer, the first write call only reports the size needed; the second fills a string
    // of that size.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, straight.data(), 0, nullptr) || size == 0)
        return std::nullopt;
    std::string bytes(size, '\0');
    const bool written = png_image_write_to_memory(&image, bytes.data(), &size, 0, straight.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (!written)
        return std::nullopt;
    // The second call sets size to the bytes really written, so any excess is cut off.
    bytes.resize(size);
    return bytes;
}

std::optional<std::string> encodeJPEG(const Bitmap& bitmap, int quality) {
    if (bitmap.channels != 3 || bitmap.width <= 0 || bitmap.height <= 0)
        return std::nullopt;
    unsigned char* output = nullptr;
    unsigned long size = 0;
    const bool written = compressJPEG(bitmap, quality, &output, &size);
    std::optional<std::string> bytes;
    if (written && output)
        bytes.emplace(reinterpret_cast<const char*>(output), size);
    // libjpeg allocates the output with malloc, hence free and not delete. The bytes have been
    // copied by now, and a null pointer is allowed.
    std::free(output);
    return bytes;
}

}  // namespace vistagon::detail
