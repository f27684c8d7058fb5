// Run as the first program of a root image: the owner of a descriptor
// (fcntl F_SETOWN, FIOSETOWN, TIOCSPGRP) on a pipe, a UDP socket and the
// tunnel device, as the superuser and as uid 1000, a group of another
// session, and two calls whose arguments are at the ends of an int. One
// "what: value" line per answer (the error negated); then it halts the
// board, which must still be running to do so. A user may not change the
// packet filter through its device.
#include "lib.h"

int ev_open(const char *, int, int);
int ev_close(int);
int ev_read(int, void *, uint32_t);
int ev_write(int, const void *, uint32_t);
int ev_ioctl(int, uint32_t, void *);
int ev_fcntl(int, int, int);
int ev_dup2(int, int);
int ev_fork(void);
void ev_exit(int) __attribute__((noreturn));
int ev_wait4(int, int *, int, void *);
int ev_kill(int, int);
int ev_setuid(int);
int ev_getpid(void);
int ev_getpgrp(void);
int ev_setpgid(int, int);
int ev_setsid(void);
int ev_socket(int, int, int);
int ev_pipe2(int *, int);
int ev_mknod(const char *, uint32_t, uint32_t);
int ev_mount(const char *, const char *, int, const void *, uint32_t);
int ev_mq_open(const char *, int, int, void *);
int ev_ktrace(const char *, int, int, int);
int ev_reboot(int, const char *);

enum { O_RDWR = 2, RB_HALT = 8, MNT_UPDATE = 0x10000 };
enum { F_GETOWN = 5, F_SETOWN = 6, AF_INET = 2, SOCK_DGRAM = 2, SIGKILL = 9 };
enum { KTROP_CLEAR = 1, KTRFAC_SYSCALL = 2 };
#define TIOCDRAIN 0x2000745eu
#define FIOSETOWN 0x8004667cu
#define FIOGETOWN 0x4004667bu
#define TIOCSPGRP 0x80047476u
#define TIOCGPGRP 0x40047477u
#define S_IFCHR 0020000u
#define DEV(ma, mi) (((ma) << 8) | (mi))
#define INT_MIN (-0x7fffffff - 1)
// The filter device's enable and flush commands.
#define IPF_ENABLE 0x80047248u
#define IPF_FLUSH 0xc0047241u

static const char *who = "";

