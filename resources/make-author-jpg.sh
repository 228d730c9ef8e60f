#!/usr/bin/env bash
# Makes Author.jpg, the about box picture, from Author.xpm, our own drawing: a progressive colour JPEG,
# YCbCr with 2x2 chroma subsampling, JFIF 1.02, 72 dpi. Needs awk and libjpeg-turbo's cjpeg
# (Debian: libjpeg-turbo-progs). Run it after changing the drawing and commit both files.
set -euo pipefail
cd "$(dirname "$0")"

ppm=$(mktemp)
jpg=$(mktemp)
trap 'rm -f "$ppm" "$jpg"' EXIT

# The XPM as a plain PPM: the header line gives width, height, colour count and characters per pixel, then
# one line per colour ("c c #RRGGBB"), then one line per row of pixels.
awk '
    /^"/ {
        line = $0
        sub(/^"/, "", line); sub(/",?[[:space:]]*$/, "", line)
        if (state == 0) {
            split(line, h, " "); w = h[1]; ht = h[2]; n = h[3]; cpp = h[4]
            if (cpp != 1) { fail("only one character per pixel is read") }
            printf "P3\n%d %d\n255\n", w, ht
            state = 1
        } else if (state == 1) {
            key = substr(line, 1, 1)
            split(substr(line, 2), f, " ")
            if (f[1] != "c" || f[2] !~ /^#[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$/) { fail("unreadable colour: " line) }
            rgb[key] = sprintf("%d %d %d", hex(substr(f[2], 2, 2)), hex(substr(f[2], 4, 2)), hex(substr(f[2], 6, 2)))
            if (++colours == n) state = 2
        } else {
            if (length(line) != w) { fail("row " rows " is not " w " pixels wide") }
            for (x = 1; x <= w; ++x) {
                key = substr(line, x, 1)
                if (!(key in rgb)) { fail("unknown colour key " key) }
                print rgb[key]
            }
            ++rows
        }
    }
    END { if (!failed && rows != ht) fail("expected " ht " rows, read " rows + 0) }
    function fail(message) { print "Author.xpm: " message > "/dev/stderr"; failed = 1; exit 1 }
    function hex(s,   i, v) {
        v = 0
        for (i = 1; i <= 2; ++i) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
        return v
    }
' Author.xpm > "$ppm"

cjpeg -quality 90 -progressive -sample 2x2,1x1,1x1 -outfile "$jpg" "$ppm"

# cjpeg writes a JFIF 1.01 header without a resolution. The JFIF segment follows the start marker at a fixed
# place: version (bytes 11-12), density unit (13: 1 = dots per inch), X and Y density (14-17, big-endian).
[ "$(head -c 11 "$jpg" | od -An -tx1 | tr -d ' \n')" = "ffd8ffe000104a46494600" ] \
    || { echo "no JFIF segment where expected" >&2; exit 1; }
printf '\001\002\001\000\110\000\110' | dd of="$jpg" bs=1 seek=11 conv=notrunc status=none

mv "$jpg" Author.jpg
trap 'rm -f "$ppm"' EXIT
chmod 644 Author.jpg
