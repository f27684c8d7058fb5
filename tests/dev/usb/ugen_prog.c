// The generic USB device as a program sees it, run as /sbin/init on a board
// whose bus 0 port 1 holds the loopback device (bulk IN 0x81 and OUT 0x02,
// OUT packets come back on IN): descriptors and requests on the control
// node, then data through the endpoint nodes, unbuffered, read ahead and
// written behind. One line per answer (errors as negative numbers).
#include "lib.h"
#include "fnv.h"

int us_read(int fd, void *buf, size_t len);
int us_write(int fd, const void *buf, size_t len);
int us_open(const char *path, int flags, int mode);
int us_close(int fd);
int us_ioctl(int fd, unsigned long cmd, void *arg);
int us_mknod(const char *path, uint32_t mode, uint32_t devlo, uint32_t devhi);
int us_reboot(int how, const char *bootstr);
int us_dup2(int from, int to);
int us_mount(const char *type, const char *path, int flags, const void *data, size_t len);
int us_poll(void *fds, uint32_t n, int timeout);
int us_nanosleep(const void *req, void *rem);
int us_kqueue(void);
int us_kevent(int kq, const void *ch, int nch, void *ev, int nev, const void *ts);

#define GET_CONFIG 0x40045564u
#define SET_CONFIG 0x80045565u
#define GET_ALT 0xc00c5566u
#define COUNT_ALTS 0xc00c5568u
#define DEVICE_DESC 0x40125569u
#define CONFIG_DESC 0xc010556au
#define IFACE_DESC 0xc018556bu
#define EP_DESC 0xc018556cu
#define FULL_DESC 0xc00c556du
#define STRING_DESC 0xc108556eu
#define REQUEST 0xc018556fu
#define DEVICE_INFO 0x44f45570u
#define SHORT_OK 0x80045571u
#define TIMEOUT 0x80045572u
#define READ_AHEAD 0x80045573u
#define WRITE_BEHIND 0x80045574u
#define READ_AHEAD_OPT 0x80085575u
#define FIONBIO 0x8004667eu
#define TIOCDRAIN 0x2000745eu
enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2 };
enum { POLLIN = 1, POLLOUT = 4, POLLERR = 8 };

struct ctl_request {
	int32_t addr;
	uint8_t request[8];
	uint32_t data;
	int32_t flags;
	int32_t actlen;
};
struct ts {
	int64_t sec;
	int32_t nsec, pad;
};

struct kev {
	uint32_t ident;
	int32_t filter;
	uint32_t flags, fflags;
	int64_t data;
	uint32_t udata;
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct kev) == 28, "kevent record");

static uint8_t wbuf[20480], rbuf[20480];
static uint8_t info[1268];

static void
line(const char *what, int r)
{
	out_str(what);
	out_str(" ");
	out_dec(r);
	out_nl();
}

static void
fill(int n, int base)
{
	for (int i = 0; i < n; i++)
		wbuf[i] = (uint8_t)((i + base) * 7 + 3);
}

// Reads until n bytes came or a read ends short or fails; the count or
// the error.
static int
read_all(int fd, uint8_t *p, int n)
{
	int got = 0;
	while (got < n) {
		const int want = n - got;
		int r = us_read(fd, p + got, want);
		if (r < 0)
			return r;
		got += r;
		if (r < want)
			break;
	}
	return got;
}

// The count, the first difference from wbuf (or -1) and the digest.
static void
compare(const char *what, int got, const uint8_t *p, const uint8_t *want)
{
	int diff = -1;
	for (int i = 0; i < got && diff < 0; i++)
		if (p[i] != want[i])
			diff = i;
	out_str(what);
	out_str(" ");
	out_dec(got);
	out_str(" diff ");
	out_dec(diff);
	out_str(" fnv ");
	out_hex(fnv1a(FNV1A_INIT, p, got > 0 ? got : 0));
	out_nl();
}

static int
poll_one(int fd, int events, int ms)
{
	struct { int32_t fd; int16_t ev, rev; } p = {fd, (int16_t)events, 0};
	int n = us_poll(&p, 1, ms);
	return n == 1 ? p.rev : n;
}

