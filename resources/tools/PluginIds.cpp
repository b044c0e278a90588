// Reads the IDs a built VST2, VST3 or CLAP plug-in carries by loading it as a host does: the VST2 unique ID from
// the effect its entry point makes, the VST3 audio classes and the CLAP IDs from their plug-in factories. The configure
// step runs it on a maker's binaries, so that what it prints and records about the product is what the product really
// is.
//
//   bk_plugin_ids vst2 <plug-in .so>    prints the unique ID: 0x51453344 'QE3D'
//   bk_plugin_ids vst3 <bundle's .so>   prints each audio class's ID, 32 hex digits, one a line
//   bk_plugin_ids clap <plug-in .clap>  prints each plug-in's ID, one a line
//
// Fails (status 1, one line on stderr) when the binary cannot be loaded on this machine or is not such a plug-in.
// The plug-in formats' layouts are written out here, so that the tool needs no SDK or framework.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Where the IDs go: the tool's standard output, while the plug-in's own chatter goes to standard error.
std::FILE* idsOut = stdout;

// The VST 2 effect, as far as the unique ID, in the layout every host and plug-in share.
struct VstEffect;
using VstCallback = std::intptr_t (*)(VstEffect*, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                      void* pointer, float option);
struct VstEffect
{
    std::int32_t magic;
    VstCallback dispatcher;
    void* process;
    void* setParameter;
    void* getParameter;
    std::int32_t numPrograms, numParams, numInputs, numOutputs, flags;
    std::intptr_t reserved1, reserved2;
    std::int32_t initialDelay, realQualities, offQualities;
    float ioRatio;
    void* object;
    void* user;
    std::int32_t uniqueId;
    std::int32_t version;
};
constexpr std::int32_t vstMagic = 0x56737450; // 'VstP'
constexpr std::int32_t hostVersionRequest = 1;
constexpr std::int32_t closeEffect = 1;

std::intptr_t hostCallback(VstEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
{
    // A VST 2.4 host; every other question gets "don't know".
    return opcode == hostVersionRequest ? 2400 : 0;
}

struct ClapVersion
{
    std::uint32_t major, minor, revision;
};
struct ClapDescriptor
{
    ClapVersion version;
    const char* id;
    const char* name;
};
struct ClapFactory
{
    std::uint32_t (*count)(const ClapFactory*);
    const ClapDescriptor* (*descriptor)(const ClapFactory*, std::uint32_t index);
};
struct ClapEntry
{
    ClapVersion version;
    bool (*init)(const char* path);
    void (*deinit)();
    const void* (*factory)(const char* factoryId);
};

// The VST 3 plug-in factory as far as its classes, in the COM-like layout of its interfaces: a pointer to a table
// of functions that take the object first.
struct Vst3ClassInfo
{
    unsigned char cid[16];
    std::int32_t cardinality;
    char category[32];
    char name[64];
};
struct Vst3Factory;
struct Vst3FactoryFunctions
{
    std::int32_t (*queryInterface)(Vst3Factory*, const char* iid, void** object);
    std::uint32_t (*addRef)(Vst3Factory*);
    std::uint32_t (*release)(Vst3Factory*);
    std::int32_t (*getFactoryInfo)(Vst3Factory*, void* info);
    std::int32_t (*countClasses)(Vst3Factory*);
    std::int32_t (*getClassInfo)(Vst3Factory*, std::int32_t index, Vst3ClassInfo* info);
};
struct Vst3Factory
{
    const Vst3FactoryFunctions* functions;
};
constexpr std::int32_t vst3Ok = 0;

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

void* load(const char* path)
{
    void* const module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        const char* const why = dlerror();
        fail(std::string("cannot load it on this machine: ") + (why != nullptr ? why : "unknown reason"));
    }
    return module;
}

std::string fourCharacters(std::int32_t id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto c = static_cast<char>((static_cast<std::uint32_t>(id) >> shift) & 0xff);
        if (c < 0x20 || c > 0x7e)
            return {};
        text += c;
    }
    return " '" + text + "'";
}

