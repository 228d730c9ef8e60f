#!/usr/bin/env python3
"""Checks of the Debian package build/…/listar_<version>_amd64.deb, one per command:

    check_package.py --deb PATH --version V --app-id ID COMMAND

    contents   dpkg-deb -c lists exactly the expected files, owned by root, 0755 and 0644; no maintainer scripts;
               the control fields; Depends is what dpkg-shlibdeps computes for the binary on this machine, plus
               the fonts
    lintian    no error and no warning (but the AppStream validator's word on the missing homepage, below)
    desktop    desktop-file-validate on the entry; the entry, the icon and the AppStream component share the id
    appstream  appstreamcli validate --pedantic reports nothing at all, but url-homepage-missing while the
               project has no homepage (AppStream 1.0 warns of it; the check prints it as accepted)
    icons      every hicolor size exists, is a square PNG of that size with an alpha channel; the SVG is square
    install    the dependencies resolve (apt-get --simulate); installed into a throw-away root, the program starts
               on a private X server and ends with 0 on Alt+F4 without writing into its home, its manual page
               renders without a warning, and purging the package leaves nothing behind

Exit code 0 when the check passed; otherwise what failed is printed.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True   # nothing lands in the source tree

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(argv, env=None, check_rc=True, cwd=None):
    result = subprocess.run(argv, env=env or ENV, capture_output=True, text=True, timeout=300, cwd=cwd)
    if check_rc and result.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


def expected_files(app_id):
    """Every file the package installs, and every folder on their way, as dpkg-deb lists them."""
    files = {"usr/bin/listar", f"usr/share/applications/{app_id}.desktop", "usr/share/doc/listar/changelog.gz",
             "usr/share/doc/listar/copyright", "usr/share/man/man1/listar.1.gz",
             f"usr/share/metainfo/{app_id}.metainfo.xml", f"usr/share/icons/hicolor/scalable/apps/{app_id}.svg"}
    files |= {f"usr/share/icons/hicolor/{n}x{n}/apps/{app_id}.png" for n in ICON_SIZES}
    folders = set()
    for path in files:
        parent = os.path.dirname(path)
        while parent:
            folders.add(parent)
            parent = os.path.dirname(parent)
    return files, folders


def extract(deb, into):
    run(["dpkg-deb", "-x", deb, into])
    return into


# ---- the checks ---------------------------------------------------------------------------------------------------

def contents(args, tmp):
    listing = run(["dpkg-deb", "-c", args.deb]).stdout.splitlines()
    files, folders = expected_files(args.app_id)
    seen = set()
    for line in listing:
        m = re.match(r"^(\S{10}) (\S+)\s+\d+ \S+ \S+ \./(.*?)/?$", line)
        check(m, f"unexpected line in dpkg-deb -c: {line!r}")
        mode, owner, path = m.groups()
        check(owner == "root/root", f"{path} is owned by {owner}, not root/root")
        if path in folders:
            check(mode == "drwxr-xr-x", f"folder {path} has mode {mode}, not 0755")
        elif path == "usr/bin/listar":
            check(mode == "-rwxr-xr-x", f"{path} has mode {mode}, not 0755")
        else:
            check(mode == "-rw-r--r--", f"{path} has mode {mode}, not a plain file of 0644")
        seen.add(path)
    check(not files - seen - {""}, f"missing from the package: {sorted(files - seen)}")
    extra = seen - files - folders - {""}
    check(not extra, f"not expected in the package: {sorted(extra)}")

    members = run(["sh", "-c", f"dpkg-deb --ctrl-tarfile '{args.deb}' | tar -t"]).stdout.split()
    members = [m for m in members if m != "./"]
    check(sorted(members) == ["./control", "./md5sums"],
          f"control members {sorted(members)}: maintainer scripts or other files beyond control and md5sums")

    fields = {}
    for name in ("Package", "Version", "Architecture", "Section", "Priority", "Depends", "Recommends",
                 "Maintainer"):
        fields[name] = run(["dpkg-deb", "-f", args.deb, name]).stdout.strip()
    check(fields["Package"] == "listar", f"Package: {fields['Package']}")
    check(fields["Version"] == args.version, f"Version: {fields['Version']}, the project says {args.version}")
    check(fields["Architecture"] == "amd64", f"Architecture: {fields['Architecture']}")
    check(fields["Section"] == "editors" and fields["Priority"] == "optional",
          f"Section/Priority: {fields['Section']}/{fields['Priority']}")
    check(re.fullmatch(r".+ <[^@<> ]+@[^@<> ]+>", fields["Maintainer"]), f"Maintainer: {fields['Maintainer']}")
    depends = {d.strip() for d in fields["Depends"].split(",")}
    # The binary's libraries, as dpkg-shlibdeps finds them here (their names differ between releases: Debian 13's
    # Qt is libqt6core6t64, say), and the fonts named by hand.
    wanted = shlibdeps(args.deb, tmp) | {"fonts-liberation"}
    check(depends == wanted, f"Depends: {fields['Depends']}\n  dpkg-shlibdeps here: {', '.join(sorted(wanted))}")
    names = {d.split(" ")[0] for d in depends}
    for stem in ("libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libjpeg"):
        check(any(n.startswith(stem) for n in names), f"Depends names no {stem}…: {fields['Depends']}")
    # The editor is our own: QScintilla is no longer needed.
    check(not any(n.startswith("libqscintilla2") for n in names), f"Depends names QScintilla: {fields['Depends']}")
    # Qt's Wayland platform, which the binary does not link: it is a plugin Qt loads in a Wayland session; and
    # Qt's translations, which the program loads for the user's language when they are there.
    recommends = {r.strip() for r in fields["Recommends"].split(",")}
    check(recommends == {"qt6-wayland", "qt6-translations-l10n"},
          f"Recommends: {fields['Recommends']!r}, expected qt6-wayland, qt6-translations-l10n")
    print(f"{len(seen - {''})} entries as expected; Depends: {fields['Depends']}")


def shlibdeps(deb, tmp):
    """The dependencies that dpkg-shlibdeps computes on this machine for the packaged binary, one entry each."""
    root = extract(deb, os.path.join(tmp, "shlibdeps"))
    os.makedirs(os.path.join(root, "debian"))
    with open(os.path.join(root, "debian/control"), "w", encoding="utf-8") as f:
        f.write("Source: listar\n\nPackage: listar\nArchitecture: any\n")
    out = run(["dpkg-shlibdeps", "-O", "usr/bin/listar"], cwd=root).stdout
    m = re.search(r"^shlibs:Depends=(.*)$", out, re.M)
    check(m, f"dpkg-shlibdeps printed no shlibs:Depends:\n{out}")
    return {d.strip() for d in m.group(1).split(",")}


def lintian(args, tmp):
    result = run(["lintian", "--display-info", "--pedantic", "--fail-on", "error,warning", args.deb],
                 check_rc=False)
    print(result.stdout, end="")
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    # Lintian runs the AppStream validator over the package's tree and reports any warning of it under one tag;
    # that tag is accepted only while the validator's one finding is the homepage the project does not have yet
    # (see appstream below).
    accepted = False
    if any(" appstream-metadata-validation-failed" in t for t in tags):
        root = extract(args.deb, os.path.join(tmp, "lintian"))
        findings = appstream_findings(["appstreamcli", "validate-tree", "--no-net", root])[1]
        if findings and all(tag in accepted_appstream(root, args) for _, tag in findings):
            print("accepted: appstream-metadata-validation-failed, for " + ", ".join(t for _, t in findings))
            tags = [t for t in tags if " appstream-metadata-validation-failed" not in t]
            accepted = True
    check((result.returncode == 0 or accepted) and not tags,
          f"lintian failed ({result.returncode}):\n{result.stderr}" + "\n".join(tags))


def desktop(args, tmp):
    root = extract(args.deb, tmp)
    entry = os.path.join(root, f"usr/share/applications/{args.app_id}.desktop")
    result = run(["desktop-file-validate", entry], check_rc=False)
    check(result.returncode == 0 and not (result.stdout + result.stderr).strip(),
          f"desktop-file-validate:\n{result.stdout}{result.stderr}")
    with open(entry, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for wanted in (f"Icon={args.app_id}", "Exec=listar", "Type=Application"):
        check(wanted in lines, f"the entry has no line {wanted}")
    component = ET.parse(os.path.join(root, f"usr/share/metainfo/{args.app_id}.metainfo.xml")).getroot()
    check(component.findtext("id") == args.app_id, f"AppStream id {component.findtext('id')}")
    check(component.findtext("launchable") == f"{args.app_id}.desktop",
          f"AppStream launchable {component.findtext('launchable')}")
    check(component.findtext("provides/binary") == "listar", "AppStream provides no binary listar")
    release = component.find("releases/release")
    check(release is not None and release.get("version") == args.version,
          f"AppStream release {release is not None and release.attrib}, the project's version is {args.version}")


def appstream_findings(argv):
    """appstreamcli's exit code, its findings as (line, tag) pairs, and what it wrote to standard error."""
    result = run(argv, check_rc=False)
    print(result.stdout, end="")
    # validate-tree indents its findings under each file's name.
    findings = [(line.strip(), line.rsplit(" ", 1)[-1]) for line in result.stdout.splitlines()
                if re.match(r"^(  )?[EWIP]: ", line)]
    return result.returncode, findings, result.stderr


