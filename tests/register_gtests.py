#!/usr/bin/env python3
# Lists the tests of a module's test program (all its test files linked into one) and writes the
# ctest file that registers them: each test a ctest test of its own name in a process of its
# own, as gtest_discover_tests names them; a file run whole (NTV_RUN_WHOLE, or a further run of
# a file's tests such as the VM's traced runs, with an environment of its own) as one test over
# that file's tests in their order.
#   register_gtests.py <program> <spec.json> <ctest file> <working directory>
import json
import os
import re
import subprocess
import sys
import tempfile


def guard(text):
    n = 1
    while "]" + "=" * n + "]" in text:
        n += 1
    return "[" + "=" * n + "[" + text + "]" + "=" * n + "]"


def main():
    program, spec_path, out_path, workdir = sys.argv[1:5]
    with open(spec_path) as f:
        spec = json.load(f)
    with tempfile.TemporaryDirectory() as tmp:
        listing = os.path.join(tmp, "tests.json")
        run = subprocess.run([program, "--gtest_list_tests", "--gtest_output=json:" + listing],
                             cwd=workdir, capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            sys.exit("cannot list the tests of %s (%d):\n%s%s" % (program, run.returncode, run.stdout, run.stderr))
        with open(listing) as f:
            listed = json.load(f)
    # The file of each test, by its raw name.
    file_of = {}
    for suite in listed["testsuites"]:
        for t in suite["testsuite"]:
            file_of[suite["name"] + "." + t["name"]] = os.path.splitext(os.path.basename(t.get("file", "")))[0]

    env = ["USE_LOGFILE=1"]
    lines = []
    by_file = {}

    # A skipped test marks its own ctest test skipped; in a whole-file run it must not hide the others.
    def props(name, file, test_env=env, single=True):
        p = ["WORKING_DIRECTORY", guard(workdir), "ENVIRONMENT", guard(";".join(test_env))]
        if single:
            p += ["SKIP_REGULAR_EXPRESSION", guard(r"\[  SKIPPED \]")]
        if file in spec["pg"]:
            p += ["FIXTURES_REQUIRED", "pg_cluster"]
        lines.append("set_tests_properties(%s PROPERTIES %s)" % (guard(name), " ".join(p)))

    # The text listing, read as gtest_discover_tests reads it, so that the names stay the same.
    suite = pretty_suite = template = None
    for line in run.stdout.splitlines():
        if not line.strip() or "gtest_main.cc" in line:
            continue
        if not line.startswith("  "):
            suite = re.sub(r"\.( *#.*)?$", "", line)
            if "#" in line:
                pretty_suite = re.sub(r"/.*", "", line)
                type_param = re.sub(r".*/[0-9]+[ .#]+TypeParam = (.*)", r"\1", line)
                template = "{suite}.{test}<" + type_param.replace("{", "{{").replace("}", "}}") + ">"
            else:
                pretty_suite = suite
                template = "{suite}.{test}"
            pretty_suite = re.sub(r"^DISABLED_", "", pretty_suite)
            continue
        test = line.strip()
        if "#" in test:
            pretty_test = re.sub(r"/[0-9]+[ #]+GetParam\(\) = ", "/", test)
        else:
            pretty_test = re.sub(r" +#.*", "", test)
        pretty_test = re.sub(r"^DISABLED_", "", pretty_test)
        test = re.sub(r" +#.*", "", test)
        full = suite + "." + test
        file = file_of.get(full, "")
        by_file.setdefault(file, []).append(full)
        if file in spec["whole"]:
            continue
        name = template.format(suite=pretty_suite, test=pretty_test)
        lines.append("add_test(%s %s %s --gtest_also_run_disabled_tests)"
                     % (guard(name), guard(program), guard("--gtest_filter=" + full)))
        if suite.startswith("DISABLED_") or test.startswith("DISABLED_"):
            lines.append("set_tests_properties(%s PROPERTIES DISABLED TRUE)" % guard(name))
        props(name, file)

    # Whole-file runs: the file's tests in one process, in their order.
    runs = [{"name": spec["module"] + "_" + f, "file": f} for f in spec["whole"]] + spec["runs"]
    for r in runs:
        tests = by_file.get(r["file"])
        if not tests:
            sys.exit("%s: no tests of %s for %s" % (program, r["file"], r["name"]))
        flt = ":".join(tests)
        if r.get("exclude"):
            flt += "-" + r["exclude"]
        lines.append("add_test(%s %s %s)" % (guard(r["name"]), guard(program), guard("--gtest_filter=" + flt)))
        props(r["name"], r["file"], r.get("env", env), single=False)

    with open(out_path + ".new", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(out_path + ".new", out_path)


main()
