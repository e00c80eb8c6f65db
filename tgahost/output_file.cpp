// Temporary outputs of tgahost's own, renamed over their targets; the registry that
// removes them on every way out; errno values in words.
#include "tgahost/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "tgahost/platform.h"

namespace tgahost {

namespace {

// Carries one output from an empty temporary file to its final name, or from memory to standard
// output or a device. Open chooses between the two, Write and Stream fill it, and Commit flushes,
// copies permissions, renames and then discards whatever remains. A registry shared by the whole
// process lists the temporary files, and its mutex orders creation, rename and removal against the
// clean-up an interrupt starts. Once that clean-up has begun, requests for new temporaries and
// renames are refused with EINTR.
struct ErrorText {
    int code;
    const char* text;
};

const ErrorText kErrorTexts[] = {
    {ENOENT, "no such folder"},
    {ENOTDIR, "a part of the path is not a folder"},
    {EACCES, "permission denied"},
    {EPERM, "permission denied"},
    {EROFS, "the file system is read-only"},
    {ENOSPC, "no space left on the device"},
#ifdef EDQUOT  // not in every C library
    {EDQUOT, "the disk quota is used up"},
#endif
    {EFBIG, "the file would be larger than the file-size limit allows"},
    {EISDIR, "it is a folder"},
    {EIO, "input/output error"},
    {ENAMETOOLONG, "the name is too long"},
    {EMFILE, "too many open files"},
    {ENOMEM, "out of memory"},
    {EPIPE, "the reader of the output went away"},
};

// Every temporary file and folder of this run that is still there, and the files the run
// has put in place (so that no later input replaces one). Files are made, renamed and
// removed under the lock, so an interrupt sees each either under its temporary name or
// under its final one, never half.
struct Registry {
    // Guards the members below. It is not recursive, so code holding it must not call
    // CleanUpAndExit, Discard or another function that locks it.
    std::mutex mutex;
    std::vector<std::string> files;
    std::string folder;  // the private temporary folder, once made
    // Holds identities instead of names, so two spellings of one file compare equal.
    std::set<FileId> written;
    bool closing = false;  // cleaned up: nothing new may be made
};

Registry& Temporaries() {
    static Registry* registry = new Registry;  // never destroyed: interrupts may come late
    return *registry;
}

// The caller holds the registry's mutex. A path that is not listed changes nothing.
void Forget(Registry& r, const std::string& path) {
    r.files.erase(std::remove(r.files.begin(), r.files.end(), path), r.files.end());
}

// The name of a temporary file beside `target`: hidden, and short enough for any file
// system whatever the target's name (cut at a character's first byte).
std::string TempPrefix(const std::string& name) {
    // If "é" fills bytes 39 and 40 of a longer name, the cut at 40 would split it; the loop steps
    // back to 39 and drops the whole character.
    size_t length = std::min<size_t>(name.size(), 40);
    while (length > 0 && length < name.size() && (name[length] & 0xC0) == 0x80) --length;
    return "." + name.substr(0, length) + ".tgahost-";
}

// "out/a.tga" gives "out" and "a.tga"; "/a.tga" keeps "/" as its folder; a bare "a.tga" gives an
// empty folder, which means the current one.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
    *folder = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

int CreateTracked(const std::string& folder,
                  const std::string& prefix,
                  std::FILE** file,
                  std::string* path) {
    Registry& r = Temporaries();
    // Creating and listing the file under one lock leaves no moment when an interrupt could miss
    // it.
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.closing) return EINTR;
    const int code = CreateExclusiveFile(folder, prefix, file, path);
    if (code == 0) r.files.push_back(*path);
    return code;
}

// Writes all of `bytes` to `to`. Returns 0 or an errno value.
int WriteAll(std::FILE* to, const std::vector<uint8_t>& bytes) {
    // The C library need not set errno when a write fails, so it is cleared first and EIO stands
    // in when it is still 0.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), to) != bytes.size()) return errno ? errno : EIO;
    errno = 0;
    // Flushing here brings out errors such as a full disk that buffering would otherwise hide
    // until later.
    return std::fflush(to) == 0 ? 0 : errno ? errno : EIO;
}

std::atomic<bool> stdoutClosed{false};

}  // namespace

