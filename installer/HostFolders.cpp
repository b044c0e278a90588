#include "installer/HostFolders.h"

#include <algorithm>
#include <cstdlib>
#include <limits.h>
#include <utility>

namespace host_folders
{
namespace
{
FormatSearch notHosted()
{
    return {};
}
} // namespace

// Each row from the host's own code as Debian ships it; the host tests compare the rows with the installed hosts
// (tests/hosts/test_host_table.py).
const std::vector<Host>& knownHosts()
{
    static const std::vector<Host> hosts{
        // Ardour 6.5 to 8.12: libs/ardour/plugin_manager.cc. Its VST3 folders are always searched and VST3_PATH
        // adds to them; its Linux VST list has no folder in the home, and LXVST_PATH (else LXVST_PLUGINS)
        // replaces it. LV2 goes through lilv with Debian's default list (liblilv's build options), which
        // LV2_PATH replaces, one level deep. No CLAP.
        { "Ardour",
          false,
          "Ardour's plug-in settings",
          { FormatSearch{
                true, { { { "~/.vst3", "/usr/local/lib/vst3", "/usr/lib/vst3" }, {} } }, { "VST3_PATH" }, true },
            FormatSearch{ true,
                          { { { "/usr/local/lib64/lxvst", "/usr/local/lib/lxvst", "/usr/lib64/lxvst", "/usr/lib/lxvst",
                                "/usr/local/lib64/linux_vst", "/usr/local/lib/linux_vst", "/usr/lib64/linux_vst",
                                "/usr/lib/linux_vst", "/usr/lib/vst", "/usr/local/lib/vst" },
                              { "LXVST_PATH", "LXVST_PLUGINS" } } },
                          {},
                          true },
            notHosted(),
            FormatSearch{ true,
                          { { { "~/.lv2", "/usr/lib/x86_64-linux-gnu/lv2", "/usr/lib/lv2", "/usr/local/lib/lv2" },
                              { "LV2_PATH" } } },
                          {},
                          false } } },
        // The CLAP format's own rule, which hosts that do not write their own follow: clap/entry.h of the CLAP
        // headers. CLAP_PATH names further folders.
        { "CLAP hosts",
          true,
          "each host's plug-in settings",
          { notHosted(), notHosted(),
            FormatSearch{ true, { { { "~/.clap", "/usr/lib/clap" }, {} } }, { "CLAP_PATH" }, true }, notHosted() } },
        // JUCE 8: getDefaultLocationsToSearch of the VST3, VST and LV2 formats in juce_audio_processors. VST_PATH
        // replaces the VST list (either separator); the LV2 list goes to lilv as an option, before LV2_PATH. The
        // framework's scanner searches subfolders; lilv does not. No CLAP.
        { "JUCE-based hosts",
          true,
          "each host's plug-in settings",
          { FormatSearch{ true, { { { "~/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3" }, {} } }, {}, true },
            FormatSearch{
                true, { { { "/usr/lib/vst", "/usr/local/lib/vst", "~/.vst" }, { "VST_PATH" } } }, {}, true, ":;" },
            notHosted(),
            FormatSearch{ true, { { { "~/.lv2", "/usr/lib/lv2", "/usr/local/lib/lv2" }, {} } }, {}, false } } },
        // qtractor 0.9 and 1.x (VST3 from 1.0): each format's list is ~/.<name>, /usr/local/lib64/<name>,
        // /usr/lib64/<name>, /usr/local/lib/<name> and /usr/lib/<name>, and its variable replaces it; VST2 joins
        // three such lists (vst2, lxvst, vst), each with its own variable. The LV2 presets folder, ~/.lv2, is
        // always added to the LV2 list.
        { "qtractor",
          false,
          "qtractor's plug-in options",
          { FormatSearch{
                true,
                { { { "~/.vst3", "/usr/local/lib64/vst3", "/usr/lib64/vst3", "/usr/local/lib/vst3", "/usr/lib/vst3" },
                    { "VST3_PATH" } } },
                {},
                true },
            FormatSearch{
                true,
                { { { "~/.vst2", "/usr/local/lib64/vst2", "/usr/lib64/vst2", "/usr/local/lib/vst2", "/usr/lib/vst2" },
                    { "VST2_PATH" } },
                  { { "~/.lxvst", "/usr/local/lib64/lxvst", "/usr/lib64/lxvst", "/usr/local/lib/lxvst",
                      "/usr/lib/lxvst" },
                    { "LXVST_PATH" } },
                  { { "~/.vst", "/usr/local/lib64/vst", "/usr/lib64/vst", "/usr/local/lib/vst", "/usr/lib/vst" },
                    { "VST_PATH" } } },
                {},
                true },
            FormatSearch{
                true,
                { { { "~/.clap", "/usr/local/lib64/clap", "/usr/lib64/clap", "/usr/local/lib/clap", "/usr/lib/clap" },
                    { "CLAP_PATH" } } },
                {},
                true },
            FormatSearch{
                true,
                { { { "~/.lv2", "/usr/local/lib64/lv2", "/usr/lib64/lv2", "/usr/local/lib/lv2", "/usr/lib/lv2" },
                    { "LV2_PATH" } },
                  { { "~/.lv2" }, {} } },
                {},
                false } } },
    };
    return hosts;
}

Environment currentEnvironment()
{
    Environment environment;
    const auto read = [&environment](const char* name)
    {
        if (const char* value = std::getenv(name); value != nullptr)
            environment[name] = juce::String::fromUTF8(value);
    };
    for (const auto& host : knownHosts())
        for (const auto& search : host.formats)
        {
            for (const auto& list : search.lists)
                for (const auto* variable : list.replacedBy)
                    read(variable);
            for (const auto* variable : search.addedBy)
                read(variable);
        }
    return environment;
}

namespace
{
// "~" and "~/..." are the home folder; anything else must be an absolute path. Empty for what a host ignores.
juce::File expandedFolder(const juce::String& entry, const juce::File& home)
{
    if (entry == "~" || entry.startsWith("~/"))
        return home == juce::File() ? juce::File()
                                    : formats::absoluteFolder(home.getFullPathName() + entry.substring(1));
    return formats::absoluteFolder(entry);
}

// The folder with every link resolved, or the folder as it is where it does not exist (yet).
juce::File resolvedFolder(const juce::File& folder)
{
    char resolved[PATH_MAX];
    if (folder == juce::File() || ::realpath(folder.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return folder;
    return juce::File(juce::String::fromUTF8(resolved));
}

bool searchedBy(const juce::File& folder, const std::vector<juce::File>& roots, bool searchesSubfolders)
{
    const auto reaches = [searchesSubfolders](const juce::File& candidate, const juce::File& root)
    { return candidate == root || (searchesSubfolders && candidate.isAChildOf(root)); };
    const auto real = resolvedFolder(folder);
    for (const auto& root : roots)
        if (root != juce::File() && (reaches(folder, root) || reaches(real, resolvedFolder(root))))
            return true;
    return false;
}

std::vector<juce::File> foldersOf(const juce::String& value, const char* separators, const juce::File& home)
{
    std::vector<juce::File> folders;
    for (const auto& entry : juce::StringArray::fromTokens(value, separators, ""))
        folders.push_back(expandedFolder(entry.trim(), home));
    return folders;
}
} // namespace

namespace
{
// The value of a variable that is set to something; an empty value counts as unset, as the hosts take it.
std::optional<juce::String> valueOf(const Environment& environment, const char* variable)
{
    const auto set = environment.find(variable);
    if (set == environment.end() || set->second.trim().isEmpty())
        return std::nullopt;
    return set->second;
}

// Every folder the host searches for the format in this environment.
std::vector<juce::File> searchedFolders(const FormatSearch& search, const juce::File& home,
                                        const Environment& environment)
{
    std::vector<juce::File> roots;
    const auto addFolders = [&](const juce::String& value)
    {
        for (const auto& root : foldersOf(value, search.separators, home))
            roots.push_back(root);
    };
    for (const auto& list : search.lists)
    {
        const auto replacement = std::find_if(list.replacedBy.begin(), list.replacedBy.end(),
                                              [&](const char* variable) { return valueOf(environment, variable); });
        if (replacement != list.replacedBy.end())
            addFolders(*valueOf(environment, *replacement));
        else
            for (const auto* entry : list.defaults)
                roots.push_back(expandedFolder(entry, home));
    }
    for (const auto* variable : search.addedBy)
        if (const auto value = valueOf(environment, variable))
            addFolders(*value);
    return roots;
}
} // namespace

std::optional<Miss> missOf(const Host& host, int formatIndex, const juce::File& folder, const juce::File& home,
                           const Environment& environment)
{
    const auto& search = host.formats[(size_t) formatIndex];
    const auto target = formats::absoluteFolder(folder.getFullPathName());
    if (!search.hosted || target == juce::File())
        return std::nullopt;

    const auto finds = [&](const std::vector<juce::File>& roots)
    { return searchedBy(target, roots, search.searchesSubfolders); };
    if (finds(searchedFolders(search, home, environment)))
        return std::nullopt;

    // A variable is to blame where the list it replaced would have found the folder.
    for (const auto& list : search.lists)
        for (const auto* variable : list.replacedBy)
            if (valueOf(environment, variable))
            {
                std::vector<juce::File> replaced;
                for (const auto* entry : list.defaults)
                    replaced.push_back(expandedFolder(entry, home));
                if (finds(replaced))
                    return Miss{ variable };
                break;
            }
    return Miss{};
}

juce::String shownPath(const juce::File& folder, const juce::File& home)
{
    if (home != juce::File() && home != juce::File("/"))
    {
        if (folder == home)
            return "~";
        if (folder.isAChildOf(home))
            return "~/" + folder.getRelativePathFrom(home);
    }
    return folder.getFullPathName();
}

namespace
{
// "A", "A and B", "A, B and C".
juce::String listed(const juce::StringArray& names)
{
    if (names.size() <= 1)
        return names.joinIntoString("");
    return names.joinIntoString(", ", 0, names.size() - 1) + " and " + names[names.size() - 1];
}

// Who will not find a plug-in in one folder: the hosts that do not look there by default and the set variables
// that leave it out, each in the table's order.
struct FolderMisses
{
    std::vector<const Host*> hosts;
    int firstHostRank = -1;
    // Each set variable with the rank of the first host it hides the folder from.
    std::vector<std::pair<juce::String, int>> variables;
};

FolderMisses missesIn(int formatIndex, const juce::File& folder, const juce::File& home, const Environment& environment)
{
    FolderMisses misses;
    const auto& hosts = knownHosts();
    for (size_t rank = 0; rank < hosts.size(); ++rank)
    {
        const auto miss = missOf(hosts[rank], formatIndex, folder, home, environment);
        if (!miss)
            continue;
        if (miss->variable.isEmpty())
        {
            if (misses.hosts.empty())
                misses.firstHostRank = (int) rank;
            misses.hosts.push_back(&hosts[rank]);
        }
        else if (std::none_of(misses.variables.begin(), misses.variables.end(),
                              [&miss](const auto& known) { return known.first == miss->variable; }))
        {
            misses.variables.emplace_back(miss->variable, (int) rank);
        }
    }
    return misses;
}

juce::String hostsLine(const std::vector<const Host*>& hosts, const juce::String& where)
{
    juce::StringArray names;
    for (const auto* host : hosts)
        names.add(host->name);
    const bool plural = hosts.size() > 1 || hosts.front()->plural;
    const juce::String advice =
        hosts.size() == 1 ? juce::String(hosts.front()->whereToAddAFolder) : juce::String("their settings");
    return listed(names) + (plural ? " do not look in " : " does not look in ") + where + ": add it in " + advice;
}
} // namespace

juce::StringArray afterRunLines(const std::array<bool, numFormats>& installed,
                                const std::array<juce::File, numFormats>& folders, const juce::File& home,
                                const Environment& environment, int maxLines)
{
    struct RankedLine
    {
        int rank;
        juce::String text;
    };
    std::vector<RankedLine> lines;
    for (int format = 0; format < numFormats; ++format)
    {
        if (!installed[(size_t) format])
            continue;
        const auto& folder = folders[(size_t) format];
        const auto misses = missesIn(format, folder, home, environment);
        const auto where = shownPath(folder, home);
        if (!misses.hosts.empty())
            lines.push_back({ misses.firstHostRank, hostsLine(misses.hosts, where) });
        for (const auto& [variable, rank] : misses.variables)
            lines.push_back({ rank, variable + " is set and leaves out " + where });
    }
    // Formats stay in their order among lines of the same host.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const RankedLine& a, const RankedLine& b) { return a.rank < b.rank; });

    juce::StringArray shown;
    for (const auto& line : lines)
        if (shown.size() < maxLines)
            shown.addIfNotAlreadyThere(line.text);
    return shown;
}

juce::String folderLine(int formatIndex, const juce::File& folder, const juce::File& home,
                        const Environment& environment)
{
    if (formats::absoluteFolder(folder.getFullPathName()) == juce::File())
        return {};
    const auto misses = missesIn(formatIndex, folder, home, environment);
    juce::StringArray parts;
    if (!misses.hosts.empty())
    {
        juce::StringArray names;
        for (const auto* host : misses.hosts)
            names.add(host->name);
        const bool plural = misses.hosts.size() > 1 || misses.hosts.front()->plural;
        parts.add(listed(names) + (plural ? " do not look here" : " does not look here"));
    }
    for (const auto& variable : misses.variables)
        parts.add(variable.first + " is set and leaves this folder out");
    return parts.isEmpty() ? juce::String("Every host we know of looks here") : parts.joinIntoString("; ");
}
} // namespace host_folders
