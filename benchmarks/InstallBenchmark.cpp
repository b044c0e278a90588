// Installs the four formats from full-size synthetic payloads into a temporary HOME and prints, side by
// side, the best wall time of the install run, of `unzip -o -q` of the same archives into the same
// folders, and of the floor under both: inflating every entry alone, plus a plain write of the same
// unpacked bytes, without and with an fsync of each file. A child process that maps only the four archives,
// as the installer maps them from its executable, reports the peak resident size of one install run. The
// goals are printed beside the figures. With --archive ZIP ITEM [runs], it installs one large archive made by
// the caller instead, against `cp -r` + `sync` of the same files.

#include "installer/InstallRun.h"
#include "zip_reader/EntryInflater.h"
#include "zip_reader/PayloadDigest.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
const auto productItems = product::allItemNames();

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

// An archive file mapped read-only, as the executable's own data is: its pages come in as they are read.
class MappedArchive
{
public:
    explicit MappedArchive(const juce::File& file, bool withDigest = true)
    {
        const int fd = open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0)
        {
            void* mapped = mmap(nullptr, (size_t) info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED)
            {
                bytes = static_cast<const std::uint8_t*>(mapped);
                size = (size_t) info.st_size;
                // The executable checks each archive against the digest the build recorded: so does this run. The
                // pages the digest read are dropped again, so the run starts with none of them resident, as the
                // installer does.
                if (withDigest)
                    sha256 = payload_digest::sha256Hex(bytes, size);
                madvise(mapped, size, MADV_DONTNEED);
            }
        }
        if (fd >= 0)
            close(fd);
    }
    ~MappedArchive()
    {
        if (bytes != nullptr)
            munmap(const_cast<std::uint8_t*>(bytes), size);
    }
    MappedArchive(const MappedArchive&) = delete;
    MappedArchive& operator=(const MappedArchive&) = delete;

    const std::uint8_t* bytes = nullptr;
    size_t size = 0;
    std::string sha256;
};

using Archives = std::array<std::unique_ptr<MappedArchive>, numFormats>;

Archives mapArchives(const juce::StringArray& paths)
{
    Archives archives;
    for (size_t i = 0; i < (size_t) numFormats; ++i)
        archives[i] = std::make_unique<MappedArchive>(juce::File(paths[(int) i]));
    return archives;
}

