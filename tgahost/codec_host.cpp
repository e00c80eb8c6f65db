// Probe, import and export through the plug-in's reader and writer interfaces, with
// refhost's services, streams, receptor and export source standing in for the host.
#include "tgahost/codec_host.h"

#include <cstring>

#include "host/holders.h"
#include "refhost/dict.h"
#include "refhost/export_source.h"
#include "refhost/receptor.h"
#include "refhost/services.h"
#include "tgahost/platform.h"

namespace tgahost {

namespace {

// Drives the codec through short sessions: probing, importing, the options dialog and exporting
// each create a fresh instance, take a reader or writer from it and call it in a fixed order. The
// first step that fails ends the session and its code goes back to the caller, so no codec state
// passes from one call to the next; only the loaded host is shared. Import copies what the
// receptor collected into an Image after checking it. Export goes the other way: it settles the
// layout, wraps the pixels in an export source and lets the writer pull from that into the
// caller's stream.
refhost::ExportImage ToExportImage(const Image& image) {
    switch (image.layout) {
        case PixelLayout::Rgb:
            return refhost::ExportImage::Rgb(image.width, image.height, image.pixels);
        case PixelLayout::Rgba:
            return refhost::ExportImage::Rgba(image.width, image.height, image.pixels);
        case PixelLayout::Indexed:
            break;
    }
    // Flattens the palette to three bytes per entry: red then blue becomes 255,0,0,0,0,255.
    // Palette alpha is not passed on, which is why Export turns such images into RGBA first unless
    // 8 bits are asked for.
    std::vector<uint8_t> colours;
    colours.reserve(image.palette.size() * 3);
    for (const Rgb8& c : image.palette) {
        colours.push_back(c.red);
        colours.push_back(c.green);
        colours.push_back(c.blue);
    }
    return refhost::ExportImage::Indexed(image.width, image.height, image.pixels, colours);
}

}  // namespace

CodecHost::CodecHost(const std::string& path) : pluginPath(path), host(path) {
    // A converting host keeps no allocation history: a long batch of large images would
    // otherwise grow with every row read or written. Its services record nothing either.
    host.allocator.FillBlocks(false);
}

// The order is a preference, so moving entries can change what the plug-in picks. Export passes
// the layout after any conversion: a palette with alpha at automatic depth gives RGBA, RGB and no
// indexed kind.
std::vector<int32_t> CodecHost::OfferedKinds(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Indexed:
            return {kPixelKind_Indexed, kPixelKind_RGBA, kPixelKind_RGB};
        case PixelLayout::Rgba:
            return {kPixelKind_RGBA, kPixelKind_RGB};
        case PixelLayout::Rgb:
            break;
    }
    return {kPixelKind_RGB, kPixelKind_RGBA};
}

VosResult CodecHost::Probe(const std::string& path) {
    VosResult r = kVosResult_Ok;
    std::unique_ptr<refhost::Instance> instance = host.NewInstance(&r);
    if (!instance) return r;
    HostRef<IVosReader> reader = instance->Get<IVosReader>(IID_IVosReader, &r);
    if (!reader) return r;
    refhost::FileRef file{path};
    // The spec only points at the file reference, so both must stay alive until Probe returns.
    const StreamSpec spec{kStreamSpecKind_File, &file};
    return reader->Probe(&spec, 0);
}

VosResult CodecHost::Import(const std::string& path, Image* image, ImportReport* report) {
    VosResult r = kVosResult_Ok;
    std::unique_ptr<refhost::Instance> instance = host.NewInstance(&r);
    if (!instance) return r;
    HostRef<IVosReader> reader = instance->Get<IVosReader>(IID_IVosReader, &r);
    if (!reader) return r;

    refhost::FileRef file{path};
    const StreamSpec spec{kStreamSpecKind_File, &file};
    // Compared with Ok rather than tested with VosFailed, so that a refusal, kVosResult_False,
    // also stops here and reaches the caller unchanged.
    r = reader->Probe(&spec, 0);
    if (r != kVosResult_Ok) return r;

    refhost::ImportSource source = refhost::ImportSource::FromFile(path);
    r = reader->SetImportSource(&source);
    if (VosFailed(r)) return r;
    refhost::Receptor receptor;
    receptor.PreferKind(kPixelKind_RGBA);  // keep the alpha of 32-bit files
    r = reader->PushImage(&receptor, &IID_IVosReceptorPixels);
    // Recorded before the result is checked, so a caller can see how many rows arrived even when
    // the import failed partway.
    report->rowsDelivered = static_cast<int32_t>(receptor.PutRowCalls());
    if (VosFailed(r)) return r;
    // The plug-in said it delivered the image: hold it to that.
    if (receptor.Formats().empty() || !receptor.Complete()) return kVosErr_BadParam;

    // When several formats were announced, the last one describes the pixels.
    const PixelFormat& format = receptor.Formats().back();
    if (format.pixelKind != kPixelKind_RGB && format.pixelKind != kPixelKind_RGBA) {
        return kVosErr_BadParam;
    }
    image->width = format.width;
    image->height = format.height;
    image->layout = format.pixelKind == kPixelKind_RGBA ? PixelLayout::Rgba : PixelLayout::Rgb;
    image->palette.clear();
    image->pixels = receptor.Pixels();
    // RowBytes takes no arguments and works from the image itself, so width and layout have to be
    // set before this check. It keeps later code from indexing past a pixel buffer that is shorter
    // than the announced size.
    if (image->pixels.size() != image->RowBytes() * static_cast<size_t>(image->height)) {
        return kVosErr_BadParam;
    }
    report->kindsOffered = receptor.Choices().back().kindCount;
    report->colorCount = format.colorCount;
    report->colourMap.clear();
    // Bounded by the announced count and by the size of the format's colour array. The report's
    // colorCount keeps the announced number, so it can exceed the size of colourMap; a count of
    // zero or less leaves the map empty.
    for (int32_t i = 0; i < format.colorCount && i < kPixelFormatColorCount; ++i) {
        // Channels are 16 bits wide and the high byte is kept: 65535 becomes 255 and 32768 becomes
        // 128.
        const VosColor& c = format.colors[i];
        report->colourMap.push_back({static_cast<uint8_t>(c.red >> 8),
                                     static_cast<uint8_t>(c.green >> 8),
                                     static_cast<uint8_t>(c.blue >> 8)});
    }
    return kVosResult_Ok;
}

