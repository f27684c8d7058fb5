// The camera benchmark's first program: on a board with a camera model
// on one root port and the bulk loopback model on the other, it reads
// FRAMES whole frames from /dev/video0 ("video-start" to "video-done",
// after one frame that starts the stream), then moves as many bytes out
// through ugen0's bulk OUT 2 and back in through its bulk IN 1 in 64 KiB
// pieces, behind ugen's write-behind and read-ahead rings ("loop-start"
// to "loop-done").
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
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2,
	S_IFCHR = 0x2000, SIZE = 640 * 480 * 2, PIECE = 65536 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define UGENIOC_READ_AHEAD 0x80045573u
#define UGENIOC_WRITE_BEHIND 0x80045574u
#define UGENIOC_READ_AHEAD_OPT 0x80085575u
#define UGENIOC_WRITE_BEHIND_OPT 0x80085576u

// A ring of 1 MiB in requests of a piece each, on.
static int
ring(int fd, uint32_t opt, uint32_t on)
{
	static const uint32_t o[2] = {1u << 20, PIECE};
	static const int32_t yes = 1;
	return u_ioctl(fd, opt, U(o), 0, 0, 0) == 0 && u_ioctl(fd, on, U(&yes), 0, 0, 0) == 0;
}

static uint8_t frame[SIZE];

static void
mark(const char *s)
{
	out_str(s);
	out_nl();
	out_flush();
}

// n bytes into p, however the reads split them; false on an error.
static int
read_all(int fd, uint8_t *p, int n)
{
	for (int got = 0; got < n;) {
		int r = u_read(fd, U(p + got), (uint32_t)(n - got), 0, 0, 0);
		if (r <= 0)
			return 0;
		got += r;
	}
	return 1;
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
	u_mknod(U("/dev/ugen0.01"), S_IFCHR | 0600, 72 << 8 | 1, 0, 0, 0);
	u_mknod(U("/dev/ugen0.02"), S_IFCHR | 0600, 72 << 8 | 2, 0, 0, 0);
	int v = u_open(U("/dev/video0"), O_RDWR, 0, 0, 0, 0);
	if (v >= 0 && read_all(v, frame, SIZE)) {
		mark("video-start");
		int i = 0;
		while (i < FRAMES && read_all(v, frame, SIZE))
			i++;
		if (i == FRAMES)
			mark("video-done");
	}
	int out = u_open(U("/dev/ugen0.02"), O_WRONLY, 0, 0, 0, 0);
	int in = u_open(U("/dev/ugen0.01"), O_RDONLY, 0, 0, 0, 0);
	if (out >= 0 && in >= 0 && ring(out, UGENIOC_WRITE_BEHIND_OPT, UGENIOC_WRITE_BEHIND) &&
	    ring(in, UGENIOC_READ_AHEAD_OPT, UGENIOC_READ_AHEAD)) {
		mark("loop-start");
		int moved = 0;
		while (moved < FRAMES * SIZE) {
			if (u_write(out, U(frame), PIECE, 0, 0, 0) != PIECE ||
			    !read_all(in, frame, PIECE))
				break;
			moved += PIECE;
		}
		if (moved >= FRAMES * SIZE)
			mark("loop-done");
	}
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
