"""The places of the main screen and its panels, in layout units and in pixels, and the program's palette."""

from pixels import close_to

# The program's palette as it shows on screen (opaque colours; blend() makes the translucent ones).
DARK1 = (0x11, 0x11, 0x11)
DARK2 = (0x17, 0x17, 0x17)
LIGHT1 = (0xF5, 0xF5, 0xF5)
LIGHT2 = (0xAA, 0xA6, 0xA6)
GREEN = (0x86, 0xCF, 0x7A)   # colorHighlight1
BLUE = (0x00, 0x94, 0xD8)    # colorHighlight2
YELLOW = (0xD3, 0xC5, 0x5F)  # colorHighlight3
ORANGE = (0xE0, 0x8A, 0x2A)  # colorHighlight4
TOP_BAR = BLUE

# The places of the main screen and its panels in layout units, a hundredth of the window's side: x, y, width,
# height. The one table of them: every window test takes its places from here, in units or, through Screen, in
# pixels at a window size.
MAIN_SCREEN = {
    "EULA": (4, 74, 16, 4),
    "MANUAL": (4, 79, 16, 4),
    "WEBSITE": (21, 74, 16, 4),
    "SUPPORT": (21, 79, 16, 4),
    "SETTINGS": (38, 74, 16, 4),
    "CHANGES": (38, 79, 16, 4),
    # The rows' grid is not in format order: VST2 sits bottom right.
    "VST3": (4, 30, 45, 10),
    "CLAP": (51, 30, 45, 10),
    "LV2": (4, 42, 45, 10),
    "VST2": (51, 42, 45, 10),
    "SELECT_ALL": (77, 22, 19, 5),
    "INSTALL": (86, 73.5, 10, 10),
    # Painted only: the product's name and the version line under it.
    "TITLE": (4, 7.3, 80, 10),
    "VERSION": (4, 15.3, 63, 5.4),
    # After a run: the area of its icon, and the lines of text under it.
    "RESULT_ICON": (16, 40, 68, 14),
    "SUCCESS_LINE": (4, 57.5, 92, 8.7),
    "FAILED_LINE": (4, 51, 92, 8.7),
    "FAILED_FORMATS_LINE": (4, 60, 92, 3.2),
    "FAILED_REASON_LINE": (4, 63, 92, 3.2),
}
FORMATS = ("VST3", "VST2", "CLAP", "LV2")
# After an install, one line (3 units high) per folder that some plug-in host does not search stands at the foot
# of the rows' area, and the rest of the result view moves up by as much. SELECT ALL and INSTALL into the default
# folders give one: Ardour does not look in ~/.vst.
HOST_LINE_HEIGHT = 3
HOST_LINES_AFTER_SELECT_ALL = 1


def result_place(name, host_lines=0):
    """A place of the result view (a name in MAIN_SCREEN) when `host_lines` lines about hosts stand under it."""
    x, y, w, h = MAIN_SCREEN[name]
    return x, y - HOST_LINE_HEIGHT * host_lines, w, h


def host_line_place(index, count):
    """The place of the host line `index` (from 0) of `count`, at the foot of the rows' area (which ends at 66)."""
    return 4, 66 - HOST_LINE_HEIGHT * (count - index), 92, HOST_LINE_HEIGHT
PANEL = {
    "CLOSE": (88, 1.5, 8, 8),
    "TITLE": (2, 1, 70, 7),
    # The support panel's tiles.
    "DISCORD": (10, 15, 10, 10),
    "MAIL": (10, 35, 10, 10),
}
# The settings panel: one row a format, 8.5 units apart, each with its name, path box and BROWSE button, and under
# the box a line (2.5 units high) that says which hosts do not look in the folder.
SETTINGS_ROW_TOP, SETTINGS_ROW_STEP, SETTINGS_ROW_HEIGHT, SETTINGS_HOST_LINE_HEIGHT = 16, 8.5, 5, 2.5
SETTINGS_COLUMNS = {"NAME": (4, 16), "PATH": (22, 56), "BROWSE": (80, 16), "HOSTS": (22, 74)}


