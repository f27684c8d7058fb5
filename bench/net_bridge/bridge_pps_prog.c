// Frames bridged between two tap members: /sbin/init of its root image.
// bridge0 holds tap0 and tap1; the program is both wires: it writes a
// frame from host A to host B into tap0's device and reads it back from
// tap1's, FRAMES times, between the console lines "phase bridged" and
// "phase end" that the host times.
#include "lib.h"

int bp_open(const char *, int, int);
int bp_read(int, void *, uint32_t);
int bp_write(int, const void *, uint32_t);
int bp_dup2(int, int);
int bp_ioctl(int, uint32_t, void *);
int bp_socket(int, int, int);
int bp_mount(const char *, const char *, int, const void *, uint32_t);
int bp_mknod(const char *, uint32_t, uint32_t);
int bp_reboot(int, const char *);

#ifndef FRAMES
#define FRAMES 20000
#endif

enum {
	SIOCIFCREATE = 0x8090697a, SIOCGIFFLAGS = 0xc0906911, SIOCSIFFLAGS = 0x80906910,
	SIOCSDRVSPEC = 0x801c697b, TAPGIFNAME = 0x40906500, BRDGADD = 0, AF_INET = 2,
	SOCK_DGRAM = 2, IFF_UP = 1, S_IFCHR = 0020000, O_RDWR = 2, FRAME = 60,
};

struct ifdrv { char name[16]; uint32_t cmd, len, data; };
struct ifbreq { char name[16]; uint32_t flags; uint8_t state, priority, cost, portno; };
struct vifreq { char name[16]; union { int16_t flags; uint8_t space[128]; } u; };

static const uint8_t host_a[6] = {0x02, 0xaa, 0, 0, 0, 1}, host_b[6] = {0x02, 0xbb, 0, 0, 0, 2};
static uint8_t frame[FRAME], back[FRAME], rbuf[2048];

static void
setname(char *dst, const char *name)
{
	memset(dst, 0, 16);
	for (int i = 0; name[i] != 0 && i < 15; i++)
		dst[i] = name[i];
}

static void
say(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

static void
mark(const char *name)
{
	out_str("phase ");
	out_str(name);
	out_nl();
	out_flush();
	bp_ioctl(1, 0x2000745eu, 0);
}

static int
up(int s, const char *name)
{
	struct vifreq r;
	memset(&r, 0, sizeof(r));
	setname(r.name, name);
	if (bp_ioctl(s, SIOCGIFFLAGS, &r) < 0)
		return -1;
	r.u.flags |= IFF_UP;
	return bp_ioctl(s, SIOCSIFFLAGS, &r);
}

static int
add_member(int s, const char *name)
{
	struct ifbreq r;
	memset(&r, 0, sizeof(r));
	setname(r.name, name);
	struct ifdrv d;
	setname(d.name, "bridge0");
	d.cmd = BRDGADD;
	d.len = sizeof(r);
	d.data = (uint32_t)&r;
	return bp_ioctl(s, SIOCSDRVSPEC, &d);
}

static int
same(const uint8_t *x, const uint8_t *y, int n)
{
	for (int i = 0; i < n; i++)
		if (x[i] != y[i])
			return 0;
	return 1;
}

// The next frame on fd from src (others, the stack's own, are passed over).
static int
take(int fd, const uint8_t *src)
{
	for (;;) {
		const int n = bp_read(fd, rbuf, sizeof(rbuf));
		if (n < 14)
			return n < 0 ? n : -1;
		if (same(rbuf + 6, src, 6))
			return n;
	}
}

static void
make(uint8_t *f, const uint8_t *dst, const uint8_t *src)
{
	memset(f, 0x5a, FRAME);
	memcpy(f, dst, 6);
	memcpy(f + 6, src, 6);
	f[12] = 0x88;
	f[13] = 0xb5;
}

int
main(void)
{
	if (bp_open("/dev/console", O_RDWR, 0) == 0) {
		bp_dup2(0, 1);
		bp_dup2(0, 2);
	}
	// The nodes live on a tmpfs over /dev: the root is read-only.
	struct { int32_t version; uint32_t nm[2], sm[2], uid, gid, mode; } ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.mode = 0755;
	int bad = bp_mount("tmpfs", "/dev", 0, &ta, sizeof(ta)) != 0;
	const uint32_t clone = ((169u << 8) & 0x000fff00u) | ((0xfffffu << 12) & 0xfff00000u) | 0xffu;
	bad |= bp_mknod("/dev/tap", S_IFCHR | 0600, clone) != 0;
	const int a = bp_open("/dev/tap", O_RDWR, 0), b = bp_open("/dev/tap", O_RDWR, 0);
	struct vifreq na, nb;
	memset(&na, 0, sizeof(na));
	memset(&nb, 0, sizeof(nb));
	bad |= a < 0 || b < 0 || bp_ioctl(a, TAPGIFNAME, &na) != 0 || bp_ioctl(b, TAPGIFNAME, &nb) != 0;
	const int s = bp_socket(AF_INET, SOCK_DGRAM, 0);
	struct vifreq br;
	memset(&br, 0, sizeof(br));
	setname(br.name, "bridge0");
	bad |= bp_ioctl(s, SIOCIFCREATE, &br) != 0;
	bad |= add_member(s, na.name) != 0 || add_member(s, nb.name) != 0;
	bad |= up(s, na.name) != 0 || up(s, nb.name) != 0 || up(s, "bridge0") != 0;
	say("bench setup failed", bad);
	// B speaks first from tap1's wire, so the bridge knows where it is;
	// A's first frame teaches it A (flooded to tap1 before B was known).
	make(back, host_a, host_b);
	make(frame, host_b, host_a);
	bp_write(b, back, FRAME);
	take(a, host_b);
	int got = 0;
	mark("bridged");
	for (int i = 0; i < FRAMES; i++) {
		frame[14] = (uint8_t)i;
		if (bp_write(a, frame, FRAME) == FRAME && take(b, host_a) == FRAME &&
		    rbuf[14] == (uint8_t)i)
			got++;
	}
	mark("end");
	say("bridged frames", got);
	out_str(got == FRAMES && !bad ? "bench: done" : "bench: frames lost");
	out_nl();
	out_flush();
	bp_ioctl(1, 0x2000745eu, 0);
	bp_reboot(8, 0);
	return 0;
}
