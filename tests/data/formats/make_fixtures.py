#!/usr/bin/python3
# Makes the small image files of every format tgahost's export reads, and beside each the
# PNG Pillow (or, for PAM, ImageMagick) decodes it to, which the tests compare with what
# comes back from the Targa files. Run from this folder with the system Python (Pillow)
# and ImageMagick's convert; the files are kept in the repository.
import subprocess
from PIL import Image

W, H = 24, 16


def colour():
    im = Image.new('RGB', (W, H))
    im.putdata([(x * 10, y * 15, (x * y * 7) % 256) for y in range(H) for x in range(W)])
    return im


def with_alpha():
    im = colour().convert('RGBA')
    im.putalpha(Image.frombytes('L', (W, H), bytes((x * 11 + y * 5) % 256 for y in range(H) for x in range(W))))
    return im


def grey():
    return Image.frombytes('L', (W, H), bytes((x * 9 + y * 3) % 256 for y in range(H) for x in range(W)))


def palette():
    return colour().quantize(12)


def save(im, name, **options):
    im.save(name, **options)
    decoded = Image.open(name)
    decoded.load()
    mode = 'RGBA' if 'A' in decoded.mode or 'transparency' in decoded.info else 'RGB'
    decoded.convert(mode).save(name + '.png')


save(colour(), 'rgb.jpg', quality=92, subsampling=0)  # 4:4:4: no chroma upsampling to differ
save(grey(), 'grey.jpg', quality=92)
save(colour(), 'rgb.bmp')
save(palette(), 'palette.bmp')
save(grey(), 'grey.bmp')
save(palette(), 'palette.gif')
save(grey(), 'grey.gif')
save(palette(), 'transparent.gif', transparency=3)
save(colour(), 'rgb.tif')
save(with_alpha(), 'rgba.tif')
save(grey(), 'grey.tif')
save(palette(), 'palette.tif')
save(colour(), 'rgb-lzw.tif', compression='tiff_lzw')
save(colour(), 'rgb.ppm')
save(grey(), 'grey.pgm')
save(grey().convert('1', dither=Image.NONE), 'bw.pbm')
colour().save('rgb16.png')
subprocess.run(['convert', 'rgb16.png', '-depth', '16', 'rgb16.ppm'], check=True)
Image.open('rgb16.ppm').convert('RGB').save('rgb16.ppm.png')
with_alpha().save('rgba.png')
subprocess.run(['convert', 'rgba.png', 'rgba.pam'], check=True)
subprocess.run(['convert', 'rgba.pam', 'PNG32:rgba.pam.png'], check=True)
subprocess.run(['convert', 'grey.pgm', '-compress', 'none', 'grey-plain.pgm'], check=True)
# A first frame smaller than the logical screen, placed inside it.
subprocess.run(['convert', '-size', '10x8', 'xc:red', '-page', '24x16+5+3', 'offset.gif'], check=True)
Image.open('offset.gif').convert('RGB').save('offset.gif.png')
Image.open('grey-plain.pgm').convert('RGB').save('grey-plain.pgm.png')
for name in ('rgb16.png', 'rgba.png'):
    subprocess.run(['rm', name], check=True)
