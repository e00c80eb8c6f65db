// The info subcommand: the module's class and interfaces as the entry points describe
// them, and the registry entries the plug-in writes when asked to register.
#include <cstdio>
#include <cstring>

#include "host/holders.h"
#include "refhost/dict.h"
#include "tgahost/cli.h"
#include "tgahost/result_text.h"

namespace tgahost {

namespace {

const char kInfoHelp[] =
    "Usage: tgahost info [--plugin PATH]\n"
    "\n"
    "Shows the plug-in module as a host discovers it: its class and interfaces\n"
    "(DllGetClassInfo), the instance size (DllGetClassForm), the registry entries it\n"
    "writes (IVosRegister::Register: format name, extensions, MIME type, receptors,\n"
    "user-interface flags) and the writer's default export options.\n";

// Holds the address of the GUID, not a copy, so the object pointed to must live as long as the
// table.
struct KnownID {
    const VosGUID* id;
    const char* name;
};

// An interface without an entry here is printed as unknown. The last entry is no interface: it is
// the marker that tells a class record from an interface record.
const KnownID kKnownIDs[] = {
    {&CLSID_CVosDaxTargaCodec, "CVosDaxTargaCodec"},
    {&IID_IVosAgent, "IVosAgent"},
    {&IID_IVosWriter, "IVosWriter"},
    {&IID_IVosReceptorPixels, "IVosReceptorPixels"},
    {&IID_IVosReader, "IVosReader"},
    {&IID_IVosRegister, "IVosRegister"},
    {&kVosClassEntryMarker, "class entry"},
};

// The first match wins. The result is a string literal and never null, so callers can pass it
// straight to printf and have nothing to free.
const char* NameOf(const VosGUID& id) {
    for (const KnownID& known : kKnownIDs) {
        if (SameID(*known.id, id)) return known.name;
    }
    return "unknown";
}

// Writes the usual form in braces, with groups of 8, 4, 4, 4 and 12 hex digits. That makes 38
// characters and a terminator, which fit the 40 bytes. data4 is printed byte by byte, so its
// digits do not depend on the machine's byte order.
std::string GuidText(const VosGUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

// The result has a fixed length of ten characters, padded with zeros: 256 gives 0x00000100.
std::string Hex32(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Each fixed-size type is decoded only when the stored length is the one it needs. Otherwise, as
// with a Long of 2 bytes, the case breaks out of the switch and the value is shown like an unknown
// type, by its type number and size.
std::string ValueText(const refhost::DictEntry& entry) {
    switch (entry.type) {
        case kVosDictType_CString:
            return "\"" + std::string(entry.value.begin(), entry.value.end()) + "\"";
        case kVosDictType_Long:
            if (entry.value.size() == 4) {
                int32_t value = 0;
                // Copied rather than read through a cast pointer, because a byte buffer promises
                // no alignment for an int32_t. The bytes are taken in the machine's own order.
                std::memcpy(&value, entry.value.data(), 4);
                return std::to_string(value);
            }
            break;
        case kVosDictType_Bool:
            if (entry.value.size() == 1) return entry.value[0] ? "yes" : "no";
            break;
        case kVosDictType_Guid:
            if (entry.value.size() == 16) {
                VosGUID id;
                std::memcpy(&id, entry.value.data(), 16);
                return std::string(NameOf(id)) + " " + GuidText(id);
            }
            break;
        default:
            break;
    }
    return "(type " + std::to_string(entry.type) + ", " + Bytes(entry.value.size()) + ")";
}

void PrintEntries(const std::vector<refhost::DictEntry>& entries) {
    for (const refhost::DictEntry& entry : entries) {
        std::printf("    %-26s %s\n", entry.key.c_str(), ValueText(entry).c_str());
    }
}

}  // namespace

// TGAHOST_VERSION must expand to a string literal, since it initialises an array of char.
const char kTgahostVersion[] = TGAHOST_VERSION;

// Looks through the class table for the first record that carries the class marker and prints that
// record's version. The result code is consulted only when no such record turned up, to choose
// between the failure's own text and the words for a table without a class entry.
int PrintPluginVersion(const std::string& explicitPath) {
    std::unique_ptr<CodecHost> codec = OpenPlugin(explicitPath);
    if (!codec) return kExitFailed;
    refhost::Host& host = codec->Host();
    VosResult r = kVosResult_Ok;
    const std::vector<ClassInfoRecord> records = host.plugin->ClassInfo(host.allocator, &r);
    for (const ClassInfoRecord& record : records) {
        if (!SameID(record.interfaceID, kVosClassEntryMarker)) continue;
        const uint32_t v = record.version;
        // The version packs four parts into one number, a byte each, highest first: 0x01020304
        // prints as 1.2.3.4.
        std::printf("plug-in %s, class %s version %u.%u.%u.%u (%s)\n", codec->PluginPath().c_str(),
                    NameOf(record.classID), static_cast<unsigned>(v >> 24),
                    static_cast<unsigned>(v >> 16 & 0xFF), static_cast<unsigned>(v >> 8 & 0xFF),
                    static_cast<unsigned>(v & 0xFF), Hex32(v).c_str());
        return kExitOk;
    }
    PrintLine(stderr, "tgahost: the plug-in's class table gives no version: " +
                          (VosFailed(r) ? DescribeResult(r) : std::string("no class entry")));
    return kExitFailed;
}

namespace {

// The plug-in named by --plugin (empty: the default search); false when --help was printed.
bool ParseInfoArgs(const std::vector<std::string>& args, std::string* plugin) {
    ArgScanner scan(args);
    while (!scan.Done()) {
        // There are no operands here, so the first argument that is not an option ends in a usage
        // error. When --plugin is repeated, the last value stays.
        if (!scan.AtOption()) throw UsageError("info takes no files");
        const std::string name = scan.OptionName();
        if (name == "-h" || name == "--help") {
            std::fputs(kInfoHelp, stdout);
            return false;
        }
        if (name != "--plugin") throw UsageError("unknown option " + name);
        *plugin = scan.TakeValue();
    }
    return true;
}

// Each step prints its section and returns false, with the reason said, when it fails.
bool PrintClassTable(refhost::Host& host) {
    VosResult r = kVosResult_Ok;
    const std::vector<ClassInfoRecord> records = host.plugin->ClassInfo(host.allocator, &r);
    if (VosFailed(r)) {
        PrintLine(stderr, "tgahost: DllGetClassInfo failed: " + DescribeResult(r));
        return false;
    }
    std::printf("\nClasses and interfaces (DllGetClassInfo, %zu records)\n", records.size());
    for (const ClassInfoRecord& record : records) {
        // A null class ID marks the closing record. The loop still goes on, so records placed
        // behind it would be listed, and the count in the heading includes the marker record
        // itself.
        if (SameID(record.classID, kVosNullID)) {
            std::printf("    (end of table)\n");
            continue;
        }
        // A class record has the marker in interfaceID, so its own identity is in classID; an
        // interface record is identified by interfaceID. The name and the GUID below must follow
        // the same choice, or a row would mix two identities.
        const bool classEntry = SameID(record.interfaceID, kVosClassEntryMarker);
        std::printf("    %-19s %s  version %s  flags %u\n",
                    classEntry ? NameOf(record.classID) : NameOf(record.interfaceID),
                    GuidText(classEntry ? record.classID : record.interfaceID).c_str(),
                    Hex32(record.version).c_str(), static_cast<unsigned>(record.interfaceFlags));
    }
    return true;
}

// Asks the module itself, so no codec instance is needed yet. The create and destroy functions are
// only tested for being set and are not called here.
bool PrintInstanceForm(refhost::Host& host) {
    refhost::ClassForm form;
    const VosResult r = host.plugin->Form(nullptr, &form);
    if (VosFailed(r)) {
        PrintLine(stderr, "tgahost: DllGetClassForm failed: " + DescribeResult(r));
        return false;
    }
    std::printf(
        "\nInstance (DllGetClassForm)\n    size %u bytes, create function %s, "
        "destroy function %s\n",
        static_cast<unsigned>(form.instanceSize), form.create ? "given" : "missing",
        form.destroy ? "given" : "missing");
    return true;
}

bool PrintRegistryEntries(refhost::Host& host, refhost::Instance& instance) {
    VosResult r = kVosResult_Ok;
    HostRef<IVosRegister> registrar = instance.Get<IVosRegister>(IID_IVosRegister, &r);
    if (!registrar) {
        PrintLine(stderr, "tgahost: no IVosRegister interface: " + DescribeResult(r));
        return false;
    }
    refhost::Dict moduleDict;
    r = registrar->Register(&host.registry, &moduleDict);
    std::printf("\nRegistry entries (IVosRegister::Register)\n");
    // The entries are printed before the result is tested, so whatever Register wrote before it
    // failed is still shown, with the error after it.
    for (const refhost::RegistryEntry& entry : host.registry.Entries()) {
        std::printf("  %s\n", NameOf(entry.iid));
        PrintEntries(entry.dict->Entries());
    }
    if (VosFailed(r)) {
        PrintLine(stderr, "tgahost: Register failed: " + DescribeResult(r));
        return false;
    }
    return true;
}

bool PrintDefaultOptions(refhost::Instance& instance) {
    VosResult r = kVosResult_Ok;
    HostRef<IVosWriter> writer = instance.Get<IVosWriter>(IID_IVosWriter, &r);
    HostRef<IVosDict> defaults;
    // r keeps the reason of whichever call failed: Get when there is no writer, otherwise
    // GetDefaultOptions. One message below can then serve both cases.
    if (writer) r = writer->GetDefaultOptions(defaults.Put());
    if (!writer || VosFailed(r)) {
        PrintLine(stderr, "tgahost: cannot read the default options: " + DescribeResult(r));
        return false;
    }
    std::printf("\nDefault export options (IVosWriter::GetDefaultOptions)\n");
    PrintEntries(static_cast<refhost::Dict*>(defaults.Get())->Entries());
    return true;
}

}  // namespace

// Works from the module towards an instance. The class table and the instance form need only the
// loaded plug-in, so they are printed even if no codec object can be created afterwards. The first
// section that fails ends the command with kExitFailed, and what was printed before it stays.
int InfoCommand(std::vector<std::string> args) {
    std::string plugin;
    if (!ParseInfoArgs(args, &plugin)) return kExitOk;
    std::unique_ptr<CodecHost> codec = OpenPlugin(plugin);
    if (!codec) return kExitFailed;
    refhost::Host& host = codec->Host();
    std::printf("Module      %s\n", codec->PluginPath().c_str());
    if (!PrintClassTable(host) || !PrintInstanceForm(host)) return kExitFailed;

    VosResult r = kVosResult_Ok;
    // Declared after codec, the instance is destroyed before the CodecHost whose Host made it.
    std::unique_ptr<refhost::Instance> instance = host.NewInstance(&r);
    if (!instance) {
        PrintLine(stderr, "tgahost: cannot create a codec instance: " + DescribeResult(r));
        return kExitFailed;
    }
    // Each step releases its interfaces when it returns, before the instance goes.
    const bool ok = PrintRegistryEntries(host, *instance) && PrintDefaultOptions(*instance);
    return ok ? kExitOk : kExitFailed;
}

}  // namespace tgahost