// The filter (0 read, 1 write) registered on its own queue: "kevent WHAT
// n data D" with the events ready at once, or the registration's error.
static void
kevent_line(const char *what, int fd, int filter)
{
	static const struct ts zero;
	int kq = us_kqueue();
	struct kev k = {(uint32_t)fd, filter, 1, 0, 0, 0};
	int n = us_kevent(kq, &k, 1, 0, 0, &zero);
	struct kev got;
	memset(&got, 0, sizeof(got));
	if (n == 0)
		n = us_kevent(kq, 0, 0, &got, 1, &zero);
	us_close(kq);
	out_str("kevent ");
	out_str(what);
	out_str(" ");
	out_dec(n);
	out_str(" data ");
	out_dec((int)got.data);
	out_nl();
}

static void
sleep_ms(int ms)
{
	struct ts t = {0, ms * 1000000, 0};
	us_nanosleep(&t, 0);
}

static int
request(int fd, uint8_t type, uint8_t req, uint16_t value, uint16_t len, void *data,
    int32_t *actlen)
{
	struct ctl_request r;
	memset(&r, 0, sizeof(r));
	r.request[0] = type;
	r.request[1] = req;
	r.request[2] = (uint8_t)value;
	r.request[3] = (uint8_t)(value >> 8);
	r.request[6] = (uint8_t)len;
	r.request[7] = (uint8_t)(len >> 8);
	r.data = (uint32_t)(uintptr_t)data;
	r.flags = 4;
	int e = us_ioctl(fd, REQUEST, &r);
	if (actlen)
		*actlen = r.actlen;
	return e;
}

