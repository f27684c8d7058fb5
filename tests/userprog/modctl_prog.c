// Run as the first program of a root image: modctl, an empty system-call
// slot and the symbol device as a program sees them on the booted board,
// one line per answer for the test to compare (the first status record in
// hex, for the test to decode), then it halts the board.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_reserved, 8)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_modctl, 246)
CALL(u_mount, 410)
CALL(u_mknod, 450)
CALL(u_sigpending, 292)
CALL(u_sigprocmask, 293)

enum { O_RDWR = 2, RB_HALT = 8, SIG_BLOCK = 1, SIGSYS = 12 };
#define TIOCDRAIN 0x2000745eu
#define U(x) ((uint32_t)(x))

struct iov {
	uint32_t base, len;
};
struct load {
	uint32_t name;
	int32_t flags;
	uint32_t props, propslen;
};

static uint8_t stat_buf[392 * 128];
static char props[5000];

static int
err(int r)
{
	return r < 0 ? -r : 0;
}

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
}

static int
load(const char *name, int flags, const char *p, uint32_t plen)
{
	struct load l = {U(name), flags, U(p), plen};
	return err(u_modctl(0, U(&l), 0, 0, 0, 0));
}

static void
hex_bytes(const uint8_t *p, int n)
{
	static const char digits[] = "0123456789abcdef";
	char two[3] = {0, 0, 0};
	for (int i = 0; i < n; i++) {
		two[0] = digits[p[i] >> 4];
		two[1] = digits[p[i] & 15];
		out_str(two);
	}
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	// The list's length with no room, then the first record alone.
	struct iov iov = {U(stat_buf), 0};
	line("stat none", err(u_modctl(2, U(&iov), 0, 0, 0, 0)));
	line("stat none length", (int)iov.len);
	const uint32_t all = iov.len;
	memset(stat_buf, 0xee, 392 * 2);
	iov.len = 392;
	line("stat one", err(u_modctl(2, U(&iov), 0, 0, 0, 0)));
	line("stat one length", (int)iov.len);
	out_str("stat first: ");
	hex_bytes(stat_buf, 392);
	out_nl();
	line("stat one untouched", stat_buf[392] == 0xee);
	// The whole list: name, class, source, references, required list.
	iov.len = sizeof(stat_buf);
	line("stat all", err(u_modctl(2, U(&iov), 0, 0, 0, 0)));
	for (uint32_t i = 0; i < all / 392 && i < 128; i++) {
		const uint8_t *r = stat_buf + 392 * i;
		out_str("module ");
		out_str((const char *)r);
		out_str(" class ");
		out_dec(*(const int32_t *)(r + 364));
		out_str(" refs ");
		out_dec(*(const int32_t *)(r + 372));
		out_str(" requires ");
		out_str((const char *)r + 32);
		out_nl();
	}
	// Loads refused before anything is tried.
	memset(props, ' ', sizeof(props) - 1);
	line("load props without length", load("tmpfs", 0, props, 0));
	line("load length without props", load("tmpfs", 0, 0, 10));
	line("load props 4097", load("tmpfs", 0, props, 4097));
	// Properties of exactly 4096 bytes pass the length check, 4097 do not.
	static char edge[4200];
	static const char dict[] = "<plist version=\"1.0\"><dict/></plist>";
	for (int n = 4096; n <= 4097; n++) {
		memset(edge, ' ', sizeof(edge));
		memcpy(edge + n - (sizeof(dict) - 1), dict, sizeof(dict));
		line(n == 4096 ? "load props 4096" : "load props 4097 of a dictionary",
		    load("tmpfs", 0, edge, (uint32_t)n));
	}
	line("command 3", err(u_modctl(3, 0, 0, 0, 0, 0)));
	// No linker: a module that is not built in.
	line("load nonesuch", load("nonesuch", 0, 0, 0));
	// Built-in modules: a security model stays, one that others need stays,
	// an unloaded one comes back only by force.
	line("unload secmodel_qor44", err(u_modctl(1, U("secmodel_qor44"), 0, 0, 0, 0)));
	line("unload ffs", err(u_modctl(1, U("ffs"), 0, 0, 0, 0)));
	line("unload nonesuch", err(u_modctl(1, U("nonesuch"), 0, 0, 0, 0)));
	line("unload wapbl", err(u_modctl(1, U("wapbl"), 0, 0, 0, 0)));
	// Names match whole: a prefix and a longer name are not the module.
	line("unload tmpf", err(u_modctl(1, U("tmpf"), 0, 0, 0, 0)));
	line("unload tmpfsx", err(u_modctl(1, U("tmpfsx"), 0, 0, 0, 0)));
	line("unload tmpfs", err(u_modctl(1, U("tmpfs"), 0, 0, 0, 0)));
	// An unloaded built-in module is listed last, with no reference count.
	iov.len = sizeof(stat_buf);
	u_modctl(2, U(&iov), 0, 0, 0, 0);
	const uint8_t *last = stat_buf + iov.len - 392;
	out_str("stat after unload: last ");
	out_str((const char *)last);
	out_str(" refs ");
	out_dec(*(const int32_t *)(last + 372));
	out_str(" of ");
	out_dec((int)(iov.len / 392));
	out_nl();
	line("load tmpfs", load("tmpfs", 0, 0, 0));
	line("load tmpfs forced", load("tmpfs", 1, 0, 0));
	// The message device's module answers only its start: once the file
	// system that needs it is gone, it still stays.
	line("unload puffs", err(u_modctl(1, U("puffs"), 0, 0, 0, 0)));
	line("unload putter", err(u_modctl(1, U("putter"), 0, 0, 0, 0)));
	// A reserved slot no module filled.
	uint32_t set[4] = {1u << (SIGSYS - 1), 0, 0, 0}, pend[4] = {0, 0, 0, 0};
	u_sigprocmask(SIG_BLOCK, U(set), 0, 0, 0, 0);
	line("reserved slot", err(u_reserved(0, 0, 0, 0, 0, 0)));
	u_sigpending(U(pend), 0, 0, 0, 0, 0);
	line("reserved slot SIGSYS", (pend[0] & set[0]) != 0);
	// The symbol device of a kernel whose symbol area was not filled.
	static const uint32_t noargs[1] = {0};
	int r = u_mount(U("ext2fs"), U("/"), 0x10000, U(noargs), sizeof(noargs), 0);
	if (r == 0)
		r = u_mknod(U("/ksyms"), 0x2000 | 0444, 105 << 8, 0, 0, 0);
	line("ksyms node", err(r));
	line("ksyms open", err(u_open(U("/ksyms"), 0, 0, 0, 0, 0)));
	out_str("modctl: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
