"""The installer's table of where plug-in hosts look (installer/HostFolders.cpp), held against the hosts Debian
ships and the framework's sources, so that the table cannot drift from what the hosts do:

- Ardour: the default folder lists and the variables compiled into its library;
- lilv, through which Ardour loads LV2: the default list compiled into it, and lv2ls run on bundles in a home,
  with and without LV2_PATH, and one level down;
- qtractor: the folders it probes at start-up, watched with strace, with each variable set and unset;
- JUCE-based hosts: the default lists in the framework's plug-in formats.

Each reading is also taken once where it must come out different (a library with its list changed, a bundle
without its manifest, a variable set), so that a reader that finds nothing cannot pass.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "window"))

from harness import Display, wait_until  # noqa: E402

TABLE = json.loads(subprocess.run([os.environ["BK_HOST_TABLE_DUMP"]], capture_output=True, text=True,
                                  check=True).stdout)
JUCE_MODULES = Path(os.environ["BK_JUCE_MODULES_DIR"])
ARDOUR_LIBRARY = sorted(Path("/usr/lib").glob("ardour*/libardour.so.*.*.*"))[-1]
LILV_LIBRARY = Path("/usr/lib/x86_64-linux-gnu/liblilv-0.so.0")
QTRACTOR_VARIABLES = ("VST2_PATH", "LXVST_PATH", "VST_PATH", "VST3_PATH", "CLAP_PATH", "LV2_PATH")


def search(host, format_name):
    """The table's search of `host` for one format."""
    row = next(row for row in TABLE if row["name"] == host)
    return row["formats"][format_name]


def holds_string(data, text):
    """Whether a library holds `text` as a C string. GCC stores a literal that it copies inline in 16-byte pieces:
    its first 32 bytes, then its last 16, which overlap them; such a literal is looked for in that form too."""
    whole = text.encode()
    if whole + b"\0" in data:
        return True
    if 32 < len(whole) <= 48:
        return whole[:32] + whole[len(whole) - 16:] in data
    return False


def printable_strings(path):
    return set(subprocess.run(["strings", "-a", str(path)], capture_output=True, text=True,
                              check=True).stdout.splitlines())


class Ardour(unittest.TestCase):
    """What Ardour searches by default is compiled into its library as colon-separated lists."""

    def setUp(self):
        self.data = ARDOUR_LIBRARY.read_bytes()

    def test_the_default_lists_are_the_libraries(self):
        for format_name in ("VST3", "VST2"):
            (folders,) = search("Ardour", format_name)["lists"]
            with self.subTest(format_name):
                self.assertTrue(holds_string(self.data, ":".join(folders["defaults"])), folders["defaults"])

    def test_a_library_with_another_list_is_told_apart(self):
        (folders,) = search("Ardour", "VST3")["lists"]
        changed = self.data.replace(b"~/.vst3:", b"~/.vsT3:")
        self.assertNotEqual(changed, self.data)
        self.assertFalse(holds_string(changed, ":".join(folders["defaults"])))

    def test_the_variables_are_the_ones_it_reads(self):
        names = printable_strings(ARDOUR_LIBRARY)
        variables = [*search("Ardour", "VST3")["addedBy"], *search("Ardour", "VST2")["lists"][0]["replacedBy"]]
        self.assertEqual(variables, ["VST3_PATH", "LXVST_PATH", "LXVST_PLUGINS"])
        for variable in variables:
            self.assertIn(variable, names)

    def test_the_lv2_list_is_lilvs(self):
        (folders,) = search("Ardour", "LV2")["lists"]
        self.assertIn(":".join(folders["defaults"]), printable_strings(LILV_LIBRARY))
        self.assertEqual(folders["replacedBy"], ["LV2_PATH"])
        self.assertFalse(search("Ardour", "LV2")["searchesSubfolders"])


MANIFEST = """@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
<urn:bk-test:{name}> a lv2:Plugin ; lv2:binary <{name}.so> .
"""


class Lilv(unittest.TestCase):
    """lv2ls, lilv's own lister, on bundles in a home: where the table says lilv looks, it finds them."""

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="bk-lilv-"))
        self.addCleanup(shutil.rmtree, self.root)
        self.home = self.root / "home"
        self.bundle(self.home / ".lv2", "home")
        self.bundle(self.home / ".lv2" / "Brannock", "nested")
        self.bundle(self.root / "elsewhere", "elsewhere")

    def bundle(self, folder, name, manifest=True):
        bundle = folder / f"{name}.lv2"
        bundle.mkdir(parents=True)
        if manifest:
            (bundle / "manifest.ttl").write_text(MANIFEST.format(name=name))

    def listed(self, **variables):
        env = {key: value for key, value in os.environ.items() if key != "LV2_PATH"}
        env.update(HOME=str(self.home), **variables)
        out = subprocess.run(["lv2ls"], env=env, capture_output=True, text=True, check=True).stdout
        return {uri.split(":")[-1] for uri in out.split() if uri.startswith("urn:bk-test:")}

    def test_the_home_folder_one_level_deep_and_lv2_path_in_its_place(self):
        (folders,) = search("Ardour", "LV2")["lists"]
        self.assertIn("~/.lv2", folders["defaults"])
        self.assertEqual(self.listed(), {"home"}, "~/.lv2 searched, its subfolders not")
        self.assertEqual(self.listed(LV2_PATH=str(self.root / "elsewhere")), {"elsewhere"}, "LV2_PATH replaces")
        self.assertEqual(self.listed(LV2_PATH=f"~/.lv2:{self.root / 'elsewhere'}"), {"home", "elsewhere"})

    def test_a_bundle_without_its_manifest_is_not_found(self):
        self.bundle(self.home / ".lv2", "broken", manifest=False)
        self.assertEqual(self.listed(), {"home"})


