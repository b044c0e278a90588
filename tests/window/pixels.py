"""Colours read from screenshots."""

from PIL import Image


def close_to(actual, expected, tolerance=3):
    return all(abs(a - e) <= tolerance for a, e in zip(actual[:3], expected[:3]))


def count_colour(image, box, colour, tolerance=30):
    """How many pixels in `box` (left, top, right, bottom) of an image are near `colour`."""
    return sum(1 for p in image.crop(tuple(round(v) for v in box)).getdata() if close_to(p, colour, tolerance))


def blend(colour, alpha, background=(0x11, 0x11, 0x11)):
    """A translucent colour as it shows over the window's background."""
    return tuple(round(b + alpha * (c - b)) for c, b in zip(colour, background))


def load_image(path):
    return Image.open(path).convert("RGB")
