// Writes the moduleinfo.json of a built VST3 bundle from what the plug-in binary itself reports:
// it loads the module, asks its factory for the vendor and every class, and writes the class IDs,
// names and versions in the module information layout of the VST3 SDK. The manifest therefore
// names the class ID the plug-in really has, and the build stops when the binary reports another
// version than the one it was made as.
//
//   bk_vst3_moduleinfo <module .so> <module name> <version> <moduleinfo.json>

#include "FileBytes.h"

#include "travesty/factory.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using resource_tool::ToolError;

// The factory's texts sit in fixed arrays that may be filled to the last byte without a
// terminator, so the scan stops at the capacity as well as at a NUL.
std::string fixedText(const char* text, std::size_t capacity)
{
    std::size_t length = 0;
    while (length < capacity && text[length] != '\0')
        ++length;
    return std::string(text, length);
}

// Escapes quotes, backslashes and control characters. Other bytes pass unchanged, UTF-8 sequences
// included: the cast to unsigned char keeps bytes from 0x80 up from counting as negative, and so
// as control characters, where char is signed.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (static_cast<unsigned char>(c) < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        }
        else
        {
            out += c;
        }
    }
    return out + "\"";
}

// The class ID as the SDK writes it outside Windows: the sixteen bytes in memory order, in hex.
std::string classIdText(const v3_tuid id)
{
    std::string out;
    for (int i = 0; i < 16; ++i)
    {
        // Two digits and the terminator. The zero padding keeps the ID at 32 characters, as 0x0A
        // gives "0A".
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", id[i]);
        out += hex;
    }
    return out;
}

