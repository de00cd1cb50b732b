#!/usr/bin/env python3
# Checks the include order of the tree: inside base/, vm/, driver/ and dbc/, no file includes a
# header of a higher tier (tiers from the "tiers" block of the module's README.md); no file outside
# vm/ or dbc/ includes another header of the module than its public ones (the block's "public"
# line); a database layer (a directory of driver/) includes of the framework only its contract,
# driver/dbms.h (and of the native road its node factory); across the tree, no
# module includes or links a module that docs/ARCHITECTURE.md's module table does not list under
# "may include" (a module nested in another, such as sql/core/, by its own row); every member of
# the seam structures (those of vm/vm_seams.h, vm/'s internal tables and dbc/dbc_seams.h) has its
# row in the structure's table in docs/ARCHITECTURE.md, and every row its member; outside their
# module those structures are filled only in install functions (or by the wiring itself), each
# called once, from shell/vsh_wiring.cpp; and every name and file of a seam row of
# docs/ARCHITECTURE.md is in the code, and every function the code marks as a least body has its row;
# and the SQL engine's modules that the drivers link (sql/core/, sql/rsexpr/, sql/rs/) include and
# link nothing of dbc/, vm/ or sql/net/, whatever the module table says; and the SQL engine's layers
# (sql/core/ up to sql/stmt/) include no layer above their own; nothing outside the top modules
# (setup/) includes them.
# Usage: tools/check_tiers.py [root]; exit 0 when all is in order, 1 with the offending lines.
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = ('.h', '.hpp', '.c', '.cc', '.cpp')


# The modules whose README.md has a tiers block.
TIERED = ('base', 'vm', 'driver', 'dbc')


def read_tiers(readme, public=None):
    """The tiers block of a module's README.md: (family -> tier index, tier names, extra members,
    pending). `public`, when given, receives the headers of the "public" lines."""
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
        elif word.rstrip(':') == 'public':
            if public is not None:
                public.update(rest.split())
        else:
            sys.exit(f'{readme}: tiers block line {n}: unknown "{raw}"')
    return tier_of, names, members, pending


