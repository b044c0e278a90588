"""Real plug-in hosts from Debian, run headless on what the installer put into a home folder.

Each check loads one installed format in one host and returns what the host reported: its success line and,
where the host plays the plug-in, the level of a test tone after it. Every host here exits 0 when it fails to
load a plug-in, so a check goes by the host's success text and the measured level, never by the exit code alone;
when they are missing it raises HostCheckFailed with what the host said.
"""

import math
import os
import re
import shutil
import struct
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from xml.etree import ElementTree

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "lib"))
import build_config  # noqa: E402

ARDOUR_LIBRARIES = Path("/usr/lib/ardour7")
QTRACTOR_SCAN = Path("/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan")
TIMEOUT_SCALE = float(os.environ.get("BK_TIMEOUT_SCALE", "1"))

# The default plug-in's gain at its default setting, and the tones the checks play through it.
PLUGIN_GAIN_DB = -6.0
LV2FILE_TONE = 0.25            # peak of the 1 kHz tone written for lv2file
LEVEL_TOLERANCE_DB = 0.2

ARDOUR_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
"""

# Builds a session on Ardour's dummy backend with one stereo track: a test tone (tests/hosts/bk_test_tone.lua, a
# 1 kHz sine with a peak of 0.25), then the installed plug-in found by its type; Ardour then bounces two seconds of
# the track through both, as its export does, into a new region. Prints one BK-RESULT line.
ARDOUR_SESSION_LUA = """
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Silence")
backend:set_sample_rate (48000)
if AudioEngine:start (false) ~= 0 then print ("BK-RESULT the dummy backend did not start") quit () end
create_session ([==[{folder}]==], [==[{name}]==], 48000)
local found = nil
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
  if p.name == "{product}" and p.type == ARDOUR.PluginType.{plugin_type} then found = p end
end
local tone = ARDOUR.LuaAPI.new_luaproc (Session, "BK Test Tone")
if not found then
  print ("BK-RESULT no {plugin_type} plug-in named {product}")
elseif tone:isnil () then
  print ("BK-RESULT no test tone")
else
  local tracks = Session:new_audio_track (2, 2, nil, 1, "Tone", ARDOUR.PresentationInfo.max_order,
                                          ARDOUR.TrackMode.Normal, true)
  local route = tracks:front ()
  route:add_processor_by_index (tone, 0, nil, true)
  local plugin = ARDOUR.LuaAPI.new_plugin (Session, found.unique_id, found.type, "")
  if plugin:isnil () then
    print ("BK-RESULT {plugin_type} plug-in " .. found.unique_id .. " did not load")
  else
    route:add_processor_by_index (plugin, 1, nil, true)
    local region = route:to_track ():bounce_range (0, 96000, ARDOUR.InterThreadInfo (), route:main_outs (), false,
                                                  "bounce")
    if region:isnil () then
      print ("BK-RESULT the bounce made no region")
    else
      local files = ""
      for c = 0, region:to_audioregion ():n_channels () - 1 do
        files = files .. "\t" .. region:source (c):to_filesource ():path ()
      end
      print ("BK-RESULT bounced " .. found.unique_id .. " from " .. found.path .. files)
    end
  end
end
close_session ()
quit ()
"""

TEST_TONE_SCRIPT = Path(__file__).resolve().parent / "bk_test_tone.lua"
ARDOUR_TONE = 0.25


class HostCheckFailed(AssertionError):
    pass


@dataclass(frozen=True)
class Plugin:
    """The default plug-in as one build made it: the names and IDs hosts know it by."""
    name: str          # the shown name: what hosts call it, and the stem of every installed item
    label: str         # the LV2 binary's stem
    version: str
    vst2_unique_id: str  # decimal, as Ardour lists it
    lv2_uri: str
    clap_id: str

    @classmethod
    def of_build(cls, build_dir):
        """The plug-in a build folder's configuration names (its product-identity.txt)."""
        identity = build_config.product_identity(build_dir)
        return cls(name=identity["BK_PRODUCT_SHOWN_NAME"], label=identity["BK_PLUGIN_LABEL"],
                   version=identity["BK_PRODUCT_VERSION"],
                   vst2_unique_id=str(int(identity["BK_PLUGIN_UNIQUE_ID"], 16)),
                   lv2_uri=identity["BK_PLUGIN_LV2_URI"], clap_id=identity["BK_PLUGIN_CLAP_ID"])

    def items(self):
        """Each format's installed item below the home folder."""
        return {"VST3": f".vst3/{self.name}.vst3", "VST2": f".vst/{self.name}.so", "CLAP": f".clap/{self.name}.clap",
                "LV2": f".lv2/{self.name}.lv2"}

    def binaries(self):
        """The plug-in binaries inside the items, below the home folder."""
        return [f".vst3/{self.name}.vst3/Contents/x86_64-linux/{self.name}.so", f".vst/{self.name}.so",
                f".clap/{self.name}.clap", f".lv2/{self.name}.lv2/lib{self.label}.so"]