def qtractor_trace(home, display, last, **variables):
    """What qtractor does with files as it starts (strace's log of access and openat), read until it has looked for
    `last`, and a moment more."""
    log = home.parent / "qtractor.strace"
    log.unlink(missing_ok=True)
    env = {key: value for key, value in display.env().items() if key not in QTRACTOR_VARIABLES}
    env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), **variables)
    process = subprocess.Popen(["strace", "-f", "-e", "trace=access,openat", "-o", str(log), "qtractor"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_until(lambda: log.exists() and f'access("{last}", F_OK)' in log.read_text(), timeout=30,
                   what=f"qtractor to look for {last}")
        time.sleep(1.0)
    finally:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    return log.read_text().replace(str(home), "~")


def qtractor_probes(home, display, last, **variables):
    """The plug-in folders qtractor looks for when it starts, in order, with `~` for the home folder."""
    folders = re.findall(r'access\("([^"]*)", F_OK\)', qtractor_trace(home, display, last, **variables))
    return [folder for folder in folders if re.search(r"/\.?(vst2|lxvst|vst|vst3|clap|lv2)$", folder)]


class Qtractor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.addClassCleanup(cls.display.close)

    def setUp(self):
        root = Path(tempfile.mkdtemp(prefix="bk-qtractor-"))
        self.addCleanup(shutil.rmtree, root)
        self.home = root / "home"
        self.home.mkdir()

    def test_the_default_folders_and_the_variable_that_replaces_each_list(self):
        lists = [*search("qtractor", "VST2")["lists"], *search("qtractor", "CLAP")["lists"],
                 search("qtractor", "LV2")["lists"][0]]
        expected = [folder for folders in lists for folder in folders["defaults"]]
        self.assertEqual(qtractor_probes(self.home, self.display, expected[-1]), expected)

        # Each variable takes its own list's place, and only that list's (Debian's qtractor 0.9 hosts no VST3).
        for folders in lists:
            (variable,) = folders["replacedBy"]
            with self.subTest(variable):
                left = [folder for folder in expected if folder not in folders["defaults"]]
                probes = qtractor_probes(self.home, self.display, left[-1], **{variable: str(self.home / "elsewhere")})
                self.assertEqual(probes, left)

    def test_its_lv2_presets_folder_is_searched_when_lv2_path_is_set(self):
        *_, presets = search("qtractor", "LV2")["lists"]
        self.assertEqual(presets, {"defaults": ["~/.lv2"], "replacedBy": []})
        (self.home / ".lv2").mkdir()
        elsewhere = self.home.parent / "elsewhere"
        elsewhere.mkdir()
        opened = re.findall(r'openat\(AT_FDCWD, "([^"]*)/?", [^)]*O_DIRECTORY',
                            qtractor_trace(self.home, self.display, "/usr/lib/clap", LV2_PATH=str(elsewhere)))
        # lilv opens each folder of the list qtractor hands it: LV2_PATH's, then the presets folder.
        self.assertIn(str(elsewhere), opened)
        self.assertIn("~/.lv2", [folder.rstrip("/") for folder in opened])


class JuceHosts(unittest.TestCase):
    """The framework's plug-in formats name their default folders in getDefaultLocationsToSearch."""

    def default_locations(self, source):
        text = (JUCE_MODULES / "juce_audio_processors" / "format_types" / source).read_text(errors="replace")
        body = text[text.index("FileSearchPath", text.index("getDefaultLocationsToSearch()") - 40):]
        body = body[:body.index("\n}")]
        # Adjacent literals are one string, as the compiler joins them.
        joined = ["".join(re.findall(r'"([^"]*)"', run)) for run in re.findall(r'(?:"[^"]*"\s*)+', body)]
        return [literal for literal in joined if literal.startswith(("~", "/"))]

    def as_table(self, literal):
        return [folder.rstrip("/") for folder in literal.split(";")]

    def test_the_vst3_and_vst_folders_are_the_frameworks(self):
        (vst3,) = search("JUCE-based hosts", "VST3")["lists"]
        self.assertIn(vst3["defaults"], [self.as_table(x) for x in self.default_locations("juce_VST3PluginFormat.cpp")])
        (vst,) = search("JUCE-based hosts", "VST2")["lists"]
        self.assertIn(vst["defaults"], [self.as_table(x) for x in self.default_locations("juce_VSTPluginFormat.cpp")])
        self.assertEqual(vst["replacedBy"], ["VST_PATH"])
        source = (JUCE_MODULES / "juce_audio_processors" / "format_types" / "juce_VSTPluginFormat.cpp").read_text()
        self.assertIn('getEnvironmentVariable ("VST_PATH"', source)

    def test_the_lv2_folders_are_the_frameworks(self):
        (lv2,) = search("JUCE-based hosts", "LV2")["lists"]
        self.assertIn(lv2["defaults"], [self.as_table(x) for x in self.default_locations("juce_LV2PluginFormat.cpp")])
        self.assertEqual(lv2["replacedBy"], [], "the framework hands its list to lilv ahead of LV2_PATH")

    def test_another_list_is_told_apart(self):
        found = [self.as_table(x) for x in self.default_locations("juce_VST3PluginFormat.cpp")]
        self.assertTrue(found, "no default list read from the framework's VST3 format")
        self.assertNotIn(["~/.vst3"], found)


if __name__ == "__main__":
    unittest.main()
