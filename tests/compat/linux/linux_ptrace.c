// An old-convention Linux ARM program tracing a child through the register
// requests: the child stops itself in kill(2); its registers are read,
// r0 (kill's result) is replaced, and the child exits with the value put
// there; a traced child that has not stopped is refused. One line per
// case; the last halts the board.
#include "linux_sys.h"

enum { NR_ptrace = 26, NR_pause = 29, NR_pipe = 42, GETREGS = 12, SETREGS = 13, TRACEME = 0,
	CONT = 7, SIGSTOP = 19, SIGKILL = 9 };

static void
put(const char *s)
{
	size_t n = 0;
	while (s[n] != '\0')
		n++;
	(void)L3(NR_write, 1, s, n);
}

static void
say(const char *what, int32_t v)
{
	char b[16];
	int i = 15;
	uint32_t u = v < 0 ? -(uint32_t)v : (uint32_t)v;
	b[i] = '\0';
	do {
		b[--i] = (char)('0' + u % 10);
		u /= 10;
	} while (u != 0);
	if (v < 0)
		b[--i] = '-';
	put("ptrace ");
	put(what);
	put(": ");
	put(&b[i]);
	put("\n");
}

int
main(void)
{
	const int32_t self = L0(NR_getpid);
	const int32_t child = L0(NR_fork);
	if (child == 0) {
		if (L4(NR_ptrace, TRACEME, 0, 0, 0) != 0)
			L1(NR_exit, 100);
		// kill's result is what the tracer left in r0.
		const int32_t r = L2(NR_kill, L0(NR_getpid), SIGSTOP);
		L1(NR_exit, r);
	}
	int32_t st = 0;
	say("stopped", L4(NR_wait4, child, &st, 0, 0) == child && (st & 0xff) == 0x7f &&
	    ((st >> 8) & 0xff) == SIGSTOP);
	static uint32_t regs[19];
	for (int i = 0; i < 19; i++)
		regs[i] = 0xEEEEEEEEu;
	// The refusals: no such process, one not traced, a request the
	// machine has not, a record that cannot be written.
	say("getregs no process", L4(NR_ptrace, GETREGS, 0x7FFF, 0, regs));
	say("getregs untraced", L4(NR_ptrace, GETREGS, self, 0, regs));
	say("request 3", L4(NR_ptrace, 3, child, 0, regs));
	say("request 14", L4(NR_ptrace, 14, child, 0, regs));
	say("getregs bad address", L4(NR_ptrace, GETREGS, child, 0, 0x10));
	say("setregs bad address", L4(NR_ptrace, SETREGS, child, 0, 0x10));
	say("getregs", L4(NR_ptrace, GETREGS, child, 0, regs));
	say("r0 is kill's result", regs[0] == 0);
	say("r1 is the signal", regs[1] == SIGSTOP);
	say("nothing past the record", regs[18] == 0xEEEEEEEEu);
	say("r0 twice", regs[17] == regs[0]);
	say("user mode", (regs[16] & 0x1f) == 0x10);
	say("pc in main", regs[15] > (uint32_t)&main && regs[15] < (uint32_t)&main + 0x1000);
	say("sp near ours", regs[13] - (uint32_t)&st + 0x1000 < 0x2000);
	regs[0] = 77;
	// The mode bits of the record are not the tracer's to change.
	const uint32_t cpsr = regs[16];
	regs[16] = (cpsr & ~0x1fu) | 0x13;
	say("setregs", L4(NR_ptrace, SETREGS, child, 0, regs));
	say("getregs again", L4(NR_ptrace, GETREGS, child, 0, regs));
	say("r0 now", (int32_t)regs[0]);
	say("still user mode", (regs[16] & 0x1f) == 0x10);
	// A traced child that has not stopped: its registers are not to be had.
	int32_t fds[2] = {-1, -1};
	say("pipe", L1(NR_pipe, fds));
	const int32_t runner = L0(NR_fork);
	if (runner == 0) {
		(void)L4(NR_ptrace, TRACEME, 0, 0, 0);
		(void)L3(NR_write, fds[1], "x", 1);
		for (;;)
			(void)L0(NR_pause);
	}
	char c = 0;
	say("runner traced", L3(NR_read, fds[0], &c, 1) == 1 && c == 'x');
	say("getregs running", L4(NR_ptrace, GETREGS, runner, 0, regs));
	say("setregs running", L4(NR_ptrace, SETREGS, runner, 0, regs));
	(void)L2(NR_kill, runner, SIGKILL);
	st = 0;
	say("runner reaped", L4(NR_wait4, runner, &st, 0, 0) == runner);
	say("continue", L4(NR_ptrace, CONT, child, 0, 0));
	st = 0;
	say("reaped", L4(NR_wait4, child, &st, 0, 0) == child);
	say("exit status", (st >> 8) & 0xff);
	put("ptrace done\n");
	board_halt();
	return 0;
}
