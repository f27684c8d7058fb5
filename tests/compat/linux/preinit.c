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
	static char *const argv[] = {(char *)"linux_prog", 0};
	const int er = pi_execve("/bin/linux_prog", argv, argv);
	out_str("preinit: exec ");
	out_dec(er);
	out_nl();
	out_flush();
	return 1;
}
