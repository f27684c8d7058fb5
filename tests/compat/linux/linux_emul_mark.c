// Reads /kd/e/mark, whose link names "/kd/@emul": exits 1 for "linux",
// 2 for "zorvex", 3 for anything else, or the open's error.
#include "linux_sys.h"

int
main(void)
{
	char buf[16];
	const int fd = L3(NR_open, "/kd/e/mark", 0, 0);
	if (fd < 0)
		return 100 - fd;
	const int n = L3(NR_read, fd, buf, sizeof(buf));
	(void)L1(NR_close, fd);
	if (n >= 5 && buf[0] == 'l' && buf[1] == 'i' && buf[2] == 'n' && buf[3] == 'u' && buf[4] == 'x')
		return 1;
	if (n >= 6 && buf[0] == 'z' && buf[1] == 'o' && buf[2] == 'r' && buf[3] == 'v' && buf[4] == 'e' &&
	    buf[5] == 'x')
		return 2;
	return 3;
}
