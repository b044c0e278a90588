#include "BinaryDataSources.h"

#include "FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace resource_tool
{
namespace
{
struct Resource
{
    std::string name;
    std::string fileName;
    std::string path;
    long long size;
    int terminatorBytes;
    std::uint32_t hash;
    bool appendable;
    bool appended; // after the executable's end, not linked in
};

std::string extensionOf(const std::string& fileName)
{
    const auto dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string{} : fileName.substr(dot);
}

// Text kinds get one zero byte after them, so they read as C strings; binary kinds get two.
int terminatorBytesFor(const std::string& fileName)
{
    const auto extension = extensionOf(fileName);
    for (const char* text : { ".svg", ".md", ".txt", ".json", ".xml", ".ttl" })
        if (extension == text)
            return 1;
    return 2;
}

bool isIdentifier(const std::string& name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

std::string quotedForCpp(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The assembler's string syntax escapes the same two characters.
std::string quotedForAssembler(const std::string& text)
{
    return quotedForCpp(text);
}

std::string hexHash(std::uint32_t hash)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08xu", hash);
    return text;
}

// Builds the generated sources with the stream syntax, without the stream headers.
struct Text
{
    std::string text;

    Text& operator<<(const std::string& part)
    {
        text += part;
        return *this;
    }
    Text& operator<<(const char* part)
    {
        text += part;
        return *this;
    }
    Text& operator<<(long long number)
    {
        text += std::to_string(number);
        return *this;
    }
    Text& operator<<(std::size_t number)
    {
        text += std::to_string(number);
        return *this;
    }
    const std::string& str() const
    {
        return text;
    }
};

template <typename T> bool contains(const std::vector<T>& items, const T& item)
{
    for (const auto& each : items)
        if (each == item)
            return true;
    return false;
}

// The path as given, made absolute; symbolic links are kept, so a link's own name names the resource.
std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof(folder)) == nullptr)
        throw ToolError{ path + ": cannot resolve the current folder" };
    return std::string(folder) + "/" + path;
}

