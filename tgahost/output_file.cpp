// Temporary outputs renamed over their targets, and errno values in words.
#include "tgahost/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tgahost/platform.h"

namespace tgahost {

namespace fs = std::filesystem;

namespace {

// Holds an output in a temporary file until it is complete, then puts it in place, and words errno
// values for messages. Open decides between renaming and copying from the kind of target, the
// caller writes to WritePath, and Commit carries the decision out. An empty temp means nothing is
// pending, which lets Discard run any number of times.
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

// Copies the file at `from` to `to`. Returns 0 or an errno value.
int CopyBytes(const std::string& from, std::FILE* to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return errno;
    char buffer[65536];
    int error = 0;
    size_t got;
    while (error == 0 && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        // Cleared so that a short write which sets no errno is reported as EIO and not as some
        // older error.
        errno = 0;
        if (std::fwrite(buffer, 1, got, to) != got) error = errno ? errno : EIO;
    }
    // fread returns 0 both at the end and on a read error; only ferror tells them apart.
    if (error == 0 && std::ferror(in)) error = EIO;
    std::fclose(in);
    errno = 0;
    // Buffered bytes may fail only when they are written out, for instance on a full disk. Without
    // this flush a copy to stdout could pass as complete.
    if (error == 0 && std::fflush(to) != 0) error = errno ? errno : EIO;
    return error;
}

}  // namespace

// Codes without a row use the C library's text, with its first letter lowered to match the table's
// style.
std::string ErrorWords(int error) {
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == error) return entry.text;
    }
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

bool PendingOutput::Open(const std::string& name, std::string* error) {
    // Drops the temporary file of an earlier Open when the object is used again.
    Discard();
    toStdout = name == "-";
    // Links are followed first, since a rename over a link would replace the link and not the file
    // it names.
    target = toStdout ? name : ResolveLinks(name);
    const PathKind kind = toStdout ? PathKind::Other : KindOfPath(target);
    if (kind == PathKind::Directory) {
        *error = "it is a folder";
        return false;
    }
    targetExisted = kind == PathKind::File;
    renamed = kind == PathKind::File || kind == PathKind::Missing;
    std::string folder;
    std::string prefix = ".tgahost-";
    if (renamed) {
        const fs::path path(target);
        // The temporary file goes beside the target because a rename cannot cross file systems.
        folder = path.parent_path().string();
        // A short name: the plug-in takes paths of up to 259 bytes.
        std::string stem = path.filename().string();
        // At most 40 bytes of the name are kept, so the prefix is at most 1 + 40 + 9 = 50 bytes
        // before the random part.
        if (stem.size() > 40) stem.resize(40);
        prefix = "." + stem + ".tgahost-";
    } else {
        std::error_code ignored;
        folder = fs::temp_directory_path(ignored).string();
    }
    const int code = CreateUniqueFile(folder, prefix, &temp);
    if (code != 0) {
        temp.clear();
        *error = ErrorWords(code);
        return false;
    }
    return true;
}

bool PendingOutput::Commit(std::string* error) {
    if (temp.empty()) {
        *error = "nothing was written";
        return false;
    }
    int code = 0;
    if (renamed) {
        // Done before the rename, so the target never appears with the temporary file's own
        // permissions.
        TakePermissions(target, temp);
        code = RenameOver(temp, target);
        // The temporary name is gone after a rename; clearing it leaves Discard below nothing to
        // remove.
        if (code == 0) temp.clear();
    } else if (toStdout) {
        code = CopyBytes(temp, stdout);
    } else {
        std::FILE* device = std::fopen(target.c_str(), "wb");
        if (!device) {
            code = errno;
        } else {
            code = CopyBytes(temp, device);
            errno = 0;
            // The device is closed even after a failed copy, but a close error counts only if the
            // copy succeeded, so the first error is the one reported.
            if (std::fclose(device) != 0 && code == 0) code = errno ? errno : EIO;
        }
    }
    Discard();
    if (code != 0) *error = ErrorWords(code);
    return code == 0;
}

void PendingOutput::Discard() {
    if (temp.empty()) return;
    std::remove(temp.c_str());
    temp.clear();
}

std::string KeptNote(const PendingOutput& output, const std::string& target) {
    if (!output.TargetExisted() || target == "-") return std::string();
    return "; the existing " + target + " was kept";
}

}  // namespace tgahost
