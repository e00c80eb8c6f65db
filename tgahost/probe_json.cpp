// probe --json: one object per file, every field of the header and the areas around the
// image, the verdict as a code and in words.
#include "tgahost/probe_json.h"

#include <cstdio>

namespace tgahost {

namespace {

// The length of the well-formed UTF-8 sequence at `p` (of `left` bytes), or 0.
size_t Utf8Length(const uint8_t* p, size_t left) {
    // ASCII is settled first, so the sequence tests that follow see lead bytes of 0x80 and up
    // only.
    if (p[0] < 0x80) return 1;
    // The tests run from the largest lead byte down. Continuation bytes (0x80 to 0xBF) and the
    // leads 0xC0 and 0xC1, which could only start an overlong form, give 0.
    size_t length = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 ? 2 : 0;
    if (length == 0 || p[0] > 0xF4 || left < length) return 0;
    // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For E2 82 AC the code grows from 2 to 130 to 8364, which is U+20AC.
    uint32_t code = p[0] & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = code << 6 | (p[i] & 0x3Fu);
    }
    // Smallest code that needs a sequence of each length, indexed by length; a smaller code is an
    // overlong form.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
    return length;
}

// Walks the input by whole UTF-8 sequences where it can and by single bytes where it can't, so one
// bad byte costs only itself and reading resumes at the next.
std::string Escape(const uint8_t* p, size_t size) {
    std::string out = "\"";
    for (size_t i = 0; i < size;) {
        const uint8_t b = p[i];
        char escape[8];
        const size_t length = Utf8Length(p + i, size - i);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b == '\n') {
            out += "\\n";
        } else if (b < 0x20) {
            // JSON forbids raw control characters in a string. The escape takes six characters and
            // a zero, which fits the buffer of eight.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(b));
            out += escape;
        } else if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", static_cast<unsigned>(b));
            out += escape;
        } else {
            out.append(reinterpret_cast<const char*>(p + i), length);
            // The sequence is consumed whole; the continue skips the single step at the end of the
            // loop.
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

// For fields that ReadExtension has already trimmed; an empty field gives "" and not null.
std::string Text(const std::vector<uint8_t>& bytes) {
    return Escape(bytes.data(), bytes.size());
}

std::string Number(uint64_t value) {
    return std::to_string(value);
}

// An offset field: null for 0, which means "none".
std::string Offset(uint32_t at) {
    return at ? Number(at) : "null";
}

// Members written as "name": value pairs, in order.
class Members {
public:
    // Neither name nor value is escaped here: the name must be a plain literal and the value
    // finished JSON, such as the result of Number, JsonString or Object. Returns itself so that
    // calls chain.
    Members& Add(const char* name, const std::string& value) {
        text += (text.empty() ? "" : ", ") + std::string("\"") + name + "\": " + value;
        return *this;
    }
    std::string Object() const { return "{" + text + "}"; }

private:
    std::string text;
};

// Keeps the order of the reasons, whose first entry also supplies reason_code in ProbeJson. No
// reasons give [].
std::string ReasonsArray(const std::vector<Reason>& reasons) {
    std::string text;
    for (const Reason& r : reasons) {
        if (!text.empty()) text += ", ";
        text +=
            Members().Add("code", JsonString(r.code)).Add("words", JsonString(r.words)).Object();
    }
    return "[" + text + "]";
}

std::string ColourMap(const TargaHeader& h) {
    // Null needs both fields to be zero: a header of map type 0 that still states a length is
    // reported with its numbers.
    if (h.colorMapType == 0 && h.colorMapLength == 0) return "null";
    return Members()
        .Add("type", Number(h.colorMapType))
        .Add("first", Number(h.colorMapFirst))
        .Add("length", Number(h.colorMapLength))
        .Add("entry_bits", Number(h.colorMapEntryBits))
        .Object();
}

std::string IdField(const TargaHeader& h, const std::vector<uint8_t>& file) {
    if (h.idLength == 0 || file.size() < kTargaHeaderBytes + h.idLength) return "null";
    return Escape(&file[kTargaHeaderBytes], h.idLength);
}

std::string Extension(const TargaExtension& e) {
    if (!e.present) return "null";
    char date[40] = "null";
    const uint16_t* d = e.date;
    // A date of six zeros counts as not given; one nonzero field is enough to print all six as
    // stored, without a range check.
    if (d[0] || d[1] || d[2] || d[3] || d[4] || d[5]) {
        // Stored order is month, day, year, hence d[2] first. Six values of five digits, five
        // separators and two quotes make 37 characters, within the 40 of the buffer.
        std::snprintf(date, sizeof date, "\"%04u-%02u-%02u %02u:%02u:%02u\"", d[2], d[0], d[1],
                      d[3], d[4], d[5]);
    }
    char version[16] = "null";
    if (e.version) {
        // The version is stored times 100: 210 becomes "2.10", and 205 becomes "2.05" thanks to
        // the two-digit padding.
        std::snprintf(version, sizeof version, "\"%u.%02u\"", e.version / 100u, e.version % 100u);
    }
    const auto pair = [](const uint16_t* v) {
        return "[" + Number(v[0]) + ", " + Number(v[1]) + "]";
    };
    return Members()
        .Add("at", Number(e.at))
        .Add("size", Number(e.size))
        .Add("author", Text(e.author))
        .Add("comments", Text(e.comments))
        .Add("date", date)
        .Add("job", Text(e.job))
        .Add("job_time", "[" + Number(e.jobTime[0]) + ", " + Number(e.jobTime[1]) + ", " +
                             Number(e.jobTime[2]) + "]")
        .Add("software", Text(e.software))
        .Add("software_version", version)
        .Add("key_colour", Number(e.keyColour))
        .Add("pixel_aspect", pair(e.aspect))
        .Add("gamma", pair(e.gamma))
        .Add("colour_correction_at", Offset(e.colourCorrectionAt))
        .Add("postage_stamp_at", Offset(e.postageStampAt))
        .Add("scan_line_at", Offset(e.scanLineAt))
        .Add("attribute_type", Number(e.attributeType))
        .Add("attributes", JsonString(AttributeTypeName(e.attributeType)))
        .Object();
}

// Needs at least kTargaHeaderBytes bytes in the file, because ParseTargaHeader reads them
// unchecked; ProbeJson tests this before the call.
void AddHeader(const std::vector<uint8_t>& file, Members* m) {
    const TargaHeader h = ParseTargaHeader(file.data());
    const TargaFooter footer = ReadFooter(file);
    m->Add("type", Number(h.imageType))
        .Add("type_name", JsonString(ImageTypeName(h.imageType)))
        .Add("compression", IsRunLength(h.imageType) ? "\"run-length\"" : "\"none\"")
        .Add("width", Number(h.width))
        .Add("height", Number(h.height))
        .Add("depth", Number(h.pixelBits))
        .Add("origin", JsonString(OriginName(h.descriptor)))
        .Add("attribute_bits", Number(h.descriptor & 0x0Fu))
        .Add("descriptor", Number(h.descriptor))
        .Add("position", "[" + Number(h.xOrigin) + ", " + Number(h.yOrigin) + "]")
        .Add("colour_map", ColourMap(h))
        .Add("id_length", Number(h.idLength))
        .Add("id_field", IdField(h, file));
    if (!footer.present) {
        m->Add("footer", "null");
    } else {
        // These are the offsets as the footer states them. An offset here together with a null
        // extension below means that the area did not fit in the file.
        m->Add("footer", Members()
                             .Add("extension_area_at", Offset(footer.extensionAt))
                             .Add("developer_area_at", Offset(footer.developerAt))
                             .Object());
    }
    m->Add("extension", Extension(ReadExtension(file, footer)));
}

}  // namespace

// The cast to unsigned bytes matters: Utf8Length and Escape compare against values above 0x7F,
// which a signed char never reaches.
std::string JsonString(const std::string& bytes) {
    return Escape(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string ProbeJson(const std::string& name,
                      const std::vector<uint8_t>& file,
                      const ProbeVerdict& v) {
    Members m;
    m.Add("path", JsonString(name))
        .Add("accepted", v.accepted ? "true" : "false")
        .Add("reason_code", v.reasons.empty() ? "null" : JsonString(v.reasons[0].code))
        .Add("reason", v.reasons.empty() ? "null" : JsonString(JoinReasons(v.reasons)))
        .Add("reasons", ReasonsArray(v.reasons))
        .Add("way_out", v.wayOut.empty() ? "null" : JsonString(v.wayOut))
        .Add("file_bytes", Number(file.size()));
    // The header fields appear only if there are enough bytes to parse and the first reason is not
    // "not-targa"; for other refusals they are still written.
    const bool targa = file.size() >= kTargaHeaderBytes && !IsNotTarga(v.reasons);
    if (targa) AddHeader(file, &m);
    m.Add("rows_read", v.rowsRead ? "true" : "false");
    // An array for the reader's sake, though it holds one string at most.
    m.Add("warnings", v.damage.empty() ? "[]" : "[" + JsonString(v.damage) + "]");
    return m.Object();
}

}  // namespace tgahost
