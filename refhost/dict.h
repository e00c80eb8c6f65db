// The host dictionary: typed values keyed by string, kept in the order they were first
// put, with typed getters for tests and hooks that make chosen Get or Put calls fail.
// Sizes are checked as the host checks them: Long 4, Bool 1, Guid 16, CString 0 on Put.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/faults.h"
#include "refhost/ref_count.h"

namespace refhost {

struct DictEntry {
    std::string key;
    int32_t type;
    std::vector<uint8_t> value;  // CString: the characters without the terminator
};

class Dict final : public Counted<IVosDict> {
public:
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    VosResult VOS_CALL Reserved3() override;
    VosResult VOS_CALL Reserved4() override;
    VosResult VOS_CALL Get(int32_t type, void* buffer, int32_t size, const char* key) override;
    VosResult VOS_CALL Put(int32_t type, const void* value, int32_t size, const char* key) override;

    // --- contents -----------------------------------------------------------------
    const std::vector<DictEntry>& Entries() const { return entries; }
    std::vector<std::string> Keys() const;
    bool Has(const std::string& key) const { return Find(key) != nullptr; }
    const DictEntry* Find(const std::string& key) const;
    // Typed getters; `ok` (when given) is false when the key is missing or of another type.
    int32_t GetLong(const std::string& key, bool* ok = nullptr) const;
    bool GetBool(const std::string& key, bool* ok = nullptr) const;
    uint8_t GetBoolByte(const std::string& key, bool* ok = nullptr) const;
    VosGUID GetGuid(const std::string& key, bool* ok = nullptr) const;
    std::string GetString(const std::string& key, bool* ok = nullptr) const;
    // Setters for tests preparing a dictionary (not counted as Put calls).
    void SetLong(const std::string& key, int32_t value);
    void SetBool(const std::string& key, bool value);
    void SetString(const std::string& key, const std::string& value);
    void SetRaw(const std::string& key, int32_t type, std::vector<uint8_t> value);
    void Clear() { entries.clear(); }

    // --- what happened ------------------------------------------------------------
    int GetCalls() const { return getCalls; }
    int PutCalls() const { return putCalls; }
    int ReservedCalls() const { return reservedCalls; }

    // --- faults -------------------------------------------------------------------
    void FailGet(const std::string& key, VosResult code) { getFaults[key] = code; }
    void FailPut(const std::string& key, VosResult code) { putFaults[key] = code; }
    void FailPutCall(int nth, VosResult code) { putCallFaults.FailNth(nth, code); }
    void ClearFaults();

private:
    DictEntry* FindMutable(const std::string& key);
    void Store(const std::string& key, int32_t type, std::vector<uint8_t> value);

    std::vector<DictEntry> entries;
    int getCalls = 0;
    int putCalls = 0;
    int reservedCalls = 0;
    std::map<std::string, VosResult> getFaults;
    std::map<std::string, VosResult> putFaults;
    CallFaults putCallFaults;
};

}  // namespace refhost
