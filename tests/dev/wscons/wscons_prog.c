// What a program sees of the console devices: screens added and deleted
// through the display's control node, the status node's focus and switch
// events, screen modes, font loads, a keyboard's map and raw events, and
// a multiplexer's members, loops and queue. One line per answer: a name,
// then the result (a negative errno for a failed call).
#include "lib.h"

// The program runs three stages in order, screens, status and keyboard, and prints each answer as
// a name and a number for the test to match. System calls are made directly, with the request
// codes and argument structures spelled out here. State carries over between stages: status needs
// the screen 1 that the first stage adds back at its end. Printed text and order are part of the
// contract with the test's list of expected lines.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c)				\
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

// The arguments already sit in r0 to r2 when the stub is entered, so it needs no prologue. The
// kernel sets the carry flag on failure with the errno in r0, and rsbcs then negates it: EBUSY,
// 16, comes back as -16.
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_ioctl, 54)

#define U(x) ((uint32_t)(x))
enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_NONBLOCK = 4 };

// Each code holds the argument size in its upper half, and this must equal the size of the
// structure below: 0x800c574e carries 0x0c, the 12 bytes of struct addscreen, and 0xc1045763
// carries 0x104, the 260 bytes of struct muxlist.
#define ADDSCREEN 0x800c574eu
#define DELSCREEN 0x8008574fu
#define LDFONT 0x8028574du
#define GMODE 0x4004574bu
#define SMODE 0x8004574cu
#define GETACTIVESCREEN 0x40045754u
#define DISP_SETVERSION 0x80045760u
#define KBD_SETVERSION 0x80045719u
#define SETMAP 0x8008570eu
#define GETMAP 0xc008570du
#define GETENCODING 0x4004570fu
#define SETENCODING 0x80045710u
#define ADD_DEVICE 0x80085761u
#define LIST_DEVICES 0xc1045763u
#define INJECTEVENT 0x80145764u
#define TKBD_KEY 0x80085a01u

struct addscreen { int32_t idx; uint32_t type, emul; };
struct delscreen { int32_t idx, flags; };
// Addresses are held as 32-bit words, filled through U(), which keeps the structure at the 40
// bytes that LDFONT encodes.
struct font {
	uint32_t name;
	int32_t firstchar, numchars, encoding;
	uint32_t fontwidth, fontheight, stride;
	int32_t bitorder, byteorder;
	uint32_t data;
};
// The seconds are split in two words because a 64-bit member would align the structure to 8 bytes
// and pad it from 20 to 24.
struct event { uint32_t type; int32_t value; uint32_t sec_lo, sec_hi, nsec; };
struct keymap { uint16_t command, g1[2], g2[2]; };
struct mapdata { uint32_t len, map; };
struct muxdev { int32_t type, idx; };
struct muxlist { int32_t n; struct muxdev d[32]; };
struct key { uint32_t type; int32_t code; };

// Exactly the data of the font loaded below: 16 glyphs of 16 rows, one byte per row.
static uint8_t glyphs[16 * 16];
static struct keymap map_in[3], map_out[10];
static struct muxlist list;

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
}

// Type 2 presses and type 1 releases. The descriptor may be a screen or a keyboard; the request
// travels down to the test keyboard's driver.
static int
press(int fd, int type, int code)
{
	struct key k = {(uint32_t)type, code};
	return u_ioctl(fd, TKBD_KEY, U(&k));
}

// Both command modifiers and the screen-1 key, pressed and released.
static void
switch_key(int fd)
{
	// Codes 31 and 32 are the two command modifiers and 30 is the screen-1 key of the test layout.
	// Everything is released again so that no modifier stays held for later keys.
	press(fd, 2, 31);
	press(fd, 2, 32);
	press(fd, 2, 30);
	press(fd, 1, 30);
	press(fd, 1, 32);
	press(fd, 1, 31);
}

static int
focus(int stat)
{
	// 99 is no screen number, so it would show a call that succeeded without storing an answer.
	int f = 99;
	int e = u_ioctl(stat, GETACTIVESCREEN, U(&f));
	return e != 0 ? e : f;
}

