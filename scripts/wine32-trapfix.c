/*
 * Preloaded into every 32-bit Wine process that runs under qemu user-mode
 * emulation (see scripts/wine32.sh).
 *
 * qemu 7.2 puts -1 into the trap number of every signal frame it builds.
 * Wine's i386 fault handler reads that number to tell a page fault (guard
 * pages, write watches, copy-on-write sections) from an illegal instruction
 * or a divide error, and with -1 it turns a page fault into an "illegal
 * instruction" exception. This library wraps the handlers Wine installs for
 * the fault signals and puts back the trap number the CPU would have given,
 * derived from the signal and its si_code.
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

/* si_code values */
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define FPE_INTDIV 1
#define FPE_INTOVF 2
#define TRAP_BRKPT 1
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

extern void *dlsym(void *handle, const char *name);
#define RTLD_NEXT ((void *)-1l)

typedef int (*sigaction_fn)(int, const struct k_action *, struct k_action *);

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

int sigaction(int sig, const struct k_action *act, struct k_action *old)
{
    static sigaction_fn next;
    if (!next)
        next = (sigaction_fn)dlsym(RTLD_NEXT, "sigaction");
    if (!is_fault_signal(sig))
        return next(sig, act, old);

    action_fn previous = wrapped[sig];
    int rc;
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
    return rc;
}
