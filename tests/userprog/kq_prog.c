// Run as the first program of a root image: kqueue as a program sees it on
// the booted board, one "name: value" line per answer (errors negative),
// then it halts the board.
#include "lib.h"

// Drives kqueue through read, write, timer, process and signal notes and prints what the calls
// answer. The main path builds a change record with ch, registers it through ev_kevent and picks
// up events with collect, which does not wait. Most stages share one queue or pipe with the steps
// around them, so a step counts on the notes and bytes left by earlier ones, and moving one
// changes later counts. The same program is also executed a second time as a process to be
// watched, told apart by its argument count. The random devices are checked last, on a queue of
// their own.
int ev_read(int, void *, uint32_t);
int ev_write(int, const void *, uint32_t);
int ev_open(const char *, int, int);
int ev_close(int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_fcntl(int, int, int);
int ev_reboot(int, const char *);
int ev_poll(void *, uint32_t, int);
int ev_nanosleep(const void *, void *);
int ev_clock_gettime(int, void *);
int ev_fstat(int, void *);
int ev_pipe2(int *, int);
int ev_kqueue(void);
int ev_kqueue1(int);
int ev_kevent(int, const void *, uint32_t, void *, uint32_t, const void *);
int ev_fork(void);
int ev_kill(int, int);
int ev_sigaction(int, const void *, void *, void *, int);
int sys_getpid(void);
void sig_tramp(void);
int ev_wait4(int, int *, int, void *);
int ev_setuid(int);
int ev_execve(const char *, char **, char **);

enum { O_RDWR = 2, RB_HALT = 8, F_SETFL = 4, F_GETFD = 1, FD_CLOEXEC = 1, O_CLOEXEC = 0x400000 };
enum { EVFILT_READ = 0, EVFILT_WRITE = 1, EVFILT_AIO = 2, EVFILT_PROC = 4, EVFILT_SIGNAL = 5,
	EVFILT_TIMER = 6 };
#define NOTE_EXIT 0x80000000u
#define NOTE_FORK 0x40000000u
#define NOTE_TRACK 0x1u
#define NOTE_CHILD 0x4u
enum { EV_ADD = 1, EV_DELETE = 2, EV_ONESHOT = 0x10, EV_CLEAR = 0x20, EV_ERROR = 0x4000,
	EV_EOF = 0x8000 };
#define TIOCDRAIN 0x2000745eu

// The 64-bit data sits at offset 16 and udata at 24. Without packing, 8-byte alignment would round
// the size from 28 up to 32, and the second record of an array would be read from the wrong place.
struct kev {
	uint32_t ident;
	int32_t filter;
	uint32_t flags, fflags;
	int64_t data;
	uint32_t udata;
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct kev) == 28, "kevent record");

struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};
// A zero timeout makes ev_kevent look once and return. A null timeout would block until an event
// came.
static const struct ts64 zero = {0, 0, 0};

static int64_t
now_ms(void)
{
	struct ts64 t = {0, 0, 0};
	ev_clock_gettime(3, &t);
	return t.sec * 1000 + t.nsec / 1000000;
}

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
}

// fflags starts at 0, so process notes set it after the call. The udata 0x1234 should come back
// untouched with the event, printed as 4660.
static struct kev
ch(uint32_t ident, int filter, uint32_t flags, int64_t data)
{
	struct kev k = {ident, filter, flags, 0, data, 0x1234};
	return k;
}

// Collect with a zero timeout; the first record in *first.
static int
collect(int kq, struct kev *first)
{
	// The buffer is shared by all calls, so the caller gets a copy of the first record. With no
	// event, *first keeps what an earlier call put there.
	static struct kev out[16];
	int n = ev_kevent(kq, 0, 0, out, 16, &zero);
	if (n > 0 && first != 0)
		*first = out[0];
	return n;
}

// The arguments are already in r0 to r3 and on the stack as the trap expects them, so the function
// must stay naked: a prologue would move the fifth. A failed call returns with carry set and the
// error in r0, which rsbcs negates, so error 2 becomes -2.
__attribute__((naked)) static int
u_mount(const char *type, const char *dir, int flags, const void *data, uint32_t len)
{
	__asm__ volatile("swi 0xa00000 + 410\n\trsbcs r0, r0, #0\n\tbx lr");
}

