#!/usr/bin/env python3
"""Draws the icon bundle under resources/: the light/ and dark/ SVG sets, the
root SVGs, the two menu-style pictures and the busy animation, and writes
res_images.qrc.

Run from anywhere: scripts/make-icons.py. The raster pictures are rendered
with a small Qt tool (svg2png.cpp, compiled on the fly) and ImageMagick.
The generated files are committed; the build does not run this script.
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RES = os.path.join(ROOT, "resources")

# Palette (the light/dark values of the colour table).
INK = {"light": "#222425", "dark": "#FFFFFF"}
BLACK = {"light": "#000000", "dark": "#FFFFFF"}
ACCENT = {"light": "#005FB8", "dark": "#7DCAFA"}
WARNING = "#E76F51"
BLUE = "#005FB8"
PALE = "#F3F9FE"
BUSY = "#196FBF"

STROKE = 4


def fmt(v):
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s == "-0" else s


def svg(w, h, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
            f'width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n{body}</svg>\n')


def lines(color, inner, width=STROKE):
    """Stroked outline group: the common line style of every icon."""
    return (f'<g fill="none" stroke="{color}" stroke-width="{width}" '
            f'stroke-linecap="round" stroke-linejoin="round">\n{inner}</g>\n')


def fill(color, inner):
    return f'<g fill="{color}" stroke="none">\n{inner}</g>\n'


def polar(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.cos(a), cy + r * math.sin(a)


def poly(points, close=True):
    d = "M" + " L".join(f"{fmt(x)} {fmt(y)}" for x, y in points)
    return d + (" Z" if close else "")


def star_points(cx, cy, outer, inner):
    pts = []
    for i in range(10):
        r = outer if i % 2 == 0 else inner
        pts.append(polar(cx, cy, r, -90 + i * 36))
    return pts


def arc(cx, cy, r, start, end):
    """Clockwise arc path (screen coordinates) from angle start to end, degrees."""
    x0, y0 = polar(cx, cy, r, start)
    x1, y1 = polar(cx, cy, r, end)
    large = 1 if (end - start) % 360 > 180 else 0
    return f"M{fmt(x0)} {fmt(y0)} A{fmt(r)} {fmt(r)} 0 {large} 1 {fmt(x1)} {fmt(y1)}"


def arrow_head(cx, cy, r, angle, size):
    """Filled head at the clockwise end of an arc of radius r at `angle`."""
    tip_x, tip_y = polar(cx, cy, r, angle + size * 0.9 * 180 / (math.pi * r))
    bx, by = polar(cx, cy, r, angle)
    # Base across the arc, perpendicular to its tangent.
    ox, oy = (bx - cx) / r, (by - cy) / r
    half = size * 0.62
    return poly([(bx + ox * half, by + oy * half), (tip_x, tip_y), (bx - ox * half, by - oy * half)])


# ---------------------------------------------------------------- glyphs
# Each glyph draws into a 64 x 64 box in one colour.

def g_plus_square(c):
    return lines(c, '<rect x="10" y="10" width="44" height="44" rx="9"/>\n'
                    '<path d="M32 21V43M21 32H43"/>\n')


def g_plus(c):
    return lines(c, '<path d="M32 13V51M13 32H51"/>\n')


def g_minus(c):
    return lines(c, '<path d="M13 32H51"/>\n')


def g_chevron_down(c):
    return lines(c, '<path d="M15 24L32 41L49 24"/>\n', 6)


def g_chevron_up(c):
    return lines(c, '<path d="M15 40L32 23L49 40"/>\n', 6)


def g_arrow_up(c):
    return lines(c, '<path d="M32 53V12M15 29L32 12L49 29"/>\n')


def g_arrow_down(c):
    return lines(c, '<path d="M32 11V52M15 35L32 52L49 35"/>\n')


def g_audio(c):
    return lines(c, '<path d="M12 27V37M22 19V45M32 11V53M42 19V45M52 27V37"/>\n')


def g_book(c):
    return lines(c, '<path d="M32 19C26 14 17 13 8 14V49C17 48 26 49 32 54'
                    'C38 49 47 48 56 49V14C47 13 38 14 32 19Z"/>\n'
                    '<path d="M32 19V54"/>\n')


def g_box(c):
    return lines(c, '<rect x="10" y="10" width="44" height="44" rx="9"/>\n')


def g_box_tick(c):
    return lines(c, '<rect x="10" y="10" width="44" height="44" rx="9"/>\n'
                    '<path d="M21 33L29 41L44 24"/>\n')


def g_box_partial(c):
    return (lines(c, '<rect x="10" y="10" width="44" height="44" rx="9"/>\n')
            + fill(c, '<rect x="21" y="21" width="22" height="22" rx="4"/>\n'))


def g_clear(c):
    # Filled disc with the cross cut out (even-odd).
    cross = []
    arm, half = 11.5, 2.6
    base = [(half, half), (half, arm), (-half, arm), (-half, half), (-arm, half), (-arm, -half),
            (-half, -half), (-half, -arm), (half, -arm), (half, -half), (arm, -half), (arm, half)]
    k = math.cos(math.radians(45))
    for x, y in base:
        cross.append((32 + (x - y) * k, 32 + (x + y) * k))
    d = "M8 32A24 24 0 1 1 56 32A24 24 0 1 1 8 32Z " + poly(cross)
    return f'<path fill="{c}" fill-rule="evenodd" d="{d}"/>\n'


def g_cog(c):
    pts = []
    teeth = 8
    outer, inner = 25, 19
    step = 360 / teeth
    for i in range(teeth):
        a = -90 + i * step
        pts += [polar(32, 32, inner, a - step * 0.5 + 2), polar(32, 32, outer, a - step * 0.22),
                polar(32, 32, outer, a + step * 0.22), polar(32, 32, inner, a + step * 0.5 - 2)]
    return lines(c, f'<path d="{poly(pts)}"/>\n<circle cx="32" cy="32" r="8"/>\n')


def g_cover(c):
    # 64 x 78: a landscape inside an upright frame.
    return lines(c, '<rect x="9" y="9" width="46" height="60" rx="6"/>\n'
                    '<circle cx="23" cy="27" r="5"/>\n'
                    '<path d="M9 57L24 42L34 52L41 45L55 59"/>\n')


def g_star(c):
    return lines(c, f'<path d="{poly(star_points(32, 34, 25, 11))}"/>\n')


def g_star_filled(c):
    d = poly(star_points(32, 34, 25, 11))
    return f'<path d="{d}" fill="{c}" stroke="{c}" stroke-width="{STROKE}" stroke-linejoin="round"/>\n'


def g_home(c):
    return lines(c, '<path d="M8 30L32 10L56 30"/>\n'
                    '<path d="M15 25V54H49V25"/>\n'
                    '<path d="M27 54V40H37V54"/>\n')


def g_image(c):
    return lines(c, '<path d="M18 11H50Q55 11 55 16V42"/>\n'
                    '<rect x="9" y="19" width="38" height="35" rx="5"/>\n'
                    '<circle cx="20" cy="30" r="4"/>\n'
                    '<path d="M9 50L21 40L29 46L37 37L47 47"/>\n')


def g_dots(c):
    # 48 x 48
    return fill(c, '<circle cx="24" cy="11" r="4.5"/>\n<circle cx="24" cy="24" r="4.5"/>\n'
                   '<circle cx="24" cy="37" r="4.5"/>\n')


def g_folder_open(c):
    return lines(c, '<path d="M9 50V15Q9 12 12 12H24L29 18H46Q49 18 49 21V27"/>\n'
                    '<path d="M9 50L17 29Q18 27 21 27H55L47 50Z"/>\n')


def g_pdf(c):
    # A document with a folded corner and the letters PDF in a finer line.
    return (lines(c, '<path d="M11 8H39L53 22V56H11Z"/>\n<path d="M39 8V22H53"/>\n')
            + lines(c, '<path d="M17 49V33H21Q25 33 25 37Q25 41 21 41H17"/>\n'
                       '<path d="M29 49V33H32Q38 33 38 41Q38 49 32 49Z"/>\n'
                       '<path d="M42 49V33H48M42 41H47"/>\n', 3))


def g_circle(c):
    return lines(c, '<circle cx="32" cy="32" r="22"/>\n')


def g_circle_dot(c):
    return (lines(c, '<circle cx="32" cy="32" r="22"/>\n')
            + fill(c, '<circle cx="32" cy="32" r="10"/>\n'))


def g_search(c):
    return lines(c, '<circle cx="27" cy="27" r="16"/>\n<path d="M39 39L54 54"/>\n')


def g_nut(c):
    pts = [polar(32, 32, 25, a) for a in range(0, 360, 60)]
    return lines(c, f'<path d="{poly(pts)}"/>\n<circle cx="32" cy="32" r="9"/>\n')


def g_circle_tick(c):
    return lines(c, '<circle cx="32" cy="32" r="24"/>\n<path d="M21 33L29 41L44 25"/>\n')


def wrench_path():
    # Open-end wrench from the lower left to the upper right.
    cx, cy, r = 39, 25, 10
    start, end = -45 + 50, -45 - 50 + 360  # jaw opens towards the upper right
    x0, y0 = polar(cx, cy, r, start)
    x1, y1 = polar(cx, cy, r, end)
    hx, hy = polar(cx, cy, r, 135)
    return (f'<path d="M{fmt(x0)} {fmt(y0)} A{r} {r} 0 1 1 {fmt(x1)} {fmt(y1)}"/>\n'
            f'<path d="M{fmt(hx)} {fmt(hy)} L19 45"/>\n')


def g_tool(c):
    return lines(c, '<circle cx="32" cy="32" r="26"/>\n' + wrench_path())


def g_video(c):
    return (lines(c, '<path d="M18 11H50Q55 11 55 16V42"/>\n'
                     '<rect x="9" y="19" width="38" height="35" rx="5"/>\n'
                     '<path d="M23 28V45L37 36.5Z"/>\n'))


def g_omega(c):
    return (lines(c, '<path d="M13 51H24C13 44 11 36 12 29C14 18 22 13 32 13'
                     'C42 13 50 18 52 29C53 36 51 44 40 51H51"/>\n')
            + fill(c, '<circle cx="32" cy="32" r="5"/>\n'))


def g_update(c):
    cx = cy = 32
    return (lines(c, f'<path d="{arc(cx, cy, 23, -60, 230)}"/>\n<path d="M32 20V32L40 38"/>\n')
            + fill(c, f'<path d="{arrow_head(cx, cy, 23, 230, 11)}"/>\n'))


def g_cross(c):
    return lines(c, '<path d="M16 16L48 48M48 16L16 48"/>\n')


def g_fail(c):
    return (lines(c, '<circle cx="32" cy="32" r="24"/>\n<path d="M32 19V35"/>\n')
            + fill(c, '<circle cx="32" cy="44" r="3"/>\n'))


def g_bin(c):
    return lines(c, '<path d="M11 18H53"/>\n<path d="M26 18V12H38V18"/>\n'
                    '<path d="M16 18L19 54H45L48 18"/>\n<path d="M27 26V46M37 26V46"/>\n')


# ---------------------------------------------------------------- tables
THEME_ICONS = {
    "add": g_plus_square, "append": g_plus, "arrowDown": g_chevron_down, "arrowUp": g_chevron_up,
    "audio": g_audio, "book": g_book, "checkbox": g_box, "checkboxOn": g_box_tick,
    "checkboxPartial": g_box_partial, "clear": g_clear, "config": g_cog, "cover": g_cover,
    "delete": g_minus, "down": g_arrow_down, "favorites": g_star, "home": g_home, "image": g_image,
    "menu": g_dots, "output": g_folder_open, "pdf": g_pdf, "radiobox": g_circle,
    "radioboxOn": g_circle_dot, "search": g_search, "settings": g_nut, "success": g_circle_tick,
    "taskSuccess": g_circle_tick, "tool": g_tool, "up": g_arrow_up, "video": g_video,
}
SIZES = {"cover": (64, 78), "menu": (48, 48)}

EDITIONS = {
    "qoUltra": g_omega, "qoImage": g_image, "qoAudio": g_audio, "qoVideo": g_video,
    "qoBook": g_book, "qoPDF": g_pdf, "qoTool": g_tool,
}
MARKS = {
    "update": g_update, "star": g_star, "starFavorites": g_star_filled, "remove": g_cross,
    "fail": g_fail, "clean": g_bin,
}


def theme_color(name, theme):
    if name == "taskSuccess":
        return ACCENT[theme]
    if name == "checkboxPartial":
        return BLACK[theme]
    return INK[theme]


def edition(glyph):
    return svg(84, 84, f'<rect width="84" height="84" rx="18" fill="{BLUE}"/>\n'
                       f'<g transform="translate(10 10)">\n{glyph(PALE)}</g>\n')


# ---------------------------------------------------------------- raster sources
def busy_frame(i):
    """One frame of two arrows chasing each other round a circle."""
    rot = i * 40
    body = ""
    for k in (0, 180):
        a0 = rot + k + 15
        a1 = a0 + 120
        body += lines(BUSY, f'<path d="{arc(32, 32, 21, a0, a1)}"/>\n', 6)
        body += fill(BUSY, f'<path d="{arrow_head(32, 32, 21, a1, 13)}"/>\n')
    return svg(64, 64, body)


def menu_classic():
    """Schematic of a long, dense context menu with separators and sub-menu marks."""
    w, h = 291, 307
    body = f'<rect width="{w}" height="{h}" fill="#F2F2F2"/>\n'
    body += f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" fill="none" stroke="#9A9A9A"/>\n'
    rows = [(96, 1), (120, 0), None, (84, 1), (140, 1), None, (110, 0), (70, 0), (128, 0), None,
            (92, 1), (150, 0), None, (76, 0)]
    y = 8
    for index, row in enumerate(rows):
        if row is None:
            body += f'<path d="M30 {y + 4.5}H{w - 8}" stroke="#C8C8C8" stroke-width="1"/>\n'
            y += 9
            continue
        length, sub = row
        if index == 4:  # the item under the pointer
            body += f'<rect x="3" y="{y}" width="{w - 6}" height="23" fill="#CCE4F7"/>\n'
        body += f'<rect x="34" y="{y + 8}" width="{length}" height="7" rx="3.5" fill="#4A4A4A"/>\n'
        if sub:
            body += f'<path d="M{w - 22} {y + 6}L{w - 17} {y + 11.5}L{w - 22} {y + 17}Z" fill="#4A4A4A"/>\n'
        y += 23
    return svg(w, h, body)


def menu_modern():
    """Schematic of a roomy, rounded context menu with an icon row and item icons."""
    w, h = 266, 447
    body = f'<rect width="{w}" height="{h}" fill="#DADFE5"/>\n'
    body += f'<rect x="6.5" y="6.5" width="{w - 13}" height="{h - 13}" rx="10" fill="#F9F9F9" stroke="#C4C4C4"/>\n'
    # Row of icon buttons at the top.
    for i in range(5):
        x = 24 + i * 46
        body += f'<rect x="{x}" y="20" width="30" height="30" rx="6" fill="none" stroke="#5A5A5A" stroke-width="2"/>\n'
    body += f'<path d="M16 64.5H{w - 16}" stroke="#D0D0D0"/>\n'
    icons = ["#005FB8", "#E76F51", "#2A9D8F", "#005FB8", "#8E6BBF", "#2A9D8F", "#E9A23B"]
    lengths = [120, 96, 140, 104, 80, 130, 112]
    y = 78
    for i, (color, length) in enumerate(zip(icons, lengths)):
        if i == 4:
            body += f'<path d="M16 {y + 4.5}H{w - 16}" stroke="#D0D0D0"/>\n'
            y += 12
        body += f'<rect x="24" y="{y + 8}" width="20" height="20" rx="5" fill="none" stroke="{color}" stroke-width="2.5"/>\n'
        body += f'<rect x="60" y="{y + 14}" width="{length}" height="8" rx="4" fill="#3C3C3C"/>\n'
        y += 40
    body += f'<path d="M16 {y + 4.5}H{w - 16}" stroke="#D0D0D0"/>\n'
    y += 14
    body += f'<rect x="24" y="{y + 8}" width="20" height="20" rx="5" fill="none" stroke="#5A5A5A" stroke-width="2.5"/>\n'
    body += f'<rect x="60" y="{y + 14}" width="110" height="8" rx="4" fill="#3C3C3C"/>\n'
    return svg(w, h, body)


# ---------------------------------------------------------------- output
def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def build_svg2png(tmp):
    exe = os.path.join(tmp, "svg2png")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "Qt6Svg", "Qt6Gui"],
                           check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["g++", "-std=c++17", "-fPIC", "-o", exe,
                    os.path.join(ROOT, "scripts", "svg2png.cpp")] + flags, check=True)
    return exe


def render(exe, src, dst, rgb=False):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    subprocess.run([exe, src, dst] + (["--rgb"] if rgb else []), check=True, env=env)


def main():
    files = []
    for theme in ("light", "dark"):
        for name, glyph in sorted(THEME_ICONS.items()):
            w, h = SIZES.get(name, (64, 64))
            write(os.path.join(RES, theme, name + ".svg"), svg(w, h, glyph(theme_color(name, theme))))
            files.append(f"{theme}/{name}.svg")
    for name, glyph in EDITIONS.items():
        write(os.path.join(RES, name + ".svg"), edition(glyph))
        files.append(name + ".svg")
    for name, glyph in MARKS.items():
        write(os.path.join(RES, name + ".svg"), svg(64, 64, glyph(WARNING)))
        files.append(name + ".svg")

    tmp = tempfile.mkdtemp()
    try:
        exe = build_svg2png(tmp)
        for name, text in (("menuClassic", menu_classic()), ("menuModern", menu_modern())):
            src = os.path.join(tmp, name + ".svg")
            write(src, text)
            render(exe, src, os.path.join(RES, name + ".png"), rgb=True)
            files.append(name + ".png")
        frames = []
        for i in range(9):
            src = os.path.join(tmp, f"frame{i}.svg")
            write(src, busy_frame(i))
            frames.append(os.path.join(tmp, f"frame{i}.png"))
            render(exe, src, frames[-1])
        # GIF transparency is on or off: cut the soft edge at half coverage.
        subprocess.run(["convert", "-delay", "0", "-loop", "0", "-dispose", "Background"]
                       + [x for f in frames for x in ("(", f, "-channel", "A", "-threshold", "50%", "+channel", ")")]
                       + [os.path.join(RES, "process.gif")], check=True)
        files.append("process.gif")
    finally:
        shutil.rmtree(tmp)

    qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n"
    qrc += "".join(f"    <file>{f}</file>\n" for f in sorted(files))
    qrc += "</qresource>\n</RCC>\n"
    write(os.path.join(RES, "res_images.qrc"), qrc)
    print(f"{len(files)} files")


if __name__ == "__main__":
    sys.exit(main())
