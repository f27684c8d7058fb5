// The trap tests' user program: main's argument picks the case. Results go
// to the standard output; a case that ends in a signal flushes first.
#include "lib.h"

// Runs one case per process. Most cases print through line, and those about to fault flush
// beforehand. Case 30 goes further: main stores an address in resume_pc and installs handler,
// which prints its signal frame, tries two altered contexts, then points the saved pc at resumed
// and leaves through swi_setcontext.
uint64_t swi_getpid_a(void);
uint64_t swi_getpid_0(void);
int swi_write_204(int fd, const void *buf, size_t len);
void swi_os9(void);
uint64_t swi_write_flags(int fd, const void *buf, size_t len);
int swi_sendto6(int a, int b, int c, int d, int e, int f);
int swi_restart(int a, int b, int c, int d);
int swi_unassigned(void);
int swi_setcontext(void *uc);
int swi_sigaction(int sig, void *handler, void *oact, void *tramp, int vers);
uint32_t read_tp_ro(void);
void write_tp_rw(uint32_t v);
uint32_t read_tp_rw(void);
uint32_t read_tp_ro_sp(void);
void insn_breakpoint(void);
void insn_undefined(void);
void insn_vfp(void);
uint32_t insn_swp(volatile uint32_t *p, uint32_t v);
uint32_t get_sp(void);
uint32_t load_word(uint32_t addr);
void jump_to(uint32_t addr);
void thumb_breakpoint(void);
int thumb_restart(int a, int b, int c, int d);

// Pages the test maps: read-only, read/write, and one mapped on first fault.
#define RO_PAGE		0x00300000u
#define RW_PAGE		0x00301000u
#define LATE_PAGE	0x00302000u
// Word-aligned, so an access here faults for the missing mapping, not for alignment.
#define UNMAPPED	0x00800124u

static void
line(const char *what, uint32_t a, uint32_t b)
{
	out_str(what);
	out_str(" ");
	out_hex(a);
	out_hex(b);
	out_nl();
}

static volatile uint32_t resume_pc;
static void resumed(void) __attribute__((noreturn));

// Entered through a context, not a call, so it has no caller and must exit.
static void
resumed(void)
{
	out_str("resumed\n");
	out_flush();
	sys_exit(0);
}

static void
handler(int sig, uint32_t *si, uint32_t *uc)
{
	line("handler", (uint32_t)sig, get_sp());
	line("frame", (uint32_t)si, (uint32_t)uc);
	line("info", si[0], si[1]);
	line("addr", si[3], si[4]);
	line("flags", uc[0], uc[1]);
	// Registers: r0-r12, sp, lr, pc, cpsr from word 9 of the context.
	line("pc", uc[9 + 15], uc[9 + 16]);
	line("tls", uc[9 + 17 + 35], 0);
	uint32_t cpsr = uc[9 + 16];
	// 0x13 selects ARM supervisor mode; control reaches the print only if the kernel refuses this
	// context.
	uc[9 + 16] = 0x13;
	line("svc", (uint32_t)swi_setcontext(uc), 0);
	// 0x90 is user mode (0x10) with the IRQ mask bit (0x80) set, again printed only on refusal.
	uc[9 + 16] = 0x90;
	line("irqoff", (uint32_t)swi_setcontext(uc), 0);
	uc[9 + 16] = cpsr;
	uc[9 + 15] = resume_pc;
	out_flush();
	swi_setcontext(uc);
	out_str("setcontext returned\n");
	out_flush();
	sys_exit(1);
}

int
main(int which)
{
	static const char msg[] = "hi\n";
	uint64_t r;

	switch (which) {
	case 1:
		r = swi_getpid_a();
		line("getpid_a", (uint32_t)r, (uint32_t)(r >> 32));
		r = swi_getpid_0();
		line("getpid_0", (uint32_t)r, (uint32_t)(r >> 32));
		line("write_204", (uint32_t)swi_write_204(1, msg, 3), 0);
		line("thumb", (uint32_t)sys_write_thumb(1, msg, 3), 0);
		line("thumb_r12", (uint32_t)sys_write_thumb_r12(1, msg, 3), 0);
		r = swi_write_flags(9, msg, 3);
		// The high word holds the flags: bit 29 is ARM's carry, so 0x20000000 marks an error and 0
		// success.
		line("error", (uint32_t)r, (uint32_t)(r >> 32) & 0x20000000u);
		r = swi_write_flags(1, msg, 3);
		line("ok", (uint32_t)r, (uint32_t)(r >> 32) & 0x20000000u);
		line("six", (uint32_t)swi_sendto6(1, 2, 3, 4, 0x50, 0x600), 0);
		line("restart", (uint32_t)swi_restart(0x11, 0x22, 0x33, 0x44), 0);
		line("thumb_restart", (uint32_t)thumb_restart(0x1, 0x2, 0x3, 0x4), 0);
		line("nosys", (uint32_t)swi_unassigned(), 0);
		break;
	case 2:
		out_flush();
		swi_os9();
		break;
	case 10:
		out_flush();
		(void)*(volatile uint32_t *)UNMAPPED;
		break;
	case 11:
		out_flush();
		*(volatile uint32_t *)(RO_PAGE + 8) = 1;
		break;
	case 12:
		out_flush();
		// 0x00301002 lies in the read/write page but is not a multiple of four, so alignment is
		// what this load tests.
		load_word(RW_PAGE + 2);
		break;
	case 13:
		// First touch of the page, so the swap itself faults and must be restarted; the next line
		// shows whether 0x5a5a was stored.
		line("swp", insn_swp((volatile uint32_t *)(LATE_PAGE + 4), 0x5a5a), 0);
		line("after", *(volatile uint32_t *)(LATE_PAGE + 4), 0);
		break;
	case 14:
		out_flush();
		jump_to(0xc0001000u);
		break;
	case 15:
		out_flush();
		jump_to(0x00800000u);
		break;
	case 20:
		line("tp_ro", read_tp_ro(), 0);
		write_tp_rw(0xfeed0001u);
		line("tp_rw", read_tp_rw(), 0);
		out_flush();
		read_tp_ro_sp();
		break;
	case 21:
		// The function's address is printed first so the pc reported for the trap can be compared
		// with it.
		line("bkpt_at", (uint32_t)insn_breakpoint, 0);
		out_flush();
		insn_breakpoint();
		break;
	case 22:
		line("undef_at", (uint32_t)insn_undefined, 0);
		out_flush();
		insn_undefined();
		break;
	case 23:
		line("vfp_at", (uint32_t)insn_vfp, 0);
		out_flush();
		insn_vfp();
		break;
	case 24:
		line("thumb_bkpt_at", (uint32_t)thumb_breakpoint, 0);
		out_flush();
		thumb_breakpoint();
		break;
	case 30:
		resume_pc = (uint32_t)resumed;
		// handler leaves by swi_setcontext or sys_exit and does not return, so it never goes
		// through the tramp argument 0x1234.
		swi_sigaction(11, (void *)handler, 0, (void *)0x1234, 0);
		line("sp", get_sp(), 0);
		out_flush();
		(void)*(volatile uint32_t *)UNMAPPED;
		break;
	}
	out_flush();
	return 0;
}
