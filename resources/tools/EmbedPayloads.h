#pragma once

#include <string>

namespace resource_tool
{
// Appends the archives that `listFile` names ("<resource name> <path>" lines, written with BinaryData) after the
// linked executable, as zip_reader/PayloadTrailer.h lays them out. A trailer already there is replaced, so
// running it again gives the same bytes; with no archives listed, a trailer is taken away and an executable
// without one is left untouched. The bytes are copied by the kernel, file to file.
void embedPayloads(const std::string& executable, const std::string& listFile);
} // namespace resource_tool
