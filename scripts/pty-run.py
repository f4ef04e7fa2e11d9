"""Runs a command with its standard error on a pseudo-terminal of a given
width and writes what the command drew there to standard output; the
command's exit status and the seconds it ran go to standard error as
"status N seconds S". Standard output of the command is passed through to a
file given with --stdout (default: discarded).

usage: pty-run.py COLUMNS [--stdout FILE] -- COMMAND [ARGS...]
"""
import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios
import time


def main():
    args = sys.argv[1:]
    columns = int(args.pop(0))
    stdout_path = os.devnull
    if args[0] == "--stdout":
        stdout_path = args[1]
        args = args[2:]
    if args[0] == "--":
        args = args[1:]
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    started = time.monotonic()
    with open(stdout_path, "wb") as out:
        child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=slave)
    os.close(slave)
    drawn = b""
    while True:
        try:
            more = os.read(master, 65536)
        except OSError:  # EIO once the child has closed the terminal
            break
        if not more:
            break
        drawn += more
    status = child.wait()
    seconds = time.monotonic() - started
    os.close(master)
    sys.stdout.buffer.write(drawn)
    sys.stderr.write("status %d seconds %.3f\n" % (status, seconds))


if __name__ == "__main__":
    main()