static void
screens(void)
{
	// Minor 8 lies past the last screen and screen 3 was not added; both opens give -6.
	line("open screen 8", u_open(U("/dev/ttyE8"), O_RDWR, 0));
	line("open screen 3", u_open(U("/dev/ttyE3"), O_RDWR, 0));
	int cfg = u_open(U("/dev/ttyEcfg"), O_RDWR, 0);
	line("open control", cfg < 0 ? cfg : 0);
	struct addscreen a = {1, U("std"), 0};
	line("add 1", u_ioctl(cfg, ADDSCREEN, U(&a)));
	line("add 1 again", u_ioctl(cfg, ADDSCREEN, U(&a)));
	struct addscreen a9 = {9, 0, 0};
	line("add 9", u_ioctl(cfg, ADDSCREEN, U(&a9)));
	struct addscreen an = {2, U("nosuch"), 0};
	line("add unknown type", u_ioctl(cfg, ADDSCREEN, U(&an)));
	// Sixteen characters need 17 bytes with the terminator, one too many for the name, hence -63
	// and not the -6 of an unknown type.
	struct addscreen al = {2, U("sixteen-letters!"), 0};
	line("add long type name", u_ioctl(cfg, ADDSCREEN, U(&al)));
	struct addscreen ae = {2, 0, U("nosuch")};
	line("add unknown emulation", u_ioctl(cfg, ADDSCREEN, U(&ae)));
	int s1 = u_open(U("/dev/ttyE1"), O_RDWR, 0);
	line("open screen 1", s1 < 0 ? s1 : 0);
	line("write screen 1", u_write(s1, U("hi"), 2));
	struct delscreen d1 = {1, 0};
	// A screen that is open cannot be deleted: -16 here, 0 once s1 is closed, and -6 when it is
	// already gone.
	line("delete open 1", u_ioctl(cfg, DELSCREEN, U(&d1)));
	line("close screen 1", u_close(s1, 0, 0));
	line("delete 1", u_ioctl(cfg, DELSCREEN, U(&d1)));
	line("delete 1 again", u_ioctl(cfg, DELSCREEN, U(&d1)));
	line("add 1 back", u_ioctl(cfg, ADDSCREEN, U(&a)));

	// Fonts: the checks come before any copy.
	struct font f = {U("tiny"), 32, 16, 0, 8, 16, 1, 1, 1, U(glyphs)};
	line("load font", u_ioctl(cfg, LDFONT, U(&f)));
	struct font f0 = f;
	f0.numchars = 0;
	line("load no glyphs", u_ioctl(cfg, LDFONT, U(&f0)));
	struct font fw = f;
	// 0x10000 glyphs times 0x10000 rows is 2 to the 32, which wraps to 0 in 32 bits, so a check on
	// the product alone would pass it.
	fw.numchars = 0x10000;
	fw.fontheight = 0x10000;
	line("load wrapping size", u_ioctl(cfg, LDFONT, U(&fw)));
	struct font fn = f;
	// Forty pixels fit a stride of 5 bytes exactly, so the refusal is for the width itself.
	fn.fontwidth = 40;
	fn.stride = 5;
	line("load width 40", u_ioctl(cfg, LDFONT, U(&fn)));
	struct font fs = f;
	// Twelve pixels need 2 bytes per row while the stride is still 1.
	fs.fontwidth = 12;
	line("load short stride", u_ioctl(cfg, LDFONT, U(&fs)));
	u_close(cfg, 0, 0);
}

static void
status(void)
{
	// Opened without blocking, so a read with no event waiting returns at once and does not hang
	// the program.
	int stat = u_open(U("/dev/ttyEstat"), O_RDONLY | O_NONBLOCK, 0);
	line("open status", stat < 0 ? stat : 0);
	int s0 = u_open(U("/dev/ttyE0"), O_RDWR, 0);
	line("open screen 0", s0 < 0 ? s0 : 0);
	int one = 1;
	line("event version", u_ioctl(s0, DISP_SETVERSION, U(&one)));
	line("focus", focus(stat));
	switch_key(s0);
	line("focus after the key", focus(stat));
	struct event ev[4];
	// One byte short of a record: the read fails with -40 and the event stays queued, which is why
	// the next read still returns 20 bytes.
	line("read 19", u_read(stat, U(ev), 19));
	int n = u_read(stat, U(ev), sizeof(ev));
	line("read", n);
	// Without a full record ev holds nothing useful, so -1 is printed in its place.
	line("event type", n >= 20 ? (int)ev[0].type : -1);
	line("event value", n >= 20 ? ev[0].value : -1);
	int mode = 3;
	line("mode 3", u_ioctl(s0, SMODE, U(&mode)));
	// Starts at -1 so that a failed query cannot look like mode 0, the mode that must survive the
	// refused change.
	int got = -1;
	u_ioctl(s0, GMODE, U(&got));
	line("mode now", got);
	// Screen 1 in graphics mode without a client cannot be left.
	int s1 = u_open(U("/dev/ttyE1"), O_RDWR, 0);
	mode = 1;
	line("mode 1 on screen 1", u_ioctl(s1, SMODE, U(&mode)));
	// Discards any events still queued; the result does not matter.
	u_read(stat, U(ev), sizeof(ev));
	press(s1, 2, 31);
	press(s1, 2, 32);
	press(s1, 2, 35);	// the screen-0 key
	press(s1, 1, 35);
	press(s1, 1, 32);
	press(s1, 1, 31);
	line("focus held", focus(stat));
	u_close(s1, 0, 0);
	u_close(s0, 0, 0);
	u_close(stat, 0, 0);
}

