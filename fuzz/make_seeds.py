#!/usr/bin/env python3
"""Writes the small seed inputs under fuzz/seeds/ (committed; rerun after changing a layout).

header/: headers with the ID field and colour map they announce and no rows, at the edges
of what the probe and header reading take.
import/: Targa files covering each image type and depth, raw and run-length, with an ID field,
colour maps of 24 and 32 bits, packets that carry into the next row and a footer; the last
byte of each file also steers the import fuzzer (probe first, pixel kind), so a few files
come with different last bytes. png/: small PNG files of each colour kind and filter type.
export/ and rle/: the byte layouts that export_fuzzer.cpp and
rle_fuzzer.cpp describe at their top.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def header(image_type, depth, width, height, descriptor=0, id_length=0, map_first=0,
           map_length=0, map_bits=0):
    map_type = 1 if map_length else 0
    return struct.pack('<BBBHHBHHHHBB', id_length, map_type, image_type, map_first, map_length,
                       map_bits, 0, 0, width, height, depth, descriptor)


def descriptor_for(depth):
    return {16: 1, 32: 8}.get(depth, 0)


def targa(image_type, depth, width, height, pixels, ident=b'', cmap=b'', map_length=0,
          map_bits=0, tail=b'\0' * 26):
    return (header(image_type, depth, width, height, descriptor_for(depth), len(ident), 0,
                   map_length, map_bits) + ident + cmap + pixels + tail)


def raw_pixels(depth, width, height):
    bpp = {8: 1, 16: 2, 24: 3, 32: 4}[depth]
    return bytes((i * 37 + 11) & 0xFF for i in range(width * height * bpp))


def rle_rows(depth, width, height):
    """Packets mixing repeats and raw runs, one row at a time."""
    bpp = {8: 1, 16: 2, 24: 3, 32: 4}[depth]
    out = bytearray()
    for y in range(height):
        left = width
        x = 0
        while left:
            n = min(left, 1 + (x + y) % 5)
            if (x + y) % 2:
                out += bytes([0x80 | (n - 1)]) + bytes(((y * 7 + k) & 0xFF) for k in range(bpp))
            else:
                out += bytes([n - 1]) + bytes(((x * 13 + k) & 0xFF) for k in range(n * bpp))
            left -= n
            x += n
    return bytes(out)


def write(folder, name, data):
    path = os.path.join(HERE, 'seeds', folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), 'wb') as f:
        f.write(data)


def import_seeds():
    w, h = 5, 3
    for depth in (16, 24, 32):
        write('import', 'truecolor_%d_raw.tga' % depth, targa(2, depth, w, h, raw_pixels(depth, w, h)))
        write('import', 'truecolor_%d_rle.tga' % depth, targa(10, depth, w, h, rle_rows(depth, w, h)))
    write('import', 'gray_raw.tga', targa(3, 8, w, h, raw_pixels(8, w, h)))
    write('import', 'gray_rle.tga', targa(11, 8, w, h, rle_rows(8, w, h)))
    for bits in (24, 32):
        entries = 16
        cmap = bytes((i * 29) & 0xFF for i in range(entries * bits // 8))
        pix = bytes(i % entries for i in range(w * h))
        write('import', 'mapped_%d_raw.tga' % bits, targa(1, 8, w, h, pix, cmap=cmap,
                                                          map_length=entries, map_bits=bits))
        write('import', 'mapped_%d_rle.tga' % bits,
              targa(9, 8, w, h, bytes([0x84, 3, 0x04, 1, 2, 3, 4, 5, 0x84, 7]), cmap=cmap,
                    map_length=entries, map_bits=bits))
    write('import', 'id_field.tga', targa(2, 24, 2, 2, raw_pixels(24, 2, 2), ident=b'seed!'))
    # Packets running past the end of a row: a repeat of 7 and a raw run of 6 in 4-wide rows.
    carried = bytes([0x86, 9, 9, 9]) + bytes([0x05]) + bytes(range(18)) + bytes([0x80, 1, 2, 3])
    write('import', 'carried_packets.tga', targa(10, 24, 4, 3, carried))
    footer = b'\0' * 8 + b'TRUEVISION-XFILE.\0'
    write('import', 'footer.tga', targa(2, 24, 1, 1, b'\1\2\3', tail=footer))
    write('import', 'truncated_rle.tga', targa(10, 24, 4, 4, bytes([0x83, 1, 2, 3, 0x03, 1]), tail=b''))
    # Files shorter than 26 bytes: a whole 1 x 1 image, and one whose pixel is cut short.
    write('import', 'one_pixel.tga', targa(2, 24, 1, 1, b'\1\2\3', tail=b''))
    write('import', 'one_pixel_cut.tga', targa(2, 24, 1, 1, b'\1\2', tail=b''))
    # The same 32-bit image with each host behaviour in its last byte.
    body = targa(2, 32, 3, 2, raw_pixels(32, 3, 2), tail=b'\0' * 25)
    for control in range(8):
        write('import', 'control_%d.tga' % control, body + bytes([control]))


def header_seeds():
    cmap = bytes((i * 29) & 0xFF for i in range(16 * 3))
    write('header', 'truecolor_24.bin', header(2, 24, 5, 3))
    write('header', 'truecolor_16_no_attribute_bit.bin', header(2, 16, 5, 3, descriptor=0))
    write('header', 'truecolor_32_no_attribute_bits.bin', header(10, 32, 5, 3, descriptor=0))
    write('header', 'mapped_with_id_field.bin',
          header(1, 8, 4, 4, id_length=3, map_length=16, map_bits=24) + b'abc' + cmap)
    write('header', 'gray_top_left.bin', header(3, 8, 4, 4, descriptor=0x20))
    write('header', 'widest_probed.bin', header(2, 24, 8192, 1))
    write('header', 'one_too_wide.bin', header(2, 24, 8193, 1))
    write('header', 'largest_field.bin', header(10, 24, 32767, 32767))


def export_seeds():
    # config: depth bits 0-2, compression bit 3, orders bits 4-5, kind bits 6-7.
    for depth_sel in range(8):
        for kind in range(3):
            for compression in (0, 1):
                config = depth_sel | compression << 3 | ((depth_sel + kind) % 4) << 4 | kind << 6
                pixels = bytes([1, 1, 1, 1, 2, 3, 4, 4, 4, 9, 200, 7] * 3)
                data = bytes([config, kind & 3]) + struct.pack('<HH', 7, 5) + bytes([3])
                data += bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30]) + pixels
                write('export', 'd%d_k%d_c%d.bin' % (depth_sel, kind, compression), data)
    write('export', 'wide_row.bin', bytes([0x3B, 0]) + struct.pack("<HH", 0x8000 + 300, 2) + b'\0' + b'\1\2\3')


def rle_seeds():
    for depth_sel, bpp in enumerate((1, 2, 3, 4)):
        width = 6
        packets = bytes([0x82]) + bytes(range(bpp)) + bytes([0x02]) + bytes(range(3 * bpp))
        packets += bytes([0x87]) + bytes([5] * bpp) + bytes([0x7F]) + bytes(128 * bpp)
        write('rle', 'depth%d.bin' % (8 * bpp), bytes([width - 1, depth_sel | 3 << 2]) + packets)


def png(colour_type, width, height, filters, extra=()):
    """A PNG file of 8-bit samples whose rows take the filter types in turn (the samples are
    whatever the filter bytes give), with extra (type, data) chunks before the data."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack(
            '>I', zlib.crc32(kind + data))
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    rows = b''.join(bytes([filters[y % len(filters)]]) +
                    bytes((x * 7 + y * 13) & 0xFF for x in range(width * channels))
                    for y in range(height))
    body = chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, colour_type, 0, 0, 0))
    if colour_type == 3:
        body += chunk(b'PLTE', bytes(range(3 * 16)))
    for kind, data in extra:
        body += chunk(kind, data)
    data = zlib.compress(rows, 6)
    half = len(data) // 2
    body += chunk(b'IDAT', data[:half]) + chunk(b'IDAT', data[half:]) + chunk(b'IEND', b'')
    return b'\x89PNG\r\n\x1a\n' + body


def png_seeds():
    for colour_type in (0, 2, 3, 4, 6):
        write('png', 'type%d.png' % colour_type, png(colour_type, 5, 4, (0, 1, 2, 3, 4)))
    write('png', 'paeth_wide.png', png(6, 33, 3, (4,)))
    write('png', 'text.png', png(2, 3, 3, (1, 3), [(b'tEXt', b'Comment\0seed')]))


if __name__ == '__main__':
    header_seeds()
    import_seeds()
    export_seeds()
    rle_seeds()
    png_seeds()
