// Shared set-up for the export tests.
#include "tests/support/export_harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "frame/entry_points.h"
#include "refhost/dict.h"

namespace exporttest {

refhost::EntryPoints InProcessEntryPoints() {
    refhost::EntryPoints entries;
    entries.getClassForm = FrameGetClassForm;
    entries.getClassInfo = FrameGetClassInfo;
    entries.getInterface = FrameGetInterface;
    entries.getClassObject = FrameGetClassObject;
    entries.canUnloadNow = FrameCanUnloadNow;
    return entries;
}

ExportHarness::ExportHarness() : host(InProcessEntryPoints()) {
    instance = host.NewInstance();
    if (instance) writer = instance->Get<IVosWriter>(IID_IVosWriter);
}

ExportHarness::~ExportHarness() {
    Finish();
}

CVosDaxTargaCodec& ExportHarness::Codec() const {
    return *AsCodec(instance->Record());
}

refhost::ComPtr<IVosReceptorPixels> ExportHarness::Receptor() const {
    return instance->Get<IVosReceptorPixels>(IID_IVosReceptorPixels);
}

VosResult ExportHarness::SetOptions(int32_t depth, int32_t compression) {
    refhost::Dict options;
    options.SetLong("PixelFormat_BitsPerPixel", depth);
    options.SetLong("PixelFormat_Compression", compression);
    return writer->SetOptions(&options);
}

VosResult ExportHarness::ExportTo(refhost::MemoryStream& stream, refhost::ExportImage image) {
    source.SetImage(std::move(image));
    writer->SetExportSource(&source);
    return writer->WriteToStream(&stream);
}

std::vector<std::string> ExportHarness::Finish() {
    writer.Reset();
    if (instance) instance->Destroy();
    std::vector<std::string> problems = host.Problems();
    if (instance) {
        const std::vector<std::string> more = refhost::InstanceProblems(*instance);
        problems.insert(problems.end(), more.begin(), more.end());
    }
    return problems;
}

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    int pending = -1;
    for (char ch : text) {
        int v;
        if (ch >= '0' && ch <= '9') {
            v = ch - '0';
        } else if (ch >= 'a' && ch <= 'f') {
            v = ch - 'a' + 10;
        } else if (ch >= 'A' && ch <= 'F') {
            v = ch - 'A' + 10;
        } else {
            continue;
        }
        if (pending < 0) {
            pending = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(pending * 16 + v));
            pending = -1;
        }
    }
    return bytes;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string TempPath(const std::string& name) {
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("targa-export-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return (folder / name).string();
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::vector<uint8_t> DefaultColorMapBytes() {
    auto e3 = [](unsigned c) { return static_cast<uint8_t>((c << 5) | (c << 2) | (c >> 1)); };
    std::vector<uint8_t> map;
    for (unsigned i = 0; i < 256; ++i) {
        map.push_back(static_cast<uint8_t>(85 * (i & 3)));
        map.push_back(e3((i >> 2) & 7));
        map.push_back(e3((i >> 5) & 7));
        map.push_back(0);
    }
    return map;
}

namespace {

// The system Python carries Pillow; the one first on PATH may not.
constexpr const char* kPeerPython = "/usr/bin/python3";

constexpr const char* kPeerScript = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
idx = b''
if im.mode == 'P':
    idx = im.tobytes()
    px = im.convert('RGB').tobytes()
elif im.mode == 'RGBA':
    px = im.tobytes()
else:
    px = im.convert('RGB').tobytes()
with open(sys.argv[2], 'wb') as out:
    out.write(('%s %d %d %d %d\n' % (im.mode, im.size[0], im.size[1], len(px), len(idx))).encode())
    out.write(px)
    out.write(idx)
)PY";

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'') {
            out += "'\\''";
        } else {
            out += ch;
        }
    }
    return out + "'";
}

std::string ScriptPath() {
    const std::string path = TempPath("peer_decode.py");
    if (!FileExists(path)) {
        std::ofstream out(path);
        out << kPeerScript;
    }
    return path;
}

}  // namespace

std::string PeerUnavailableReason() {
    static const std::string reason = [] {
        if (!FileExists(kPeerPython)) return std::string(kPeerPython) + " is missing";
        const std::string command =
            std::string(kPeerPython) + " -c 'import PIL.TgaImagePlugin' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return std::string("Pillow is not installed for ") + kPeerPython;
        }
        return std::string();
    }();
    return reason;
}

PeerImage PeerDecode(const std::string& path) {
    PeerImage image;
    const std::string outPath = path + ".peer";
    const std::string command = std::string(kPeerPython) + " " + ShellQuote(ScriptPath()) + " " +
                                ShellQuote(path) + " " + ShellQuote(outPath) + " 2>&1";
    std::string output;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
        if (::pclose(pipe) != 0) {
            image.error = "peer failed: " + output;
            return image;
        }
    } else {
        image.error = "cannot run the peer";
        return image;
    }
    const std::vector<uint8_t> bytes = ReadFileBytes(outPath);
    size_t newline = 0;
    while (newline < bytes.size() && bytes[newline] != '\n') ++newline;
    std::istringstream header(
        std::string(bytes.begin(), bytes.begin() + static_cast<long>(newline)));
    size_t pixelBytes = 0;
    size_t indexBytes = 0;
    header >> image.mode >> image.width >> image.height >> pixelBytes >> indexBytes;
    const size_t start = newline + 1;
    if (!header || start + pixelBytes + indexBytes != bytes.size()) {
        image.error = "peer output malformed";
        return image;
    }
    image.pixels.assign(bytes.begin() + static_cast<long>(start),
                        bytes.begin() + static_cast<long>(start + pixelBytes));
    image.indices.assign(bytes.begin() + static_cast<long>(start + pixelBytes), bytes.end());
    image.ok = true;
    return image;
}

}  // namespace exporttest
