#!/usr/bin/env python3
"""Drops the given files (directories walked) from the page cache.

Usage: drop_page_cache.py <path>...

A program that was just linked sits in the page cache as the linker wrote it, in small pages;
one that was installed and read back, like the system's own libraries, comes in through
readahead in large folios and maps with far fewer faults (some 20 ms of the client's start on
a 6.x kernel). The start-up benchmarks drop their programs' files before the warm-up run, so
the client and its baseline are both read the way an installed program is.
"""

import os
import sys


def drop_page_cache(paths):
    for path in paths:
        files = [path]
        if os.path.isdir(path):
            files = [os.path.join(root, name) for root, _, names in os.walk(path) for name in names]
        for name in files:
            if os.path.islink(name) or not os.path.isfile(name):
                continue
            fd = os.open(name, os.O_RDONLY)
            try:
                os.fdatasync(fd)  # dirty pages stay in the cache
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


if __name__ == "__main__":
    drop_page_cache(sys.argv[1:])
