#!/usr/bin/python3
"""The shipped cpureport.exe, run instruction by instruction in an emulated 32-bit x86 CPU.

Loads the PE file as built (stripped, the bytes a user downloads) at its preferred base, answers
its imports from a recording stub, plays scripted CPUID values, and executes the machine code
from the entry point until it calls ExitProcess. It needs neither Wine, nor a display, nor a host
that can run 32-bit code.

One virtual clock runs through every run, in nanoseconds from the entry: each instruction and
each call takes a little of it, and a blocking call moves it on to when Windows would wake the
thread. The performance counter reads it at 10 MHz, as Windows 10 and later report, or at the
rate of an older system's counter (the ACPI PM timer, the HPET, the time-stamp counter or a
1024th of it). A Sleep(n), n > 0, and a timer without the high-resolution flag wake on the first
clock tick at or after their due time, as Windows' timers do (the tick's length and phase are
the clock's); a high-resolution timer wakes a scripted latency after its due time (up to 10 ms,
as in a virtual machine or on a loaded host), or its creation is refused, as before Windows 10
1803. Where Windows is slow, each call that creates, sets or closes a timer takes a scripted
time (a VM exit, or a round trip to Wine's server); a timer may count a relative due time from
the last tick, and so wake up to a tick early; or SetWaitableTimer may fail. The time-stamp
counter either plays scripted readings (the checks of
the conversion, whatever the clock does) or runs at a scripted rate from the clock: then the
figure must be that rate, rounded half to even, and every wait must last its length, no less and
at most 50 us more, with no busy stretch between two blocking calls longer than the wait allows.
Where a high-resolution timer's lateness and the call that closes it take more than the most a
wait keeps before its end (a tick and a millisecond), the wait may run over by the rest, and the
figure is the rate over the waits as they lasted; the last block must still end within that
much of the wait's end.

Every run, whatever it checks, also stops and fails on: a call to any other import, execution
outside the program's code, an import returning to an unbalanced stack, a write anywhere but the
stack (the program has no writable data of its own), a fault, too many instructions, a wait on a
timer that is not set or not open, or a timer left open at the end.

wsprintfW writes its text as the real function does, by machine code in the process, so every
unit passes the write hook. The report buffer's place and room are read from the entry's
prologue (the `lea` that passes the buffer to its first call, and the registers it saves); a
text that runs past the buffer into the entry's saved registers or return address is a failure,
though the program never reads them again and so would show nothing amiss.

Usage: /usr/bin/python3 emulated_run_test.py cpureport.exe
Each row of the clock table prints the figure it showed, failing or not; run an older exe through
it to see what that one shows.
(Debian's python3-unicorn, -pefile, -capstone)
"""

import dataclasses
import re
import struct
import sys
from dataclasses import dataclass, field
from fractions import Fraction

import pefile
from capstone import CS_ARCH_X86, CS_MODE_32, CS_OP_IMM, CS_OP_MEM, CS_OP_REG, Cs
from capstone import x86_const as cs
from unicorn import UC_ARCH_X86, UC_HOOK_CODE, UC_HOOK_MEM_WRITE, UC_MODE_32, Uc, UcError
from unicorn import UC_PROT_EXEC, UC_PROT_READ, UC_PROT_WRITE
from unicorn import x86_const as x86

PAGE = 0x1000
STACK_BASE, STACK_SIZE = 0x00100000, 0x00100000  # below the image, Windows' default 1 MiB
STUB_BASE, STUB_SLOT = 0x70000000, 16  # one slot of machine code per import
STUB_DATA = 0x70100000  # the stubs' own memory: the text wsprintfW copies out
# wsprintfW's slot: save ESI and EDI, as a Windows function must, copy the text unit by unit
# (rep movsw), restore them, return. The handler loads the copy's registers at COPY_OFFSET.
WSPRINTF_CODE = b"\x56\x57" + b"\xf3\x66\xa5" + b"\x5f\x5e" + b"\xc3"
COPY_OFFSET = 2
WSPRINTF_MAX_UNITS = 1024  # the real function's limit, terminator included
MAX_INSTRUCTIONS = 2_000_000  # a run takes up to about 300,000, most of them reading the clock
WINDOWS_FPU_CONTROL = 0x027F  # what Windows starts a 32-bit thread with: 53-bit precision
JUNK = 0xCCCCCCCC  # what the program finds in registers nobody defined
ENTRY_RETURN = "the entry point's return"  # where the entry would go if it returned

# The virtual clock, in nanoseconds.
MS, US = 1_000_000, 1_000
INSTRUCTION_NS = 1
CALL_NS = 1 * US  # what a call into Windows takes
COUNTER_READ_NS = 4 * US  # what a performance counter read takes: slower than any real one
COUNTER_FREQUENCY = 10_000_000  # what QueryPerformanceFrequency answers on Windows 10 and later
DEFAULT_TICK = 15_625_000  # Windows' default clock tick, 64 a second
LONGEST_TICK = DEFAULT_TICK  # no Windows runs on a longer one
LATE_MAX = 50 * US  # how long after its length a wait may return
HIGH_RESOLUTION_BUSY_MAX = 2 * MS  # the longest busy stretch beside a high-resolution timer
# The most a wait keeps before its end for a high-resolution timer's lateness and the call that
# closes it: a tick and a millisecond. Slower than that, it runs over rather than spin longer.
HIGH_RESOLUTION_KEPT_MAX = LONGEST_TICK + 1 * MS
READS_MAX = 100 * US  # the counter reads and calls between a wait's last block and its end
# Where no timer at all can be had: Sleep to within two of the longest ticks and a millisecond.
NO_TIMER_BUSY_MAX = 2 * LONGEST_TICK + 1 * MS + 100 * US
TIMER_HANDLE_BASE = 0x100  # the first handle value the stubs give out; more go up by 4
SYNCHRONIZE, TIMER_MODIFY_STATE = 0x00100000, 0x0002
CREATE_WAITABLE_TIMER_MANUAL_RESET, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x1, 0x2
INFINITE, WAIT_OBJECT_0 = 0xFFFFFFFF, 0
TIMER_CALLS = ("CreateWaitableTimerExW", "SetWaitableTimer", "CloseHandle")

