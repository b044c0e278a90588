#include "FileBytes.h"

#include <cstdio>
#include <sys/stat.h>

namespace resource_tool
{
bool readFile(const std::string& path, Bytes& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    struct stat status;
    bool ok = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    if (ok)
    {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

bool writeFileIfChanged(const std::string& path, const Bytes& bytes)
{
    if (Bytes existing; readFile(path, existing) && existing == bytes)
        return true;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

bool writeFileIfChanged(const std::string& path, const std::string& text)
{
    return writeFileIfChanged(path, Bytes(text.begin(), text.end()));
}
} // namespace resource_tool
