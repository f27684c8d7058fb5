// Run as the first program of a root image on a board with the camera
// model (sim/dev/usb/uvc_dev.*) on a root port: it asks /dev/video0 for
// its capabilities and its format, then reads three whole frames and
// prints each one's size, first byte and FNV-1a hash; one line per
// answer.
#include "lib.h"
#include "fnv.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, S_IFCHR = 0x2000, FRAMES = 3 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define VIDIOC_QUERYCAP 0x40685600u
#define VIDIOC_G_FMT 0xc0cc5604u

struct capability {
	char driver[16], card[32], bus_info[32];
	uint32_t version, capabilities, reserved[4];
};

struct format {
	uint32_t type;
	uint32_t width, height, pixelformat, field, bytesperline, sizeimage, colorspace, priv;
	uint8_t rest[200 - 32];
};

static uint8_t frame[1280 * 720 * 2];

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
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
	u_mknod(U("/dev/video0"), S_IFCHR | 0600, 193 << 8 | 0, 0, 0, 0);
	int fd = u_open(U("/dev/video0"), O_RDWR, 0, 0, 0, 0);
	num("open", fd < 0 ? fd : 0);
	static struct capability cap;
	num("querycap", u_ioctl(fd, VIDIOC_QUERYCAP, U(&cap), 0, 0, 0));
	cap.driver[15] = '\0';
	out_str("driver ");
	out_str(cap.driver);
	out_nl();
	out_str("capabilities ");
	out_hex(cap.capabilities);
	out_nl();
	static struct format fmt;
	fmt.type = 1;
	num("g_fmt", u_ioctl(fd, VIDIOC_G_FMT, U(&fmt), 0, 0, 0));
	num("width", (int)fmt.width);
	num("height", (int)fmt.height);
	out_str("pixelformat ");
	out_hex(fmt.pixelformat);
	out_nl();
	num("sizeimage", (int)fmt.sizeimage);
	const int size = fmt.sizeimage <= sizeof(frame) ? (int)fmt.sizeimage : 0;
	for (int i = 0; i < FRAMES && size > 0; i++) {
		// A read may end inside a frame; the next one continues it.
		int got = 0;
		while (got < size) {
			int n = u_read(fd, U(frame + got), (uint32_t)(size - got), 0, 0, 0);
			if (n <= 0) {
				num("read", n);
				break;
			}
			got += n;
		}
		out_str("frame ");
		out_dec(got);
		out_str(" first ");
		out_dec(frame[0]);
		out_str(" fnv ");
		out_hex(fnv1a(FNV1A_INIT, frame, got));
		out_nl();
	}
	num("close", u_close(fd, 0, 0, 0, 0, 0));
	out_str("uvideo: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
