// The software adapter of the peripheral-driver tests.

#include "tests/dev/scsipi/tscsi_env.h"
#include "tests/kern/disk/disk_env.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/scsiconf.h"

// Runs SCSI commands against a function the test supplies, and attaches a driver to the single
// target by calling its match and attach directly. Commands reach request, which asks
// tscsi_command and completes the transfer before returning. A negative answer becomes a CHECK
// CONDITION whose details wait in tscsi_key, tscsi_asc and tscsi_ascq, so a model sets those
// before it returns -1.
int (*tscsi_command)(struct scsipi_xfer *);
uint8_t tscsi_key, tscsi_asc, tscsi_ascq;

namespace {

struct scsipi_adapter adapter;
struct scsipi_channel chan;
struct scsipi_periph *periph;
uint8_t inqbuf[SCSIPI_INQBUF_LEN];

void
request(struct scsipi_channel *, enum scsipi_adapter_req req, void *arg)
{
	if (req != SCSIPI_REQ_RUN)
		return;
	auto *xs = (struct scsipi_xfer *)arg;
	// REQUEST SENSE never reaches the model: fixed-format sense is built here from the three
	// globals, with 10 additional bytes after the first 8.
	if (xs->xs_cdb[0] == 0x03) {
		memset(xs->xs_databuf, 0, (size_t)xs->xs_buflen);
		xs->xs_databuf[0] = 0x70;
		xs->xs_databuf[2] = tscsi_key;
		xs->xs_databuf[7] = 10;
		xs->xs_databuf[12] = tscsi_asc;
		xs->xs_databuf[13] = tscsi_ascq;
		xs->xs_leftover = 0;
		xs->xs_result = XS_R_OK;
		scsipi_done(xs);
		return;
	}
	int n = tscsi_command(xs);
	if (n < 0) {
		xs->xs_result = XS_R_TARGET_BUSY;
		xs->xs_status_byte = SCSI_CHECK;
	} else {
		xs->xs_result = XS_R_OK;
		// A 20-byte read answered with 6 leaves 14; for other commands the model's count is
		// ignored and all data counts as taken.
		xs->xs_leftover = (xs->xs_ctl & XS_CTL_IN) ? xs->xs_buflen - n : 0;
	}
	scsipi_done(xs);
}

void minphys(struct buf *) {}

}  // namespace

int
tscsi_reply(struct scsipi_xfer *xs, const void *data, int n)
{
	int m = n < xs->xs_buflen ? n : xs->xs_buflen;
	memcpy(xs->xs_databuf, data, (size_t)(m > 0 ? m : 0));
	return m;
}

struct scsipi_periph *
tscsi_periph(void)
{
	// The bus is built once, so later attachments share this periph and whatever state it has
	// gathered.
	if (periph != nullptr)
		return periph;
	disk_boot(false);
	adapter.hba_nchan = 1;
	adapter.hba_slots = 4;
	adapter.hba_periph_max = 4;
	adapter.hba_request = request;
	adapter.hba_minphys = minphys;
	chan.chn_btype = &scsi_bustype;
	chan.chn_hba = &adapter;
	chan.chn_targets = 8;
	chan.chn_luns = 1;
	chan.chn_own_id = 7;
	chan.chn_opts = CHN_F_SKIP_DELAY;
	chan.chn_label = "tbus0";
	KASSERT(scsipi_channel_init(&chan) == 0);
	// Sleeps a tick at a time until the channel's worker reports itself running.
	while ((chan.chn_opts & CHN_F_WORKER_UP) == 0)
		kpause("twait", false, 1, nullptr);
	periph = scsipi_alloc_periph(KM_SLEEP);
	periph->periph_bus = &chan;
	periph->periph_slots = 4;
	periph->periph_ansi = 2;
	periph->periph_state = PSTATE_REMOVABLE;
	scsipi_insert_periph(&chan, periph);
	return periph;
}

const char *
tscsi_attach(struct cfattach *ca, struct device *self, void *softc, size_t size,
    const char *name, const uint8_t *inq, const char *vendor, const char *product,
    const char *revision, int *prio)
{
	struct scsipi_periph *p = tscsi_periph();
	memset(self, 0, sizeof(*self));
	memset(softc, 0, size);
	KASSERT(ca->ca_devsize <= size);
	snprintf(self->dv_xname, sizeof(self->dv_xname), "%s", name);
	self->dv_flags = DVF_ACTIVE;
	self->dv_private = softc;
	memset(inqbuf, 0, sizeof(inqbuf));
	// Without inquiry data the buffer stays zero, which reads as device type 0, not removable.
	if (inq != nullptr)
		memcpy(inqbuf, inq, sizeof(inqbuf));
	struct scsipi_attach_info sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_periph = p;
	sa.sa_inqbuf = inqbuf;
	sa.sa_inqpat = {(uint8_t)(inqbuf[0] & 0x1f), (inqbuf[1] & 0x80) != 0, vendor, product,
		revision};
	(void)console_take();
	*prio = ca->ca_match(nullptr, nullptr, &sa);
	// A driver that declines is not attached, and its softc stays zeroed.
	if (*prio > 0)
		ca->ca_attach(nullptr, self, &sa);
	return console_take();
}
