#include "installer/SettingsFile.h"

#include "ProductInfo.h"
#include "installer/DurableFiles.h"
#include "installer/SmallFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings_file
{
const juce::String importantNote =
    "These are the paths that all " + juce::String::fromUTF8(product::makerName) +
    " installers will use for their respective formats. Edit them to personal taste, but keep in mind that some "
    "formats have specific homes. Use this feature at your own risk; follow the naming and separator conventions "
    "exactly as you see them, or you could end up with unintended consequences. If you delete this file, the next "
    "time you run the Plugin Manager for any " +
    juce::String::fromUTF8(ProductInfo::makerShortName) +
    " product, a new one with the default locations will be written.";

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

constexpr const char* temporaryMarker = ".bk-temp-";
// Earlier installers wrote through the framework's temporary file, "PluginManagerSettings_temp<hex>.txt"
// beside the settings file; one that is this old was left by a killed write, not by a write going on now.
constexpr const char* frameworkTemporaryPrefix = "PluginManagerSettings_temp";
constexpr juce::int64 frameworkTemporaryMinimumAgeMs = 60 * 1000;

// The file that a write replaces: the settings file, or the file at the end of its links (relative ones
// included), so that a settings file that a dotfile manager keeps as a link stays a link.
juce::File fileToReplace(const juce::File& settingsFile)
{
    char resolved[PATH_MAX];
    if (realpath(settingsFile.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File(juce::String::fromUTF8(resolved));
    return settingsFile;
}

juce::File temporaryFileFor(const juce::File& target, pid_t writer)
{
    return target.getSiblingFile("." + target.getFileName() + temporaryMarker + juce::String((int) writer));
}

bool isDeadProcess(pid_t pid)
{
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes, in `folder`, the temporary files that a killed write of `fileName` left: ours, named after a
// process that no longer runs, and the framework's, once they are old.
void removeTemporaryLeftovers(const juce::File& folder, const juce::String& fileName)
{
    const auto ours = ("." + fileName + temporaryMarker).toStdString();
    const auto frameworks = std::string(frameworkTemporaryPrefix);
    const auto now = juce::Time::getCurrentTime().toMilliseconds();

    juce::StringArray stale;
    if (auto* dir = opendir(folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name.rfind(ours, 0) == 0)
            {
                const auto digits = name.substr(ours.size());
                if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
                    isDeadProcess((pid_t) std::atol(digits.c_str())))
                    stale.add(juce::String::fromUTF8(entry->d_name));
            }
            else if (fileName == "PluginManagerSettings.txt" && name.rfind(frameworks, 0) == 0 &&
                     name.size() > frameworks.size() + 4 && name.compare(name.size() - 4, 4, ".txt") == 0 &&
                     name.substr(frameworks.size(), name.size() - frameworks.size() - 4)
                             .find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
            {
                const auto file = folder.getChildFile(juce::String::fromUTF8(entry->d_name));
                if (now - file.getLastModificationTime().toMilliseconds() > frameworkTemporaryMinimumAgeMs)
                    stale.add(file.getFileName());
            }
        }
        closedir(dir);
    }
    for (const auto& name : stale)
    {
        // Only plain files: a folder or link of such a name is not something we wrote.
        struct stat info;
        const auto path = folder.getChildFile(name).getFullPathName();
        if (lstat(path.toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode))
            unlink(path.toRawUTF8());
    }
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
    if (!settingsFile.getFullPathName().startsWithChar('/'))
        return false;

    juce::MemoryOutputStream text;
    element.writeTo(text, juce::XmlElement::TextFormat());

    // A whole new file beside the one it replaces, synced, then renamed over it in one step: a kill at any
    // moment leaves the old file or the new one, and at worst a temporary file that the next start removes.
    const auto target = fileToReplace(settingsFile);
    const auto temporary = temporaryFileFor(target, getpid());
    const auto temporaryPath = temporary.getFullPathName().toStdString();
    unlink(temporaryPath.c_str());
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;

    // The replacement keeps the permissions the user gave the file.
    struct stat existing;
    bool written =
        (stat(target.getFullPathName().toRawUTF8(), &existing) != 0 || fchmod(fd, existing.st_mode & 07777) == 0) &&
        durable_files::writeAll(fd, static_cast<const char*>(text.getData()), text.getDataSize()) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(temporaryPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        unlink(temporaryPath.c_str());
        return false;
    }

    durable_files::syncFolder(target.getParentDirectory());
    return true;
}

void removeLeftoversOfKilledWrites(const juce::File& settingsFile)
{
    if (!settingsFile.getFullPathName().startsWithChar('/'))
        return;
    removeTemporaryLeftovers(settingsFile.getParentDirectory(), settingsFile.getFileName());
    if (const auto target = fileToReplace(settingsFile); target != settingsFile)
        removeTemporaryLeftovers(target.getParentDirectory(), target.getFileName());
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
    removeLeftoversOfKilledWrites(settingsFile);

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
