// The mass-storage driver as a one-channel host adapter: SCSI, RBC, ATAPI
// and UFI commands go to the wire protocol, its verdicts come back as the
// midlayer's completion codes, with one automatic REQUEST SENSE after a
// failed command.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "kern/kern_physio.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/umassvar.h"
#include "dev/usb/umass_scsipi.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/scsiconf.h"
#include "dev/scsipi/atapiconf.h"
#include "sys/kmem.h"
#include "dev/scsipi/sdvar.h"

namespace {

// UMASS_SCSIID_DEVICE serves as the channel's target count, not as an address: of targets 0 and 1,
// the host takes 1, which leaves 0 for the device.
constexpr int UMASS_SCSIID_HOST = 1, UMASS_SCSIID_DEVICE = 2, UMASS_ATAPI_DRIVE = 0;

// Common end of every command. The callers return straight after it without touching xs, which is
// the midlayer's again.
void
umass_scsipi_done(struct scsipi_xfer *xs, int result)
{
	xs->xs_result = result;
	int s = splbio();
	scsipi_done(xs);
	splx(s);
}

// Ends a command whose REQUEST SENSE has run. It never asks for sense again, so a device that
// fails this too cannot cause a loop.
void
umass_scsipi_sense_cb(struct umass_softc *sc, void *priv, int residue, int status)
{
	struct scsipi_xfer *xs = (struct scsipi_xfer *)priv;
	sc->sc_sense = 0;
	int result;
	if (status == STATUS_CMD_FAILED || status == STATUS_WIRE_FAILED)
		result = XS_R_DRVFAIL;
	else
		result = residue == 0 || residue == 14 ? XS_R_HAVE_SENSE : XS_R_ERRREG;
	umass_scsipi_done(xs, result);
}

// Completion of a command that was not polled. A failed or unknown status does not finish xs here:
// it sends REQUEST SENSE, and umass_scsipi_sense_cb finishes it.
void
umass_scsipi_cb(struct umass_softc *sc, void *priv, int residue, int status)
{
	struct umass_scsipi_rec *rec = (struct umass_scsipi_rec *)sc->bus;
	struct scsipi_xfer *xs = (struct scsipi_xfer *)priv;
	struct scsipi_periph *periph = xs->xs_owner;
	// Stored before the verdict, so a short transfer that ended with STATUS_CMD_OK still reports
	// how much is missing.
	xs->xs_leftover = residue;
	int result;
	switch (status) {
	case STATUS_CMD_OK:
		result = XS_R_OK;
		break;
	case STATUS_CMD_UNKNOWN:
	case STATUS_CMD_FAILED: {
		sc->sc_sense = 1;
		// The sense command sits in the record and not on the stack, as it must outlive this
		// function while the wire works on it.
		memset(rec->sc_sense_cmd, 0, sizeof(rec->sc_sense_cmd));
		// Devices below version 5 are asked for 18 bytes, later ones for 32. The length goes into
		// byte 4 of the command and is also the transfer length, and the two must agree.
		const int len = periph->periph_ansi < 5 ? 18 : 32;
		rec->sc_sense_cmd[0] = 0x03;
		// The unit number goes in the top three bits: unit 2 gives 0x40.
		rec->sc_sense_cmd[1] = (uint8_t)(periph->periph_lunno << 5);
		rec->sc_sense_cmd[4] = (uint8_t)len;
		// UFI and ATAPI take 12-byte command blocks, so the 6-byte command is sent with zero
		// padding from the memset above.
		const int cmdlen = sc->sc_cmd == UMASS_CPROTO_UFI || sc->sc_cmd == UMASS_CPROTO_ATAPI
		    ? 12 : 6;
		memset(xs->xs_sensebuf, 0, sizeof(xs->xs_sensebuf));
		sc->sc_methods->wire_xfer(sc, periph->periph_lunno, rec->sc_sense_cmd, cmdlen,
		    xs->xs_sensebuf, len, DIR_IN, (uint32_t)xs->xs_time_ms, umass_scsipi_sense_cb, xs);
		return;
	}
	case STATUS_WIRE_FAILED:
		result = XS_R_BUS_RESET;
		break;
	default:
		panic("%s: Unknown status %d in umass_scsipi_cb", device_xname(sc->sc_dev), status);
	}
	umass_scsipi_done(xs, result);
}

// The polled path's completion: the verdict is kept, nothing is called.
void
umass_scsipi_sync_cb(struct umass_softc *sc, void *, int residue, int status)
{
	struct umass_scsipi_rec *rec = (struct umass_scsipi_rec *)sc->bus;
	rec->sc_sync_residue = residue;
	rec->sc_sync_status = status == STATUS_CMD_OK ? NORMAL_COMPLETION : IOERROR;
	rec->sc_sync_done = 1;
}

// Only SCSIPI_REQ_RUN does any work. Each accepted command is finished once, through
// umass_scsipi_cb or, when polled, at the end of this function.
void
umass_scsipi_request(struct scsipi_channel *chan, enum scsipi_adapter_req req, void *arg)
{
	if (req != SCSIPI_REQ_RUN)
		return;
	struct scsipi_adapter *adapt = chan->chn_hba;
	struct umass_softc *sc = (struct umass_softc *)device_private(adapt->hba_dev);
	struct umass_scsipi_rec *rec = (struct umass_scsipi_rec *)sc->bus;
	struct scsipi_xfer *xs = (struct scsipi_xfer *)arg;
	struct scsipi_periph *periph = xs->xs_owner;
	if (sc->sc_dying) {
		umass_scsipi_done(xs, XS_R_DRVFAIL);
		return;
	}
	// umass_scsipi_minphys keeps buffer I/O within this limit; a command that comes by another way
	// and exceeds it is refused before it reaches the wire.
	if (xs->xs_buflen > UMASS_MAX_TRANSFER_SIZE) {
		printf("umass_cmd: large datalen, %d\n", xs->xs_buflen);
		umass_scsipi_done(xs, XS_R_DRVFAIL);
		return;
	}
	int dir = DIR_NONE;
	if (xs->xs_buflen > 0)
		dir = (xs->xs_ctl & XS_CTL_IN) ? DIR_IN : (xs->xs_ctl & XS_CTL_OUT) ? DIR_OUT : DIR_NONE;
	// Command blocks longer than 16 bytes are cut to 16.
	int cmdlen = xs->xs_cdblen > 16 ? 16 : xs->xs_cdblen;
	if (!(xs->xs_ctl & XS_CTL_POLLED)) {
		sc->sc_methods->wire_xfer(sc, periph->periph_lunno, xs->xs_cdb, cmdlen, xs->xs_databuf,
		    xs->xs_buflen, dir, (uint32_t)xs->xs_time_ms, umass_scsipi_cb, xs);
		return;
	}
	// Polled: the bus is polled while the wire runs, so every transfer
	// of the command ends before its submission returns.
	rec->sc_sync_status = INVAL;
	// Cleared before submission, as umass_scsipi_sync_cb sets it while wire_xfer is still running.
	// If it is still 0 afterwards, no completion came and the command counts as timed out.
	rec->sc_sync_done = 0;
	usbd_set_polling(sc->sc_udev, 1);
	sc->sc_methods->wire_xfer(sc, periph->periph_lunno, xs->xs_cdb, cmdlen, xs->xs_databuf,
	    xs->xs_buflen, dir, (uint32_t)xs->xs_time_ms, umass_scsipi_sync_cb, xs);
	usbd_set_polling(sc->sc_udev, 0);
	if (!rec->sc_sync_done)
		rec->sc_sync_status = TIMEOUT;
	xs->xs_leftover = rec->sc_sync_residue;
	// No REQUEST SENSE is sent on this path: a polled command that fails ends as XS_R_DRVFAIL.
	umass_scsipi_done(xs, rec->sc_sync_status == NORMAL_COMPLETION ? XS_R_OK
	    : rec->sc_sync_status == TIMEOUT ? XS_R_TIMED_OUT : XS_R_DRVFAIL);
}

void
umass_scsipi_minphys(struct buf *bp)
{
#ifdef DIAGNOSTIC
	if (bp->b_bcount <= 0)
		printf("umass_scsipi_minphys count(%d) <= 0\n", (int)bp->b_bcount);
#endif
	// Cuts the request to what umass_scsipi_request accepts, then lets minphys apply the system's
	// own limit.
	if (bp->b_bcount > UMASS_MAX_TRANSFER_SIZE)
		bp->b_bcount = UMASS_MAX_TRANSFER_SIZE;
	minphys(bp);
}

int
umass_scsipi_ioctl(struct scsipi_channel *, u_long, void *, int, struct lwp *)
{
	return ENOTTY;
}

// Supplies a geometry for UFI floppies of two known sizes. Returns 1 when g was filled in and 0
// when it was left alone, which is the answer for other protocols and sizes.
int
umass_scsipi_getgeom(struct scsipi_periph *periph, void *arg, u_long sectors)
{
	struct umass_softc *sc =
	    (struct umass_softc *)device_private(periph->periph_bus->chn_hba->hba_dev);
	struct sd_geometry *g = (struct sd_geometry *)arg;
	if (sc->sc_cmd != UMASS_CPROTO_UFI)
		return 0;
	switch (sectors) {
	case 1440:
		// The three values multiply to the sector count: 2 * 9 * 80 is 1440, and 2 * 18 * 80 below
		// is 2880.
		g->heads = 2;
		g->sectors = 9;
		g->cyls = 80;
		return 1;
	case 2880:
		g->heads = 2;
		g->sectors = 18;
		g->cyls = 80;
		return 1;
	default:
		return 0;
	}
}

// Builds the part of the adapter and channel that SCSI and ATAPI share. The bus type, target count
// and unit count are left to the two attach functions, which must set them before looking for a
// child.
struct umass_scsipi_rec *
umass_scsipi_setup(struct umass_softc *sc)
{
	auto *rec = (struct umass_scsipi_rec *)malloc(sizeof(struct umass_scsipi_rec), M_DEVBUF, M_WAITOK | M_ZERO);
	sc->bus = rec;
	// Has to come before chn_def_quirks is copied below, or the channel's devices would not get
	// this quirk.
	sc->sc_busquirks |= QUIRK_BIG_CMDS_ONLY;
	struct scsipi_adapter *a = &rec->sc_adapter;
	a->hba_dev = sc->sc_dev;
	a->hba_nchan = 1;
	// One command at a time: the record has a single sense command and a single set of sc_sync
	// fields.
	a->hba_slots = 1;
	a->hba_periph_max = 1;
	a->hba_request = umass_scsipi_request;
	a->hba_minphys = umass_scsipi_minphys;
	a->hba_ioctl = umass_scsipi_ioctl;
	a->hba_getgeom = umass_scsipi_getgeom;
	struct scsipi_channel *c = &rec->sc_channel;
	c->chn_hba = a;
	c->chn_number = 0;
	c->chn_opts = CHN_F_OWN_SLOTS | CHN_F_SKIP_DELAY;
	c->chn_slots = 1;
	c->chn_max_per_periph = 1;
	c->chn_def_quirks = (int)sc->sc_busquirks;
	return rec;
}

// ATAPI has its own command, sense and address routines but shares the SCSI routine for killing
// pending requests.
const struct scsipi_bustype umass_atapi_bustype = {SCSIPI_BUSTYPE_ATAPI, atapi_scsipi_cmd,
	atapi_interpret_sense, atapi_print_addr, scsi_kill_pending};

// Declared here because umass_atapi_attach installs it as a hook before its definition.
void umass_atapi_probe_device(struct atapibus_softc *, int);

} // namespace

