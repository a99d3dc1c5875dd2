/*
 * Preloaded into every 32-bit Wine process that runs under qemu user-mode
 * emulation (scripts/wine32.sh): two repairs to the signal frames qemu-i386
 * 10 builds, both of which Wine depends on.
 *
 * 1. The trap number. qemu puts -1 into the trap number of every frame.
 *    Wine's fault handler reads it to tell a page fault (guard pages, write
 *    watches, copy-on-write sections) from an illegal instruction; with -1
 *    it reports "Got unexpected trap -1" and raises an illegal instruction.
 *    The handlers Wine installs for fault signals are wrapped, and the trap
 *    number the CPU would have given is put back, from the signal and its
 *    si_code.
 *
 * 2. The return from a handler. With qemu's vDSO present, glibc leaves the
 *    return to qemu's sigreturn code, whose unwind information places the
 *    signal context one word too high: an unwinder that walks out of a
 *    handler takes the saved %cs (0x23) for the return address. Wine ends a
 *    thread that the server terminates with pthread_exit inside its SIGQUIT
 *    handler, glibc unwinds from there, and the process dies of a fault at
 *    address 0x23 ("nested exception on signal stack") while it ends its
 *    threads, e.g. as it exits. Every handler here returns through code of
 *    our own instead, as glibc's does without a vDSO: no unwind information,
 *    so libgcc recognises the sigreturn instructions and finds the context
 *    where the kernel's layout has it.
 *
 * Built freestanding with the host's compiler (gcc -m32 -nostdlib): a fresh
 * machine has no 32-bit C library headers, so the few layouts needed are
 * spelled out here for i386 glibc.
 */

#define SIGILL 4
#define SIGTRAP 5
#define SIGBUS 7
#define SIGFPE 8
#define SIGSEGV 11
#define NSIG_WRAPPED 12
#define SA_SIGINFO 4
#define SA_RESTORER 0x04000000
#define NR_RT_SIGACTION 174

/* si_code values */
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define FPE_INTDIV 1
#define FPE_INTOVF 2
#define TRAP_TRACE 2

/* x86 trap numbers, as Wine names them */
#define TRAP_DIVIDE 0
#define TRAP_TRCTRAP 1
#define TRAP_BPTFLT 3
#define TRAP_OFLOW 4
#define TRAP_PRIVINFLT 6
#define TRAP_PROTFLT 13
#define TRAP_PAGEFLT 14
#define TRAP_ARITHTRAP 16
#define TRAP_ALIGNFLT 17

typedef struct {
    int si_signo, si_errno, si_code;
} siginfo_head;

/* ucontext_t on i386: uc_flags, uc_link, uc_stack (3 words), then
 * mcontext_t whose gregs[] hold TRAPNO at index 12. */
typedef struct {
    unsigned long uc_flags;
    void *uc_link;
    void *ss_sp;
    int ss_flags;
    unsigned int ss_size;
    int gregs[19];
} ucontext_head;
#define REG_TRAPNO 12

typedef void (*action_fn)(int, siginfo_head *, void *);

/* glibc's struct sigaction on i386. */
struct k_action {
    action_fn handler; /* sa_handler or sa_sigaction */
    unsigned long mask[32];
    int flags;
    void (*restorer)(void);
};

/* The kernel's, as rt_sigaction takes it. */
struct kernel_action {
    action_fn handler;
    unsigned long flags;
    void (*restorer)(void);
    unsigned long mask[2];
};

extern void *dlsym(void *handle, const char *name);
#define RTLD_NEXT ((void *)-1l)

typedef int (*sigaction_fn)(int, const struct k_action *, struct k_action *);

/* The returns from a handler, byte for byte glibc's __restore_rt and
 * __restore, which libgcc's unwinder recognises. Each follows a nop that no
 * function's unwind information covers: the unwinder looks one byte before
 * a return address. */
void restore_rt(void);
void restore(void);
__asm__(".text\n"
        "    .align 16\n"
        "    nop\n"
        "restore_rt:\n"
        "    movl $173, %eax\n"
        "    int $0x80\n"
        "    .align 16\n"
        "    nop\n"
        "restore:\n"
        "    popl %eax\n"
        "    movl $119, %eax\n"
        "    int $0x80\n");

static action_fn wrapped[NSIG_WRAPPED];

static int trap_for(int sig, int code)
{
    switch (sig) {
    case SIGSEGV:
        return code == SEGV_MAPERR || code == SEGV_ACCERR ? TRAP_PAGEFLT : TRAP_PROTFLT;
    case SIGILL:
        return TRAP_PRIVINFLT;
    case SIGFPE:
        return code == FPE_INTDIV ? TRAP_DIVIDE : code == FPE_INTOVF ? TRAP_OFLOW : TRAP_ARITHTRAP;
    case SIGTRAP:
        return code == TRAP_TRACE ? TRAP_TRCTRAP : TRAP_BPTFLT;
    case SIGBUS:
        return TRAP_ALIGNFLT;
    }
    return -1;
}

static void fix_trap(int sig, siginfo_head *info, void *context)
{
    ucontext_head *uc = context;
    if (uc && info && uc->gregs[REG_TRAPNO] == -1)
        uc->gregs[REG_TRAPNO] = trap_for(sig, info->si_code);
    wrapped[sig](sig, info, context);
}

static int is_fault_signal(int sig)
{
    return sig == SIGSEGV || sig == SIGILL || sig == SIGBUS || sig == SIGFPE || sig == SIGTRAP;
}

static int rt_sigaction(int sig, const struct kernel_action *act, struct kernel_action *old)
{
    int ret;
    __asm__ volatile("pushl %%ebx\n\t"
                     "movl %2, %%ebx\n\t"
                     "int $0x80\n\t"
                     "popl %%ebx"
                     : "=a"(ret)
                     : "0"(NR_RT_SIGACTION), "r"(sig), "c"(act), "d"(old), "S"(8)
                     : "memory");
    return ret;
}

/* The handler now installed for SIG returns through our code. Set again
 * behind glibc's back: it keeps nothing else about the action. */
static void return_through_own_code(int sig)
{
    struct kernel_action k;
    if (rt_sigaction(sig, 0, &k) != 0 || (unsigned long)k.handler <= 1)
        return;
    k.flags |= SA_RESTORER;
    k.restorer = (k.flags & SA_SIGINFO) ? restore_rt : restore;
    rt_sigaction(sig, &k, 0);
}

int sigaction(int sig, const struct k_action *act, struct k_action *old)
{
    static sigaction_fn next;
    if (!next)
        next = (sigaction_fn)dlsym(RTLD_NEXT, "sigaction");

    action_fn previous = 0;
    int rc;
    if (!is_fault_signal(sig)) {
        rc = next(sig, act, old);
    } else {
        previous = wrapped[sig];
        if (act && (act->flags & SA_SIGINFO) && (unsigned long)act->handler > 1) {
            struct k_action mine = *act;
            mine.handler = fix_trap;
            rc = next(sig, &mine, old);
            if (rc == 0)
                wrapped[sig] = act->handler;
        } else {
            rc = next(sig, act, old);
            if (rc == 0 && act)
                wrapped[sig] = 0;
        }
        /* The caller sees its own handler, not the wrapper. */
        if (rc == 0 && old && old->handler == fix_trap)
            old->handler = previous;
    }
    if (rc == 0 && act)
        return_through_own_code(sig);
    return rc;
}