def family(rel, tier_of, members):
    """The family of a file of a module (path relative to it): its explicit family, else the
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


def is_test_code(rel):
    """A file of a module's tests, benchmarks or fuzz targets (those of a module nested in another,
    such as driver/sqlite/tests/, too)."""
    return bool({'tests', 'bench', 'fuzz'} & set(rel.split(os.sep)[1:-1]))


def includes(path):
    text = open(path, encoding='utf-8', errors='replace').read()
    for m in INCLUDE.finditer(text):
        yield text.count('\n', 0, m.start()) + 1, m.group(1)


def check_tiers(root, module, errors, notes):
    top = os.path.join(root, module)
    readme = os.path.join(top, 'README.md')
    if not os.path.isfile(readme):
        return
    tier_of, names, members, pending = read_tiers(readme)
    used_pending = set()
    for path in source_files(top):
        rel = os.path.relpath(path, top)
        if rel.split(os.sep)[0] in ('tests', 'bench', 'fuzz') or is_test_code(os.path.join(module, rel)):
            continue  # tests, benchmarks and fuzz targets may use every tier
        if not rel.endswith(SOURCES):
            continue
        a = family(rel, tier_of, members)
        if a is None:
            errors.append(f'{module}/{rel}: belongs to no family of the tiers block in {module}/README.md')
            continue
        for line, inc in includes(path):
            if not inc.startswith(module + '/') or inc.endswith('.inc'):
                continue
            b = family(inc[len(module) + 1:], tier_of, members)
            if b is None:
                errors.append(f'{module}/{rel}:{line}: #include "{inc}": no family of the tiers block')
            elif tier_of[b] > tier_of[a]:
                if (a, b) in pending:
                    used_pending.add((a, b))
                    continue
                errors.append(f'{module}/{rel}:{line}: #include "{inc}": {a} ({names[tier_of[a]]}) '
                              f'includes {b} of the higher tier {names[tier_of[b]]}')
    for a, b in sorted(pending - used_pending):
        notes.append(f'note: pending crossing {a} -> {b} no longer occurs; remove it from {module}/README.md')
    if used_pending:
        notes.append(f'note: {len(used_pending)} pending upward crossings left in {module}/README.md')


def check_public(root, module, errors):
    """Outside `module`, only its public headers are included (tests, benchmarks and fuzz targets
    of other modules may include its inner ones)."""
    readme = os.path.join(root, module, 'README.md')
    public = set()
    read_tiers(readme, public)
    if not public:
        return
    for d in sorted(os.listdir(root)):
        top = os.path.join(root, d)
        if d == module or d.startswith('.') or d == 'build' or not os.path.isdir(top):
            continue
        for path in source_files(top):
            rel = os.path.relpath(path, root)
            if is_test_code(rel) or d == 'tests':
                continue
            for line, inc in includes(path):
                if inc.startswith(module + '/') and inc[len(module) + 1:] not in public:
                    errors.append(f'{rel}:{line}: #include "{inc}": outside {module}/ only its public headers '
                                  f'({", ".join(sorted(public))}) may be included')


LAYER_CONTRACT = 'driver/dbms.h'
# Modules nested in driver/ that are no database layer: the roads that stand on the framework.
NOT_LAYERS = ('sqlagent', 'native')
# The road headers a layer may include beside the contract: the native road's node factory it fills.
LAYER_ROADS = ('driver/native/',)


def check_layers(root, errors):
    """A database layer, a directory of driver/ (its tests aside), includes of the tree only the
    layer contract and its own directory's headers."""
    top = os.path.join(root, 'driver')
    if not os.path.isdir(top):
        return
    tops = {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)) and not d.startswith('.')}
    for d in sorted(os.listdir(top)):
        layer = os.path.join(top, d)
        if d in ('tests', 'bench', 'fuzz') + NOT_LAYERS or d.startswith('.') or not os.path.isdir(layer):
            continue
        own = f'driver/{d}/'
        for path in source_files(layer):
            rel = os.path.relpath(path, root)
            if is_test_code(rel):
                continue
            for line, inc in includes(path):
                if '/' not in inc or inc.split('/', 1)[0] not in tops:
                    continue  # a system or engine header
                if inc == LAYER_CONTRACT or inc.startswith(own) or inc.startswith(LAYER_ROADS):
                    continue
                errors.append(f'{rel}:{line}: #include "{inc}": a database layer includes of the tree only '
                              f'{LAYER_CONTRACT} and its own headers')


def seam_structures(header):
    """The structures of vm/vm_seams.h: (variable name -> member names in order)."""
    text = open(header, encoding='utf-8').read()
    text = re.sub(r'//[^\n]*', '', text)
    types = {}
    for m in re.finditer(r'struct (\w+) \{(.*?)\};', text, re.S):
        found = re.findall(r'\(\*(\w+)\)\(', m.group(2))
        if found:
            types[m.group(1)] = found
    out = {}
    for m in re.finditer(r'^extern (\w+) (\w+);', text, re.M):
        if m.group(1) in types:
            out[m.group(2)] = types[m.group(1)]
    return out


# The headers of the seam structures: what a module asks of the modules above it (vm/vm_seams.h,
# dbc/dbc_seams.h) and the tables between the tiers of vm/ (its process services, the
# scheduler's hooks, the value instructions' text services).
SEAM_HEADERS = (os.path.join('vm', 'vm_seams.h'), os.path.join('vm', 'vm_process_seam.h'),
                os.path.join('vm', 'vm_sched.h'), os.path.join('vm', 'vm_values.h'),
                os.path.join('dbc', 'dbc_seams.h'))


