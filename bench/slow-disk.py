#!/usr/bin/python3
# A read-only mirror of a folder on which every read first sleeps: a slow disk (a network share, a disc that spins
# up) for the benchmarks. Listing and looking at files stay fast, so a library walk is not slowed, only probes.
# Usage: bench/slow-disk.py MOUNTPOINT -o source=FOLDER,delay=SECONDS [-f]
import errno
import os
import time

import fuse

fuse.fuse_python_api = (0, 2)


class SlowMirror(fuse.Fuse):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.source = "/"
        self.delay = "0.005"

    def _real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path):
        try:
            return os.lstat(self._real(path))
        except OSError as error:
            return -error.errno

    def readdir(self, path, offset):
        for name in [".", ".."] + os.listdir(self._real(path)):
            yield fuse.Direntry(name)

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            return -errno.EROFS
        return 0

    def read(self, path, size, offset):
        time.sleep(self.seconds)
        with open(self._real(path), "rb") as file:
            file.seek(offset)
            return file.read(size)


def main():
    server = SlowMirror(usage="slow-disk.py MOUNTPOINT -o source=FOLDER,delay=SECONDS", dash_s_do="setsingle")
    server.parser.add_option(mountopt="source", metavar="FOLDER", help="the folder to mirror")
    server.parser.add_option(mountopt="delay", metavar="SECONDS", help="sleep before every read")
    server.parse(values=server, errex=1)
    server.source = os.path.abspath(server.source)
    server.seconds = float(server.delay)
    server.multithreaded = True
    server.main()


if __name__ == "__main__":
    main()