// Empty parts are dropped, so "Fx||EQ|" gives "Fx" and "EQ", and an empty text gives no parts at
// all.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text)
    {
        if (c == separator)
        {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        }
        else
        {
            part += c;
        }
    }
    // The last part has no separator after it to push it, so it is added here.
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::string moduleInfo(const std::string& modulePath, const std::string& moduleName, const std::string& version)
{
    // RTLD_NOW resolves the module's undefined functions at once, so a missing one is reported
    // here rather than in the middle of a factory call. RTLD_LOCAL keeps its symbols from serving
    // libraries loaded later.
    void* const module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        throw ToolError{ modulePath + ": cannot load: " + dlerror() };

    using ModuleEntry = bool (*)(void*);
    using ModuleExit = bool (*)();
    using GetPluginFactory = v3_plugin_factory** (*) ();
    const auto entry = reinterpret_cast<ModuleEntry>(dlsym(module, "ModuleEntry"));
    // This local hides the C library's exit: the call near the end of the function runs the
    // module's ModuleExit and does not end the process.
    const auto exit = reinterpret_cast<ModuleExit>(dlsym(module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetPluginFactory>(dlsym(module, "GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
        throw ToolError{ modulePath + ": not a VST3 module (ModuleEntry, ModuleExit or GetPluginFactory missing)" };
    // The module gets its own dlopen handle, and must have accepted it before the factory is asked
    // for.
    if (!entry(module))
        throw ToolError{ modulePath + ": ModuleEntry failed" };

    v3_plugin_factory** const factory = getFactory();
    if (factory == nullptr)
        throw ToolError{ modulePath + ": GetPluginFactory returned no factory" };
    // The query hands out a second interface with a reference of its own, which is why two
    // references are released at the end.
    v3_plugin_factory_2** factory2 = nullptr;
    if (v3_cpp_obj_query_interface(factory, v3_plugin_factory_2_iid, &factory2) != V3_OK || factory2 == nullptr)
        throw ToolError{ modulePath + ": the factory has no class information of version 2" };
    // These are the function tables; each call still takes the object it belongs to as its first
    // argument, factory with classes and factory2 with classes2.
    const auto classes = v3_cpp_obj(factory);
    const auto classes2 = v3_cpp_obj(factory2);

    // Zeroed, so that fields the plug-in leaves alone read as empty texts and unset flags.
    v3_factory_info factoryInfo{};
    classes->get_factory_info(factory, &factoryInfo);

    // Members and list elements end in a comma even when they are the last, so a reader has to
    // accept trailing commas, as JSON5 does.
    std::string json = "{\n";
    json += "  \"Name\": " + jsonString(moduleName) + ",\n";
    json += "  \"Version\": " + jsonString(version) + ",\n";
    json += "  \"Factory Info\": {\n";
    json += "    \"Vendor\": " + jsonString(fixedText(factoryInfo.vendor, sizeof factoryInfo.vendor)) + ",\n";
    json += "    \"URL\": " + jsonString(fixedText(factoryInfo.url, sizeof factoryInfo.url)) + ",\n";
    json += "    \"E-Mail\": " + jsonString(fixedText(factoryInfo.email, sizeof factoryInfo.email)) + ",\n";
    json += "    \"Flags\": {\n";
    // Each flag is one bit of the same word: 0x11 gives true for Unicode and Classes Discardable,
    // and false for Component Non Discardable.
    json += std::string("      \"Unicode\": ") + ((factoryInfo.flags & 0x10) ? "true" : "false") + ",\n";
    json += std::string("      \"Classes Discardable\": ") + ((factoryInfo.flags & 0x01) ? "true" : "false") + ",\n";
    json +=
        std::string("      \"Component Non Discardable\": ") + ((factoryInfo.flags & 0x08) ? "true" : "false") + ",\n";
    json += "    },\n";
    json += "  },\n";
    json += "  \"Compatibility\": [\n  ],\n";
    json += "  \"Classes\": [\n";

    bool audioModuleFound = false;
    // The count comes from the first interface and the details from the second, both using the
    // same class index. A count of zero skips the loop and ends in the error after the unload.
    const auto count = classes->num_classes(factory);
    for (int32_t i = 0; i < count; ++i)
    {
        v3_class_info_2 info{};
        if (classes2->get_class_info_2(factory2, i, &info) != V3_OK)
            throw ToolError{ modulePath + ": class " + std::to_string(i) + " has no information" };
        const auto category = fixedText(info.category, sizeof info.category);
        const auto classVersion = fixedText(info.version, sizeof info.version);
        if (category == "Audio Module Class")
        {
            audioModuleFound = true;
            // An exact text comparison, so "1.2" and "1.2.0" differ. Classes of other categories,
            // such as a controller, are written with whatever version they report.
            if (classVersion != version)
                throw ToolError{ modulePath + ": the plug-in reports version " + classVersion +
                                 ", the build made it as " + version };
        }
        json += "    {\n";
        json += "      \"CID\": " + jsonString(classIdText(info.class_id)) + ",\n";
        json += "      \"Category\": " + jsonString(category) + ",\n";
        json += "      \"Name\": " + jsonString(fixedText(info.name, sizeof info.name)) + ",\n";
        json += "      \"Vendor\": " + jsonString(fixedText(info.vendor, sizeof info.vendor)) + ",\n";
        json += "      \"Version\": " + jsonString(classVersion) + ",\n";
        json += "      \"SDKVersion\": " + jsonString(fixedText(info.sdk_version, sizeof info.sdk_version)) + ",\n";
        json += "      \"Sub Categories\": [\n";
        // The sub-categories arrive as one text parted by '|': "Fx|EQ" becomes two list elements.
        for (const auto& sub : split(fixedText(info.sub_categories, sizeof info.sub_categories), '|'))
            json += "        " + jsonString(sub) + ",\n";
        json += "      ],\n";
        json += "      \"Class Flags\": " + std::to_string(info.class_flags) + ",\n";
        json += "      \"Cardinality\": " + std::to_string(info.cardinality) + ",\n";
        json += "      \"Snapshots\": [\n      ],\n";
        json += "    },\n";
    }
    json += "  ],\n}\n";

    // The order matters: the references are released while the module is still initialised, then
    // it is shut down, and only then unloaded, as the release functions are its own code. The JSON
    // holds copies, so nothing in it points into the module.
    v3_cpp_obj_unref(factory2);
    v3_cpp_obj_unref(factory);
    exit();
    dlclose(module);

    // Without this, a factory with no audio class would give a manifest whose version was never
    // compared.
    if (!audioModuleFound)
        throw ToolError{ modulePath + ": the factory offers no audio module class" };
    return json;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        if (argc != 5)
            throw ToolError{ "usage: bk_vst3_moduleinfo <module .so> <module name> <version> <moduleinfo.json>" };
        // moduleInfo runs to its end before the writing starts, so when it throws, an existing
        // manifest stays as it was.
        if (!resource_tool::writeFileIfChanged(argv[4], moduleInfo(argv[1], argv[2], argv[3])))
            throw ToolError{ std::string(argv[4]) + ": cannot write" };
        return 0;
    }
    catch (const ToolError& error)
    {
        std::fprintf(stderr, "error: %s\n", error.message.c_str());
    }
    return 1;
}