PROCESS_HANDLE = 0xFFFFFFFF  # GetCurrentProcess' pseudo-handle, (HANDLE)-1
THREAD_HANDLE = 0xFFFFFFFE  # GetCurrentThread's, (HANDLE)-2
REALTIME_PRIORITY_CLASS = 0x100
THREAD_PRIORITY_TIME_CRITICAL = 15
MB_OK = 0
SAMPLE_COUNT, SAMPLE_INTERVAL_MS = 5, 500
CYCLES_PER_MHZ = 2_500_000  # five intervals of 500 ms
REPORT_FORMAT = "%hs at %lu MHz"
CAPTION = "CPU info"

# The imports and the bytes of arguments each pops on return. Windows' functions are stdcall and
# pop their own; wsprintfW takes varargs, so its caller pops them (None). The report's eight, then
# what the timed wait needs.
IMPORTS = {
    ("kernel32.dll", "GetCurrentProcess"): 0,
    ("kernel32.dll", "SetPriorityClass"): 8,
    ("kernel32.dll", "GetCurrentThread"): 0,
    ("kernel32.dll", "SetThreadPriority"): 8,
    ("kernel32.dll", "Sleep"): 4,
    ("kernel32.dll", "ExitProcess"): 4,
    ("kernel32.dll", "QueryPerformanceFrequency"): 4,
    ("kernel32.dll", "QueryPerformanceCounter"): 4,
    ("kernel32.dll", "CreateWaitableTimerExW"): 16,
    ("kernel32.dll", "SetWaitableTimer"): 24,
    ("kernel32.dll", "WaitForSingleObject"): 8,
    ("kernel32.dll", "CloseHandle"): 4,
    ("user32.dll", "wsprintfW"): None,
    ("user32.dll", "MessageBoxW"): 16,
}

# CPUID leaf 0 as these processors answer it, (EAX, EBX, ECX, EDX) (Intel SDM vol. 2A "CPUID";
# AMD APM vol. 3 "CPUID Fn0000_0000"; Hygon and Zhaoxin follow the same layout).
VENDORS = [
    ((0x0000001B, 0x756E6547, 0x6C65746E, 0x49656E69), "GenuineIntel"),
    ((0x00000010, 0x68747541, 0x444D4163, 0x69746E65), "AuthenticAMD"),
    ((0x0000000D, 0x6F677948, 0x656E6975, 0x6E65476E), "HygonGenuine"),
    ((0x00000001, 0x68532020, 0x20206961, 0x68676E61), "  Shanghai  "),
]
INTEL = VENDORS[0][0]

# Cycle totals over the five intervals and the rate wsprintfW must receive (as "%lu" reads it),
# through the conversion exactly as compiled: x87 arithmetic and the program's own rounding.
CONVERSIONS = [
    (0, 0, "nothing counted"),
    (1_250_000, 0, "0.5 goes to the even 0"),
    (3_750_000, 2, "1.5 goes to the even 2"),
    (6_250_000, 2, "2.5 goes to the even 2"),
    (8_750_000, 4, "3.5 goes to the even 4"),
    (3000 * CYCLES_PER_MHZ + 1_250_000, 3000, "3000.5 goes to the even 3000"),
    (3001 * CYCLES_PER_MHZ + 1_250_000, 3002, "3001.5 goes to the even 3002"),
    (1_249_999, 0, "just under 0.5"),
    (3_749_999, 1, "just under 1.5"),
    (8_749_999, 3, "just under 3.5"),
    (3001 * CYCLES_PER_MHZ + 1_249_999, 3001, "just under 3001.5"),
    (6_250_001, 3, "just over 2.5"),
    (6_490_250_000, 2596, "2596.1 rounds down"),
    (-2_500_000, 0xFFFFFFFF, "a negative total: -1 shows as its unsigned reading"),
    (-3_750_000, 0xFFFFFFFE, "-1.5 goes to the even -2"),
    (-1_250_000, 0, "-0.5 goes to the even 0"),
    (2**63 - 1, 0x7FFFFFFF, "a total beyond any rate saturates"),
    (-(2**63), 0x80000000, "a negative total beyond any rate saturates"),
] + [
    (k * CYCLES_PER_MHZ, k & 0xFFFFFFFF, f"{k} x 2,500,000")
    for k in (1, 999, 1000, 3000, 65535, 1 << 24, 1 << 30, 2**31 - 1, -1000, -(2**31))
]

BOX_RESULTS = [1, 0, 7, 0xFFFFFFFF]  # IDOK, a failed box, IDNO, -1

# How the scripted counter moves: the first reading (the counter wraps past 2^64 within the run),
# the cycles spent between intervals, which must not count, and offsets that make the five
# intervals unequal without changing their sum.
COUNTER_START = 2**64 - 4_000_000_000
COUNTER_GAP = 977_000
INTERVAL_SKEW = (-2000, 3000, -500, 1000, -1500)


def counter_readings(total, start=COUNTER_START):
    """Ten readings, opening and closing each interval, whose five intervals sum to `total`."""
    share, rest = divmod(total, SAMPLE_COUNT)
    intervals = [share + skew for skew in INTERVAL_SKEW]
    intervals[-1] += rest
    readings, now = [], start
    for interval in intervals:
        readings += [now % 2**64, (now + interval) % 2**64]
        now += interval + COUNTER_GAP
    return readings


# A run with the default script (Intel, 3000 MHz, OK, a high-resolution timer): every import call
# and scripted instruction in order, with its arguments; a run of counter reads shows as one.
# Each 500 ms wait reads the counter, blocks on a high-resolution timer until a tick before its
# end, measures how late it woke, blocks again until shortly before the end, closes the timer
# and reads the counter until the end; the calls on the timer are timed by the counter too.
TIMER = TIMER_HANDLE_BASE
SET_AND_WAIT = [
    ("SetWaitableTimer", TIMER, "relative", 0, 0, 0, 0),
    ("QueryPerformanceCounter",),
    ("WaitForSingleObject", TIMER, INFINITE),
    ("QueryPerformanceCounter",),
]
TIMED_WAIT = [
    ("QueryPerformanceFrequency",),
    ("QueryPerformanceCounter",),
    ("CreateWaitableTimerExW", 0, 0, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
     SYNCHRONIZE | TIMER_MODIFY_STATE),
    ("QueryPerformanceCounter",),
    *SET_AND_WAIT * 2,
    ("CloseHandle", TIMER),
    ("QueryPerformanceCounter",),
]
SAMPLING = [("Sleep", 0), ("RDTSC",), *TIMED_WAIT, ("RDTSC",)]
EXPECTED_CALLS = [
    ("GetCurrentProcess",),
    ("SetPriorityClass", PROCESS_HANDLE, REALTIME_PRIORITY_CLASS),
    ("GetCurrentThread",),
    ("SetThreadPriority", THREAD_HANDLE, THREAD_PRIORITY_TIME_CRITICAL),
    ("CPUID", 0),
    *SAMPLING * SAMPLE_COUNT,
    ("wsprintfW", REPORT_FORMAT, "GenuineIntel", 3000),
    ("MessageBoxW", 0, "GenuineIntel at 3000 MHz", CAPTION, MB_OK),
    ("ExitProcess", 1),
]