void printVst2Id(const char* path)
{
    void* const module = load(path);
    using Main = VstEffect* (*) (VstCallback);
    auto entry = reinterpret_cast<Main>(dlsym(module, "VSTPluginMain"));
    if (entry == nullptr)
        entry = reinterpret_cast<Main>(dlsym(module, "main"));
    if (entry == nullptr)
        fail("not a VST2 plug-in: it has no VSTPluginMain");
    VstEffect* const effect = entry(hostCallback);
    if (effect == nullptr || effect->magic != vstMagic)
        fail("not a VST2 plug-in: its entry point made no effect");
    const auto id = effect->uniqueId;
    if (effect->dispatcher != nullptr)
        effect->dispatcher(effect, closeEffect, 0, 0, nullptr, 0.0f);
    std::fprintf(idsOut, "0x%x%s\n", static_cast<unsigned>(id), fourCharacters(id).c_str());
}

void printVst3Ids(const char* path)
{
    void* const module = load(path);
    // Linux hosts hand the module its own handle before anything else.
    if (auto moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
        moduleEntry != nullptr && !moduleEntry(module))
        fail("its ModuleEntry failed");
    const auto getFactory = reinterpret_cast<Vst3Factory* (*) ()>(dlsym(module, "GetPluginFactory"));
    if (getFactory == nullptr)
        fail("not a VST3 plug-in: it has no GetPluginFactory");
    Vst3Factory* const factory = getFactory();
    if (factory == nullptr || factory->functions == nullptr)
        fail("its GetPluginFactory made no factory");
    const auto count = factory->functions->countClasses(factory);
    int audioClasses = 0;
    for (std::int32_t i = 0; i < count; ++i)
    {
        Vst3ClassInfo info{};
        if (factory->functions->getClassInfo(factory, i, &info) != vst3Ok)
            continue;
        info.category[sizeof info.category - 1] = '\0';
        // The controller's class is not what hosts list.
        if (std::strcmp(info.category, "Audio Module Class") != 0)
            continue;
        for (const auto byte : info.cid)
            std::fprintf(idsOut, "%02X", byte);
        std::fprintf(idsOut, "\n");
        ++audioClasses;
    }
    if (audioClasses == 0)
        fail("its factory offers no audio module class");
    factory->functions->release(factory);
}

void printClapIds(const char* path)
{
    void* const module = load(path);
    const auto* entry = static_cast<const ClapEntry*>(dlsym(module, "clap_entry"));
    if (entry == nullptr || entry->init == nullptr || entry->factory == nullptr)
        fail("not a CLAP plug-in: it has no clap_entry");
    if (!entry->init(path))
        fail("its clap_entry did not initialise");
    const auto* factory = static_cast<const ClapFactory*>(entry->factory("clap.plugin-factory"));
    if (factory == nullptr)
        fail("it offers no plug-in factory");
    const auto count = factory->count(factory);
    if (count == 0)
        fail("its factory offers no plug-in");
    for (std::uint32_t i = 0; i < count; ++i)
        if (const auto* descriptor = factory->descriptor(factory, i); descriptor != nullptr && descriptor->id)
            std::fprintf(idsOut, "%s\n", descriptor->id);
    if (entry->deinit != nullptr)
        entry->deinit();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        fail("usage: bk_plugin_ids vst2|vst3|clap <plug-in binary>");
    const std::string kind = argv[1];
    if (kind == "vst2" || kind == "vst3" || kind == "clap")
    {
        // What the plug-in prints while it loads is not an ID: its standard output goes to standard error.
        std::fflush(stdout);
        idsOut = fdopen(dup(1), "w");
        if (idsOut == nullptr || dup2(2, 1) < 0)
            fail("cannot set up its output");
        if (kind == "vst2")
            printVst2Id(argv[2]);
        else if (kind == "vst3")
            printVst3Ids(argv[2]);
        else
            printClapIds(argv[2]);
        std::fflush(idsOut);
        // The plug-in's own destructors may not run cleanly in a process this short.
        std::_Exit(0);
    }
    fail("usage: bk_plugin_ids vst2|vst3|clap <plug-in binary>");
}
