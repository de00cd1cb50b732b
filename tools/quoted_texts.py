#!/usr/bin/env python3
# The double-quoted texts of chosen sections of a markdown document and whether the code holds
# each: a dev aid for keeping messages, formats and file names word for word. A section is the
# text from a "# " heading whose first word after the "#" is followed by an id given here, to
# the next "# " heading. Prints the count found and the texts missing, by section.
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = ('.cpp', '.h', '.y', '.l', '.c', '.py')


def sections(paths, ids):
    wanted = set(ids)
    found = {}
    for path in paths:
        current = None
        with open(path, encoding='utf-8') as f:
            for line in f:
                if line.startswith('# '):
                    m = re.match(r'# \S+ ([0-9]+\.[0-9]+):', line)
                    current = m.group(1) if m and m.group(1) in wanted else None
                    if current:
                        found[current] = []
                    continue
                if current:
                    found[current].append(line)
    return {k: ''.join(v) for k, v in found.items()}


def quoted(text):
    # A quoted text ends at the first double quote not escaped by a backslash.
    return [m.group(1) for m in re.finditer(r'"((?:[^"\\\n]|\\.)+)"', text)]


def code_text(root, skip_tests):
    parts = []
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith('.') and d != 'build' and not (skip_tests and d == 'tests')]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES) and name != os.path.basename(__file__):
                with open(os.path.join(top, name), encoding='utf-8', errors='replace') as f:
                    parts.append(f.read())
    return '\n'.join(parts)


def expand(ids):
    out = []
    for item in ids:
        m = re.fullmatch(r'([0-9]+)\.([0-9]+)-([0-9]+)\.([0-9]+)', item)
        if m and m.group(1) == m.group(3):
            out += ['%s.%d' % (m.group(1), n) for n in range(int(m.group(2)), int(m.group(4)) + 1)]
        else:
            out.append(item)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--doc', action='append', required=True, help='markdown document (repeatable)')
    ap.add_argument('--root', default='.', help='source tree')
    ap.add_argument('--with-tests', action='store_true', help='count texts that only tests hold')
    ap.add_argument('--quiet', action='store_true', help='the counts only')
    ap.add_argument('ids', nargs='+', help='section ids ("5.104", "14.120-14.123")')
    a = ap.parse_args()
    chosen = sections(a.doc, expand(a.ids))
    code = code_text(a.root, not a.with_tests)
    total = found = 0
    for sid in sorted(chosen, key=lambda s: tuple(int(x) for x in s.split('.'))):
        texts = list(dict.fromkeys(quoted(chosen[sid])))
        missing = [t for t in texts if t not in code]
        total += len(texts)
        found += len(texts) - len(missing)
        if missing and not a.quiet:
            print('%s: %d of %d' % (sid, len(texts) - len(missing), len(texts)))
            for t in missing:
                print('    "%s"' % t)
    print('found %d of %d' % (found, total))
    return 0


if __name__ == '__main__':
    sys.exit(main())
