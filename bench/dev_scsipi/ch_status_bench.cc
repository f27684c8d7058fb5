// Kernel side of the changer benchmark: a changer of 1000 slots with volume
// tags on the tests' software adapter; one call reads the status of every
// slot through CH_GET_ELEMENT_STATUS, the other sends the same READ ELEMENT
// STATUS through the pass-through.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/conf.h"
#include "sys/stat.h"
#include "sys/scsiio.h"
#include "sys/chio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/chvar.h"
#include "tests/dev/scsipi/tscsi_env.h"

extern struct cfattach ch_ca;
extern const struct cdevsw ch_cdevsw;

namespace {

constexpr int SLOTS = 1000, DLEN = 12 + 36 + 4, REPLY = 16 + SLOTS * DLEN;

struct device self;
alignas(8) uint8_t softc[1024];
device_t units[1] = {&self};
const dev_t DEV = makedev(13, 0);
uint8_t reply[REPLY];
struct ch_element_status ces[SLOTS];
uint8_t raw[REPLY];

void
put16(uint8_t *p, unsigned v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

// Pickers 1 at 0x0001, slots 1000 at 0x1000, no portals, drives 2 at
// 0x0100; every slot full with a tag.
int
changer(struct scsipi_xfer *xs)
{
	const uint8_t *cdb = xs->xs_cdb;
	uint8_t page[24];
	switch (cdb[0]) {
	case 0x00:
		return 0;
	case 0x1a:
		memset(page, 0, sizeof(page));
		page[4] = cdb[2] & 0x3f;
		if (page[4] == 0x1d) {
			put16(&page[6], 0x0001);
			put16(&page[8], 1);
			put16(&page[10], 0x1000);
			put16(&page[12], SLOTS);
			put16(&page[18], 0x0100);
			put16(&page[20], 2);
		} else {
			memset(&page[8], 0x0f, 4);
			memset(&page[16], 0x0f, 4);
		}
		return tscsi_reply(xs, page, sizeof(page));
	case 0xb8:
		return tscsi_reply(xs, reply, REPLY);
	default:
		tscsi_key = 5;
		tscsi_asc = 0x20;
		return -1;
	}
}

} // namespace

struct cfdriver ch_cd = {{nullptr, nullptr}, {nullptr}, units, "ch", DV_DULL, 1, nullptr};

// The changer attached and opened; 0 or what failed.
int
ch_bench_boot(void)
{
	put16(&reply[0], 0x1000);
	put16(&reply[2], SLOTS);
	reply[5] = (uint8_t)((REPLY - 8) >> 16);
	put16(&reply[6], (REPLY - 8) & 0xffff);
	reply[8] = 2;
	reply[9] = 0x80;
	put16(&reply[10], DLEN);
	for (int i = 0; i < SLOTS; i++) {
		uint8_t *d = &reply[16 + i * DLEN];
		put16(&d[0], 0x1000 + (unsigned)i);
		d[2] = 0x09;
		memset(&d[12], ' ', 32);
		snprintf((char *)&d[12], 9, "TAPE%04d", i);
		d[12 + 8] = ' ';
		put16(&d[12 + 34], (unsigned)i);
	}
	uint8_t inq[74];
	memset(inq, 0, sizeof(inq));
	inq[0] = 8;
	inq[1] = 0x80;
	tscsi_command = changer;
	int prio;
	(void)tscsi_attach(&ch_ca, &self, softc, sizeof(softc), "ch0", inq, "ZORVEX  ",
	    "LIBRARY         ", "1.0 ", &prio);
	if (prio <= 0)
		return ENXIO;
	return ch_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp);
}

// One status of all slots through the changer's request; the records'
// last tag serial, or -1.
long
ch_bench_status(void)
{
	struct ch_status_req r = {CHET_ST, 0, SLOTS, CESR_VOLTAGS, (uint32_t)(uintptr_t)ces, 0};
	if (ch_cdevsw.d_ioctl(DEV, CH_GET_ELEMENT_STATUS, &r, FREAD | FWRITE | FKIOCTL,
	    curlwp) != 0)
		return -1;
	return ces[SLOTS - 1].ces_pvoltag.cv_serial;
}

// The same command through the pass-through; the bytes it moved, or -1.
long
ch_bench_raw(void)
{
	struct scsi_user_cmd uc;
	memset(&uc, 0, sizeof(uc));
	uc.flags = SUC_READ;
	uc.timeout = 100000;
	const uint8_t cdb[12] = {0xb8, 0x10, 0x10, 0x00, (uint8_t)(SLOTS >> 8), (uint8_t)SLOTS, 0,
		(uint8_t)(REPLY >> 16), (uint8_t)(REPLY >> 8), (uint8_t)REPLY, 0, 0};
	memcpy(uc.cmd, cdb, sizeof(cdb));
	uc.cmdlen = 12;
	uc.databuf = (uint32_t)(uintptr_t)raw;
	uc.datalen = REPLY;
	if (ch_cdevsw.d_ioctl(DEV, SCSI_IOC_COMMAND, &uc, FREAD | FWRITE | FKIOCTL, curlwp) != 0 ||
	    uc.retsts != SUC_OK)
		return -1;
	return (long)uc.datalen_used;
}