bool run(const juce::StringArray& command)
{
    juce::ChildProcess process;
    return process.start(command, 0) && process.waitForProcessToFinish(-1) && process.getExitCode() == 0;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Other work on the machine stretches every figure: the load is printed with them.
juce::String loadAverage()
{
    return juce::File("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf(" ", false, false);
}

// The least disturbed of the runs: the other work on a shared machine only ever adds time.
double best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

void removeFolders(const juce::File& home)
{
    for (const auto* name : folderNames)
        home.getChildFile(name).deleteRecursively(false);
    sync();
}

// The same bytes written with one write each; with `durable`, each file and its format's folder are fsync'ed.
void writePlain(const juce::File& home, const std::array<std::vector<SourceFile>, numFormats>& files, bool durable)
{
    for (int format = 0; format < numFormats; ++format)
    {
        const auto folder = home.getChildFile(folderNames[(size_t) format]);
        for (const auto& file : files[(size_t) format])
        {
            const auto target = folder.getChildFile(file.path);
            target.getParentDirectory().createDirectory();
            const int fd = open(target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, file.mode);
            if (fd < 0 || write(fd, file.bytes.data(), file.bytes.size()) != (ssize_t) file.bytes.size() ||
                (durable && fsync(fd) != 0))
                std::fprintf(stderr, "plain write failed\n");
            close(fd);
        }
        if (durable)
        {
            const int fd = open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || fsync(fd) != 0)
                std::fprintf(stderr, "folder fsync failed\n");
            close(fd);
        }
    }
}

// Every entry of every archive inflated into memory and checked, nothing written.
void inflateAlone(const Archives& archives, std::vector<std::uint8_t>& buffer)
{
    for (const auto& archive : archives)
    {
        const auto directory = zip_directory::readDirectory(archive->bytes, archive->size);
        for (const auto& entry : directory.entries)
        {
            if (buffer.size() < entry.uncompressedSize)
                buffer.resize(entry.uncompressedSize);
            if (entry_inflater::inflate(archive->bytes, entry, buffer.data()).fault != zip_directory::DataFault::none)
                std::fprintf(stderr, "inflate failed\n");
        }
    }
}

install_run::Outcome installAll(const juce::File& home, const Archives& mapped)
{
    std::array<juce::File, numFormats> folders;
    std::array<install_run::Archive, numFormats> archives;
    for (size_t i = 0; i < (size_t) numFormats; ++i)
    {
        folders[i] = home.getChildFile(folderNames[i]);
        archives[i] = { mapped[i]->bytes, mapped[i]->size, mapped[i]->sha256.c_str() };
    }
    return install_run::run(install_run::Mode::install, { true, true, true, true }, folders, productItems, archives);
}

// The high-water mark of this process's own memory; getrusage would report the parent's peak, which
// survives fork and exec.
long peakResidentKilobytes()
{
    const auto status = juce::File("/proc/self/status").loadFileAsString();
    return status.fromFirstOccurrenceOf("VmHWM:", false, false).trim().getLargeIntValue();
}

// One large archive (a product of gigabytes, made by the caller) installed in a child that maps nothing
// else, timed against a plain copy of the same installed files: `cp -r` and then `sync`.
int installMappedArchive(const juce::File& folder, const juce::String& itemName, const juce::File& zip,
                         const juce::String& sha256)
{
    const MappedArchive archive(zip, false);
    if (archive.bytes == nullptr)
        return 2;
    install_run::Progress progress;
    const auto before = peakResidentKilobytes();
    const auto start = std::chrono::steady_clock::now();
    const auto result = install_run::installItem(folder, itemName, { archive.bytes, archive.size, sha256.toRawUTF8() },
                                                 install_run::defaultLockWait, &progress);
    const auto took = seconds(std::chrono::steady_clock::now() - start);
    std::printf("%.3f %ld %ld %llu %llu\n", took, before, peakResidentKilobytes(),
                (unsigned long long) progress.bytesWritten.load(), (unsigned long long) progress.bytesTotal.load());
    if (result.failed())
        std::fprintf(stderr, "install failed: %s\n", result.getErrorMessage().toRawUTF8());
    return result.wasOk() ? 0 : 1;
}

int benchmarkLargeArchive(const juce::File& zip, const juce::String& itemName, int repetitions)
{
    const auto work = zip.getParentDirectory().getNonexistentChildFile("bk-large-bench", "");
    const auto installed = work.getChildFile("installed");
    const auto copied = work.getChildFile("copied");
    work.createDirectory();
    const auto sha256 = [&]
    {
        const MappedArchive archive(zip, true);
        return juce::String(archive.sha256);
    }();

    std::printf("archive %s, %.2f GiB; item %s; load average %s\n", zip.getFullPathName().toRawUTF8(),
                (double) zip.getSize() / (1 << 30), itemName.toRawUTF8(), loadAverage().toRawUTF8());
    std::vector<double> ours, plain;
    double peakMegabytes = 0, unpackedGibibytes = 0;
    for (int r = 0; r < repetitions; ++r)
    {
        installed.deleteRecursively(false);
        copied.deleteRecursively(false);
        sync();
        juce::ChildProcess child;
        const juce::StringArray command{
            juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
            "--install-archive",
            installed.getFullPathName(),
            itemName,
            zip.getFullPathName(),
            sha256
        };
        if (!child.start(command))
            return 1;
        const auto figures = juce::StringArray::fromTokens(child.readAllProcessOutput().trim(), " ", "");
        child.waitForProcessToFinish(-1);
        if (child.getExitCode() != 0 || figures.size() != 5)
        {
            std::fprintf(stderr, "the install failed: %s\n", figures.joinIntoString(" ").toRawUTF8());
            return 1;
        }
        ours.push_back(figures[0].getDoubleValue());
        peakMegabytes = std::max(peakMegabytes, figures[2].getDoubleValue() * 1024 / 1e6);
        unpackedGibibytes = figures[4].getDoubleValue() / (1 << 30);
        std::printf("  run %d: install %.2f s, peak resident %.1f MB (%.1f MB before), %s of %s bytes counted\n", r + 1,
                    ours.back(), figures[2].getDoubleValue() * 1024 / 1e6, figures[1].getDoubleValue() * 1024 / 1e6,
                    figures[3].toRawUTF8(), figures[4].toRawUTF8());

        sync();
        copied.createDirectory();
        const auto start = std::chrono::steady_clock::now();
        if (!run({ "cp", "-r", installed.getChildFile(itemName).getFullPathName(), copied.getFullPathName() }))
            std::fprintf(stderr, "cp failed\n");
        sync();
        plain.push_back(seconds(std::chrono::steady_clock::now() - start));
        std::printf("  run %d: cp -r + sync %.2f s\n", r + 1, plain.back());
    }
    installed.deleteRecursively(false);
    copied.deleteRecursively(false);
    work.deleteRecursively(false);

    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("\n%.2f GiB unpacked: install %.2f s, cp -r + sync %.2f s (best of %d); load average %s\n",
                unpackedGibibytes, best(ours), best(plain), repetitions, loadAverage().toRawUTF8());
    std::printf("goals\n");
    std::printf("  install <= 1.5x cp -r + sync:  %.2fx  %s\n", best(ours) / best(plain),
                verdict(best(ours) <= 1.5 * best(plain)));
    std::printf("  peak resident size <= 160 MB: %.1f MB  %s\n", peakMegabytes, verdict(peakMegabytes <= 160));
    return 0;
}

// The child: nothing but the four archives mapped, as the installer maps them with its executable.
int probeResidentSize(const juce::File& home, const juce::StringArray& archivePaths)
{
    const auto archives = mapArchives(archivePaths);
    const auto before = peakResidentKilobytes();
    const auto outcome = installAll(home, archives);
    std::printf("%ld %ld\n", before, peakResidentKilobytes());
    return outcome.allSucceeded() ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{

    if (argc == 7 && juce::String(argv[1]) == "--probe")
        return probeResidentSize(juce::File(argv[2]), juce::StringArray(argv + 3, 4));
    if (argc == 6 && juce::String(argv[1]) == "--install-archive")
        return installMappedArchive(juce::File(argv[2]), argv[3], juce::File(argv[4]), argv[5]);
    if (argc >= 4 && juce::String(argv[1]) == "--archive")
        return benchmarkLargeArchive(juce::File(argv[2]), argv[3],
                                     argc > 4 ? juce::jmax(1, juce::String(argv[4]).getIntValue()) : 3);

    const int repetitions = argc > 1 ? juce::jmax(1, juce::String(argv[1]).getIntValue()) : 7;
    const auto work = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("bk-bench", "");
    const auto sources = work.getChildFile("sources");
    const auto home = work.getChildFile("home");
    home.createDirectory();

    std::array<std::vector<SourceFile>, numFormats> files;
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
        const auto item = productItems[(size_t) format][0];
        if (!run({ "sh", "-c", "cd \"$1\" && zip -q -r -X \"$2\" \"$3\"", "sh", folder.getFullPathName(),
                   archive.getFullPathName(), item }))
        {
            std::fprintf(stderr, "zip failed\n");
            return 1;
        }
        archivePaths.add(archive.getFullPathName());
        archiveTotal += (size_t) archive.getSize();
    }
    const auto archives = mapArchives(archivePaths);

    std::printf("payloads: 4 archives, %.1f MB zipped, %.1f MB unpacked; %d runs each into %s; inflated with %s; "
                "load average %s\n",
                (double) archiveTotal / 1e6, (double) unpackedTotal / 1e6, repetitions,
                home.getFullPathName().toRawUTF8(), entry_inflater::libraryName(), loadAverage().toRawUTF8());

    // The inflate buffer is touched once before timing, so that the floor holds no page faults.
    std::vector<std::uint8_t> inflateBuffer;
    inflateAlone(archives, inflateBuffer);

    std::vector<double> ours, unzip, plain, plainSynced, inflated, oursOver, unzipOver;
    for (int r = 0; r < repetitions; ++r)
    {
        // Into empty folders, then once more over the items just written.
        removeFolders(home);
        auto start = std::chrono::steady_clock::now();
        if (!installAll(home, archives).allSucceeded())
            std::fprintf(stderr, "install run failed\n");
        ours.push_back(seconds(std::chrono::steady_clock::now() - start));
        sync();
        start = std::chrono::steady_clock::now();
        installAll(home, archives);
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
        writePlain(home, files, false);
        plain.push_back(seconds(std::chrono::steady_clock::now() - start));

        removeFolders(home);
        start = std::chrono::steady_clock::now();
        writePlain(home, files, true);
        plainSynced.push_back(seconds(std::chrono::steady_clock::now() - start));

        // Each child started since (unzip) made the buffer copy-on-write: its pages are written once more
        // before timing, so that the floor holds the inflating alone.
        std::fill(inflateBuffer.begin(), inflateBuffer.end(), std::uint8_t{ 0 });
        start = std::chrono::steady_clock::now();
        inflateAlone(archives, inflateBuffer);
        inflated.push_back(seconds(std::chrono::steady_clock::now() - start));
    }

    std::printf("load average after the runs %s\n", loadAverage().toRawUTF8());
    const auto ms = [](double s) { return s * 1e3; };
    const double install = best(ours), floor = best(inflated) + best(plain),
                 floorSynced = best(inflated) + best(plainSynced);
    std::printf("\n%-34s %12s %12s %8s\n", "best wall time of the runs", "install run", "unzip -o -q", "ratio");
    std::printf("%-34s %9.1f ms %9.1f ms %8.2f\n", "into empty folders", ms(install), ms(best(unzip)),
                install / best(unzip));
    std::printf("%-34s %9.1f ms %9.1f ms %8.2f\n", "over the items already there", ms(best(oursOver)),
                ms(best(unzipOver)), best(oursOver) / best(unzipOver));

    std::printf("\nfloor: %s inflate alone %.1f ms; plain write %.1f ms, with fsync %.1f ms\n",
                entry_inflater::libraryName(), ms(best(inflated)), ms(best(plain)), ms(best(plainSynced)));
    std::printf("%-34s %9.1f ms   install run / floor %.2f\n", "floor (inflate + write)", ms(floor), install / floor);
    std::printf("%-34s %9.1f ms   install run / floor %.2f\n", "floor with fsync", ms(floorSynced),
                install / floorSynced);

    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("\ngoals\n");
    std::printf("  install run <= 1.5x the floor with fsync: %.2fx  %s\n", install / floorSynced,
                verdict(install <= 1.5 * floorSynced));
    std::printf("  install run <= 0.3x unzip -o -q:          %.2fx  %s\n", install / best(unzip),
                verdict(install <= 0.3 * best(unzip)));

    removeFolders(home);
    juce::ChildProcess probe;
    juce::StringArray command{ juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
                               "--probe", home.getFullPathName() };
    command.addArray(archivePaths);
    if (probe.start(command))
    {
        const auto figures = juce::StringArray::fromTokens(probe.readAllProcessOutput().trim(), " ", "");
        if (figures.size() == 2)
        {
            const auto peak = figures[1].getDoubleValue() / 1024.0;
            std::printf("  peak resident size <= 71 MB:              %.1f MB  %s  (%.1f MB before the run, the four "
                        "archives mapped)\n",
                        peak, verdict(peak <= 71.0), figures[0].getDoubleValue() / 1024.0);
        }
    }

    work.deleteRecursively(false);
    return 0;
}
