// The generic USB device's interrupt and isochronous endpoints as a program
// sees them, run as /sbin/init on a board whose bus 0 port 1 holds the
// endpoints device (interrupt OUT 2 echoed packet for packet on interrupt
// IN 1; isochronous IN 3 of numbered 200-byte packets, and an isochronous
// OUT 3 that is never used): the character queue, the isochronous ring,
// poll and kqueue, then a detach and rescans through the driver-control
// device, and last an unplug while a reader sleeps. One line per answer
// (errors as negative numbers).
#include "ugen_prog.h"

#define REQUEST 0xc018556fu
#define GET_ALT 0xc00c5566u
#define SET_ALT 0xc00c5567u
#define COUNT_ALTS 0xc00c5568u
#define TIMEOUT 0x80045572u
#define DRVCTL_DETACH 0x8010447Bu
#define DRVCTL_RESCAN 0x8028447Cu
#define DEVICE_INFO 0x44f45570u
enum { PACKET = 200, RING = 32 * 512 };

struct rescan {
	char bus[16], attr[16];
	uint32_t n, locs;
};

static uint8_t wbuf[2048], rbuf[16000];

// Whether the bytes are whole numbered packets, each as the device made
// it and each the one after the one before: the count of packets, of bad
// ones and of breaks in the numbering; the first packet's number in *first
// and the last one's in *last.
static void
packets(int n, int *count, int *bad, int *breaks, uint32_t *first, uint32_t *last)
{
	*count = n / PACKET;
	*bad = n % PACKET != 0;
	*breaks = 0;
	for (int p = 0; p < *count; p++) {
		const uint8_t *b = rbuf + p * PACKET;
		const uint32_t seq = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
		    (uint32_t)b[3] << 24;
		for (int i = 4; i < PACKET; i++)
			if (b[i] != (uint8_t)(seq * 7 + (uint32_t)i)) {
				(*bad)++;
				break;
			}
		if (p == 0)
			*first = seq;
		else if (seq != *last + 1)
			(*breaks)++;
		*last = seq;
	}
}

static void
interrupt(void)
{
	int in = us_open("/dev/ugen0.01", O_RDONLY, 0);
	line("open intr in", in < 0 ? in : 0);
	int out = us_open("/dev/ugen0.02", O_WRONLY, 0);
	line("open intr out", out < 0 ? out : 0);
	line("poll intr empty", poll_one(in, POLLIN, 0));
	kevent_line("kevent intr empty", in, EVFILT_READ);
	kevent_line("kevent write on intr", out, EVFILT_WRITE);

	// Two packets each way, 64 and 36 bytes.
	fill(wbuf, 100, 1);
	line("write intr 100", us_write(out, wbuf, 100));
	sleep_ms(100);
	kevent_line("kevent intr", in, EVFILT_READ);
	line("poll intr", poll_one(in, POLLIN, 0));
	compare("read intr 30", us_read(in, rbuf, 30), rbuf, wbuf);
	compare("read intr rest", us_read(in, rbuf, 100), rbuf, wbuf + 30);

	int32_t v = 1;
	us_ioctl(in, FIONBIO, &v);
	line("read intr non-blocking", us_read(in, rbuf, 10));
	v = 0;
	us_ioctl(in, FIONBIO, &v);
	v = 100;
	line("timeout 100", us_ioctl(in, TIMEOUT, &v));
	line("read intr timeout", us_read(in, rbuf, 10));
	v = 0;
	us_ioctl(in, TIMEOUT, &v);

	// More than the 1020-byte queue holds: the rest is lost.
	fill(wbuf, 1100, 2);
	line("write intr 1100", us_write(out, wbuf, 1100));
	sleep_ms(200);
	compare("read intr queue", us_read(in, rbuf, 2000), rbuf, wbuf);
	line("close intr in", us_close(in));
	line("close intr out", us_close(out));
}

