"""Text read from screenshots by optical character recognition, where the pixels are the point."""

import os
import subprocess
import tempfile

from PIL import Image, ImageOps


def tesseract_env():
    """Tesseract spreads one small reading over every core with OpenMP; a suite reading in many tests at once drove
    the load to a hundred. One thread is as fast for a line of text."""
    return {**os.environ, "OMP_THREAD_LIMIT": "1"}


def read_line(image, box, scale=5):
    """The one line of text in `box` of a screenshot, read by OCR, with runs of white space made single. Small screen
    text is scaled up, stretched to full contrast and turned dark on light first: OCR reads it far better."""
    crop = image.crop(tuple(int(round(v)) for v in box)).convert("L")
    crop = ImageOps.autocontrast(crop.resize((crop.width * scale, crop.height * scale), Image.LANCZOS))
    if crop.getpixel((0, 0)) < 128:
        crop = ImageOps.invert(crop)
    crop = ImageOps.expand(crop, border=20, fill=255)
    with tempfile.NamedTemporaryFile(suffix=".png") as file:
        crop.save(file.name)
        out = subprocess.run(["tesseract", file.name, "-", "--psm", "7"], capture_output=True, text=True,
                             env=tesseract_env()).stdout
    return " ".join(out.split())


def read_text(image, rect=None):
    """Optical character recognition of light text on a dark ground, one string with line breaks."""
    if rect:
        x, y, w, h = rect
        image = image.crop((x, y, x + w, y + h))
    grey = ImageOps.invert(image.convert("L"))
    grey = grey.resize((grey.width * 3, grey.height * 3), Image.LANCZOS)
    with tempfile.NamedTemporaryFile(suffix=".png") as file:
        grey.save(file.name)
        result = subprocess.run(["tesseract", file.name, "-", "--psm", "6"], capture_output=True, text=True,
                                check=True, env=tesseract_env())
    return result.stdout.strip()