static void
line(const char *what, int v)
{
	out_str(who);
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

static int
set(int fd, uint32_t cmd, int v)
{
	return ev_ioctl(fd, cmd, &v);
}

static int
get(int fd, uint32_t cmd)
{
	int v = 0x5a5a5a5a;
	const int r = ev_ioctl(fd, cmd, &v);
	return r < 0 ? r : v;
}

// Each answer as one line; "is" lines compare a reading with what it should
// be, so that they read the same whatever the process and group ids are.
static void
ownership(int pid, int pg)
{
	int p[2];
	if (ev_pipe2(p, 0) != 0) {
		line("pipe", -1);
		return;
	}
	line("pipe setown -pgrp", ev_fcntl(p[0], F_SETOWN, -pg));
	line("pipe getown is -pgrp", ev_fcntl(p[0], F_GETOWN, 0) == -pg);
	line("pipe setown pid", ev_fcntl(p[0], F_SETOWN, pid));
	line("pipe getown is pid", ev_fcntl(p[0], F_GETOWN, 0) == pid);
	line("pipe setown missing pid", ev_fcntl(p[0], F_SETOWN, 30000));
	line("pipe setown missing group", ev_fcntl(p[0], F_SETOWN, -30000));
	line("pipe fiosetown -pgrp", set(p[0], FIOSETOWN, -pg));
	line("pipe fiogetown is -pgrp", get(p[0], FIOGETOWN) == -pg);
	line("pipe fiosetown int_min", set(p[0], FIOSETOWN, INT_MIN));
	line("pipe tiocspgrp pgrp", set(p[0], TIOCSPGRP, pg));
	line("pipe tiocgpgrp is pgrp", get(p[0], TIOCGPGRP) == pg);
	line("pipe tiocspgrp negative", set(p[0], TIOCSPGRP, -pg));
	line("pipe setown 0", ev_fcntl(p[0], F_SETOWN, 0));
	ev_close(p[0]);
	ev_close(p[1]);

	const int s = ev_socket(AF_INET, SOCK_DGRAM, 0);
	line("udp socket", s < 0 ? s : 0);
	line("udp tiocspgrp own pid", set(s, TIOCSPGRP, pid));
	line("udp tiocgpgrp is pid", get(s, TIOCGPGRP) == pid);
	line("udp fiosetown -pgrp", set(s, FIOSETOWN, -pg));
	line("udp fiosetown missing group", set(s, FIOSETOWN, -30000));
	line("udp fiosetown int_min", set(s, FIOSETOWN, INT_MIN));
	line("udp setown pid", ev_fcntl(s, F_SETOWN, pid));
	ev_close(s);
}

int
main(void)
{
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	static const uint32_t noargs[1] = {0};
	line("remount", ev_mount("ext2fs", "/", MNT_UPDATE, noargs, sizeof(noargs)));
	// A session and group of its own, so that its pid is its group's id.
	ev_setsid();
	const int me = ev_getpid();
	line("own group", ev_getpgrp() == me);

	who = "root ";
	ownership(me, me);
	ev_mknod("/dev/tun0", S_IFCHR | 0600, DEV(33, 0));
	const int tun = ev_open("/dev/tun0", O_RDWR, 0);
	line("tun open", tun < 0 ? tun : 0);
	line("tun tiocspgrp pgrp", set(tun, TIOCSPGRP, me));
	line("tun tiocgpgrp is pgrp", get(tun, TIOCGPGRP) == me);
	line("tun fiosetown -pgrp", set(tun, FIOSETOWN, -me));
	line("tun tiocspgrp negative", set(tun, TIOCSPGRP, -1));
	ev_close(tun);

	ev_mknod("/dev/ipl", S_IFCHR | 0666, DEV(46, 0));

	// Another user, in its own group of the same session.
	int status = -1;
	int pid = ev_fork();
	if (pid == 0) {
		who = "user ";
		if (ev_setuid(1000) != 0 || ev_setpgid(0, 0) != 0)
			ev_exit(9);
		ownership(ev_getpid(), ev_getpgrp());
		// The filter device is open to all, but only the superuser
		// may change the filter, whatever other firewall is built in.
		const int ipl = ev_open("/dev/ipl", O_RDWR, 0);
		line("ipl open", ipl < 0 ? ipl : 0);
		line("ipl enable", set(ipl, IPF_ENABLE, 1));
		line("ipl flush", set(ipl, IPF_FLUSH, 0));
		ev_exit(0);
	}
	who = "";
	line("user run", ev_wait4(pid, &status, 0, 0) == pid ? status : -1);

	// A group in another session is refused.
	int ready[2];
	ev_pipe2(ready, 0);
	pid = ev_fork();
	if (pid == 0) {
		char c = 'x';
		ev_setsid();
		ev_write(ready[1], &c, 1);
		for (;;)
			ev_read(ready[0], &c, 1);
	}
	char c = 0;
	ev_read(ready[0], &c, 1);
	int p[2];
	ev_pipe2(p, 0);
	line("other session setown", ev_fcntl(p[0], F_SETOWN, -pid));
	line("other session tiocspgrp", set(p[0], TIOCSPGRP, pid));
	line("other session's process setown", ev_fcntl(p[0], F_SETOWN, pid));
	ev_kill(pid, SIGKILL);
	ev_wait4(pid, &status, 0, 0);

	// Arguments at the ends of an int.
	const int q = ev_mq_open("/owner", 0x7fffffff, 0600, 0);
	line("mq_open every flag", q < 0 ? q : 0);
	line("ktrace int_min group", ev_ktrace(0, KTROP_CLEAR, KTRFAC_SYSCALL, INT_MIN));

	out_str("owner: done\n");
	out_flush();
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	return 0;
}
