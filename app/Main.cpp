#include "app/Application.h"

#include <cstdio>

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new bk_installerApplication();
}

int main(int argc, char* argv[])
{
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
