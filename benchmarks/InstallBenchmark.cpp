// Installs the four formats from full-size synthetic payloads into a temporary HOME and prints, side by
// side, the median wall time of the install run, of `unzip -o -q` of the same archives into the same
// folders, and of a plain write of the same unpacked bytes. A child process that holds only the four
// archives, as the installer does, reports the peak resident size of one install run.

#include "installer/InstallRun.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
const juce::String productName = "Splintwood3";

// Archive sizes of the shipped set; each unpacks to roughly 37 MB.
constexpr std::array<size_t, numFormats> unpackedSizes{ 37u << 20, 36u << 20, 36u << 20, 36u << 20 };

struct SourceFile
{
    juce::String path; // below the format folder
    std::string bytes;
    int mode;
};

// Plug-in-like bytes: stretches of noise between stretches of repetitive, code-like patterns, so that
// deflate shrinks them to roughly the shipped ratio (about 36 %).
std::string binaryBytes(size_t size, juce::uint64 seed)
{
    std::string bytes(size, '\0');
    juce::uint64 state = seed * 0x9E3779B97F4A7C15ull + 1;
    const auto next = [&state]
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };

    for (size_t block = 0; block < size; block += 256)
    {
        const auto end = std::min(size, block + 256);
        const bool noise = next() % 1000 < 300;
        const auto pattern = next();
        for (size_t i = block; i < end; ++i)
            bytes[i] = noise ? (char) next() : (char) ((pattern >> ((i % 8) * 8)) + (i % 32 == 0 ? next() % 4 : 0));
    }
    return bytes;
}

std::vector<SourceFile> formatFiles(int format)
{
    const auto binary = binaryBytes(unpackedSizes[(size_t) format], (juce::uint64) format + 1);
    switch (format)
    {
    case 0:
        return { { "Splintwood3.vst3/Contents/x86_64-linux/Splintwood3.so", binary, 0755 },
                 { "Splintwood3.vst3/Contents/Resources/moduleinfo.json",
                   "{\n  \"Name\": \"Splintwood3\",\n  \"Version\": \"3.3.0\",\n  \"Classes\": [],\n}\n", 0644 } };
    case 1:
        return { { "Splintwood3.so", binary, 0755 } };
    case 2:
        return { { "Splintwood3.clap", binary, 0755 } };
    default:
        return { { "Splintwood3.lv2/libSplintwood3.so", binary, 0755 },
                 { "Splintwood3.lv2/ui.ttl", std::string(900, 'u'), 0644 },
                 { "Splintwood3.lv2/manifest.ttl", std::string(700, 'm'), 0644 },
                 { "Splintwood3.lv2/dsp.ttl", std::string(40000, 'd'), 0644 } };
    }
}

const std::array<const char*, numFormats> folderNames{ ".vst3", ".vst", ".clap", ".lv2" };

