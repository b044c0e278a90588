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

// Writes BinaryData.h (names and size constants), BinaryData.cpp (name tables and lookups) and
// BinaryData.s (the bytes, pulled in by .incbin, each followed by its zero terminators) into
// outputFolder, in the order of the given files. Files whose text is unchanged are not touched.
void writeBinaryDataSources(const std::string& outputFolder, const std::vector<std::string>& resourceFiles);
} // namespace resource_tool
