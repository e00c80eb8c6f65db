// How tgahost puts an output in place without ever losing what was there or showing it to
// anyone else: everything is written into a file tgahost itself created, exclusively and
// readable by its user alone, in the target's folder; only a complete file gets the final
// permissions and replaces the target, in one rename. Standard output ("-") and devices
// cannot be renamed over; their data is built in memory and copied to them once complete.
// Every temporary file and folder is known to one registry, which removes them on every
// way out: success, failure, an interrupt, a closed standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/stream.h"

namespace tgahost {

// An errno value in words for a person: "no space left on the device", "permission denied".
std::string ErrorWords(int error);

// Removes every temporary file and folder still there, then ends the process with
// `status`. What an interrupt calls, from any thread.
[[noreturn]] void CleanUpAndExit(int status);
// Removes the private temporary folder at the end of a run (its files are gone by then).
void RemoveTemporaryFolder();
// Makes (once per run) and returns the folder only this user can enter, in the temporary
// folder, for files that belong beside no target. Returns 0 or an errno value.
int TemporaryFolder(std::string* folder);
// Writes UTF-8 text to standard output or error. A standard output whose reader has gone
// is said once ("standard output was closed") and ends the run, cleaned up, with status 1.
void WriteOrExit(std::FILE* stream, const std::string& text);
[[noreturn]] void StandardOutputClosed();

class PendingOutput {
public:
    PendingOutput() = default;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput() { Discard(); }

    // Makes the temporary file for `target` ("-": standard output; memory for it and for
    // devices). `force`: a write-protected target may be replaced. False, with the reason
    // in words, when it cannot be made (no such folder, permission denied, ...).
    bool Open(const std::string& target, bool force, std::string* error);
    // A temporary file of tgahost's own in the private temporary folder, never committed;
    // closed by CloseScratch once written, so that others may read it by name.
    bool OpenScratch(std::string* error);
    bool CloseScratch(std::string* error);
    // The stream an export writes into (refhost's file stream over the temporary file, or
    // a memory stream), and the bytes another writer has made.
    IVosStream& Stream();
    // The errno of the first write into the file that failed, or 0.
    int StreamError() const { return fileStream ? fileStream->SystemError() : 0; }
    bool Write(const std::vector<uint8_t>& bytes, std::string* error);
    // The first `count` bytes written and the length of all; false when they cannot be read.
    bool ReadBack(size_t count, std::vector<uint8_t>* head, uint64_t* length);
    // The temporary file's path (a scratch file is read by name).
    const std::string& TempPath() const { return temp; }
    // Puts the complete file in place. False, with the reason, when that fails; the
    // temporary file is gone either way. `*collision` is set when the target turned out
    // to be a file this run wrote for another input (kept as it is).
    bool Commit(std::string* error, bool* collision);
    // Removes the temporary file (a failed conversion).
    void Discard();
    // True when the target existed before, so a failure message can say it was kept.
    bool TargetExisted() const { return targetExisted; }

private:
    bool Flushed(std::string* error);
    bool PutInPlace(std::string* error, bool* collision);
    bool CopyToTarget(std::string* error);

    std::string target;  // what the user named, links followed
    std::string temp;    // the temporary file, when there is one
    std::FILE* file = nullptr;
    refhost::MemoryStream memory;  // the data of standard output or a device
    std::unique_ptr<refhost::FileStream> fileStream;
    bool inMemory = false;
    bool toStdout = false;
    bool force = false;
    bool targetExisted = false;
};

// "; the existing OUT was kept" for a target that existed, else "".
std::string KeptNote(const PendingOutput& output, const std::string& target);
// The same for an output not yet opened: when `target` is a file.
std::string KeptNote(const std::string& target);

}  // namespace tgahost
