// Run as the first program of a root image: the data mover's user device
// as a program sees it, one line per answer for the test to compare, then
// it halts the board.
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
CALL(u_poll, 209)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { O_RDWR = 2, O_NONBLOCK = 4, RB_HALT = 8, S_IFCHR = 0x2000, POLLIN = 1, POLLOUT = 4 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define DMIO_SETFUNC 0x80404400u

struct req {
	uint32_t out_iov, out_iovcnt;
	uint32_t imm_lo, imm_hi;
	uint32_t in, id;
};
struct resp {
	uint32_t id;
	int32_t error;
	uint32_t imm_lo, imm_hi;
};

static void
line2(const char *label, int a, int b)
{
	out_str(label);
	out_str(" ");
	out_dec(a);
	out_str(" ");
	out_dec(b);
	out_nl();
	out_flush();
}

static int
setfunc(int fd, const char *name)
{
	static char buf[64];
	memset(buf, 'x', sizeof(buf));	// the last byte is the kernel's to end
	int i = 0;
	for (; name[i] != 0 && i < 63; i++)
		buf[i] = name[i];
	buf[i] = 0;
	return u_ioctl(U(fd), DMIO_SETFUNC, U(buf), 0, 0, 0);
}

static int
open_dev(int flags)
{
	return u_open(U("/dev/dmoverio"), O_RDWR | flags, 0, 0, 0, 0);
}

// Waits for a response to be readable: the poll's result and revents.
static void
wait_readable(int fd, const char *label)
{
	uint32_t pfd[2] = {U(fd), POLLIN | POLLOUT};
	int r = u_poll(U(pfd), 1, 5000, 0, 0, 0);
	while (r == 1 && !(pfd[1] >> 16 & POLLIN)) {
		pfd[1] = POLLIN;
		r = u_poll(U(pfd), 1, 5000, 0, 0, 0);
	}
	line2(label, r, (int)(pfd[1] >> 16));
}

static uint8_t out[4096], in1[64], in2[64];
static uint32_t iov_out[2], iov_in1[2], iov_in2[2], ins[4];
static struct req reqs[3];
static struct resp resps[4];

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t margs[32];
	u_mount(U("ext2fs"), U("/"), 0x10000, U(margs), 0, 0);
	line2("mknod", u_mknod(U("/dev/dmoverio"), S_IFCHR | 0600, (91 << 8) | 0, 0, 0, 0), 0);

	// Before an algorithm: no session; unknown ioctls.
	int a = open_dev(O_NONBLOCK);
	line2("open", a >= 0, a < 0 ? a : 0);
	line2("nosession", u_write(U(a), U(reqs), 24, 0, 0, 0), u_read(U(a), U(resps), 16, 0, 0, 0));
	line2("ioctl", u_ioctl(U(a), 0x20006400u, 0, 0, 0, 0), setfunc(a, "xor9"));
	line2("setfunc", setfunc(a, "fill8"), setfunc(a, "fill8"));
	// Nothing to read on a non-blocking file; writable, not readable.
	line2("emptyread", u_read(U(a), U(resps), 16, 0, 0, 0), 0);
	uint32_t pfd[2] = {U(a), POLLIN | POLLOUT};
	int r = u_poll(U(pfd), 1, 0, 0, 0, 0);
	line2("poll", r, (int)(pfd[1] >> 16));

	// Two fill8 requests in one write of 48 bytes; 25 bytes submit none.
	iov_out[0] = U(out);
	iov_out[1] = 3000;
	for (int i = 0; i < 2; i++) {
		reqs[i].out_iov = U(iov_out);
		reqs[i].out_iovcnt = 1;
		reqs[i].imm_lo = i == 0 ? 0x5a : 0xa5;
		reqs[i].id = 100 + i;
	}
	line2("badlen", u_write(U(a), U(reqs), 25, 0, 0, 0), u_read(U(a), U(resps), 17, 0, 0, 0));
	line2("write", u_write(U(a), U(reqs), 48, 0, 0, 0), 0);
	wait_readable(a, "readable");
	// A read room for two after one response gives what there is.
	int n = u_read(U(a), U(resps), 32, 0, 0, 0);
	if (n == 16) {
		wait_readable(a, "readable2");
		n += u_read(U(a), U((uint8_t *)resps + 16), 16, 0, 0, 0);
	}
	line2("read", n, 0);
	line2("resp0", (int)resps[0].id, resps[0].error);
	line2("resp1", (int)resps[1].id, resps[1].error);
	int filled = 0;
	for (int i = 0; i < 3000; i++)
		filled += out[i] == 0xa5 || out[i] == 0x5a;
	line2("filled", filled, out[3000]);
	// One response waiting, room for two: a short count.
	reqs[0].id = 102;
	line2("write1", u_write(U(a), U(reqs), 24, 0, 0, 0), 0);
	wait_readable(a, "readable3");
	line2("short", u_read(U(a), U(resps), 32, 0, 0, 0), (int)resps[0].id);
	u_close(U(a), 0, 0, 0, 0, 0);

	// xor2 with unequal input and output lengths is refused at write.
	int b = open_dev(O_NONBLOCK);
	line2("xor2", setfunc(b, "xor2"), 0);
	iov_out[1] = 16;
	iov_in1[0] = U(in1);
	iov_in1[1] = 16;
	iov_in2[0] = U(in2);
	iov_in2[1] = 8;
	ins[0] = U(iov_in1);
	ins[1] = 1;
	ins[2] = U(iov_in2);
	ins[3] = 1;
	reqs[0].in = U(ins);
	reqs[0].id = 7;
	line2("unequal", u_write(U(b), U(reqs), 24, 0, 0, 0), 0);
	u_close(U(b), 0, 0, 0, 0, 0);

	// The back end's own error comes in the response, immediate zero.
	int c = open_dev(0);
	line2("zero", setfunc(c, "zero"), 0);
	reqs[0].out_iovcnt = 0;
	reqs[0].imm_lo = 0x11111111;
	reqs[0].imm_hi = 0x22222222;
	reqs[0].in = 0;
	reqs[0].id = 9;
	line2("zerowrite", u_write(U(c), U(reqs), 24, 0, 0, 0), 0);
	line2("zeroread", u_read(U(c), U(resps), 16, 0, 0, 0), 0);
	line2("zeroresp", (int)resps[0].id, resps[0].error);
	line2("zeroimm", (int)resps[0].imm_lo, (int)resps[0].imm_hi);
	u_close(U(c), 0, 0, 0, 0, 0);

	// The CRC of "123456789" seeded 0, in the response's immediate.
	int d = open_dev(0);
	line2("crc", setfunc(d, "iscsi-crc32c"), 0);
	memcpy(in1, "123456789", 9);
	iov_in1[1] = 9;
	ins[0] = U(iov_in1);
	ins[1] = 1;
	reqs[0].out_iovcnt = 0;
	reqs[0].imm_lo = reqs[0].imm_hi = 0;
	reqs[0].in = U(ins);
	reqs[0].id = 11;
	line2("crcwrite", u_write(U(d), U(reqs), 24, 0, 0, 0), 0);
	line2("crcread", u_read(U(d), U(resps), 16, 0, 0, 0), resps[0].error);
	out_str("crcimm ");
	out_hex(resps[0].imm_lo);
	out_nl();

	// Close with requests still running returns at once.
	for (int i = 0; i < 3; i++) {
		reqs[i].out_iovcnt = 0;
		reqs[i].in = U(ins);
		reqs[i].id = 20 + i;
	}
	line2("busywrite", u_write(U(d), U(reqs), 72, 0, 0, 0), 0);
	line2("close", u_close(U(d), 0, 0, 0, 0, 0), 0);
	// The device still serves a new file.
	int e = open_dev(0);
	line2("again", setfunc(e, "fill8"), u_close(U(e), 0, 0, 0, 0, 0));

	// A vector whose length is negative as a signed number is refused,
	// also when the running sum stays positive (16 - 8); so is a sum that
	// turns negative (0x7fffffff + 1).
	int f = open_dev(O_NONBLOCK);
	setfunc(f, "fill8");
	static uint32_t iov_neg[4];
	iov_neg[0] = U(out);
	iov_neg[1] = 16;
	iov_neg[2] = U(out + 16);
	iov_neg[3] = 0xfffffff8u;
	reqs[0].out_iov = U(iov_neg);
	reqs[0].out_iovcnt = 2;
	reqs[0].imm_lo = 0x33;
	reqs[0].in = 0;
	reqs[0].id = 30;
	const int w1 = u_write(U(f), U(reqs), 24, 0, 0, 0);
	iov_neg[1] = 0x7fffffffu;
	iov_neg[3] = 1;
	line2("negvec", w1, u_write(U(f), U(reqs), 24, 0, 0, 0));
	u_close(U(f), 0, 0, 0, 0, 0);

	out_str("dmoverio: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
