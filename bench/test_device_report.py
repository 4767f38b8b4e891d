#!/usr/bin/env python3
"""Checks bench/device-report: its parsers on small fixtures, and one quick
run on a five-frame demo with the real tool and benchmark programs, so that a
change of their output cannot leave the report silently empty.

Usage: test_device_report.py TOOL BUILD_DIR
"""

import os
import subprocess
import sys
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "device-report")


def load_script():
    # The script has no .py suffix, so it is run into a module of its own.
    module = types.ModuleType("device_report")
    module.__file__ = SCRIPT
    with open(SCRIPT, encoding="utf-8") as source:
        exec(compile(source.read(), SCRIPT, "exec"), module.__dict__)
    return module


dr = load_script()
TOOL = BUILD_DIR = None


class Parsing(unittest.TestCase):
    def test_timedemo_output(self):
        text = ("frame times: median 8.267 ms, fastest 7.273 ms, slowest 26.171 ms\n"
                "state at the end: 14.3 22.1 ...\n150 frames 1.269615 seconds 118.15 fps\n")
        self.assertEqual(dr.parse_timedemo(text), {"median": 8.267, "slowest": 26.171})
        self.assertIsNone(dr.parse_timedemo("150 frames 1.2 seconds 118 fps\n"))
        self.assertIsNone(dr.parse_timedemo(""))

    def test_benchmark_report(self):
        text = """{"benchmarks": [
          {"name": "query/across/real_time", "run_type": "iteration", "real_time": 23.7,
           "time_unit": "ms", "query_us": 6.7, "queries": 769},
          {"name": "upload/level5/iterations:12/manual_time", "real_time": 21000000,
           "time_unit": "ns", "upload_ms": 20.6},
          {"name": "query/across/real_time_mean", "run_type": "aggregate", "real_time": 1,
           "time_unit": "ms"},
          {"name": "clouds/up/real_time", "error_occurred": true, "real_time": 0,
           "time_unit": "ms"}]}"""
        runs = dr.parse_benchmark_json(text)
        self.assertEqual(sorted(runs), ["query/across", "upload/level5"])
        self.assertAlmostEqual(runs["query/across"]["ms"], 23.7)
        self.assertEqual(runs["query/across"]["query_us"], 6.7)
        self.assertAlmostEqual(runs["upload/level5"]["ms"], 21.0)
        self.assertEqual(dr.parse_benchmark_json("not json"), {})

    def test_core_lists(self):
        for text, cores in (("12-13", [12, 13]), ("0,2,4", [0, 2, 4]), ("3", [3]),
                            ("0-1, 8", [0, 1, 8])):
            self.assertEqual(dr.parse_cores(text), cores, text)
        for text in ("13-12", "a-b", "1,,2", ""):
            with self.assertRaises(ValueError, msg=text):
                dr.parse_cores(text)

    def test_thread_counts_are_capped_at_the_cores(self):
        self.assertEqual(dr.thread_counts("1 2 8", 2), [1, 2])
        self.assertEqual(dr.thread_counts("1 2 8", 15), [1, 2, 8])
        with self.assertRaises(ValueError):
            dr.thread_counts("1 0", 4)

    def test_figures_and_goals(self):
        f = dr.Figure([0.9, None, 0.7, 0.8])
        self.assertEqual(f.text(2), "0.80 [0.70-0.90]")
        self.assertEqual(dr.Figure([]).text(2), "-")
        self.assertEqual(dr.Goal("<=", 0.8).verdict(0.8), "met")
        self.assertEqual(dr.Goal("<=", 0.8).verdict(0.81), "NOT MET")
        self.assertEqual(dr.Goal(">=", 4).verdict(3.9), "NOT MET")
        self.assertEqual(dr.Goal(">=", 4).verdict(None), "no figure")
        self.assertEqual(dr.Goal().verdict(1.0), "")
        self.assertEqual(dr.ratios([2.0, None, 3.0], [4.0, 1.0, 0.0]), [0.5, None, None])

    def test_trace_patches(self):
        with tempfile.NamedTemporaryFile("w", suffix=".trace", delete=False) as f:
            f.write("0\t10\t30\t2.2\t3.6\t0\t0\t5\t418\n1\t10\t30\t2.2\t3.6\t0\t0\t5\t2\n")
        try:
            self.assertEqual(dr.trace_patches(f.name), 420)
        finally:
            os.unlink(f.name)
        self.assertIsNone(dr.trace_patches("/nonexistent/trace"))


class QuickRun(unittest.TestCase):
    def test_every_section_gives_figures(self):
        with tempfile.TemporaryDirectory() as work:
            demo = os.path.join(work, "tiny.demo")
            with open(demo, "w") as f:
                f.write("quillmoor-demo 1\nterrain example\ncamera 6 24 -0.785398185 -0.1\n"
                        "5 0 0 17\n")
            run = subprocess.run(
                [sys.executable, SCRIPT, "--quick", "--strict", "-t", "1", "-d", demo,
                 "--bench-base", BUILD_DIR, "--bench-new", BUILD_DIR, TOOL, TOOL],
                capture_output=True, text=True, timeout=240)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout.count("all identical"), 2, run.stdout)  # traces, pictures
        for words in ("tiny 1 thr (", "clouds/centre", "cycles per triangle",
                      "upload 1 thr", "flight 1 thr mean"):
            self.assertIn(words, run.stdout)

    def test_bad_arguments_are_refused_with_a_reason(self):
        for args, words in ((["/nonexistent/tool"], "not an executable"),
                            (["-c", "9-1", TOOL], "runs backwards"),
                            (["-s", "sky,nonsense", TOOL], "unknown section 'nonsense'"),
                            (["-d", "/nonexistent.demo", TOOL], "is not a file")):
            run = subprocess.run([sys.executable, SCRIPT] + args, capture_output=True, text=True)
            self.assertEqual(run.returncode, 2, args)
            self.assertIn(words, run.stderr, args)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: test_device_report.py TOOL BUILD_DIR")
    TOOL, BUILD_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
