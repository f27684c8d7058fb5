// Run as the first program of a root image: pipes, select and poll as a
// program sees them on the booted board, one "name: value" line per answer
// (errors as negative numbers), the poll and select rounds once with
// kern.direct_select 0 and once with 1; then it halts the board.
#include "lib.h"

int ev_fork(void);
int ev_read(int, void *, uint32_t);
int ev_write(int, const void *, uint32_t);
int ev_open(const char *, int, int);
int ev_close(int);
int ev_kill(int, int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_fcntl(int, int, int);
int ev_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);
int ev_reboot(int, const char *);
int ev_poll(void *, uint32_t, int);
int ev_sigpending(uint32_t *);
int ev_sigprocmask(int, const uint32_t *, uint32_t *);
int ev_sigaction(int, const void *, void *, void *, int);
int ev_select(int, uint32_t *, uint32_t *, uint32_t *, const void *);
int ev_setitimer(int, const void *, void *);
int ev_nanosleep(const void *, void *);
int ev_clock_gettime(int, void *);
int ev_pselect(int, uint32_t *, uint32_t *, uint32_t *, const void *, const uint32_t *);
int ev_pollts(void *, uint32_t, const void *, const uint32_t *);
int ev_fstat(int, void *);
int ev_wait4(int, int *, int, void *);
int ev_pipe2(int *, int);
void sig_tramp(void);

enum { O_RDWR = 2, O_NONBLOCK = 4, RB_HALT = 8, SIG_BLOCK = 1, SIG_SETMASK = 3,
	SIGPIPE = 13, SIGALRM = 14, SIGUSR1 = 30 };
enum { POLLIN = 1, POLLOUT = 4, POLLHUP = 0x10, POLLNVAL = 0x20, POLLRDNORM = 0x40 };
#define FIONREAD 0x4004667fu
#define FIONSPACE 0x40046678u
#define TIOCDRAIN 0x2000745eu
#define FIOGETOWN 0x4004667bu
#define FIOSETOWN 0x8004667cu

struct pollfd {
	int32_t fd;
	int16_t events, revents;
};
struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};
struct action {
	void *handler;
	uint32_t mask[4];
	int flags;
};

// Shared by the cases as source and sink, so what a read leaves here is what a later write sends.
static char big[65536];
// 1021 entries are 20 + 1001, the larger of the two poll sizes that main tries.
static struct pollfd many[1021];

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
}

// Milliseconds of the monotonic clock.
static int64_t
now_ms(void)
{
	struct ts64 t = {0, 0, 0};
	ev_clock_gettime(3, &t);
	return t.sec * 1000 + t.nsec / 1000000;
}

// ms must stay below 1000, because the whole delay goes into the nanosecond field, which has to be
// less than 1000000000.
static void
sleep_ms(int ms)
{
	struct ts64 t = {0, ms * 1000000, 0};
	ev_nanosleep(&t, 0);
}

// Not reset between the two rounds of poll_cases: with both waits interrupted it reads 2 after the
// first round and 4 after the second.
static volatile int alarms;

static void
on_alarm(int sig)
{
	(void)sig;
	alarms++;
}

// kern.direct_select: its number from the query of kern's children.
static int direct_mib[2] = {1, -1};

// Leaves direct_mib[1] at -1 when the name is not found; set_direct then fails and main prints -1.
static void
find_direct_select(void)
{
	static uint8_t out[200 * 128];
	static uint32_t q[64];
	int qmib[2] = {1, -2};
	// The kernel takes a query record only in its own size, so sizes from 64 to 256 are tried
	// until one yields the name.
	for (uint32_t sz = 64; sz <= 256 && direct_mib[1] < 0; sz += 8) {
		memset(q, 0, sizeof(q));
		q[0] = 0x01000000;
		// The call overwrites len with the length it returned, so each try has to set it again.
		uint32_t len = sizeof(out);
		if (ev_sysctl(qmib, 2, out, &len, q, sz) < 0)
			continue;
		static const char want[] = "direct_select";
		// The comparison includes the closing NUL, and the byte before the name must be zero, so
		// the tail of a longer name does not match. The node's number is the four bytes just
		// before its name.
		for (uint32_t i = 8; i + sizeof(want) <= len; i++) {
			uint32_t k = 0;
			while (k < sizeof(want) && out[i + k] == (uint8_t)want[k])
				k++;
			if (k == sizeof(want) && out[i - 1] == 0) {
				memcpy(&direct_mib[1], &out[i - 4], 4);
				break;
			}
		}
	}
}

