#include "app/Application.h"

#include <cstdio>
#include <dlfcn.h>

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new bk_installerApplication();
}

namespace
{
// The framework loads the X11 client libraries when its window system starts and cannot go on without
// these two; a machine without them (a server, a bare container) is told so instead.
const char* missingX11Library()
{
    for (const char* library : { "libX11.so.6", "libXext.so.6" })
        if (dlopen(library, RTLD_LAZY | RTLD_LOCAL) == nullptr)
            return library;
    return nullptr;
}
} // namespace

int main(int argc, char* argv[])
{
    if (const char* library = missingX11Library())
    {
        std::fprintf(stderr,
                     "bk_installer: the X11 client libraries are missing (%s); install them or start the "
                     "installer on a desktop.\n",
                     library);
        return 1;
    }

    // The framework would only fail deep inside its X11 start-up; say plainly what is missing.
    if (!canReachDisplay())
    {
        std::fputs("bk_installer: no display (DISPLAY is not set); start the installer from a desktop session.\n",
                   stderr);
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