def show(call):
    def value(v):
        return f"{v:#x}" if isinstance(v, int) and v > 0xFFFF else repr(v)
    return f"{call[0]}({', '.join(value(v) for v in call[1:])})"


# --- The loader -------------------------------------------------------------------------------

@dataclass
class Region:
    name: str
    address: int
    size: int
    protection: int
    data: bytes


@dataclass
class Frame:
    """The entry's stack frame as its prologue lays it out. Places are depths: bytes below the
    stack pointer the entry starts with, where the return address lies (depth 0)."""
    size: int  # reserved by the prologue before its first call
    buffer: int  # the buffer the first call (FormatCpuInfo) is given
    room: int  # bytes from the buffer up to the nearest saved register or the return address


@dataclass
class Image:
    """The PE file as Windows maps it at its preferred base, so relocations need no applying."""
    entry: int
    regions: list
    iat: list  # (address of the slot, dll, name)
    frame: Frame = None


def load_image(path):
    pe = pefile.PE(path)
    header = pe.OPTIONAL_HEADER
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
        raise SystemExit(f"{path}: not a 32-bit x86 program")
    if hasattr(pe, "DIRECTORY_ENTRY_TLS"):
        raise SystemExit(f"{path}: has TLS callbacks, which this loader does not run")
    base = header.ImageBase
    regions = [Region("headers", base, round_up(header.SizeOfHeaders), UC_PROT_READ,
                      pe.get_data(0, header.SizeOfHeaders))]
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode()
        if section.VirtualAddress % PAGE:
            raise SystemExit(f"{path}: section {name} is not page-aligned")
        flags = section.Characteristics
        protection = ((UC_PROT_READ if flags & 0x40000000 else 0)
                      | (UC_PROT_WRITE if flags & 0x80000000 else 0)
                      | (UC_PROT_EXEC if flags & 0x20000000 else 0))
        size = section.Misc_VirtualSize or section.SizeOfRawData  # the rest is zeros
        regions.append(Region(name, base + section.VirtualAddress, round_up(size), protection,
                              section.get_data()[:size]))
    iat = [(entry.address, dll.dll.decode().lower(),
            entry.name.decode() if entry.name else f"ordinal {entry.ordinal}")
           for dll in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) for entry in dll.imports]
    image = Image(base + header.AddressOfEntryPoint, regions, iat)
    image.frame = read_entry_frame(image)
    return image


SAVED_REGISTERS = (cs.X86_REG_EBP, cs.X86_REG_EBX, cs.X86_REG_ESI, cs.X86_REG_EDI)


def read_entry_frame(image):
    """Follows the entry's code up to its first call: what it pushes, reserves and passes."""
    text = next(r for r in image.regions if r.address <= image.entry < r.address + r.size)
    disassembler = Cs(CS_ARCH_X86, CS_MODE_32)
    disassembler.detail = True
    code = text.data[image.entry - text.address:][:256]
    depth, frame_pointer, saved = 0, None, [0]  # the return address is the caller's data
    addresses = {}  # register: depth of the stack address it holds
    first_argument = None

    def understood(condition, instruction):
        if not condition:
            raise SystemExit(f"the entry's prologue is not understood at {instruction.address:#x}:"
                             f" {instruction.mnemonic} {instruction.op_str}")

    for instruction in disassembler.disasm(code, image.entry):
        operands = instruction.operands
        name = instruction.mnemonic
        if name == "call":
            understood(first_argument is not None, instruction)
            buffer = first_argument
            room = buffer - max(d for d in saved if d < buffer)
            return Frame(size=depth, buffer=buffer, room=room)
        if name == "push":
            understood(operands[0].type == CS_OP_REG and operands[0].reg in SAVED_REGISTERS,
                       instruction)
            depth += 4
            saved.append(depth)
        elif name == "mov" and operands[0].type == CS_OP_REG and operands[0].reg == cs.X86_REG_EBP:
            understood(operands[1].type == CS_OP_REG and operands[1].reg == cs.X86_REG_ESP,
                       instruction)
            frame_pointer = depth
        elif name == "sub" and operands[0].type == CS_OP_REG and operands[0].reg == cs.X86_REG_ESP:
            understood(operands[1].type == CS_OP_IMM, instruction)
            depth += operands[1].imm
        elif name == "lea":
            memory = operands[1].mem
            understood(memory.index == 0, instruction)
            if memory.base == cs.X86_REG_EBP and frame_pointer is not None:
                addresses[operands[0].reg] = frame_pointer - memory.disp
            elif memory.base == cs.X86_REG_ESP:
                addresses[operands[0].reg] = depth - memory.disp
        elif (name == "mov" and operands[0].type == CS_OP_MEM
              and operands[0].mem.base == cs.X86_REG_ESP and operands[0].mem.disp == 0
              and operands[1].type == CS_OP_REG):
            first_argument = addresses.get(operands[1].reg)
        else:
            # Whatever else the prologue does, it must not move the stack pointer unseen.
            understood(cs.X86_REG_ESP not in instruction.regs_access()[1], instruction)
    raise SystemExit("the entry makes no call within its first 256 bytes")


def access(protection):
    return "".join(letter if protection & flag else "-" for letter, flag in
                   (("r", UC_PROT_READ), ("w", UC_PROT_WRITE), ("x", UC_PROT_EXEC)))


def round_up(size):
    return (size + PAGE - 1) // PAGE * PAGE


# --- One emulated run -------------------------------------------------------------------------

