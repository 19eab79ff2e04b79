# Lists the end-to-end tests for CTest, one `module.Class.test` a line:
# every test in this folder's *_test.py files, bar those of a class whose
# sound server (its `server` attribute) is not among the installed ones.
#   python3 list_tests.py pulseaudio,pipewire
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def tests_in(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from tests_in(item)
        else:
            yield item


def main():
    servers = set(sys.argv[1].split(",")) if len(sys.argv) > 1 else set()
    suite = unittest.TestLoader().discover(HERE, pattern="*_test.py", top_level_dir=HERE)
    for test in tests_in(suite):
        # A module that fails to import comes back as a test that reports it.
        if isinstance(test, unittest.loader._FailedTest):
            sys.exit("cannot list %s: %s" % (test.id(), test._exception))
        server = getattr(type(test), "server", None)
        if server is None or server in servers:
            print(test.id())


if __name__ == "__main__":
    main()
