#!/usr/bin/python3
"""Runs a command with its standard error on a new pseudo-terminal.

Run: pty_run.py OUTPUT_FILE COMMAND [ARG]... Standard input and standard
output stay this script's; what the command wrote to the terminal goes to
OUTPUT_FILE once it has ended. The exit code is the command's.
"""

import os
import pty
import subprocess
import sys


def main():
    output_path, command = sys.argv[1], sys.argv[2:]
    controller, terminal = pty.openpty()
    process = subprocess.Popen(command, stderr=terminal)
    os.close(terminal)
    shown = bytearray()
    while True:
        try:
            data = os.read(controller, 65536)
        except OSError:  # EIO once the command and its terminal are gone
            break
        if not data:
            break
        shown += data
    code = process.wait()
    os.close(controller)
    with open(output_path, "wb") as f:
        f.write(shown)
    return code


if __name__ == "__main__":
    sys.exit(main())
