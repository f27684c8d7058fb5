// Run as the first program of a root image on a board with one of the HID
// models (sim/dev/usb/hid_dev.*) on a root port: it finds which node the
// model's driver offers (the keyboard's, the pointer's or the serial
// adapter's), reads the events or characters the model's reports make
// and works the node's requests; one line per answer.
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
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2, O_NONBLOCK = 4,
	S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define TIOCGETA 0x402c7413u
#define TIOCSETA 0x802c7414u
#define TIOCSDTR 0x20007479u
#define TIOCCDTR 0x20007478u
#define TIOCMGET 0x4004746au
#define TIOCMBIS 0x8004746cu
#define KBD_GTYPE 0x40045700u
#define KBD_SETLEDS 0x8004570bu
#define KBD_GETLEDS 0x4004570cu
#define KBD_SETVERSION 0x80045719u
#define KBD_GETMAP 0xc008570du
#define KBD_SETENCODING 0x80045710u
#define MOUSE_GTYPE 0x40045720u
#define MOUSE_SETVERSION 0x80045729u
#define MOUSE_GETID 0xc1085726u
#define FIONBIO 0x8004667eu

struct event { uint32_t type; int32_t value; uint32_t sec_lo, sec_hi, nsec; };
struct termios { uint32_t iflag, oflag, cflag, lflag; uint8_t cc[20]; int32_t ispeed, ospeed; };
struct mouse_id { uint32_t type, length; uint8_t data[256]; };
struct keymap { uint16_t command, g1[2], g2[2]; };
struct mapdata { uint32_t len, map; };

static struct event evs[32];
static struct mouse_id mid;
static char text[64];
static struct keymap map[0x8a];

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

// Reads n events whole, then says whether one more is waiting.
static void
events(int fd, int n)
{
	int got = 0;
	while (got < n) {
		const int r = u_read(fd, U(&evs[got]), (uint32_t)(sizeof(evs[0]) * (uint32_t)(n - got)),
		    0, 0, 0);
		if (r <= 0) {
			num("read", r);
			return;
		}
		got += r / (int)sizeof(evs[0]);
	}
	for (int i = 0; i < n; i++) {
		out_str("event ");
		out_dec((int)evs[i].type);
		out_str(" ");
		out_dec(evs[i].value);
		out_nl();
	}
	int on = 1;
	u_ioctl(fd, FIONBIO, U(&on), 0, 0, 0);
	num("more", u_read(fd, U(&evs[0]), sizeof(evs[0]), 0, 0, 0));
}

static void
keyboard(int fd)
{
	int v = 1;
	num("version", u_ioctl(fd, KBD_SETVERSION, U(&v), 0, 0, 0));
	events(fd, 8);
	v = -1;
	u_ioctl(fd, KBD_GTYPE, U(&v), 0, 0, 0);
	num("kbd type", v);
	// The same LEDs twice: the device hears of them once.
	v = 2;
	num("leds", u_ioctl(fd, KBD_SETLEDS, U(&v), 0, 0, 0));
	num("leds", u_ioctl(fd, KBD_SETLEDS, U(&v), 0, 0, 0));
	v = 0;
	num("leds", u_ioctl(fd, KBD_GETLEDS, U(&v), 0, 0, 0));
	num("leds are", v);
	// The layout's plain and shifted keysyms of the letters, digits and
	// punctuation (usages 0x04-0x38).
	struct mapdata md = {0x39, U(map)};
	num("getmap", u_ioctl(fd, KBD_GETMAP, U(&md), 0, 0, 0));
	num("map length", (int)md.len);
	for (int u = 4; u < 0x39 && u < (int)md.len; u++) {
		out_str("key ");
		out_dec(u);
		out_str(" ");
		out_dec(map[u].g1[0]);
		out_str(" ");
		out_dec(map[u].g1[1]);
		out_nl();
	}
}

// Every national layout (the keyboard opened for writing may change it):
// its four keysyms of the typing keys, the ISO key and the two Japanese
// keys.
static void
layouts(int fd)
{
	struct mapdata md;
	static const uint32_t codes[] = {0x208, 0x210, 0x10200, 0x800, 0x808, 0x300, 0x301,
	    0x600, 0x608, 0x400, 0x401, 0x500, 0x700, 0x900, 0x901, 0xa00, 0xa01, 0xb00, 0x1100,
	    0xf00, 0xf01, 0x1000, 0x1001, 0xc00, 0x200};
	for (unsigned i = 0; i < sizeof(codes) / sizeof(codes[0]); i++) {
		uint32_t enc = codes[i];
		out_str("layout ");
		out_hex(enc);
		out_str(" ");
		out_dec(u_ioctl(fd, KBD_SETENCODING, U(&enc), 0, 0, 0));
		out_nl();
		md.len = 0x8a;
		md.map = U(map);
		memset(map, 0, sizeof(map));
		if (u_ioctl(fd, KBD_GETMAP, U(&md), 0, 0, 0) != 0)
			continue;
		for (int u = 4; u < (int)md.len; u++) {
			if (!(u < 0x39 || u == 0x64 || u == 0x87 || u == 0x89))
				continue;
			out_str("lkey ");
			out_dec(u);
			for (int j = 0; j < 2; j++) {
				out_str(" ");
				out_dec(map[u].g1[j]);
			}
			for (int j = 0; j < 2; j++) {
				out_str(" ");
				out_dec(map[u].g2[j]);
			}
			out_nl();
		}
	}
	out_str("layouts done\n");
}