static void
isochronous(void)
{
	line("open isoc for writing", us_open("/dev/ugen0.03", O_WRONLY, 0));
	int iso = us_open("/dev/ugen0.03", O_RDONLY, 0);
	line("open isoc", iso < 0 ? iso : 0);
	line("poll isoc", poll_one(iso, POLLIN, 1000));
	kevent_line("kevent write on isoc", iso, EVFILT_WRITE);

	// The reader far behind, after waits of different lengths: the ring
	// holds the newest whole packets, nearly full, in order.
	static const int waits[] = {37, 53, 111, 300};
	for (unsigned w = 0; w < sizeof(waits) / sizeof(waits[0]); w++) {
		sleep_ms(waits[w]);
		int64_t data = -1;
		int n = kevent_now(iso, EVFILT_READ, &data);
		int got = us_read(iso, rbuf, sizeof(rbuf));
		int count, bad, breaks;
		uint32_t first = 0, last = 0;
		packets(got, &count, &bad, &breaks, &first, &last);
		out_str("isoc behind ");
		out_dec(waits[w]);
		out_str(" kevent ");
		out_dec(n);
		out_str(" ring ");
		out_dec(data >= RING - 8 * PACKET && data < RING && data % PACKET == 0);
		out_str(" read ");
		out_dec(got > 0 && got <= (int)sizeof(rbuf));
		out_str(" bad ");
		out_dec(bad);
		out_str(" breaks ");
		out_dec(breaks);
		out_nl();
	}

	// The reader keeping up: twenty reads, every packet whole and in order.
	int total = 0, bad_all = 0, breaks_all = 0, first_seq = -1;
	uint32_t prev = 0;
	int gaps = 0;
	for (int r = 0; r < 20; r++) {
		int got = us_read(iso, rbuf, 4000);
		if (got < 0) {
			line("isoc read", got);
			break;
		}
		int count, bad, breaks;
		uint32_t first = 0, last = 0;
		packets(got, &count, &bad, &breaks, &first, &last);
		if (first_seq >= 0 && first != prev + 1)
			gaps++;
		if (first_seq < 0)
			first_seq = (int)first;
		prev = last;
		total += count;
		bad_all += bad;
		breaks_all += breaks;
	}
	out_str("isoc reads 20 packets ");
	out_dec(total >= 20);
	out_str(" bad ");
	out_dec(bad_all);
	out_str(" breaks ");
	out_dec(breaks_all);
	out_str(" gaps ");
	out_dec(gaps);
	out_nl();
	line("close isoc", us_close(iso));
}

static int
open_close(const char *path, int flags)
{
	int fd = us_open(path, flags, 0);
	if (fd >= 0)
		us_close(fd);
	return fd < 0 ? fd : 0;
}

// The alternate settings of interface 0: switched while an endpoint is
// open (refused), then to setting 1, whose endpoints replace those of 0.
static void
alternates(int c)
{
	struct { int32_t cfg, iface, alt; } ai = {-1, 0, -1};
	int r = us_ioctl(c, COUNT_ALTS, &ai);
	out_str("count alts ");
	out_dec(r);
	out_str(" ");
	out_dec(ai.alt);
	out_nl();
	int in = us_open("/dev/ugen0.01", O_RDONLY, 0);
	ai.alt = 1;
	line("set alt while open", us_ioctl(c, SET_ALT, &ai));
	us_close(in);
	ai.alt = 5;
	line("set alt 5", us_ioctl(c, SET_ALT, &ai));
	ai.alt = 1;
	line("set alt 1", us_ioctl(c, SET_ALT, &ai));
	ai.alt = -1;
	r = us_ioctl(c, GET_ALT, &ai);
	out_str("get alt ");
	out_dec(r);
	out_str(" ");
	out_dec(ai.alt);
	out_nl();
	line("open intr in on 1", open_close("/dev/ugen0.01", O_RDONLY));
	int bulk = us_open("/dev/ugen0.04", O_RDONLY, 0);
	line("open bulk in on 1", bulk < 0 ? bulk : 0);
	us_close(bulk);
	ai.alt = 0;
	line("set alt 0", us_ioctl(c, SET_ALT, &ai));
	line("open bulk in on 0", open_close("/dev/ugen0.04", O_RDONLY));
}

