#!/usr/bin/env python3
"""The documentation's promises, checked against the tree and the programs.

A page moved or a heading reworded breaks the links that lead to it without
a sound, and an option added to a program is easily left out of the tables
people look it up in. Three checks, each failing with the file and line:

  links    every relative link and image in the repository's Markdown files
           leads to a file that exists, and its #anchor to a heading (GitHub's
           rules: lower case, punctuation dropped, spaces to '-', a repeated
           heading gets -1, -2 ...) or an <a id=...>/<a name=...> in that
           file; http(s) and mailto links are not fetched
  options  every long option a program's --help prints (a token --name, its
           name lower-case letters, digits and '-') has a table row of its
           own in that program's pages: a line starting with '|' whose first
           cell holds --name not followed by a letter, digit or '-' (so
           --log-full does not count for --log, and an option named only in
           another option's row does not count). tarvik-snap's pages are
           README.md and docs/*.md, camsim's camsim/README.md
  images   the README, installed as the package's document, shows only
           pictures that exist in the repository

Usage: check_docs.py SOURCE_DIR [--program NAME PATH PAGE...]... [--require NAME OPTION]...
Exit 0 when everything holds, 1 with one line per fault, 2 on bad usage.
"""

import os
import re
import subprocess
import sys
import unicodedata

SKIP_DIRS = {".git", "node_modules"}


def markdown_files(root):
    """Every Markdown file of the source tree; build trees (a CMakeCache.txt) left out."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(
            d for d in dirnames
            if d not in SKIP_DIRS and not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt"))
        )
        for name in sorted(filenames):
            if name.endswith(".md"):
                found.append(os.path.join(dirpath, name))
    return found


FENCE = re.compile(r"^\s{0,3}(`{3,}|~{3,})")
ATX = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
SETEXT = re.compile(r"^\s{0,3}(=+|-+)\s*$")


def prose_lines(text):
    """(line number, line) of the lines outside fenced and indented code blocks."""
    out = []
    fence = None
    previous_blank = True
    for number, line in enumerate(text.split("\n"), 1):
        m = FENCE.match(line)
        if fence:
            if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence):
                fence = None
            previous_blank = False
            continue
        if m:
            fence = m.group(1)
            continue
        # An indented block starts after a blank line; inside a list item the
        # indent continues the item, which never starts after a blank here.
        if previous_blank and line.startswith("    ") and line.strip():
            continue
        out.append((number, line))
        previous_blank = not line.strip() or (previous_blank and line.startswith("    "))
    return out


def strip_code_spans(line):
    return re.sub(r"(`+)(.+?)\1", lambda m: " " * len(m.group(0)), line)


def heading_text(raw):
    """The text GitHub renders for a heading: code marks, emphasis and link targets gone."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", raw)
    text = text.replace("`", "")
    text = re.sub(r"(\*\*|__|\*)", "", text)
    text = re.sub(r"<[^>]+>", "", text)
    return text.strip()


def slug(text):
    """GitHub's anchor for a heading's text."""
    kept = []
    for ch in text.lower():
        cat = unicodedata.category(ch)
        if ch in " -_" or cat[0] in "LNM":
            kept.append(ch)
    return "".join(kept).replace(" ", "-")


def anchors(text):
    """Every anchor a page offers."""
    found = set()
    seen = {}
    lines = prose_lines(text)
    previous = None
    for number, line in lines:
        m = ATX.match(line)
        title = None
        if m:
            title = m.group(2)
        elif (previous is not None and previous[0] == number - 1 and previous[1].strip()
              and not previous[1].lstrip().startswith(("|", "-", "*", ">", "#"))
              and SETEXT.match(line) and not line.strip().startswith("|")):
            title = previous[1]
        if title is not None:
            base = slug(heading_text(title))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else "%s-%d" % (base, count))
        for a in re.finditer(r"<a\s+(?:[^>]*\s)?(?:id|name)\s*=\s*[\"']([^\"']+)[\"']", line):
            found.add(a.group(1))
        previous = (number, line)
    return found


LINK = re.compile(r"(!?)\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFDEF = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")


def links(text):
    """(line number, is image, target) of every link of a page's prose."""
    out = []
    for number, line in prose_lines(text):
        plain = strip_code_spans(line)
        for m in LINK.finditer(plain):
            out.append((number, m.group(1) == "!", m.group(3)))
        m = REFDEF.match(plain)
        if m:
            out.append((number, False, m.group(1)))
    return out


def external(target):
    return re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target) is not None


