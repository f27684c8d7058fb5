// The board's first program for the Linux emulation's tests: a native one
// that gives the old-convention program a writable tmpfs at /w (the root
// is mounted read-only, and Linux's mount row is not emulated) and then
// becomes that program, still process 1.
#include "lib.h"

int pi_open(const char *, int, int);
int pi_dup2(int, int);
int pi_mkdir(const char *, int);
int pi_mount(const char *, const char *, int, const void *, uint32_t);
int pi_execve(const char *, char *const *, char *const *);
int pi_socket(int, int, int);
int pi_ioctl(int, uint32_t, void *);
int pi_close(int);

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
main(void)
{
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
