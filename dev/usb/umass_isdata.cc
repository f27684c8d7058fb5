// The ISD-200 bridge's upper half: the mass-storage device as an ATA
// channel with one drive, whose block requests and IDENTIFY go to the
// wire protocol as the bridge's 16-byte ATA command blocks.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/disklabel.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/umassvar.h"
#include "dev/usb/umass_isdata.h"
#include "dev/ata/atavar.h"

namespace {

// The register-select value goes into byte 3 of the command block. Block reads and writes pass
// ISD_REGSEL_ALL because the count and address bytes matter to them; IDENTIFY passes
// ISD_REGSEL_CMD and leaves those bytes zero.
constexpr uint8_t ISD_REGSEL_ALL = 0xfc, ISD_REGSEL_CMD = 0x80;
constexpr uint8_t WDCC_READ = 0x20, WDCC_WRITE = 0x30, WDCC_IDENTIFY = 0xec;
constexpr int UISDATA_TIMEOUT_MS = 10000, UISDATA_SECSIZE = 512;

// Valid only between umass_isdata_attach, which sets sc->bus, and umass_isdata_detach, which
// clears it.
struct uisdata_softc *
isdata_of(struct umass_softc *sc)
{
	return (struct uisdata_softc *)sc->bus;
}

// The drive record is the bridge record's own.
struct umass_softc *
umass_of(struct ata_drive *drv)
{
	// Steps back from the embedded sc_drv to the record around it, so drv must be the sc_drv of a
	// uisdata_softc. A drive record allocated on its own would give a wild pointer here.
	return ((struct uisdata_softc *)((char *)drv - __builtin_offsetof(struct uisdata_softc,
	    sc_drv)))->sc_umass;
}

// The bridge's command block: its signature, which registers to load,
// then the task file.
void
isd_block(struct uisdata_softc *scbus, uint8_t regsel, uint8_t count, uint8_t sector,
    uint16_t cyl, uint8_t head, uint8_t command)
{
	// There is one command buffer per bridge, so building a block overwrites the last one.
	// Clearing it first keeps the bytes not set below at zero. The two signature bytes come from
	// the configuration read at attach, which must have succeeded before any command is built.
	uint8_t *c = scbus->sc_ata_cmd;
	memset(c, 0, sizeof(scbus->sc_ata_cmd));
	c[0] = scbus->sc_isd_config[4];
	c[1] = scbus->sc_isd_config[5];
	c[2] = 0;
	c[3] = regsel;
	c[4] = 1;
	c[7] = count;
	c[8] = sector;
	// The cylinder goes low byte first: 0x2345 becomes 0x45 in byte 9 and 0x23 in byte 10.
	c[9] = (uint8_t)cyl;
	c[10] = (uint8_t)(cyl >> 8);
	c[11] = head;
	c[12] = command;
}

// Declared ahead because uisdata_bio1 and its completion call each other: the completion starts
// the next piece of a long request.
void uisdata_bio_cb(struct umass_softc *, void *, int, int);

// Puts one piece of the request on the wire, starting at start_block and sc_skip bytes into the
// buffer. The completion advances both and calls back in here until byte_count runs out, so this
// must not reset sc_skip.
int
uisdata_bio1(struct ata_drive *drv, struct ata_bio *ata_bio)
{
	struct umass_softc *sc = umass_of(drv);
	struct uisdata_softc *scbus = isdata_of(sc);
	if (ata_bio->flags & ATA_BUSY_WAIT) {
		printf("%s: ATA_NOSLEEP not supported\n", "uisdata_bio1");
		ata_bio->result = ATABIO_TIMEOUT;
		ata_bio->flags |= ATA_FINISHED;
		return ATACMD_DONE;
	}
	// The record tracks a single request. A second one is turned away with ATACMD_RETRY, and its
	// flags and result stay untouched.
	if (scbus->sc_ata_bio != nullptr) {
		printf("%s: multiple uisdata_bio\n", "uisdata_bio1");
		return ATACMD_RETRY;
	}
	scbus->sc_ata_bio = ata_bio;
	const uint64_t blkno = (uint64_t)ata_bio->start_block;
	uint8_t head, sector;
	uint16_t cyl;
	if (ata_bio->flags & ATA_LBA28) {
		// A 28-bit block number is spread over the task file, with 0x40 marking the head byte as
		// LBA. Block 0x1234567 gives sector 0x67, cylinder 0x2345 and head 0x41.
		sector = (uint8_t)(blkno & 0xff);
		cyl = (uint16_t)((blkno >> 8) & 0xffff);
		head = (uint8_t)(((blkno >> 24) & 0x0f) | 0x40);
	} else {
		const struct disklabel *lp = ata_bio->label;
		// Without a label, or with a zero in it, the divisors fall back to 1, which avoids a
		// division by zero.
		const uint64_t nsec = lp != nullptr && lp->d_nsectors ? lp->d_nsectors : 1;
		const uint64_t ntrk = lp != nullptr && lp->d_ntracks ? lp->d_ntracks : 1;
		// Sectors count from 1, heads and cylinders from 0. With 63 sectors and 16 tracks, block
		// 2000 is sector 48 (2000 % 63 + 1), and t is 31, giving head 15 and cylinder 1.
		sector = (uint8_t)(blkno % nsec + 1);
		const uint64_t t = blkno / nsec;
		head = (uint8_t)(t % ntrk);
		cyl = (uint16_t)(t / ntrk);
	}
	// A piece is capped at multi_count blocks, with a multi_count below 1 taken as 1. A request of
	// 8192 bytes with multi_count 8 goes out as two pieces of 8 blocks; with ATA_SINGLE it takes
	// sixteen of one block.
	int nblks;
	if (ata_bio->flags & ATA_SINGLE)
		nblks = 1;
	else
		nblks = MIN(ata_bio->byte_count / UISDATA_SECSIZE, MAX(ata_bio->multi_count, 1));
	const int nbytes = nblks * UISDATA_SECSIZE;
	// Kept in the record because the completion needs the size of the piece to advance the
	// request.
	scbus->sc_nblks = nblks;
	scbus->sc_nbytes = nbytes;
	const bool reading = (ata_bio->flags & ATA_READING) != 0;
	isd_block(scbus, ISD_REGSEL_ALL, (uint8_t)nblks, sector, cyl, head,
	    reading ? WDCC_READ : WDCC_WRITE);
	const int dir = nbytes == 0 ? DIR_NONE : reading ? DIR_IN : DIR_OUT;
	const bool polled = (ata_bio->flags & ATA_POLLED) != 0;
	// A polled request runs with the bus polled: each piece ends, and the
	// next starts from its completion, before the first submission returns.
	if (polled && !scbus->sc_polling) {
		// Marks that polling is already on. The later pieces, started from the completion, then
		// skip this branch and leave the switching off to the outermost call.
		scbus->sc_polling = 1;
		usbd_set_polling(sc->sc_udev, 1);
		sc->sc_methods->wire_xfer(sc, drv->drv_unit, scbus->sc_ata_cmd,
		    sizeof(scbus->sc_ata_cmd), (uint8_t *)ata_bio->buffer + scbus->sc_skip, nbytes,
		    dir, UISDATA_TIMEOUT_MS, uisdata_bio_cb, ata_bio);
		usbd_set_polling(sc->sc_udev, 0);
		scbus->sc_polling = 0;
		// Whatever the wire did, the request is over when this returns.
		if (!(ata_bio->flags & ATA_FINISHED)) {
			// Dropping the pending request lets the next one in; otherwise it would be answered
			// with ATACMD_RETRY.
			scbus->sc_ata_bio = nullptr;
			ata_bio->result = ATABIO_TIMEOUT;
			ata_bio->flags |= ATA_FINISHED;
		}
		return ATACMD_DONE;
	}
	sc->sc_methods->wire_xfer(sc, drv->drv_unit, scbus->sc_ata_cmd, sizeof(scbus->sc_ata_cmd),
	    (uint8_t *)ata_bio->buffer + scbus->sc_skip, nbytes, dir, UISDATA_TIMEOUT_MS,
	    uisdata_bio_cb, ata_bio);
	if (polled)
		return ATACMD_DONE;
	// The completion may have run inside wire_xfer. ATA_FINISHED tells the two cases apart, so the
	// caller waits only for a request still on the wire.
	return (ata_bio->flags & ATA_FINISHED) ? ATACMD_DONE : ATACMD_PENDING;
}

// Accounts for the piece just ended, then either starts the next one or finishes the request. A
// failure or a nonzero residue ends it early.
void
uisdata_bio_cb(struct umass_softc *sc, void *priv, int residue, int status)
{
	struct uisdata_softc *scbus = isdata_of(sc);
	struct ata_bio *ata_bio = (struct ata_bio *)priv;
	const int s = splbio();
	// Must be cleared before uisdata_bio1 is called again below, which would otherwise see a
	// pending request and refuse the next piece.
	scbus->sc_ata_bio = nullptr;
	ata_bio->result = status != STATUS_CMD_OK ? ATABIO_FAULT : ATABIO_OK;
	ata_bio->blocks_done += scbus->sc_nblks;
	ata_bio->start_block += scbus->sc_nblks;
	ata_bio->byte_count -= scbus->sc_nbytes;
	scbus->sc_skip += scbus->sc_nbytes;
	if (residue != 0) {
		// The whole piece was subtracted above, so the bytes that did not move are added back.
		ata_bio->byte_count += residue;
	} else if (ata_bio->byte_count > 0 && ata_bio->result == ATABIO_OK) {
		// The next piece.
		(void)uisdata_bio1(&scbus->sc_drv, ata_bio);
		splx(s);
		return;
	}
	ata_bio->flags |= ATA_FINISHED;
	// A polled caller gets its answer from the return of uisdata_bio, so drv_complete is called
	// only for the others, and only once the drive's driver has filled in both fields.
	if (!(ata_bio->flags & ATA_POLLED) && scbus->sc_drv.drv_complete != nullptr &&
	    scbus->sc_drv.drv_softc != nullptr)
		scbus->sc_drv.drv_complete(scbus->sc_drv.drv_softc);
	splx(s);
}

int
uisdata_bio(struct ata_drive *drv, struct ata_bio *ata_bio)
{
	struct uisdata_softc *scbus = isdata_of(umass_of(drv));
	// Reset here and not in uisdata_bio1, since that also starts the later pieces, which must
	// carry on where the last one stopped.
	scbus->sc_skip = 0;
	return uisdata_bio1(drv, ata_bio);
}

// Both resets are empty: they send nothing to the bridge and leave the pending request alone.
void
uisdata_reset_drive(struct ata_drive *, int)
{
}

void
uisdata_reset_channel(struct ata_channel *, int)
{
}

void
uisdata_exec_cb(struct umass_softc *, void *priv, int, int status)
{
	struct ata_cmdreq *cmd = (struct ata_cmdreq *)priv;
	// The fault is recorded before ATREQ_DONE, so a waiter that sees the command done also sees
	// its verdict.
	if (status != STATUS_CMD_OK)
		cmd->rq_flags |= ATREQ_FAULT;
	cmd->rq_flags |= ATREQ_DONE;
	if (cmd->rq_flags & (ATREQ_READ | ATREQ_WRITE))
		cmd->rq_flags |= ATREQ_XFERRED;
	if (cmd->rq_flags & (ATREQ_POLL | ATREQ_SLEEP))
		wakeup(cmd);
}

// Runs IDENTIFY, the one command accepted here. ATACMD_DONE is returned for refused commands too,
// so callers must look at rq_flags for the outcome.
int
uisdata_exec_command(struct ata_drive *drv, struct ata_cmdreq *cmd)
{
	struct umass_softc *sc = umass_of(drv);
	struct uisdata_softc *scbus = isdata_of(sc);
	if (cmd->length > UMASS_MAX_TRANSFER_SIZE) {
		printf("uisdata_exec_command: large datalen %d\n", cmd->length);
		cmd->rq_flags |= ATREQ_ERROR;
		return ATACMD_DONE;
	}
	if (cmd->command != WDCC_IDENTIFY) {
		printf("uisdata_exec_command: bad command 0x%02x\n", cmd->command);
		cmd->rq_flags |= ATREQ_ERROR;
		return ATACMD_DONE;
	}
	isd_block(scbus, ISD_REGSEL_CMD, 0, 0, 0, 0, WDCC_IDENTIFY);
	int dir = DIR_NONE;
	if (cmd->length > 0)
		dir = (cmd->rq_flags & ATREQ_READ) ? DIR_IN : DIR_OUT;
	// Held from submission through the test of ATREQ_DONE. Otherwise the completion could fire
	// between the test and tsleep, and its wakeup would be lost, as the sleep has no timeout.
	const int s = splbio();
	sc->sc_methods->wire_xfer(sc, drv->drv_unit, scbus->sc_ata_cmd, sizeof(scbus->sc_ata_cmd),
	    cmd->rq_data, cmd->length, dir, (uint32_t)cmd->timeout_ms, uisdata_exec_cb, cmd);
	// The completion may have come already; sleep only while it has not.
	if (cmd->rq_flags & (ATREQ_POLL | ATREQ_SLEEP))
		while (!(cmd->rq_flags & ATREQ_DONE))
			(void)tsleep(cmd, 22, "uisdataex", 0);
	splx(s);
	return ATACMD_DONE;
}

// Fetches the 512 bytes of IDENTIFY data into prms, which must have room for all of them. The
// request lives on this stack frame, so flags must include ATREQ_POLL or ATREQ_SLEEP to make
// uisdata_exec_command wait for the completion.
int
uisdata_get_params(struct ata_drive *drv, uint8_t flags, void *prms)
{
	static uint8_t tb[UISDATA_SECSIZE];
	struct ata_cmdreq cmd;
	memset(&cmd, 0, sizeof(cmd));
	memset(tb, 0, sizeof(tb));
	cmd.command = WDCC_IDENTIFY;
	cmd.rq_flags = (uint16_t)(ATREQ_READ | flags);
	cmd.timeout_ms = 1000;
	cmd.rq_data = tb;
	cmd.length = UISDATA_SECSIZE;
	if (uisdata_exec_command(drv, &cmd) != ATACMD_DONE || !(cmd.rq_flags & ATREQ_DONE))
		return ATAPARAM_RETRY;
	if (cmd.rq_flags & (ATREQ_ERROR | ATREQ_TIMEOUT | ATREQ_FAULT))
		return ATAPARAM_ERROR;
	memcpy(prms, tb, sizeof(tb));
	uint8_t *p = (uint8_t *)prms;
	const uint16_t config = (uint16_t)(p[0] | p[1] << 8);
	// The model (words 27-46), serial (10-19) and firmware (23-26) strings
	// come byte-swapped, except from two ATAPI makers.
	const bool atapi = (config & 0xc000) == 0x8000;
	const uint8_t *model = p + 54;
	if (!(atapi && ((model[0] == 'N' && model[1] == 'E') || (model[0] == 'F' &&
	    model[1] == 'X')))) {
		// Byte offsets and lengths, twice the word numbers: the model at word 27 starts at byte 54
		// and runs for 20 words, or 40 bytes. The lengths are even, as the loop swaps pairs,
		// turning "DW" into "WD".
		static const struct {
			int off, len;
		} fields[] = {{54, 40}, {20, 20}, {46, 8}};
		for (const auto &f : fields)
			for (int i = 0; i < f.len; i += 2) {
				const uint8_t t = p[f.off + i];
				p[f.off + i] = p[f.off + i + 1];
				p[f.off + i + 1] = t;
			}
	}
	return ATAPARAM_OK;
}

int
uisdata_addref(struct ata_drive *)
{
	return 0;
}

void
uisdata_delref(struct ata_drive *)
{
}

// Ends the pending request, if there is one, with ATABIO_NO_DEVICE. It is unhooked before
// drv_complete runs, so the callback finds the bridge free.
void
uisdata_kill_pending(struct ata_drive *drv)
{
	struct uisdata_softc *scbus = isdata_of(umass_of(drv));
	struct ata_bio *bio = scbus->sc_ata_bio;
	if (bio == nullptr)
		return;
	scbus->sc_ata_bio = nullptr;
	bio->flags |= ATA_FINISHED;
	bio->result = ATABIO_NO_DEVICE;
	bio->reg_error = 4;
	if (drv->drv_complete != nullptr && drv->drv_softc != nullptr)
		drv->drv_complete(drv->drv_softc);
}

const struct ata_bustype uisdata_bustype = {
	ATABUS_TYPE_ATA, uisdata_bio, uisdata_reset_drive, uisdata_reset_channel,
	uisdata_exec_command, uisdata_get_params, uisdata_addref, uisdata_delref,
	uisdata_kill_pending,
};

// Autoconfiguration passes the parent's name in pnp only when no driver took the child. The return
// value of 1 is UNCONF, which adds the "not configured" text.
int
uwdprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		printf("wd at %s", pnp);
	return 1;
}

} // namespace