static void
control(void)
{
	int c = us_open("/dev/ugen0.00", O_RDWR, 0);
	line("open control", c < 0 ? c : 0);
	int c2 = us_open("/dev/ugen0.00", O_RDONLY, 0);
	line("open control again", c2 < 0 ? c2 : 0);

	uint8_t dd[18];
	int r = us_ioctl(c, DEVICE_DESC, dd);
	out_str("device desc ");
	out_dec(r);
	for (int i = 0; i < 18; i++) {
		out_str(" ");
		out_dec(dd[i]);
	}
	out_nl();

	struct { int32_t index; uint8_t d[9]; uint8_t pad[3]; } cd;
	static const int cfgs[] = {-1, 0, 5};
	for (int i = 0; i < 3; i++) {
		memset(&cd, 0, sizeof(cd));
		cd.index = cfgs[i];
		r = us_ioctl(c, CONFIG_DESC, &cd);
		out_str("config desc ");
		out_dec(cfgs[i]);
		out_str(" ");
		out_dec(r);
		out_str(" total ");
		out_dec(cd.d[2] | cd.d[3] << 8);
		out_str(" ifaces ");
		out_dec(cd.d[4]);
		out_str(" value ");
		out_dec(cd.d[5]);
		out_nl();
	}

	struct { int32_t cfg, iface, alt; uint8_t d[9]; uint8_t pad[3]; } id;
	memset(&id, 0, sizeof(id));
	id.cfg = -1;
	id.alt = -1;
	r = us_ioctl(c, IFACE_DESC, &id);
	out_str("iface desc ");
	out_dec(r);
	out_str(" endpoints ");
	out_dec(id.d[4]);
	out_str(" class ");
	out_dec(id.d[5]);
	out_nl();
	id.iface = 1;
	line("iface desc 1", us_ioctl(c, IFACE_DESC, &id));

	for (int e = 0; e < 3; e++) {
		struct { int32_t cfg, iface, alt, ep; uint8_t d[7]; uint8_t pad; } ed;
		memset(&ed, 0, sizeof(ed));
		ed.cfg = e == 1 ? 0 : -1;
		ed.alt = e == 1 ? 0 : -1;
		ed.ep = e;
		r = us_ioctl(c, EP_DESC, &ed);
		out_str("ep desc ");
		out_dec(e);
		out_str(" ");
		out_dec(r);
		out_str(" addr ");
		out_dec(ed.d[2]);
		out_str(" type ");
		out_dec(ed.d[3]);
		out_str(" mps ");
		out_dec(ed.d[4] | ed.d[5] << 8);
		out_nl();
	}

	static uint8_t full[64];
	static const uint32_t sizes[] = {64, 12};
	for (int i = 0; i < 2; i++) {
		memset(full, 0xee, sizeof(full));
		struct { int32_t cfg; uint32_t size, data; } fd = {-1, sizes[i],
		    (uint32_t)(uintptr_t)full};
		r = us_ioctl(c, FULL_DESC, &fd);
		out_str("full desc ");
		out_dec((int)sizes[i]);
		out_str(" ");
		out_dec(r);
		out_str(" :");
		for (int k = 0; k < 33; k++) {
			out_str(" ");
			out_dec(full[k]);
		}
		out_nl();
	}

	static struct { int32_t index, lang; uint8_t d[254]; uint8_t pad[2]; } sd;
	memset(&sd, 0, sizeof(sd));
	sd.index = 2;
	sd.lang = 0x0409;
	r = us_ioctl(c, STRING_DESC, &sd);
	out_str("string 2 ");
	out_dec(r);
	out_str(" len ");
	out_dec(sd.d[0]);
	out_str(" ");
	for (int k = 2; k + 1 < sd.d[0]; k += 2) {
		char ch[2] = {(char)sd.d[k], 0};
		out_str(ch);
	}
	out_nl();
	sd.index = 9;
	line("string 9", us_ioctl(c, STRING_DESC, &sd));

	int32_t v = -1;
	r = us_ioctl(c, GET_CONFIG, &v);
	out_str("get config ");
	out_dec(r);
	out_str(" ");
	out_dec(v);
	out_nl();
	struct { int32_t cfg, iface, alt; } ai = {-1, 0, -1};
	r = us_ioctl(c, COUNT_ALTS, &ai);
	out_str("count alts ");
	out_dec(r);
	out_str(" ");
	out_dec(ai.alt);
	out_nl();
	ai.iface = 3;
	line("count alts 3", us_ioctl(c, COUNT_ALTS, &ai));
	ai.iface = 0;
	ai.alt = -1;
	r = us_ioctl(c, GET_ALT, &ai);
	out_str("get alt ");
	out_dec(r);
	out_str(" ");
	out_dec(ai.alt);
	out_nl();

	memset(info, 0, sizeof(info));
	r = us_ioctl(c, DEVICE_INFO, info);
	out_str("device info ");
	out_dec(r);
	out_str(" ");
	out_str((const char *)info + 392);
	out_str(" / ");
	out_str((const char *)info + 8);
	out_str(" addr ");
	out_dec(info[1]);
	out_str(" config ");
	out_dec(info[1177]);
	out_str(" driver ");
	out_str((const char *)info + 1188);
	out_nl();

	static uint8_t desc[64];
	int32_t actlen = -1;
	r = request(c, 0x80, 6, 0x0100, 64, desc, &actlen);
	out_str("request device ");
	out_dec(r);
	out_str(" actlen ");
	out_dec(actlen);
	out_str(" ");
	out_dec(desc[0]);
	out_str(" ");
	out_dec(desc[1]);
	out_nl();
	line("request set address", request(c, 0x00, 5, 9, 0, 0, 0));
	line("request set config", request(c, 0x00, 9, 1, 0, 0, 0));
	line("request set interface", request(c, 0x01, 11, 0, 0, 0, 0));
	line("request 32768", request(c, 0x80, 6, 0x0100, 32768, desc, 0));
	line("request read-only", request(c2, 0x80, 6, 0x0100, 18, desc, 0));
	v = 1;
	line("set config read-only", us_ioctl(c2, SET_CONFIG, &v));
	line("short ok on control", us_ioctl(c, SHORT_OK, &v));
	line("fionbio on control", us_ioctl(c, FIONBIO, &v));
	line("poll control", poll_one(c, POLLIN | POLLOUT, 0));
	line("read control", us_read(c, rbuf, 1));
	line("close control again", us_close(c2));
}

