// Wuffs's Targa decoder as a benchmark peer: decodes a file held in memory into an image
// the caller keeps from one decode to the next, as the plug-in's host keeps its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Decodes the Targa file `file` (`size` bytes) into `pixels`, rows top-down, `channels`
// bytes per pixel: 3 for red, green, blue, 4 for red, green, blue, alpha (not
// premultiplied). `capacity` is the size of `pixels`. Sets *width and *height. Returns
// NULL on success, else Wuffs's message (also when the image does not fit `capacity`).
const char* BenchWuffsDecodeTarga(const uint8_t* file,
                                  size_t size,
                                  int channels,
                                  uint8_t* pixels,
                                  size_t capacity,
                                  uint32_t* width,
                                  uint32_t* height);

// The pixel format Wuffs decodes the file's pixels to before converting them to the
// caller's: "BGR", "BGRA", "grey", "indexed BGRA" or "?" (for the benchmark's notes).
const char* BenchWuffsSourceFormat(const uint8_t* file, size_t size);

#ifdef __cplusplus
}
#endif