int
umass_isdata_attach(struct umass_softc *sc)
{
	struct uisdata_softc *scbus =
	    (struct uisdata_softc *)malloc(sizeof(*scbus), M_DEVBUF, M_WAITOK | M_ZERO);
	// Set before the child is looked for, because the drive's methods find the record through
	// sc->bus and may be called while the child attaches.
	sc->bus = scbus;
	scbus->sc_umass = sc;
	struct usb_device_request req;
	req.bmRequestType = 0xc0;	// vendor request, device to host
	req.bRequest = 2;
	USETW(req.wValue, 0);
	USETW(req.wIndex, 2);
	USETW(req.wLength, sizeof(scbus->sc_isd_config));
	if (usbd_do_request(sc->sc_udev, &req, scbus->sc_isd_config) != NORMAL_COMPLETION)
		return EIO;
	scbus->sc_drv.drv_unit = 0;
	scbus->sc_drv.drv_flags = DRV_ATA;
	struct ata_hl_args aa;
	memset(&aa, 0, sizeof(aa));
	aa.aha_bustype = &uisdata_bustype;
	aa.aha_channel = 0;
	// One opening matches the single command buffer and the single sc_ata_bio slot.
	aa.aha_openings = 1;
	aa.aha_drive = &scbus->sc_drv;
	// Holds a reference while the child attaches. If the count falls below zero on release,
	// whoever sleeps on it is woken.
	sc->sc_refcnt++;
	scbus->sc_child = config_found_ia(sc->sc_dev, "ata_hl", &aa, uwdprint);
	if (--sc->sc_refcnt < 0)
		wakeup(&sc->sc_refcnt);
	return 0;
}

int
umass_isdata_detach(struct umass_softc *sc, int flags)
{
	struct uisdata_softc *scbus = isdata_of(sc);
	if (scbus->sc_child != nullptr) {
		// The child goes first, since it was given the address of sc_drv inside this record. If it
		// refuses, the record stays whole and in use.
		const int error = config_detach(scbus->sc_child, flags);
		if (error != 0)
			return error;
		scbus->sc_child = nullptr;
	}
	free(scbus, M_DEVBUF);
	sc->bus = nullptr;
	return 0;
}
