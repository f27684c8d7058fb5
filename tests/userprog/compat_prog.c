// Run as the first program of a root image: the old-release rows beside
// their current counterparts, one "name: value" line per answer (errors
// negative), then it halts the board.
#include "lib.h"

int ev_open(const char *, int, int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_close(int);
int ev_reboot(int, const char *);
int ev_modctl(int, const void *);
int ev_fstat(int, void *);
int c_stat50(const char *, void *);
int c_lstat50(const char *, void *);
int c_gettimeofday50(void *, void *);
int c_stat30(const char *, void *);
int c_fstat30(int, void *);
int c_lstat30(const char *, void *);
int c_stat13(const char *, void *);
int c_fstat13(int, void *);
int c_lstat13(const char *, void *);
int c_gettimeofday(void *, void *);
int c_getitimer50(int, void *);
int c_clock_getres50(int, void *);
int c_setitimer(int, const void *, void *);
int c_getitimer(int, void *);
int c_socket(int, int, int);
int c_clock_gettime(int, void *);
int c_clock_getres(int, void *);
int c_wait4(int, int *, int, void *);
int c_nanosleep(const void *, void *);
int c_sigtimedwait(const void *, void *, const void *);
int ev_fork(void);
int c_getrusage(int, void *);
int ev_sysctl(const int *, unsigned, void *, uint32_t *, const void *, uint32_t);
int c_utimes(const char *, const void *);
int c_lutimes(const char *, const void *);
int c_utimes50(const char *, const void *);
int c_clock_settime(int, const void *);
int ev_kill(int, int);
int ev_sigprocmask(int, const void *, void *);
int c_statvfs1(const char *, void *, int);
int c_statfs(const char *, void *);
int c_fstatfs(int, void *);
int c_getfsstat(void *, int, int);
int c_select50(int, void *, void *, void *, const void *);
int c_pollts50(void *, unsigned, const void *, const void *);
int c_timer_create(int, void *, int *);
int c_timer_settime50(int, int, const void *, void *);
int c_timer_gettime50(int, void *);
int c_timer_gettime(int, void *);
int c_adjtime50(const void *, void *);
int c_ntp_gettime30(void *);
int c_getfh30(const char *, void *);
int c_fhstat30(const void *, void *);
int c_mknod50(const char *, int, uint32_t);
int c_sigaction_tramp(int, const void *, void *, void (*)(void), int);
int c_sigaction14(int, const void *, void *);
int c_sigreturn14(const void *);
int c_sigaltstack(const void *, void *);
void c_oldtramp(void);
int c_socket_cur(int, int, int);
int c_getdents_cur(int, void *, uint32_t);
int c_getdents30(int, void *, uint32_t);
// The 64-bit offset travels as two words, low then high. The unused second argument moves the pair
// to r2 and r3, where the ARM convention wants an aligned 64-bit value. c_ftruncate has the same
// shape.
int c_lseek(int, int, uint32_t, uint32_t, int);
int c_lwp_self(void);
int c_lwp_park50(const void *, int, const void *, const void *);
int c_mq_timedsend50(int, const void *, uint32_t, uint32_t, const void *);
int c_mq_timedreceive50(int, void *, uint32_t, uint32_t *, const void *);
int ev_mq_open(const char *, int, int, const void *);
int ev_mq_receive(int, void *, uint32_t, uint32_t *);
int c_aio_suspend50(const void *, int, const void *);
int c_kevent50(int, const void *, uint32_t, void *, uint32_t, const void *);
int c_kqueue(void);
int c_ftruncate(int, int, uint32_t, uint32_t);
int c_quotactl50(const char *, int, int, void *);
int c_mount_cur(const char *, const char *, int, void *, uint32_t);
int ev_setuid(int);
void c_thumb_handler(int);
// Main only reads this; volatile makes it load the value afresh after the signal.
volatile int thumb_hits;

// The release-1.6 frame as a handler finds it.
struct sc16 { int32_t onstack, mask13; uint32_t spsr, r[13], usr_sp, usr_lr, svc_lr, pc;
	uint32_t mask[4]; };
// Two words, spsr, thirteen registers, four more registers and four mask words make 24 words, or
// 96 bytes. The checks on a saved frame depend on this layout.
_Static_assert(sizeof(struct sc16) == 96, "sigcontext");
// A copy of the last frame, kept because the record itself lies on the signal stack and is gone
// once the handler returns. Main tests its fields and later edits a copy of it for c_sigreturn14.
static struct sc16 seen;
static int hits;
static uint32_t seen_r2;

// Takes the three arguments a version-1 handler receives in r0, r1 and r2, so the address of sc is
// the value r2 held. hits grows only for signal 31 with code 0, which makes a wrong first or
// second argument show up as a missing hit.
static void
old_handler(int sig, int code, struct sc16 *sc)
{
	seen = *sc;
	seen_r2 = (uint32_t)sc;
	hits += sig == 31 && code == 0;
}

// Goes through memcpy because the callers point into byte arrays that promise no word alignment.
// The bytes land in the machine's own order.
static void
put32(unsigned char *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

static uint32_t
get32(const unsigned char *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// Touches the 16-byte name field and nothing after it, so a pattern or an address already placed
// in the rest of a request survives. The four bytes copied include the terminator.
static void
name_lo0(unsigned char *p)
{
	memset(p, 0, 16);
	memcpy(p, "lo0", 4);
}

// A 16-byte inet address record: length, family, port, address.
static void
sin16(unsigned char *p, uint32_t a_be)
{
	memset(p, 0, 16);
	p[0] = 16;
	p[1] = 2;
	// The word is stored as it stands, so on this little-endian machine 0x0100007f becomes the
	// bytes 7f 00 00 01, which is network order. The port stays zero.
	put32(p + 4, a_be);
}

// The handler is a plain word rather than a function pointer, so main can compare it and test its
// bit 0.
struct sact { uint32_t handler; uint32_t mask[4]; int32_t flags; };

enum { O_RDWR = 2, RB_HALT = 8 };
#define TIOCDRAIN 0x2000745eu

// Flushing on each line keeps the answers already given if a later call hangs, and leaves nothing
// buffered for a forked child to print again.
static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

#pragma pack(push, 4)
// Packing to 4 bytes makes this 12 bytes long; with natural alignment of the 64-bit seconds it
// would be 16 and the later fields of st would shift.
struct tspec { int64_t sec; int32_t nsec; };
struct st { uint64_t dev; uint32_t mode; uint64_t ino; uint32_t nlink, uid, gid; uint64_t rdev;
	struct tspec at, mt, ct, bt; int64_t size, blocks; uint32_t blksize, flags, gen, spare[2]; };
struct ts50 { int32_t sec, nsec; };
// Device numbers and seconds are 32 bits wide here, while the inode number keeps 64. The sizes add
// up as 32 bytes up to rdev, 32 of times, 16 of size and blocks, and 20 at the end: 100.
struct st30 { uint32_t dev, mode; uint64_t ino; uint32_t nlink, uid, gid, rdev;
	struct ts50 at, mt, ct, bt; int64_t size, blocks; uint32_t blksize, flags, gen, spare[2]; };
// Here the inode number is 32 bits too, and the birth time comes after spare0 instead of beside
// the other times. The total is 28 + 24 + 16 + 16 + 8 + 4 = 96.
struct st13 { uint32_t dev, ino, mode, nlink, uid, gid, rdev; struct ts50 at, mt, ct;
	int64_t size, blocks; uint32_t blksize, flags, gen, spare0; struct ts50 bt; uint32_t spare1; };
#pragma pack(pop)
_Static_assert(sizeof(struct st) == 124, "stat");
_Static_assert(sizeof(struct st30) == 100, "stat30");
_Static_assert(sizeof(struct st13) == 96, "stat13");

// The current seconds are cut to 32 bits before comparing, as the old record has room for no more.
// Nanoseconds must match exactly.
static int
ts_eq(const struct ts50 *o, const struct tspec *n)
{
	return o->sec == (int32_t)n->sec && o->nsec == n->nsec;
}

// 1 when the 5.0 record matches the current one field by field and the
// bytes past it were left alone.
static int
same30(const struct st *n, const unsigned char *buf)
{
	const struct st30 *o = (const void *)buf;
	// buf has to be the whole 128-byte array, freshly filled by poison(). Bytes 100 to 127 serve
	// as the guard, so a record written one word too long fails here.
	for (int i = 100; i < 128; i++)
		if (buf[i] != 0xa5)
			return 0;
	// Wider device numbers are compared by their low 32 bits. The spare words were 0xa5a5a5a5
	// before the call, so finding zero shows that the call cleared them rather than skipped them.
	return o->dev == (uint32_t)n->dev && o->mode == n->mode && o->ino == n->ino &&
	    o->nlink == n->nlink && o->uid == n->uid && o->gid == n->gid &&
	    o->rdev == (uint32_t)n->rdev && ts_eq(&o->at, &n->at) && ts_eq(&o->mt, &n->mt) &&
	    ts_eq(&o->ct, &n->ct) && ts_eq(&o->bt, &n->bt) && o->size == n->size &&
	    o->blocks == n->blocks && o->blksize == n->blksize && o->flags == n->flags &&
	    o->gen == n->gen && o->spare[0] == 0 && o->spare[1] == 0;
}

// Works as same30 does, for the 96-byte record: the guard is bytes 96 to 127, and the inode number
// is compared by its low 32 bits. It needs the same poison() beforehand.
static int
same13(const struct st *n, const unsigned char *buf)
{
	const struct st13 *o = (const void *)buf;
	for (int i = 96; i < 128; i++)
		if (buf[i] != 0xa5)
			return 0;
	return o->dev == (uint32_t)n->dev && o->ino == (uint32_t)n->ino && o->mode == n->mode &&
	    o->nlink == n->nlink && o->uid == n->uid && o->gid == n->gid &&
	    o->rdev == (uint32_t)n->rdev && ts_eq(&o->at, &n->at) && ts_eq(&o->mt, &n->mt) &&
	    ts_eq(&o->ct, &n->ct) && ts_eq(&o->bt, &n->bt) && o->size == n->size &&
	    o->blocks == n->blocks && o->blksize == n->blksize && o->flags == n->flags &&
	    o->gen == n->gen && o->spare0 == 0 && o->spare1 == 0;
}

static int
bytes_eq(const void *a, const void *b, int n)
{
	const unsigned char *x = a, *y = b;
	for (int i = 0; i < n; i++)
		if (x[i] != y[i])
			return 0;
	return 1;
}

// The loop ends at the first difference or at the end of a, so the final test is true only when
// both strings stop together. A prefix does not count as equal.
static int
str_eq(const char *a, const char *b)
{
	while (*a != 0 && *a == *b)
		a++, b++;
	return *a == *b;
}

// With no prologue the three arguments are still in r0 to r2 at the trap. A set carry means
// failure, and rsbcs then turns the error number negative.
__attribute__((naked)) static int
c_fchown(int fd, uint32_t uid, uint32_t gid)
{
	__asm__ volatile("swi 0xa00000 + 123\n\trsbcs r0, r0, #0\n\tbx lr");
}

static unsigned char buf[128];

// Call this before each old call whose record is checked. Without it, a record left by the
// previous call could match and hide a call that wrote nothing, and the guard bytes would prove
// nothing.
static void
poison(void)
{
	memset(buf, 0xa5, sizeof(buf));
}

struct load { uint32_t name; int32_t flags; uint32_t props, propslen; };

// The sections share state and depend on their order. The time in now sets later deadlines, signal
// 30 stays blocked from the timed wait onward and is expected in the saved masks, the compat
// module must be running again before the old rows after it are used, and the root stays read-only
// until the remount near the end.
int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	// The first descriptor of a fresh process is 0, so the console becomes standard input and is
	// copied to output and error. If the open gives anything else, the copies are left out.
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	struct st n;
	const char *paths[2] = {"/sbin/init", "/"};
	for (int i = 0; i < 2; i++) {
		// The current call fills n first, and both old records are then compared against it. The
		// two paths cover a regular file and a directory.
		line("stat", c_stat50(paths[i], &n));
		poison();
		line("stat30", c_stat30(paths[i], buf));
		line("stat30 same", same30(&n, buf));
		poison();
		line("stat13", c_stat13(paths[i], buf));
		line("stat13 same", same13(&n, buf));
		// n is read again here, so the two lstat comparisons below do not lean on the result of
		// stat.
		line("lstat", c_lstat50(paths[i], &n));
		poison();
		line("lstat30", c_lstat30(paths[i], buf));
		line("lstat30 same", same30(&n, buf));
		poison();
		line("lstat13", c_lstat13(paths[i], buf));
		line("lstat13 same", same13(&n, buf));
	}
	line("fstat", ev_fstat(0, &n));
	poison();
	line("fstat30", c_fstat30(0, buf));
	line("fstat30 same", same30(&n, buf));
	poison();
	line("fstat13", c_fstat13(0, buf));
	line("fstat13 same", same13(&n, buf));
	// Descriptor 77 is not open at this point, so the call has only an error to report.
	line("fstat30 bad fd", c_fstat30(77, buf));
	line("stat30 missing", c_stat30("/none", buf));

	struct { int64_t sec; int32_t usec, pad; } now;
	c_gettimeofday50(&now, 0);
	poison();
	// The old time takes the first 8 bytes of buf and the time zone the next 8. With the poison in
	// place, zeros in bytes 8 to 15 must have been written, and byte 16 must still be 0xa5.
	line("gettimeofday", c_gettimeofday(buf, buf + 8));
	int zero = 1;
	for (int i = 8; i < 16; i++)
		zero &= buf[i] == 0;
	line("time zone zero", zero);
	line("past zone", buf[16] == 0xa5);
	int32_t sec = *(int32_t *)buf, usec = *(int32_t *)(buf + 4);
	// The two clocks are read one after the other, so the second may have ticked over: a
	// difference of 0 or 1 passes, a negative one does not.
	line("seconds near", sec - (int32_t)now.sec >= 0 && sec - (int32_t)now.sec <= 1);
	line("microseconds", usec >= 0 && usec < 1000000);

	// Interval timers: the old record in, the current one read back.
	int32_t it[4] = {0, 250000, 7, 0}, oit[5];
	// The words are interval seconds, interval microseconds, value seconds and value microseconds:
	// first expiry after 7 s, then every 0.25 s. The fifth word of oit is a guard.
	line("setitimer", c_setitimer(0, it, 0));
	struct { int64_t isec; int32_t iusec, ipad; int64_t vsec; int32_t vusec, vpad; } cur;
	line("getitimer50", c_getitimer50(0, &cur));
	line("interval kept", cur.isec == 0 && cur.iusec == 250000);
	// The timer is already counting down, so a remainder of 6.99 s reads as 6 and an immediate
	// read may still give 7.
	line("value near", cur.vsec == 6 || cur.vsec == 7);
	memset(oit, 0xa5, sizeof(oit));
	line("getitimer", c_getitimer(0, oit));
	line("old interval", oit[0] == 0 && oit[1] == 250000 && (oit[2] == 6 || oit[2] == 7));
	line("past record", oit[4] == (int32_t)0xa5a5a5a5);
	// Address 8 stands for an unreadable pointer here and in later sections; the call has to fail
	// while copying the record in.
	line("setitimer unreadable", c_setitimer(0, (const void *)8, 0));
	line("setitimer timer 3", c_setitimer(3, it, 0));
	int32_t zero_it[4] = {0, 0, 0, 0};
	// Disarming matters for the rest of the run: when timer 0 expires it sends the alarm signal,
	// whose default action would end the program. The same call returns the setting it replaces,
	// so the interval of 250000 is seen once more.
	line("setitimer off with old", c_setitimer(0, zero_it, oit));
	line("old value returned", oit[0] == 0 && oit[1] == 250000);
	int32_t ts[3] = {0, 0, (int32_t)0xa5a5a5a5};
	struct { int64_t sec; int32_t nsec, pad; } res;
	line("clock_getres50", c_clock_getres50(0, &res));
	line("clock_getres", c_clock_getres(0, ts));
	// The first two words must equal the current answer narrowed to 32 bits, and the third must
	// keep its pattern, which shows that 8 bytes were written.
	line("resolution same", ts[0] == (int32_t)res.sec && ts[1] == res.nsec && ts[2] == (int32_t)0xa5a5a5a5);
	line("clock_gettime", c_clock_gettime(0, ts));
	line("clock bad id", c_clock_gettime(77, ts));
	line("socket family 99", c_socket(99, 1, 0));

	// A child's end through the old wait: a 72-byte usage record.
	int kid = ev_fork();
	if (kid == 0)
		sys_exit(3);
	// Starting at -1 makes an unwritten status visible: it would print 255 below. A child that
	// exits with 3 gives 0x300, and bits 8 to 15 yield 3.
	int status = -1;
	poison();
	line("wait4 child", c_wait4(kid, &status, 0, buf) == kid);
	line("wait4 status", (status >> 8) & 0xff);
	int kept = 1;
	// buf is 128 bytes, so everything from byte 72 on must still hold the pattern if the old usage
	// record was written at its own size.
	for (int i = 72; i < 128; i++)
		kept &= buf[i] == 0xa5;
	line("usage 72 bytes", kept);
	poison();
	// -1 asks for the children already waited for and 0 for the process itself; 2 is neither of
	// them.
	line("getrusage children", c_getrusage(-1, buf));
	kept = 1;
	for (int i = 72; i < 128; i++)
		kept &= buf[i] == 0xa5;
	line("children 72 bytes", kept);
	line("getrusage self", c_getrusage(0, buf));
	line("getrusage 2", c_getrusage(2, buf));

	int32_t nap[2] = {0, 10000000}, rem[3] = {7, 7, (int32_t)0xa5a5a5a5};
	// The sleep lasts 10 ms. rem starts as 7 and 7, so the zeros tested next must come from the
	// call, and its third word is a guard.
	line("nanosleep", c_nanosleep(nap, rem));
	line("nothing left", rem[0] == 0 && rem[1] == 0 && rem[2] == (int32_t)0xa5a5a5a5);
	// Nanoseconds must stay below 1000000000, so this is the smallest value out of range.
	nap[1] = 1000000000;
	line("nanosleep bad", c_nanosleep(nap, 0));

	// A blocked, pending signal caught by the old timed wait.
	uint32_t set[4] = {1u << 29, 0, 0, 0};
	// Signal n is bit n - 1, hence bit 29 for signal 30. Blocking has to come before the kill,
	// because the default action of this signal ends the process. The block is not lifted again,
	// and the frame checks further down expect it.
	ev_sigprocmask(1, set, 0);
	ev_kill(sys_getpid(), 30);
	int32_t info[32];
	memset(info, 0, sizeof(info));
	int32_t wait_ts[2] = {1, 0};
	line("sigtimedwait", c_sigtimedwait(set, info, wait_ts));
	line("signal in info", info[0]);
	// The first wait consumed the pending signal, so this one runs out after 1 ms.
	line("sigtimedwait none", c_sigtimedwait(set, info, (int32_t[2]){0, 1000000}));

	// Old file times on the read-only root answer as the current call does.
	int32_t tv[4] = {1000000, 250, 2000000, 500};
	// These calls belong before the remount: on a writable root they would change the times of
	// /sbin/init instead of being refused.
	line("utimes", c_utimes("/sbin/init", tv));
	line("utimes50", c_utimes50("/sbin/init", 0));
	line("lutimes", c_lutimes("/sbin/init", tv));
	line("utimes unreadable", c_utimes("/sbin/init", (const void *)8));
	line("utimes missing", c_utimes("/none", tv));
	int32_t bad_ts[2] = {0, 1000000000};
	line("clock_settime bad", c_clock_settime(0, bad_ts));

	// kern.oboottime beside kern.boottime (1, 83).
	int mib[2] = {1, 21};
	int32_t ob[3] = {0, 0, (int32_t)0xa5a5a5a5};
	// The length goes in as 12 and comes back as the bytes written. The third word of ob is there
	// to catch a longer record.
	uint32_t olen = sizeof(ob);
	line("oboottime", ev_sysctl(mib, 2, ob, &olen, 0, 0));
	line("oboottime length", (int)olen);
	// Packed, this is 12 bytes instead of 16, so blen offers the kernel exactly seconds plus
	// nanoseconds.
	struct { int64_t sec; int32_t nsec; } __attribute__((packed)) bt;
	uint32_t blen = sizeof(bt);
	mib[1] = 83;
	ev_sysctl(mib, 2, &bt, &blen, 0, 0);
	// The old value counts microseconds, so the current nanoseconds are divided by 1000: 123456789
	// becomes 123456. The last test keeps two zero answers from passing as equal.
	line("oboottime same", ob[0] == (int32_t)bt.sec && ob[1] == bt.nsec / 1000 && ob[0] != 0);

	// Release-2.0 file-system statistics beside the current record.
	static unsigned char vfs[2228], ofs[300 + 16];
	line("statvfs1", c_statvfs1("/", vfs, 1));
	memset(ofs, 0xa5, sizeof(ofs));
	line("statfs", c_statfs("/", ofs));
	// The current record holds 64-bit counts at bytes 16 and 24; the old one holds them as 32-bit
	// words at 12 and 16, so only the low halves are compared.
	line("statfs sizes", *(int32_t *)(ofs + 4) == *(int32_t *)(vfs + 8) &&
	    *(int32_t *)(ofs + 12) == (int32_t)*(uint64_t *)(vfs + 16) &&
	    *(int32_t *)(ofs + 16) == (int32_t)*(uint64_t *)(vfs + 24));
	line("statfs names", bytes_eq(ofs + 32, vfs + 112, 8) &&
	    str_eq((char *)ofs + 60, (char *)vfs + 148) &&
	    *(uint32_t *)(ofs + 40) == *(uint32_t *)(vfs + 128) && str_eq((char *)ofs + 76, "/"));
	// Byte 255 is the last of the old record and must have been cleared, while byte 256 must be
	// untouched.
	line("statfs 256 bytes", ofs[256] == 0xa5 && ofs[255] == 0 && *(int32_t *)(ofs + 56) == 0);
	memset(ofs, 0xa5, sizeof(ofs));
	line("fstatfs", c_fstatfs(0, ofs));
	line("fstatfs 256 bytes", ofs[255] != 0xa5 && ofs[256] == 0xa5);
	// Without a buffer the call only counts the mounts, and the root is at least one.
	int nmounts = c_getfsstat(0, 0, 2);
	line("getfsstat count", nmounts >= 1);
	memset(ofs, 0xa5, sizeof(ofs));
	// 300 bytes hold one 256-byte record and 44 bytes over. A second record must not be started in
	// that remainder, which the next line checks.
	line("getfsstat 300 bytes", c_getfsstat(ofs, 300, 2));
	line("one record only", ofs[256] == 0xa5);

	// Old timeouts: select and pollts with nothing to wait for time out.
	int32_t tv50[2] = {0, 20000};
	// Both timeouts in this section are 20 ms, written as 20000 microseconds for select and
	// 20000000 nanoseconds for pollts. One million microseconds is the first value out of range.
	line("select50", c_select50(0, 0, 0, 0, tv50));
	tv50[1] = 1000000;
	line("select50 bad usec", c_select50(0, 0, 0, 0, tv50));
	int32_t ts50[2] = {0, 20000000};
	line("pollts50", c_pollts50(0, 0, ts50, 0));
	line("pollts50 unreadable", c_pollts50(0, 0, (const void *)8, 0));

	// A per-process timer set through the old record, read by both calls.
	int tid = -1;
	line("timer_create", c_timer_create(0, 0, &tid));
	int32_t its50[5] = {0, 0, 9, 0, (int32_t)0xa5a5a5a5};
	// No interval and a value of 9 s. The fifth word is a guard, set again by the memset before
	// the old read.
	line("timer_settime50", c_timer_settime50(tid, 0, its50, 0));
	struct { int64_t isec; int32_t insec, ipad; int64_t vsec; int32_t vnsec, vpad; } its;
	line("timer_gettime", c_timer_gettime(tid, &its));
	memset(its50, 0xa5, sizeof(its50));
	line("timer_gettime50", c_timer_gettime50(tid, its50));
	// The old read comes after the current one, so its seconds may be one lower: 8.0 s and then
	// 7.99 s would give 8 and 7. The floor of 8 allows for up to a second since the timer was set.
	line("timer same", (its50[2] == (int32_t)its.vsec || its50[2] == (int32_t)its.vsec - 1) &&
	    its50[2] >= 8 && its50[0] == 0 && its50[4] == (int32_t)0xa5a5a5a5);
	line("timer_gettime50 bad id", c_timer_gettime50(77, its50));

	int32_t od[3] = {7, 7, (int32_t)0xa5a5a5a5};
	// A null delta changes nothing and only asks what is still outstanding. The sevens in od make
	// an unwritten answer visible.
	line("adjtime50", c_adjtime50(0, od));
	line("old delta", od[0] == 0 && od[1] == 0 && od[2] == (int32_t)0xa5a5a5a5);
	int32_t ntv[7];
	memset(ntv, 0xa5, sizeof(ntv));
	// A successful call returns the clock state, which need not be 0, so only the sign is tested.
	line("ntp_gettime30", c_ntp_gettime30(ntv) >= 0);
	line("ntp 24 bytes", ntv[6] == (int32_t)0xa5a5a5a5 && ntv[0] != (int32_t)0xa5a5a5a5);

	// A 28-byte handle from the old call, stat through it as the path gives.
	unsigned char fh[32];
	memset(fh, 0xa5, sizeof(fh));
	int fherr = c_getfh30("/sbin/init", fh);
	// -45 is "operation not supported" on this system. It passes too, but the handle lines below
	// are then left out and the output is shorter.
	line("getfh30", fherr == 0 || fherr == -45);
	if (fherr == 0) {
		line("handle 28 bytes", fh[28] == 0xa5);
		c_stat50("/sbin/init", &n);
		poison();
		line("fhstat30", c_fhstat30(fh, buf));
		// Despite the 30 in its name this call fills the 96-byte layout, so the comparison is
		// same13.
		line("fhstat30 same", same13(&n, buf));
	}
	line("mknod50 read-only", c_mknod50("/dev/x", 0x2000 | 0600, 0x0101));

	// Command 1 finishes the module by name and command 0 starts it from a load record. In
	// between, the old stat row and the old sysctl node are asked again to show that they have
	// gone.
	line("finish compat", ev_modctl(1, "compat"));
	line("old row gone", c_stat30("/", buf));
	mib[1] = 21;
	// sysctl overwrites the length, so it is set back to the full size before each query.
	olen = sizeof(ob);
	line("oboottime gone", ev_sysctl(mib, 2, ob, &olen, 0, 0));
	// A finished built-in module comes back only when forced.
	struct load l = {(uint32_t)"compat", 1, 0, 0};
	line("start compat", ev_modctl(0, &l));
	line("old row back", c_stat30("/", buf));
	olen = sizeof(ob);
	line("oboottime back", ev_sysctl(mib, 2, ob, &olen, 0, 0));

	// Old interface requests on lo0 beside the current ones.
	int s = c_socket_cur(2, 2, 0);
	line("inet socket", s >= 0);
	static unsigned char ar[64], oreq[32 + 16], creq[144], big[2048];
	memset(ar, 0, sizeof(ar));
	// The request is a 16-byte name followed by three 16-byte records. The address goes at byte
	// 16, the middle record stays zero, and the mask at byte 48 is stored as ff 00 00 00.
	name_lo0(ar);
	sin16(ar + 16, 0x0100007f);
	sin16(ar + 48, 0x000000ff);
	int aerr = ev_ioctl(s, 0x8040691a, ar);
	// -17 means the address exists already, which serves the following requests just as well.
	line("lo0 address", aerr == 0 || aerr == -17);
	memset(oreq, 0xa5, sizeof(oreq));
	name_lo0(oreq);
	line("old get address", ev_ioctl(s, 0xc020690d, oreq));
	memset(creq, 0, sizeof(creq));
	name_lo0(creq);
	line("current get address", ev_ioctl(s, 0xc0906921, creq));
	// The old record has a 16-bit family at byte 16, so family 2 is stored as 2, 0. The current
	// one has a length at byte 16 and the family at 17. The address is at byte 20 in both.
	line("16-bit family", oreq[16] == 2 && oreq[17] == 0);
	line("same address", get32(oreq + 20) == get32(creq + 20) && creq[17] == 2 &&
	    oreq[32] == 0xa5);
	memset(oreq, 0, 32);
	name_lo0(oreq);
	// The old form puts the family in the first word of the address record, with no length byte.
	// The mask word is stored as ff ff 00 00.
	oreq[16] = 2;
	put32(oreq + 20, 0x0000ffff);
	line("old set netmask", ev_ioctl(s, 0x80206916, oreq));
	memset(creq, 0, sizeof(creq));
	name_lo0(creq);
	line("current get netmask", ev_ioctl(s, 0xc0906925, creq));
	// The protocol keeps the mask trimmed; its family shows the conversion.
	line("netmask family 2", creq[17] == 2 && get32(creq + 20) == 0x0000ffff);
	memset(oreq, 0, 32);
	name_lo0(oreq);
	line("command 200 passes", ev_ioctl(s, 0xc02069c8, oreq) < 0);
	memset(oreq, 0, 32);
	memcpy(oreq, "nosuch0", 8);
	line("old get no interface", ev_ioctl(s, 0xc020690d, oreq));
	// The oldest request words carry no record: the argument itself
	// reaches the socket, which takes no such request, whatever it holds
	// (none, or the address of a request naming lo0).
	line("wordless request, argument 0", ev_ioctl(s, 0x6921, 0));
	line("wordless request, argument an address", ev_ioctl(s, 0x6921, oreq));
	line("wordless routing request", ev_ioctl(s, 0x720a, oreq));
	line("wordless protocol request", ev_ioctl(s, 0x0021, oreq));

	// The two words are the buffer length and its address. With no buffer the call reports the
	// length needed, which the real listing must then match.
	uint32_t ifc[2] = {0, 0};
	line("ifconf measure", ev_ioctl(s, 0xc0086924, ifc));
	int need = (int)ifc[0];
	ifc[0] = sizeof(big);
	ifc[1] = (uint32_t)big;
	line("ifconf", ev_ioctl(s, 0xc0086924, ifc));
	line("ifconf length", need > 0 && (int)ifc[0] == need);
	int recs_ok = 1, off = 0;
	while (off < need) {
		// A record is 16 name bytes plus the address, and an address of up to 16 bytes takes 16.
		// One of 28 bytes makes the record 44 long, a shorter one 32. A longer address must not
		// claim family 2.
		int len = big[off + 16] > 16 ? 16 + big[off + 16] : 32;
		recs_ok &= big[off + 16] <= 16 || big[off + 17] != 2;
		off += len;
	}
	// The walk has to land exactly on need; a wrong record length would overshoot it.
	line("ifconf records", recs_ok && off == need);
	ifc[0] = 0;
	ifc[1] = 0;
	line("very old ifconf measure", ev_ioctl(s, 0xc0086914, ifc));
	// The oldest list consists of fixed 32-byte records, so its length is a multiple of 32 and
	// cannot exceed the list that also carries longer addresses.
	line("very old no longer", (int)ifc[0] <= need && (int)ifc[0] % 32 == 0);
	ifc[0] = 40;
	ifc[1] = (uint32_t)big;
	memset(big, 0xa5, 80);
	line("ifconf short buffer", ev_ioctl(s, 0xc0086924, ifc));
	// 40 bytes have room for one 32-byte record and no second. The returned length is also the
	// index of the first byte that must still be 0xa5.
	line("one record fits", ifc[0] >= 32 && ifc[0] <= 40 && big[ifc[0]] == 0xa5);

	static unsigned char oifd[144 + 8], cd[148];
	memset(oifd, 0xa5, sizeof(oifd));
	name_lo0(oifd);
	line("old ifdata", ev_ioctl(s, 0xc0906980, oifd));
	memset(cd, 0, sizeof(cd));
	name_lo0(cd);
	line("current ifdata", ev_ioctl(s, 0xc0946985, cd));
	// The first 24 bytes after the name and the word at 136 have to agree, and the guard starts
	// right after the 144 bytes of the old record.
	line("ifdata same", bytes_eq(oifd + 16, cd + 16, 24) &&
	    get32(oifd + 136) == get32(cd + 136) && oifd[144] == 0xa5);
	// Giving up root happens in a child, since the later remount and mknod need it in the parent.
	// The child inherits the socket and hands its answer back as an exit status, so an error of -1
	// is printed as 1.
	int kid2 = ev_fork();
	if (kid2 == 0) {
		ev_setuid(1000);
		name_lo0(oifd);
		sys_exit(-ev_ioctl(s, 0xc0906981, oifd));
	}
	int st2 = 0;
	c_wait4(kid2, &st2, 0, 0);
	line("zero unprivileged", (st2 >> 8) & 0xff);
	name_lo0(oifd);
	line("get and zero", ev_ioctl(s, 0xc0906981, oifd));
	name_lo0(oifd);
	// Reading again after the zeroing call shows its effect: that call returns the counters as
	// they were before.
	ev_ioctl(s, 0xc0906980, oifd);
	line("counters zero", get32(oifd + 48) == 0 && get32(oifd + 64) == 0);
	line("ifdata bad command", ev_ioctl(s, 0xc0906982, oifd) < 0);

	// Bounded fuzz: random old requests answer with errors only, and no
	// byte past the record (or past the list's length) is written.
	static const uint32_t fuzz_cmds[] = {0xc020690d, 0xc020690f, 0xc0206912, 0xc0206915,
		0xc0206911, 0xc0206917, 0xc0206921, 0xc0206925, 0xc0206935, 0xc020693a,
		0xc0206961, 0xc0206967, 0xc020697e, 0xc02069c8};
	// A fixed seed makes each run send the same sequence, so a failure can be repeated.
	uint32_t seed = 12345;
	int fuzz_ok = 1;
	for (int k = 0; k < 300; k++) {
		seed = seed * 1103515245u + 12345u;
		uint32_t cmd = fuzz_cmds[(seed >> 16) % (sizeof(fuzz_cmds) / 4)];
		if ((seed & 0xf) == 0)
			cmd = 0xc0206900u | ((seed >> 8) & 0xff);
		for (int b = 0; b < 48; b++) {
			seed = seed * 1103515245u + 12345u;
			oreq[b] = b < 32 ? (unsigned char)(seed >> 16) : 0x5a;
		}
		// Odd rounds name a real interface, which carries the random rest of the request past the
		// lookup. Even rounds keep the random name as well.
		if (k & 1)
			name_lo0(oreq);
		(void)ev_ioctl(s, cmd, oreq);
		for (int b = 32; b < 48; b++)
			fuzz_ok &= oreq[b] == 0x5a;
		seed = seed * 1103515245u + 12345u;
		// The length offered is 0 to 199 and big is filled for 256 bytes, so the byte at the
		// returned length is always inside the filled part when it is tested.
		ifc[0] = (seed >> 16) % 200;
		ifc[1] = (uint32_t)big;
		const uint32_t given = ifc[0];
		memset(big, 0x5a, 256);
		(void)ev_ioctl(s, (seed & 0x100) ? 0xc0086914 : 0xc0086924, ifc);
		fuzz_ok &= ifc[0] <= given && big[ifc[0]] == 0x5a;
	}
	line("fuzz old requests", fuzz_ok);

	// The root directory through the old and the current getdents.
	static unsigned char dn[4096], dold[4096 + 8];
	// Each reading opens the directory anew, because the position belongs to the open file and the
	// second listing must also start at the beginning.
	int dfd = ev_open("/", 0, 0);
	int nn = c_getdents_cur(dfd, dn, sizeof(dn));
	ev_close(dfd);
	dfd = ev_open("/", 0, 0);
	memset(dold, 0xa5, sizeof(dold));
	int no = c_getdents30(dfd, dold, 4096);
	line("getdents30", no > 0 && nn > 0);
	int dsame = 1, pn = 0, po = 0, entries = 0;
	while (pn < nn && po < no) {
		uint16_t rn, ro;
		// The record length is at byte 8 of a current entry, after a 64-bit inode number, and at
		// byte 4 of an old one. Each offset advances by its own record's length.
		memcpy(&rn, dn + pn + 8, 2);
		memcpy(&ro, dold + po + 4, 2);
		// Names are compared with their terminator. An old record is 8 bytes, the name and its
		// terminator, rounded up to 4: a name of 4 letters takes 13 bytes and so 16, and the
		// formula gives (4 + 12) & ~3 = 16.
		dsame &= get32(dold + po) == get32(dn + pn) && dold[po + 7] == dn[pn + 10] &&
		    bytes_eq(dold + po + 8, dn + pn + 13, dold[po + 7] + 1) && ro % 4 == 0 &&
		    ro == ((dold[po + 7] + 12) & ~3);
		pn += rn;
		po += ro;
		entries++;
	}
	line("getdents same", dsame && pn == nn && po == no && entries >= 3 && dold[no] == 0xa5);
	line("getdents30 at end", c_getdents30(dfd, dold, 4096));
	// An offset the old record cannot hold is refused, and reported.
	c_lseek(dfd, 0, 0, 1, 0);
	line("getdents30 offset past 32 bits", c_getdents30(dfd, dold, 4096));
	ev_close(dfd);
	line("getdents30 not a directory", c_getdents30(0, dold, 4096));

	// Parking through the old row: a mark left by unparking oneself ends
	// the park at once; an absolute time already past times out.
	static int hint;
	line("lwp_park50 unparked", c_lwp_park50(0, c_lwp_self(), &hint, &hint));
	// The deadline is absolute and lies ten seconds before the time read at the start of the run.
	int32_t past[2] = {(int32_t)now.sec - 10, 0};
	line("lwp_park50 past", c_lwp_park50(past, 0, &hint, 0));
	past[1] = 1000000000;
	line("lwp_park50 bad time", c_lwp_park50(past, 0, &hint, 0));

	// Message queues through the old rows, read back by the current call.
	int q = ev_mq_open("/cq", 0x202, 0600, 0);
	line("mq_open", q >= 0);
	int32_t later[2] = {(int32_t)now.sec + 100, 0}, gone[2] = {(int32_t)now.sec - 10, 0};
	line("mq_timedsend50", c_mq_timedsend50(q, "hello", 5, 3, later));
	static char mbuf[2048];
	// Starting from 0 lets the later test for priority 3 show that the call stored it.
	uint32_t prio = 0;
	line("mq_receive", ev_mq_receive(q, mbuf, sizeof(mbuf), &prio));
	line("message and priority", bytes_eq(mbuf, "hello", 5) && prio == 3);
	line("mq_timedsend50 again", c_mq_timedsend50(q, "abc", 3, 1, 0));
	line("mq_timedreceive50", c_mq_timedreceive50(q, mbuf, sizeof(mbuf), &prio, later));
	// The queue is empty again by now, so the expired deadline decides the answer. With a message
	// waiting, the call would return that instead.
	line("mq_timedreceive50 past", c_mq_timedreceive50(q, mbuf, sizeof(mbuf), &prio, gone));
	line("mq_timedsend50 unreadable", c_mq_timedsend50(q, "x", 1, 0, (const void *)8));

	// The old suspend: list bounds first, then the old time record.
	uint32_t alist[1] = {0};
	line("aio_suspend50 none", c_aio_suspend50(alist, 0, 0));
	line("aio_suspend50 too many", c_aio_suspend50(alist, 100000, 0));
	line("aio_suspend50 unreadable time", c_aio_suspend50(alist, 1, (const void *)8));

	// kevent with an old timeout: nothing registered, so it times out.
	int kq = c_kqueue();
	line("kqueue", kq >= 0);
	static unsigned char kev[64];
	int32_t kts[2] = {0, 20000000};
	line("kevent50 timeout", c_kevent50(kq, 0, 0, kev, 1, kts));
	line("kevent50 unreadable", c_kevent50(kq, 0, 0, kev, 1, (const void *)8));
	kts[1] = 1000000000;
	line("kevent50 bad time", c_kevent50(kq, 0, 0, kev, 1, kts));

	// Quotas through the old call on a root without them.
	static uint32_t dq[9];
	// The command number sits above the low eight bits, which hold the quota type, here 0.
	line("quotactl50 get", c_quotactl50("/", 3 << 8, 0, dq));
	line("quotactl50 unknown", c_quotactl50("/", 9 << 8, 0, dq));
	line("quotactl50 missing", c_quotactl50("/none", 3 << 8, 0, dq));

	// The release-1.6 frame: a version-1 handler and its trampoline.
	struct sact sa = {(uint32_t)old_handler, {0, 0, 0, 0}, 0};
	line("sigaction version 1", c_sigaction_tramp(31, &sa, 0, c_oldtramp, 1));
	// The kill that follows relies on the version 1 registration, so a version 5 call that
	// disturbed it would also show in the count of hits.
	line("sigaction version 5", c_sigaction_tramp(31, &sa, 0, c_oldtramp, 5));
	line("kill old frame", ev_kill(sys_getpid(), 31));
	line("handler ran", hits);
	line("record at r2 and sp", seen_r2 != 0 && (seen_r2 & 7) == 0);
	// 0xdf leaves out the Thumb bit 0x20. What remains must be user mode, 0x10, with both
	// interrupt mask bits clear.
	line("user mode saved", (seen.spsr & 0xdf) == 0x10);
	// The signal is delivered as the kill call returns, so the saved pc lies within the first 32
	// bytes of ev_kill. The unsigned difference makes a pc before it very large, which fails too.
	line("pc after the call", seen.pc - (uint32_t)ev_kill < 32);
	line("mask saved", seen.mask[0] == 1u << 29 && seen.onstack == 0 && seen.mask13 == 0);
	uint32_t now_mask[4];
	// With a null set the first argument has no effect and the call only reads the mask, which
	// should again block signal 30 alone.
	ev_sigprocmask(1, 0, now_mask);
	line("mask restored", now_mask[0] == 1u << 29);
	struct sc16 bad = seen;
	// 0x13 is supervisor mode, and 0x90 below is user mode with interrupts masked. Had such a
	// record been accepted, execution would go on at the saved pc instead of coming back here with
	// an error.
	bad.spsr = 0x13;
	line("sigreturn supervisor", c_sigreturn14(&bad));
	bad.spsr = 0x90;
	line("sigreturn irq masked", c_sigreturn14(&bad));
	line("sigreturn none", c_sigreturn14(0));
	// The version 1 action for signal 31 is still registered, so the module is in use. The
	// c_stat30 line further down shows whether its rows survived the attempt.
	line("finish compat busy", ev_modctl(1, "compat"));
	// The 1.6 action call registers version 0 and reads the current action.
	struct sact oa;
	memset(&oa, 0, sizeof(oa));
	// Signal 30 is still blocked, so registering a handler for it changes nothing that runs. The
	// next call passes no new action and only reads the one for 31.
	line("sigaction14", c_sigaction14(30, &sa, 0));
	line("sigaction14 old action", c_sigaction14(31, 0, &oa));
	line("old action handler", oa.handler == (uint32_t)old_handler);
	line("old row still there", c_stat30("/", buf));

	// Thumb: a handler address with bit 0 set.
	struct sact ta = {(uint32_t)c_thumb_handler, {0, 0, 0, 0}, 0};
	line("thumb address", ta.handler & 1);
	line("sigaction thumb", c_sigaction_tramp(31, &ta, 0, c_oldtramp, 1));
	ev_kill(sys_getpid(), 31);
	line("thumb handler ran", thumb_hits);

	// On the alternate stack the handler's record says so.
	static unsigned char alt[8192];
	uint32_t ss[3] = {(uint32_t)alt, sizeof(alt), 0};
	line("sigaltstack", c_sigaltstack(ss, 0));
	// Flag 1 asks for the alternate stack. Registering sa again also puts old_handler back in
	// place of the Thumb handler.
	sa.flags = 1;
	line("sigaction onstack", c_sigaction_tramp(31, &sa, 0, c_oldtramp, 1));
	ev_kill(sys_getpid(), 31);
	line("on-stack word", seen.onstack);
	line("frame on the alternate stack", seen_r2 > (uint32_t)alt &&
	    seen_r2 < (uint32_t)alt + sizeof(alt));
	uint32_t oss[3];
	c_sigaltstack(0, oss);
	line("off the stack after return", oss[2] & 1);
	ev_kill(sys_getpid(), 31);
	// Three hits are the first frame and the two on the alternate stack; the Thumb delivery is
	// counted in thumb_hits. A second frame there shows that the return released the stack.
	line("again on the alternate stack", hits == 3 && seen_r2 > (uint32_t)alt &&
	    seen_r2 < (uint32_t)alt + sizeof(alt));

	// Device nodes made through the old mknod on the root made writable:
	// the entropy and clock devices' old commands beside the current ones.
	static uint32_t margs[32];
	line("remount root", c_mount_cur("ext2fs", "/", 0x10000, margs, 0));
	line("mknod50 random", c_mknod50("/dev/random", 0x2000 | 0644, 52 << 8));
	line("mknod50 clockctl", c_mknod50("/dev/clockctl", 0x2000 | 0600, 94 << 8));
	line("stat random", c_stat50("/dev/random", &n));
	// 52 << 8 is 0x3400, and the old 32-bit number must come back unchanged in the 64-bit field.
	line("device number kept", n.rdev == (52 << 8) && (n.mode & 0xf000) == 0x2000);
	int rfd = ev_open("/dev/random", 0, 0);
	line("open random", rfd >= 0);
	// Both records are two header words and ten sources. At 11 words each the old one takes 112,
	// at 7 words each the current one takes 72. The four extra words of ors are the guard.
	static uint32_t ors[112 + 4], crs[72];
	memset(ors, 0xa5, sizeof(ors));
	ors[0] = 0;
	ors[1] = 10;
	line("old sources", ev_ioctl(rfd, 0xc1c05266, ors));
	memset(crs, 0, sizeof(crs));
	crs[1] = 10;
	line("current sources", ev_ioctl(rfd, 0xc1205266, crs));
	int srcs_same = ors[1] == crs[1] && ors[112] == 0xa5a5a5a5;
	for (uint32_t k = 0; k < crs[1] && k < 10; k++) {
		const uint32_t *o = ors + 2 + k * 11, *c = crs + 2 + k * 7;
		// The 16-byte name matches in both, and current words 5 and 6 move to old words 8 and 9.
		// The old words tested against 0 were filled with the pattern, so the call must have
		// cleared them.
		srcs_same &= bytes_eq(o, c, 16) && o[4] == 0 && o[5] == 0 && o[6] == 0 &&
		    o[8] == c[5] && o[9] == c[6] && o[10] == 0;
	}
	line("sources same", srcs_same);
	// One more than the ten sources the record has room for.
	ors[1] = 11;
	line("old sources 11", ev_ioctl(rfd, 0xc1c05266, ors));
	static uint32_t oname[15];
	memset(oname, 0, sizeof(oname));
	memcpy(oname, "nosuchsource", 13);
	line("old source by name missing", ev_ioctl(rfd, 0xc03c5267, oname));
	line("old unknown rnd command", ev_ioctl(rfd, 0xc0045299, oname));
	int cfd = ev_open("/dev/clockctl", 2, 0);
	line("open clockctl", cfd >= 0);
	int32_t otv[3] = {7, 7, (int32_t)0xa5a5a5a5};
	// The request carries two addresses, the new delta and the place for the old one, and either
	// may be zero.
	uint32_t oadj[2] = {0, (uint32_t)otv};
	line("old clock adjtime", ev_ioctl(cfd, 0xc0084302, oadj));
	line("old delta out", otv[0] == 0 && otv[1] == 0 && otv[2] == (int32_t)0xa5a5a5a5);
	// A delta given is held: the next call, giving none, reads it back
	// barely slewed (the clock is the board's own) and drops it.
	int32_t dset[2] = {1, 500000}, dnone[2] = {0, 0};
	uint32_t oadj2[2] = {(uint32_t)dset, 0};
	line("old clock adjtime delta", ev_ioctl(cfd, 0xc0084302, oadj2));
	oadj2[0] = (uint32_t)dnone;
	oadj2[1] = (uint32_t)otv;
	line("old clock adjtime reset", ev_ioctl(cfd, 0xc0084302, oadj2));
	const int32_t left = otv[0] * 1000000 + otv[1];
	// In microseconds 1500000 was set, so an answer of 1 s and 499900 gives 1499900. The bounds
	// allow up to 0.1 s to have been slewed away between the calls.
	line("old delta held", left > 1400000 && left <= 1500000 && otv[2] == (int32_t)0xa5a5a5a5);
	int32_t ots[2] = {0, 1000000000};
	uint32_t oset[2] = {0, (uint32_t)ots};
	line("old clock settime bad", ev_ioctl(cfd, 0x80084303, oset));
	line("old clock unknown", ev_ioctl(cfd, 0xc0084399, oset));

	// A sparse 5 GiB file: the 3.0 and 5.0 records carry the full size.
	int bfd = ev_open("/big", 0x202, 0644);
	line("open big", bfd >= 0);
	// The length is split into low word 0x40000000 and high word 1, which is 0x140000000 or 5 GiB.
	// No data is written.
	line("ftruncate 5 GiB", c_ftruncate(bfd, 0, 0x40000000u, 1));
	line("stat big", c_stat50("/big", &n));
	poison();
	line("stat30 big", c_stat30("/big", buf));
	line("stat30 big same", same30(&n, buf) && n.size == 0x140000000ll);
	poison();
	line("stat13 big", c_stat13("/big", buf));
	line("stat13 big same", same13(&n, buf));
	poison();
	line("fstat30 big", c_fstat30(bfd, buf));
	line("fstat30 big same", same30(&n, buf));
	// Owner and group apart, so that one read for the other shows.
	line("fchown big", c_fchown(bfd, 1234, 5678));
	// n must be read again after the change of owner, since both old records below are compared
	// with it.
	line("stat big owned", c_stat50("/big", &n));
	line("big owner and group", n.uid == 1234 && n.gid == 5678);
	poison();
	line("stat30 big owned", c_stat30("/big", buf));
	line("stat30 big owned same", same30(&n, buf));
	poison();
	line("stat13 big owned", c_stat13("/big", buf));
	line("stat13 big owned same", same13(&n, buf));

	out_str("compat: done\n");
	out_flush();
	// Wait until the console has sent its queue, as the halt would drop the last lines. The exit
	// after it matters only if the halt returns.
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	sys_exit(0);
}
