#!/usr/bin/python3
"""Whether the kernel takes a 32-bit system call from a 64-bit process, the
way Wine 10's WoW64 makes one, and a way to run a command as if it took none.

  ia32-syscalls.py probe         exit 0 if it takes one, 1 if not; the reason
                                 on stdout, one line
  ia32-syscalls.py deny CMD...   run CMD where any 32-bit system call kills
                                 the process that makes it

WoW64 gives each 32-bit thread its %fs by set_thread_area, which a 64-bit
process reaches only through `int $0x80`. A kernel without 32-bit emulation
has no gate there: the instruction faults (SIGSEGV, "error:402"). `deny`
refuses every system call of the i386 ABI with a seccomp filter: `int $0x80`,
`sysenter`, `syscall` from 32-bit code, and every call of a 32-bit program
the kernel starts. It does not remove the gate, so the process dies of
SIGSYS, not SIGSEGV, and exec of an i386 file still succeeds (its first
system call kills it).
"""
import ctypes
import mmap
import os
import signal
import struct
import sys

MAP_32BIT = 0x40
NR_SET_THREAD_AREA_I386 = 243
PR_SET_NO_NEW_PRIVS = 38
PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
SECCOMP_RET_KILL_PROCESS = 0x80000000
SECCOMP_RET_ALLOW = 0x7fff0000
AUDIT_ARCH_X86_64 = 0xc000003e


def set_thread_area_by_int80():
    """Allocates a TLS entry in the GDT as Wine's alloc_fs_sel does; returns
    what the system call returned and the entry it gave."""
    # int $0x80 sees only the low 32 bits of each register: the code and the
    # descriptor it points to live below 4 GiB.
    page = mmap.mmap(-1, mmap.PAGESIZE,
                     flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | MAP_32BIT,
                     prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)
    base = ctypes.addressof(ctypes.c_char.from_buffer(page))
    code = bytes([0x53,                                 # push %rbx
                  0x89, 0xfb,                           # mov %edi,%ebx
                  0xb8]) + struct.pack('<I', NR_SET_THREAD_AREA_I386) + bytes([
                  0xcd, 0x80,                           # int $0x80
                  0x5b,                                 # pop %rbx
                  0xc3])                                # ret
    page[0:len(code)] = code
    # struct user_desc: entry_number -1 (any free one), base, limit, and
    # seg_32bit | useable, as Wine asks.
    page[256:272] = struct.pack('<IIII', 0xffffffff, base, 0xfff, 0x41)
    call = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint32)(base)
    ret = call(base + 256)
    entry, = struct.unpack_from('<I', page, 256)
    return ret, entry


def probe():
    # In a child: on a kernel without the gate the instruction kills it.
    pid = os.fork()
    if pid == 0:
        try:
            ret, entry = set_thread_area_by_int80()
            os._exit(0 if ret == 0 else 100 + min(-ret, 100))
        except BaseException:
            os._exit(99)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        sig = signal.Signals(os.WTERMSIG(status)).name
        print(f'no: int $0x80 from a 64-bit process died of {sig}')
        return 1
    code = os.WEXITSTATUS(status)
    if code == 0:
        print('yes: set_thread_area by int $0x80 from a 64-bit process worked')
        return 0
    if code == 99:
        print('no: the probe itself failed')
        return 1
    print(f'no: set_thread_area by int $0x80 returned -{code - 100}')
    return 1


def deny(argv):
    if not argv:
        sys.exit('ia32-syscalls: deny needs a command')
    # The architecture of the call: anything but x86_64 kills the process.
    prog = [(0x20, 0, 0, 4),                          # ld [arch]
            (0x15, 0, 1, AUDIT_ARCH_X86_64),          # jeq x86_64, allow
            (0x06, 0, 0, SECCOMP_RET_ALLOW),
            (0x06, 0, 0, SECCOMP_RET_KILL_PROCESS)]
    raw = b''.join(struct.pack('<HBBI', *insn) for insn in prog)
    filt = ctypes.create_string_buffer(raw, len(raw))

    class SockFprog(ctypes.Structure):
        _fields_ = [('len', ctypes.c_ushort), ('filter', ctypes.c_void_p)]

    fprog = SockFprog(len(prog), ctypes.addressof(filt))
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p,
                           ctypes.c_ulong, ctypes.c_ulong]
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, None, 0, 0) != 0 or \
       libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(fprog), 0, 0) != 0:
        sys.exit('ia32-syscalls: cannot install the filter: '
                 + os.strerror(ctypes.get_errno()))
    try:
        os.execvp(argv[0], argv)
    except OSError as e:
        sys.exit(f'ia32-syscalls: cannot run {argv[0]}: {e.strerror}')


if __name__ == '__main__':
    if len(sys.argv) >= 2 and sys.argv[1] == 'probe':
        sys.exit(probe())
    if len(sys.argv) >= 2 and sys.argv[1] == 'deny':
        deny(sys.argv[2:])
    sys.exit(__doc__)