std::string ErrorWords(int error) {
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == error) return entry.text;
    }
    // Codes outside the table take the system's wording with a small first letter, to match the
    // table: "Bad file descriptor" becomes "bad file descriptor".
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

void CleanUpAndExit(int status) {
    Registry& r = Temporaries();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.closing = true;
        // Files go before the folder, because only an empty folder can be removed.
        for (const std::string& path : r.files) RemoveFile(path);
        r.files.clear();
        if (!r.folder.empty()) RemoveFolder(r.folder);
    }
    ExitNow(status);
}

void RemoveTemporaryFolder() {
    Registry& r = Temporaries();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The name is cleared only after a successful removal, so a later clean-up can try again.
    if (!r.folder.empty() && RemoveFolder(r.folder) == 0) r.folder.clear();
}

int TemporaryFolder(std::string* folder) {
    Registry& r = Temporaries();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.closing) return EINTR;
    if (r.folder.empty()) {
        const int code = CreatePrivateFolder("tgahost-", &r.folder);
        if (code != 0) return code;
    }
    *folder = r.folder;
    return 0;
}

void StandardOutputClosed() {
    // The exchange lets just the first thread print the message, however many find the pipe
    // closed.
    if (!stdoutClosed.exchange(true)) WriteText(stderr, "tgahost: standard output was closed\n");
    CleanUpAndExit(1);
}

void WriteOrExit(std::FILE* stream, const std::string& text) {
    if (WriteText(stream, text) == EPIPE && stream == stdout) StandardOutputClosed();
}

// --- PendingOutput --------------------------------------------------------------------

bool PendingOutput::Open(const std::string& name, bool replaceProtected, std::string* error) {
    Discard();
    toStdout = name == "-";
    force = replaceProtected;
    // With links followed, the rename replaces the file a link names and leaves the link itself in
    // place.
    target = toStdout ? name : ResolveLinks(name);
    const PathKind kind = toStdout ? PathKind::Other : KindOfPath(target);
    if (kind == PathKind::Directory) {
        *error = "it is a folder";
        return false;
    }
    targetExisted = kind == PathKind::File;
    inMemory = kind == PathKind::Other;
    if (inMemory) {
        memory.MutableBytes().clear();
        return true;
    }
    std::string folder, fileName;
    SplitPath(target, &folder, &fileName);
    const int code = CreateTracked(folder, TempPrefix(fileName), &file, &temp);
    if (code != 0) {
        *error = ErrorWords(code);
        return false;
    }
    // The stream writes through the same FILE, which this class still closes itself, after
    // resetting the stream.
    fileStream = refhost::FileStream::Adopt(file);
    return true;
}

bool PendingOutput::OpenScratch(std::string* error) {
    Discard();
    std::string folder;
    int code = TemporaryFolder(&folder);
    if (code == 0) code = CreateTracked(folder, "input-", &file, &temp);
    if (code != 0) {
        *error = ErrorWords(code);
        return false;
    }
    fileStream = refhost::FileStream::Adopt(file);
    return true;
}

// The path stays in temp, so the file can be read by name until Discard removes it.
bool PendingOutput::CloseScratch(std::string* error) {
    fileStream.reset();
    errno = 0;
    const int code = file && std::fclose(file) == 0 ? 0 : errno ? errno : EIO;
    file = nullptr;
    if (code != 0) *error = ErrorWords(code);
    return code == 0;
}

bool PendingOutput::Write(const std::vector<uint8_t>& data, std::string* error) {
    if (inMemory) {
        memory.MutableBytes().insert(memory.MutableBytes().end(), data.begin(), data.end());
        return true;
    }
    const int code = file ? WriteAll(file, data) : EBADF;
    if (code != 0) *error = ErrorWords(code);
    return code == 0;
}

