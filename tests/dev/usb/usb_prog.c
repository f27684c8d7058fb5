// /dev/usb as programs see it, run as /sbin/init on the board: the event
// device's record sizes, the events of the two buses' attachment, then a
// bus's device information, statistics and a control request to its root
// hub. One line per answer (errors as negative numbers).
#include "lib.h"

int us_read(int fd, void *buf, size_t len);
int us_open(const char *path, int flags, int mode);
int us_close(int fd);
int us_ioctl(int fd, unsigned long cmd, void *arg);
int us_mknod(const char *path, uint32_t mode, uint32_t devlo, uint32_t devhi);
int us_reboot(int how, const char *bootstr);
int us_dup2(int from, int to);
int us_mount(const char *type, const char *path, int flags, const void *data, size_t len);
int us_nanosleep(const void *req, void *rem);

// In the USB codes bits 16 to 28 hold the argument's size, so each must agree with the buffer
// passed: 0x018 is 24 for ctl_request, 0x4f4 is 1268, 0x174 is 372 and 0x010 is 16.
#define USB_REQUEST 0xc0185501u
#define USB_DEVICEINFO 0xc4f45504u
#define USB_DEVICEINFO_OLD 0xc1745504u
#define USB_DEVICESTATS 0x40105505u
#define TIOCDRAIN 0x2000745eu
enum { O_RDONLY = 0, O_RDWR = 2, O_NONBLOCK = 4 };

struct ctl_request {
	int32_t addr;
	uint8_t request[8];
	uint32_t data;
	int32_t flags;
	int32_t actlen;
};
_Static_assert(sizeof(struct ctl_request) == 24, "usb_ctl_request");

// A record is a 16-byte head and up to 1268 bytes of payload (1284 in all); a device event's
// payload is laid out as info is.
static uint8_t ev[1284], last[1284];
static uint8_t info[1268];

static void
line(const char *what, int r)
{
	out_str(what);
	out_str(" ");
	out_dec(r);
	out_nl();
}

static int32_t
word(const uint8_t *p)
{
	// Built byte by byte, so p needs no alignment. The cast keeps a high top byte from being
	// shifted into int's sign bit; ff ff ff ff gives -1.
	return (int32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24);
}

static void
show_event(const char *what)
{
	const int type = word(ev);
	out_str(what);
	out_dec(type);
	// The type decides how the payload is read; a type without a branch here prints its number
	// alone.
	if (type == 1) {
		out_str(" bus ");
		out_dec(word(ev + 16));
	} else if (type == 3) {
		out_str(" addr ");
		out_dec(ev[16 + 1]);
		out_str(" ");
		out_str((const char *)ev + 16 + 392);
		out_str(" / ");
		out_str((const char *)ev + 16 + 8);
	} else if (type == 5) {
		out_str(" ");
		out_str((const char *)ev + 16 + 4);
	}
	out_nl();
}

// The product name of bus 1's device at address 2 in both layouts, byte
// by byte past the ASCII.
static void
product_names(void)
{
	int bus = us_open("/dev/usb1", O_RDWR, 0);
	memset(info, 0, sizeof(info));
	// Byte 1 carries the wanted address into the call, so it is set again after each clearing.
	info[1] = 2;
	int r = us_ioctl(bus, USB_DEVICEINFO, info);
	out_str("product ");
	out_dec(r);
	// A failed call prints no bytes. In decimal a UTF-8 e-acute would show as 195 169.
	for (const uint8_t *p = info + 8; r == 0 && *p != 0; p++) {
		out_str(" ");
		out_dec(*p);
	}
	out_nl();
	memset(info, 0, 372);
	info[1] = 2;
	r = us_ioctl(bus, USB_DEVICEINFO_OLD, info);
	out_str("old product ");
	out_dec(r);
	if (r == 0) {
		out_str(" ");
		out_str((const char *)info + 8);
	}
	out_nl();
	us_close(bus);
}

// A hub at address 2 of bus 1 is asked to leave its port (the device
// model's test request); then the detach events in the order they came.
static void
pull_hub(void)
{
	int bus = us_open("/dev/usb1", O_RDWR, 0);
	memset(info, 0, sizeof(info));
	info[1] = 2;
	// Byte 1174 is the device class, 9 for a hub. Without a hub at address 2 nothing is sent or
	// printed.
	if (us_ioctl(bus, USB_DEVICEINFO, info) != 0 || info[1174] != 9) {
		us_close(bus);
		return;
	}
	struct ctl_request req;
	memset(&req, 0, sizeof(req));
	req.addr = 2;
	// A vendor request from host to device; the length bytes stay zero, so there is no data stage
	// and data can be 0.
	req.request[0] = 0x40;
	req.request[1] = 0xfe;
	line("pull hub", us_ioctl(bus, USB_REQUEST, &req));
	us_close(bus);
	// The reads below do not block, so a detach event not queued by the end of this wait would be
	// missed.
	struct { int64_t sec; int32_t nsec, pad; } t = {2, 0, 0};
	us_nanosleep(&t, 0);
	int fd = us_open("/dev/usb", O_RDONLY | O_NONBLOCK, 0);
	while (us_read(fd, ev, sizeof(ev)) == (int)sizeof(ev)) {
		const int type = word(ev);
		if (type != 4 && type != 6)
			continue;
		out_str("detach ");
		if (type == 4) {
			out_str("device addr ");
			out_dec(ev[16 + 1]);
		} else {
			out_str("driver ");
			out_str((const char *)ev + 16 + 4);
		}
		out_nl();
	}
	us_close(fd);
}

