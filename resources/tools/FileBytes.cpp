#include "FileBytes.h"

#include <fstream>
#include <iterator>

namespace resource_tool
{
std::optional<Bytes> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool writeFileIfChanged(const std::string& path, const Bytes& bytes)
{
    if (auto existing = readFile(path); existing && *existing == bytes)
        return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool writeFileIfChanged(const std::string& path, const std::string& text)
{
    return writeFileIfChanged(path, Bytes(text.begin(), text.end()));
}
} // namespace resource_tool
