// The stb single-header libraries used as the benchmarks' in-process peers, compiled once
// (Targa only) outside our warning flags.
#define STBI_ONLY_TGA
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
