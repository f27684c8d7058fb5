// Run as the first program of a root image: message queues as a program
// sees them on the booted board, one "name: value" line per answer
// (errors negative), then it halts the board.
#include "lib.h"

int ev_fork(void);
int ev_open(const char *, int, int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_reboot(int, const char *);
int ev_nanosleep(const void *, void *);
int ev_wait4(int, int *, int, void *);
int ev_sigaction(int, const void *, void *, void *, int);
int ev_modctl(int, const void *);
int ev_fstat(int, void *);
int ev_mq_open(const char *, int, int, const void *);
int ev_mq_close(int);
int ev_mq_unlink(const char *);
int ev_mq_getattr(int, void *);
int ev_mq_setattr(int, const void *, void *);
int ev_mq_notify(int, const void *);
int ev_mq_send(int, const void *, uint32_t, uint32_t);
int ev_mq_receive(int, void *, uint32_t, uint32_t *);
int ev_mq_timedsend(int, const void *, uint32_t, uint32_t, const void *);
void sig_tramp(void);

enum { O_RDWR = 2, O_NONBLOCK = 4, O_CREAT = 0x200, O_EXCL = 0x800, RB_HALT = 8, SIGUSR1 = 30 };
#define TIOCDRAIN 0x2000745eu

// Brace initialisers below fill this by position, so {0, 3, 7, 0} asks for three messages of seven
// bytes.
struct mq_attr {
	int32_t flags, maxmsg, msgsize, curmsgs;
};
struct sigev {
	int32_t notify, signo, value;
	uint32_t fn, attr;
};
struct action {
	void *handler;
	uint32_t mask[4];
	int flags;
};

// Shared by sends and receives; the longest length passed with it is 1005, well inside its 2048
// bytes.
static char buf[2048];

static int
same(const uint8_t *a, const uint8_t *b, int n)
{
	while (n-- > 0)
		if (*a++ != *b++)
			return 0;
	return 1;
}

// Flushes each line, so no text is pending when main forks.
static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

// The seconds field stays 0, so ms must be below 1000 to keep the nanoseconds in range; 50 gives
// 50,000,000.
static void
sleep_ms(int ms)
{
	struct {
		int64_t sec;
		int32_t nsec, pad;
	} t = {0, ms * 1000000, 0};
	ev_nanosleep(&t, 0);
}

// Volatile because the handler changes them between main's reads.
static volatile int signals, sigcode, sigvalue;

static void
on_usr1(int sig, uint32_t *si, void *uc)
{
	(void)sig;
	(void)uc;
	signals++;
	sigcode = (int)si[1];
	sigvalue = (int)si[5];
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	// Descriptor 0 comes back only when none was open; the copies then give output its descriptors
	// 1 and 2.
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	struct mq_attr at;
	uint32_t prio = 0;
	int q = ev_mq_open("/q", O_RDWR | O_CREAT, 0600, 0);
	line("open", q >= 0);
	// A new queue was last read and written when it was made.
	uint8_t st[124];
	ev_fstat(q, st);
	// All three comparisons use the 12 bytes at offset 64, so three answers of 1 mean the four
	// timestamps are equal.
	line("new queue atime is its birth", same(st + 40, st + 64, 12));
	line("new queue mtime is its birth", same(st + 52, st + 64, 12));
	line("new queue birth is its change time", same(st + 76, st + 64, 12));
	ev_mq_getattr(q, &at);
	line("maxmsg", at.maxmsg);
	line("msgsize", at.msgsize);
	ev_mq_send(q, "a", 1, 5);
	ev_mq_send(q, "b", 1, 20);
	ev_mq_send(q, "c", 1, 5);
	// Highest priority first, oldest first among equals: b, a, c, printed as 9820, 9705 and 9905.
	// A failed receive prints below -1000.
	for (int i = 0; i < 3; i++) {
		int n = ev_mq_receive(q, buf, 1004, &prio);
		line("received", n == 1 ? buf[0] * 100 + (int)prio : -1000 + n);
	}
	line("send 0 bytes", ev_mq_send(q, "", 0, 0));
	line("receive short buffer", ev_mq_receive(q, buf, 1003, &prio));
	line("priority 32", ev_mq_send(q, "x", 1, 32));
	line("send 1005", ev_mq_send(q, buf, 1005, 0));
	int ok = 0;
	// The queue still blocks here, so a send that finds it full would wait rather than fail.
	for (int i = 0; i < 32; i++)
		ok += ev_mq_send(q, buf, 1004, 1) == 0;
	line("sent 1004 x", ok);
	struct mq_attr nb = {O_NONBLOCK, 0, 0, 0}, old;
	ev_mq_setattr(q, &nb, &old);
	line("full nonblocking", ev_mq_send(q, buf, 1, 1));
	// Back to blocking, so that the next send depends on its deadline. That is an absolute time,
	// one second after the epoch, and has long passed.
	nb.flags = 0;
	ev_mq_setattr(q, &nb, 0);
	struct {
		int64_t sec;
		int32_t nsec, pad;
	} past = {1, 0, 0};
	line("full timed out", ev_mq_timedsend(q, buf, 1, 1, &past));
	ev_mq_getattr(q, &at);
	line("curmsgs", at.curmsgs);
	for (int i = 0; i < 32; i++)
		ev_mq_receive(q, buf, 1004, &prio);
	nb.flags = O_NONBLOCK;
	ev_mq_setattr(q, &nb, 0);
	line("empty nonblocking", ev_mq_receive(q, buf, 1004, &prio));
	nb.flags = 0;
	ev_mq_setattr(q, &nb, 0);
	line("open excl", ev_mq_open("/q", O_RDWR | O_CREAT | O_EXCL, 0600, 0));
	line("open missing", ev_mq_open("/none", O_RDWR, 0, 0));
	line("open longer name", ev_mq_open("/qq", O_RDWR, 0, 0));
	line("open shorter name", ev_mq_open("/", O_RDWR, 0, 0));
	// Attributes at their bounds and one past; maxmsg and msgsize differ so
	// that one read for the other shows.
	static const struct {
		int32_t maxmsg, msgsize;
		const char *what;
	} attrs[] = {
		{512, 16, "attr maxmsg 512"}, {513, 16, "attr maxmsg 513"},
		{0, 16, "attr maxmsg 0"}, {4, 16384, "attr msgsize 16384"},
		{4, 16385, "attr msgsize 16385"}, {4, 0, "attr msgsize 0"},
	};
	for (uint32_t i = 0; i < sizeof(attrs) / sizeof(attrs[0]); i++) {
		struct mq_attr want = {0, attrs[i].maxmsg, attrs[i].msgsize, 0};
		int d = ev_mq_open("/b", O_RDWR | O_CREAT, 0600, &want);
		line(attrs[i].what, d >= 0 ? 0 : d);
		// The name must go before the next round: opening an existing queue with O_CREAT alone
		// would ignore the new attributes.
		if (d >= 0) {
			ev_mq_close(d);
			ev_mq_unlink("/b");
		}
	}
	struct mq_attr small = {0, 3, 7, 0};
	// Nonblocking, so the fourth message into three slots gets an error instead of hanging the
	// program.
	int s3 = ev_mq_open("/s", O_RDWR | O_CREAT | O_NONBLOCK, 0600, &small);
	ev_mq_getattr(s3, &at);
	line("small maxmsg", at.maxmsg);
	line("small msgsize", at.msgsize);
	line("send 7 into 7", ev_mq_send(s3, "1234567", 7, 0));
	line("send 8 into 7", ev_mq_send(s3, "12345678", 8, 0));
	line("priority 31", ev_mq_send(s3, "h", 1, 31));
	line("priority 30", ev_mq_send(s3, "m", 1, 30));
	line("fourth into 3", ev_mq_send(s3, "x", 1, 0));
	line("receive 6 of 7", ev_mq_receive(s3, buf, 6, &prio));
	// Length, first byte and priority in one number: "h" gives 10000 + 10400 + 31 = 20431, "m"
	// 20930, and "1234567" 74900. The refused short receive must have left its message queued.
	for (int i = 0; i < 3; i++) {
		int n = ev_mq_receive(s3, buf, 7, &prio);
		line("small received", n >= 1 ? n * 10000 + buf[0] * 100 + (int)prio : n);
	}
	ev_mq_close(s3);
	ev_mq_unlink("/s");
	// Opening and closing an existing queue balances the process's count.
	ok = 0;
	for (int i = 0; i < 600; i++) {
		int d = ev_mq_open("/q", O_RDWR, 0, 0);
		if (d >= 0) {
			ok++;
			ev_mq_close(d);
		}
	}
	line("open and close 600", ok);

	// Notification: one signal, then the registration is gone.
	struct action a = {(void *)on_usr1, {0, 0, 0, 0}, 0x40};
	ev_sigaction(SIGUSR1, &a, 0, (void *)sig_tramp, 2);
	static const int signos[] = {0, 1, 63, 64};
	for (int i = 0; i < 4; i++) {
		struct sigev bound = {1, signos[i], 0, 0, 0};
		line("notify signal", ev_mq_notify(q, &bound));
		// A queue holds one registration at a time, so each is removed before the next is tried.
		ev_mq_notify(q, 0);
	}
	struct sigev ev = {1, SIGUSR1, 77, 0, 0};
	line("notify", ev_mq_notify(q, &ev));
	int kid = ev_fork();
	// The child passes its error as a positive exit status, and the parent takes it from bits 8 to
	// 15 and negates it. An error of -16 exits as 16 and prints as -16; if wait4 fails, the
	// initial -1 prints as -255.
	if (kid == 0)
		sys_exit(-ev_mq_notify(q, &ev));
	int status = -1;
	ev_wait4(kid, &status, 0, 0);
	line("second notifier", -((status >> 8) & 0xff));
	ev_mq_send(q, "n", 1, 0);
	line("signals", signals);
	line("signal code", sigcode);
	line("signal value", sigvalue);
	// Notification fires only when a message reaches an empty queue. Emptying it here leaves the
	// spent registration as the only reason for the count to stay the same.
	ev_mq_receive(q, buf, 1004, &prio);
	ev_mq_send(q, "n", 1, 0);
	line("signals after", signals);
	// Leaves the queue empty, so the next child has to wait in its receive.
	ev_mq_receive(q, buf, 1004, &prio);

	// Unlinking under a waiting receiver.
	kid = ev_fork();
	if (kid == 0)
		sys_exit(-ev_mq_receive(q, buf, 1004, &prio));
	// Gives the child time to block before the name goes.
	sleep_ms(50);
	line("unlink", ev_mq_unlink("/q"));
	status = -1;
	ev_wait4(kid, &status, 0, 0);
	line("waiting receiver", -((status >> 8) & 0xff));
	line("open unlinked", ev_mq_open("/q", O_RDWR, 0, 0));
	// Unlinking removes only the name; q stays open, which is also what keeps the module in use
	// for the first unload.
	line("still usable", ev_mq_send(q, "z", 1, 0));
	line("unload in use", ev_modctl(1, "mqueue"));
	ev_mq_close(q);
	line("unload unused", ev_modctl(1, "mqueue"));
	line("after unload", ev_mq_open("/q", O_RDWR | O_CREAT, 0600, 0));

	out_str("mqueue: done\n");
	out_flush();
	// Waits for the console to send its output before the halt, which could otherwise cut off the
	// last lines.
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	sys_exit(0);
}
