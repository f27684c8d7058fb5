// Run as /sbin/init from an NFS root: mounts the root's export once more
// over TCP without attribute caching (the handle from getfh), then times
// nothing itself: it brackets COUNT fstat calls, each one GETATTR round
// trip, with console lines the host times, and says how many GETATTR
// calls the counters saw.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_getfh, 395)
CALL(u_mount, 410)
CALL(u_fstat, 440)

enum { O_RDONLY = 0, O_RDWR = 2, RB_HALT = 8, SOCK_STREAM = 1, COUNT = 24000,
    NFSMNT_NFSV3 = 0x200, NFSMNT_RESVPORT = 0x8000, NFSMNT_NOAC = 0x80000,
    RPCCNT_GETATTR = 16 + 1 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

struct nfs_args {
	int32_t version;
	uint32_t addr;
	int32_t addrlen;
	int32_t sotype;
	int32_t proto;
	uint32_t fh;
	int32_t fhsize;
	int32_t flags;
	int32_t wsize, rsize, readdirsize, timeo, retrans, maxgrouplist, readahead;
	int32_t leaseterm, deadthresh;
	uint32_t hostname;
};
_Static_assert(sizeof(struct nfs_args) == 72, "nfs_args");

static uint8_t fhbuf[128] __attribute__((aligned(8)));
static uint8_t st[124] __attribute__((aligned(8)));
static uint32_t stats[83];

static void
line(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
	// Out on the line before the next call: kernel messages would
	// otherwise land inside it, and a halt would drop what is queued.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static uint32_t
getattrs(void)
{
	static const int mib[3] = {3, 2, 1};
	uint32_t len = sizeof(stats);
	if (u_sysctl(U(mib), 3, U(stats), U(&len), 0, 0) != 0)
		return 0;
	return stats[RPCCNT_GETATTR];
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	// The file-system id (8 bytes), then the handle record: its length
	// with the 4-byte header, 2 bytes of padding, the server's handle.
	uint32_t fhlen = sizeof(fhbuf);
	int e = u_getfh(U("/"), U(fhbuf), U(&fhlen), 0, 0, 0);
	int hlen = fhbuf[8] | fhbuf[9] << 8;
	if (e != 0 || hlen < 5 || hlen - 4 > 64) {
		line("getattr-getfh", e != 0 ? e : -hlen);
		u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	}
	static uint8_t sin[16] = {16, 2, 2049 >> 8, 2049 & 0xff, 10, 77, 0, 1};
	static struct nfs_args a;
	a.version = 3;
	a.addr = U(sin);
	a.addrlen = 16;
	a.sotype = SOCK_STREAM;
	a.fh = U(&fhbuf[12]);
	a.fhsize = hlen - 4;
	a.flags = NFSMNT_NFSV3 | NFSMNT_RESVPORT | NFSMNT_NOAC;
	a.hostname = U("10.77.0.1:/bench");
	e = u_mount(U("nfs"), U("/mnt"), 0, U(&a), sizeof(a), 0);
	line("getattr-mount", e);
	int fd = e != 0 ? e : u_open(U("/mnt/hello"), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0) {
		line("getattr-open", fd);
		u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	}
	const uint32_t before = getattrs();
	out_str("getattr-start\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	int failed = 0;
	for (int i = 0; i < COUNT; i++)
		failed += u_fstat(U(fd), U(st), 0, 0, 0, 0) != 0;
	out_str("getattr-done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	line("getattr-calls", (int)(getattrs() - before));
	line("getattr-count", COUNT);
	line("getattr-failed", failed);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
