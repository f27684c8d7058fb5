// Programs that name an interpreter: the first (interpreter
// /lib/ld-linux.so.2, present under /emul/linux and in the ordinary tree)
// reads a file present at both places, the second (/lib/ld-linux.so.3,
// only outside /emul/linux) just runs; each then executes the next step.
#include "linux_sys.h"

static size_t
len(const char *s)
{
	size_t n = 0;
	while (s[n] != '\0')
		n++;
	return n;
}

static void
put(const char *s)
{
	(void)L3(NR_write, 1, s, len(s));
}

int
main(void)
{
	static const char *const argv[] = {0};
#if STEP == 1
	put("board program under interpreter .so.2 runs: 1\n");
	char buf[8] = {0};
	const int fd = L3(NR_open, "/etc/which", 0, 0);
	if (fd >= 0) {
		const int n = L3(NR_read, fd, buf, 4);
		buf[n > 0 ? n : 0] = '\0';
		(void)L1(NR_close, fd);
	}
	put("board /etc/which is read from: ");
	put(buf);
	put("\n");
	// A path beginning "/../" is looked up in the ordinary tree only.
	const int fd2 = L3(NR_open, "/../etc/which", 0, 0);
	buf[0] = '\0';
	if (fd2 >= 0) {
		const int n = L3(NR_read, fd2, buf, 4);
		buf[n > 0 ? n : 0] = '\0';
		(void)L1(NR_close, fd2);
	}
	put("board /../etc/which is read from: ");
	put(buf);
	put("\n");
	(void)L3(NR_execve, "/bin/interp2", argv, argv);
#else
	put("board program under interpreter .so.3 runs: 1\n");
	static char *const sh[] = {(char *)"/bin/sh", 0};
	const int er = L3(NR_execve, "/bin/sh", sh, argv);
	char e[4] = {(char)('0' + (-er) / 10), (char)('0' + (-er) % 10), '\n', 0};
	put("board shell exec failed: -");
	put(e);
#endif
	put("board interpreter chain broke\n");
	board_halt();
	return 1;
}
