// Run as the first program of a root image on a board with a TV bridge
// model on a root port: it asks the frontend of dtv0 what it is, passes
// every PID through the demultiplexer to the DVR device and reads one
// DVR segment, printing its size, how many 188-byte packets in it begin
// with the sync byte and its FNV-1a hash; one line per answer.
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

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2, S_IFCHR = 0x2000 };
enum { DTV_MAJOR = 200, SEGMENT = 128 * 1024, ALL_PIDS = 8192 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define FE_GET_INFO 0x40a84408u
#define DMX_SET_PES_FILTER 0x80144467u

struct frontend_info {
	char name[128];
	uint32_t type, frequency_min, frequency_max, frequency_stepsize, frequency_tolerance;
	uint32_t symbol_rate_min, symbol_rate_max, symbol_rate_tolerance, notifier_delay, caps;
};
_Static_assert(sizeof(struct frontend_info) == 168, "the frontend record");

struct pes_filter {
	uint16_t pid;
	uint32_t input, output, pes_type, flags;
};
_Static_assert(sizeof(struct pes_filter) == 20, "the PID filter record");

static uint8_t seg[SEGMENT];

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
	// Minor: unit in bits 0-3, personality in bits 4-7.
	u_mknod(U("/dev/dtv0.fe"), S_IFCHR | 0600, DTV_MAJOR << 8 | 0x00, 0, 0, 0);
	u_mknod(U("/dev/dtv0.demux"), S_IFCHR | 0600, DTV_MAJOR << 8 | 0x10, 0, 0, 0);
	u_mknod(U("/dev/dtv0.dvr"), S_IFCHR | 0600, DTV_MAJOR << 8 | 0x20, 0, 0, 0);
	int fe = u_open(U("/dev/dtv0.fe"), O_RDWR, 0, 0, 0, 0);
	num("open frontend", fe < 0 ? fe : 0);
	static struct frontend_info info;
	num("get_info", u_ioctl(fe, FE_GET_INFO, U(&info), 0, 0, 0));
	info.name[127] = '\0';
	out_str("name ");
	out_str(info.name);
	out_nl();
	num("type", (int)info.type);
	out_str("caps ");
	out_hex(info.caps);
	out_nl();
	int dmx = u_open(U("/dev/dtv0.demux"), O_RDWR, 0, 0, 0, 0);
	num("open demux", dmx < 0 ? dmx : 0);
	static struct pes_filter pf = {ALL_PIDS, 0, 2, 0, 4};
	num("set_pes_filter", u_ioctl(dmx, DMX_SET_PES_FILTER, U(&pf), 0, 0, 0));
	int dvr = u_open(U("/dev/dtv0.dvr"), O_RDONLY, 0, 0, 0, 0);
	num("open dvr", dvr < 0 ? dvr : 0);
	int got = 0;
	while (dvr >= 0 && got < SEGMENT) {
		int n = u_read(dvr, U(seg + got), (uint32_t)(SEGMENT - got), 0, 0, 0);
		if (n <= 0) {
			num("read", n);
			break;
		}
		got += n;
	}
	int synced = 0;
	for (int i = 0; i + 188 <= got; i += 188)
		synced += seg[i] == 0x47;
	out_str("segment ");
	out_dec(got);
	out_str(" synced ");
	out_dec(synced);
	out_str(" fnv ");
	out_hex(fnv1a(FNV1A_INIT, seg, got));
	out_nl();
	num("close dvr", u_close(dvr, 0, 0, 0, 0, 0));
	num("close demux", u_close(dmx, 0, 0, 0, 0, 0));
	num("close frontend", u_close(fe, 0, 0, 0, 0, 0));
	out_str("dtv: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