@dataclass
class Clock:
    """What the virtual clock's timers do. Ticks fall at phase + k * tick."""
    tick: int = DEFAULT_TICK
    phase: int = 0
    # A high-resolution timer's wake-up latencies after its due time, taken in turn; None: the
    # flag is refused, as before Windows 10 1803.
    high_resolution: tuple = (0,)
    timers: bool = True  # False: every timer is refused (out of handles)
    counter_start: int = 0  # the performance counter's reading at the program's start
    frequency: int = COUNTER_FREQUENCY  # the performance counter's, in Hz
    timer_call: int = CALL_NS  # what each call that creates, sets or closes a timer takes
    from_last_tick: bool = False  # a relative due time counts from the last tick, not from now
    set_fails: bool = False  # SetWaitableTimer refuses every timer

    def last_tick(self, time):
        """The last tick at or before `time`."""
        return self.phase + (time - self.phase) // self.tick * self.tick

    def next_tick(self, time):
        """The first tick at or after `time`."""
        return self.phase + -((self.phase - time) // self.tick) * self.tick

    def describe(self):
        timer = ("no timer at all" if not self.timers
                 else "high-resolution timer refused" if self.high_resolution is None
                 else "high-resolution timer, latency "
                      + "/".join(f"{latency / MS:g}" for latency in self.high_resolution) + " ms")
        if self.set_fails:
            timer += ", SetWaitableTimer fails"
        if self.from_last_tick:
            timer += ", due counted from the last tick"
        if self.timer_call != CALL_NS:
            timer += f", timer calls {self.timer_call / MS:g} ms each"
        counter = (f", performance counter at {self.frequency:,} Hz"
                   if self.frequency != COUNTER_FREQUENCY else "")
        if self.counter_start:
            counter += f" from {self.counter_start:#x}"
        return f"tick {self.tick / MS:g} ms at {self.phase / MS:g} ms, {timer}{counter}"


@dataclass
class Script:
    cpuid: tuple = INTEL
    readings: list = field(default_factory=lambda: counter_readings(3000 * CYCLES_PER_MHZ))
    box_result: int = 1
    clock: Clock = field(default_factory=Clock)
    rate_khz: int = None  # the counter's rate from the clock, in kHz, in place of the readings


@dataclass
class Timer:
    high_resolution: bool
    wake: int = None  # when a wait on it ends; None while it is not set


class Failure(Exception):
    pass


class Run:
    """Executes the program once against a script and records what it asked of the platform."""

    def __init__(self, image, script):
        self.image, self.script = image, script
        self.readings = [] if script.rate_khz else list(script.readings)
        self.clock = script.clock
        self.now = 0  # the virtual clock, ns
        self.latencies = 0  # high-resolution wake-ups so far
        self.timers = {}  # open handle: Timer
        self.critical_from = None  # when the thread asked for time-critical priority
        self.blocks = []  # (start, end) of each blocking call, the box's included
        self.counter_times = []  # when each time-stamp-counter reading was taken
        self.calls = []  # ("name", arguments...) in the order they happened
        self.pointers = {}  # guest addresses the checks look at: buffer, format, text, caption
        self.exit_status = None
        self.instructions = 0
        self.copy = None  # (source, destination, units) that wsprintfW's code is to copy
        self.returning = None  # (import, return address, ESP it must return with)
        self.failure = None

        uc = self.uc = Uc(UC_ARCH_X86, UC_MODE_32)
        for region in image.regions:
            uc.mem_map(region.address, region.size, region.protection)
            uc.mem_write(region.address, region.data)

        # Each import's IAT slot points at a slot of stub code: `ret N` as its calling
        # convention pops, run after the stub's handler has done the function's work.
        self.slots = {}
        self.copy_at = None
        slots = image.iat + [(None, None, ENTRY_RETURN)]
        self.stub_end = STUB_BASE + round_up(len(slots) * STUB_SLOT)
        uc.mem_map(STUB_BASE, self.stub_end - STUB_BASE, UC_PROT_READ | UC_PROT_EXEC)
        uc.mem_map(STUB_DATA, round_up(2 * WSPRINTF_MAX_UNITS), UC_PROT_READ)
        for index, (iat_address, dll, name) in enumerate(slots):
            slot = STUB_BASE + index * STUB_SLOT
            pops = IMPORTS.get((dll, name))
            code = b"\xc3" if pops is None else b"\xc2" + struct.pack("<H", pops)
            if name == "wsprintfW":
                code = WSPRINTF_CODE
                self.copy_at = slot + COPY_OFFSET
            uc.mem_write(slot, code)
            self.slots[slot] = (dll, name, pops)
            if iat_address is not None:
                uc.mem_write(iat_address, struct.pack("<I", slot))

        # The stack as Windows hands it to the entry: the return address on top.
        uc.mem_map(STACK_BASE, STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE)
        self.stack_top = STACK_BASE + STACK_SIZE - 0x100 - 4
        uc.mem_write(self.stack_top, struct.pack("<I", slot))  # the last slot: ENTRY_RETURN
        for register in (x86.UC_X86_REG_EBX, x86.UC_X86_REG_ECX, x86.UC_X86_REG_EDX,
                         x86.UC_X86_REG_ESI, x86.UC_X86_REG_EDI, x86.UC_X86_REG_EBP):
            uc.reg_write(register, JUNK)
        uc.reg_write(x86.UC_X86_REG_EAX, image.entry)
        uc.reg_write(x86.UC_X86_REG_ESP, self.stack_top)
        self.report_buffer = self.stack_top - image.frame.buffer
        self.report_end = self.report_buffer + image.frame.room
        uc.reg_write(x86.UC_X86_REG_FPCW, WINDOWS_FPU_CONTROL)  # Unicorn starts at 0

        self.code_ranges = [(r.address, r.address + r.size) for r in image.regions
                            if r.protection & UC_PROT_EXEC]
        uc.hook_add(UC_HOOK_CODE, self.on_instruction)
        uc.hook_add(UC_HOOK_MEM_WRITE, self.on_write)

    def run(self):
        try:
            self.uc.emu_start(self.image.entry, 0, count=MAX_INSTRUCTIONS + 1)
            if self.exit_status is None:
                raise Failure(f"stopped at {self.eip():#x} without calling ExitProcess")
            if self.readings:
                raise Failure(f"{len(self.readings)} scripted counter readings left unread")
            if self.timers:
                raise Failure(f"timer handles left open: {', '.join(map(hex, self.timers))}")
        except Failure as failure:
            self.failure = str(failure)
        except UcError as error:
            self.failure = f"{error} at {self.eip():#x}"
        return self

    # Hooks.

    def on_instruction(self, uc, address, size, _):
        self.instructions += 1
        self.now += INSTRUCTION_NS
        if self.instructions > MAX_INSTRUCTIONS:
            raise Failure(f"still running after {MAX_INSTRUCTIONS} instructions")
        if STUB_BASE <= address < self.stub_end:
            if address in self.slots:
                self.call_import(address)
            elif address == self.copy_at and self.copy:
                source, destination, units = self.copy
                self.copy = None  # once: the hook may see each repetition of rep movsw
                uc.reg_write(x86.UC_X86_REG_ESI, source)
                uc.reg_write(x86.UC_X86_REG_EDI, destination)
                uc.reg_write(x86.UC_X86_REG_ECX, units)
            return
        if self.returning:
            name, return_address, esp = self.returning
            self.returning = None
            if (address, self.esp()) != (return_address, esp):
                raise Failure(f"{name} returned to {address:#x} with ESP {self.esp():#x}, "
                              f"not to {return_address:#x} with ESP {esp:#x}: unbalanced stack")
        if not any(low <= address < high for low, high in self.code_ranges):
            raise Failure(f"execution reached {address:#x}, outside the program's code")
        opcode = bytes(uc.mem_read(address, size))
        if opcode == b"\x0f\xa2":
            self.cpuid()
        elif opcode == b"\x0f\x31":
            self.rdtsc()
        else:
            return
        uc.reg_write(x86.UC_X86_REG_EIP, address + size)  # the instruction is done

    def on_write(self, uc, access, address, size, value, _):
        if not (STACK_BASE <= address and address + size <= self.stack_top):
            where = next((f" in {r.name}" for r in self.image.regions
                          if r.address <= address < r.address + r.size), "")
            raise Failure(f"wrote {size} bytes at {address:#x}{where}, "
                          f"outside the entry's stack, at {self.eip():#x}")
        if self.eip() == self.copy_at and not (
                self.report_buffer <= address and address + size <= self.report_end):
            room = self.report_end - self.report_buffer
            raise Failure(f"wsprintfW wrote past the report buffer ({room} bytes at "
                          f"{self.report_buffer:#x}), at {address:#x}, into the entry's saved "
                          f"registers and return address")

    # The two instructions.

    def cpuid(self):
        leaf = self.uc.reg_read(x86.UC_X86_REG_EAX)
        self.calls.append(("CPUID", leaf))
        values = self.script.cpuid if leaf == 0 else (0, 0, 0, 0)
        for register, value in zip((x86.UC_X86_REG_EAX, x86.UC_X86_REG_EBX,
                                    x86.UC_X86_REG_ECX, x86.UC_X86_REG_EDX), values):
            self.uc.reg_write(register, value)

    def rdtsc(self):
        self.calls.append(("RDTSC",))
        self.counter_times.append(self.now)
        if self.script.rate_khz:
            reading = (COUNTER_START + self.now * self.script.rate_khz // MS) % 2**64
        elif not self.readings:
            raise Failure("the counter was read more often than scripted")
        else:
            reading = self.readings.pop(0)
        self.uc.reg_write(x86.UC_X86_REG_EAX, reading & 0xFFFFFFFF)
        self.uc.reg_write(x86.UC_X86_REG_EDX, reading >> 32)

    # The imports.

    def call_import(self, slot):
        dll, name, pops = self.slots[slot]
        if name == ENTRY_RETURN:
            raise Failure("the entry point returned instead of calling ExitProcess")
        if (dll, name) not in IMPORTS:
            raise Failure(f"called {dll}!{name}, which is not one of the imports expected")
        esp = self.esp()
        return_address = self.dword(esp)
        self.arguments = esp + 4
        result = getattr(self, "answer_" + name)()
        self.now += (COUNTER_READ_NS if name == "QueryPerformanceCounter"
                     else self.clock.timer_call if name in TIMER_CALLS else CALL_NS)
        # Like any Windows function, leave the caller nothing in the scratch registers.
        self.uc.reg_write(x86.UC_X86_REG_EAX, JUNK if result is None else result & 0xFFFFFFFF)
        self.uc.reg_write(x86.UC_X86_REG_ECX, JUNK)
        self.uc.reg_write(x86.UC_X86_REG_EDX, JUNK)
        self.returning = (name, return_address, esp + 4 + (pops or 0))

    def argument(self):
        value = self.dword(self.arguments)
        self.arguments += 4
        return value

    def answer_GetCurrentProcess(self):
        self.calls.append(("GetCurrentProcess",))
        return PROCESS_HANDLE

    def answer_GetCurrentThread(self):
        self.calls.append(("GetCurrentThread",))
        return THREAD_HANDLE

    def answer_SetPriorityClass(self):
        self.calls.append(("SetPriorityClass", self.argument(), self.argument()))
        return 1

    def answer_SetThreadPriority(self):
        self.calls.append(("SetThreadPriority", self.argument(), self.argument()))
        self.critical_from = self.now
        return 1

    def answer_Sleep(self):
        milliseconds = self.argument()
        self.calls.append(("Sleep", milliseconds))
        if milliseconds:  # Sleep(0) yields, and goes on at once
            self.block_until(self.clock.next_tick(self.now + milliseconds * MS))

    def block_until(self, wake):
        if wake > self.now:  # one that returns at once leaves the thread running
            self.blocks.append((self.now, wake))
            self.now = wake

    def answer_QueryPerformanceFrequency(self):
        self.calls.append(("QueryPerformanceFrequency",))
        self.write_stack(self.argument(), struct.pack("<q", self.clock.frequency))
        return 1

    def answer_QueryPerformanceCounter(self):
        self.calls.append(("QueryPerformanceCounter",))
        self.write_stack(self.argument(),
                         struct.pack("<q", self.clock.counter_start
                                     + self.now * self.clock.frequency // (1000 * MS)))
        return 1

    def answer_CreateWaitableTimerExW(self):
        attributes, name, flags, access = (self.argument() for _ in range(4))
        self.calls.append(("CreateWaitableTimerExW", attributes, name, flags, access))
        required = SYNCHRONIZE | TIMER_MODIFY_STATE
        if access & required != required:
            raise Failure(f"a timer opened with access {access:#x} cannot be set and waited on")
        high_resolution = bool(flags & CREATE_WAITABLE_TIMER_HIGH_RESOLUTION)
        known = CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
        if (not self.clock.timers or flags & ~known
                or high_resolution and self.clock.high_resolution is None):
            return 0
        handle = next(h for h in range(TIMER_HANDLE_BASE, 2**32, 4) if h not in self.timers)
        self.timers[handle] = Timer(high_resolution)
        return handle

    def answer_SetWaitableTimer(self):
        handle, due_address, period, routine, context, resume = (self.argument() for _ in range(6))
        due = struct.unpack("<q", self.uc.mem_read(due_address, 8))[0]
        self.calls.append(("SetWaitableTimer", handle, "relative" if due < 0 else due, period,
                           routine, context, resume))
        timer = self.timer(handle)
        if due >= 0 or period or routine:
            raise Failure(f"SetWaitableTimer: only a relative due time, with no period or "
                          f"routine, is modelled: due {due}, period {period}, routine {routine:#x}")
        if self.clock.set_fails:
            return 0
        due_time = (self.clock.last_tick(self.now) if self.clock.from_last_tick
                    else self.now) - due * 100
        if timer.high_resolution:
            latencies = self.clock.high_resolution
            timer.wake = due_time + latencies[self.latencies % len(latencies)]
            self.latencies += 1
        else:
            timer.wake = self.clock.next_tick(due_time)
        return 1

    def answer_WaitForSingleObject(self):
        handle, timeout = self.argument(), self.argument()
        self.calls.append(("WaitForSingleObject", handle, timeout))
        timer = self.timer(handle)
        if timer.wake is None:
            raise Failure(f"waits on timer {handle:#x}, which is not set: for ever")
        self.block_until(timer.wake)
        timer.wake = None  # a synchronization timer: its wait resets it
        return WAIT_OBJECT_0

    def answer_CloseHandle(self):
        handle = self.argument()
        self.calls.append(("CloseHandle", handle))
        self.timer(handle)
        del self.timers[handle]
        return 1

    def timer(self, handle):
        if handle not in self.timers:
            raise Failure(f"handle {handle:#x} is not an open timer")
        return self.timers[handle]

    def write_stack(self, address, data):
        """What a function writes through a pointer argument, which must point into the stack."""
        if not (STACK_BASE <= address and address + len(data) <= self.stack_top):
            raise Failure(f"{self.calls[-1][0]} was given {address:#x} to write, "
                          f"outside the entry's stack")
        self.uc.mem_write(address, data)

    def answer_wsprintfW(self):
        buffer, format_address = self.argument(), self.argument()
        format_text = self.wide_string(format_address)
        values, text = [], ""
        for piece in re.split(r"(%hs|%lu|%%)", format_text):
            if piece == "%hs":
                values.append(self.byte_string(self.argument()))
                text += values[-1]
            elif piece == "%lu":
                values.append(self.argument())
                text += str(values[-1])
            elif piece == "%%":
                text += "%"
            elif "%" in piece:
                raise Failure(f"wsprintfW: this stub knows only %hs and %lu: {format_text!r}")
            else:
                text += piece
        self.calls.append(("wsprintfW", format_text, *values))
        self.pointers.update(buffer=buffer, format=format_address)
        if buffer != self.report_buffer:
            raise Failure(f"wsprintfW: buffer at {buffer:#x}, not the entry's report buffer at "
                          f"{self.report_buffer:#x}")
        units = (text + "\0").encode("utf-16-le")[:2 * WSPRINTF_MAX_UNITS]
        self.uc.mem_write(STUB_DATA, units)
        self.copy = (STUB_DATA, buffer, len(units) // 2)
        return len(text)

    def answer_MessageBoxW(self):
        owner, text, caption, style = (self.argument() for _ in range(4))
        self.calls.append(("MessageBoxW", owner, self.wide_string(text),
                           self.wide_string(caption), style))
        self.blocks.append((self.now, self.now))  # the user's turn: the measurement is over
        self.pointers.update(text=text, caption=caption)
        return self.script.box_result

    def answer_ExitProcess(self):
        self.exit_status = self.argument()
        self.calls.append(("ExitProcess", self.exit_status))
        self.returning = None
        self.uc.emu_stop()  # before the slot's code runs: ExitProcess does not return

    # Guest memory and registers.

    def esp(self):
        return self.uc.reg_read(x86.UC_X86_REG_ESP)

    def eip(self):
        return self.uc.reg_read(x86.UC_X86_REG_EIP)

    def dword(self, address):
        return struct.unpack("<I", self.uc.mem_read(address, 4))[0]

    def wide_string(self, address):
        return self.terminated(address, 2).decode("utf-16-le")

    def byte_string(self, address):
        return self.terminated(address, 1).decode("latin-1")

    def terminated(self, address, unit, limit=1024):
        """The units from `address` up to their NUL, read one at a time as far as they go."""
        data = b""
        for offset in range(0, limit * unit, unit):
            code = bytes(self.uc.mem_read(address + offset, unit))
            if code == bytes(unit):
                return data
            data += code
        raise Failure(f"no terminator in {limit} units at {address:#x}")


# --- The checks -------------------------------------------------------------------------------

def stopped(run):
    return f"{run.failure}; last calls: {', '.join(map(show, run.calls[-4:])) or 'none'}"


def squeezed(calls):
    """The calls with each run of counter reads as one: how many a wait makes is the clock's."""
    return [call for index, call in enumerate(calls)
            if not (call == ("QueryPerformanceCounter",) and calls[index - 1] == call)]


def check_sequence(image):
    """The whole run, call by call, and where its texts live."""
    run = Run(image, Script()).run()
    if run.failure:
        return [stopped(run)]
    run.calls = squeezed(run.calls)
    for index, (got, want) in enumerate(zip(run.calls, EXPECTED_CALLS)):
        if got != want:
            return [f"call {index + 1} is {show(got)}, expected {show(want)}"]
    if len(run.calls) != len(EXPECTED_CALLS):
        return [f"{len(run.calls)} calls, expected {len(EXPECTED_CALLS)}"]
    failures = []
    pointers = run.pointers
    read_only = [r for r in image.regions if not r.protection & UC_PROT_WRITE]
    for name in ("format", "caption"):
        if not any(r.address <= pointers[name] < r.address + r.size for r in read_only):
            failures.append(f"the {name} at {pointers[name]:#x} is not in read-only data")
    if pointers["text"] != pointers["buffer"]:
        failures.append(f"MessageBoxW shows {pointers['text']:#x}, "
                        f"wsprintfW wrote {pointers['buffer']:#x}")
    return failures


def check_calls(image, cases):
    """Failures over (label, script, call): each run must make that call, once, as given."""
    failures = []
    for label, script, expected in cases:
        run = Run(image, script).run()
        made = [call for call in run.calls if call[0] == expected[0]]
        if run.failure:
            failures.append(f"{label}: {stopped(run)}")
        elif made != [expected]:
            failures.append(f"{label}: {', '.join(map(show, made)) or 'no call'}, "
                            f"expected {show(expected)}")
    return failures


def check_conversions(image):
    return check_calls(image, [
        (f"total {total:,} ({what})", Script(readings=counter_readings(total)),
         ("wsprintfW", REPORT_FORMAT, "GenuineIntel", rate))
        for total, rate, what in CONVERSIONS])


def check_vendors(image):
    return check_calls(image, [
        (repr(vendor), Script(cpuid=registers), ("wsprintfW", REPORT_FORMAT, vendor, 3000))
        for registers, vendor in VENDORS])


def check_box_results(image):
    return check_calls(image, [
        (f"box result {result:#x}", Script(box_result=result), ("ExitProcess", result))
        for result in BOX_RESULTS])


def check_overrun_seen(image):
    """The watch on the buffer itself: with its room taken as one unit short of the text, the
    run must stop at the terminator. The text is written by emulated code or not seen at all."""
    text = "GenuineIntel at 3000 MHz"
    frame = dataclasses.replace(image.frame, room=2 * len(text))
    run = Run(dataclasses.replace(image, frame=frame), Script()).run()
    if run.failure and "past the report buffer" in run.failure:
        return []
    return [f"a text one unit longer than its buffer went unseen: {run.failure or 'no failure'}"]


# Rows of the clock table: the counter's rate in kHz, and Windows' timers. Each rate is clear of
# a half by more than a wait's 50 us in 500 ms can move it (at most 0.01 %, 0.4 MHz at 4200):
# the exact halves are the conversion's checks, above. Ticks of 15.625 ms (Windows' default),
# 1 ms and 0.5 ms (what programs ask timeBeginPeriod and NtSetTimerResolution for), at several
# phases against the program's start.
HIGH_RESOLUTION_LATENCIES = (0, 500 * US, 250 * US, 37 * US)  # 0 to 0.5 ms, in turn
CLOCK_CASES = [
    (2_600_000, Clock()),
    (3_000_100, Clock(phase=7_300_000, high_resolution=HIGH_RESOLUTION_LATENCIES)),
    (3_700_000, Clock(phase=15_600_000, high_resolution=(500 * US,))),
    (4_200_000, Clock(tick=1 * MS, phase=300 * US, high_resolution=HIGH_RESOLUTION_LATENCIES)),
    (2_600_000, Clock(tick=500 * US, phase=100 * US, high_resolution=HIGH_RESOLUTION_LATENCIES)),
    (2_600_000, Clock(high_resolution=None)),
    (3_000_100, Clock(phase=4_100_000, high_resolution=None)),
    (3_700_000, Clock(phase=11_900_000, high_resolution=None)),
    (4_200_000, Clock(phase=15_624_000, high_resolution=None)),
    # A tick just after the wait's start: the last block wakes a whole tick before the end.
    (2_600_000, Clock(phase=36 * US, high_resolution=None)),
    (3_000_100, Clock(tick=1 * MS, phase=36 * US, high_resolution=None)),
    (2_600_000, Clock(tick=1 * MS, high_resolution=None)),
    (3_000_100, Clock(tick=1 * MS, phase=770 * US, high_resolution=None)),
    (3_700_000, Clock(tick=500 * US, phase=200 * US, high_resolution=None)),
    (4_200_000, Clock(tick=500 * US, phase=499 * US, high_resolution=None)),
    (3_000_100, Clock(phase=5 * MS, timers=False)),
    # A performance counter a thousand times whose reading wraps past 2^64 a second in, as that
    # of a 3 GHz counter does after 71 days.
    (3_700_000, Clock(counter_start=2**64 // 1000 - COUNTER_FREQUENCY)),
    (3_700_000, Clock(high_resolution=None, counter_start=2**64 // 1000 - COUNTER_FREQUENCY)),
    # Where Windows is slow. A high-resolution timer that wakes late, as in a virtual machine or
    # on a loaded host.
    (2_600_000, Clock(high_resolution=(2 * MS,))),
    (3_000_100, Clock(phase=7_300_000, high_resolution=(5 * MS,))),
    (3_700_000, Clock(high_resolution=(10 * MS,))),
    # Lateness that changes from one wake to the next: each block keeps the largest met, not
    # the last, which would set the next block as if no wake were late.
    (3_000_100, Clock(high_resolution=(5 * MS, 0))),
    # Calls on a timer that take long: a VM exit each, or in Wine a round trip to its server.
    (4_200_000, Clock(timer_call=2 * MS)),
    (3_000_100, Clock(timer_call=500 * US, high_resolution=HIGH_RESOLUTION_LATENCIES)),
    (3_700_000, Clock(timer_call=2 * MS, high_resolution=(5 * MS,))),
    # Slower than a wait keeps for: lateness, calls, and both together beyond a tick. Beside a
    # high-resolution timer the wait runs over by what is beyond a tick and a millisecond (the
    # figure 3.4 ms in 500 high); on ticks it measures a tick no longer than the longest.
    (3_000_100, Clock(high_resolution=(20 * MS,))),
    (3_700_000, Clock(timer_call=20 * MS)),
    (2_600_000, Clock(timer_call=10 * MS, high_resolution=(7 * MS,))),
    (4_200_000, Clock(phase=8 * MS, timer_call=20 * MS, high_resolution=None)),
    (2_600_000, Clock(timer_call=2 * MS, high_resolution=None)),
    (4_200_000, Clock(tick=1 * MS, timer_call=500 * US, high_resolution=None)),
    # Calls that take much of a tick: a block that measures the tick, its setting run past the
    # tick, returns off it, and the tick measured comes out short by up to that call. In the
    # third, the tick falls early in the first setting and the second blocks: nearly all of it.
    (3_000_000, Clock(tick=1 * MS, phase=600 * US, timer_call=700 * US, high_resolution=None)),
    (3_700_000, Clock(tick=1 * MS, phase=200 * US, timer_call=900 * US, high_resolution=None)),
    (4_200_000, Clock(tick=1 * MS, phase=775 * US, timer_call=300 * US, high_resolution=None)),
    # A timer that counts a relative due time from the last tick, and so wakes up to a tick
    # early: the wait blocks again.
    (3_000_100, Clock(phase=3 * MS, from_last_tick=True)),
    (3_700_000, Clock(phase=9 * MS, from_last_tick=True, high_resolution=None)),
    # A timer that cannot be set.
    (4_200_000, Clock(set_fails=True)),
    # The performance counters of older systems: the ACPI PM timer, the HPET, a 1024th of the
    # time-stamp counter, and the time-stamp counter itself, its reading a thousand times
    # wrapping past 2^64 a second in.
    (2_600_000, Clock(frequency=3_579_545)),
    (3_000_100, Clock(frequency=14_318_180, phase=4_100_000, high_resolution=None)),
    (3_700_000, Clock(frequency=3_700_000_000 // 1024)),
    (4_200_000, Clock(frequency=4_200_000_000, counter_start=2**64 // 1000 - 4_200_000_000)),
]


def busy_bound(clock):
    """The longest busy stretch a wait may leave between two blocking calls: what it keeps
    before the end for the slowness it meets (the timer's lateness, up to a tick, and a
    millisecond more), and the calls it makes meanwhile: closing its timer, and the next
    wait's creating one (twice where the first is refused) and setting it, each timed by two
    readings of the counter."""
    call = clock.timer_call + 2 * COUNTER_READ_NS
    calls = 4 * call
    if not clock.timers or clock.set_fails:
        return NO_TIMER_BUSY_MAX + calls
    if clock.high_resolution is None:
        # On ticks it keeps the tick as measured and the slowest call, for a tick measured a
        # call short, never more than the longest tick. A block that measures the tick returns
        # at once where its setting runs past the tick: the first may at any phase, the second
        # too where two calls outlast a tick. Each such setting adds to the stretch.
        kept = min(max(clock.tick, call) + call, LONGEST_TICK)
        at_once = 1 + (1 if 2 * clock.timer_call >= clock.tick else 0)
        return kept + calls + at_once * call
    lateness = min(max(clock.high_resolution), LONGEST_TICK)
    bound = max(HIGH_RESOLUTION_BUSY_MAX, lateness + 1 * MS) + calls
    if clock.from_last_tick:
        # An early wake is set again. Its due, counted from the last tick, has passed already
        # where less is left to wait than has gone since that tick: the wait then sets it again
        # at once until the next tick moves the count on. Both at once hold for at most half a
        # tick, before the next block or in place of it.
        bound += clock.tick // 2
    return bound


def overrun(clock):
    """How far past its length a wait may run where the timer is slower than a wait keeps for:
    a high-resolution timer's lateness and the closing call beyond a tick and a millisecond."""
    if not clock.timers or clock.set_fails or clock.high_resolution is None:
        return 0
    return max(0, max(clock.high_resolution) + clock.timer_call - HIGH_RESOLUTION_KEPT_MAX)


def last_block_bound(clock):
    """How long before its end a wait's last block may end. Beside a high-resolution timer, what
    it keeps, never more than a tick and a millisecond, or the closing call where that is longer;
    with a timer that wakes early, the half tick it may spend setting it again at once. On
    ticks, the tick it measured, never more than the longest, and the slowest call."""
    if clock.high_resolution is None:
        return LONGEST_TICK + clock.timer_call + READS_MAX
    bound = max(HIGH_RESOLUTION_KEPT_MAX, clock.timer_call) + READS_MAX
    return bound + clock.tick // 2 if clock.from_last_tick else bound


def check_clock(image):
    """Each row shows its rate rounded half to even; every wait lasts its length and at most
    50 us more; no busy stretch at time-critical priority exceeds the bound."""
    failures = []
    for rate_khz, clock in CLOCK_CASES:
        label = f"{rate_khz / 1000:.1f} MHz, {clock.describe()}"
        run = Run(image, Script(rate_khz=rate_khz, clock=clock)).run()
        if run.failure:
            failures.append(f"{label}: {stopped(run)}")
            print(f"      {label}: stopped")
            continue
        shown = next(call[3] for call in run.calls if call[0] == "wsprintfW")
        times = run.counter_times
        waits = [close - opening for opening, close in zip(times[::2], times[1::2])]
        busy, since = [], run.critical_from
        for start, end in run.blocks:
            busy.append(start - since)
            since = end
        print(f"      {label}: shows {shown}; waits {min(waits) / MS:.4f} to "
              f"{max(waits) / MS:.4f} ms; longest busy stretch {max(busy) / MS:.3f} ms")
        length = SAMPLE_INTERVAL_MS * MS
        late_max = LATE_MAX + overrun(clock)
        rate = Fraction(rate_khz, 1000)
        if overrun(clock):  # the rate over the waits as they lasted
            rate *= Fraction(sum(waits), SAMPLE_COUNT * length)
        expected = round(rate)  # half to even
        if shown != expected:
            failures.append(f"{label}: shows {shown}, expected {expected}")
        if len(waits) != SAMPLE_COUNT or not all(length <= w <= length + late_max for w in waits):
            failures.append(f"{label}: waits of {', '.join(f'{w / MS:.4f}' for w in waits)} ms, "
                            f"not {SAMPLE_INTERVAL_MS} ms to {late_max / US:g} us more")
        if clock.timers and not clock.set_fails:
            for opening, close in zip(times[::2], times[1::2]):
                last = max((end for _, end in run.blocks if opening <= end <= close),
                           default=opening)
                if close - last > last_block_bound(clock):
                    failures.append(f"{label}: a wait's last block ended {(close - last) / MS:.3f}"
                                    f" ms before its end, more than "
                                    f"{last_block_bound(clock) / MS:g} ms")
                    break
        if max(busy) > busy_bound(clock):
            failures.append(f"{label}: a busy stretch of {max(busy) / MS:.3f} ms, more than "
                            f"{busy_bound(clock) / MS:g} ms")
    return failures


CHECKS = [
    ("order of calls and instructions, arguments, report text and box", check_sequence),
    ("the rate on Windows' timers, one virtual clock", check_clock),
    ("conversion as compiled (x87), through counter scripts", check_conversions),
    ("vendor string from CPUID's EBX, EDX, ECX", check_vendors),
    ("box result reaches ExitProcess unchanged", check_box_results),
    ("a text that overruns its buffer is seen", check_overrun_seen),
]


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    image = load_image(sys.argv[1])
    print("loaded: " + ", ".join(f"{r.name} {access(r.protection)}" for r in image.regions)
          + f"; {len(image.iat)} imports")
    frame = image.frame
    print(f"entry's frame: {frame.size} bytes; report buffer {frame.buffer} bytes below its "
          f"return address, {frame.room} bytes ({frame.room // 2} units) of room")
    passed = failed = 0
    for description, check in CHECKS:
        failures = check(image)
        print(("ok    " if not failures else "FAIL  ") + description)
        for failure in failures:
            print("      " + failure)
        passed, failed = passed + (not failures), failed + bool(failures)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