def check_links(root, pages, faults):
    cache = {}

    def anchors_of(path):
        if path not in cache:
            with open(path, encoding="utf-8") as f:
                cache[path] = anchors(f.read())
        return cache[path]

    for page in pages:
        rel = os.path.relpath(page, root)
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for number, image, target in links(text):
            if not target or external(target):
                continue
            path_part, _, anchor = target.partition("#")
            if path_part.startswith("/"):
                faults.append("%s:%d: link %s: an absolute path, which leads nowhere once the "
                              "tree is elsewhere" % (rel, number, target))
                continue
            dest = os.path.normpath(os.path.join(os.path.dirname(page), path_part)) if path_part else page
            what = "picture" if image else "link"
            if not os.path.exists(dest):
                faults.append("%s:%d: %s %s: %s does not exist"
                              % (rel, number, what, target, os.path.relpath(dest, root)))
                continue
            if not os.path.realpath(dest).startswith(os.path.realpath(root) + os.sep):
                faults.append("%s:%d: %s %s: leads out of the repository" % (rel, number, what, target))
                continue
            if anchor:
                if os.path.isdir(dest) or not dest.endswith(".md"):
                    faults.append("%s:%d: link %s: an anchor into %s, which is no Markdown page"
                                  % (rel, number, target, os.path.relpath(dest, root)))
                elif anchor not in anchors_of(dest):
                    faults.append("%s:%d: link %s: %s has no heading or <a id> with the anchor #%s"
                                  % (rel, number, target, os.path.relpath(dest, root), anchor))


def help_options(name, program, faults):
    try:
        run = subprocess.run([program, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        faults.append("%s --help: could not run %s: %s" % (name, program, e))
        return None
    if run.returncode != 0:
        faults.append("%s --help: exit status %d (stderr: %s)"
                      % (name, run.returncode, run.stderr.decode("utf-8", "replace").strip()))
        return None
    text = run.stdout.decode("utf-8", "replace")
    options = []
    for m in re.finditer(r"(?<![\w-])--([a-z][a-z0-9-]*[a-z0-9])", text):
        if m.group(1) not in options:
            options.append(m.group(1))
    if not options:
        faults.append("%s --help printed no long option at all" % name)
    return options


def first_cells(root, pages):
    """The first cell of every table row of the pages (a '|' inside a code span is no border)."""
    cells = []
    for page in pages:
        with open(page, encoding="utf-8") as f:
            for number, line in prose_lines(f.read()):
                row = line.strip()
                if not row.startswith("|"):
                    continue
                masked = strip_code_spans(row.replace("\\|", "  "))
                end = masked.find("|", 1)
                cells.append((os.path.relpath(page, root), number, row[1:end if end > 0 else None]))
    return cells


def check_options(root, name, program, pages, faults):
    options = help_options(name, program, faults)
    if options is None:
        return []
    cells = first_cells(root, pages)
    shown = ", ".join(os.path.relpath(p, root) for p in pages)
    for option in options:
        pattern = re.compile(r"--%s(?![a-z0-9-])" % re.escape(option))
        if not any(pattern.search(cell) for _, _, cell in cells):
            faults.append("%s --help: option --%s has no table row of its own (a line starting "
                          "with '|', the option in its first cell) in %s" % (name, option, shown))
    return options


def check_installed_readme(root, faults):
    """The README is installed whole as the package's document; its pictures must be in the tree."""
    readme = os.path.join(root, "README.md")
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    for number, image, target in links(text):
        if image and not external(target):
            path_part = target.partition("#")[0]
            if not os.path.isfile(os.path.join(root, path_part)):
                faults.append("README.md:%d: picture %s (the installed README shows it): no such "
                              "file in the repository" % (number, target))


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1])
    programs = []
    required = []
    i = 2
    while i < len(argv):
        if argv[i] == "--program" and i + 2 < len(argv):
            j = i + 3
            while j < len(argv) and not argv[j].startswith("--"):
                j += 1
            programs.append((argv[i + 1], argv[i + 2], [os.path.join(root, p) for p in argv[i + 3:j]]))
            i = j
        elif argv[i] == "--require" and i + 2 < len(argv):
            required.append((argv[i + 1], argv[i + 2]))
            i += 3
        else:
            print("check_docs.py: unknown argument %r" % argv[i], file=sys.stderr)
            return 2

    faults = []
    pages = markdown_files(root)
    check_links(root, pages, faults)
    check_installed_readme(root, faults)
    printed = {}
    for name, program, program_pages in programs:
        expanded = []
        for p in program_pages:
            if os.path.isdir(p):
                expanded += sorted(os.path.join(p, n) for n in os.listdir(p) if n.endswith(".md"))
            else:
                expanded.append(p)
        printed[name] = check_options(root, name, program, expanded, faults)
    for name, option in required:
        if name in printed and option.lstrip("-") not in printed[name]:
            faults.append("%s --help does not list %s" % (name, option))

    for fault in faults:
        print(fault)
    print("checked %d Markdown files, %s: %s"
          % (len(pages), ", ".join("%s (%d options)" % (n, len(o or [])) for n, o in printed.items()),
             "%d faults" % len(faults) if faults else "all hold"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
