#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace resource_tool
{
using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> readFile(const std::string& path);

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
