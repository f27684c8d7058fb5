// Run as the first program of an ext2 root image, as root: directories
// revoked while a descriptor and file handles of them are held, then every
// call that turns a name, a descriptor or a handle into the file system's
// own idea of the file. One line per step, "revoke STEP: error N", for the
// test to compare; "revoke: done" shows the board went on.
#include "lib.h"

// Naked leaves the registers and stack as the caller set them: a to d are in r0 to r3, e and f on
// the stack. The kernel reports failure by setting carry, and rsbcs then negates r0, so errno 22
// comes back as -22 while a success passes through unchanged.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_fchdir, 13)
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_revoke, 56)
CALL(u_dup2, 90)
CALL(u_getfh_old, 161)
CALL(u_reboot, 208)
CALL(u_fchroot, 297)
CALL(u_statvfs, 357)
CALL(u_fstatvfs, 358)
CALL(u_getfh, 395)
CALL(u_fhopen, 396)
CALL(u_fhstatvfs, 397)
CALL(u_extattrctl, 360)
CALL(u_mount, 410)
CALL(u_fhstat, 451)
CALL(u_quotactl, 473)

enum { O_RDONLY = 0, O_RDWR = 2, RB_HALT = 8, ST_WAIT = 1, FH_SIZE = 28 };
enum { MNT_GETARGS = 0x400000, EXTATTR_CMD_START = 1 };
#define TIOCDRAIN 0x2000745eu
#define U(x) ((uint32_t)(x))

// Scratch output shared by the steps. Its contents are never read back, since only each call's
// result is reported.
static uint32_t statbuf[2228 / 4];

// File handles of 28 bytes, taken before anything is revoked.
static uint32_t fh_sbin[FH_SIZE / 4], fh_init[FH_SIZE / 4];
// Kept apart from fh_sbin and fh_init so that the getfh steps cannot overwrite the handles saved
// before the revokes.
static uint32_t fh_out[256];
static int fd_sbin, fd_root;
// quotactl's record: the operation (0, statistics) and its arguments.
static uint32_t qargs[6] = {0, U(statbuf)};

static int
getfh(const char *path)
{
	// Passed by address, so it is set afresh to the full 1024 bytes on each call.
	uint32_t size = sizeof fh_out;
	return u_getfh(U(path), U(fh_out), U(&size), 0, 0, 0);
}

static int getfh_old(const char *path) { return u_getfh_old(U(path), U(fh_out), 0, 0, 0, 0); }

static int
fhopen(const uint32_t *fh)
{
	int fd = u_fhopen(U(fh), FH_SIZE, O_RDONLY, 0, 0, 0);
	// Closed at once, so a handle that still opens leaves no extra descriptor behind for later
	// steps.
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	return fd >= 0 ? 0 : fd;
}

static int s_revoke_sbin(void) { return u_revoke(U("/sbin"), 0, 0, 0, 0, 0); }
static int s_revoke_root(void) { return u_revoke(U("/"), 0, 0, 0, 0, 0); }
static int s_getfh_old_sbin(void) { return getfh_old("/sbin"); }
static int s_getfh_old_root(void) { return getfh_old("/"); }
static int s_getfh_sbin(void) { return getfh("/sbin"); }
static int s_getfh_root(void) { return getfh("/"); }
static int s_getfh_dot(void) { return getfh("."); }
static int s_getfh_init(void) { return getfh("/sbin/init"); }
static int s_fhstat_sbin(void) { return u_fhstat(U(fh_sbin), FH_SIZE, U(statbuf), 0, 0, 0); }
static int s_fhstat_init(void) { return u_fhstat(U(fh_init), FH_SIZE, U(statbuf), 0, 0, 0); }
static int s_fhopen_sbin(void) { return fhopen(fh_sbin); }
static int s_fhopen_init(void) { return fhopen(fh_init); }
static int
s_fhstatvfs_init(void)
{
	return u_fhstatvfs(U(fh_init), FH_SIZE, U(statbuf), ST_WAIT, 0, 0);
}
static int s_fstatvfs_sbin(void) { return u_fstatvfs(U(fd_sbin), U(statbuf), ST_WAIT, 0, 0, 0); }
static int s_fstatvfs_root(void) { return u_fstatvfs(U(fd_root), U(statbuf), ST_WAIT, 0, 0, 0); }
static int s_statvfs_root(void) { return u_statvfs(U("/"), U(statbuf), ST_WAIT, 0, 0, 0); }
// If this succeeds, the working directory becomes /sbin, and the later "getfh ." step resolves
// from there.
static int s_fchdir_sbin(void) { return u_fchdir(U(fd_sbin), 0, 0, 0, 0, 0); }
// Likewise, success here would change what every later path starting with "/" means.
static int s_fchroot_sbin(void) { return u_fchroot(U(fd_sbin), 0, 0, 0, 0, 0); }
static int s_quotactl_root(void) { return u_quotactl(U("/"), U(qargs), 0, 0, 0, 0); }
static int
s_extattrctl_root(void)
{
	return u_extattrctl(U("/"), EXTATTR_CMD_START, 0, 1, 0, 0);
}
static int
s_getargs_root(void)
{
	// MNT_GETARGS asks for the existing mount's arguments, at most 64 bytes of them, and mounts
	// nothing.
	return u_mount(U("ext2fs"), U("/"), MNT_GETARGS, U(statbuf), 64, 0);
}
static int s_unmount_root(void) { return u_unmount(U("/"), 0, 0, 0, 0, 0); }