int
umass_scsi_attach(struct umass_softc *sc)
{
	struct umass_scsipi_rec *rec = umass_scsipi_setup(sc);
	rec->sc_channel.chn_btype = &scsi_bustype;
	rec->sc_channel.chn_targets = UMASS_SCSIID_DEVICE;
	// maxlun is the highest unit number, not a count: a maxlun of 3 means four units, 0 to 3.
	rec->sc_channel.chn_luns = sc->maxlun + 1;
	rec->sc_channel.chn_own_id = UMASS_SCSIID_HOST;
	// The reference keeps the count raised while the child bus attaches and probes; a count below
	// zero afterwards wakes whoever sleeps on it.
	sc->sc_refcnt++;
	rec->sc_child = config_found_ia(sc->sc_dev, "scsi", &rec->sc_channel, scsiprint);
	if (--sc->sc_refcnt < 0)
		wakeup(&sc->sc_refcnt);
	return 0;
}

int
umass_atapi_attach(struct umass_softc *sc)
{
	struct umass_scsipi_rec *rec = umass_scsipi_setup(sc);
	// The hook must be in place before config_found_ia, because the ATAPI bus probes its targets
	// through it.
	rec->sc_adapter.hba_atapi_probe = umass_atapi_probe_device;
	rec->sc_channel.chn_btype = &umass_atapi_bustype;
	rec->sc_channel.chn_targets = 2;
	rec->sc_channel.chn_luns = 1;
	rec->sc_channel.chn_def_quirks |= (int)sc->sc_busquirks;
	sc->sc_refcnt++;
	rec->sc_child = config_found_ia(sc->sc_dev, "atapi", &rec->sc_channel, atapiprint);
	if (--sc->sc_refcnt < 0)
		wakeup(&sc->sc_refcnt);
	return 0;
}

