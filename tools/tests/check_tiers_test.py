#!/usr/bin/env python3
# tools/check_tiers.py on small scratch trees: an include that runs back up a module's tiers, an
# inner header of vm/ or dbc/ included by another module, a database layer including more of the
# driver than its contract, a nested module including its parent, a seam member without its row
# (vm/'s and dbc/'s structures), a seam filled outside an install function, a row-source module of
# the drivers reaching the shell's layers and an SQL layer reaching one above its own each fail it;
# the tree in order passes.
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check_tiers.py')

ARCH = """# Architecture

| module | library | what it owns | may call | may include |
|---|---|---|---|---|
| `vm/` | `vm` | the machine | nothing | — |
| `ui/` | `ui` | the client | `vm` | `vm` |

#### `vm_ui`

| member | filled by | default |
|---|---|---|
| `send_message` | ui | the log |
| `close` | ui | nothing |
"""

VM_README = """# vm

```tiers
tier state: vm_state vm_seams
tier machine: vm_loader
tier shell: vsh vm
public: vm.h vm_seams.h
```
"""

SEAMS = """#pragma once
struct VmUi {
  void (*send_message)(int pid, int severity, const char *text);  // the door
  void (*close)();
};
extern VmUi vm_ui;
"""


DRIVER_README = """# driver

```tiers
tier contract: contract
tier framework: dbms dbs
tier roads: qs qdb
tier layers: lite/lite
family contract: dbms.h dbs_server.h
```
"""

DBC_README = """# dbc

```tiers
tier layer: dbc vdb
public: vdb.h
```
"""

# driver/ and dbc/ in order: a contract, the framework over it, a road over both, a layer that
# includes the contract alone; dbc/ with its face and an inner header.
DRIVER_TREE = {
    'driver/README.md': DRIVER_README,
    'driver/dbs_server.h': '#pragma once\n',
    'driver/dbms.h': '#include "driver/dbs_server.h"\n',
    'driver/dbs_road.h': '#include "driver/dbs_server.h"\n',
    'driver/dbs_request.cpp': '#include "driver/dbs_road.h"\n#include "driver/dbms.h"\n',
    'driver/qs_query.h': '#include "driver/dbs_road.h"\n',
    'driver/qs_road.cpp': '#include "driver/qs_query.h"\n',
    'driver/lite/lite_layer.cpp': '#include <sqlite3.h>\n#include "driver/dbms.h"\n#include "driver/lite/lite_int.h"\n',
    'driver/lite/lite_int.h': '#include "driver/dbms.h"\n',
    'driver/lite/tests/lite_test.cpp': '#include "driver/qs_query.h"\n',
    'dbc/README.md': DBC_README,
    'dbc/vdb.h': '#include "dbc/vdb_int.h"\n',
    'dbc/vdb_int.h': '#pragma once\n',
}

# dbc/'s seams: one structure for the shell, filled by the wiring, with its table.
DBC_SEAMS = """#pragma once
struct DbcShell {
  bool (*server_death)();
};
extern DbcShell dbc_shell;
"""
DBC_SEAM_TABLE = """
#### `dbc_shell`

| member | filled by | default |
|---|---|---|
| `server_death` | the wiring | the layer's own |
"""


