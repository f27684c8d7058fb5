// Run as the first program of the benchmark's card: sequential 64 KiB
// reads of the whole card through /dev/rld0c (/dev/rwd0c where the card's
// image is an ATA disk), with SMALL_CHUNK also 4 KiB reads of it, then
// (where the kernel has memory disks and MD_PASSES is not 0) a
// kernel-memory md3 filled and read the same way. Each timed phase is
// bracketed by console lines; a part that cannot run says which step
// failed ("ld-failed", "md-failed"); then it halts the board.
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
CALL(u_pread, 173)
CALL(u_pwrite, 174)
CALL(u_reboot, 208)

enum { O_RDWR = 2, O_RDONLY = 0, RB_HALT = 8, CHUNK = 65536 };
#define U(x) ((uint32_t)(x))
#define MD_SETCONF 0x800C7201u
#define TIOCDRAIN 0x2000745eu

struct md_conf {
	uint32_t addr, size;
	int32_t type;
};

static uint8_t buf[CHUNK] __attribute__((aligned(8)));

static void
mark(const char *s)
{
	out_str(s);
	out_nl();
	out_flush();
}

// Passes over SIZE bytes of FD in pieces of PIECE; the bytes that came
// back.
static int
read_passes_by(int fd, uint32_t size, int passes, uint32_t piece)
{
	int got = 0;
	for (int p = 0; p < passes; p++)
		for (uint32_t off = 0; off < size; off += piece) {
			const int n = u_pread(U(fd), U(buf), piece, 0, off, 0);
			if (n != (int)piece)
				return got;
			got += n;
		}
	return got;
}

static int
read_passes(int fd, uint32_t size, int passes)
{
	return read_passes_by(fd, size, passes, CHUNK);
}

// The md unit made and given its kernel memory, or a line that says
// which step failed, so that the host never mistakes a missing part for
// a short one.
static int
md_ready(int *fdp)
{
	const int fd = u_open(U("/dev/rmd3c"), O_RDWR, 0, 0, 0, 0);
	if (fd < 0) {
		out_str("md-failed open ");
		out_dec(-fd);
		out_nl();
		return 0;
	}
	*fdp = fd;
	struct md_conf c = {0, MD_BYTES, 2};
	const int error = u_ioctl(U(fd), MD_SETCONF, U(&c), 0, 0, 0);
	if (error != 0) {
		out_str("md-failed configure ");
		out_dec(-error);
		out_nl();
		return 0;
	}
	return 1;
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	int fd = u_open(U("/dev/rld0c"), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0)
		fd = u_open(U("/dev/rwd0c"), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0) {
		out_str("ld-failed open ");
		out_dec(-fd);
		out_nl();
	}
#ifdef SMALL_CHUNK
	mark("small-start");
	const int small = read_passes_by(fd, LD_BYTES, LD_PASSES, 4096);
	mark("small-done");
	out_str("small-bytes ");
	out_dec(small);
	out_nl();
#endif
	mark("ld-start");
	const int ld = read_passes(fd, LD_BYTES, LD_PASSES);
	mark("ld-done");
	out_str("ld-bytes ");
	out_dec(ld);
	out_nl();
	u_close(U(fd), 0, 0, 0, 0, 0);
	if (MD_PASSES > 0 && md_ready(&fd)) {
		for (int i = 0; i < CHUNK; i++)
			buf[i] = (uint8_t)(i * 7 + 3);
		for (uint32_t off = 0; off < MD_BYTES; off += CHUNK)
			u_pwrite(U(fd), U(buf), CHUNK, 0, off, 0);
		mark("md-start");
		const int md = read_passes(fd, MD_BYTES, MD_PASSES);
		mark("md-done");
		out_str("md-bytes ");
		out_dec(md);
		out_nl();
	}
	out_str("sdbench: done\n");
	out_flush();
	// The halt does not wait for the console's last lines.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