static void
pointer(int fd)
{
	int v = 1;
	num("version", u_ioctl(fd, MOUSE_SETVERSION, U(&v), 0, 0, 0));
	v = -1;
	u_ioctl(fd, MOUSE_GTYPE, U(&v), 0, 0, 0);
	num("mouse type", v);
	memset(&mid, 0, sizeof(mid));
	const int id = u_ioctl(fd, MOUSE_GETID, U(&mid), 0, 0, 0);
	num("id", id);
	if (id == 0) {
		num("id length", (int)mid.length);
		mid.data[mid.length < 255 ? mid.length : 255] = 0;
		out_str("id text ");
		out_str((const char *)mid.data);
		out_nl();
		mid.type = 1;
		num("id type 1", u_ioctl(fd, MOUSE_GETID, U(&mid), 0, 0, 0));
		events(fd, 6);
	} else {
		events(fd, v == 6 ? 7 : 8);
	}
}

static void
serial(int fd)
{
	static struct termios t;
	num("getattr", u_ioctl(fd, TIOCGETA, U(&t), 0, 0, 0));
	num("ospeed", t.ospeed);
	num("cflag", (int)t.cflag);
	t.ispeed = t.ospeed = 115200;
	num("115200", u_ioctl(fd, TIOCSETA, U(&t), 0, 0, 0));
	u_ioctl(fd, TIOCGETA, U(&t), 0, 0, 0);
	num("ospeed", t.ospeed);
	// Raw input, no echo.
	t.lflag = 0;
	t.iflag = 0;
	t.oflag = 0;
	t.cc[16] = 1;	// VMIN
	t.cc[17] = 0;	// VTIME
	num("raw", u_ioctl(fd, TIOCSETA, U(&t), 0, 0, 0));
	int bits = 0x2;	// DTR: the model answers with carrier and three characters
	num("dtr", u_ioctl(fd, TIOCMBIS, U(&bits), 0, 0, 0));
	// One report's characters arrive together.
	int got = u_read(fd, U(text), sizeof(text) - 1, 0, 0, 0);
	if (got < 0) {
		num("read", got);
		got = 0;
	}
	text[got] = 0;
	out_str("read ");
	out_str(text);
	out_nl();
	int on = 1;
	u_ioctl(fd, FIONBIO, U(&on), 0, 0, 0);
	num("more", u_read(fd, U(text), 1, 0, 0, 0));
	on = 0;
	u_ioctl(fd, FIONBIO, U(&on), 0, 0, 0);
	bits = 0;
	u_ioctl(fd, TIOCMGET, U(&bits), 0, 0, 0);
	num("modem", bits);
	// DTR is on already: nothing goes to the device for these two.
	bits = 0x2;
	num("dtr again", u_ioctl(fd, TIOCMBIS, U(&bits), 0, 0, 0));
	num("sdtr", u_ioctl(fd, TIOCSDTR, 0, 0, 0, 0));
	num("cdtr", u_ioctl(fd, TIOCCDTR, 0, 0, 0, 0));
	num("write", u_write(fd, U("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"), 40, 0, 0, 0));
	num("drain", u_ioctl(fd, TIOCDRAIN, 0, 0, 0, 0));
}

int
main(void)
{
	static uint32_t args[32];
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/wskbd0"), S_IFCHR | 0600, 61 << 8 | 0, 0, 0, 0);
	u_mknod(U("/dev/wsmouse0"), S_IFCHR | 0600, 62 << 8 | 0, 0, 0, 0);
	u_mknod(U("/dev/dtyU0"), S_IFCHR | 0600, 172 << 8 | 0, 0, 0, 0);
	int fd = u_open(U("/dev/wskbd0"), O_RDONLY, 0, 0, 0, 0);
	if (fd >= 0) {
		out_str("keyboard\n");
		keyboard(fd);
		u_close(fd, 0, 0, 0, 0, 0);
		fd = u_open(U("/dev/wskbd0"), O_RDWR, 0, 0, 0, 0);
		if (fd >= 0) {
			layouts(fd);
			u_close(fd, 0, 0, 0, 0, 0);
		}
	}
	fd = u_open(U("/dev/wsmouse0"), O_RDONLY, 0, 0, 0, 0);
	if (fd >= 0) {
		out_str("pointer\n");
		pointer(fd);
		u_close(fd, 0, 0, 0, 0, 0);
	}
	fd = u_open(U("/dev/dtyU0"), O_RDWR, 0, 0, 0, 0);
	if (fd >= 0) {
		out_str("serial\n");
		serial(fd);
		u_close(fd, 0, 0, 0, 0, 0);
	}
	out_str("hidkids: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
