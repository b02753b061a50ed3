#!/usr/bin/env python3
"""Says whether this host can execute 32-bit x86 code, as Wine needs for the Windows program.

Writes the smallest static i386 Linux program that asks the kernel what machine it runs on, and
runs it. Exits 0 where it ran on the x86-64 kernel itself; otherwise exits 1 and prints the reason
on one line. Some kernels run without ia32 emulation (booted with ia32_emulation=off, and several
VM and container platforms): there exec fails. Where binfmt_misc hands 32-bit programs to a
user-mode emulator such as qemu-i386, the program runs but is told "i686"; Wine does not start
under such an emulator (it cannot map its shared user data), so that counts as cannot too.
"""

import os
import signal
import struct
import subprocess
import sys
import tempfile

LOAD_ADDRESS = 0x08048000
ELF_HEADER_SIZE = 52
PROGRAM_HEADER_SIZE = 32
NOT_NATIVE = 3
CODE = bytes.fromhex(
    "81ec90010000"  # sub esp, 400: room for struct new_utsname (6 fields of 65 bytes)
    "89e3"  # mov ebx, esp
    "b87a000000"  # mov eax, 122 (newuname)
    "cd80"  # int 0x80
    "81bc24040100007838365f"  # cmp dword [esp + 260], "x86_": the machine field
    "7504"  # jne not_native
    "31db"  # xor ebx, ebx: status 0
    "eb05"  # jmp exit
    "bb03000000"  # not_native: mov ebx, NOT_NATIVE
    "b801000000"  # exit: mov eax, 1 (exit)
    "cd80")  # int 0x80


def tiny_i386_program():
    size = ELF_HEADER_SIZE + PROGRAM_HEADER_SIZE + len(CODE)
    ident = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)  # 32-bit, little-endian, version 1
    header = ident + struct.pack(
        "<HHIIIIIHHHHHH",
        2, 3, 1,  # executable, i386, version
        LOAD_ADDRESS + ELF_HEADER_SIZE + PROGRAM_HEADER_SIZE,  # entry: the code
        ELF_HEADER_SIZE, 0, 0,  # program headers follow; no sections
        ELF_HEADER_SIZE, PROGRAM_HEADER_SIZE, 1, 0, 0, 0)
    load = struct.pack("<IIIIIIII", 1, 0, LOAD_ADDRESS, LOAD_ADDRESS, size, size, 5, 0x1000)
    return header + load + CODE  # one PT_LOAD of the whole file, read and execute


def reason_it_cannot():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "i386-probe")
        with open(path, "wb") as f:
            f.write(tiny_i386_program())
        os.chmod(path, 0o755)
        try:
            status = subprocess.run([path], timeout=10).returncode
        except OSError as error:
            return (f"this host cannot execute 32-bit x86 code ({error.strerror.lower()}; "
                    "the kernel runs without ia32 emulation)")
        except subprocess.TimeoutExpired:
            return "a 32-bit x86 program started but did not end within 10 s"
    if status == NOT_NATIVE:
        return ("this host runs 32-bit x86 code only through a user-mode emulator "
                "(binfmt_misc), under which Wine cannot start")
    if status < 0:
        return f"a 32-bit x86 program was killed by {signal.Signals(-status).name}"
    if status != 0:
        return f"a 32-bit x86 program that exits with 0 ended with {status}"
    return None


if __name__ == "__main__":
    reason = reason_it_cannot()
    if reason:
        print(reason)
        sys.exit(1)
