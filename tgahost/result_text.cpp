// The meaning of each result code, as the plug-in uses it.
#include "tgahost/result_text.h"

#include <cstdio>

namespace tgahost {

namespace {

// One row of the table below; the text is a literal, so nothing has to be freed.
struct ResultText {
    VosResult code;
    const char* text;
};

const ResultText kResultTexts[] = {
    {kVosResult_Ok, "success"},
    {kVosResult_False, "a file this plug-in does not read"},
    {kVosErr_BadParam, "bad parameter or malformed data"},
    {kVosErr_OutOfMem, "out of memory, or nothing to export"},
    {kVosErr_InUse, "the module is still in use"},
    {kVosErr_NoInterface, "interface not supported"},
    {kVosErr_NotFound, "not found (no such class, or no such file)"},
    {kVosErr_EndOfStream, "unexpected end of the data"},
    {kVosErr_Cancelled, "cancelled"},
};

}  // namespace

// Scans the whole table without stopping at a match, so each code should appear once: a later
// duplicate would win. A code that is not listed keeps "unknown failure", and its number still
// tells which one it was.
std::string DescribeResult(VosResult result) {
    const char* text = "unknown failure";
    for (const ResultText& entry : kResultTexts) {
        if (entry.code == result) text = entry.text;
    }
    char line[96];
    std::snprintf(line, sizeof line, "%s (0x%08X)", text, static_cast<unsigned>(result));
    return line;
}

}  // namespace tgahost
