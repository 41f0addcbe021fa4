"""Shared set-up of the package's tests: the package of this source tree, and ctest's skip code."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "python"))


def pytest_sessionfinish(session, exitstatus):
    # Everything skipped (no display, outside scripts/test) is reported to ctest as skipped.
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if exitstatus == 0 and reporter is not None and reporter.stats.get("skipped") and \
            not reporter.stats.get("passed"):
        session.exitstatus = 77
