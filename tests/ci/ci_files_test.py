#!/usr/bin/env python3
"""The CI files a lab copies (docs/ci/gitlab-ci.yml, docs/ci/github-workflow.yml):
each parses as YAML and runs dmcheck.exe with options dmcheck knows, read from
`dmcheck --help` as the built program prints it (on dmsim), as a sweep with an
explicit duration that writes a JUnit report and fails the job when a case is
not PASS; and each publishes that report even when the job fails. Run by
ctest (docs.ci_files) with Debian's python3 and python3-yaml, which
tools/dev/deps.sh test installs:

    python3 ci_files_test.py DMSIM
"""

import os
import re
import subprocess
import sys
import unittest

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
CI_DIR = os.path.join(HERE, "..", "..", "docs", "ci")
DMSIM = None  # from the command line


def known_options():
    """Every --option that dmcheck's --help names."""
    result = subprocess.run([DMSIM, "--", "dmcheck", "--help"], capture_output=True, text=True,
                            check=False, timeout=60)
    if result.returncode != 0 or not result.stdout.startswith("usage: dmcheck"):
        raise AssertionError("dmcheck --help on dmsim: exit %d\n%s%s"
                             % (result.returncode, result.stdout, result.stderr))
    return set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)", result.stdout))


def strings(node):
    """Every string in a YAML document, keys aside."""
    if isinstance(node, str):
        yield node
    elif isinstance(node, dict):
        for value in node.values():
            yield from strings(value)
    elif isinstance(node, list):
        for value in node:
            yield from strings(value)


def dmcheck_commands(document):
    """The arguments of every dmcheck.exe command line in a document, after
    joining PowerShell's continued lines (a backtick at the end)."""
    commands = []
    for text in strings(document):
        text = re.sub(r"`\r?\n", " ", text)
        for line in text.splitlines():
            at = line.find("dmcheck.exe")
            if at < 0 or line.lstrip().startswith("#"):
                continue
            rest = line[at + len("dmcheck.exe"):].lstrip("\"'")
            commands.append(rest.split())
    return commands


def load(name):
    with open(os.path.join(CI_DIR, name), encoding="utf-8") as f:
        return yaml.safe_load(f)


def is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


class CiFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.known = known_options()

    def check_command(self, name, document):
        """The one dmcheck command of the file, checked; its --junit file."""
        commands = dmcheck_commands(document)
        self.assertEqual(len(commands), 1, "%s: dmcheck.exe command lines %r" % (name, commands))
        args = commands[0]
        options = [a for a in args if a.startswith("--")]
        unknown = sorted(set(options) - self.known)
        self.assertEqual(unknown, [], "%s uses options dmcheck --help does not name: %s"
                         % (name, " ".join(unknown)))
        for needed in ("--junit", "--require-pass"):
            self.assertIn(needed, options, name)
        self.assertTrue("--sweep" in options or "--modes" in options, "%s runs no sweep" % name)
        # The second argument is the duration: without --duration, a command
        # that starts with an option would run 0 s a case.
        self.assertTrue("--duration" in options or (args and is_number(args[0])),
                        "%s gives no duration: %r" % (name, args))
        junit = args.index("--junit") + 1
        self.assertLess(junit, len(args), name)
        self.assertFalse(args[junit].startswith("--"), name)
        return args[junit]

    def test_gitlab_job_publishes_the_report_it_writes(self):
        document = load("gitlab-ci.yml")
        report = self.check_command("gitlab-ci.yml", document)
        jobs = {k: v for k, v in document.items() if isinstance(v, dict)}
        templates = [k for k, v in jobs.items() if dmcheck_commands(v.get("script", []))]
        self.assertEqual(len(templates), 1)
        artifacts = jobs[templates[0]]["artifacts"]
        self.assertEqual(artifacts["reports"]["junit"], report)
        self.assertEqual(artifacts["when"], "always")
        self.assertIn(report, artifacts["paths"])
        # Jobs that run it on a rig: its own tag, not hidden.
        rigs = [k for k, v in jobs.items() if not k.startswith(".") and v.get("tags")
                and (k == templates[0] or v.get("extends") == templates[0])]
        self.assertTrue(rigs, "no job runs the sweep on a rig's runner")

    def test_github_workflow_publishes_the_report_it_writes(self):
        document = load("github-workflow.yml")
        report = self.check_command("github-workflow.yml", document)
        (job,) = document["jobs"].values()
        self.assertIn("self-hosted", job["runs-on"])
        self.assertIn("Windows", job["runs-on"])
        steps = job["steps"]
        sweep = [i for i, s in enumerate(steps) if dmcheck_commands(s)]
        self.assertEqual(len(sweep), 1)
        after = steps[sweep[0] + 1:]
        uploads = [s for s in after if s.get("uses", "").startswith("actions/upload-artifact@")]
        self.assertEqual(len(uploads), 1)
        self.assertEqual(uploads[0].get("if"), "always()")
        self.assertIn(report, uploads[0]["with"]["path"].split())
        summaries = [s for s in after if report in s.get("run", "")
                     and "GITHUB_STEP_SUMMARY" in s["run"]]
        self.assertEqual(len(summaries), 1, "no step sums up the report on the run's page")
        self.assertEqual(summaries[0].get("if"), "always()")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: ci_files_test.py DMSIM")
    DMSIM = sys.argv.pop(1)
    unittest.main()
