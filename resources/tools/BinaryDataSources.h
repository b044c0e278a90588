#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace resource_tool
{
// The resource name of a file: its file name with every '-' removed and every '.' turned into '_'.
std::string resourceNameFor(const std::string& fileName);

// The lookup hash: hash * 31 + c over the name's bytes, each read as signed and sign-extended.
std::uint32_t resourceNameHash(const std::string& name);

// Which resources may travel after the executable's end instead of inside it: those named here (the payload
// archives, by file name) whose size passes the threshold.
struct AppendRule
{
    std::uint64_t appendAbove = UINT64_MAX;
    std::vector<std::string> appendable;
};

// Writes BinaryData.h (names and size constants), BinaryData.cpp (name tables and lookups) and
// BinaryData.s (the bytes, pulled in by .incbin, each followed by its zero terminators) into
// outputFolder, in the order of the given files; AppendedPayloads.h, which says for each appendable
// resource whether it is appended; and appended-payloads.txt, the appended ones as "<name> <path>" lines
// for `embed`. Files whose text is unchanged are not touched.
void writeBinaryDataSources(const std::string& outputFolder, const std::vector<std::string>& resourceFiles,
                            const AppendRule& rule);
} // namespace resource_tool
