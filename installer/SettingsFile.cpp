#include "installer/SettingsFile.h"

#include "installer/SmallFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace settings_file
{
const char* const importantNote =
    "These are the paths that all Brannock installers will use for their respective formats. Edit them to "
    "personal taste, but keep in mind that some formats have specific homes. Use this feature at your own risk; "
    "follow the naming and separator conventions exactly as you see them, or you could end up with unintended "
    "consequences. If you delete this file, the next time you run the Plugin Manager for any BK product, a new "
    "one with the default locations will be written.";

namespace
{
using formats::clap;
using formats::lv2;
using formats::vst2;
using formats::vst3;

void createIfMissing(const juce::File& folder)
{
    if (!folder.exists())
        folder.createDirectory();
}

void writeFirstFile(const juce::File& settingsFile, const std::array<juce::File, numFormats>& folders)
{
    juce::XmlElement element("Plugin_Manager_Settings");
    element.setAttribute("Important_Note:", importantNote);
    for (const int format : { clap, vst3, vst2, lv2 })
        element.setAttribute(formats::settingsKeys[(size_t) format], folders[(size_t) format].getFullPathName());
    writeElement(element, settingsFile);
}
} // namespace

juce::File settingsFileIn(const juce::File& settingsFolder)
{
    // The framework would put a child of the empty path at the root.
    if (!settingsFolder.getFullPathName().startsWithChar('/'))
        return {};
    return settingsFolder.getChildFile("PluginManagerSettings.txt");
}

juce::String whyUnusable(const juce::String& text)
{
    auto p = text.getCharPointer();
    const auto skipPast = [&p](const char* end)
    {
        const auto found = p.indexOf(juce::CharPointer_ASCII(end));
        if (found < 0)
            return false;
        p += found + (int) std::strlen(end);
        return true;
    };
    const auto startsWith = [&p](const char* start)
    { return juce::CharacterFunctions::compareUpTo(p, juce::CharPointer_ASCII(start), (int) std::strlen(start)) == 0; };

    int depth = 0;
    int names = 0;
    while (!p.isEmpty())
    {
        if (p.getAndAdvance() != '<')
            continue;

        if (startsWith("!--"))
        {
            if (!skipPast("-->"))
                return "unterminated comment";
        }
        else if (startsWith("![CDATA["))
        {
            if (!skipPast("]]>"))
                return "unterminated CDATA section";
        }
        else if (startsWith("?"))
        {
            if (!skipPast("?>"))
                return "unterminated processing instruction";
        }
        else if (startsWith("!"))
        {
            // A declaration such as DOCTYPE, up to its matching '>' as the framework's reader finds it.
            const auto start = p;
            for (int open = 1; open > 0;)
            {
                if (p.isEmpty())
                    return "unterminated declaration";
                const auto c = p.getAndAdvance();
                open += c == '<' ? 1 : (c == '>' ? -1 : 0);
            }
            const auto declaration = juce::String(start, p).toUpperCase();
            for (const auto* word : { "ENTITY", "SYSTEM", "PUBLIC" })
                if (declaration.contains(word))
                    return juce::String("a declaration with ") + word;
        }
        else if (startsWith("/"))
        {
            depth = juce::jmax(0, depth - 1);
            skipPast(">");
        }
        else
        {
            if (++depth > maxNesting)
                return "nested deeper than " + juce::String(maxNesting) + " levels";
            ++names;

            // The tag up to its '>', outside quoted attribute values; each '=' is one attribute.
            juce::juce_wchar quote = 0, previous = 0;
            while (!p.isEmpty())
            {
                const auto c = p.getAndAdvance();
                if (quote != 0)
                {
                    quote = c == quote ? 0 : quote;
                    continue;
                }
                if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '=')
                    ++names;
                else if (c == '>')
                {
                    if (previous == '/')
                        --depth;
                    break;
                }
                previous = c;
            }
            if (names > maxNames)
                return "more than " + juce::String(maxNames) + " elements and attributes";
        }
    }
    return {};
}

std::unique_ptr<juce::XmlElement> parse(const juce::File& settingsFile)
{
    const auto bytes = small_file::readRegularFile(settingsFile, maxFileBytes);
    if (!bytes)
        return {};
    const auto text = small_file::decodeText(*bytes);
    if (!text || whyUnusable(*text).isNotEmpty())
        return {};
    return juce::XmlDocument::parse(*text);
}

void writeSetting(const juce::File& settingsFile, const juce::String& key, const juce::String& value)
{
    if (auto element = parse(settingsFile))
    {
        element->setAttribute(juce::Identifier(key), value);
        writeElement(*element, settingsFile);
    }
}

bool writeElement(const juce::XmlElement& element, const juce::File& settingsFile)
{
    return element.writeTo(settingsFile, juce::XmlElement::TextFormat());
}

juce::File folderFromSetting(const juce::String& value, const juce::File& fallback)
{
    auto path = value;
    if (value.startsWithChar('~'))
    {
        const auto slash = value.indexOfChar('/');
        const auto user = value.substring(1, slash < 0 ? value.length() : slash);
        const auto home = user.isEmpty() ? formats::userHome() : formats::homeOfUser(user);
        if (home == juce::File())
            return fallback;
        path = home.getFullPathName() + (slash < 0 ? juce::String() : value.substring(slash));
    }

    const auto folder = formats::absoluteFolder(path);
    return folder == juce::File() ? fallback : folder;
}

std::array<juce::File, numFormats> readAtStartup(const juce::File& settingsFile,
                                                 const std::array<juce::File, numFormats>& defaults)
{
    auto folders = defaults;
    if (settingsFile == juce::File())
        return folders;

    // Only where nothing at all is: a folder, a FIFO or a dangling link of that name is not ours to replace.
    struct stat info;
    if (lstat(settingsFile.getFullPathName().toRawUTF8(), &info) != 0)
    {
        if (errno == ENOENT)
            writeFirstFile(settingsFile, folders);
        return folders;
    }

    const auto element = parse(settingsFile);
    if (element == nullptr)
        return folders;

    const auto readStoredFolder = [&](int format)
    {
        const auto stored = folderFromSetting(element->getStringAttribute(formats::settingsKeys[(size_t) format]), {});

        // An unusable stored path leaves the default in place for this run, uncreated and unrepaired.
        if (stored == juce::File())
            return;

        folders[(size_t) format] = stored;
        createIfMissing(stored);
    };

    readStoredFolder(vst3);

    if (element->hasAttribute(formats::settingsKeys[vst2]))
    {
        readStoredFolder(vst2);
    }
    else
    {
        element->setAttribute(formats::settingsKeys[vst2], defaults[vst2].getFullPathName());
        writeElement(*element, settingsFile);
        createIfMissing(folders[vst2]);
    }

    readStoredFolder(clap);
    readStoredFolder(lv2);
    return folders;
}
void applyFolderSetting(std::array<juce::File, numFormats>& folders, const juce::String& key, const juce::String& value)
{
    for (size_t format = 0; format < folders.size(); ++format)
        if (key == formats::settingsKeys[format])
        {
            folders[format] = folderFromSetting(value, formats::defaultFolders(formats::userHome())[format]);
            return;
        }
}
} // namespace settings_file