def run(command, env=None, input_text=None, timeout=120):
    try:
        result = subprocess.run(command, env=env, input=input_text, capture_output=True, text=True,
                                timeout=timeout * TIMEOUT_SCALE)
    except subprocess.TimeoutExpired as error:
        raise HostCheckFailed(f"{command[0]} did not finish within {error.timeout}s") from error
    return result.stdout + result.stderr


def host_env(home):
    """A host's environment: the temporary home, its VST2 folder named for Ardour, its LV2 folder for lilv."""
    env = dict(os.environ)
    env.update(HOME=str(home), LXVST_PATH=str(home / ".vst"), LV2_PATH=str(home / ".lv2"),
               QT_QPA_PLATFORM="offscreen")
    for key in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "VST3_PATH", "VST_PATH", "CLAP_PATH"):
        env.pop(key, None)
    config = home / ".config" / "ardour7" / "config"
    if not config.exists():
        (config.parent / "scripts").mkdir(parents=True, exist_ok=True)
        config.write_text(ARDOUR_CONFIG)
        shutil.copy(TEST_TONE_SCRIPT, config.parent / "scripts")
    return env


def wait_for_a_second_after_the_install(home):
    """Ardour trusts its scanners' cache of a plug-in only when the cache is newer, in whole seconds, than the
    plug-in's files: a scan in the second of the install writes a cache that the session then ignores, and lists
    no such plug-in. Installed files carry the time of their install, so a scan waits for the next second."""
    newest = 0.0
    for folder in (".vst3", ".vst", ".clap", ".lv2"):
        for path in (home / folder).rglob("*"):
            newest = max(newest, path.lstat().st_mtime)
    while int(time.time()) <= int(newest):
        time.sleep(0.05)


def ardour_scanner_env(home):
    wait_for_a_second_after_the_install(home)
    env = host_env(home)
    env["LD_LIBRARY_PATH"] = f"{ARDOUR_LIBRARIES}:{env['LD_LIBRARY_PATH']}" if env.get("LD_LIBRARY_PATH") \
        else str(ARDOUR_LIBRARIES)
    return env


def success_line(output, pattern, what):
    for line in output.splitlines():
        if re.search(pattern, line):
            return line.strip()
    raise HostCheckFailed(f"{what}: no line matching {pattern!r} in:\n{output}")


# ---- scanners -------------------------------------------------------------------------------------------------------

def ardour_vst3_scan(home, plugin):
    """Ardour's VST3 scanner on the installed bundle: its success line, and the class ID and version it cached."""
    bundle = home / ".vst3" / f"{plugin.name}.vst3"
    output = run([str(ARDOUR_LIBRARIES / "ardour-vst3-scanner"), "-f", str(bundle)], env=ardour_scanner_env(home))
    line = success_line(output, rf"Found Plugin: {re.escape(plugin.name)}$", "ardour-vst3-scanner")
    cache = success_line(output, r"Saved VST3 plugin cache to ", "ardour-vst3-scanner").split(" to ", 1)[1]
    info = ElementTree.parse(cache).getroot().find("VST3Info")
    if info is None:
        raise HostCheckFailed(f"ardour-vst3-scanner: no VST3Info in {cache}")
    return {"line": line, "uid": info.get("uid"), "version": info.get("version"),
            "io": (info.get("n_inputs"), info.get("n_outputs"))}


def ardour_vst2_scan(home, plugin):
    so = home / ".vst" / f"{plugin.name}.so"
    output = run([str(ARDOUR_LIBRARIES / "ardour-vst-scanner"), "-f", str(so)], env=ardour_scanner_env(home))
    return {"line": success_line(output, rf"Found Plugin: .* {re.escape(plugin.name)}$", "ardour-vst-scanner")}


def qtractor_scan(home, kind, plugin):
    """qtractor's scanner, fed "CLAP:<path>" or "VST:<path>": a line TYPE|name|inputs:outputs|...|path|index|ID,
    and the ID qtractor keeps the plug-in by (for VST2 its unique ID, for CLAP a hash of its CLAP ID)."""
    path = home / plugin.items()["CLAP" if kind == "CLAP" else "VST2"]
    output = run([str(QTRACTOR_SCAN)], env=host_env(home), input_text=f"{kind}:{path}\n")
    line = success_line(output, rf"^{kind}\|{re.escape(plugin.name)}\|2:2\|.*\|{re.escape(str(path))}\|",
                        "qtractor_plugin_scan")
    return {"line": line, "id": line.rsplit("|", 1)[1]}


# ---- audio ----------------------------------------------------------------------------------------------------------

def write_tone(path, peak, seconds=1.0, rate=48000):
    """A stereo 16-bit WAV of a 1 kHz sine with the given peak."""
    frames = int(seconds * rate)
    samples = []
    for i in range(frames):
        value = int(round(peak * 32767 * math.sin(2 * math.pi * 1000 * i / rate)))
        samples += [value, value]
    data = struct.pack(f"<{len(samples)}h", *samples)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, 2, rate,
                         rate * 4, 4, 16, b"data", len(data))
    path.write_bytes(header + data)


