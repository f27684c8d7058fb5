// Run as the first program of a root image on a board with the FM tuner
// model (--usb PORT=fmtuner) on a root port: through /dev/radio0 it tunes
// to 100.0 MHz with sound on, turns the volume to 0, and reads the
// information back; one line per answer.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, O_RDONLY = 0, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define RIOCGINFO 0x40205215u
#define RIOCSINFO 0xc0205216u

struct radio_info {
	int32_t mute, volume, stereo, rfreq, lock;
	uint32_t freq, caps, info;
};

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
	u_mknod(U("/dev/radio0"), S_IFCHR | 0600, 97 << 8 | 0, 0, 0, 0);
	int fd = u_open(U("/dev/radio0"), O_RDONLY, 0, 0, 0, 0);
	num("open", fd < 0 ? fd : 0);
	static struct radio_info ri;
	ri.volume = 255;
	ri.freq = 100000;
	num("tune", u_ioctl(fd, RIOCSINFO, U(&ri), 0, 0, 0));
	ri.volume = 0;
	num("volume 0", u_ioctl(fd, RIOCSINFO, U(&ri), 0, 0, 0));
	static struct radio_info got;
	num("get", u_ioctl(fd, RIOCGINFO, U(&got), 0, 0, 0));
	num("freq", (int)got.freq);
	num("volume", got.volume);
	num("caps", (int)got.caps);
	num("info", (int)got.info);
	u_close(fd, 0, 0, 0, 0, 0);
	out_str("udsbr: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