static void
keyboard(void)
{
	// Keyboard 1 belongs to no multiplexer, so it can be opened directly; a second open gives -16.
	int k = u_open(U("/dev/wskbd1"), O_RDWR | O_NONBLOCK, 0);
	line("open keyboard", k < 0 ? k : 0);
	line("open keyboard again", u_open(U("/dev/wskbd1"), O_RDONLY, 0));
	struct mapdata big = {65537, U(map_in)};
	line("map 65537", u_ioctl(k, SETMAP, U(&big)));
	for (int i = 0; i < 3; i++) {
		map_in[i].command = 0xf500;
		// The entries carry 'x', 'y' and 'z', so entry 2 reads back as 122.
		map_in[i].g1[0] = map_in[i].g1[1] = (uint16_t)('x' + i);
		map_in[i].g2[0] = map_in[i].g2[1] = 0xf500;
	}
	struct mapdata md = {3, U(map_in)};
	line("map 3", u_ioctl(k, SETMAP, U(&md)));
	// Room for 10 entries is offered and the kernel writes back the real length, 3.
	struct mapdata mo = {10, U(map_out)};
	line("get map", u_ioctl(k, GETMAP, U(&mo)));
	line("map length", (int)mo.len);
	line("map entry 2", map_out[2].g1[0]);
	uint32_t enc = 0;
	u_ioctl(k, GETENCODING, U(&enc));
	line("layout", (int)enc);
	enc = 0x4400;
	line("unknown layout", u_ioctl(k, SETENCODING, U(&enc)));
	int one = 1;
	line("keyboard version", u_ioctl(k, KBD_SETVERSION, U(&one)));
	// A press and a release make two 20-byte records, so the read after the short one returns 40.
	press(k, 2, 7);
	press(k, 1, 7);
	struct event ev[4];
	line("keyboard read 19", u_read(k, U(ev), 19));
	int n = u_read(k, U(ev), sizeof(ev));
	line("keyboard read", n);
	line("key type", n >= 20 ? (int)ev[0].type : -1);
	line("key code", n >= 20 ? ev[0].value : -1);

	int m = u_open(U("/dev/wsmux5"), O_RDWR | O_NONBLOCK, 0);
	line("open mux", m < 0 ? m : 0);
	struct muxdev self = {3, 5};
	line("mux into itself", u_ioctl(m, ADD_DEVICE, U(&self)));
	struct muxdev kbd = {2, 1};
	// While k is open the keyboard cannot join the multiplexer; after the close the same request
	// succeeds.
	line("held keyboard", u_ioctl(m, ADD_DEVICE, U(&kbd)));
	u_close(k, 0, 0);
	line("free keyboard", u_ioctl(m, ADD_DEVICE, U(&kbd)));
	// With the keyboard this makes 41 members, more than the 32 a list can return. Entry 0 is the
	// keyboard, 2 * 100 + 1 = 201, and entry 31 is the sub-multiplexer with i = 30, 3 * 100 + 40 =
	// 340.
	for (int i = 0; i < 40; i++) {
		struct muxdev sub = {3, 10 + i};
		if (u_ioctl(m, ADD_DEVICE, U(&sub)) != 0)
			line("add sub", i);
	}
	// Set to -1 so that the printed count can only come from the kernel.
	list.n = -1;
	line("list", u_ioctl(m, LIST_DEVICES, U(&list)));
	line("listed", list.n);
	line("first member", list.d[0].type * 100 + list.d[0].idx);
	line("last listed", list.d[31].type * 100 + list.d[31].idx);
	// The queue holds 255 records.
	struct event in = {6, 1, 0, 0, 0};
	int ok = 0, err = 0;
	// One more than the queue takes: 255 succeed and the last gives -28, which err keeps.
	for (int i = 0; i < 256; i++) {
		int e = u_ioctl(m, INJECTEVENT, U(&in));
		if (e == 0)
			ok++;
		else
			err = e;
	}
	line("injected", ok);
	line("then", err);
	u_close(m, 0, 0);
}

int
main(void)
{
	screens();
	status();
	keyboard();
	out_str("wscons: done");
	out_nl();
	out_flush();
	return 0;
}