std::vector<Resource> describe(const std::vector<std::string>& resourceFiles, const AppendRule& rule)
{
    std::vector<Resource> resources;
    std::vector<std::string> names;
    std::vector<std::uint32_t> hashes;
    for (const auto& path : resourceFiles)
    {
        const auto absolute = absolutePath(path);
        struct stat status;
        if (stat(absolute.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            throw ToolError{ path + ": resource file missing" };
        const auto fileName = absolute.substr(absolute.rfind('/') + 1);
        const bool appendable = contains(rule.appendable, fileName);
        const bool appended = appendable && static_cast<std::uint64_t>(status.st_size) > rule.appendAbove;
        if (!appended && status.st_size > INT_MAX)
            throw ToolError{ path + ": resource file too large to link into the executable (" +
                             std::to_string(status.st_size) + " bytes; only the payload archives can be larger " +
                             "than 2 GiB)" };

        const auto name = resourceNameFor(fileName);
        if (!isIdentifier(name))
            throw ToolError{ path + ": resource name \"" + name + "\" is not a C++ identifier" };
        if (contains(names, name))
            throw ToolError{ path + ": resource name \"" + name + "\" is used twice" };
        const auto hash = resourceNameHash(name);
        if (hash == 0 || contains(hashes, hash))
            throw ToolError{ path + ": the hash of resource name \"" + name + "\" is 0 or not unique" };
        names.push_back(name);
        hashes.push_back(hash);

        resources.push_back({ name, fileName, absolute, static_cast<long long>(status.st_size),
                              terminatorBytesFor(fileName), hash, appendable, appended });
    }
    return resources;
}

std::string headerText(const std::vector<Resource>& resources)
{
    Text out;
    out << "// Generated at build time from the embedded resource files; do not edit.\n";
    if (std::any_of(resources.begin(), resources.end(), [](const Resource& each) { return each.appended; }))
        out << "//\n"
               "// A payload archive marked \"appended\" below is too large to link in: it travels after the\n"
               "// executable's end (zip_reader/PayloadTrailer.h). Its pointer here is null and its size 0,\n"
               "// and getNamedResource does not find it; installer/EmbeddedPayloads.h gives its bytes, checked\n"
               "// against the size and SHA-256 in PayloadDigests.h, and AppendedPayloads.h says which are appended.\n";
    out << "#pragma once\n\n"
           "namespace BinaryData\n{\n";
    for (const auto& resource : resources)
    {
        if (resource.appended)
            out << "// Appended after the executable's end: no bytes here.\n";
        out << "extern const char* " << resource.name << ";\n"
            << "const int " << resource.name << "Size = " << (resource.appended ? 0 : resource.size) << ";\n\n";
    }
    out << "// Number of entries in namedResourceList and originalFilenames.\n"
           "const int namedResourceListSize = "
        << resources.size()
        << ";\n\n"
           "// The resource names, in resource order.\n"
           "extern const char* namedResourceList[];\n\n"
           "// The file names the resources were made from, in the same order.\n"
           "extern const char* originalFilenames[];\n\n"
           "// The data and size of the resource whose name hashes like resourceNameUTF8 (may be null);\n"
           "// null and a size of 0 when there is none.\n"
           "const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);\n\n"
           "// The original file name of the resource named exactly resourceNameUTF8, or null.\n"
           "const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);\n"
           "} // namespace BinaryData\n";
    return out.str();
}

std::string symbolFor(const Resource& resource)
{
    return "bk_resource_" + resource.name;
}

std::string sourceText(const std::vector<Resource>& resources)
{
    Text out;
    out << "// Generated at build time from the embedded resource files; do not edit.\n"
           "#include \"BinaryData.h\"\n\n"
           "#include <cstdint>\n"
           "#include <cstring>\n\n"
           "// The bytes themselves come from BinaryData.s.\n"
           "extern \"C\"\n{\n";
    for (const auto& resource : resources)
        if (!resource.appended)
            out << "extern const char " << symbolFor(resource) << "[];\n";
    out << "}\n\nnamespace BinaryData\n{\n";
    for (const auto& resource : resources)
        out << "const char* " << resource.name << " = "
            << (resource.appended ? std::string("nullptr") : symbolFor(resource)) << ";\n";

    out << "\nconst char* namedResourceList[] = {\n";
    for (const auto& resource : resources)
        out << "    " << quotedForCpp(resource.name) << ",\n";
    out << "};\n\nconst char* originalFilenames[] = {\n";
    for (const auto& resource : resources)
        out << "    " << quotedForCpp(resource.fileName) << ",\n";
    out << "};\n\n"
           "const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)\n"
           "{\n"
           "    // Only the hash is compared, never the name, as in the framework's own generated lookup.\n"
           "    std::uint32_t hash = 0;\n"
           "    if (resourceNameUTF8 != nullptr)\n"
           "        for (const char* c = resourceNameUTF8; *c != 0; ++c)\n"
           "            hash = 31u * hash\n"
           "                   + static_cast<std::uint32_t> (static_cast<std::int32_t> (static_cast<signed char> "
           "(*c)));\n\n"
           "    switch (hash)\n"
           "    {\n";
    for (const auto& resource : resources)
        out << "        case " << hexHash(resource.hash) << ":\n"
            << "            dataSizeInBytes = " << resource.name << "Size;\n"
            << "            return " << resource.name << ";\n";
    out << "        default:\n"
           "            break;\n"
           "    }\n"
           "    dataSizeInBytes = 0;\n"
           "    return nullptr;\n"
           "}\n\n"
           "const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)\n"
           "{\n"
           "    for (int i = 0; i < namedResourceListSize; ++i)\n"
           "        if (std::strcmp (namedResourceList[i], resourceNameUTF8) == 0)\n"
           "            return originalFilenames[i];\n"
           "    return nullptr;\n"
           "}\n"
           "} // namespace BinaryData\n";
    return out.str();
}

std::string assemblerText(const std::vector<Resource>& resources)
{
    Text out;
    out << "# Generated at build time from the embedded resource files; do not edit.\n"
           "# Each resource is included verbatim and followed by its zero terminator bytes.\n"
           "    .section .rodata.bk_resources,\"a\",%progbits\n";
    for (const auto& resource : resources)
    {
        if (resource.appended)
            continue;
        const auto symbol = symbolFor(resource);
        out << "\n    .balign 16\n"
            << "    .globl " << symbol << "\n"
            << "    .hidden " << symbol << "\n"
            << "    .type " << symbol << ", %object\n"
            << symbol << ":\n"
            << "    .incbin " << quotedForAssembler(resource.path) << "\n"
            << "    .byte " << (resource.terminatorBytes == 1 ? "0" : "0, 0") << "\n"
            << "    .size " << symbol << ", . - " << symbol << "\n";
    }
    out << "\n    .section .note.GNU-stack,\"\",%progbits\n";
    return out.str();
}
std::string appendedHeaderText(const std::vector<Resource>& resources, const AppendRule& rule)
{
    Text out;
    out << "// Generated at build time from the embedded resource files; do not edit.\n"
           "// For each payload archive: whether it travels after the executable's end (its size is above "
        << (rule.appendAbove == UINT64_MAX ? std::string("the threshold") : std::to_string(rule.appendAbove) + " bytes")
        << ")\n"
           "// instead of being linked in. installer/EmbeddedPayloads.cpp maps those from the executable's file.\n"
           "#pragma once\n\n"
           "namespace AppendedPayloads\n{\n";
    for (const auto& resource : resources)
        if (resource.appendable)
            out << "constexpr bool " << resource.name << " = " << (resource.appended ? "true" : "false") << ";\n";
    out << "} // namespace AppendedPayloads\n";
    return out.str();
}

// One "<resource name> <path>" line per appended archive, in table order, for `embed`.
std::string appendedListText(const std::vector<Resource>& resources)
{
    std::string text;
    for (const auto& resource : resources)
        if (resource.appended)
            text += resource.name + " " + resource.path + "\n";
    return text;
}
} // namespace

std::string resourceNameFor(const std::string& fileName)
{
    std::string name;
    for (char c : fileName)
    {
        if (c == '-')
            continue;
        name += c == '.' ? '_' : c;
    }
    return name;
}

std::uint32_t resourceNameHash(const std::string& name)
{
    std::uint32_t hash = 0;
    for (char c : name)
        hash = 31u * hash + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return hash;
}

void writeBinaryDataSources(const std::string& outputFolder, const std::vector<std::string>& resourceFiles,
                            const AppendRule& rule)
{
    const auto resources = describe(resourceFiles, rule);
    if (mkdir(outputFolder.c_str(), 0755) != 0 && errno != EEXIST)
        throw ToolError{ outputFolder + ": cannot create the folder" };
    const struct
    {
        const char* fileName;
        std::string text;
    } outputs[] = { { "BinaryData.h", headerText(resources) },
                    { "BinaryData.cpp", sourceText(resources) },
                    { "BinaryData.s", assemblerText(resources) },
                    { "AppendedPayloads.h", appendedHeaderText(resources, rule) },
                    { "appended-payloads.txt", appendedListText(resources) } };
    for (const auto& output : outputs)
    {
        const auto path = outputFolder + "/" + output.fileName;
        if (!writeFileIfChanged(path, output.text))
            throw ToolError{ path + ": cannot write" };
    }
}
} // namespace resource_tool