namespace {

// The ATAPI bus asks for each target; the device is the one at target 0,
// found by its INQUIRY as the wire carries no identify data.
void
umass_atapi_probe_device(struct atapibus_softc *atapi, int target)
{
	struct scsipi_channel *chan = atapi->sc_channel;
	// A target that already has a periph is left alone, so probing again does not create a second
	// one.
	if (target != UMASS_ATAPI_DRIVE || scsipi_lookup_periph(chan, target, 0) != nullptr)
		return;
	struct scsipi_periph *periph = scsipi_alloc_periph(KM_NOSLEEP);
	if (periph == nullptr) {
		aprint_error_dev(atapi->sc_dev, "can't allocate link for drive %d\n", target);
		return;
	}
	// These fields come before the INQUIRY, which travels through umass_scsipi_request and reads
	// the channel and unit number from the periph.
	periph->periph_bus = chan;
	periph->periph_drvsw = &atapi_probe_periphsw;
	periph->periph_tgt = target;
	periph->periph_lunno = 0;
	periph->periph_quirkbits = chan->chn_def_quirks;
	uint8_t inq[SCSIPI_INQBUF_LEN];
	memset(inq, 0, sizeof(inq));
	// Bytes 8 to 35 hold vendor, product and revision (8 + 16 + 4 = 28). Filling them with spaces
	// makes a short reply read as blank names.
	memset(inq + 8, ' ', 28);
	if (scsipi_inquire(periph, inq, XS_CTL_PROBING) != 0) {
		scsipi_free_periph(periph);
		return;
	}
	// Each buffer has one byte more than its field, for the terminating null.
	static char vendor[9], product[17], revision[5];
	scsipi_strvis(vendor, sizeof(vendor), (const char *)inq + 8, 8);
	scsipi_strvis(product, sizeof(product), (const char *)inq + 16, 16);
	scsipi_strvis(revision, sizeof(revision), (const char *)inq + 32, 4);
	periph->periph_devtype = inq[0] & 0x1f;
	// umass_scsipi_cb later picks the sense length from this version.
	periph->periph_ansi = inq[2] & 0x7;
	struct scsipi_attach_info sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_periph = periph;
	sa.sa_inqpat.sm_type = inq[0];
	sa.sa_inqpat.sm_removable = (inq[1] & 0x80) ? 1 : 0;
	if (inq[1] & 0x80)
		periph->periph_state |= PSTATE_REMOVABLE;
	sa.sa_inqpat.sm_vendor = vendor;
	sa.sa_inqpat.sm_product = product;
	sa.sa_inqpat.sm_revision = revision;
	sa.sa_inqbuf = inq;
	sa.sa_ansi = inq[2];
	(void)atapi_probe_device(atapi, target, periph, &sa);
}

} // namespace

// Detaches the child before freeing the record, as the child uses the channel and adapter inside
// it. If the child refuses, its error is returned and nothing is freed.
int
umass_scsipi_detach(struct umass_softc *sc, int flags)
{
	struct umass_scsipi_rec *rec = (struct umass_scsipi_rec *)sc->bus;
	if (rec->sc_child != nullptr) {
		const int error = config_detach(rec->sc_child, flags);
		if (error != 0)
			return error;
		rec->sc_child = nullptr;
	}
	free(rec, M_DEVBUF);
	sc->bus = nullptr;
	return 0;
}

// The record still belongs to this driver; the result is null once umass_scsipi_detach has run.
struct umass_scsipi_rec *
umass_scsipi_rec_of(struct umass_softc *sc)
{
	return (struct umass_scsipi_rec *)sc->bus;
}
