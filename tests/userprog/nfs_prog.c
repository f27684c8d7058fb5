// Run as /sbin/init from an NFS root: copies a host-written file, writes
// files of edge sizes with a known pattern, lists a host-made directory,
// makes and removes names, and writes one "tag value" line per answer to
// /out/report; the test compares everything on the host side.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_unlink, 10)
CALL(u_mkdir, 136)
CALL(u_rmdir, 137)
CALL(u_reboot, 208)
CALL(u_getdents, 390)
CALL(u_symlink, 57)
CALL(u_readlink, 58)
CALL(u_link, 9)
CALL(u_chmod, 15)
CALL(u_rename, 128)
CALL(u_sysctl, 202)
CALL(u_fsync, 95)
CALL(u_mkfifo, 132)
CALL(u_socket, 394)
CALL(u_sendto, 133)
CALL(u_recvfrom, 29)
CALL(u_pathconf, 191)
CALL(u_sync, 36)

enum { RB_HALT = 8, O_RDONLY = 0, O_WRONLY = 1, O_CREAT = 0x200, O_TRUNC = 0x400,
    O_EXCL = 0x800 };
#define U(x) ((uint32_t)(x))

static uint8_t buf[65536] __attribute__((aligned(8)));
static int rep = -1;

static int
slen(const char *s)
{
	int n = 0;
	while (s[n] != 0)
		n++;
	return n;
}

static void
line(const char *tag, int v)
{
	char b[96];
	int n = 0;
	for (const char *s = tag; *s != 0 && n < 64; s++)
		b[n++] = *s;
	b[n++] = ' ';
	unsigned u = v < 0 ? (unsigned)-v : (unsigned)v;
	if (v < 0)
		b[n++] = '-';
	char d[12];
	int k = 0;
	do {
		d[k++] = (char)('0' + u % 10);
		u /= 10;
	} while (u != 0);
	while (k > 0)
		b[n++] = d[--k];
	b[n++] = '\n';
	u_write(U(rep), U(b), U(n), 0, 0, 0);
}

static uint8_t
pattern(uint32_t i, uint32_t size)
{
	return (uint8_t)(i * 131u + (i >> 8) + size);
}

