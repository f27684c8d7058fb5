// Run as /sbin/init from an NFS root, with a scripted server beside the
// real one: mounts the scripted server's exports (soft and hard, over UDP
// and TCP), asks names whose answers misbehave, and prints one
// "transport: tag value" line per answer on the console; then keeps
// asking the root's server across its restart until the host says it is
// back. The host test reads the lines and the server's own log.
#include "lib.h"
#include "fnv.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_sysctl, 202)
CALL(u_clock_gettime, 427)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_getdents, 390)
CALL(u_readlink, 58)
CALL(u_write, 4)
CALL(u_fsync, 95)
CALL(u_unlink, 10)
CALL(u_rmdir, 137)
CALL(u_rename, 128)
CALL(u_link, 9)
CALL(u_mkdir, 136)
CALL(u_symlink, 57)

enum { O_RDONLY = 0, O_RDWR = 2, RB_HALT = 8, SOCK_STREAM = 1, SOCK_DGRAM = 2,
    NFSMNT_SOFT = 0x1, NFSMNT_TIMEO = 0x8, NFSMNT_RETRANS = 0x10, NFSMNT_NFSV3 = 0x200,
    NFSMNT_DEADTHRESH = 0x4000, NFSMNT_RDIRPLUS = 0x10000, NFSMNT_XLATECOOKIE = 0x40000, MNT_UPDATE = 0x10000,
    MNT_GETARGS = 0x400000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

// The mount call's argument record as the kernel takes it.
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

struct sockaddr_in {
	uint8_t len, family;
	uint16_t port;
	uint32_t addr;
	uint8_t zero[8];
};

static uint8_t st[124] __attribute__((aligned(8)));

static uint32_t
st_mode(void)
{
	return st[8] | st[9] << 8 | st[10] << 16 | (uint32_t)st[11] << 24;
}

static uint32_t
st_size(void)
{
	return st[88] | st[89] << 8 | st[90] << 16 | (uint32_t)st[91] << 24;
}

static void
line(const char *tag, int v)
{
	out_str("transport: ");
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
	// Out on the line before the next call: kernel messages would
	// otherwise land inside it, and a halt would drop what is queued.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

// The counters of the NFS code (vfs.nfs.nfsstats): 83 words.
static uint32_t stats[83];

static int
read_stats(void)
{
	static const int mib[3] = {3, 2, 1};
	uint32_t len = sizeof(stats);
	return u_sysctl(U(mib), 3, U(stats), U(&len), 0, 0);
}

enum { RPCREADDIR = 16 + 16, RPCREADDIRPLUS = 16 + 17, RPCRETRIES = 42, RPCTIMEOUTS = 72,
    RPCUNEXPECTED = 73 };

// Mounts the scripted server's export `id` on `dir`: the handle's first
// byte names the export, so that one server answers all of them.
static int
mount_scripted_flags(const char *dir, int id, int sotype, int port, int soft, int extra)
{
	static uint8_t fh[16];
	static struct sockaddr_in sin;
	static struct nfs_args a;
	for (int i = 0; i < 16; i++)
		fh[i] = (uint8_t)(i == 0 ? id : 0xa0 + i);
	memset(&sin, 0, sizeof(sin));
	sin.len = 16;
	sin.family = 2;
	sin.port = (uint16_t)((port >> 8) | (port & 0xff) << 8);
	sin.addr = 10 | 77 << 8 | 0 << 16 | 1u << 24;
	memset(&a, 0, sizeof(a));
	a.version = 3;
	a.addr = U(&sin);
	a.addrlen = 16;
	a.sotype = sotype;
	a.fh = U(fh);
	a.fhsize = 16;
	a.flags = NFSMNT_NFSV3 | extra | (soft ? NFSMNT_SOFT | NFSMNT_TIMEO | NFSMNT_RETRANS |
	    NFSMNT_DEADTHRESH : 0);
	a.timeo = 10;
	a.retrans = 2;
	a.deadthresh = 1;
	a.hostname = U("10.77.0.1:/scripted");
	return u_mount(U("nfs"), U(dir), 0, U(&a), sizeof(a), 0);
}

static int
mount_scripted(const char *dir, int id, int sotype, int port, int soft)
{
	return mount_scripted_flags(dir, id, sotype, port, soft, 0);
}

// The directory calls counted by the next listing start here: the mount
// itself reads the root's first block.
static uint32_t mark_rd, mark_rdp;
static int marked;

static void
mark_calls(void)
{
	read_stats();
	mark_rd = stats[RPCREADDIR];
	mark_rdp = stats[RPCREADDIRPLUS];
	marked = 1;
}

// Lists a directory to its end: one "transport: <prefix>-<name> <type>"
// line per entry but "." and "..", then the entry count and the READDIR
// and READDIRPLUS calls it took.
static void
list_dir(const char *prefix, const char *path)
{
	static uint8_t dbuf[4096] __attribute__((aligned(8)));
	read_stats();
	const uint32_t rd0 = marked ? mark_rd : stats[RPCREADDIR];
	const uint32_t rdp0 = marked ? mark_rdp : stats[RPCREADDIRPLUS];
	marked = 0;
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	int count = 0, n = fd;
	while (fd >= 0 && (n = u_getdents(U(fd), U(dbuf), sizeof(dbuf), 0, 0, 0)) > 0) {
		for (int off = 0; off + 16 <= n;) {
			const uint8_t *d = dbuf + off;
			const int reclen = d[8] | d[9] << 8, namlen = d[10] | d[11] << 8;
			if (reclen == 0)
				break;
			const char *name = (const char *)d + 13;
			if (!(namlen == 1 && name[0] == '.') &&
			    !(namlen == 2 && name[0] == '.' && name[1] == '.')) {
				out_str("transport: ");
				out_str(prefix);
				out_str("-");
				out_str(name);
				out_str(" ");
				out_dec(d[12]);
				out_nl();
				count++;
			}
			off += reclen;
		}
		out_flush();
		u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	}
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	read_stats();
	out_str("transport: ");
	out_str(prefix);
	out_str(" ");
	out_dec(n < 0 ? n : count);
	out_str(" readdir ");
	out_dec((int)(stats[RPCREADDIR] - rd0));
	out_str(" plus ");
	out_dec((int)(stats[RPCREADDIRPLUS] - rdp0));
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

// Lists a big directory and stats every entry: the count, an
// order-free sum of FNV-1a hashes of "name/type/size", and the READDIR,
// READDIRPLUS, LOOKUP and GETATTR calls it all took.
enum { RPCGETATTR = 16 + 1, RPCLOOKUP = 16 + 3 };

static void
list_hash(const char *prefix, const char *path)
{
	static uint8_t dbuf[4096] __attribute__((aligned(8)));
	static char full[600];
	read_stats();
	const uint32_t rd0 = stats[RPCREADDIR], rdp0 = stats[RPCREADDIRPLUS];
	const uint32_t lk0 = stats[RPCLOOKUP], ga0 = stats[RPCGETATTR];
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	int count = 0, n = fd, bad = 0;
	uint32_t sum = 0;
	int plen = 0;
	while (path[plen] != '\0') {
		full[plen] = path[plen];
		plen++;
	}
	full[plen++] = '/';
	while (fd >= 0 && (n = u_getdents(U(fd), U(dbuf), sizeof(dbuf), 0, 0, 0)) > 0) {
		for (int off = 0; off + 16 <= n;) {
			const uint8_t *d = dbuf + off;
			const int reclen = d[8] | d[9] << 8, namlen = d[10] | d[11] << 8;
			if (reclen == 0)
				break;
			const char *name = (const char *)d + 13;
			off += reclen;
			if ((namlen == 1 && name[0] == '.') ||
			    (namlen == 2 && name[0] == '.' && name[1] == '.'))
				continue;
			for (int i = 0; i <= namlen; i++)
				full[plen + i] = name[i];
			if (u_stat(U(full), U(st), 0, 0, 0, 0) != 0)
				bad++;
			uint32_t h = FNV1A_INIT;
			h = fnv1a(h, name, namlen);
			// The rest go in as whole words.
			const uint32_t extra[3] = {'/', d[12], st_size()};
			for (int i = 0; i < 3; i++)
				h = fnv1a_step(h, extra[i]);
			sum += h;
			count++;
		}
	}
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	read_stats();
	line(prefix, n < 0 ? n : count);
	out_str("transport: ");
	out_str(prefix);
	out_str(".hash ");
	out_dec((int)(sum & 0x7fffffff));
	out_nl();
	line("big.statfail", bad);
	line("big.readdir", (int)(stats[RPCREADDIR] - rd0));
	line("big.plus", (int)(stats[RPCREADDIRPLUS] - rdp0));
	line("big.lookup", (int)(stats[RPCLOOKUP] - lk0));
	line("big.getattr", (int)(stats[RPCGETATTR] - ga0));
}

static void
stat_line(const char *tag, const char *path)
{
	int e = u_stat(U(path), U(st), 0, 0, 0, 0);
	line(tag, e);
	if (e == 0) {
		out_str("transport: ");
		out_str(tag);
		out_str(" mode ");
		out_dec((int)(st_mode() & 07777));
		out_str(" size ");
		out_dec((int)st_size());
		out_nl();
		out_flush();
		u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	}
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	line("start", 1);
	line("stats", read_stats());
	const uint32_t timeouts0 = stats[RPCTIMEOUTS];

	// Soft mounts whose server goes silent or away: the call fails after
	// its retransmissions.
	line("mount-soft-udp", mount_scripted("/m1", 1, SOCK_DGRAM, 4049, 1));
	stat_line("soft-udp-silent", "/m1/silent");
	line("mount-soft-tcp", mount_scripted("/m2", 2, SOCK_STREAM, 4049, 1));
	stat_line("soft-tcp-silent", "/m2/silent");
	line("mount-soft-tcp-gone", mount_scripted("/m3", 3, SOCK_STREAM, 4050, 1));
	stat_line("soft-tcp-gone", "/m3/gone");
	read_stats();
	line("timeouts", (int)(stats[RPCTIMEOUTS] - timeouts0));

	// A record mark no server could mean: the connection is dropped and
	// made again, the call sent again and answered.
	line("mount-hard-tcp", mount_scripted("/m4", 4, SOCK_STREAM, 4049, 0));
	stat_line("bad-mark", "/m4/badmark");

	// A second reply to one call: dropped and counted, the next call
	// gets its own answer.
	static const char *const dirs[2] = {"/m5", "/m6"};
	static const char *const twice[2] = {"/m5/twice", "/m6/twice"};
	static const char *const after[2] = {"/m5/after", "/m6/after"};
	static const char *const tags[2][4] = {
	    {"mount-hard-udp", "udp-twice", "udp-after", "udp-unexpected"},
	    {"mount-hard-tcp2", "tcp-twice", "tcp-after", "tcp-unexpected"}};
	for (int i = 0; i < 2; i++) {
		line(tags[i][0], mount_scripted(dirs[i], 5 + i, i == 0 ? SOCK_DGRAM : SOCK_STREAM,
		    4049, 0));
		read_stats();
		const uint32_t unexpected0 = stats[RPCUNEXPECTED];
		stat_line(tags[i][1], twice[i]);
		stat_line(tags[i][2], after[i]);
		read_stats();
		line(tags[i][3], (int)(stats[RPCUNEXPECTED] - unexpected0));
	}

	// "Try later" three times: the call waits 1, 2 and 4 seconds and is
	// sent again each time under a new xid.
	static int64_t ts[2][2] __attribute__((aligned(8)));
	u_clock_gettime(3, U(ts[0]), 0, 0, 0, 0);
	stat_line("jukebox", "/m5/jukebox");
	u_clock_gettime(3, U(ts[1]), 0, 0, 0, 0);
	line("jukebox-seconds", (int)(ts[1][0] - ts[0][0]));

	// Reply verifiers of the longest length, one byte longer, and one
	// running past its reply.
	stat_line("verf-400", "/m5/verf400");
	stat_line("verf-401", "/m5/verf401");
	stat_line("verf-past", "/m5/verfpast");

	// Directories read with READDIRPLUS: entries get their types from it;
	// a server without it is asked READDIR from then on.
	mark_calls();
	line("mount-rdirplus", mount_scripted_flags("/m7", 7, SOCK_STREAM, 4049, 0,
	    NFSMNT_RDIRPLUS));
	list_dir("plus", "/m7");
	mark_calls();
	line("mount-notsupp", mount_scripted_flags("/m8", 8, SOCK_DGRAM, 4049, 0,
	    NFSMNT_RDIRPLUS));
	list_dir("notsupp", "/m8");
	list_dir("notsupp2", "/m8");
	// The same directory with 32-bit cookies handed out.
	line("mount-xlate", mount_scripted_flags("/m9", 7, SOCK_STREAM, 4049, 0,
	    NFSMNT_RDIRPLUS | NFSMNT_XLATECOOKIE));
	list_dir("xlate", "/m9");
	// The root's own server (ganesha): the root remounted with the flag
	// (asking the arguments answers their size).
	static struct nfs_args ra;
	memset(&ra, 0, sizeof(ra));
	line("root-getargs", u_mount(U("nfs"), U("/"), MNT_GETARGS, U(&ra), sizeof(ra), 0));
	ra.flags |= NFSMNT_RDIRPLUS;
	ra.addr = 0;
	line("root-update", u_mount(U("nfs"), U("/"), MNT_UPDATE, U(&ra), sizeof(ra), 0));
	list_dir("root", "/lsdir");
	list_hash("big", "/bigdir");
	// A server answering at most 1000 bytes a READ or WRITE: the client
	// goes on from there.
	{
		static uint8_t fbuf[4096];
		read_stats();
		const uint32_t r0 = stats[16 + 6], w0 = stats[16 + 7];
		int fd = u_open(U("/m7/shortrd"), O_RDONLY, 0, 0, 0, 0);
		int got = 0, n;
		while (fd >= 0 && got < 4096 &&
		    (n = u_read(U(fd), U(fbuf + got), 4096 - got, 0, 0, 0)) > 0)
			got += n;
		if (fd >= 0)
			u_close(U(fd), 0, 0, 0, 0, 0);
		int sum = 0;
		for (int i = 0; i < got; i++)
			sum += fbuf[i];
		line("shortrd", fd < 0 ? fd : got);
		line("shortrd.sum", sum);
		for (int i = 0; i < 4096; i++)
			fbuf[i] = (uint8_t)(i * 13 + 1);
		fd = u_open(U("/m7/shortwr"), O_RDWR, 0, 0, 0, 0);
		// Nothing to write is a success that writes nothing.
		line("shortwr.zero", fd < 0 ? fd : u_write(U(fd), U(fbuf), 0, 0, 0, 0));
		line("shortwr", fd < 0 ? fd : u_write(U(fd), U(fbuf), 4096, 0, 0, 0));
		line("shortwr.fsync", fd < 0 ? fd : u_fsync(U(fd), 0, 0, 0, 0, 0));
		if (fd >= 0)
			u_close(U(fd), 0, 0, 0, 0, 0);
		read_stats();
		line("shortrd.reads", (int)(stats[16 + 6] - r0));
		line("shortwr.writes", (int)(stats[16 + 7] - w0));
	}
	// A version-3 link target above 1024 bytes is refused; a short one
	// reads back.
	{
		static char lbuf[2048];
		line("readlink-long", u_readlink(U("/m7/longlink"), U(lbuf), sizeof(lbuf), 0, 0, 0));
		line("readlink-short", u_readlink(U("/m7/shortlink"), U(lbuf), sizeof(lbuf), 0, 0, 0));
	}
	// A mount on a directory that is not there fails, and leaves no lock
	// behind for the halt's unmounts.
	line("mount-missing", mount_scripted("/nodir", 7, SOCK_STREAM, 4049, 0));
	// Changing calls whose first answer is lost: the resent call finds
	// the name gone (remove, rmdir, rename) or there (link, mkdir,
	// symlink), and that is success; a mkdir that finds a file is not.
	line("mount-lost", mount_scripted("/m10", 10, SOCK_DGRAM, 4049, 0));
	line("lost-remove", u_unlink(U("/m10/lostrm"), 0, 0, 0, 0, 0));
	line("lost-rmdir", u_rmdir(U("/m10/lostdir"), 0, 0, 0, 0, 0));
	line("lost-rename", u_rename(U("/m10/lostfrom"), U("/m10/lostto"), 0, 0, 0, 0));
	line("lost-link", u_link(U("/m10/lostfrom"), U("/m10/lostlink"), 0, 0, 0, 0));
	line("lost-mkdir", u_mkdir(U("/m10/lostmk"), 0755, 0, 0, 0, 0));
	line("lost-mkdir-file", u_mkdir(U("/m10/lostmkf"), 0755, 0, 0, 0, 0));
	line("lost-symlink", u_symlink(U("t"), U("/m10/lostsym"), 0, 0, 0, 0));
	// A directory made without a handle in the answer is found by name.
	line("mkdir-no-handle", u_mkdir(U("/m10/lostnofh"), 0755, 0, 0, 0, 0));
	line("mkdir-no-handle.dir", u_stat(U("/m10/lostnofh"), U(st), 0, 0, 0, 0) == 0 &&
	    (st_mode() & 0170000) == 0040000);

	// The root's server restarts: a hard mount waits for it. Negative
	// names are cached, so each round first asks for a name never asked
	// before: that lookup reaches the server (and waits while it is
	// down), and its directory attributes drop the cached absence of
	// "/restarted" once the host has made it.
	line("restart-phase", 1);
	static char probe[] = "/probe-0000000";
	int asked = 0;
	for (; asked < 1000000; asked++) {
		for (int i = 0, v = asked; i < 7; i++, v /= 10)
			probe[13 - i] = (char)('0' + v % 10);
		(void)u_stat(U(probe), U(st), 0, 0, 0, 0);
		if (u_stat(U("/restarted"), U(st), 0, 0, 0, 0) == 0)
			break;
	}
	line("restart-seen", asked < 1000000 ? 1 : 0);
	static char buf[64];
	int fd = u_open(U("/hello"), O_RDONLY, 0, 0, 0, 0);
	int n = fd < 0 ? fd : u_read(U(fd), U(buf), sizeof(buf), 0, 0, 0);
	line("hello-read", n == 6 && buf[0] == 'h' && buf[4] == 'o' ? 6 : n);
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	line("done", 1);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