static int
rescan(int d, int nlocs, int32_t port)
{
	static int32_t locs[1];
	locs[0] = port;
	struct rescan r;
	memset(&r, 0, sizeof(r));
	memcpy(r.bus, "uhub0", 6);
	memcpy(r.attr, "usbdevif", 9);
	r.n = (uint32_t)nlocs;
	r.locs = (uint32_t)(uintptr_t)locs;
	return us_ioctl(d, DRVCTL_RESCAN, &r);
}

static void
detach_and_rescan(void)
{
	int d = us_open("/dev/drvctl", O_RDWR, 0);
	line("open drvctl", d < 0 ? d : 0);
	char name[16];
	memset(name, 0, sizeof(name));
	memcpy(name, "ugen0", 6);
	line("detach ugen0", us_ioctl(d, DRVCTL_DETACH, name));
	line("open after detach", open_close("/dev/ugen0.00", O_RDWR));
	line("rescan port 2", rescan(d, 1, 2));
	line("open after port 2", open_close("/dev/ugen0.00", O_RDWR));
	line("rescan port 1", rescan(d, 1, 1));
	line("open after port 1", open_close("/dev/ugen0.00", O_RDWR));
	line("rescan again", rescan(d, 0, 0));
	line("open ugen1", open_close("/dev/ugen1.00", O_RDWR));
	us_close(d);
}

static void
unplug(void)
{
	int c = us_open("/dev/ugen0.00", O_RDWR, 0);
	int in = us_open("/dev/ugen0.01", O_RDONLY, 0);
	line("open intr in again", in < 0 ? in : 0);
	// The model takes the device off its port 200 ms after this request.
	struct ctl_request r;
	memset(&r, 0, sizeof(r));
	r.request[0] = 0x40;
	r.request[1] = 0xfd;
	r.request[2] = 200;
	line("ask for the unplug", us_ioctl(c, REQUEST, &r));
	line("read while unplugged", us_read(in, rbuf, 10));
	line("read after unplug", us_read(in, rbuf, 10));
	us_close(in);
	us_close(c);
	sleep_ms(100);
	line("open after unplug", open_close("/dev/ugen0.00", O_RDWR));
}

int
main(void)
{
	if (us_open("/dev/console", 2, 0) == 0) {
		us_dup2(0, 1);
		us_dup2(0, 2);
	}
	static const uint32_t noargs[32];
	us_mount("ffs", "/", 0x10000, noargs, 0);
	static const struct {
		const char *path;
		uint32_t dev;
	} nodes[] = {{"/dev/ugen0.00", 72 << 8}, {"/dev/ugen0.01", 72 << 8 | 1},
	    {"/dev/ugen0.02", 72 << 8 | 2}, {"/dev/ugen0.03", 72 << 8 | 3},
	    {"/dev/ugen0.04", 72 << 8 | 4},
	    {"/dev/ugen1.00", 72 << 8 | 16}, {"/dev/drvctl", 167 << 8}};
	for (unsigned i = 0; i < sizeof(nodes) / sizeof(nodes[0]); i++)
		if (us_mknod(nodes[i].path, 0020666, nodes[i].dev, 0) != 0)
			line("mknod failed", (int)i);
	int c = us_open("/dev/ugen0.00", O_RDWR, 0);
	line("open control", c < 0 ? c : 0);
	// Behind a hub (not at address 2) only the unplug is asked for.
	static uint8_t info[1268];
	if (us_ioctl(c, DEVICE_INFO, info) == 0 && info[1] != 2) {
		line("behind a hub at", info[1]);
		us_close(c);
		unplug();
		goto done;
	}
	kevent_line("kevent control", c, EVFILT_READ);
	interrupt();
	isochronous();
	alternates(c);
	us_close(c);
	detach_and_rescan();
	unplug();
done:
	out_str("ugen: done\n");
	out_flush();
	us_ioctl(1, TIOCDRAIN, 0);
	us_reboot(8, 0);
	return 1;
}
