// Prints the installer's table of plug-in hosts as JSON, for the tests that compare it with the hosts themselves.
#include "installer/HostFolders.h"

#include <iostream>

namespace
{
// Copies the C strings into one array value. An empty list gives an empty JSON array, so the
// property is still present for the reader.
juce::var strings(const std::vector<const char*>& items)
{
    juce::Array<juce::var> array;
    for (const auto* item : items)
        array.add(juce::String(item));
    return array;
}
} // namespace

int main()
{
    juce::Array<juce::var> hosts;
    for (const auto& host : host_folders::knownHosts())
    {
        // A DynamicObject is reference counted: the raw pointer is filled first, and the juce::var
        // made from it further down takes the reference that later frees it.
        auto* formatsObject = new juce::DynamicObject();
        for (int format = 0; format < numFormats; ++format)
        {
            const auto& search = host.formats[(size_t) format];
            // A format the host does not take gets no property at all, which tells it apart from a
            // hosted format whose lists are empty.
            if (!search.hosted)
                continue;
            juce::Array<juce::var> lists;
            for (const auto& list : search.lists)
            {
                auto* listObject = new juce::DynamicObject();
                listObject->setProperty("defaults", strings(list.defaults));
                listObject->setProperty("replacedBy", strings(list.replacedBy));
                lists.add(juce::var(listObject));
            }
            auto* searchObject = new juce::DynamicObject();
            searchObject->setProperty("lists", lists);
            searchObject->setProperty("addedBy", strings(search.addedBy));
            searchObject->setProperty("searchesSubfolders", search.searchesSubfolders);
            searchObject->setProperty("separators", juce::String(search.separators));
            // The same index picks the search and its name, so host.formats and format_names must
            // keep the same order.
            formatsObject->setProperty(format_names[format], juce::var(searchObject));
        }
        auto* hostObject = new juce::DynamicObject();
        hostObject->setProperty("name", juce::String(host.name));
        hostObject->setProperty("formats", juce::var(formatsObject));
        hosts.add(juce::var(hostObject));
    }
    std::cout << juce::JSON::toString(hosts).toStdString() << std::endl;
    return 0;
}