class CheckTiers(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp(prefix='check_tiers_')
        self.addCleanup(subprocess.run, ['rm', '-rf', root])
        base = {'docs/ARCHITECTURE.md': ARCH, 'vm/README.md': VM_README, 'vm/vm_seams.h': SEAMS,
                'vm/vm_state.h': '#pragma once\n', 'vm/vm_loader.h': '#include "vm/vm_state.h"\n',
                'vm/vsh_exit.cpp': '#include "vm/vm_loader.h"\n', 'vm/vm.h': '#include "vm/vm_loader.h"\n',
                'ui/ds.cpp': '#include "vm/vm.h"\n#include "vm/vm_seams.h"\n',
                'ui/ui_install.cpp': 'void ui_install_services() {\n  vm_ui.close = ds_close;\n}\n',
                'shell/vsh_wiring.cpp': 'void vsh_wire_services() {\n  ui_install_services();\n}\n'}
        base.update(files)
        for rel, text in base.items():
            if text is None:
                continue
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        return root

    def run_checker(self, root):
        r = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return r.returncode, r.stdout

    def test_tree_in_order_passes(self):
        code, out = self.run_checker(self.tree({}))
        self.assertEqual(code, 0, out)

    def test_include_back_up_fails(self):
        code, out = self.run_checker(self.tree({'vm/vm_loader.cpp': '#include "vm/vsh_exit.h"\n'}))
        self.assertEqual(code, 1)
        self.assertIn('vm/vm_loader.cpp:1: #include "vm/vsh_exit.h": vm_loader (machine) includes vsh', out)

    def test_pending_crossing_passes_and_is_counted(self):
        readme = VM_README.replace('public:', 'pending vm_loader -> vsh\npublic:')
        code, out = self.run_checker(self.tree({'vm/README.md': readme,
                                                'vm/vm_loader.cpp': '#include "vm/vsh_exit.h"\n'}))
        self.assertEqual(code, 0, out)
        self.assertIn('1 pending upward crossings left in vm/README.md', out)

    def test_inner_header_from_another_module_fails(self):
        code, out = self.run_checker(self.tree({'ui/ds.cpp': '#include "vm/vm_loader.h"\n'}))
        self.assertEqual(code, 1)
        self.assertIn('ui/ds.cpp:1: #include "vm/vm_loader.h": outside vm/ only its public headers', out)
        # Another module's tests may include the inner headers.
        code, out = self.run_checker(self.tree({'ui/tests/ds_test.cpp': '#include "vm/vm_loader.h"\n'}))
        self.assertEqual(code, 0, out)

    def test_nested_module_is_checked_against_its_own_row(self):
        arch = ARCH.replace("| `ui/` | `ui` | the client | `vm` | `vm` |\n",
                            "| `ui/` | `ui` | the client | `vm` | `vm`, `ui/core` |\n"
                            "| `ui/core/` | `uicore` | the client's base | nothing | — |\n")
        files = {'docs/ARCHITECTURE.md': arch, 'ui/core/text.h': '#pragma once\n',
                 'ui/core/text.cpp': '#include "ui/core/text.h"\n', 'ui/menu.cpp': '#include "ui/core/text.h"\n'}
        code, out = self.run_checker(self.tree(files))
        self.assertEqual(code, 0, out)
        files['ui/core/up.cpp'] = '#include "ui/ds.h"\n'
        code, out = self.run_checker(self.tree(files))
        self.assertEqual(code, 1)
        self.assertIn('ui/core/up.cpp:1: #include "ui/ds.h": ui/core/ may not include ui/', out)

    def test_engine_module_of_the_drivers_reaching_the_shell_fails(self):
        # Even a module table that lets it: the row-source modules never include dbc/, vm/ or
        # sql/net/, nor link their libraries; their tests may.
        arch = ARCH.replace("| `ui/` | `ui` | the client | `vm` | `vm` |\n",
                            "| `ui/` | `ui` | the client | `vm` | `vm` |\n"
                            "| `sql/rsexpr/` | `sqlrsexpr` | row sources | `vm` | `vm`, `dbc`, `sql/net` |\n")
        files = {'docs/ARCHITECTURE.md': arch,
                 'sql/rsexpr/rs.cpp': '#include "vm/vm.h"\n#include "sql/net/client.h"\n',
                 'sql/rsexpr/tests/rs_test.cpp': '#include "dbc/vdb.h"\n',
                 'sql/rsexpr/CMakeLists.txt': 'target_link_libraries(sqlrsexpr PUBLIC sqlcore dbc base)\n'}
        code, out = self.run_checker(self.tree(files))
        self.assertEqual(code, 1)
        self.assertIn('sql/rsexpr/rs.cpp:1: #include "vm/vm.h": sql/rsexpr/ is linked by the drivers', out)
        self.assertIn('sql/rsexpr/rs.cpp:2: #include "sql/net/client.h"', out)
        self.assertIn('sql/rsexpr/CMakeLists.txt:1: links dbc', out)
        self.assertNotIn('rs_test.cpp', out)

    def test_sql_layer_reaching_a_layer_above_fails(self):
        # Even a module table that lets it: the validated tree never includes or links the parser
        # or the statement layer; it may include the layers below; its tests may include any.
        arch = ARCH.replace("| `ui/` | `ui` | the client | `vm` | `vm` |\n",
                            "| `ui/` | `ui` | the client | `vm` | `vm` |\n"
                            "| `sql/vt/` | `sqlvt` | validated tree | all | `sql/rs`, `sql/parse`, `sql/stmt` |\n")
        files = {'docs/ARCHITECTURE.md': arch,
                 'sql/vt/node.cpp': '#include "sql/rs/hints.h"\n#include "sql/parse/scanner.h"\n',
                 'sql/vt/tests/node_test.cpp': '#include "sql/stmt/statement.h"\n',
                 'sql/vt/CMakeLists.txt': 'target_link_libraries(sqlvt PUBLIC sqlrs sqlstmt base)\n'}
        code, out = self.run_checker(self.tree(files))
        self.assertEqual(code, 1)
        self.assertIn('sql/vt/node.cpp:2: #include "sql/parse/scanner.h": sql/vt/ stands below sql/parse/', out)
        self.assertNotIn('below sql/rs/', out)
        self.assertIn('sql/vt/CMakeLists.txt:1: links sqlstmt', out)
        self.assertNotIn('node_test.cpp', out)

    def test_seam_member_without_row_fails(self):
        seams = SEAMS.replace('  void (*close)();\n', '  void (*close)();\n  void (*poll_input)();\n')
        code, out = self.run_checker(self.tree({'vm/vm_seams.h': seams}))
        self.assertEqual(code, 1)
        self.assertIn('table of `vm_ui`: no row for poll_input', out)
        code, out = self.run_checker(self.tree({'docs/ARCHITECTURE.md': ARCH + '| `gone` | ui | - |\n'}))
        self.assertEqual(code, 1)
        self.assertIn('rows of no member: gone', out)

    def test_seam_filled_outside_the_wiring_fails(self):
        code, out = self.run_checker(self.tree({'ui/ds.cpp': 'void attach() {\n  vm_ui.poll_input = poll;\n}\n'}))
        self.assertEqual(code, 1)
        self.assertIn('ui/ds.cpp:2: vm_ui filled outside an install function', out)
        code, out = self.run_checker(self.tree({'ui/ds.cpp': 'void again() { ui_install_services(); }\n'}))
        self.assertEqual(code, 1)
        self.assertIn('ui_install_services is called from shell/vsh_wiring.cpp, ui/ds.cpp', out)

    def test_dbc_seams_are_checked_member_by_member_and_filled_by_the_wiring(self):
        wiring = 'void vsh_wire_services() {\n  ui_install_services();\n  dbc_shell.server_death = ended;\n}\n'
        files = {'dbc/dbc_seams.h': DBC_SEAMS, 'docs/ARCHITECTURE.md': ARCH + DBC_SEAM_TABLE,
                 'shell/vsh_wiring.cpp': wiring}
        code, out = self.run_checker(self.tree(files))
        self.assertEqual(code, 0, out)
        code, out = self.run_checker(self.tree(dict(files, **{'docs/ARCHITECTURE.md': ARCH})))
        self.assertEqual(code, 1)
        self.assertIn('no table for `dbc_shell` (dbc/dbc_seams.h)', out)
        seams = DBC_SEAMS.replace('  bool (*server_death)();\n', '  bool (*server_death)();\n  void (*ended)();\n')
        code, out = self.run_checker(self.tree(dict(files, **{'dbc/dbc_seams.h': seams})))
        self.assertEqual(code, 1)
        self.assertIn('table of `dbc_shell`: no row for ended', out)
        code, out = self.run_checker(self.tree(dict(files, **{'shell/vsh_startup.cpp': 'void start() {\n  dbc_shell.server_death = ended;\n}\n'})))
        self.assertEqual(code, 1)
        self.assertIn('shell/vsh_startup.cpp:2: dbc_shell filled outside an install function', out)
        # The layer sets its own defaults.
        code, out = self.run_checker(self.tree(dict(files, **{'dbc/dbc_seams.cpp': 'void reset() {\n  dbc_shell.server_death = none;\n}\n'})))
        self.assertEqual(code, 0, out)

    def test_driver_and_dbc_in_order_pass(self):
        code, out = self.run_checker(self.tree(DRIVER_TREE))
        self.assertEqual(code, 0, out)

    def test_framework_including_a_road_fails(self):
        files = dict(DRIVER_TREE, **{'driver/dbs_session.cpp': '#include "driver/qs_query.h"\n'})
        code, out = self.run_checker(self.tree(files))
        self.assertEqual(code, 1)
        self.assertIn('driver/dbs_session.cpp:1: #include "driver/qs_query.h": dbs (framework) includes qs '
                      'of the higher tier roads', out)
        files = dict(DRIVER_TREE, **{'driver/dbs_server.h': '#include "driver/dbs_road.h"\n'})
        code, out = self.run_checker(self.tree(files))
        self.assertEqual(code, 1)
        self.assertIn('contract (contract) includes dbs of the higher tier framework', out)

    def test_layer_including_more_than_its_contract_fails(self):
        files = dict(DRIVER_TREE, **{'driver/lite/lite_stmt.cpp': '#include "driver/dbms.h"\n#include "driver/dbs_server.h"\n'})
        code, out = self.run_checker(self.tree(files))
        self.assertEqual(code, 1)
        self.assertIn('driver/lite/lite_stmt.cpp:2: #include "driver/dbs_server.h": a database layer includes of '
                      'the tree only driver/dbms.h', out)
        files = dict(DRIVER_TREE, **{'driver/lite/lite_stmt.cpp': '#include "vm/vm.h"\n'})
        code, out = self.run_checker(self.tree(files))
        self.assertEqual(code, 1)
        self.assertIn('driver/lite/lite_stmt.cpp:1: #include "vm/vm.h": a database layer', out)

    def test_inner_header_of_dbc_from_another_module_fails(self):
        files = dict(DRIVER_TREE, **{'ui/db.cpp': '#include "dbc/vdb_int.h"\n'})
        code, out = self.run_checker(self.tree(files))
        self.assertEqual(code, 1)
        self.assertIn('ui/db.cpp:1: #include "dbc/vdb_int.h": outside dbc/ only its public headers (vdb.h)', out)
        files = dict(DRIVER_TREE, **{'ui/db.cpp': '#include "dbc/vdb.h"\n'})
        code, out = self.run_checker(self.tree(files))
        self.assertNotIn('only its public headers', out)


if __name__ == '__main__':
    unittest.main()
