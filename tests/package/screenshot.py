#!/usr/bin/env python3
"""Makes the program's screenshot for the AppStream metadata: the main window with two files open, on a private
X server with a window manager, captured without its frame.

    screenshot.py --listar PATH --output PNG     (resources/screenshot.png is made by this)

The window is 16:10 and large enough for a software centre (at least 624 x 351).
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True   # nothing lands in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../e2e"))
from desktop import Desktop, Failure, _write_png, poll   # noqa: E402
from run import answer_file_dialog, click_tab            # noqa: E402

WIDTH, HEIGHT = 720, 450

FILES = {
    "notes.txt": "Листарь\r\n\r\nДо восьми страниц в одном окне: у каждой своя вкладка внизу.\r\n"
                 "Up to eight pages in one window, one tab each along the bottom.\r\n\r\n"
                 "Файлы читаются и пишутся байт в байт, строки кончаются CR LF.\r\n"
                 "Files are read and written byte for byte, with CR LF line breaks.\r\n",
    "todo.txt": "- открыть письмо\r\n- ответить до пятницы\r\n- сохранить черновик\r\n",
}


def make(listar, output):
    with Desktop("screenshot", os.path.dirname(os.path.abspath(output)), listar) as d:
        for name, text in FILES.items():
            with open(os.path.join(d.files, name), "wb") as f:
                f.write(text.encode())
        main = d.start_listar()
        d.xdotool("windowsize", "--sync", str(main), str(WIDTH), str(HEIGHT))
        poll("the window to take its size", lambda: d.geometry(main)[2:] == (WIDTH, HEIGHT))
        d.xdotool("windowmove", "--sync", str(main), "40", "40")
        d.key("ctrl+o")
        answer_file_dialog(d, "Open", os.path.join(d.files, "todo.txt"))
        d.key("ctrl+n")
        click_tab(d, 1)
        d.key("ctrl+o")
        answer_file_dialog(d, "Open", os.path.join(d.files, "notes.txt"))
        d.key("ctrl+End")
        # The window is shown once two frames in a row come out the same: the editor has painted its text.
        previous = []

        def settled():
            pixels = d.window_pixels(main, 0, 0, WIDTH, HEIGHT)
            same = pixels == previous
            previous[:] = pixels
            return same
        poll("the window to settle", settled, interval=0.3)
        rows = [bytearray() for _ in range(HEIGHT)]
        for (x, y), rgb in previous:
            rows[y] += bytes(rgb)
        _write_png(output, WIDTH, HEIGHT, rows)
        d.key("alt+F4")
        code = d.wait_exit()
        if code != 0:
            raise Failure(f"the program ended with {code}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--listar", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    try:
        make(os.path.abspath(args.listar), args.output)
    except Failure as failure:
        print(f"FAIL screenshot: {failure}")
        return 1
    print(f"screenshot: {args.output} ({WIDTH} x {HEIGHT})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
