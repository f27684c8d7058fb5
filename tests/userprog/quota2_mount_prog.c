// Run as the first program of a root whose /dev holds ld0f (block 55, 5),
// the card's second partition, an FFS volume that keeps second-generation
// user quotas. The console becomes its terminal, where the file system's
// quota messages reach it. As root it mounts the volume on /mnt and sets
// three limits: a hard 40 sectors of blocks for user 1000, who is given
// /mnt/q; a hard 2 files for user 1001, who is given the directory /mnt/d;
// a soft 8 sectors with an hour's grace for user 1002, who is given /mnt/s.
// Then, with its effective id taken on in turn, it writes /mnt/q 4 KiB at
// a time and makes files in /mnt/d until the file system refuses one, and
// writes /mnt/s twice, past the soft limit; back as root it reads the
// users' usage through the quota-control call and unmounts, so the host can
// read the quota file. One line per step (hexadecimal words, an error as
// its negative), then the board halts.
#include "lib.h"

SYSCALL3(u_write, 4)
SYSCALL3(u_open, 5)
SYSCALL3(u_close, 6)
SYSCALL3(u_chown, 16)
SYSCALL3(u_unmount, 22)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_mkdir, 136)
SYSCALL3(u_setsid, 147)
SYSCALL3(u_seteuid, 183)
SYSCALL3(u_reboot, 208)
SYSCALL3(u_clock_gettime, 427)
SYSCALL3(u_quotactl, 473)

// The mount call takes five arguments.
__attribute__((naked)) static int
u_mount(uint32_t type, uint32_t path, uint32_t flags, uint32_t data, uint32_t len)
{
	__asm__ volatile("swi 0xa00000 + 410\n\trsbcs r0, r0, #0\n\tbx lr");
}

enum { O_RDWR = 2, O_CREAT = 0x200, RB_HALT = 8 };
enum { QC_GET = 3, QC_PUT = 4, OBJ_BLOCKS = 0, OBJ_FILES = 1 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define TIOCSCTTY 0x20007461u

struct key {
	int32_t kind, id, objtype;
};
_Static_assert(sizeof(struct key) == 12, "quota key");
struct val {
	int64_t hard, soft, used, deadline, grace;
};
_Static_assert(sizeof(struct val) == 40, "quota value");
struct args32 {
	int32_t op;
	uint32_t arg[5];
};
_Static_assert(sizeof(struct args32) == 24, "quota-control arguments");

struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};

static uint8_t data[4096];

static int
quota(int op, int id, int obj, struct val *v)
{
	struct key k = {0, id, obj};
	struct args32 a = {op, {U(&k), U(v), 0, 0, 0}};
	return u_quotactl(U("/mnt"), U(&a), 0);
}

static int
limit(int id, int obj, int64_t hard, int64_t soft)
{
	struct val v = {hard, soft, 0, 0, 3600};
	return quota(QC_PUT, id, obj, &v);
}

// The usage, and for a deadline the seconds left until it.
static void
usage(const char *what, int id, int obj)
{
	struct val got;
	memset(&got, 0, sizeof(got));
	int g = quota(QC_GET, id, obj, &got);
	out_str(what);
	out_hex(U(g));
	out_dec((int)got.used);
	if (got.deadline != 0) {
		struct ts64 now = {0, 0, 0};
		u_clock_gettime(0, U(&now), 0);
		out_str(" left ");
		out_dec((int)(got.deadline - now.sec));
	}
	out_nl();
}

static void
give(const char *path, int uid)
{
	int fd = u_open(U(path), O_RDWR | O_CREAT, 0644);
	out_hex(U(fd));
	out_hex(U(u_chown(U(path), U(uid), 0)));
	u_close(U(fd), 0, 0);
}

// Writes as the user until one is refused or n are done.
static void
writes(const char *what, const char *path, int uid, int n)
{
	out_flush();
	out_str(what);
	out_hex(U(u_seteuid(U(uid), 0, 0)));
	int fd = u_open(U(path), O_RDWR, 0);
	for (int i = 0; i < n; i++) {
		int w = u_write(U(fd), U(data), sizeof(data));
		out_hex(U(w));
		if (w < 0)
			break;
	}
	u_close(U(fd), 0, 0);
	out_hex(U(u_seteuid(0, 0, 0)));
	out_nl();
	out_flush();
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	out_str("tty ");
	out_hex(U(u_setsid(0, 0, 0) < 0 ? -1 : 0));
	out_hex(U(u_ioctl(0, TIOCSCTTY, 0)));
	out_nl();
	static uint32_t args[1];
	args[0] = U("/dev/ld0f");
	out_str("mount ");
	out_hex(U(u_mount(U("ffs"), U("/mnt"), 0, U(args), sizeof(args))));
	out_nl();

	out_str("setup ");
	out_hex(U(limit(1000, OBJ_BLOCKS, 40, -1)));
	out_hex(U(limit(1001, OBJ_FILES, 2, -1)));
	out_hex(U(limit(1002, OBJ_BLOCKS, -1, 8)));
	give("/mnt/q", 1000);
	out_hex(U(u_mkdir(U("/mnt/d"), 0755, 0)));
	out_hex(U(u_chown(U("/mnt/d"), 1001, 0)));
	give("/mnt/s", 1002);
	out_nl();

	// Writes are checked with the opener's credential: open as the user.
	writes("writes ", "/mnt/q", 1000, 8);
	writes("soft ", "/mnt/s", 1002, 2);

	out_flush();
	out_str("files ");
	out_hex(U(u_seteuid(1001, 0, 0)));
	static char name[] = "/mnt/d/f0";
	for (int i = 0; i < 4; i++) {
		name[8] = (char)('0' + i);
		int f = u_open(U(name), O_RDWR | O_CREAT, 0644);
		out_hex(U(f < 0 ? f : 0));
		if (f < 0)
			break;
		u_close(U(f), 0, 0);
	}
	out_hex(U(u_seteuid(0, 0, 0)));
	out_nl();
	out_flush();

	usage("blocks ", 1000, OBJ_BLOCKS);
	usage("inodes ", 1001, OBJ_FILES);
	usage("over ", 1002, OBJ_BLOCKS);
	out_str("unmount ");
	out_hex(U(u_unmount(U("/mnt"), 0, 0)));
	out_nl();
	out_str("quota: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(RB_HALT, 0, 0);
	return 0;
}
