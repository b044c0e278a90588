#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The tool keeps to the light standard headers: it is built at the start of every fresh build,
// and its compile time is part of the resource step.
namespace resource_tool
{
using Bytes = std::vector<std::uint8_t>;

// False when the file cannot be opened or read.
bool readFile(const std::string& path, Bytes& bytes);

// Leaves a file that already holds these bytes untouched, so that the build tool's restat sees
// no change and nothing downstream recompiles.
bool writeFileIfChanged(const std::string& path, const Bytes& bytes);
bool writeFileIfChanged(const std::string& path, const std::string& text);

// A failure that ends the tool with one line on stderr and a non-zero status.
struct ToolError
{
    std::string message;
};
} // namespace resource_tool