// Order matters: /sbin is revoked and probed first, then the root. Two getfh labels occur in both
// halves, so only their position tells them apart.
static const struct {
	const char *name;
	int (*fn)(void);
} steps[] = {
	{"revoke /sbin", s_revoke_sbin},
	{"getfh-old /sbin", s_getfh_old_sbin},
	{"getfh /sbin", s_getfh_sbin},
	{"getfh /sbin/init", s_getfh_init},
	{"fhstat /sbin", s_fhstat_sbin},
	{"fhopen /sbin", s_fhopen_sbin},
	{"fstatvfs /sbin", s_fstatvfs_sbin},
	{"fchdir /sbin", s_fchdir_sbin},
	{"fchroot /sbin", s_fchroot_sbin},
	{"revoke /", s_revoke_root},
	{"getfh-old /", s_getfh_old_root},
	{"getfh /", s_getfh_root},
	{"getfh .", s_getfh_dot},
	{"getfh-old /sbin", s_getfh_old_sbin},
	{"getfh /sbin", s_getfh_sbin},
	{"fhstat /sbin/init", s_fhstat_init},
	{"fhopen /sbin/init", s_fhopen_init},
	{"fhstatvfs /sbin/init", s_fhstatvfs_init},
	{"statvfs /", s_statvfs_root},
	{"fstatvfs /", s_fstatvfs_root},
	{"quotactl /", s_quotactl_root},
	{"extattrctl /", s_extattrctl_root},
	{"mount-getargs /", s_getargs_root},
	{"unmount /", s_unmount_root},
};

static void
drain(void)
{
	// Flush first, then wait for the terminal to send it; the other way round, the wait would miss
	// text still buffered here.
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static int
err(int r)
{
	// -22 prints as 22; zero and positive results print as 0.
	return r < 0 ? -r : 0;
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	// Descriptor 0 means nothing was open yet, so the console is copied to 1 and 2 as well.
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	fd_sbin = u_open(U("/sbin"), O_RDONLY, 0, 0, 0, 0);
	fd_root = u_open(U("/"), O_RDONLY, 0, 0, 0, 0);
	out_str("revoke: before sbin ");
	// Saved directly into fh_sbin, because getfh_old() would write to fh_out.
	out_dec(err(u_getfh_old(U("/sbin"), U(fh_sbin), 0, 0, 0, 0)));
	out_str(" init ");
	out_dec(err(u_getfh_old(U("/sbin/init"), U(fh_init), 0, 0, 0, 0)));
	out_str(" fds ");
	out_dec(fd_sbin >= 0 && fd_root >= 0);
	out_nl();
	drain();
	for (unsigned i = 0; i < sizeof steps / sizeof steps[0]; i++) {
		// The step runs before its label is printed, so if it never returns, the last line shown
		// belongs to the step before.
		int r = steps[i].fn();
		out_str("revoke ");
		out_str(steps[i].name);
		out_str(": error ");
		out_dec(err(r));
		out_nl();
		drain();
	}
	out_str("revoke: done\n");
	drain();
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	// Reached only if the halt call returns.
	return 1;
}
