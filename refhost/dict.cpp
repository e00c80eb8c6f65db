// The host dictionary.
#include "refhost/dict.h"

#include <cstring>

namespace refhost {
namespace {

// The byte size a typed value must have, or -1 when any size is taken.
int32_t FixedSize(int32_t type) {
    switch (type) {
        case kVosDictType_Long:
            return 4;
        case kVosDictType_Bool:
            return 1;
        case kVosDictType_Guid:
            return 16;
        // CString and unknown types end up here. Put deals with CString before it asks, so for Put
        // the -1 concerns only the other types.
        default:
            return -1;
    }
}

}  // namespace

VosResult VOS_CALL Dict::QueryInterface(const VosGUID* /*iid*/, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

VosResult VOS_CALL Dict::Reserved3() {
    ++reservedCalls;
    return kVosErr_BadParam;
}

VosResult VOS_CALL Dict::Reserved4() {
    ++reservedCalls;
    return kVosErr_BadParam;
}

// A planned fault is looked up before the key itself, so a Get for a key that was never stored can
// still be made to return a chosen code. After that the key must exist, the type must match
// exactly, and the size is checked last.
VosResult VOS_CALL Dict::Get(int32_t type, void* buffer, int32_t size, const char* key) {
    ++getCalls;
    if (!key || !buffer) return kVosErr_BadParam;
    auto fault = getFaults.find(key);
    if (fault != getFaults.end()) return fault->second;
    const DictEntry* entry = Find(key);
    if (!entry) return kVosErr_NotFound;
    if (entry->type != type) return kVosErr_BadParam;
    if (type == kVosDictType_CString) {
        // The buffer must hold the characters and the terminator.
        if (size <= 0 || static_cast<size_t>(size) < entry->value.size() + 1) {
            // For a stored "abc" the smallest accepted size is 4. With 3 the call fails and the
            // buffer is left untouched; nothing is truncated.
            return kVosErr_BadParam;
        }
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!entry->value.empty()) std::memcpy(buffer, entry->value.data(), entry->value.size());
        static_cast<char*>(buffer)[entry->value.size()] = '\0';
        return kVosResult_Ok;
    }
    // Other types need the exact size, not just enough room: a Long of 4 bytes read into an 8-byte
    // buffer is refused.
    if (size < 0 || static_cast<size_t>(size) != entry->value.size()) return kVosErr_BadParam;
    if (size) std::memcpy(buffer, entry->value.data(), entry->value.size());
    return kVosResult_Ok;
}

VosResult VOS_CALL Dict::Put(int32_t type, const void* value, int32_t size, const char* key) {
    // The number is taken before the argument checks, so rejected calls count towards the one
    // chosen with FailPutCall.
    const int callIndex = ++putCalls;
    if (!key || !value) return kVosErr_BadParam;
    VosResult code = kVosResult_Ok;
    // A fault planned by call number is asked for before one planned by key. Either one returns
    // before Store, so the old value stays.
    if (putCallFaults.Hit(callIndex, &code)) return code;
    auto fault = putFaults.find(key);
    if (fault != putFaults.end()) return fault->second;
    if (type == kVosDictType_CString) {
        if (size != 0) return kVosErr_BadParam;  // strings travel zero-terminated, size 0
        const char* text = static_cast<const char*>(value);
        // The text is read up to its first zero byte and stored without it; Get adds the
        // terminator back.
        Store(key, type, std::vector<uint8_t>(text, text + std::strlen(text)));
        return kVosResult_Ok;
    }
    const int32_t fixed = FixedSize(type);
    // A fixed size of -1 leaves only the negative check, so such types accept any length,
    // including 0.
    if (size < 0 || (fixed >= 0 && size != fixed)) return kVosErr_BadParam;
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    Store(key, type, std::vector<uint8_t>(bytes, bytes + size));
    return kVosResult_Ok;
}

// Replacing a value keeps the entry's position and may change its type: storing a, b and a again
// leaves the keys as a, b. Sizes are not checked here; Put does that before calling, while SetRaw
// passes its bytes straight through.
void Dict::Store(const std::string& key, int32_t type, std::vector<uint8_t> value) {
    if (DictEntry* entry = FindMutable(key)) {
        entry->type = type;
        entry->value = std::move(value);
        return;
    }
    entries.push_back({key, type, std::move(value)});
}

std::vector<std::string> Dict::Keys() const {
    std::vector<std::string> keys;
    for (const DictEntry& e : entries) keys.push_back(e.key);
    return keys;
}

// The search is linear and the result points into the entries vector, so it must not be kept
// across a Store of a new key or a Clear.
const DictEntry* Dict::Find(const std::string& key) const {
    for (const DictEntry& e : entries) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

DictEntry* Dict::FindMutable(const std::string& key) {
    for (DictEntry& e : entries) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

int32_t Dict::GetLong(const std::string& key, bool* ok) const {
    const DictEntry* e = Find(key);
    // The length is tested as well as the type because SetRaw can store a Long of any length, and
    // the copy below reads 4 bytes.
    const bool good = e && e->type == kVosDictType_Long && e->value.size() == 4;
    if (ok) *ok = good;
    if (!good) return 0;
    int32_t v = 0;
    std::memcpy(&v, e->value.data(), 4);
    return v;
}

// Returns the stored byte unchanged, so a caller can tell a 1 from, say, a 255, which GetBool
// turns into the same true. A 0 can also mean a missing key; only ok tells them apart.
uint8_t Dict::GetBoolByte(const std::string& key, bool* ok) const {
    const DictEntry* e = Find(key);
    const bool good = e && e->type == kVosDictType_Bool && e->value.size() == 1;
    if (ok) *ok = good;
    return good ? e->value[0] : 0;
}

bool Dict::GetBool(const std::string& key, bool* ok) const {
    return GetBoolByte(key, ok) != 0;
}

VosGUID Dict::GetGuid(const std::string& key, bool* ok) const {
    const DictEntry* e = Find(key);
    const bool good = e && e->type == kVosDictType_Guid && e->value.size() == 16;
    if (ok) *ok = good;
    // Starting from the null ID gives a missing or mistyped key a defined result.
    VosGUID id = kVosNullID;
    if (good) std::memcpy(&id, e->value.data(), 16);
    return id;
}

std::string Dict::GetString(const std::string& key, bool* ok) const {
    const DictEntry* e = Find(key);
    const bool good = e && e->type == kVosDictType_CString;
    if (ok) *ok = good;
    return good ? std::string(e->value.begin(), e->value.end()) : std::string();
}

void Dict::SetLong(const std::string& key, int32_t value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    Store(key, kVosDictType_Long, std::move(bytes));
}

void Dict::SetBool(const std::string& key, bool value) {
    Store(key, kVosDictType_Bool, std::vector<uint8_t>{static_cast<uint8_t>(value ? 1 : 0)});
}

// The string is taken by its length, so zero bytes inside it are kept, unlike in Put, which stops
// at the first one.
void Dict::SetString(const std::string& key, const std::string& value) {
    Store(key, kVosDictType_CString, std::vector<uint8_t>(value.begin(), value.end()));
}

void Dict::SetRaw(const std::string& key, int32_t type, std::vector<uint8_t> value) {
    Store(key, type, std::move(value));
}

// Entries and counters stay as they are, so Put call numbers carry on from where they were.
void Dict::ClearFaults() {
    getFaults.clear();
    putFaults.clear();
    putCallFaults.Clear();
}

}  // namespace refhost
