#!/usr/bin/env python3
"""The end-to-end scripts' check: only a bool passes or fails, so a condition given the wrong way
round, or a list or picture standing for one, stops the run instead of passing unseen."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_window import Failure, check  # noqa: E402


class Check(unittest.TestCase):
    def test_a_true_condition_passes_and_a_false_one_fails(self):
        check(True, "holds")
        with self.assertRaisesRegex(Failure, "does not hold"):
            check(False, "does not hold")

    def test_anything_but_a_bool_and_a_text_is_refused(self):
        for condition, what in [("the launcher is installed", False), ("the launcher is installed", True),
                                ([1], "a non-empty list"), ([], "an empty list"), (None, "nothing"),
                                (1, "a number"), (True, None)]:
            with self.subTest(condition=condition, what=what), self.assertRaises(TypeError):
                check(condition, what)


if __name__ == "__main__":
    unittest.main()
