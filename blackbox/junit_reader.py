#!/usr/bin/python3
"""Reads a JUnit file the way CI tools do and prints what they would show.

Usage: junit_reader.py FILE. Per suite, prints its count attributes, then the
counts a reader derives from the elements (test cases, those with a failure,
an error or a skipped child), then its properties (name=value), then per
failed case: name, message, text, and per skipped or errored case the same,
as the reader finds them; then per case its failed tries of a rerun
(flakyFailure, rerunFailure, flakyError, rerunError), which the reader does
not model and are read from the case's XML element: the element and case
name, message, type, the stackTrace, system-out and system-err texts.
Exit status 3 when no JUnit reader is installed.
"""
import sys

try:
    from junitparser import Error, Failure, JUnitXml, Skipped, TestSuite
except ImportError:
    sys.exit(3)

RERUN_TAGS = ("flakyFailure", "rerunFailure", "flakyError", "rerunError")

xml = JUnitXml.fromfile(sys.argv[1])
suites = [xml] if isinstance(xml, TestSuite) else list(xml)
for suite in suites:
    print(f"attributes {suite.name} tests={suite.tests} failures={suite.failures} "
          f"errors={suite.errors} skipped={suite.skipped}")
    cases = list(suite)
    kinds = [[type(r) for r in case.result] for case in cases]
    print(f"elements tests={len(cases)} failures={sum(Failure in k for k in kinds)} "
          f"errors={sum(Error in k for k in kinds)} skipped={sum(Skipped in k for k in kinds)}")
    for prop in suite.properties():
        print(f"property {prop.name}={prop.value}")
    for case in cases:
        for result in case.result:
            for kind, word in ((Failure, "failed"), (Error, "error"), (Skipped, "skipped")):
                if isinstance(result, kind):
                    print(f"{word} {case.name}")
                    print(f"message {result.message}")
                    print(f"text {result.text}")
        for element in case._elem:
            if element.tag not in RERUN_TAGS:
                continue
            print(f"{element.tag} {case.name}")
            print(f"message {element.get('message')}")
            print(f"type {element.get('type')}")
            for child in element:
                print(f"{child.tag} {child.text}")