// The test is whether the palette carries an alpha list, not whether some entry is really
// transparent.
bool CodecHost::OffersAsRgba(const Image& image, int depth) {
    return image.layout == PixelLayout::Indexed && !image.paletteAlpha.empty() && depth != 8;
}

int CodecHost::AutomaticDepth(const Image& image) {
    // Asks with depth 0 because the question is what the automatic choice would see: a palette
    // with alpha counts as RGBA and gives 32, one without gives 8.
    switch (OffersAsRgba(image, 0) ? PixelLayout::Rgba : image.layout) {
        case PixelLayout::Rgba:
            return 32;
        case PixelLayout::Indexed:
            return 8;
        case PixelLayout::Rgb:
            break;
    }
    return 24;
}

VosResult CodecHost::RunOptionsDialog(const ExportOptions& start, ExportOptions* chosen) {
    VosResult r = kVosResult_Ok;
    std::unique_ptr<refhost::Instance> instance = host.NewInstance(&r);
    if (!instance) return r;
    HostRef<IVosWriter> writer = instance->Get<IVosWriter>(IID_IVosWriter, &r);
    if (!writer) return r;
    refhost::Dict settings;
    settings.SetLong("PixelFormat_BitsPerPixel", start.depth);
    settings.SetLong("PixelFormat_Compression", start.runLength ? 1 : 0);
    r = writer->SetOptions(&settings);
    if (VosFailed(r)) return r;
    HostRef<IVosDict> edited;
    r = writer->EditOptions(DialogOwner(), edited.Put());
    if (VosFailed(r)) return r;
    // Success without a dictionary leaves nothing to read, so it is reported as an error and
    // `chosen` stays untouched.
    if (!edited) return kVosErr_BadParam;
    auto* dict = static_cast<refhost::Dict*>(edited.Get());
    bool given = false;
    *chosen = start;
    // A key the dialog left out keeps the value from `start`, copied just above.
    const int32_t depth = dict->GetLong("PixelFormat_BitsPerPixel", &given);
    if (given) chosen->depth = depth;
    const int32_t compression = dict->GetLong("PixelFormat_Compression", &given);
    if (given) chosen->runLength = compression != 0;
    return kVosResult_Ok;
}

VosResult CodecHost::Export(const Image& original,
                            IVosStream* target,
                            const ExportOptions& options,
                            ExportReport* report) {
    VosResult r = kVosResult_Ok;
    report->systemError = 0;
    // The stage is set ahead of each step, so after an early return it names the step that failed.
    // A new step needs its own text, or its failure is blamed on the one before.
    report->stage = "creating a codec instance";
    std::unique_ptr<refhost::Instance> instance = host.NewInstance(&r);
    if (!instance) return r;
    report->stage = "getting the writer interface";
    HostRef<IVosWriter> writer = instance->Get<IVosWriter>(IID_IVosWriter, &r);
    if (!writer) return r;

    // Depth 0 is outside 8, 16, 24 and 32, which makes the plug-in choose the depth.
    refhost::Dict settings;
    settings.SetLong("PixelFormat_BitsPerPixel", options.depth);
    settings.SetLong("PixelFormat_Compression", options.runLength ? 1 : 0);
    report->stage = "setting the export options";
    r = writer->SetOptions(&settings);
    if (VosFailed(r)) return r;

    // Only a converted image is copied; the export source takes its own copy either way.
    const bool converted = OffersAsRgba(original, options.depth);
    // Must live as long as the reference below, which binds to it or to the original without a
    // copy.
    const Image rgba = converted ? ToRgba(original) : Image();
    const Image& image = converted ? rgba : original;
    report->offered = OfferedKinds(image.layout);
    refhost::ExportSource source;
    source.SetImage(ToExportImage(image));
    source.OfferKinds(report->offered);
    report->stage = "setting the export source";
    r = writer->SetExportSource(&source);
    if (VosFailed(r)) return r;

    // The host opens the stream and finishes it, as WriteToFile would around the export.
    report->stage = "writing the file";
    r = target->Open(kVosStreamMode_Write, 2);
    // Writing is skipped when the stream did not open, but flush and close run either way.
    if (!VosFailed(r)) r = writer->WriteToStream(target);
    const VosResult flushed = target->Flush();
    target->Close();
    // The earliest error wins: a flush failure is returned only when opening and writing
    // succeeded, so data lost at the flush still fails the export.
    if (!VosFailed(r)) r = flushed;
    // The instance keeps the export source; it must not outlive the source.
    writer->SetExportSource(nullptr);
    return r;
}

}  // namespace tgahost
