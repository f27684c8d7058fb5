/*
 * daemon: continue in a child that has left the caller's session, with an
 * optional move to "/" and standard descriptors optionally on /dev/null.
 */

#include <fcntl.h>
#include <unistd.h>

#include "daemon.h"

/* The library's own entry of fork, which exit-time hooks do not wrap. */
extern pid_t _fork(void);

int
_daemon(int nochdir, int noclose)
{
	int fd;

	switch (_fork()) {
	case -1:
		return -1;
	case 0:
		break;
	default:
		/* Not exit(3): the child owns the stdio buffers and atexit work. */
		_exit(0);
	}

	if (setsid() == -1)
		return -1;

	if (!nochdir)
		(void)chdir("/");

	if (noclose)
		return 0;

	fd = open("/dev/null", O_RDWR, 0);
	if (fd == -1)
		return 0;
	(void)dup2(fd, STDIN_FILENO);
	(void)dup2(fd, STDOUT_FILENO);
	(void)dup2(fd, STDERR_FILENO);
	/* A lower descriptor took the place of a closed standard one: keep it. */
	if (fd > STDERR_FILENO)
		(void)close(fd);
	return 0;
}

/* Programs may define their own daemon; the library's callers use _daemon. */
extern __typeof__(_daemon) daemon __attribute__((weak, alias("_daemon")));