bool run(const juce::StringArray& command)
{
    juce::ChildProcess process;
    return process.start(command, 0) && process.waitForProcessToFinish(-1) && process.getExitCode() == 0;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void removeFolders(const juce::File& home)
{
    for (const auto* name : folderNames)
        home.getChildFile(name).deleteRecursively(false);
    sync();
}

void writePlain(const juce::File& home, const std::array<std::vector<SourceFile>, numFormats>& files)
{
    for (int format = 0; format < numFormats; ++format)
    {
        const auto folder = home.getChildFile(folderNames[(size_t) format]);
        for (const auto& file : files[(size_t) format])
        {
            const auto target = folder.getChildFile(file.path);
            target.getParentDirectory().createDirectory();
            const int fd = open(target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, file.mode);
            if (fd < 0 || write(fd, file.bytes.data(), file.bytes.size()) != (ssize_t) file.bytes.size())
                std::fprintf(stderr, "plain write failed\n");
            close(fd);
        }
    }
}

install_run::Outcome installAll(const juce::File& home, const std::array<juce::MemoryBlock, numFormats>& zips)
{
    std::array<juce::File, numFormats> folders;
    std::array<install_run::Archive, numFormats> archives;
    for (size_t i = 0; i < (size_t) numFormats; ++i)
    {
        folders[i] = home.getChildFile(folderNames[i]);
        archives[i] = { zips[i].getData(), zips[i].getSize() };
    }
    return install_run::run(install_run::Mode::install, { true, true, true, true }, folders, productName, archives);
}

// The high-water mark of this process's own memory; getrusage would report the parent's peak, which
// survives fork and exec.
long peakResidentKilobytes()
{
    const auto status = juce::File("/proc/self/status").loadFileAsString();
    return status.fromFirstOccurrenceOf("VmHWM:", false, false).trim().getLargeIntValue();
}

// The child: nothing in memory but the four archives, as the installer holds them in its executable.
int probeResidentSize(const juce::File& home, const juce::StringArray& archivePaths)
{
    std::array<juce::MemoryBlock, numFormats> zips;
    for (int i = 0; i < numFormats; ++i)
        juce::File(archivePaths[i]).loadFileAsData(zips[(size_t) i]);
    const auto before = peakResidentKilobytes();
    const auto outcome = installAll(home, zips);
    std::printf("%ld %ld\n", before, peakResidentKilobytes());
    return outcome.allSucceeded() ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{

    if (argc == 7 && juce::String(argv[1]) == "--probe")
        return probeResidentSize(juce::File(argv[2]), juce::StringArray(argv + 3, 4));

    const int repetitions = argc > 1 ? juce::jmax(1, juce::String(argv[1]).getIntValue()) : 7;
    const auto work = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("bk-bench", "");
    const auto sources = work.getChildFile("sources");
    const auto home = work.getChildFile("home");
    home.createDirectory();

    std::array<std::vector<SourceFile>, numFormats> files;
    std::array<juce::MemoryBlock, numFormats> zips;
    juce::StringArray archivePaths;
    const std::array<const char*, numFormats> archiveNames{ "vst3.zip", "vst.zip", "clap.zip", "lv2.zip" };
    size_t unpackedTotal = 0, archiveTotal = 0;

    for (int format = 0; format < numFormats; ++format)
    {
        const auto folder = sources.getChildFile(folderNames[(size_t) format]);
        files[(size_t) format] = formatFiles(format);
        for (const auto& file : files[(size_t) format])
        {
            const auto target = folder.getChildFile(file.path);
            target.getParentDirectory().createDirectory();
            target.replaceWithData(file.bytes.data(), file.bytes.size());
            chmod(target.getFullPathName().toRawUTF8(), (mode_t) file.mode);
            unpackedTotal += file.bytes.size();
        }
        const auto archive = work.getChildFile(archiveNames[(size_t) format]);
        const auto item = product::itemName(productName, format);
        if (!run({ "sh", "-c", "cd \"$1\" && zip -q -r -X \"$2\" \"$3\"", "sh", folder.getFullPathName(),
                   archive.getFullPathName(), item }))
        {
            std::fprintf(stderr, "zip failed\n");
            return 1;
        }
        archive.loadFileAsData(zips[(size_t) format]);
        archivePaths.add(archive.getFullPathName());
        archiveTotal += zips[(size_t) format].getSize();
    }

    std::printf("payloads: 4 archives, %.1f MB zipped, %.1f MB unpacked; %d runs each into %s\n",
                (double) archiveTotal / 1e6, (double) unpackedTotal / 1e6, repetitions,
                home.getFullPathName().toRawUTF8());

    std::vector<double> ours, unzip, plain, oursOver, unzipOver;
    for (int r = 0; r < repetitions; ++r)
    {
        // Into empty folders, then once more over the items just written.
        removeFolders(home);
        auto start = std::chrono::steady_clock::now();
        if (!installAll(home, zips).allSucceeded())
            std::fprintf(stderr, "install run failed\n");
        ours.push_back(seconds(std::chrono::steady_clock::now() - start));
        sync();
        start = std::chrono::steady_clock::now();
        installAll(home, zips);
        oursOver.push_back(seconds(std::chrono::steady_clock::now() - start));

        removeFolders(home);
        start = std::chrono::steady_clock::now();
        for (int format = 0; format < numFormats; ++format)
            run({ "unzip", "-o", "-q", archivePaths[format], "-d",
                  home.getChildFile(folderNames[(size_t) format]).getFullPathName() });
        unzip.push_back(seconds(std::chrono::steady_clock::now() - start));
        sync();
        start = std::chrono::steady_clock::now();
        for (int format = 0; format < numFormats; ++format)
            run({ "unzip", "-o", "-q", archivePaths[format], "-d",
                  home.getChildFile(folderNames[(size_t) format]).getFullPathName() });
        unzipOver.push_back(seconds(std::chrono::steady_clock::now() - start));

        removeFolders(home);
        start = std::chrono::steady_clock::now();
        writePlain(home, files);
        plain.push_back(seconds(std::chrono::steady_clock::now() - start));
    }

    std::printf("\n%-34s %12s %12s %12s %8s\n", "median wall time", "install run", "unzip -o -q", "plain write",
                "ratio");
    std::printf("%-34s %10.1f ms %10.1f ms %10.1f ms %8.2f\n", "into empty folders", median(ours) * 1e3,
                median(unzip) * 1e3, median(plain) * 1e3, median(ours) / median(unzip));
    std::printf("%-34s %10.1f ms %10.1f ms %12s %8.2f\n", "over the items already there", median(oursOver) * 1e3,
                median(unzipOver) * 1e3, "", median(oursOver) / median(unzipOver));

    removeFolders(home);
    juce::ChildProcess probe;
    juce::StringArray command{ juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
                               "--probe", home.getFullPathName() };
    command.addArray(archivePaths);
    if (probe.start(command))
    {
        const auto figures = juce::StringArray::fromTokens(probe.readAllProcessOutput().trim(), " ", "");
        if (figures.size() == 2)
            std::printf("\npeak resident size of one install run: %.1f MB (%.1f MB before it, with the four archives "
                        "loaded)\n",
                        figures[1].getDoubleValue() / 1024.0, figures[0].getDoubleValue() / 1024.0);
    }

    work.deleteRecursively(false);
    return 0;
}