static int
set_direct(int v)
{
	return ev_sysctl(direct_mib, 2, 0, 0, &v, sizeof(v));
}

static void
pipe_cases(void)
{
	int fd[2], r;
	uint8_t st[124];

	line("pipe2 flags 8", ev_pipe2(fd, 8));
	line("pipe2", ev_pipe2(fd, 0));
	line("write 10", ev_write(fd[1], "0123456789", 10));
	ev_fstat(fd[0], st);
	uint32_t mode;
	int64_t size;
	memcpy(&mode, st + 8, 4);
	memcpy(&size, st + 88, 8);
	line("fstat mode", (int)mode);
	line("fstat size", (int)size);
	// The write end has no buffer of its own: it reports its reader's.
	uint32_t blksize;
	ev_fstat(fd[1], st);
	memcpy(&blksize, st + 104, 4);
	line("fstat blksize write end", (int)blksize);
	int n = -1;
	ev_ioctl(fd[0], FIONREAD, &n);
	line("FIONREAD", n);
	ev_ioctl(fd[1], FIONSPACE, &n);
	line("FIONSPACE", n);
	line("read 100", ev_read(fd[0], big, 100));
	ev_close(fd[0]);
	ev_ioctl(fd[1], FIONSPACE, &n);
	line("FIONSPACE peer closed", n);
	uint32_t set[4] = {1u << (SIGPIPE - 1), 0, 0, 0}, pend[4];
	// With SIGPIPE blocked, the write to a pipe without a reader returns its error and leaves the
	// signal pending instead of ending the program. Signal n is bit n - 1, so SIGPIPE is bit 12.
	ev_sigprocmask(SIG_BLOCK, set, 0);
	line("write no reader", ev_write(fd[1], "x", 1));
	ev_sigpending(pend);
	line("SIGPIPE pending", (pend[0] >> (SIGPIPE - 1)) & 1);
	// Ignoring it discards it; later rounds start with no signal pending.
	struct action ign = {(void *)1, {0, 0, 0, 0}, 0};
	ev_sigaction(SIGPIPE, &ign, 0, (void *)sig_tramp, 2);
	// 2 is SIG_UNBLOCK. This has to follow the discard above, or the pending SIGPIPE would be
	// delivered with its default action and end the run.
	ev_sigprocmask(2, set, 0);
	struct pollfd p = {fd[1], POLLOUT, 0};
	line("poll write end reader gone", ev_poll(&p, 1, 0));
	line("revents", p.revents);
	int owner = 1;
	ev_ioctl(fd[1], FIOSETOWN, &owner);
	line("close", ev_close(fd[1]));

	// A new pipe has no owner, whatever the closed one had.
	ev_pipe2(fd, O_NONBLOCK);
	owner = -1;
	ev_ioctl(fd[1], FIOGETOWN, &owner);
	line("owner of a new write end", owner);
	owner = -1;
	ev_ioctl(fd[0], FIOGETOWN, &owner);
	line("owner of a new read end", owner);
	// Atomic small writes.
	line("fill", ev_write(fd[1], big, 16384 - 511));
	// With a 16384-byte buffer the fill leaves 511 bytes free. A write of 512, which is PIPE_BUF,
	// may not be split and so fails, while one of 513 may be split and can take the 511 left. The
	// pipe is then full for the 1-byte write.
	line("write 512 into 511", ev_write(fd[1], big, 512));
	line("write 513 into 511", ev_write(fd[1], big, 513));
	line("write full", ev_write(fd[1], big, 1));
	ev_close(fd[1]);
	r = 0;
	// Reads until end of file or an error; 40 only bounds the loop. The fill and the split write
	// add up to 15873 + 511 = 16384.
	for (int i = 0; i < 40; i++) {
		int k = ev_read(fd[0], big, sizeof(big));
		if (k <= 0) {
			line("read end", k);
			break;
		}
		r += k;
	}
	line("read all", r);
	p.fd = fd[0];
	p.events = POLLIN;
	line("poll read end writer gone", ev_poll(&p, 1, 0));
	line("revents", p.revents);
	ev_close(fd[0]);

	// PIPE_BUF bytes fit exactly into PIPE_BUF of space.
	ev_pipe2(fd, O_NONBLOCK);
	ev_write(fd[1], big, 16384 - 512);
	line("write 512 into 512", ev_write(fd[1], big, 512));
	ev_close(fd[0]);
	ev_close(fd[1]);
	// A reader asking for more than the closed writer left gets what is left.
	ev_pipe2(fd, 0);
	ev_write(fd[1], "abcdefg", 7);
	ev_close(fd[1]);
	line("read 100 of 7 writer gone", ev_read(fd[0], big, 100));
	int same = 1;
	for (int i = 0; i < 7; i++)
		same &= big[i] == "abcdefg"[i];
	line("short read bytes", same);
	line("read after short", ev_read(fd[0], big, 100));
	ev_close(fd[0]);

	// Growth to 64 KiB for 32 pipes, not for the 33rd.
	int rd[33];
	int grown = 0, last = 0;
	for (int i = 0; i < 33; i++) {
		ev_pipe2(fd, O_NONBLOCK);
		// The read ends stay open until all 33 pipes are written, so that each grown buffer still
		// counts against the limit when the next pipe asks.
		rd[i] = fd[0];
		// 20000 is more than 16384, so the whole write fits only in a grown buffer; O_NONBLOCK
		// makes a short count the answer instead of a hang.
		int w = ev_write(fd[1], big, 20000);
		if (i < 32 && w == 20000)
			grown++;
		if (i == 32)
			last = w;
		ev_close(fd[1]);
	}
	line("grown", grown);
	line("33rd write", last);
	for (int i = 0; i < 33; i++)
		ev_close(rd[i]);
}

