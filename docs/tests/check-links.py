#!/usr/bin/env python3
"""Checks that the documents point at things that exist in this tree.

Usage: check-links.py SOURCE_ROOT

The documents are README.md and every .md file under docs/. Three checks:

1. Links. Every inline Markdown link or image, [text](target), whose target
   has no scheme (http:, https:, mailto: ...) must name a file or folder
   that exists, relative to the document that holds it. A target with
   #anchor must name a Markdown file (or be the anchor alone, for the same
   document), and the anchor must be one of that file's headings, spelled
   as GitHub spells heading anchors: lower case, backticks and punctuation
   other than "-" and "_" dropped, blanks turned into "-", "-1", "-2" ...
   added to repeated headings.

2. Repository paths. A code span (`...`) outside fenced code blocks counts
   as a path of this repository when
     - it holds a "/" and no blank, and
     - its first "/"-separated part is a top-level entry of the repository
       (a file or folder of SOURCE_ROOT that the root .gitignore does not
       ignore, so build folders such as B/ do not count), and
     - it holds none of < > * ? $ % \\ = : (placeholders, patterns, command
       line options, Windows paths and URLs).
   Such a path must exist. So `patcher/core/Transfer.cpp`, `cmake/windows-qt.sh`
   and `bench/README.md` are checked, while `/launcher/manifest.json` (a
   server path, leading "/"), `B/dist/Tarnwick.exe` (a build output),
   `SOFTWARE\\Korvane`, `C:\\Program Files`, `https://...`,
   `UPDATE_ROOT/stub/<40 hex>/manifest.json` and `~/.cache/korvane/` are not.

3. The code map. Every production source of patcher/, launcher/, common/ and
   tools/ (files ending in .h, .cpp, .c, .in, .rc, .py or .sh outside any
   folder named tests) must be named in docs/architecture.md by its full
   path in a code span, so a file added or renamed shows up here until the
   map has its line.

Prints one line per fault, "document:line: what", and exits 1 when there is
any; exits 0 and prints a summary otherwise.
"""
import fnmatch
import os
import re
import sys
import unicodedata

CODE_MAP = 'docs/architecture.md'
MAPPED_FOLDERS = ('patcher', 'launcher', 'common', 'tools')
SOURCE_ENDINGS = ('.h', '.cpp', '.c', '.in', '.rc', '.py', '.sh')
NOT_A_PATH = set('<>*?$%\\=:')

LINK = re.compile(r'!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)')
# A code span may run over a line end, never over a blank line.
CODE_SPAN = re.compile(r'(`+)((?:(?!\n[ \t]*\n)[^`])+?)\1')
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:')


def documents(root):
    found = ['README.md']
    for folder, _, names in os.walk(os.path.join(root, 'docs')):
        for name in names:
            if name.endswith('.md'):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def prose(text):
    """The text with every line of a fenced code block blanked, so that
    positions and line numbers stay those of the document."""
    lines = []
    fence = None
    for line in text.split('\n'):
        stripped = line.lstrip()
        if fence is None and (stripped.startswith('```') or stripped.startswith('~~~')):
            fence = stripped[:3]
            lines.append('')
        elif fence is not None:
            if stripped.startswith(fence):
                fence = None
            lines.append('')
        else:
            lines.append(line)
    return '\n'.join(lines)


def slug(heading):
    text = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', heading)  # a link reads as its text
    text = text.replace('`', '').strip().lower()
    kept = []
    for ch in text:
        if ch in '-_' or ch == ' ' or unicodedata.category(ch)[0] in 'LN':
            kept.append('-' if ch == ' ' else ch)
    return ''.join(kept)


def anchors(path, cache={}):
    if path not in cache:
        seen = {}
        result = set()
        with open(path, encoding='utf-8') as f:
            for line in prose(f.read()).split('\n'):
                match = re.match(r'#{1,6}\s+(.*?)\s*#*\s*$', line)
                if not match:
                    continue
                base = slug(match.group(1))
                count = seen.get(base, 0)
                seen[base] = count + 1
                result.add(base if count == 0 else '%s-%d' % (base, count))
        cache[path] = result
    return cache[path]


def top_level_entries(root):
    ignored = []
    try:
        with open(os.path.join(root, '.gitignore'), encoding='utf-8') as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith('#'):
                    ignored.append(line.strip('/'))
    except OSError:
        pass
    return {name for name in os.listdir(root)
            if name != '.git' and not any(fnmatch.fnmatch(name, p) for p in ignored)}


def repository_path(span, top):
    if '/' not in span or any(ch.isspace() for ch in span) or NOT_A_PATH & set(span):
        return False
    return span.split('/', 1)[0] in top


def without_code_spans(text):
    # Blanks of the same length, line ends kept, so positions stay put.
    return CODE_SPAN.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)


def check(root):
    faults = []
    top = top_level_entries(root)
    checked_links = checked_paths = 0
    for doc in documents(root):
        doc_path = os.path.join(root, doc)
        with open(doc_path, encoding='utf-8') as f:
            text = f.read()
        text = prose(text)

        def where(position):
            return '%s:%d' % (doc, text.count('\n', 0, position) + 1)

        for match in LINK.finditer(without_code_spans(text)):
            target = match.group(1)
            if SCHEME.match(target):
                continue
            checked_links += 1
            file_part, _, anchor = target.partition('#')
            linked = os.path.normpath(os.path.join(os.path.dirname(doc_path), file_part)) if file_part else doc_path
            if not os.path.exists(linked):
                faults.append('%s: link %s: no such file' % (where(match.start()), target))
                continue
            if anchor:
                if not linked.endswith('.md'):
                    faults.append('%s: link %s: an anchor into a file that is not Markdown'
                                  % (where(match.start()), target))
                elif anchor not in anchors(linked):
                    faults.append('%s: link %s: no heading with anchor #%s in %s'
                                  % (where(match.start()), target, anchor, os.path.relpath(linked, root)))
        for match in CODE_SPAN.finditer(text):
            span = match.group(2).strip()
            if repository_path(span, top):
                checked_paths += 1
                if not os.path.exists(os.path.join(root, span)):
                    faults.append('%s: path `%s`: no such file or folder' % (where(match.start()), span))

    code_map = os.path.join(root, CODE_MAP)
    with open(code_map, encoding='utf-8') as f:
        mapped = {m.group(2).strip() for m in CODE_SPAN.finditer(prose(f.read()))}
    sources = 0
    for top_folder in MAPPED_FOLDERS:
        for folder, dirs, names in os.walk(os.path.join(root, top_folder)):
            dirs[:] = sorted(d for d in dirs if d != 'tests' and not d.startswith('.') and d != '__pycache__')
            for name in sorted(names):
                if name.endswith(SOURCE_ENDINGS):
                    sources += 1
                    rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, '/')
                    if rel not in mapped:
                        faults.append('%s: `%s` has no line in the code map' % (CODE_MAP, rel))
    return faults, checked_links, checked_paths, sources


def main():
    if len(sys.argv) != 2:
        print(__doc__.split('\n\n')[1], file=sys.stderr)
        return 2
    faults, links, paths, sources = check(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print('%d broken reference(s) in the documents' % len(faults))
        return 1
    print('documents: %d links, %d repository paths and %d mapped sources check out' % (links, paths, sources))
    return 0


if __name__ == '__main__':
    sys.exit(main())
