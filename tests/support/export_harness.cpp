// Shared set-up for the export tests.
#include "tests/support/export_harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include "refhost/dict.h"
#include "refhost/in_process.h"

namespace exporttest {

ExportHarness::ExportHarness() : host(InProcessEntryPoints()) {
    host.RecordCalls(true);
    source.RecordCalls(true);
    instance = host.NewInstance();
    if (instance) writer = instance->Get<IVosWriter>(IID_IVosWriter);
}

ExportHarness::~ExportHarness() {
    Finish();
}

CVosDaxTargaCodec& ExportHarness::Codec() const {
    return *AsCodec(instance->Record());
}

HostRef<IVosReceptorPixels> ExportHarness::Receptor() const {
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

namespace {

// A folder of this process's own, new when the process starts (a folder left behind by an
// earlier process of the same id is not reused) and removed with everything in it at exit.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                            ("targa-export-test-" + std::to_string(::getpid()) +
                                             "-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(p, error)) {
                path = p;
                return;
            }
        }
    }
    ~TempFolder() {
        std::error_code error;
        if (!path.empty()) std::filesystem::remove_all(path, error);
    }
    std::filesystem::path path;
};

}  // namespace

std::string TempPath(const std::string& name) {
    static const TempFolder folder;
    return (folder.path / name).string();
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
        map.push_back(0xFF);
    }
    return map;
}

namespace {

// The system Python carries Pillow; the one first on PATH may not.
constexpr const char* kPeerPython = "/usr/bin/python3";

constexpr const char* kPillowScript = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
px = im.convert('RGBA' if sys.argv[3] == '1' else 'RGB').tobytes()
with open(sys.argv[2], 'wb') as out:
    out.write(px)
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

std::string PillowScriptPath() {
    static const std::string path = [] {
        const std::string p = TempPath("peer_decode.py");
        std::ofstream out(p, std::ios::trunc);
        out << kPillowScript;
        return p;
    }();
    return path;
}

// Runs a command; its output goes to *output. True when it exits with 0.
bool RunCommand(const std::string& command, std::string* output) {
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) *output += buffer;
    return ::pclose(pipe) == 0;
}

}  // namespace

const char* PeerName(Peer peer) {
    return peer == Peer::kPillow ? "Pillow" : "ImageMagick";
}

std::string PeerUnavailableReason(Peer peer) {
    static const std::string pillow = [] {
        if (!FileExists(kPeerPython)) return std::string(kPeerPython) + " is missing";
        std::string output;
        if (!RunCommand(std::string(kPeerPython) + " -c 'import PIL.TgaImagePlugin'", &output)) {
            return std::string("Pillow is not installed for ") + kPeerPython;
        }
        return std::string();
    }();
    static const std::string magick = [] {
        std::string output;
        if (!RunCommand("convert -version", &output)) return std::string("convert is missing");
        return std::string();
    }();
    return peer == Peer::kPillow ? pillow : magick;
}

PeerImage PeerDecode(Peer peer, const std::string& path, bool withAlpha) {
    PeerImage image;
    const std::string outPath = path + (peer == Peer::kPillow ? ".pillow" : ".magick");
    std::string command;
    if (peer == Peer::kPillow) {
        command = std::string(kPeerPython) + " " + ShellQuote(PillowScriptPath()) + " " +
                  ShellQuote(path) + " " + ShellQuote(outPath) + (withAlpha ? " 1" : " 0");
    } else {
        // -auto-orient: convert keeps the stored row order unless asked to turn the image.
        command = "convert " + ShellQuote(path) + " -auto-orient -depth 8 " +
                  ShellQuote((withAlpha ? "rgba:" : "rgb:") + outPath);
    }
    std::string output;
    if (!RunCommand(command, &output)) {
        image.error = std::string(PeerName(peer)) + " failed: " + output;
        return image;
    }
    image.pixels = ReadFileBytes(outPath);
    image.ok = true;
    return image;
}

bool MagickIdentify(const std::string& path, const std::string& format, std::string* output) {
    output->clear();
    return RunCommand("identify -format " + ShellQuote(format) + " " + ShellQuote(path), output);
}

}  // namespace exporttest
