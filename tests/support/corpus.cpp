// Where the shared corpus is, and whether it is there.
#include "tests/support/corpus.h"

#include <sys/stat.h>

std::string CorpusPath(const std::string& relative) {
    return std::string(TARGA_CORPUS_DIR) + "/" + relative;
}

bool CorpusPresent() {
    struct stat info;
    return stat(TARGA_CORPUS_DIR, &info) == 0 && (info.st_mode & S_IFDIR) != 0;
}
