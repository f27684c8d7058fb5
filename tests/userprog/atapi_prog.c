// Run as the first program of a root image on a board with an ATAPI CD
// drive: the drive as a program reaches it through cd0's raw device and the
// SCSI pass-through, one line per answer for the test to compare, then it
// halts the board.
//   raw      64 KiB reads of the raw partition, each piece's FNV-1a hash,
//            and a read of less than a block (EINVAL);
//   inquiry  the drive's identity;
//   tur      the first TEST UNIT READY (the power-on unit attention)
//            and the second;
//   capacity READ CAPACITY;
//   read     READ(10) of blocks, each block's FNV-1a hash;
//   split    a READ(10) larger than the adapter's transfers (EIO);
//   ro       from a read-only descriptor: an INQUIRY goes, TEST UNIT READY
//            is refused with EBADF;
//   ident    SCSI_IOC_IDENTIFY.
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

enum { O_RDONLY = 0, O_RDWR = 2, RB_HALT = 8, MNT_UPDATE = 0x10000 };
#define TIOCDRAIN 0x2000745eu
#define SCSI_IOC_COMMAND 0xc0605101u
#define SCSI_IOC_IDENTIFY 0x40105104u
#define U(x) ((uint32_t)(x))

struct scsi_user_cmd {
	uint32_t flags, timeout;
	uint8_t cmd[16];
	uint8_t cmdlen, pad[3];
	uint32_t databuf, datalen, datalen_used;
	uint8_t sense[48];
	uint8_t senselen, senselen_used, status, retsts;
	uint32_t spare;
};

static struct scsi_user_cmd uc;
static uint8_t data[131072];

static int
run(int fd, uint32_t flags, const uint8_t *cmd, int len, int datalen)
{
	memset(&uc, 0, sizeof(uc));
	uc.flags = flags;
	uc.timeout = 10000;
	memcpy(uc.cmd, cmd, (size_t)len);
	uc.cmdlen = 12;
	uc.databuf = U(data);
	uc.datalen = (uint32_t)datalen;
	uc.senselen = 32;
	int r = u_ioctl(fd, SCSI_IOC_COMMAND, U(&uc), 0, 0, 0);
	return r < 0 ? -r : 0;
}

static void
show(const char *what, int error)
{
	out_str(what);
	out_str(": error ");
	out_dec(error);
	out_str(" retsts ");
	out_dec(uc.retsts);
	out_str(" key ");
	out_dec(uc.sense[2] & 0xf);
	out_str(" asc ");
	out_dec(uc.sense[12]);
	out_str(" used ");
	out_dec((int)uc.datalen_used);
	out_nl();
}

static void
drain(void)
{
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

int
main(void)
{
	static uint32_t args[32];
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	out_str("remount: error ");
	int r = u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	out_dec(r < 0 ? -r : 0);
	out_nl();
	r = u_mknod(U("/dev/rcd0c"), 0x2000 | 0600, 26 << 8 | 2, 0, 0, 0);
	out_str("mknod: error ");
	out_dec(r < 0 ? -r : 0);
	out_nl();
	int fd = u_open(U("/dev/rcd0c"), O_RDWR, 0, 0, 0, 0);
	out_str("open: ");
	out_dec(fd < 0 ? fd : 0);
	out_nl();
	for (int i = 0; i < 2; i++) {
		r = u_read(fd, U(data), 65536, 0, 0, 0);
		out_str("raw: ");
		out_dec(r);
		out_str(" ");
		out_hex(fnv1a(FNV1A_INIT, data, 65536));
		out_nl();
	}
	r = u_read(fd, U(data), 512, 0, 0, 0);
	out_str("raw 512: ");
	out_dec(r);
	out_nl();
	drain();

	static const uint8_t inquiry[12] = {0x12, 0, 0, 0, 36};
	show("inquiry", run(fd, 1, inquiry, 12, 36));
	data[36] = 0;
	out_str("inquiry: type ");
	out_dec(data[0]);
	out_str(" rmb ");
	out_dec(data[1] >> 7);
	out_str(" vendor ");
	out_str((const char *)data + 8);
	out_nl();

	static const uint8_t tur[12] = {0};
	show("tur", run(fd, 0, tur, 12, 0));
	show("tur", run(fd, 0, tur, 12, 0));

	static const uint8_t cap[12] = {0x25};
	show("capacity", run(fd, 1, cap, 12, 8));
	uint32_t last = (uint32_t)data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3];
	uint32_t bsize = (uint32_t)data[4] << 24 | data[5] << 16 | data[6] << 8 | data[7];
	out_str("capacity: last ");
	out_dec((int)last);
	out_str(" block ");
	out_dec((int)bsize);
	out_nl();

	// Blocks 16 and 17 (the volume descriptors of an ISO image), then 32
	// blocks from 0 in one command.
	static const uint8_t rd16[12] = {0x28, 0, 0, 0, 0, 16, 0, 0, 2};
	show("read", run(fd, 1, rd16, 12, 4096));
	out_str("read: ");
	out_hex(fnv1a(FNV1A_INIT, data, 2048));
	out_hex(fnv1a(FNV1A_INIT, data + 2048, 2048));
	out_nl();
	static const uint8_t rd0[12] = {0x28, 0, 0, 0, 0, 0, 0, 0, 32};
	show("read", run(fd, 1, rd0, 12, 65536));
	out_str("read: ");
	out_hex(fnv1a(FNV1A_INIT, data, 65536));
	out_nl();
	// 128 KiB is more than the adapter moves at once: physio splits it
	// and the pass-through refuses the pieces.
	static const uint8_t rd64[12] = {0x28, 0, 0, 0, 0, 0, 0, 0, 64};
	show("split", run(fd, 1, rd64, 12, 131072));
	static const uint8_t beyond[12] = {0x28, 0, 0x7f, 0, 0, 0, 0, 0, 1};
	show("beyond", run(fd, 1, beyond, 12, 2048));

	static struct {
		int32_t type, bus, target, lun;
	} id = {-1, -1, -1, -1};
	r = u_ioctl(fd, SCSI_IOC_IDENTIFY, U(&id), 0, 0, 0);
	out_str("ident: error ");
	out_dec(r < 0 ? -r : 0);
	out_str(" type ");
	out_dec(id.type);
	out_str(" bus ");
	out_dec(id.bus);
	out_str(" target ");
	out_dec(id.target);
	out_str(" lun ");
	out_dec(id.lun);
	out_nl();
	u_close(fd, 0, 0, 0, 0, 0);

	fd = u_open(U("/dev/rcd0c"), O_RDONLY, 0, 0, 0, 0);
	show("ro inquiry", run(fd, 1, inquiry, 12, 36));
	show("ro tur", run(fd, 0, tur, 12, 0));
	u_close(fd, 0, 0, 0, 0, 0);

	out_str("atapi: done\n");
	drain();
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