// Writes size pattern bytes in pieces of 5000 (not page aligned).
static void
write_sized(const char *path, uint32_t size)
{
	int fd = u_open(U(path), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	if (fd < 0) {
		line(path, fd);
		return;
	}
	uint32_t done = 0;
	int err = 0;
	while (done < size && err == 0) {
		uint32_t n = size - done < 5000 ? size - done : 5000;
		for (uint32_t i = 0; i < n; i++)
			buf[i] = pattern(done + i, size);
		int w = u_write(U(fd), U(buf), n, 0, 0, 0);
		if (w != (int)n)
			err = w < 0 ? w : -1;
		done += n;
	}
	int c = u_close(U(fd), 0, 0, 0, 0, 0);
	line(path, err != 0 ? err : c);
}

static void
copy(const char *from, const char *to)
{
	int in = u_open(U(from), O_RDONLY, 0, 0, 0, 0);
	int out = u_open(U(to), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	int total = 0, r;
	// Odd sizes: reads and writes that straddle pages and blocks.
	while ((r = u_read(U(in), U(buf), 3001, 0, 0, 0)) > 0) {
		u_write(U(out), U(buf), U(r), 0, 0, 0);
		total += r;
	}
	line("copy-read", r < 0 ? r : total);
	line("copy-close", u_close(U(out), 0, 0, 0, 0, 0));
	u_close(U(in), 0, 0, 0, 0, 0);
}

static void
list(const char *dir, const char *to)
{
	int fd = u_open(U(dir), O_RDONLY, 0, 0, 0, 0);
	int out = u_open(U(to), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	int count = 0, n;
	static uint8_t dbuf[1024] __attribute__((aligned(8)));
	// A small buffer: the listing takes many calls, each going on from
	// the last entry's offset.
	while ((n = u_getdents(U(fd), U(dbuf), sizeof(dbuf), 0, 0, 0)) > 0) {
		for (int off = 0; off < n;) {
			uint16_t reclen = (uint16_t)(dbuf[off + 8] | dbuf[off + 9] << 8);
			uint16_t namlen = (uint16_t)(dbuf[off + 10] | dbuf[off + 11] << 8);
			if (reclen == 0)
				break;
			u_write(U(out), U(&dbuf[off + 13]), namlen, 0, 0, 0);
			u_write(U(out), U("\n"), 1, 0, 0, 0);
			count++;
			off += reclen;
		}
	}
	line("list-count", n < 0 ? n : count);
	u_close(U(out), 0, 0, 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
}

// vfs.nfs.iothreads: written, then read back.
static int
iothreads(int want)
{
	static int mib[3] = {3, 2, 2};
	int v = want, old = -7;
	uint32_t len = sizeof(old);
	int e = u_sysctl(U(mib), 3, 0, 0, U(&v), sizeof(v));
	if (e < 0)
		return e;
	e = u_sysctl(U(mib), 3, U(&old), U(&len), 0, 0);
	return e < 0 ? e : old;
}

// The root mount among the I/O statistics (hw.iostatnames, hw.iostats
// with 104-byte records): whether "nfs0" is listed, and its read and
// written byte counts in KiB.
static void
iostats(void)
{
	static int names[2] = {6, 15};
	static char nm[512];
	uint32_t len = sizeof(nm) - 1;
	int e = u_sysctl(U(names), 2, U(nm), U(&len), 0, 0);
	int listed = 0;
	for (uint32_t i = 0; e >= 0 && i + 4 <= len; i++)
		if (nm[i] == 'n' && nm[i + 1] == 'f' && nm[i + 2] == 's' && nm[i + 3] == '0' &&
		    (i + 4 == len || nm[i + 4] == ' ' || nm[i + 4] == 0))
			listed = 1;
	line("iostat-listed", e < 0 ? e : listed);
	static int recs[3] = {6, 9, 104};
	len = sizeof(buf);
	e = u_sysctl(U(recs), 3, U(buf), U(&len), 0, 0);
	int rk = -1, wk = -1;
	for (uint32_t off = 0; e >= 0 && off + 104 <= len; off += 104) {
		const char *n = (const char *)buf + off;
		if (n[0] != 'n' || n[1] != 'f' || n[2] != 's' || n[3] != '0' || n[4] != 0)
			continue;
		uint32_t rb, wb;
		// rbytes at 80, wbytes at 96; low words first.
		rb = buf[off + 80] | buf[off + 81] << 8 | buf[off + 82] << 16 | (uint32_t)buf[off + 83] << 24;
		wb = buf[off + 96] | buf[off + 97] << 8 | buf[off + 98] << 16 | (uint32_t)buf[off + 99] << 24;
		rk = (int)(rb / 1024);
		wk = (int)(wb / 1024);
	}
	line("iostat-read-kib", e < 0 ? e : rk);
	line("iostat-written-kib", e < 0 ? e : wk);
}

int
main(void)
{
	rep = u_open(U("/out/report"), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	if (rep < 0)
		u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	line("start", 1);
	copy("/in/data", "/out/copy");
	static const uint32_t sizes[] = {0, 1, 8191, 8192, 8193, 200000};
	static char name[] = "/out/s0";
	int fd0;
	for (unsigned i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
		name[6] = (char)('0' + i);
		write_sized(name, sizes[i]);
	}
	// The I/O thread count clamps to 128 (a negative count asks for
	// the most); without threads the writer does the I/O itself.
	line("iothreads-200", iothreads(200));
	line("iothreads-neg", iothreads(-1));
	line("iothreads-0", iothreads(0));
	write_sized("/out/s6", 100000);
	line("iothreads-4", iothreads(4));
	// fsync writes and commits what is cached.
	fd0 = u_open(U("/out/s7"), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	for (uint32_t i = 0; i < 40000; i++)
		buf[i] = pattern(i, 40000);
	line("s7-write", u_write(U(fd0), U(buf), 40000, 0, 0, 0));
	line("s7-fsync", u_fsync(U(fd0), 0, 0, 0, 0, 0));
	u_close(U(fd0), 0, 0, 0, 0, 0);
	// 10,000 bytes over the start of a 20,000-byte host file: two
	// whole pages copied without reading them, the rest over what the
	// server holds.
	fd0 = u_open(U("/in/over"), O_WRONLY, 0, 0, 0, 0);
	for (uint32_t i = 0; i < 10000; i++)
		buf[i] = pattern(i, 10000);
	line("over-write", u_write(U(fd0), U(buf), 10000, 0, 0, 0));
	line("over-close", u_close(U(fd0), 0, 0, 0, 0, 0));
	list("/in/dir", "/out/listing");
	// A directory's fsync has nothing to write or commit.
	int dfd = u_open(U("/in/dir"), O_RDONLY, 0, 0, 0, 0);
	line("fsync-dir", dfd < 0 ? dfd : u_fsync(U(dfd), 0, 0, 0, 0, 0));
	u_close(U(dfd), 0, 0, 0, 0, 0);
	// A name that is not there: the second open is answered by the
	// name cache (the capture shows one LOOKUP).
	line("missing-1", u_open(U("/in/nothere"), O_RDONLY, 0, 0, 0, 0));
	line("missing-2", u_open(U("/in/nothere"), O_RDONLY, 0, 0, 0, 0));
	line("mkdir", u_mkdir(U("/out/made"), 0750, 0, 0, 0, 0));
	int fd = u_open(U("/out/made/f"), O_WRONLY | O_CREAT | O_EXCL, 0600, 0, 0, 0);
	line("create", fd < 0 ? fd : 0);
	if (fd >= 0) {
		u_write(U(fd), U("x"), 1, 0, 0, 0);
		u_close(U(fd), 0, 0, 0, 0, 0);
	}
	line("mkfifo", u_mkfifo(U("/out/fifo"), 0640, 0, 0, 0, 0));
	line("create-again", u_open(U("/out/made/f"), O_WRONLY | O_CREAT | O_EXCL, 0600, 0, 0, 0));
	line("unlink", u_unlink(U("/in/gone"), 0, 0, 0, 0, 0));
	line("unlink-missing", u_unlink(U("/in/gone"), 0, 0, 0, 0, 0));
	line("rmdir", u_rmdir(U("/in/emptydir"), 0, 0, 0, 0, 0));
	line("rmdir-full", u_rmdir(U("/in/dir"), 0, 0, 0, 0, 0));
	line("symlink", u_symlink(U("made/f"), U("/out/link"), 0, 0, 0, 0));
	int rl = u_readlink(U("/out/link"), U(buf), 64, 0, 0, 0);
	line("readlink", rl == 6 && buf[0] == 'm' && buf[5] == 'f' ? 6 : rl);
	// Again: from the link's cached block, no second READLINK.
	buf[0] = 0;
	rl = u_readlink(U("/out/link"), U(buf), 64, 0, 0, 0);
	line("readlink-again", rl == 6 && buf[0] == 'm' && buf[5] == 'f' ? 6 : rl);
	rl = u_readlink(U("/out/link"), U(buf), 3, 0, 0, 0);
	line("readlink-short", rl == 3 && buf[0] == 'm' && buf[2] == 'd' ? 3 : rl);
	static char longname[260];
	for (int i = 0; i < 256; i++)
		longname[i] = 'n';
	longname[256] = 0;
	char path[270] = "/out/";
	for (int i = 0; i <= slen(longname); i++)
		path[5 + i] = longname[i];
	line("name256", u_open(U(path), O_RDONLY, 0, 0, 0, 0));
	path[5 + 255] = 0;
	fd = u_open(U(path), O_WRONLY | O_CREAT, 0644, 0, 0, 0);
	line("name255", fd < 0 ? fd : 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	// Path limits: the server's (PATHCONF), the client's own, and a name
	// no table has.
	static const struct { const char *tag; int name; } pcs[] = {
	    {"pc-link-max", 1}, {"pc-name-max", 4}, {"pc-chown", 7}, {"pc-no-trunc", 8},
	    {"pc-pipe-buf", 6}, {"pc-sync-io", 10}, {"pc-path-max", 5}};
	for (unsigned i = 0; i < sizeof(pcs) / sizeof(pcs[0]); i++)
		line(pcs[i].tag, u_pathconf(U("/out"), U(pcs[i].name), 0, 0, 0, 0));
	line("rename", u_rename(U("/in/ren"), U("/out/renamed"), 0, 0, 0, 0));
	line("link", u_link(U("/out/made/f"), U("/out/hard"), 0, 0, 0, 0));
	line("chmod", u_chmod(U("/out/s1"), 0600, 0, 0, 0, 0));
	fd = u_open(U("/in/trunc"), O_WRONLY | O_TRUNC, 0, 0, 0, 0);
	line("trunc-open", fd < 0 ? fd : 0);
	u_write(U(fd), U("abc"), 3, 0, 0, 0);
	line("trunc-close", u_close(U(fd), 0, 0, 0, 0, 0));
	// Removing an open file keeps it under a hidden name (init is
	// process 1) until the last close.
	write_sized("/out/victim", 3000);
	fd = u_open(U("/out/victim"), O_RDONLY, 0, 0, 0, 0);
	line("open-victim", fd < 0 ? fd : 0);
	line("unlink-open", u_unlink(U("/out/victim"), 0, 0, 0, 0, 0));
	int sfd = u_open(U("/out/.nfsA00014.4"), O_RDONLY, 0, 0, 0, 0);
	line("silly-while-open", sfd < 0 ? sfd : 0);
	u_close(U(sfd), 0, 0, 0, 0, 0);
	line("read-removed", u_read(U(fd), U(buf), 100, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	// The hidden name goes in a thread of its own: ask until it is gone.
	for (int i = 0; i < 200; i++) {
		sfd = u_open(U("/out/.nfsA00014.4"), O_RDONLY, 0, 0, 0, 0);
		if (sfd < 0)
			break;
		u_close(U(sfd), 0, 0, 0, 0, 0);
	}
	line("silly-after-close", sfd < 0 ? sfd : 0);
	// Renaming onto a file still open keeps the old file under a hidden
	// name (its data still readable) until the last close.
	write_sized("/out/rtarget", 3000);
	write_sized("/out/rsource", 700);
	fd = u_open(U("/out/rtarget"), O_RDONLY, 0, 0, 0, 0);
	line("open-rtarget", fd < 0 ? fd : 0);
	line("rename-onto-open", u_rename(U("/out/rsource"), U("/out/rtarget"), 0, 0, 0, 0));
	sfd = u_open(U("/out/.nfsA00014.4"), O_RDONLY, 0, 0, 0, 0);
	line("rename-silly-while-open", sfd < 0 ? sfd : 0);
	u_close(U(sfd), 0, 0, 0, 0, 0);
	int got = u_read(U(fd), U(buf), 3000, 0, 0, 0);
	int same = got;
	for (int i = 0; i < got && same == got; i++)
		if (buf[i] != pattern((uint32_t)i, 3000))
			same = -1000 - i;
	line("read-replaced", same);
	u_close(U(fd), 0, 0, 0, 0, 0);
	for (int i = 0; i < 200; i++) {
		sfd = u_open(U("/out/.nfsA00014.4"), O_RDONLY, 0, 0, 0, 0);
		if (sfd < 0)
			break;
		u_close(U(sfd), 0, 0, 0, 0, 0);
	}
	line("rename-silly-after-close", sfd < 0 ? sfd : 0);
	// Written unstably, then the server restarts (the host spoils the
	// file meanwhile) before the fsync: its COMMIT brings a new
	// verifier, and the data go out again.
	// No I/O threads meanwhile: every WRITE has its answer before the
	// host is told.
	iothreads(0);
	// sync(2) writes what an open file still holds in its pages: the
	// host reads the file's size on the export while it stays open.
	struct { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; } host = {
		16, 2, (uint16_t)(7777 >> 8 | (7777 & 0xff) << 8), 0x01004d0a, {0}};
	fd0 = u_open(U("/out/synced"), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	for (uint32_t i = 0; i < 3000; i++)
		buf[i] = pattern(i, 3000);
	line("synced-write", u_write(U(fd0), U(buf), 3000, 0, 0, 0));
	u_sync(0, 0, 0, 0, 0, 0);
	int so = u_socket(2, 2, 0, 0, 0, 0);
	int said = so < 0 ? so : u_sendto(U(so), U("s"), 1, 0, U(&host), 16);
	if (said >= 0)
		said = u_recvfrom(U(so), U(buf), 16, 0, 0, 0);
	int hsize = said;
	if (said > 0) {
		hsize = 0;
		for (int i = 0; i < said && buf[i] >= '0' && buf[i] <= '9'; i++)
			hsize = hsize * 10 + (buf[i] - '0');
	}
	line("synced-host-size", hsize);
	u_close(U(so), 0, 0, 0, 0, 0);
	u_close(U(fd0), 0, 0, 0, 0, 0);
	fd0 = u_open(U("/out/v1"), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	for (uint32_t done = 0; done < 100000; done += 5000) {
		for (uint32_t i = 0; i < 5000; i++)
			buf[i] = pattern(done + i, 100000);
		u_write(U(fd0), U(buf), 5000, 0, 0, 0);
	}
	line("verf-written", 0);
	// The host restarts its server when asked by a datagram, and answers
	// when it is back: the board waits for that answer (owed to it, so
	// its clock waits too) without calling the server meanwhile.
	so = u_socket(2, 2, 0, 0, 0, 0);
	int go = so < 0 ? so : u_sendto(U(so), U("w"), 1, 0, U(&host), 16);
	if (go >= 0)
		go = u_recvfrom(U(so), U(buf), 16, 0, 0, 0);
	line("verf-go", go < 0 ? go : 0);
	u_close(U(so), 0, 0, 0, 0, 0);
	line("verf-fsync", u_fsync(U(fd0), 0, 0, 0, 0, 0));
	line("verf-close", u_close(U(fd0), 0, 0, 0, 0, 0));
	iothreads(4);
	iostats();
	line("done", 1);
	u_close(U(rep), 0, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
