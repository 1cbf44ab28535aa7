#!/usr/bin/env python3
"""The other end of the port the Windows port tests open: a pseudo-terminal
whose slave Wine links as a COM port. Prints "PORT <slave path>" once ready,
then sends back every byte it receives, until stdin closes (the test script
holds it open)."""
import os, pty, select, sys, termios, tty

master, slave = pty.openpty()
tty.setraw(master)
tty.setraw(slave)
print("PORT", os.ttyname(slave), flush=True)
while True:
    r, _, _ = select.select([master, sys.stdin], [], [])
    if sys.stdin in r and not os.read(sys.stdin.fileno(), 1):
        break
    if master in r:
        try:
            data = os.read(master, 4096)
        except OSError:
            continue  # no opener on the slave side right now
        os.write(master, data)
