"""Runs a command with its standard error on a pseudo-terminal of a given
width and writes what the command drew there to standard output; the
command's exit status and the seconds it ran go to standard error as
"status N seconds S". Standard output of the command is passed through to a
file given with --stdout (default: discarded), or with --both goes to the
same terminal, as when a body is fetched to the screen.

usage: pty-run.py COLUMNS [--stdout FILE | --both] -- COMMAND [ARGS...]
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
    both = False
    if args[0] == "--stdout":
        stdout_path = args[1]
        args = args[2:]
    elif args[0] == "--both":
        both = True
        args = args[1:]
    if args[0] == "--":
        args = args[1:]
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    started = time.monotonic()
    with open(stdout_path, "wb") as out:
        child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=slave if both else out,
                                 stderr=slave)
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