int
main(void)
{
	// The first descriptor opened is 0; the console is then copied to 1 and 2.
	if (us_open("/dev/console", 2, 0) == 0) {
		us_dup2(0, 1);
		us_dup2(0, 2);
	}
	static const uint32_t noargs[32];
	us_mount("ffs", "/", 0x10000, noargs, 0);
	// 64 << 8 | 255 is 0x40ff: major 64, minor 255 for the events, while minors 0 and 1 are the
	// buses.
	line("mknod", us_mknod("/dev/usb", 0020666, 64 << 8 | 255, 0));
	line("mknod bus", us_mknod("/dev/usb0", 0020666, 64 << 8 | 0, 0));
	us_mknod("/dev/usb1", 0020666, 64 << 8 | 1, 0);

	int fd = us_open("/dev/usb", O_RDONLY | O_NONBLOCK, 0);
	line("open", fd < 0 ? fd : 0);
	line("open again", us_open("/dev/usb", O_RDONLY, 0));
	line("read 1000", us_read(fd, ev, 1000));
	// Every event queued: the first ten and the last one shown.
	int n = 0;
	for (;; n++) {
		int r = us_read(fd, ev, sizeof(ev));
		if (r != (int)sizeof(ev)) {
			line("read end", r);
			break;
		}
		// With 12 events, ten are shown, the 11th and 12th go through last, and the 12th alone is
		// printed after the loop.
		if (n < 10)
			show_event("event ");
		else
			memcpy(last, ev, sizeof(ev));
	}
	line("events read", n);
	if (n > 10) {
		memcpy(ev, last, sizeof(ev));
		show_event("last event ");
	}
	// 388 is 16 + 372, a record with the old device layout, asked for after the loop above has
	// emptied the queue.
	line("read old", us_read(fd, ev, 388));
	line("close", us_close(fd));

	int bus = us_open("/dev/usb0", O_RDWR, 0);
	line("open bus", bus < 0 ? bus : 0);
	line("read bus", us_read(bus, ev, sizeof(ev)));
	// 200 lies above 127, the highest address USB can assign.
	static const struct {
		const char *what;
		uint8_t addr;
	} infos[] = {{"info addr 0", 0}, {"info addr 200", 200}, {"info addr 5", 5}};
	for (unsigned i = 0; i < sizeof(infos) / sizeof(infos[0]); i++) {
		memset(info, 0, sizeof(info));
		info[1] = infos[i].addr;
		line(infos[i].what, us_ioctl(bus, USB_DEVICEINFO, info));
	}
	memset(info, 0, sizeof(info));
	info[1] = 1;
	int r = us_ioctl(bus, USB_DEVICEINFO, info);
	out_str("info addr 1 ");
	out_dec(r);
	out_str(" ");
	out_str((const char *)info + 392);
	out_str(" / ");
	out_str((const char *)info + 8);
	out_str(" class ");
	out_dec(info[1174]);
	out_str(" speed ");
	out_dec(info[1178]);
	out_str(" config ");
	out_dec(info[1177]);
	out_str(" ports ");
	out_dec(word(info + 1184));
	out_str(" driver ");
	out_str((const char *)info + 1188);
	out_nl();
	memset(info, 0, 372);
	info[1] = 1;
	r = us_ioctl(bus, USB_DEVICEINFO_OLD, info);
	out_str("old info addr 1 ");
	out_dec(r);
	out_str(" ");
	out_str((const char *)info + 136);
	out_nl();

	static uint8_t desc[64];
	struct ctl_request req;
	memset(&req, 0, sizeof(req));
	req.addr = 1;
	req.request[0] = 0x80;
	req.request[1] = 6;
	// The value field is little-endian, so this makes 0x0100: descriptor type 1 (device), index 0.
	// Byte 6 asks for up to 64 bytes.
	req.request[3] = 1;
	req.request[6] = 64;
	req.data = (uint32_t)(uintptr_t)desc;
	req.flags = 4;
	r = us_ioctl(bus, USB_REQUEST, &req);
	out_str("request ");
	out_dec(r);
	out_str(" actlen ");
	out_dec(req.actlen);
	out_str(" bytes ");
	// Length, type and device class of the descriptor.
	out_dec(desc[0]);
	out_str(" ");
	out_dec(desc[1]);
	out_str(" ");
	out_dec(desc[4]);
	out_nl();
	req.addr = 9;
	line("request addr 9", us_ioctl(bus, USB_REQUEST, &req));

	uint32_t stats[4] = {0, 0, 0, 0};
	line("stats", us_ioctl(bus, USB_DEVICESTATS, stats));
	// Entry 0 counts control transfers. The count itself can vary, so only whether it is above
	// zero is printed.
	line("stats control counted", stats[0] > 0);

	product_names();
	// Last, because it removes the device at address 2 that product_names reads.
	pull_hub();
	out_str("usb: done\n");
	out_flush();
	// Waits until the console has sent its output, which the reboot could otherwise cut off.
	us_ioctl(1, TIOCDRAIN, 0);
	us_reboot(8, 0);
	return 1;
}
