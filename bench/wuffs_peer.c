// Wuffs's single-file C release, compiled from the peers folder with its Targa decoder only
// (see CMakeLists.txt), behind the two functions of wuffs_peer.h.
#include "wuffs_peer.h"

#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__STATIC_FUNCTIONS
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__TARGA
#include "wuffs-snapshot.c"

// Both entry points begin with the same step: a fresh decoder is set up on the stack, the file's
// bytes are wrapped as a reader, and the image's header is decoded. Full decoding then passes that
// same decoder and reader on to the frame decode, while the format query stops at the header and
// maps its pixel format to a label. Nothing is allocated, and a null message means success
// throughout.
static const char* DecodeConfig(wuffs_targa__decoder* decoder,
                                wuffs_base__io_buffer* source,
                                wuffs_base__image_config* config,
                                const uint8_t* file,
                                size_t size) {
    // The flag skips zeroing the decoder's large internal buffers, whose contents start out
    // indeterminate; the rest of its state is still initialised.
    wuffs_base__status status =
        wuffs_targa__decoder__initialize(decoder, sizeof(*decoder), WUFFS_VERSION,
                                         WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
    if (status.repr) return status.repr;
    *source = wuffs_base__ptr_u8__reader((uint8_t*)file, size, true);
    *config = wuffs_base__null_image_config();
    // This advances the reader past what the header decode consumed, so the frame decode must
    // continue with this reader rather than a new one.
    status = wuffs_targa__decoder__decode_image_config(decoder, config, source);
    return status.repr;
}

const char* BenchWuffsDecodeTarga(const uint8_t* file,
                                  size_t size,
                                  int channels,
                                  uint8_t* pixels,
                                  size_t capacity,
                                  uint32_t* width,
                                  uint32_t* height) {
    wuffs_targa__decoder decoder;
    wuffs_base__io_buffer source;
    wuffs_base__image_config config;
    const char* message = DecodeConfig(&decoder, &source, &config, file, size);
    if (message) return message;
    if (channels != 3 && channels != 4) return "channels must be 3 or 4";
    const uint32_t w = wuffs_base__pixel_config__width(&config.pixcfg);
    const uint32_t h = wuffs_base__pixel_config__height(&config.pixcfg);
    // The product is formed in 64 bits: 65535 x 65535 x 4 is 17179344900, which would wrap in 32.
    // Passing this test also means the size_t product below cannot overflow. Width and height are
    // set only after it, so they stay untouched on the earlier returns but are already written if
    // a later step fails.
    if ((uint64_t)w * h * (uint64_t)channels > capacity) return "the image does not fit";
    *width = w;
    *height = h;

    // The Targa decoder needs no work buffer; a small one is passed in case it asks.
    static uint8_t work[4096];
    if (wuffs_targa__decoder__workbuf_len(&decoder).max_incl > sizeof(work)) {
        return "the work buffer is too small";
    }
    wuffs_base__pixel_config format = wuffs_base__null_pixel_config();
    wuffs_base__pixel_config__set(
        &format,
        channels == 3 ? WUFFS_BASE__PIXEL_FORMAT__RGB : WUFFS_BASE__PIXEL_FORMAT__RGBA_NONPREMUL,
        WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, w, h);
    wuffs_base__pixel_buffer buffer = wuffs_base__null_pixel_buffer();
    // Rows are packed without padding: a 5 x 2 image with 3 channels has 15-byte rows and uses 30
    // bytes.
    wuffs_base__status status = wuffs_base__pixel_buffer__set_from_slice(
        &buffer, &format, wuffs_base__make_slice_u8(pixels, (size_t)w * h * (size_t)channels));
    if (status.repr) return status.repr;
    // SRC blending replaces the old pixels, so an image reused between decodes needs no clearing.
    status =
        wuffs_targa__decoder__decode_frame(&decoder, &buffer, &source, WUFFS_BASE__PIXEL_BLEND__SRC,
                                           wuffs_base__make_slice_u8(work, sizeof(work)), NULL);
    return status.repr;
}

const char* BenchWuffsSourceFormat(const uint8_t* file, size_t size) {
    wuffs_targa__decoder decoder;
    wuffs_base__io_buffer source;
    wuffs_base__image_config config;
    // A failed header decode gives the same label as an unlisted format.
    if (DecodeConfig(&decoder, &source, &config, file, size)) return "?";
    const wuffs_base__pixel_format format = wuffs_base__pixel_config__pixel_format(&config.pixcfg);
    switch (format.repr) {
        case WUFFS_BASE__PIXEL_FORMAT__BGR:
            return "BGR";
        case WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL:
            return "BGRA";
        case WUFFS_BASE__PIXEL_FORMAT__Y:
            return "grey";
        // The two indexed formats differ only in whether palette alpha may be partial, so they
        // share a label.
        case WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_NONPREMUL:
        case WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY:
            return "indexed BGRA";
        default:
            return "?";
    }
}
