// The board's first program for the Linux emulation's tests: a native one
// that gives the old-convention program a writable tmpfs at /w (the root
// is mounted read-only, and Linux's mount row is not emulated) and then
// becomes that program, still process 1. Started again with the argument
// "trace" it is the native tracer of a traced run of that program.
#include "lib.h"

int pi_open(const char *, int, int);
int pi_dup2(int, int);
int pi_mkdir(const char *, int);
int pi_mount(const char *, const char *, int, const void *, uint32_t);
int pi_execve(const char *, char *const *, char *const *);
int pi_socket(int, int, int);
int pi_ioctl(int, uint32_t, void *);
int pi_close(int);
int pi_ktrace(const char *, int, int, int);

// Started again as "init trace" by the Linux program: trace this process
// for user records and sysctl names into /w/ktr, then become that program
// as "traced" (the trace goes on across the exec).
static void
traced_exec(void)
{
	enum { KTR_USER = 8, KTR_MIB = 14, VERSION_2 = 2 << 24 };
	if (pi_ktrace("/w/ktr", VERSION_2, (1 << KTR_USER) | (1 << KTR_MIB), sys_getpid()) != 0)
		sys_exit(2);
	static char *const argv[] = {(char *)"traced", 0};
	(void)pi_execve("/bin/linux_prog", argv, argv);
	sys_exit(3);
}

// lo0 gets 127.0.0.1/8 for the program's socket cases.
static void
loopback_up(void)
{
	struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
	struct { char name[16]; struct sin addr, dst, mask; } ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "lo0", 4);
	ar.addr.len = 16;
	ar.addr.family = 2;
	ar.addr.addr = 0x0100007f;
	ar.mask.len = 8;
	ar.mask.addr = 0x000000ff;
	const int s = pi_socket(2, 2, 0);
	const int r = pi_ioctl(s, 0x8040691a, &ar);
	if (r != 0) {
		out_str("preinit: lo0 address ");
		out_dec(r);
		out_nl();
		out_flush();
	}
	(void)pi_close(s);
}

int
main(uint32_t arg)
{
	const uint32_t *ps = (const uint32_t *)arg;
	if (ps[1] >= 2) {
		const char *a1 = ((const char *const *)ps[0])[1];
		if (a1[0] == 't' && a1[1] == 'r' && a1[2] == 'a' && a1[3] == 'c' && a1[4] == 'e' &&
		    a1[5] == '\0')
			traced_exec();
	}
	if (pi_open("/dev/console", 2, 0) == 0) {
		pi_dup2(0, 1);
		pi_dup2(0, 2);
	}
	struct {
		int32_t version;
		uint32_t nodes_max[2], size_max[2], root_uid, root_gid, root_mode;
	} __attribute__((packed, aligned(4))) ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.root_mode = 01777;
	const int mr = pi_mount("tmpfs", "/w", 0, &ta, sizeof(ta));
	if (mr != 0) {
		out_str("preinit: tmpfs mount ");
		out_dec(mr);
		out_nl();
		out_flush();
	}
	loopback_up();
	static char *const argv[] = {(char *)"linux_prog", 0};
	const int er = pi_execve("/bin/linux_prog", argv, argv);
	out_str("preinit: exec ");
	out_dec(er);
	out_nl();
	out_flush();
	return 1;
}
