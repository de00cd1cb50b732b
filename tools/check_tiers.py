#!/usr/bin/env python3
# Checks the include order of the tree: inside base/, no file includes a header of a higher tier
# (tiers from the "tiers" block of base/README.md); across the tree, no module includes or links a
# module that docs/ARCHITECTURE.md's module table does not list under "may include".
# Usage: tools/check_tiers.py [root]; exit 0 when all is in order, 1 with the offending lines.
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = ('.h', '.hpp', '.c', '.cc', '.cpp')


def read_tiers(readme):
    """The tiers block of base/README.md: (family -> tier index, tier names, extra members, pending)."""
    text = open(readme, encoding='utf-8').read()
    m = re.search(r'```tiers\n(.*?)```', text, re.S)
    if not m:
        sys.exit(f'{readme}: no ```tiers block')
    tier_of, names, members, pending = {}, [], {}, set()
    for n, raw in enumerate(m.group(1).splitlines(), 1):
        line = raw.split('#', 1)[0].strip()
        if not line:
            continue
        word, _, rest = line.partition(' ')
        if word == 'tier':
            name, _, fams = rest.partition(':')
            names.append(name.strip())
            for f in fams.split():
                tier_of[f] = len(names) - 1
        elif word == 'family':
            fam, _, files = rest.partition(':')
            for f in files.split():
                members[f] = fam.strip()
        elif word == 'pending':
            a, _, b = rest.partition('->')
            pending.add((a.strip(), b.strip()))
        else:
            sys.exit(f'{readme}: tiers block line {n}: unknown "{raw}"')
    return tier_of, names, members, pending


def family(rel, tier_of, members):
    """The family of a file of base/ (path relative to base/): its explicit family, else the
    longest family name that its stem equals or begins with followed by '_'."""
    if rel in members:
        return members[rel]
    stem = rel.rsplit('.', 1)[0]
    best = None
    for fam in tier_of:
        if stem == fam or stem.startswith(fam + '_'):
            if best is None or len(fam) > len(best):
                best = fam
    return best


def source_files(top):
    for d, subdirs, files in os.walk(top):
        subdirs[:] = sorted(s for s in subdirs if not s.startswith('.') and s != 'build')
        for f in sorted(files):
            if f.endswith(SOURCES):
                yield os.path.join(d, f)


def includes(path):
    text = open(path, encoding='utf-8', errors='replace').read()
    for m in INCLUDE.finditer(text):
        yield text.count('\n', 0, m.start()) + 1, m.group(1)


def check_base(root, errors, notes):
    base = os.path.join(root, 'base')
    tier_of, names, members, pending = read_tiers(os.path.join(base, 'README.md'))
    used_pending = set()
    for path in source_files(base):
        rel = os.path.relpath(path, base)
        if rel.split(os.sep)[0] in ('tests', 'bench', 'fuzz'):
            continue  # tests, benchmarks and fuzz targets may use every tier
        a = family(rel, tier_of, members)
        if a is None:
            errors.append(f'base/{rel}: belongs to no family of the tiers block in base/README.md')
            continue
        for line, inc in includes(path):
            if not inc.startswith('base/'):
                continue
            b = family(inc[len('base/'):], tier_of, members)
            if b is None:
                errors.append(f'base/{rel}:{line}: #include "{inc}": no family of the tiers block')
            elif tier_of[b] > tier_of[a]:
                if (a, b) in pending:
                    used_pending.add((a, b))
                    continue
                errors.append(f'base/{rel}:{line}: #include "{inc}": {a} ({names[tier_of[a]]}) '
                              f'includes {b} of the higher tier {names[tier_of[b]]}')
    for a, b in sorted(pending - used_pending):
        notes.append(f'note: pending crossing {a} -> {b} no longer occurs; remove it from base/README.md')
    if used_pending:
        notes.append(f'note: {len(used_pending)} pending upward crossings left in base/README.md')


def read_modules(arch):
    """The module table of docs/ARCHITECTURE.md: module dir -> (library, set of modules it may include)."""
    modules = {}
    head = None
    for line in open(arch, encoding='utf-8'):
        if not line.startswith('|'):
            head = None if modules else head
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if head is None:
            if 'module' in cells and 'may include' in cells:
                head = cells
            continue
        if set(line.strip()) <= set('|-: '):
            continue
        row = dict(zip(head, cells))
        dirs = re.findall(r'`([^`]+)/`', row.get('module', ''))
        libs = re.findall(r'`([^`]+)`', row.get('library', ''))
        allowed = {d.rstrip('/') for d in re.findall(r'`([^`]+)`', row.get('may include', ''))}
        for d in dirs:
            modules[d] = (libs[0] if libs else d, allowed)
    if not modules:
        sys.exit(f'{arch}: no module table with a "may include" column')
    return modules


def check_modules(root, errors):
    modules = read_modules(os.path.join(root, 'docs', 'ARCHITECTURE.md'))
    tops = {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)) and not d.startswith('.')}
    for mod, (_, allowed) in sorted(modules.items()):
        top = os.path.join(root, mod)
        if not os.path.isdir(top):
            continue
        for path in source_files(top):
            rel = os.path.relpath(path, root)
            if rel.split(os.sep)[1:2] in (['tests'], ['bench'], ['fuzz']):
                continue  # test programs may include any module and the shared fixtures
            for line, inc in includes(path):
                target = inc.split('/', 1)[0]
                if '/' not in inc or target not in tops or target == mod:
                    continue
                if target in allowed:
                    continue
                errors.append(f'{rel}:{line}: #include "{inc}": {mod}/ may not include {target}/ '
                              f'(docs/ARCHITECTURE.md, column "may include")')
    # The libraries each module's CMakeLists.txt links its own target with.
    lib_module = {lib: mod for mod, (lib, _) in modules.items()}
    for mod, (lib, allowed) in sorted(modules.items()):
        cmake = os.path.join(root, mod, 'CMakeLists.txt')
        if not os.path.isfile(cmake):
            continue
        text = open(cmake, encoding='utf-8').read()
        for m in re.finditer(r'target_link_libraries\(\s*(\S+)([^)]*)\)', text):
            if m.group(1) != lib:
                continue
            for word in m.group(2).split():
                other = lib_module.get(word)
                if other and other != mod and other not in allowed:
                    line = text.count('\n', 0, m.start()) + 1
                    errors.append(f'{mod}/CMakeLists.txt:{line}: {lib} links {word} of {other}/, '
                                  f'which docs/ARCHITECTURE.md does not list under "may include"')


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    errors, notes = [], []
    check_base(root, errors, notes)
    check_modules(root, errors)
    for n in notes:
        print(n)
    for e in errors:
        print(e)
    sys.stdout.flush()
    if errors:
        print(f'{len(errors)} include(s) against the tiers', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
