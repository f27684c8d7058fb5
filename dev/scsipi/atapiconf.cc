// The ATAPI bus: attaches on an ATA channel with packet devices, probes
// drives 0 and 1 through the controller's probe routine and offers each
// device to the peripheral drivers; and the ATAPI bus-type operations
// (packet length, short sense from the error register, address prefix).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/atapiconf.h"
#include "dev/ata/atavar.h"

// Puts a bus on a channel, has the controller probe its drives and pairs each device found with a
// peripheral driver. atapibusattach hands its softc to the controller's probe hook;
// atapi_probe_device takes a softc, a target and a periph, adds quirks, searches for a driver and
// either inserts the periph in the channel or frees it. The channel's periphs are the shared
// state: atapibusdetach walks them to detach the children, and atapibuschilddet removes the periph
// of a child that has gone. The other routines choose packet lengths, print addresses and turn a
// failed transfer into an errno.
const struct periphsw atapi_probe_periphsw = {nullptr, nullptr, nullptr, nullptr};

namespace {

// atapi_probe_device compares these rows with the inquiry data and ORs the bits of the chosen row
// into periph_quirkbits before any driver attaches, so a driver can rely on them from its attach
// routine on.
const struct scsipi_quirk_row atapi_quirk_patterns[] = {
	{{5, 1, "ALPS ELECTRIC CO.,LTD. DC544C", "", "SW03D"}, QUIRK_SKIP_TUR},
	{{5, 1, "CR-2801TE", "", "1.07"}, QUIRK_ERRREG_SENSE},
	{{5, 1, "CREATIVECD3630E", "", "AC101"}, QUIRK_ERRREG_SENSE},
	{{5, 1, "FX320S", "", "q01"}, QUIRK_ERRREG_SENSE},
	{{5, 1, "GCD-R580B", "", "1.00"}, QUIRK_TOC_LITTLE_ENDIAN},
	{{5, 1, "HITACHI CDR-7730", "", "0008a"}, QUIRK_ERRREG_SENSE},
	{{5, 1, "MATSHITA CR-574", "", "1.02"}, QUIRK_SKIP_CAPACITY},
	{{5, 1, "MATSHITA CR-574", "", "1.06"}, QUIRK_SKIP_CAPACITY},
	{{5, 1, "Memorex CRW-2642", "", "1.0g"}, QUIRK_ERRREG_SENSE},
	{{5, 1, "NEC                 CD-ROM DRIVE:273", "", "4.21"}, QUIRK_SKIP_TUR},
	{{5, 1, "SANYO CRD-256P", "", "1.02"}, QUIRK_SKIP_CAPACITY},
	{{5, 1, "SANYO CRD-254P", "", "1.02"}, QUIRK_SKIP_CAPACITY},
	{{5, 1, "SANYO CRD-S54P", "", "1.08"}, QUIRK_SKIP_CAPACITY},
	{{5, 1, "CD-ROM  CDR-S1", "", "1.70"}, QUIRK_SKIP_CAPACITY},
	{{5, 1, "CD-ROM  CDR-N16", "", "1.25"}, QUIRK_SKIP_CAPACITY},
};
// Pins the row count: a row added or removed above has to change this number too, or the build
// stops.
static_assert(sizeof(atapi_quirk_patterns) / sizeof(atapi_quirk_patterns[0]) == 15);

}  // namespace

// ---- bus-type operations ----

void
atapi_scsipi_cmd(struct scsipi_xfer *xs)
{
	xs->xs_cdblen = (xs->xs_owner->periph_caps & CAP_PACKET16) ? 16 : 12;
}

void
atapi_print_addr(struct scsipi_periph *periph)
{
	struct scsipi_channel *chan = periph->periph_bus;
	// During probing no driver is attached, so periph_dev is still null and a fixed word takes the
	// place of the device name.
	printf("%s(%s:%d:%d): ",
	    periph->periph_dev != nullptr ? device_xname(periph->periph_dev) : "probe",
	    device_xname(chan->chn_hba->hba_dev), chan->chn_number, periph->periph_tgt);
}

