// A keyboard and a mouse through the HID device, from a program, the
// /sbin/init of an FFS root: com1 with the "btuart" (or "bcsp")
// discipline, the unit switched on, the peer's dictionary (python's
// plistlib wrote it) given to the hub, then the keyboard's and pointer's
// nodes read while the remote sends its reports. The remote sends them
// once it hears an LED report, so the program changes the LEDs until
// the first key event comes.
#include "bt_line.h"
#include "bt_hid_plists.h"

#ifdef BT_BCSP
#define BT_DISC "bcsp"
#define BT_UNIT "bcsp0"
#else
#define BT_DISC "btuart"
#define BT_UNIT "btuart0"
#endif

CALL(u_read, 3)

enum {
	AF_BT = 31, BTPROTO_HCI = 1, BTREQ_SET_FLAGS = 0xC0386208u,
	BTHUB_IOC_ATTACH = 0x8008620Eu, BTHUB_IOC_DETACH = 0x8008620Fu,
	KBD_SETLEDS = 0x8004570bu, KBD_GTYPE = 0x40045700u, MOUSE_GTYPE = 0x40045720u,
	KBD_SETVERSION = 0x80045719u, MOUSE_SETVERSION = 0x80045729u,
	FIONBIO = 0x8004667eu, EAGAIN = 35,
};

struct btreq { char name[16]; uint8_t rest[40]; };
struct xml_ref { uint32_t text, length; };
struct event { uint32_t type; int32_t value; uint32_t sec_lo, sec_hi, nsec; };
struct ts { uint32_t sec_lo, sec_hi; int32_t nsec, pad; };

int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static int
hub(int fd, uint32_t cmd, const char *plist)
{
	struct xml_ref ref = {U(plist), 0};
	while (plist[ref.length] != 0)
		ref.length++;
	return sk_ioctl(fd, cmd, &ref);
}

static void
event_line(const char *tag, const struct event *e)
{
	out_str(tag);
	out_str(" event ");
	out_dec((int)e->type);
	out_str(" ");
	out_dec(e->value);
	out_nl();
}

// Reads (without blocking) until n events came or about two seconds
// passed; how many came. Nothing is printed meanwhile: the console's
// output holds off com1's receive interrupt long enough to lose the
// line's bytes.
static int
events(int fd, struct event *evs, int have, int n)
{
	for (int i = 0; i < 40 && have < n; i++) {
		const int r = u_read((uint32_t)fd, U(&evs[have]),
		    (uint32_t)(sizeof(evs[0]) * (uint32_t)(n - have)), 0, 0, 0);
		if (r > 0) {
			have += r / (int)sizeof(evs[0]);
			continue;
		}
		struct ts t = {0, 0, 50000000, 0};
		u_nanosleep(U(&t), 0, 0, 0, 0, 0);
	}
	return have;
}

static struct event kev[8], mev[8];

int
main(void)
{
	(void)bt_line_open(BT_DISC);
	int s = sk_socket(AF_BT, SOCK_RAW, BTPROTO_HCI);
	linen("hid socket", s);
	struct btreq br;
	memset(&br, 0, sizeof(br));
	memcpy(br.name, BT_UNIT, sizeof(BT_UNIT));
	br.rest[6] = 1;		// the flags word: up
	linen("hid unit up", sk_ioctl(s, BTREQ_SET_FLAGS, &br));
	linen("hid mknod", u_mknod(U("/dev/bthub"), BT_S_IFCHR | 0600, 175u << 8, 0, 0, 0) |
	    u_mknod(U("/dev/wskbd0"), BT_S_IFCHR | 0600, 61u << 8, 0, 0, 0) |
	    u_mknod(U("/dev/wsmouse0"), BT_S_IFCHR | 0600, 62u << 8, 0, 0, 0));
	int fd = sk_open("/dev/bthub", O_RDWR, 0);
	linen("hid hub open", fd);
	linen("hid attach", hub(fd, BTHUB_IOC_ATTACH, HID_KBD_MOUSE));
	linen("hid attach again", hub(fd, BTHUB_IOC_ATTACH, HID_KBD_MOUSE));
	int kbd = sk_open("/dev/wskbd0", O_RDWR, 0);
	linen("hid kbd open", kbd > 0);
	int ms = sk_open("/dev/wsmouse0", O_RDWR, 0);
	linen("hid mouse open", ms > 0);
	// Records with 64-bit seconds, as struct event has them.
	int v = 1;
	linen("hid kbd version", sk_ioctl(kbd, KBD_SETVERSION, &v));
	linen("hid mouse version", sk_ioctl(ms, MOUSE_SETVERSION, &v));
	v = -1;
	sk_ioctl(kbd, KBD_GTYPE, &v);
	linen("hid kbd type", v);
	v = -1;
	sk_ioctl(ms, MOUSE_GTYPE, &v);
	linen("hid mouse type", v);
	// Until the channels are up the LEDs go nowhere; each change is a
	// new report.
	int on = 1;
	sk_ioctl(kbd, FIONBIO, &on);
	int got = 0;
	// The first key event, while the LEDs change.
	for (int i = 0; i < 1200 && got <= 0; i++) {
		int leds = 1 + (i & 1);
		sk_ioctl(kbd, KBD_SETLEDS, &leds);
		struct ts t = {0, 0, 50000000, 0};
		u_nanosleep(U(&t), 0, 0, 0, 0, 0);
		got = u_read((uint32_t)kbd, U(&kev[0]), sizeof(kev[0]), 0, 0, 0);
		// The board's clock runs ahead while it idles: a quiet console
		// would end the board before the line's retransmissions came.
		if (i % 100 == 99) {
			out_str("hid waiting\n");
			out_flush();
		}
	}
	sk_ioctl(ms, FIONBIO, &on);
	const int nk = events(kbd, kev, got > 0 ? 1 : 0, 4);
	const int nm = events(ms, mev, 0, 5);
	const int more = u_read((uint32_t)ms, U(&mev[7]), sizeof(mev[0]), 0, 0, 0);
	linen("hid first key", got);
	for (int i = 0; i < nk; i++)
		event_line("kbd", &kev[i]);
	for (int i = 0; i < nm; i++)
		event_line("mouse", &mev[i]);
	linen("hid mouse more", more);
	// Out, and off the line, before the device prints its detach lines.
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	linen("hid detach", hub(fd, BTHUB_IOC_DETACH, HID_KBD_MOUSE));
	linen("hid detach again", hub(fd, BTHUB_IOC_DETACH, HID_KBD_MOUSE));
	out_str("hid: done");
	out_nl();
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
