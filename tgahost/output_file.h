// How tgahost puts an output in place without ever losing what was there: everything is
// written to a temporary file, and only a complete file replaces the target, in one rename.
// Standard output ("-") and devices cannot be renamed over; their temporary file is in the
// system's temporary folder and is copied to them once complete.
#pragma once

#include <string>

namespace tgahost {

// An errno value in words for a person: "no space left on the device", "permission denied".
std::string ErrorWords(int error);

class PendingOutput {
public:
    PendingOutput() = default;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput() { Discard(); }

    // Makes the temporary file for `target` ("-": standard output). False, with the reason
    // in words, when it cannot be made (no such folder, permission denied, ...).
    bool Open(const std::string& target, std::string* error);
    // Where the output is to be written.
    const std::string& WritePath() const { return temp; }
    // Puts the complete file in place. False, with the reason, when that fails; the
    // temporary file is gone either way.
    bool Commit(std::string* error);
    // Removes the temporary file (a failed conversion).
    void Discard();
    // True when the target existed before, so a failure message can say it was kept.
    bool TargetExisted() const { return targetExisted; }

private:
    std::string target;    // what the user named, links followed
    std::string temp;      // the temporary file
    bool renamed = false;  // a regular file (or a new one): renamed over; else copied
    bool toStdout = false;
    bool targetExisted = false;
};

// "; the existing OUT was kept" for a target that existed, else "".
std::string KeptNote(const PendingOutput& output, const std::string& target);

}  // namespace tgahost