__attribute__((naked)) static int
u_mknod(const char *path, uint32_t mode, uint32_t dev)
{
	__asm__ volatile("swi 0xa00000 + 450\n\trsbcs r0, r0, #0\n\tbx lr");
}

// There is no room for events here, so a refused change comes back as the result of the call and
// not as an EV_ERROR record.
static int
note(int kq, int fd, int filter, uint32_t flags)
{
	struct kev k = {(uint32_t)fd, filter, flags, 0, 0, 0};
	return ev_kevent(kq, &k, 1, 0, 0, &zero);
}

// Gives the returned event bits when the descriptor is ready, 0 when it is not, and the negative
// error when the poll itself fails.
static int
poll_now(int fd, int events)
{
	struct { int32_t fd; int16_t ev, rev; } p = {fd, (int16_t)events, 0};
	int n = ev_poll(&p, 1, 0);
	return n == 1 ? p.rev : n;
}

// The random devices: reads ready as poll says, writes always.
static void
rnd_events(void)
{
	enum { POLLIN = 1, POLLOUT = 4, O_NONBLOCK = 4, S_IFCHR = 020000, RND_MAJOR = 52 };
	static const uint32_t noargs[1] = {0};
	line("rnd remount", u_mount("ext2fs", "/", 0x10000, noargs, sizeof(noargs)));
	u_mknod("/dev/random", S_IFCHR | 0666, RND_MAJOR << 8 | 0);
	u_mknod("/dev/urandom", S_IFCHR | 0666, RND_MAJOR << 8 | 1);
	struct kev r;
	int u = ev_open("/dev/urandom", O_RDWR, 0);
	int kq = ev_kqueue();
	line("urandom read note", note(kq, u, EVFILT_READ, EV_ADD));
	line("urandom read ready", collect(kq, &r));
	line("urandom read data positive", r.data > 0);
	line("urandom poll", poll_now(u, POLLIN | POLLOUT));
	note(kq, u, EVFILT_READ, EV_DELETE);
	line("urandom write note", note(kq, u, EVFILT_WRITE, EV_ADD));
	// The count is tested first, so the filter is read only from a record that this collect filled
	// in.
	line("urandom write ready", collect(kq, &r) == 1 && r.filter == EVFILT_WRITE);
	line("urandom write delete", note(kq, u, EVFILT_WRITE, EV_DELETE));
	ev_close(u);
	line("urandom closed", note(kq, u, EVFILT_READ, EV_ADD));

	int h = ev_open("/dev/random", O_RDWR | O_NONBLOCK, 0);
	line("random read note", note(kq, h, EVFILT_READ, EV_ADD));
	int n = collect(kq, &r);
	int p = poll_now(h, POLLIN);
	// Whether /dev/random is readable depends on the moment, so the check asks only that kqueue
	// and poll agree: both ready or both not.
	line("random read agrees with poll", (n == 1) == ((p & POLLIN) != 0));
	// Without an event r still holds the record of the urandom write note, so 512 is printed in
	// its place.
	line("random read data", n == 1 ? (int)r.data : 512);
	line("random read delete", note(kq, h, EVFILT_READ, EV_DELETE));
	line("random write note", note(kq, h, EVFILT_WRITE, EV_ADD));
	line("random write ready", collect(kq, &r) == 1 && r.filter == EVFILT_WRITE);
	line("random write delete", note(kq, h, EVFILT_WRITE, EV_DELETE));
	ev_close(h);
	line("random closed", note(kq, h, EVFILT_WRITE, EV_ADD));
	line("nothing left", collect(kq, 0));
}

static void
sleep_ms(int ms)
{
	struct ts64 t = {0, ms * 1000000, 0};
	ev_nanosleep(&t, 0);
}