def accepted_appstream(root, args):
    """The validator's findings that are accepted: url-homepage-missing while the project has no homepage
    (configured with -DLISTAR_HOMEPAGE_URL=... once it has one), since an address is not made up."""
    component = ET.parse(os.path.join(root, f"usr/share/metainfo/{args.app_id}.metainfo.xml")).getroot()
    return set() if component.find("url[@type='homepage']") is not None else {"url-homepage-missing"}


def appstream(args, tmp):
    root = extract(args.deb, tmp)
    metainfo = os.path.join(root, f"usr/share/metainfo/{args.app_id}.metainfo.xml")
    code, findings, stderr = appstream_findings(["appstreamcli", "validate", "--pedantic", "--no-net", "--explain",
                                                 metainfo])
    accepted = accepted_appstream(root, args)
    for line, tag in findings:
        if tag in accepted:
            print(f"accepted: {tag} (the project publishes no homepage yet)")
    issues = [line for line, tag in findings if tag not in accepted]
    check((code == 0 or findings) and not issues,
          f"appstreamcli validate ({code}):\n" + "\n".join(issues) + stderr)


def png_header(path):
    """(width, height, colour type) from a PNG's IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(26)
    check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", f"{path} is not a PNG")
    width, height, _, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, colour


def icons(args, tmp):
    root = extract(args.deb, tmp)
    for size in ICON_SIZES:
        path = os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/{args.app_id}.png")
        check(os.path.isfile(path), f"no icon of {size} x {size}")
        width, height, colour = png_header(path)
        check(width == height, f"the {size} x {size} icon is {width} x {height}: not square")
        check(width == size, f"the {size} x {size} icon is {width} x {height}")
        check(colour == 6, f"the {size} x {size} icon has PNG colour type {colour}, not RGBA")
    svg = ET.parse(os.path.join(root, f"usr/share/icons/hicolor/scalable/apps/{args.app_id}.svg")).getroot()
    check(svg.tag == "{http://www.w3.org/2000/svg}svg", f"the scalable icon is a {svg.tag}, not an SVG")
    box = [float(v) for v in svg.get("viewBox", "").split()]
    check(len(box) == 4 and box[2] == box[3], f"the scalable icon's viewBox {svg.get('viewBox')} is not square")


def listing(root):
    found = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def install(args, tmp):
    # The dependencies, against what this Debian has installed and can install.
    result = run(["apt-get", "install", "--simulate", "--no-install-recommends", os.path.abspath(args.deb)],
                 check_rc=False)
    check(result.returncode == 0 and re.search(r"^Inst listar ", result.stdout, re.M),
          f"apt-get install --simulate ({result.returncode}):\n{result.stdout}{result.stderr}")

    # A root of its own with an empty package database; dpkg there checks the files, not the dependencies.
    root = os.path.join(tmp, "root")
    admin = os.path.join(root, "var/lib/dpkg")
    for folder in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, folder))
    open(os.path.join(admin, "status"), "w").close()
    before = listing(root)
    dpkg = ["dpkg", f"--root={root}", "--force-not-root", "--force-depends", "--log=/dev/null"]
    env = dict(ENV, PATH=ENV.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin")
    run(dpkg + ["--install", args.deb], env=env)
    program = os.path.join(root, "usr/bin/listar")
    check(os.access(program, os.X_OK), "usr/bin/listar is not installed as a program")

    start_and_close(args, program)

    page = os.path.join(root, "usr/share/man/man1/listar.1.gz")
    result = run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=dict(ENV, MANWIDTH="80"), check_rc=False)
    check(result.returncode == 0 and not result.stderr.strip(),
          f"man --warnings -l listar.1.gz ({result.returncode}):\n{result.stderr}")
    for wanted in ("NAME", "SYNOPSIS", "MENUS AND KEYS", "FILES", f"listar {args.version}"):
        check(wanted in result.stdout, f"the manual page shows no {wanted!r}")

    run(dpkg + ["--purge", "listar"], env=env)
    # dpkg may keep its own books (status-old and the like), nothing else.
    left = {path for path in listing(root) - before
            if not re.fullmatch(r"var/lib/dpkg/(status-old|available|lock[\w-]*|info/format|triggers/\w+)", path)}
    check(not left, f"left behind after purging: {sorted(left)}")
    check(not os.path.exists(os.path.join(root, "usr")), "usr/ is still there after purging")
    print("installed, started, closed with 0, manual page rendered, purged without a trace")


def start_and_close(args, program):
    sys.path.insert(0, args.e2e)
    from desktop import TITLE, Desktop
    with Desktop("package-install", args.output, program) as d:
        home_before = listing(d.env["HOME"])
        main = d.start_listar()
        check(d.title(main) == TITLE, f"the installed program's window is titled {d.title(main)!r}")
        d.key("alt+F4")
        code = d.wait_exit()
        check(code == 0, f"the installed program ended with {code} on Alt+F4")
        written = listing(d.env["HOME"]) - home_before
        check(not written, f"the program wrote into its home: {sorted(written)}")


COMMANDS = {f.__name__: f for f in (contents, lintian, desktop, appstream, icons, install)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--deb", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--e2e", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "../e2e"))
    parser.add_argument("--output", default=tempfile.gettempdir(), help="where a failed desktop leaves its logs")
    parser.add_argument("command", choices=sorted(COMMANDS))
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix=f"listar-package-{args.command}-")
    try:
        COMMANDS[args.command](args, tmp)
    except Failure as failure:
        print(f"FAIL {args.command}: {failure}")
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"PASS {args.command}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