// Returns 0, an errno, or ERESTART to have the command run again. The driver's psw_error comes
// first and settles the matter unless it answers SCSIPI_EPASSTHROUGH; full sense data then goes to
// scsipi_interpret_sense. What remains is the short sense, decoded here.
int
atapi_interpret_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	if (periph->periph_drvsw != nullptr && periph->periph_drvsw->psw_error != nullptr) {
		int error = periph->periph_drvsw->psw_error(xs);
		if (error != SCSIPI_EPASSTHROUGH)
			return error;
	}
	if (xs->xs_result == XS_R_HAVE_SENSE)
		return scsipi_interpret_sense(xs);

	uint32_t word;
	// The first four sense bytes form one host-order word, with the key in bits 7 to 4. For
	// example 0x64 gives key 6, while 0x04 gives key 0 with the abort bit set.
	memcpy(&word, xs->xs_sensebuf, sizeof(word));
	int key = (int)((word >> 4) & 0xf);
	bool removable = (periph->periph_state & PSTATE_REMOVABLE) != 0;
	const char *msg = nullptr;
	int error;
	switch (key) {
	case 0:
	case 1:
		// For keys 0 and 1, a leftover equal to the whole buffer is cleared, so the transfer
		// counts as complete.
		if (xs->xs_leftover == xs->xs_buflen)
			xs->xs_leftover = 0;
		if (key == 1) {
			msg = "soft error (corrected)";
			error = 0;
			break;
		}
		error = 0;
		if (word & 0x4) {
			msg = "ATA command aborted";
			// A restart here spends one try, and at zero the result becomes EIO, which bounds the
			// repeats.
			if (xs->xs_tries_left > 0) {
				xs->xs_tries_left--;
				error = ERESTART;
			} else
				error = EIO;
		} else if (word & 0x2) {
			msg = "ATA volume overflow";
			error = ENOSPC;
		} else if (word & 0x1) {
			msg = "ATA illegal length indication";
			error = EIO;
		}
		break;
	case 2:
		// Without PSTATE_MEDIA_IN the CD driver fails its queued buffers, and its next first open
		// measures the medium again.
		if (removable)
			periph->periph_state &= ~PSTATE_MEDIA_IN;
		if (xs->xs_ctl & XS_CTL_OK_NOTREADY)
			return 0;
		if (xs->xs_ctl & XS_CTL_QUIET)
			return EIO;
		msg = "not ready";
		error = EIO;
		break;
	case 3:
		msg = "medium error";
		error = EIO;
		break;
	case 4:
		msg = "non-media hardware failure";
		error = EIO;
		break;
	case 5:
		if (xs->xs_ctl & XS_CTL_OK_ILLREQ)
			return 0;
		if (xs->xs_ctl & XS_CTL_QUIET)
			return EIO;
		msg = "illegal request";
		error = EINVAL;
		break;
	case 6:
		if (removable)
			periph->periph_state &= ~PSTATE_MEDIA_IN;
		// A drive with fixed media has no medium to lose, so its unit attention merely restarts
		// the command.
		if ((xs->xs_ctl & XS_CTL_OK_MEDIACHG) || !removable)
			return ERESTART;
		if (xs->xs_ctl & XS_CTL_QUIET)
			return EIO;
		msg = "unit attention";
		error = EIO;
		break;
	case 7:
		msg = "readonly device";
		error = EROFS;
		break;
	case 11:
		msg = "command aborted";
		if (xs->xs_tries_left > 0) {
			xs->xs_tries_left--;
			error = ERESTART;
		} else
			error = EIO;
		break;
	default:
		scsipi_printaddr(periph);
		printf("unknown error code %d\n", (int)word);
		return EIO;
	}
	if (msg != nullptr) {
		scsipi_printaddr(periph);
		printf("%s\n", msg);
	}
	return error;
}

// ---- the bus ----

int
atapibusmatch(device_t, cfdata_t, void *aux)
{
	auto *chan = (struct scsipi_channel *)aux;
	return chan != nullptr && chan->chn_btype != nullptr && chan->chn_btype->bustype_type == 1;
}

void
atapibusattach(device_t parent, device_t self, void *aux)
{
	(void)parent;
	auto *sc = (struct atapibus_softc *)device_private(self);
	auto *chan = (struct scsipi_channel *)aux;
	sc->sc_dev = self;
	sc->sc_channel = chan;
	// One logical unit per drive: the lookups in detach and child detach ask for lun 0 alone.
	chan->chn_luns = 1;
	chan->chn_label = device_xname(self);
	aprint_naive("\n");
	aprint_normal(": %d targets\n", chan->chn_targets);
	(void)scsipi_channel_init(chan);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	// The adapter is held for the probing below, and both ways out of it drop the reference.
	if (scsipi_adapter_addref(chan->chn_hba) != 0)
		return;
	if (chan->chn_hba->hba_atapi_probe != nullptr) {
		for (int target = 0; target < chan->chn_targets; target++)
			chan->chn_hba->hba_atapi_probe(sc, target);
		scsipi_adapter_delref(chan->chn_hba);
		return;
	}
	// Otherwise the channel is the ATA channel's own.
	auto *chp = (struct ata_channel *)((char *)chan - offsetof(struct ata_channel, ch_scsipi_chan));
	// chan is the ch_scsipi_chan member inside an ata_channel, so subtracting the member's offset
	// yields the enclosing structure. That is valid just for a channel whose adapter has no
	// hba_atapi_probe, hence the return above.
	struct atac *atac = chp->ch_ctlr;
	for (int drive = 0; drive < 2; drive++)
		if (atac != nullptr && atac->ac_atapi_probe_device != nullptr)
			atac->ac_atapi_probe_device(sc, drive);
	scsipi_adapter_delref(chan->chn_hba);
}