int
main(uint32_t ps_strings)
{
	const uint32_t *ps = (const uint32_t *)ps_strings;
	// The second word is the argument count. The exec near the end of main passes "init" and
	// "watched", which makes it 2.
	if (ps[1] == 2) {
		// The watched process: it tells it runs, then waits to be let go.
		char x;
		// Descriptors 10 and 11 are pipe ends that the parent put there with ev_dup2 before the
		// exec, and they stay open across it.
		ev_write(11, "r", 1);
		ev_read(10, &x, 1);
		sys_exit(0);
	}
	// Descriptor 0 means that nothing was open yet, so the console also becomes standard output
	// and error.
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	int fd[2];
	struct kev c[2], e[4];
	ev_pipe2(fd, 0);
	int kq = ev_kqueue();
	line("kqueue", kq >= 0);
	line("not a kqueue", ev_kevent(fd[0], 0, 0, e, 1, &zero));
	c[0] = ch(0, EVFILT_AIO, EV_ADD, 0);
	line("aio no slots", ev_kevent(kq, c, 1, 0, 0, &zero));
	// Filter numbers: the last system one is known, one past it and -1 are not.
	static const struct {
		int filter;
		const char *what;
	} filters[] = {
		{EVFILT_TIMER, "filter 6"}, {EVFILT_TIMER + 1, "filter 7"}, {-1, "filter -1"},
		{0x7fffffff, "filter max"},
	};
	for (uint32_t i = 0; i < sizeof(filters) / sizeof(filters[0]); i++) {
		c[0] = ch(3, filters[i].filter, EV_ADD | EV_ONESHOT, 100000);
		line(filters[i].what, ev_kevent(kq, c, 1, 0, 0, &zero));
	}
	// Timer 3 from the first row would otherwise stay in the queue, due after 100 seconds.
	c[0] = ch(3, EVFILT_TIMER, EV_DELETE, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	c[0] = ch(7, 99, EV_ADD, 0);
	c[1] = ch((uint32_t)fd[0], EVFILT_READ, EV_ADD, 0);
	// With a slot free, the refused first change is reported as an EV_ERROR record with the error
	// in data, and the second change is still applied.
	line("bad and good, one slot", ev_kevent(kq, c, 2, e, 1, &zero));
	line("error record flags", (int)e[0].flags);
	line("error record data", (int)e[0].data);
	line("nothing yet", collect(kq, 0));
	// Nothing in the program reads these five bytes, so the pipe stays readable for all the steps
	// up to the close of fd[0].
	ev_write(fd[1], "hello", 5);
	struct kev r;
	line("level 1", collect(kq, &r));
	line("level data", (int)r.data);
	line("level udata", (int)r.udata);
	line("level 2", collect(kq, &r));
	struct { int32_t fd; int16_t ev, rev; } pfd = {kq, 1, 0};
	line("poll kqueue", ev_poll(&pfd, 1, 0));
	uint8_t st[124];
	ev_fstat(kq, st);
	uint32_t mode, blksize;
	memcpy(&mode, st + 8, 4);
	memcpy(&blksize, st + 104, 4);
	line("kqueue mode", (int)mode);
	line("kqueue blksize", (int)blksize);
	line("F_SETFL", ev_fcntl(kq, F_SETFL, 0));
	// The read note still exists, so this add finds it and makes no new one. The two collects tell
	// whether EV_CLEAR takes hold on an existing note; the delete and add after them start a fresh
	// one for comparison.
	c[0] = ch((uint32_t)fd[0], EVFILT_READ, EV_ADD | EV_CLEAR, 0);
	line("re-add as clear", ev_kevent(kq, c, 1, 0, 0, &zero));
	line("re-added 1", collect(kq, 0));
	line("re-added 2", collect(kq, 0));
	c[0] = ch((uint32_t)fd[0], EVFILT_READ, EV_DELETE, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	c[0] = ch((uint32_t)fd[0], EVFILT_READ, EV_ADD | EV_CLEAR, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	line("clear 1", collect(kq, 0));
	line("clear 2", collect(kq, 0));
	// One more byte wakes the cleared note again. Its data counts all that is in the pipe, 5 + 1 =
	// 6, not just the new byte.
	ev_write(fd[1], "!", 1);
	line("clear after write", collect(kq, &r));
	line("clear data", (int)r.data);
	c[0] = ch((uint32_t)fd[0], EVFILT_READ, EV_DELETE, 0);
	line("delete", ev_kevent(kq, c, 1, 0, 0, &zero));
	line("delete again", ev_kevent(kq, c, 1, 0, 0, &zero));
	c[0] = ch((uint32_t)fd[0], EVFILT_READ, EV_ADD | EV_ONESHOT, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	line("oneshot 1", collect(kq, 0));
	// Delivery removed the note, so this finds nothing although the bytes are still there, and no
	// delete is needed.
	line("oneshot 2", collect(kq, 0));
	// This note is not deleted: it is the second ready one in the next step, and the event that
	// makes kq readable for kq2.
	c[0] = ch((uint32_t)fd[1], EVFILT_WRITE, EV_ADD, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	line("write note", collect(kq, &r));
	line("write data", (int)r.data);
	// Two ready notes and room for one: one now, both again on the next call.
	c[0] = ch((uint32_t)fd[0], EVFILT_READ, EV_ADD, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	line("two ready, room for one", ev_kevent(kq, 0, 0, e, 1, &zero));
	line("two ready, room for 16", collect(kq, 0));
	c[0] = ch((uint32_t)fd[0], EVFILT_READ, EV_DELETE, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);

	// kqueue watching kqueue.
	int kq2 = ev_kqueue1(O_CLOEXEC);
	line("kqueue1 cloexec", ev_fcntl(kq2, F_GETFD, 0));
	c[0] = ch((uint32_t)kq, EVFILT_READ, EV_ADD, 0);
	line("watch kqueue", ev_kevent(kq2, c, 1, 0, 0, &zero));
	line("watched", collect(kq2, &r));
	line("watched count", (int)r.data);
	c[0] = ch((uint32_t)kq, EVFILT_WRITE, EV_ADD, 0);
	line("watch kqueue write", ev_kevent(kq2, c, 1, 0, 0, &zero));

	// Closing the read end: the write note reports EOF, the slot's notes go.
	c[0] = ch((uint32_t)fd[0], EVFILT_READ, EV_ADD, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	ev_close(fd[0]);
	c[0] = ch((uint32_t)fd[0], EVFILT_READ, EV_DELETE, 0);
	line("closed slot delete", ev_kevent(kq, c, 1, 0, 0, &zero));
	line("write after reader gone", collect(kq, &r));
	line("write eof", (r.flags & EV_EOF) != 0);
	ev_pipe2(fd, 0);
	ev_close(fd[0]);
	// Here the reader is gone before the note is added; in the step above the note was there
	// first.
	c[0] = ch((uint32_t)fd[1], EVFILT_WRITE, EV_ADD, 0);
	line("write note no reader", ev_kevent(kq, c, 1, 0, 0, &zero));
	ev_close(fd[1]);
	// Read note: EOF after the writer closes.
	ev_pipe2(fd, 0);
	c[0] = ch((uint32_t)fd[0], EVFILT_READ, EV_ADD, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	ev_close(fd[1]);
	int n = collect(kq, &r);
	line("read eof", n >= 1 && (r.flags & EV_EOF) != 0);
	// Closing the kqueue takes its notes off the descriptors.
	ev_close(kq2);
	ev_close(kq);
	ev_close(fd[0]);
	kq = ev_kqueue();

	// Timers.
	c[0] = ch(1, EVFILT_TIMER, EV_ADD, 0);
	line("timer 0 ms", ev_kevent(kq, c, 1, 0, 0, &zero));
	c[0] = ch(1, EVFILT_TIMER, EV_ADD, 1);
	line("timer 1 ms", ev_kevent(kq, c, 1, 0, 0, &zero));
	sleep_ms(100);
	line("timer fired", collect(kq, &r));
	// data counts the periods since the last collect. The bound is far below 100 because the clock
	// tick limits how many 1 ms periods can be seen.
	line("timer ticks", r.data >= 3);
	c[0] = ch(1, EVFILT_TIMER, EV_DELETE, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	// A periodic timer fires neither before its period nor more than two
	// clock ticks after it, and counts the periods that passed.
	c[0] = ch(2, EVFILT_TIMER, EV_ADD, 40);
	// The clock is read before the add, so dt covers the whole period. Both readings round down,
	// and a wait of at least 40 ms still gives a difference of at least 40.
	int64_t t0 = now_ms();
	ev_kevent(kq, c, 1, 0, 0, &zero);
	static const struct ts64 second = {1, 0, 0};
	line("timer 40 ms waited", ev_kevent(kq, 0, 0, &r, 1, &second));
	int64_t dt = now_ms() - t0;
	line("timer 40 ms not before", dt >= 40);
	line("timer 40 ms not later", dt <= 60);
	line("timer 40 ms count", (int)r.data);
	sleep_ms(200);
	collect(kq, &r);
	// 200 / 40 is 5 periods, and one either way is allowed for where the sleep starts and ends.
	line("timer 40 ms periods in 200 ms at least 4", r.data >= 4);
	line("timer 40 ms periods in 200 ms at most 6", r.data <= 6);
	c[0] = ch(2, EVFILT_TIMER, EV_DELETE, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	// Past 131071 ms the period is taken in whole seconds: not yet due.
	c[0] = ch(2, EVFILT_TIMER, EV_ADD | EV_ONESHOT, 131072);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	sleep_ms(1000);
	line("timer 131072 ms after 1 s", collect(kq, 0));
	c[0] = ch(2, EVFILT_TIMER, EV_DELETE, 0);
	ev_kevent(kq, c, 1, 0, 0, &zero);
	int ok = 0, last = 0;
	// Timers 1 and 2 are deleted by now, so the count starts from none. Each of these is due after
	// 1000 seconds, so none fires meanwhile; the answer to the 4096th is kept apart from the 4095
	// before it.
	for (int i = 0; i < 4096; i++) {
		c[0] = ch((uint32_t)(100 + i), EVFILT_TIMER, EV_ADD, 1000000);
		int rr = ev_kevent(kq, c, 1, 0, 0, &zero);
		if (i < 4095 && rr == 0)
			ok++;
		if (i == 4095)
			last = rr;
	}
	line("timers", ok);
	line("timer 4096", last);
	ev_close(kq);
	kq = ev_kqueue();
	c[0] = ch(1, EVFILT_TIMER, EV_ADD, 1000000);
	// Succeeds only if closing the full queue gave its timers back.
	line("timer after close", ev_kevent(kq, c, 1, 0, 0, &zero));
	ev_close(kq);

	// A tracked process: its fork, its child's note, both exits.
	kq = ev_kqueue();
	int go[2];
	ev_pipe2(go, 0);
	int c1 = ev_fork();
	if (c1 == 0) {
		char x;
		// The child holds here until its note is in place, otherwise its fork could go by unseen.
		ev_read(go[0], &x, 1);
		int c2 = ev_fork();
		if (c2 == 0)
			sys_exit(0);
		int st;
		ev_wait4(c2, &st, 0, 0);
		sys_exit(0);
	}
	c[0] = ch((uint32_t)c1, EVFILT_PROC, EV_ADD, 0);
	c[0].fflags = NOTE_EXIT | NOTE_FORK | NOTE_TRACK;
	line("proc note", ev_kevent(kq, c, 1, 0, 0, &zero));
	ev_write(go[1], "g", 1);
	int status;
	// Once c1 is reaped, both exits are past, since c1 waits for c2 first. One look without
	// waiting then finds all the events.
	ev_wait4(c1, &status, 0, 0);
	static struct kev pe[16];
	int np = ev_kevent(kq, 0, 0, pe, 16, &zero);
	int forks = 0, childnotes = 0, c1exit = 0, c2exit = 0;
	// Only c1 was registered, so a record with another ident belongs to c2. One record can carry
	// several NOTE bits, hence separate tests and no else.
	for (int i = 0; i < np; i++) {
		if (pe[i].ident == (uint32_t)c1 && (pe[i].fflags & NOTE_FORK))
			forks++;
		if (pe[i].ident == (uint32_t)c1 && (pe[i].fflags & NOTE_EXIT) &&
		    (pe[i].flags & EV_EOF))
			c1exit++;
		if (pe[i].ident != (uint32_t)c1 && (pe[i].fflags & NOTE_CHILD) &&
		    pe[i].data == c1)
			childnotes++;
		if (pe[i].ident != (uint32_t)c1 && (pe[i].fflags & NOTE_EXIT) &&
		    (pe[i].flags & EV_EOF))
			c2exit++;
	}
	line("fork reported", forks);
	line("child note with parent pid", childnotes);
	line("child exit", c2exit);
	line("exit reported", c1exit);
	line("nothing after exit", collect(kq, 0));
	ev_close(kq);

	// Signal notes count postings, also of an ignored signal.
	kq = ev_kqueue();
	// Handler 1 is SIG_IGN: the two kills run no handler, and only the note can tell of them, as
	// one event with a count of 2.
	struct {
		void *handler;
		uint32_t mask[4];
		int flags;
	} ign = {(void *)1, {0, 0, 0, 0}, 0};
	ev_sigaction(30, &ign, 0, (void *)sig_tramp, 2);
	c[0] = ch(30, EVFILT_SIGNAL, EV_ADD, 0);
	line("signal note", ev_kevent(kq, c, 1, 0, 0, &zero));
	ev_kill(sys_getpid(), 30);
	ev_kill(sys_getpid(), 30);
	line("signal events", collect(kq, &r));
	line("signal count", (int)r.data);
	line("signal cleared", collect(kq, 0));
	ev_close(kq);

	// An ordinary user may watch its own processes, not root's nor a
	// set-id one's; the program runs again as the watched process, after
	// an exec that leaves it no longer set-id.
	out_flush();	// else the child prints the lines so far again
	int c3 = ev_fork();
	if (c3 == 0) {
		ev_setuid(100);
		int hold[2], ready[2];
		ev_pipe2(hold, 0);
		ev_pipe2(ready, 0);
		// The fixed numbers let the new program image find its pipe ends without being told.
		ev_dup2(hold[0], 10);
		ev_dup2(ready[1], 11);
		int c4 = ev_fork();
		if (c4 == 0) {
			static char a0[] = "init", a1[] = "watched";
			static char *argv[] = {a0, a1, 0};
			static char *envp[] = {0};
			ev_execve("/sbin/init", argv, envp);
			sys_exit(1);
		}
		char x;
		// The byte is written by the new image, so c4 is past its exec before anything watches it.
		ev_read(ready[0], &x, 1);
		int c5 = ev_fork();	// set-id like its parent
		if (c5 == 0) {
			ev_read(hold[0], &x, 1);
			sys_exit(0);
		}
		kq = ev_kqueue();
		c[0] = ch((uint32_t)c4, EVFILT_PROC, EV_ADD, 0);
		c[0].fflags = NOTE_EXIT;
		line("watch own process", ev_kevent(kq, c, 1, 0, 0, &zero));
		c[0] = ch((uint32_t)c5, EVFILT_PROC, EV_ADD, 0);
		c[0].fflags = NOTE_EXIT;
		line("watch own set-id process", ev_kevent(kq, c, 1, 0, 0, &zero));
		// Process 1 is this program's first process, which still runs as root.
		c[0] = ch(1, EVFILT_PROC, EV_ADD, 0);
		c[0].fflags = NOTE_EXIT;
		line("watch root's process", ev_kevent(kq, c, 1, 0, 0, &zero));
		out_flush();
		// One byte for each of the two waiting children, as each reads just one.
		ev_write(hold[1], "gg", 2);
		int st;
		ev_wait4(c4, &st, 0, 0);
		ev_wait4(c5, &st, 0, 0);
		sys_exit(0);
	}
	ev_wait4(c3, &status, 0, 0);
	rnd_events();

	out_str("kqueue: done\n");
	out_flush();
	// Waits until the terminal has sent everything, else the halt could cut off the last lines.
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	sys_exit(0);
}