def check_seam_tables(root, errors):
    """Each structure of the seam headers has a table in docs/ARCHITECTURE.md under a heading that
    names it (`#### \`vm_ui\``), one row per member (first cell the member's name in backticks), in
    the structure's order."""
    arch = os.path.join(root, 'docs', 'ARCHITECTURE.md')
    structures, origin = {}, {}
    for rel in SEAM_HEADERS:
        header = os.path.join(root, rel)
        if os.path.isfile(header):
            for name, members in seam_structures(header).items():
                structures[name] = members
                origin[name] = rel
    if not structures:
        return
    rows, current = {}, None
    for line in open(arch, encoding='utf-8'):
        if line.startswith('#'):
            h = re.match(r'#+ `(\w+)`', line)
            current = h.group(1) if h and h.group(1) in structures else None
            if current:
                rows[current] = []
            continue
        if current and line.startswith('|'):
            cell = line.strip().strip('|').split('|')[0].strip()
            m = re.fullmatch(r'`(\w+)`', cell)
            if m:
                rows[current].append(m.group(1))
    for name, members in sorted(structures.items()):
        if name not in rows:
            errors.append(f'docs/ARCHITECTURE.md: no table for `{name}` ({origin[name]})')
            continue
        if rows[name] != members:
            missing = [x for x in members if x not in rows[name]]
            extra = [x for x in rows[name] if x not in members]
            what = []
            if missing:
                what.append('no row for ' + ', '.join(missing))
            if extra:
                what.append('rows of no member: ' + ', '.join(extra))
            if not what:
                what.append('the rows are not in the order of the structure')
            errors.append(f'docs/ARCHITECTURE.md: table of `{name}`: ' + '; '.join(what))


# A seam table of docs/ARCHITECTURE.md: its header row's first cell.
SEAM_TABLE_HEADS = ('seam', 'service')
# The comment that marks a function (the next one defined) as a least body that a seam row names.
LEAST_BODY = re.compile(r'^\s*//.*\bleast body\b', re.I)
FUNCTION_DEF = re.compile(r'^[A-Za-z_][\w:<>,*&\s]*?\b(\w+)\s*\([^;]*$')


def seam_rows(arch):
    """The first cells of the seam tables: (line number, cell text)."""
    rows, in_table = [], False
    for n, line in enumerate(open(arch, encoding='utf-8'), 1):
        if not line.startswith('|'):
            in_table = False
            continue
        cell = line.strip().strip('|').split('|')[0].strip()
        if not in_table:
            in_table = cell.lower() in SEAM_TABLE_HEADS
            continue
        if set(cell) <= set('-: '):
            continue
        rows.append((n, cell))
    return rows


def check_seam_rows(root, errors):
    """Every seam row of docs/ARCHITECTURE.md names code that exists: each file in backticks of its
    first cell is in the tree and each name in backticks a word of a source file outside the tests;
    and every function that a "least body" comment marks is named by a seam row."""
    arch = os.path.join(root, 'docs', 'ARCHITECTURE.md')
    rows = seam_rows(arch)
    words, marked = set(), []
    for path in source_files(root):
        rel = os.path.relpath(path, root)
        if is_test_code(rel) or rel.startswith('build' + os.sep):
            continue
        text = open(path, encoding='utf-8', errors='replace').read()
        words.update(re.findall(r'\w+', text))
        lines = text.splitlines()
        for i, line in enumerate(lines):
            if not LEAST_BODY.match(line):
                continue
            for j in range(i + 1, min(i + 12, len(lines))):
                if lines[j].lstrip().startswith('//'):
                    continue
                m = FUNCTION_DEF.match(lines[j])
                if m:
                    marked.append((rel, j + 1, m.group(1)))
                break
    named = set()
    for n, cell in rows:
        for token in re.findall(r'`([^`]+)`', cell):
            token = token.strip()
            if re.fullmatch(r'[\w./-]+\.(h|cpp|c|py|map|list)', token):
                if not os.path.isfile(os.path.join(root, token)):
                    errors.append(f'docs/ARCHITECTURE.md:{n}: seam row names {token}, which is not in the tree')
                continue
            for name in re.findall(r'\w+', token.split('(')[0]):
                if name.isdigit():
                    continue
                named.add(name)
                if name not in words:
                    errors.append(f'docs/ARCHITECTURE.md:{n}: seam row names `{name}`, which no source file holds')
    for rel, line, name in marked:
        if name not in named:
            errors.append(f'{rel}:{line}: {name} is marked a least body, but no seam row of docs/ARCHITECTURE.md names it')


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