bool PendingOutput::ReadBack(size_t count, std::vector<uint8_t>* head, uint64_t* length) {
    if (inMemory) {
        const std::vector<uint8_t>& bytes = memory.Bytes();
        head->assign(bytes.data(), bytes.data() + std::min(count, bytes.size()));
        *length = bytes.size();
        return true;
    }
    // Buffered bytes must reach the file before its end is measured. Call this after the last
    // write, since the position is left just behind the bytes read.
    if (!file || std::fflush(file) != 0 || std::fseek(file, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    head->assign(count, 0);
    // Shrinks to what was there: asking for 18 bytes of a 10-byte file gives 10.
    head->resize(std::fread(head->data(), 1, count, file));
    *length = static_cast<uint64_t>(end);
    return true;
}

IVosStream& PendingOutput::Stream() {
    if (fileStream) return *fileStream;
    return memory;
}

bool PendingOutput::Flushed(std::string* error) {
    fileStream.reset();  // what it still holds goes into the file first
    errno = 0;
    int code = std::fflush(file) == 0 && !std::ferror(file) ? 0 : errno ? errno : EIO;
    // Must come while the file is open and before the rename, when the target still has its old
    // permissions to copy.
    if (code == 0) code = TakePermissions(file, target);
    errno = 0;
    // Closes even after an earlier error, and reports the first one.
    if (std::fclose(file) != 0 && code == 0) code = errno ? errno : EIO;
    file = nullptr;
    if (code != 0) *error = ErrorWords(code);
    return code == 0;
}

bool PendingOutput::PutInPlace(std::string* error, bool* collision) {
    Registry& r = Temporaries();
    std::lock_guard<std::mutex> lock(r.mutex);
    FileId id;
    // A name the plan could not tell apart from an earlier one (a file system that folds
    // letter case, say) shows here: the target is a file this run has written.
    if (IdentityOf(target, &id) && r.written.count(id)) {
        *collision = true;
        return false;
    }
    // After a clean-up the temporary file is already gone, so the rename is not tried.
    const int code = r.closing ? EINTR : RenameOver(temp, target, force);
    if (code != 0) {
        *error = ErrorWords(code);
        return false;
    }
    Forget(r, temp);
    temp.clear();
    // Looked up again after the rename, because the target's name now leads to the new file.
    if (IdentityOf(target, &id)) r.written.insert(id);
    return true;
}

bool PendingOutput::CopyToTarget(std::string* error) {
    int code = 0;
    if (toStdout) {
        code = WriteAll(stdout, memory.Bytes());
        if (code == EPIPE) StandardOutputClosed();
    } else if (std::FILE* device = OpenFile(target, "wb")) {
        code = WriteAll(device, memory.Bytes());
        errno = 0;
        if (std::fclose(device) != 0 && code == 0) code = errno ? errno : EIO;
    } else {
        code = errno ? errno : EIO;
    }
    memory.MutableBytes().clear();
    if (code != 0) *error = ErrorWords(code);
    return code == 0;
}

bool PendingOutput::Commit(std::string* error, bool* collision) {
    *collision = false;
    bool ok = false;
    if (inMemory) {
        ok = CopyToTarget(error);
    } else if (!file) {
        *error = "nothing was written";
    } else {
        ok = Flushed(error) && PutInPlace(error, collision);
    }
    // After a successful rename temp is empty, so this removes nothing; after a failure it deletes
    // the temporary file.
    Discard();
    return ok;
}

void PendingOutput::Discard() {
    // The stream goes first, as it may still write into the file closed below.
    fileStream.reset();
    memory.MutableBytes().clear();
    if (file) std::fclose(file);
    file = nullptr;
    if (temp.empty()) return;
    Registry& r = Temporaries();
    std::lock_guard<std::mutex> lock(r.mutex);
    RemoveFile(temp);
    Forget(r, temp);
    temp.clear();
}

std::string KeptNote(const std::string& target) {
    if (target == "-" || KindOfPath(target) != PathKind::File) return std::string();
    return "; the existing " + target + " was kept";
}

// Relies on what Open saw, not on the file system's present state.
std::string KeptNote(const PendingOutput& output, const std::string& target) {
    if (!output.TargetExisted() || target == "-") return std::string();
    return "; the existing " + target + " was kept";
}

}  // namespace tgahost