int
atapibusdetach(device_t self, int flags)
{
	auto *sc = (struct atapibus_softc *)device_private(self);
	struct scsipi_channel *chan = sc->sc_channel;
	scsipi_channel_shutdown(chan);
	int first = 0;
	for (int t = 0; t < chan->chn_targets; t++) {
		// Detaching a child can lead to atapibuschilddet, which frees the periph, so each target
		// is looked up afresh and p is not used after config_detach.
		struct scsipi_periph *p = scsipi_lookup_periph(chan, t, 0);
		if (p == nullptr || p->periph_dev == nullptr)
			continue;
		int error = config_detach(p->periph_dev, flags);
		// A child that refuses does not stop the walk; the first error is kept as the result.
		if (error != 0 && first == 0)
			first = error;
	}
	return first;
}

void
atapibuschilddet(device_t self, device_t child)
{
	auto *sc = (struct atapibus_softc *)device_private(self);
	struct scsipi_channel *chan = sc->sc_channel;
	for (int t = 0; t < chan->chn_targets; t++) {
		struct scsipi_periph *p = scsipi_lookup_periph(chan, t, 0);
		if (p != nullptr && p->periph_dev == child) {
			scsipi_remove_periph(chan, p);
			scsipi_free_periph(p);
			return;
		}
	}
}

int
atapibussubmatch(device_t parent, cfdata_t cf, const int *, void *aux)
{
	auto *sa = (struct scsipi_attach_info *)aux;
	// A locator of -1, or none, matches either drive; a configured number must equal the target.
	int loc = cf->cf_loc != nullptr ? cf->cf_loc[0] : -1;
	if (loc != -1 && loc != sa->sa_periph->periph_tgt)
		return 0;
	return config_match(parent, cf, aux);
}

// The print routine of an ATAPI bus offered by an ATA channel or an adapter.
int
atapiprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("atapibus at %s", pnp);
	return UNCONF;
}

int
atapibusprint(void *aux, const char *pnp)
{
	auto *sa = (struct scsipi_attach_info *)aux;
	if (pnp != nullptr)
		printf("%s", pnp);
	printf(" drive %d: <%s, %s, %s> %s %s", sa->sa_periph->periph_tgt,
	    sa->sa_inqpat.sm_vendor, sa->sa_inqpat.sm_product, sa->sa_inqpat.sm_revision,
	    scsipi_dtype(sa->sa_inqpat.sm_type), sa->sa_inqpat.sm_removable ? "removable" : "fixed");
	return 1;
}

device_t
atapi_probe_device(struct atapibus_softc *sc, int target, struct scsipi_periph *periph,
    struct scsipi_attach_info *sa)
{
	struct scsipi_channel *chan = sc->sc_channel;
	int prio;
	auto *row = (const struct scsipi_quirk_row *)scsipi_inqmatch(&sa->sa_inqpat,
	    atapi_quirk_patterns, sizeof(atapi_quirk_patterns) / sizeof(atapi_quirk_patterns[0]),
	    sizeof(atapi_quirk_patterns[0]), &prio);
	if (row != nullptr)
		periph->periph_quirkbits |= row->qr_quirks;
	int locs[1] = {target};
	cfdata_t cf = config_search_loc(atapibussubmatch, sc->sc_dev, "atapibus", locs, sa);
	if (cf != nullptr) {
		// The periph enters the channel before the driver attaches, so lookups by target find it
		// from then on. With no matching driver it is freed below, and the caller must not use it
		// again.
		scsipi_insert_periph(chan, periph);
		return config_attach_loc(sc->sc_dev, cf, locs, sa, atapibusprint);
	}
	atapibusprint(sa, device_xname(sc->sc_dev));
	printf(" not configured\n");
	scsipi_free_periph(periph);
	return nullptr;
}

struct cfattach atapibus_ca = {"atapibus", {}, sizeof(struct atapibus_softc), 0x82,
	atapibusmatch, atapibusattach, atapibusdetach, nullptr, nullptr, atapibuschilddet};