static void
data(void)
{
	int c = us_open("/dev/ugen0.00", O_RDWR, 0);
	line("open ep 3", us_open("/dev/ugen0.03", O_RDONLY, 0));
	line("open ep 1 for writing", us_open("/dev/ugen0.01", O_WRONLY, 0));
	int in = us_open("/dev/ugen0.01", O_RDONLY, 0);
	line("open ep 1", in < 0 ? in : 0);
	line("open ep 1 again", us_open("/dev/ugen0.01", O_RDONLY, 0));
	int out = us_open("/dev/ugen0.02", O_WRONLY, 0);
	line("open ep 2", out < 0 ? out : 0);
	int32_t v = 1;
	line("set config while open", us_ioctl(c, SET_CONFIG, &v));
	line("poll ep 1", poll_one(in, POLLIN, 0));
	line("poll ep 2", poll_one(out, POLLOUT, 0));
	kevent_line("bulk in", in, 0);
	kevent_line("bulk out", out, 1);
	kevent_line("write on bulk in", in, 1);

	// Unbuffered: 1024-byte transfers each way.
	fill(3000, 0);
	line("write 3000", us_write(out, wbuf, 3000));
	int got = read_all(in, rbuf, 3000);
	compare("loopback", got, rbuf, wbuf);

	// A short packet: an error without the short-transfer flag, the data
	// with it.
	fill(50, 1);
	line("write 50", us_write(out, wbuf, 50));
	line("read 100 of 50", us_read(in, rbuf, 100));
	line("write 50 again", us_write(out, wbuf, 50));
	line("short ok", us_ioctl(in, SHORT_OK, &v));
	got = us_read(in, rbuf, 100);
	compare("read 100 short ok", got, rbuf, wbuf);

	v = 100;
	line("timeout 100", us_ioctl(in, TIMEOUT, &v));
	line("read nothing", us_read(in, rbuf, 10));
	v = 0;
	us_ioctl(in, TIMEOUT, &v);

	struct { uint32_t buf, req; } opt = {16384, 32768};
	line("read-ahead opt 16384 32768", us_ioctl(in, READ_AHEAD_OPT, &opt));
	opt.buf = 0;
	line("read-ahead opt 0", us_ioctl(in, READ_AHEAD_OPT, &opt));
	opt.buf = 2 << 20;
	opt.req = 1024;
	line("read-ahead opt 2 MiB", us_ioctl(in, READ_AHEAD_OPT, &opt));
	line("read-ahead on ep 2", us_ioctl(out, READ_AHEAD, &v));

	// Read ahead: 16384 bytes of 20480 are taken into the ring, then the
	// device is left alone; with the ring dropped the rest is still there.
	fill(20480, 2);
	for (int off = 0; off < 20480; off += 4096)
		us_write(out, wbuf + off, 4096);
	v = 1;
	line("read-ahead on", us_ioctl(in, READ_AHEAD, &v));
	sleep_ms(500);
	line("poll read-ahead", poll_one(in, POLLIN, 1000));
	kevent_line("read-ahead", in, 0);
	v = 0;
	line("read-ahead off", us_ioctl(in, READ_AHEAD, &v));
	got = read_all(in, rbuf, 4096);
	compare("after the ring", got, rbuf, wbuf + 16384);

	// Through the ring: all of it, byte for byte, short packets included.
	v = 1;
	line("read-ahead on again", us_ioctl(in, READ_AHEAD, &v));
	line("non-blocking", us_ioctl(in, FIONBIO, &v));
	line("read-ahead empty", us_read(in, rbuf, 10));
	v = 0;
	us_ioctl(in, FIONBIO, &v);
	fill(5000, 3);
	line("write 5000", us_write(out, wbuf, 5000));
	got = read_all(in, rbuf, 5000);
	compare("through the ring", got, rbuf, wbuf);
	v = 0;
	us_ioctl(in, READ_AHEAD, &v);

	// Write behind: the write returns at once, the device gets it all.
	v = 1;
	line("write-behind on", us_ioctl(out, WRITE_BEHIND, &v));
	kevent_line("write-behind", out, 1);
	fill(12000, 4);
	line("write 12000 behind", us_write(out, wbuf, 12000));
	got = read_all(in, rbuf, 12000);
	compare("written behind", got, rbuf, wbuf);
	v = 0;
	line("write-behind off", us_ioctl(out, WRITE_BEHIND, &v));

	line("close ep 1", us_close(in));
	line("close ep 2", us_close(out));
	v = 1;
	line("set config", us_ioctl(c, SET_CONFIG, &v));
	us_close(c);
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
		uint32_t minor;
	} nodes[] = {{"/dev/ugen0.00", 0}, {"/dev/ugen0.01", 1}, {"/dev/ugen0.02", 2},
	    {"/dev/ugen0.03", 3}, {"/dev/ugen1.00", 16}};
	for (unsigned i = 0; i < sizeof(nodes) / sizeof(nodes[0]); i++)
		if (us_mknod(nodes[i].path, 0020666, 72 << 8 | nodes[i].minor, 0) != 0)
			line("mknod failed", (int)i);
	line("open unit 1", us_open("/dev/ugen1.00", O_RDONLY, 0));
	control();
	data();
	out_str("ugen: done\n");
	out_flush();
	us_ioctl(1, TIOCDRAIN, 0);
	us_reboot(8, 0);
	return 1;
}