static void
poll_cases(void)
{
	int fd[2], gone[2];
	ev_pipe2(fd, 0);
	ev_pipe2(gone, 0);
	ev_close(gone[0]);
	ev_close(gone[1]);
	// The 77 shows whether poll clears revents for a negative descriptor. The closed and the
	// writable entry count, the negative one does not, which makes 2.
	struct pollfd p[3] = {{-1, POLLIN, 77}, {gone[0], POLLIN, 0}, {fd[1], POLLOUT, 0}};
	line("poll mixed", ev_poll(p, 3, 0));
	line("negative revents", p[0].revents);
	line("closed revents", p[1].revents == POLLNVAL);
	line("write revents", p[2].revents);
	p[0].fd = fd[0];
	line("poll empty 0", ev_poll(p, 1, 0));

	uint32_t in[8] = {0}, ou[8] = {0};
	// Only the first word of each set is used, so the pipe's descriptors must be below 32;
	// pipe_cases has closed all of its own by now.
	in[0] = 1u << fd[0];
	ou[0] = 1u << fd[1];
	line("select write ready", ev_select(1000, in, ou, 0, 0));
	line("select out bit", (ou[0] >> fd[1]) & 1);
	line("select in bit", (in[0] >> fd[0]) & 1);
	in[0] = 1u << gone[0];
	ou[0] = 1u << fd[1];
	line("select closed", ev_select(64, in, ou, 0, 0));
	uint32_t cur[4], old[4], blk[4] = {1u << (SIGUSR1 - 1), 0, 0, 0};
	// A null new set changes nothing and only reads the current mask.
	ev_sigprocmask(SIG_SETMASK, 0, old);
	struct ts64 zero = {0, 0, 0};
	in[0] = 1u << fd[0];
	line("pselect", ev_pselect(fd[0] + 1, in, 0, 0, &zero, blk));
	ev_sigprocmask(SIG_SETMASK, 0, cur);
	line("pselect mask restored", cur[0] == old[0] && cur[1] == old[1]);
	struct ts64 bad = {0, 1000000000, 0};
	p[0].fd = fd[0];
	p[0].events = POLLIN;
	line("pollts bad time", ev_pollts(p, 1, &bad, 0));

	// Only descriptors below nd are scanned.
	in[0] = 1u << fd[1];
	ou[0] = 1u << fd[1];
	struct {
		int64_t sec;
		int32_t usec, pad;
	} tv = {0, 0, 0};
	line("select nd at fd", ev_select(fd[1], 0, ou, 0, &tv));
	// select rewrites its sets with the result, so the bit is set again before the next call.
	ou[0] = 1u << fd[1];
	line("select nd fd+1", ev_select(fd[1] + 1, 0, ou, 0, &tv));
	// Timeouts end the wait neither before their time nor more than two
	// clock ticks after it.
	p[0].fd = fd[0];
	p[0].events = POLLIN;
	int64_t t0 = now_ms();
	line("poll 100 ms", ev_poll(p, 1, 100));
	int64_t dt = now_ms() - t0;
	line("poll 100 ms not before", dt >= 100);
	// The 20 ms of allowance are two ticks of 10 ms; the select and pollts checks below use the
	// same.
	line("poll 100 ms not later", dt <= 120);
	tv.usec = 250000;
	in[0] = 1u << fd[0];
	t0 = now_ms();
	line("select 250 ms", ev_select(fd[0] + 1, in, 0, 0, &tv));
	dt = now_ms() - t0;
	line("select 250 ms not before", dt >= 250);
	line("select 250 ms not later", dt <= 270);
	struct ts64 ts = {1, 5000000, 0};
	t0 = now_ms();
	line("pollts 1005 ms", ev_pollts(p, 1, &ts, 0));
	dt = now_ms() - t0;
	line("pollts 1005 ms not before", dt >= 1005);
	line("pollts 1005 ms not later", dt <= 1025);

	// A signal ends a wait with EINTR.
	struct action a = {(void *)on_alarm, {0, 0, 0, 0}, 0x2};
	// Flag 0x2 is SA_RESTART: even with it, poll and select are not restarted after the handler
	// returns.
	ev_sigaction(SIGALRM, &a, 0, (void *)sig_tramp, 2);
	struct {
		struct ts64 interval, value;
	} it = {{0, 0, 0}, {0, 30000000, 0}};
	// timeval: seconds, microseconds
	it.value.nsec = 30000;
	ev_setitimer(0, &it, 0);
	line("poll signal", ev_poll(p, 1, -1));
	it.value.nsec = 30000;
	ev_setitimer(0, &it, 0);
	in[0] = 1u << fd[0];
	line("select signal", ev_select(fd[0] + 1, in, 0, 0, 0));
	line("alarms", alarms);

	// One write wakes two pollers of one pipe; both see it once.
	int kids[2];
	for (int k = 0; k < 2; k++) {
		kids[k] = ev_fork();
		if (kids[k] == 0) {
			struct pollfd q[2] = {{fd[0], POLLIN, 0}, {fd[0], POLLIN, 0}};
			int c = ev_poll(q, 2, 5000);
			// Packs the count and both results into the exit status: two ready entries give 2 * 16
			// + 1 + 2 = 35.
			sys_exit(c * 16 + (q[0].revents == POLLIN) + (q[1].revents == POLLIN) * 2);
		}
	}
	// Gives both children time to block first; otherwise they would find the byte already there
	// and no wakeup would be tested.
	sleep_ms(50);
	ev_write(fd[1], "w", 1);
	for (int k = 0; k < 2; k++) {
		int status = -1;
		ev_wait4(kids[k], &status, 0, 0);
		line(k == 0 ? "poller 1" : "poller 2", (status >> 8) & 0xff);
	}
	// A select of a descriptor in two sets counts each set once.
	in[0] = 1u << fd[0];
	uint32_t ex[8] = {1u << fd[0]};
	line("select read and except", ev_select(fd[0] + 1, in, 0, ex, 0));
	// The byte written for the pollers was left unread for them and for the select above. It must
	// go now, or the next child would not have to wait.
	ev_read(fd[0], big, 1);
	int kid = ev_fork();
	if (kid == 0) {
		uint32_t s[8] = {1u << fd[0]};
		int c = ev_select(fd[0] + 1, s, 0, 0, 0);
		// One ready descriptor with its bit set gives 1 * 16 + 1 = 17.
		sys_exit(c * 16 + ((s[0] >> fd[0]) & 1));
	}
	sleep_ms(50);
	ev_write(fd[1], "w", 1);
	int status = -1;
	ev_wait4(kid, &status, 0, 0);
	line("select woken", (status >> 8) & 0xff);
	ev_close(fd[0]);
	ev_close(fd[1]);
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	// Before any table growth: 20 slots.
	for (int i = 0; i < 1021; i++)
		many[i].fd = -1;
	// Entries with descriptor -1 are skipped, so an accepted call returns 0 and a negative answer
	// means the count itself was refused.
	line("poll table+1000", ev_poll(many, 20 + 1000, 0));
	line("poll table+1001", ev_poll(many, 20 + 1001, 0));
	pipe_cases();
	find_direct_select();
	for (int d = 0; d < 2; d++) {
		line("direct_select", set_direct(d) == 0 ? d : -1);
		poll_cases();
	}
	out_str("pipe: done\n");
	out_flush();
	// Waits until the console has sent its output, so that the halt does not cut off the last
	// lines.
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	sys_exit(0);
}
