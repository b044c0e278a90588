"""Drives the real installer in a real X11 window.

Each Session has its own Xvfb display (optionally with a window manager), its own temporary HOME
and stand-in `xdg-open` and `zenity` scripts early in PATH that record what the program asked the
desktop to do. Pointer and key events are real X events sent with xdotool, each confirmed by a round
trip to the X server; screenshots are read back from the X server.

The tests import everything from here; each part lives in a module of its own:
  layout             the places of the main screen and its panels, the palette
  build_facts        the build under test: its paths, product, embedded files, the maker's addresses
  waiting            waits on states
  x_server           Xvfb, window managers, the published desktop scale
  desktop            the temporary HOME and the stand-in desktop scripts
  app_driver         a running installer: its window, input, screenshots
  shared_memory      the shared memory a killed installer leaves
  pixels, ocr        colours and text read from screenshots
  accessibility_bus  the session and accessibility buses a screen reader uses
  screen_reader      the window's words read from the accessibility tree
  window_test_case   the base class of the window tests
"""

from accessibility_bus import *  # noqa: F401,F403
from app_driver import *  # noqa: F401,F403
from build_facts import *  # noqa: F401,F403
from desktop import *  # noqa: F401,F403
from layout import *  # noqa: F401,F403
from ocr import *  # noqa: F401,F403
from pixels import *  # noqa: F401,F403
from screen_reader import *  # noqa: F401,F403
from shared_memory import *  # noqa: F401,F403
from waiting import *  # noqa: F401,F403
from window_test_case import *  # noqa: F401,F403
from x_server import *  # noqa: F401,F403