def read_wav(path):
    """(channels, samples per channel as lists of floats) of a 16-bit PCM or 32-bit float WAV."""
    data = Path(path).read_bytes()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise HostCheckFailed(f"{path}: not a WAV file")
    position, fmt, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise HostCheckFailed(f"{path}: no format or no data")
    tag, channels, _, _, _, bits = fmt
    if bits == 32 and tag in (3, 0xFFFE):
        values = struct.unpack(f"<{len(samples) // 4}f", samples)
    elif bits == 16:
        values = [v / 32768 for v in struct.unpack(f"<{len(samples) // 2}h", samples)]
    else:
        raise HostCheckFailed(f"{path}: {bits}-bit format {tag} not read here")
    return [list(values[c::channels]) for c in range(channels)]


def peak_db(channels):
    """The peak of each channel over its second half (after any ramp at the start), in dBFS."""
    levels = []
    for samples in channels:
        peak = max((abs(v) for v in samples[len(samples) // 2:]), default=0.0)
        levels.append(20 * math.log10(peak) if peak > 0 else float("-inf"))
    return levels


def check_level(levels, expected_db, what):
    if len(levels) != 2 or any(abs(level - expected_db) > LEVEL_TOLERANCE_DB for level in levels):
        raise HostCheckFailed(f"{what}: levels {levels} dBFS, expected {expected_db:.2f} dBFS on both channels "
                              f"(silence is -inf, the tone without the plug-in {expected_db - PLUGIN_GAIN_DB:.2f})")
    return levels


def lv2file_render(home, work, plugin):
    """lv2file plays a tone through the installed LV2 bundle, found by its URI."""
    tone, out = work / "lv2file-tone.wav", work / "lv2file-out.wav"
    write_tone(tone, LV2FILE_TONE)
    output = run(["lv2file", "-i", str(tone), "-o", str(out), plugin.lv2_uri], env=host_env(home))
    if not out.exists():
        raise HostCheckFailed(f"lv2file wrote nothing:\n{output}")
    levels = check_level(peak_db(read_wav(out)), 20 * math.log10(LV2FILE_TONE) + PLUGIN_GAIN_DB, "lv2file")
    return {"line": " / ".join(output.strip().splitlines()), "levels": levels}


def ardour_render(home, work, plugin_type, plugin):
    """Ardour plays a tone through the installed plug-in (VST3, LXVST or LV2) in a session on its dummy backend and
    bounces the track. (ardour7-export renders the same session, but Ardour 7.3's export hung after "Writing" in
    about half the runs on this machine, its butler waiting on itself; the bounce runs the same processing in the
    session's own process.)"""
    name = f"render-{plugin_type.lower()}"
    script = work / f"{name}.lua"
    script.write_text(ARDOUR_SESSION_LUA.format(folder=work / name, name=name, product=plugin.name,
                                                plugin_type=plugin_type))
    output = run(["ardour7-lua", str(script)], env=host_env(home))
    result = success_line(output, r"^BK-RESULT ", "ardour7-lua")
    if not result.startswith("BK-RESULT bounced "):
        raise HostCheckFailed(f"ardour7-lua: {result}\n{output}")
    line, *files = result[len("BK-RESULT "):].split("\t")
    channels = [read_wav(path)[0] for path in files]
    levels = check_level(peak_db(channels), 20 * math.log10(ARDOUR_TONE) + PLUGIN_GAIN_DB, f"Ardour ({plugin_type})")
    return {"line": line, "levels": levels}


def ardour_lists(home, work, plugin):
    """The IDs and paths of every plug-in named as `plugin` that Ardour finds, after scanning whatever is
    installed."""
    env = host_env(home)
    for bundle in (home / ".vst3").glob("*.vst3"):
        run([str(ARDOUR_LIBRARIES / "ardour-vst3-scanner"), "-f", str(bundle)], env=ardour_scanner_env(home))
    for so in (home / ".vst").glob("*.so"):
        run([str(ARDOUR_LIBRARIES / "ardour-vst-scanner"), "-f", str(so)], env=ardour_scanner_env(home))
    work.mkdir(parents=True, exist_ok=True)
    folder = work / f"listing-{plugin.label}"
    script = work / f"listing-{plugin.label}.lua"
    script.write_text(f"""
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Silence")
AudioEngine:start (false)
create_session ([==[{folder}]==], "listing-{plugin.label}", 48000)
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
  if p.name == "{plugin.name}" then print ("BK-FOUND " .. p.unique_id .. " " .. p.path) end
end
print ("BK-LISTED")
close_session ()
quit ()
""")
    output = run(["ardour7-lua", str(script)], env=env)
    success_line(output, r"^BK-LISTED$", "ardour7-lua listing")
    return [line for line in output.splitlines() if line.startswith("BK-FOUND ")]