def module_of(inc, modules):
    """The module an include path names: the longest module directory it lies in (sql/core/ inside
    sql/), else its first directory."""
    inside = [m for m in modules if inc.startswith(m + '/')]
    return max(inside, key=len) if inside else inc.split('/', 1)[0]


def check_modules(root, errors):
    modules = read_modules(os.path.join(root, 'docs', 'ARCHITECTURE.md'))
    for mod, (_, allowed) in sorted(modules.items()):
        top = os.path.join(root, mod)
        if not os.path.isdir(top):
            continue
        nested = [m for m in modules if m.startswith(mod + '/')]
        for path in source_files(top):
            rel = os.path.relpath(path, root)
            if is_test_code(rel):
                continue  # test programs may include any module and the shared fixtures
            if any(rel.startswith(n + os.sep) for n in nested):
                continue  # a module nested in this one is checked against its own row
            for line, inc in includes(path):
                target = module_of(inc, modules)
                if '/' not in inc or not os.path.isdir(os.path.join(root, target)) or target == mod:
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


# The SQL engine's modules that the driver programs link, and what they must never include: the
# shell's database layer, its machine and the network client.
DRIVER_LINKED = ('sql/core', 'sql/rsexpr', 'sql/rs', 'driver/sqlagent', 'driver/native')
SHELL_ONLY = {'dbc': 'dbc', 'vm': 'vm', 'sql/net': 'sqlnet'}


def check_driver_linked(root, errors):
    """No source of a module the drivers link includes a header of dbc/, vm/ or sql/net/, and no
    such module's CMakeLists.txt links their libraries."""
    for mod in DRIVER_LINKED:
        top = os.path.join(root, mod)
        if not os.path.isdir(top):
            continue
        nested = [m for m in DRIVER_LINKED if m.startswith(mod + '/')]
        for path in source_files(top):
            rel = os.path.relpath(path, root)
            if is_test_code(rel) or any(rel.startswith(n + os.sep) for n in nested):
                continue
            for line, inc in includes(path):
                for forbidden in SHELL_ONLY:
                    if inc.startswith(forbidden + '/'):
                        errors.append(f'{rel}:{line}: #include "{inc}": {mod}/ is linked by the drivers and '
                                      f'never includes {forbidden}/')
        cmake = os.path.join(top, 'CMakeLists.txt')
        if not os.path.isfile(cmake):
            continue
        text = open(cmake, encoding='utf-8').read()
        for m in re.finditer(r'target_link_libraries\(([^)]*)\)', text):
            words = m.group(1).split()
            for forbidden, lib in SHELL_ONLY.items():
                if lib in words[1:]:
                    line = text.count('\n', 0, m.start()) + 1
                    errors.append(f'{mod}/CMakeLists.txt:{line}: links {lib}: {mod}/ is linked by the drivers and '
                                  f'never links {forbidden}/')


# The SQL engine's layers from the bottom: none includes or links a layer above its own (the
# validated tree never reaches the parser or the statement layer, which stand on it).
SQL_LAYERS = (('sql/core', 'sqlcore'), ('sql/rsexpr', 'sqlrsexpr'), ('sql/rs', 'sqlrs'), ('sql/net', 'sqlnet'),
              ('sql/vt', 'sqlvt'), ('sql/parse', 'sqlparse'), ('sql/stmt', 'sqlstmt'))


