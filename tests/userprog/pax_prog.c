// Run as the first program of a root image: the PaX protections as a
// program sees them on the booted board, one line per answer, then it
// halts the board.
//   nodes     the read-only widths under security.pax.aslr;
//   default   without a PaX request a read-write-execute mapping stays so;
//   mprotect  with the global switch: read-write-execute becomes
//             read-write without execute in the maximum, read-execute
//             loses write from it;
//   probe     children (this program again, by exec) report their first
//             non-fixed mapping, a fixed one, an anonymous hinted one and
//             their stack, once without and twice with randomisation.
#include "lib.h"
#include "mmap_calls.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_fork, 2)
CALL(u_open, 5)
CALL(u_execve, 59)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_wait4, 449)

uint32_t m_mprotect(uint32_t addr, uint32_t len, uint32_t prot);
uint32_t sys_err;

enum { O_RDWR = 2, RB_HALT = 8, CTL_SECURITY = 13, CTL_QUERY = -2 };
enum { PROT_R = 1, PROT_W = 2, PROT_X = 4, MAP_PRIVATE = 2, MAP_FIXED = 0x10, MAP_ANON = 0x1000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define NODE_SIZE 96	// the records a query returns

static uint8_t qbuf[96 * 64];

static int
streq(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

// The number of child name under the node mib[0..n-1], or -1.
static int
child_num(const int *mib, int n, const char *name)
{
	int q[8];
	for (int i = 0; i < n; i++)
		q[i] = mib[i];
	q[n] = CTL_QUERY;
	static uint32_t qnode[NODE_SIZE / 4];
	qnode[0] = 0x01000000;	// the record version
	uint32_t len = sizeof(qbuf);
	if (u_sysctl(U(q), U(n + 1), U(qbuf), U(&len), U(qnode), NODE_SIZE) != 0)
		return -1;
	for (uint32_t off = 0; off + NODE_SIZE <= len; off += NODE_SIZE)
		if (streq((const char *)qbuf + off + 8, name))
			return *(int32_t *)(qbuf + off + 4);
	return -1;
}

// mib of security.pax.GROUP.NAME into m (4 entries).
static int
pax_mib(int *m, const char *group, const char *name)
{
	m[0] = CTL_SECURITY;
	if ((m[1] = child_num(m, 1, "pax")) < 0 || (m[2] = child_num(m, 2, group)) < 0 ||
	    (m[3] = child_num(m, 3, name)) < 0)
		return -1;
	return 0;
}

static int
get_int(const char *group, const char *name)
{
	int m[4], v = -1;
	uint32_t len = 4;
	if (pax_mib(m, group, name) != 0 || u_sysctl(U(m), 4, U(&v), U(&len), 0, 0) != 0)
		return -1;
	return v;
}

static int
set_int(const char *group, const char *name, int v)
{
	int m[4];
	if (pax_mib(m, group, name) != 0)
		return -1;
	return u_sysctl(U(m), 4, 0, 0, U(&v), 4);
}

static void
line(const char *label, uint32_t a, uint32_t b)
{
	out_str(label);
	out_str(" ");
	out_hex(a);
	out_hex(b);
	out_nl();
}

static uint32_t
mapped(uint32_t addr, uint32_t prot, uint32_t flags)
{
	uint32_t r = m_mmap(addr, 4096, prot, flags | MAP_PRIVATE | MAP_ANON, U(-1), 0, 0, 0);
	return sys_err ? 0xffffffffu : r;
}

static void
probe(void)
{
	uint32_t sp;
	__asm__ volatile("mov %0, sp" : "=r"(sp));
	const uint32_t anon = mapped(0, PROT_R | PROT_W, 0);
	const uint32_t fixed = mapped(0x30000000, PROT_R | PROT_W, MAP_FIXED);
	const uint32_t hint = mapped(0x38000000, PROT_R | PROT_W, 0);
	out_str("probe ");
	out_hex(anon);
	out_hex(fixed);
	out_hex(hint);
	out_hex(sp);
	out_nl();
	out_flush();
}

static void
run_child(void)
{
	static char *const argv[] = {"/sbin/init", 0};
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		u_execve(U("/sbin/init"), U(argv), 0, 0, 0, 0);
		sys_exit(99);
	}
	int status = 0;
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
}

int
main(void)
{
	if (sys_getpid() != 1) {
		probe();
		return 0;
	}
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	line("nodes", U(get_int("aslr", "mmap_len")), U(get_int("aslr", "stack_len")));
	line("nodes exec", U(get_int("aslr", "exec_len")), U(get_int("mprotect", "enabled")));

	uint32_t a = mapped(0, PROT_R | PROT_W | PROT_X, 0);
	line("default rwx", a != 0xffffffffu, m_mprotect(a, 4096, PROT_R | PROT_X) | sys_err);
	line("default back to rwx", m_mprotect(a, 4096, PROT_R | PROT_W | PROT_X) | sys_err, 0);

	line("set mprotect.global", U(set_int("mprotect", "global", 1)), 0);
	a = mapped(0, PROT_R | PROT_W | PROT_X, 0);
	*(volatile uint32_t *)a = 0x1234;	// writable
	m_mprotect(a, 4096, PROT_R | PROT_X);
	line("global rwx then rx", sys_err, *(volatile uint32_t *)a);
	uint32_t b = mapped(0, PROT_R | PROT_X, 0);
	const uint32_t r = m_mprotect(b, 4096, PROT_R | PROT_W);
	line("global rx then rw", sys_err, r);
	m_mprotect(b, 4096, PROT_R);
	line("global rx then r", sys_err, 0);
	set_int("mprotect", "global", 0);

	out_flush();
	run_child();
	line("set aslr.global", U(set_int("aslr", "global", 1)), 0);
	out_flush();
	run_child();
	run_child();
	set_int("aslr", "global", 0);

	out_str("pax: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