def settings_row_place(row, column):
    """The place in units of `column` (NAME, PATH, BROWSE or HOSTS) in the settings panel's row `row` (0 to 3)."""
    x, width = SETTINGS_COLUMNS[column]
    top = SETTINGS_ROW_TOP + row * SETTINGS_ROW_STEP
    if column == "HOSTS":
        return x, top + SETTINGS_ROW_HEIGHT, width, SETTINGS_HOST_LINE_HEIGHT
    return x, top, width, SETTINGS_ROW_HEIGHT


def centre(rect, scale=1.0, origin=(0, 0)):
    """The middle of a rectangle (x, y, width, height), scaled, then moved by `origin`."""
    x, y, w, h = rect
    return origin[0] + (x + w / 2) * scale, origin[1] + (y + h / 2) * scale


def corners(rect):
    """left, top, right, bottom of a rectangle (x, y, width, height)."""
    x, y, w, h = rect
    return x, y, x + w, y + h


class Screen:
    """Points and rectangles of the main screen and its panels in pixels, at one window side."""

    def __init__(self, side=600):
        self.side = side
        self.u = side / 100

    def at(self, x, y):
        return x * self.u, y * self.u

    def rect(self, place):
        """A place (a name in MAIN_SCREEN or units) in whole pixels, rounded as the layout rounds it."""
        units = MAIN_SCREEN[place] if isinstance(place, str) else place
        return tuple(round(v * self.u) for v in units)

    def box(self, place):
        """left, top, right, bottom of a place (a name in MAIN_SCREEN or units), unrounded."""
        units = MAIN_SCREEN[place] if isinstance(place, str) else place
        return corners(tuple(v * self.u for v in units))

    def row_fill_point(self, name):
        """Right of the row's texts, between the name and the state line."""
        x, y, _, _ = MAIN_SCREEN[name]
        return self.at(x + 40, y + 5)

    def row_edge_points(self, name):
        """A point on the row's top edge and one just above it, where the outline alone can reach."""
        x, y, _, _ = MAIN_SCREEN[name]
        top = round(y * self.u)
        return (x + 22) * self.u, top, (x + 22) * self.u, top - 1

    def row_state_box(self, name):
        """The state line: the bottom 2.55 units of the text box (the row reduced by 1.5, moved right by 10)."""
        x, y, _, h = MAIN_SCREEN[name]
        return self.box((x + 11.5, y + h - 4.5, 25, 3.2))

    def pill_point(self, name):
        """Just inside the pill's left end, clear of its label."""
        x, y, _, h = MAIN_SCREEN[name]
        return self.at(x + 0.7, y + h / 2)

    def shows_run_result(self, image):
        """Whether the rows and SELECT ALL have given way to a run's result. A run still in progress shows its
        progress where the rows were, under SELECT ALL."""
        return all(close_to(image.getpixel(tuple(map(int, point))), DARK1)
                   for point in (self.row_fill_point("VST3"), self.pill_point("SELECT_ALL")))

    def empty_spot(self):
        """Between the rows and the extras, where no control is."""
        return self.at(50, 60)

    def caption_box(self):
        """The caption under the install pill."""
        x, y, w, h = MAIN_SCREEN["INSTALL"]
        return self.box((x - 2, y + h + 0.5, w + 4, 3.2))


# The main screen at its start size, 600 x 600 (unit 6), in pixels.
START = Screen(600)
EULA, MANUAL, WEBSITE, SUPPORT, SETTINGS, CHANGES = (
    START.rect(name) for name in ("EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS", "CHANGES"))
ROWS = {name: START.rect(name) for name in FORMATS}
SELECT_ALL = START.rect("SELECT_ALL")
INSTALL = START.rect("INSTALL")
SELECT_ALL_CENTRE = centre(SELECT_ALL)
INSTALL_CENTRE = centre(INSTALL)
PANEL_CLOSE = START.rect(PANEL["CLOSE"])
EMPTY_SPOT = START.empty_spot()