def check_sql_layers(root, errors):
    for n, (mod, _) in enumerate(SQL_LAYERS):
        top = os.path.join(root, mod)
        if not os.path.isdir(top):
            continue
        above = SQL_LAYERS[n + 1:]
        for path in source_files(top):
            rel = os.path.relpath(path, root)
            if is_test_code(rel):
                continue
            for line, inc in includes(path):
                for higher, _ in above:
                    if inc.startswith(higher + '/'):
                        errors.append(f'{rel}:{line}: #include "{inc}": {mod}/ stands below {higher}/ and never '
                                      f'includes it')
        cmake = os.path.join(top, 'CMakeLists.txt')
        if not os.path.isfile(cmake):
            continue
        text = open(cmake, encoding='utf-8').read()
        for m in re.finditer(r'target_link_libraries\(([^)]*)\)', text):
            words = m.group(1).split()
            for higher, lib in above:
                if lib in words[1:]:
                    line = text.count('\n', 0, m.start()) + 1
                    errors.append(f'{mod}/CMakeLists.txt:{line}: links {lib}: {mod}/ stands below {higher}/')


SEAM_FILL = re.compile(r'\b(vm_(?:ui|dbc|sql|debugger|builtins|text)|vdb_sql_services|dbc_shell|dbc_debugger)\.\w+\s*=[^=]')
# The module that declares a seam structure (and may set its own members).
def seam_owner(name):
    return 'vm' if name.startswith('vm_') else 'dbc'
INSTALL_DEF = re.compile(r'^void (\w+_install_services)\(\)\s*\{', re.M)
INSTALL_CALL = re.compile(r'(?<!void )\b(\w+_install_services)\(\);')
WIRING = os.path.join('shell', 'vsh_wiring.cpp')


def check_install(root, errors):
    """Outside its module, a seam structure (vm/vm_seams.h, dbc/dbc_seams.h) is filled only in an
    install function or by the wiring itself, and each install function is called once, from the
    shell's wiring (a program of tools/ is its own wiring)."""
    defined, calls = {}, {}
    for d in sorted(os.listdir(root)):
        top = os.path.join(root, d)
        if d in ('tests', 'build') or d.startswith('.') or not os.path.isdir(top):
            continue
        for path in source_files(top):
            rel = os.path.relpath(path, root)
            if is_test_code(rel):
                continue
            text = open(path, encoding='utf-8', errors='replace').read()
            defs = INSTALL_DEF.findall(text)
            for name in defs:
                defined[name] = rel
            for m in SEAM_FILL.finditer(text):
                if d == seam_owner(m.group(1)) or defs or rel == WIRING:
                    continue
                line = text.count('\n', 0, m.start()) + 1
                errors.append(f'{rel}:{line}: {m.group(1)} filled outside an install function '
                              f'(*_install_services, called by {WIRING})')
            if d == 'tools':
                continue
            for m in INSTALL_CALL.finditer(text):
                calls.setdefault(m.group(1), []).append(rel)
    for name, rel in sorted(defined.items()):
        where = calls.get(name, [])
        if name == 'text_install_services':
            where = [w for w in where if w.split(os.sep)[0] != 'text']  # the text layer's own set-up
        if where != [WIRING]:
            errors.append(f'{rel}: {name} is called from {", ".join(where) or "nowhere"}; '
                          f'the wiring ({WIRING}) calls it, once')


# Modules at the top that nothing else includes, tests of other modules neither.
TOP = ('setup',)


def check_top(root, errors):
    for d in sorted(os.listdir(root)):
        top = os.path.join(root, d)
        if d in TOP or d.startswith('.') or d == 'build' or not os.path.isdir(top):
            continue
        for path in source_files(top):
            for line, inc in includes(path):
                if inc.split('/', 1)[0] in TOP:
                    errors.append(f'{os.path.relpath(path, root)}:{line}: #include "{inc}": nothing includes '
                                  f'{inc.split("/", 1)[0]}/')


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    errors, notes = [], []
    for module in TIERED:
        check_tiers(root, module, errors, notes)
    check_public(root, 'vm', errors)
    if os.path.isfile(os.path.join(root, 'dbc', 'README.md')):
        check_public(root, 'dbc', errors)
    check_layers(root, errors)
    check_modules(root, errors)
    check_driver_linked(root, errors)
    check_sql_layers(root, errors)
    check_top(root, errors)
    check_seam_tables(root, errors)
    check_seam_rows(root, errors)
    check_install(root, errors)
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
