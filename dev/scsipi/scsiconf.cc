// The SCSI bus: attaches to a SCSI adapter's channel, probes its targets
// and LUNs with INQUIRY from the channel's completion thread (one bus at a
// time, in attach order), works out capabilities and quirks and offers each
// device to the peripheral drivers. Its control device rescans, detaches
// and passes adapter commands.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/pmf.h"
#include "sys/timevar.h"
#include "sys/scsiio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/scsiconf.h"

// Takes a bus from attachment to a set of attached devices. scsibusattach queues the channel and
// registers scsibus_config, which waits until its entry heads the queue and then has
// scsi_probe_bus walk the targets and LUNs. For each address scsi_probe_device sends an INQUIRY,
// filters the answer, derives capability and quirk bits and looks for a driver. Rescans and the
// scan ioctl enter at scsi_probe_bus directly and do not use the queue. A periph that found a
// driver stays in the channel's table until scsidevdetached removes and frees it.
extern struct cfdriver scsibus_cd;

// The four bus types share all their handlers and differ only in the number, so a change to one
// handler affects every transport.
const struct scsipi_bustype scsi_bustype = {0x000, scsi_scsipi_cmd, scsipi_interpret_sense,
	scsi_print_addr, scsi_kill_pending};
const struct scsipi_bustype scsi_fc_bustype = {0x100, scsi_scsipi_cmd, scsipi_interpret_sense,
	scsi_print_addr, scsi_kill_pending};
const struct scsipi_bustype scsi_sas_bustype = {0x200, scsi_scsipi_cmd, scsipi_interpret_sense,
	scsi_print_addr, scsi_kill_pending};
const struct scsipi_bustype scsi_usb_bustype = {0x300, scsi_scsipi_cmd, scsipi_interpret_sense,
	scsi_print_addr, scsi_kill_pending};

// A periph has this empty switch while it is being probed, before any driver is known. An
// attaching driver puts its own in place, as chattach does.
const struct periphsw scsi_probe_dev = {nullptr, nullptr, nullptr, nullptr};

namespace {

constexpr int SCSIBUSF_OPEN = 0x1;
constexpr int SCSI_SETTLE_SECONDS = 2;

// Buses waiting for their turn to probe, in attach order.
struct scsi_initq {
	TAILQ_ENTRY(scsi_initq) sq_link;
	// scsibus_config recognises its turn by comparing this pointer with its own channel.
	struct scsipi_channel *sq_chan;
};
TAILQ_HEAD(, scsi_initq) scsi_initq_head = TAILQ_HEAD_INITIALIZER(scsi_initq_head);
kmutex_t scsibus_qlock;		// the init queue; a leaf
// Broadcast whenever an entry leaves the queue; the waiters then check the head again.
kcondvar_t scsibus_qcv;
// Set by the first bus to attach, which also initialises the lock and the condition variable for
// all later ones.
bool scsibus_q_ready;

// A device gets the quirks of the one row that scsipi_inqmatch returns; rows are not combined. A
// more specific row must therefore repeat every bit that its device also needs from a general one.
const struct scsipi_quirk_row scsi_quirk_patterns[] = {
	{{5, 1, "CHINON  ", "CD-ROM CDS-431  ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "CHINON  ", "CD-ROM CDS-435  ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "Chinon  ", "CD-ROM CDS-525  ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "CHINON  ", "CD-ROM CDS-535  ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "DEC     ", "RRD42   (C) DEC ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "DENON   ", "DRD-25X         ", "V"}, QUIRK_LUN0_ONLY},
	{{5, 1, "GENERIC ", "CRD-BP2         ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "HP      ", "C4324/C4325     ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "IMS     ", "CDD521/10       ", "2.06"}, QUIRK_LUN0_ONLY},
	{{5, 1, "MATSHITA", "CD-ROM CR-5XX   ", "1.0b"}, QUIRK_LUN0_ONLY},
	{{5, 1, "MEDAVIS ", "RENO CD-ROMX2A  ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "MEDIAVIS", "CDR-H93MV       ", "1.3"}, QUIRK_LUN0_ONLY},
	{{5, 1, "NEC     ", "CD-ROM DRIVE:502", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "NEC     ", "CD-ROM DRIVE:55 ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "NEC     ", "CD-ROM DRIVE:83 ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "NEC     ", "CD-ROM DRIVE:84 ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "NEC     ", "CD-ROM DRIVE:841", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "OLYMPUS ", "CDS620E         ", "1.1d"},
	    QUIRK_ASYNC_ONLY | QUIRK_LUN0_ONLY | QUIRK_SKIP_CAPACITY},
	{{5, 1, "PIONEER ", "CD-ROM DR-124X  ", "1.01"}, QUIRK_LUN0_ONLY},
	{{5, 1, "PLEXTOR ", "CD-ROM PX-4XCS  ", "1.01"}, QUIRK_ASYNC_ONLY | QUIRK_LUN0_ONLY},
	{{5, 1, "SONY    ", "CD-ROM CDU-541  ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "SONY    ", "CD-ROM CDU-55S  ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "SONY    ", "CD-ROM CDU-561  ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "SONY    ", "CD-ROM CDU-76S", ""},
	    QUIRK_ASYNC_ONLY | QUIRK_NARROW_ONLY | QUIRK_LUN0_ONLY},
	{{5, 1, "SONY    ", "CD-ROM CDU-8003A", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "SONY    ", "CD-ROM CDU-8012 ", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "TEAC    ", "CD-ROM          ", "1.06"}, QUIRK_LUN0_ONLY},
	{{5, 1, "TEAC    ", "CD-ROM CD-56S   ", "1.0B"}, QUIRK_LUN0_ONLY},
	{{5, 1, "TEXEL   ", "CD-ROM          ", "1.06"}, QUIRK_LUN0_ONLY},
	{{5, 1, "TEXEL   ", "CD-ROM DM-XX24 K", "1.09"}, QUIRK_LUN0_ONLY},
	{{5, 1, "TEXEL   ", "CD-ROM DM-XX24 K", "1.10"}, QUIRK_LUN0_ONLY},
	{{5, 1, "TOSHIBA ", "XM-4101TASUNSLCD", ""}, QUIRK_ASYNC_ONLY | QUIRK_LUN0_ONLY},
	{{5, 1, "IBM     ", "CDRM00201     !F", "0724"}, QUIRK_ASYNC_ONLY | QUIRK_LUN0_ONLY},
	{{5, 1, "ShinaKen", "CD-ROM DM-3x1S", "1.04"}, QUIRK_LUN0_ONLY},
	{{5, 1, "JVC     ", "R2626", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "YAMAHA", "CRW8424S", ""}, QUIRK_LUN0_ONLY},
	{{5, 1, "NEC     ", "CD-ROM DRIVE:222", ""}, QUIRK_ASYNC_ONLY | QUIRK_LUN0_ONLY},
	{{0, 0, "MICROP  ", "1588-15MBSUN0669", ""}, 0x1},
	{{0, 0, "MICROP  ", "2217-15MQ1091501", ""}, QUIRK_NO_SYNC_CACHE},
	{{7, 1, "EPSON   ", "OMD-5010        ", "3.08"}, QUIRK_LUN0_ONLY},
	{{0, 0, "ADAPTEC ", "AEC-4412BD", "1.2A"}, 0x40},
	{{0, 0, "ADAPTEC ", "ACB-4000", ""}, 0x1 | QUIRK_ALL_LUNS | 0x40},
	{{0, 0, "DEC     ", "RZ55     (C) DEC", ""}, 0x1},
	{{0, 0, "EMULEX  ", "MD21/S2     ESDI", "A00"}, 0x1 | QUIRK_ALL_LUNS},
	{{0, 0, "MICROP", "1548-15MZ1077801", "HZ2P"}, QUIRK_UNTAGGED},
	{{0, 0, "HP      ", "C372", ""}, QUIRK_UNTAGGED},
	{{0, 0, "IBMRAID ", "0662S", ""}, 0x1},
	{{0, 0, "IBM     ", "0663H", ""}, 0x1},
	{{0, 0, "IBM", "0664", ""}, 0x1},
	{{0, 0, "IBM     ", "DXHS36D", ""}, QUIRK_FORCE_SYNC | QUIRK_FORCE_WIDE16},
	{{0, 0, "IBM     ", "DXHS18Y", ""}, QUIRK_FORCE_SYNC | QUIRK_FORCE_WIDE16},
	{{0, 0, "IBM     ", "H3171-S2", ""}, 0x1 | QUIRK_LUN0_ONLY},
	{{0, 0, "IBM     ", "KZ-C", ""}, 0x1},
	{{0, 0, "", "DFRSS2F", ""}, 0x1},
	{{0, 0, "Initio  ", "", ""}, QUIRK_NO_BIG_MODESENSE},
	{{0, 1, "MPL     ", "MC-DISK-        ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "MAXTOR  ", "XT-3280         ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "MAXTOR  ", "XT-4380S        ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "MAXTOR  ", "MXT-1240S       ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "MAXTOR  ", "XT-4170S        ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "MAXTOR  ", "XT-8760S", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "MAXTOR  ", "LXT-213S        ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "MAXTOR  ", "LXT-213S SUN0207", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "MAXTOR  ", "LXT-200S        ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "MEGADRV ", "EV1000", ""}, 0x40},
	{{0, 0, "MICROP", "1991-27MZ", ""}, QUIRK_UNTAGGED},
	{{0, 0, "MST     ", "SnapLink        ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "NEC     ", "D3847           ", "0307"}, QUIRK_LUN0_ONLY},
	{{0, 0, "QUANTUM ", "ELS85S          ", ""}, 0x1},
	{{0, 0, "QUANTUM ", "LPS525S         ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "QUANTUM ", "P105S 910-10-94x", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "QUANTUM ", "PD1225S         ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "QUANTUM ", "PD210S   SUN0207", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "QUANTUM ", "ATLAS IV 9 WLS", "0A0A"}, QUIRK_IGNORE_CLOCKING},
	{{0, 0, "RODIME  ", "RO3000S         ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "SEAGATE ", "ST125N          ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "SEAGATE ", "ST157N          ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "SEAGATE ", "ST296           ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "SEAGATE ", "ST296N          ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "SEAGATE ", "ST318404LC      ", ""}, QUIRK_LUN0_ONLY},
	{{0, 0, "SEAGATE ", "ST15150N        ", ""}, QUIRK_UNTAGGED},
	{{0, 0, "SEAGATE ", "ST19171", ""}, 0x40},
	{{0, 0, "SEAGATE ", "ST32430N", ""}, QUIRK_FORCE_SYNC},
	{{0, 0, "SEAGATE ", "ST34501FC       ", ""}, 0x40},
	{{0, 0, "SEAGATE ", "SX910800N", ""}, QUIRK_UNTAGGED},
	{{0, 0, "TOSHIBA ", "MK538FB         ", "6027"}, QUIRK_LUN0_ONLY},
	{{0, 0, "MICROP  ", "1924", ""}, QUIRK_FORCE_SYNC},
	{{0, 0, "FUJITSU ", "M2266", ""}, QUIRK_FORCE_SYNC},
	{{0, 0, "FUJITSU ", "M2624S-512      ", ""}, QUIRK_FORCE_SYNC},
	{{0, 0, "SEAGATE ", "SX336704LC", ""}, QUIRK_FORCE_SYNC | QUIRK_FORCE_WIDE16},
	{{0, 0, "SEAGATE ", "SX173404LC", ""}, QUIRK_FORCE_SYNC | QUIRK_FORCE_WIDE16},
	{{0, 1, "IOMEGA", "ZIP 100", "J.03"}, QUIRK_ASYNC_ONLY | QUIRK_LUN0_ONLY},
	{{0, 1, "INSITE", "I325VM", ""}, QUIRK_LUN0_ONLY},
	{{1, 1, "        ", "                ", "    "}, QUIRK_LUN0_ONLY},
	{{1, 1, "EMULEX  ", "MT-02 QIC       ", ""}, QUIRK_LUN0_ONLY},
	{{1, 1, "CALIPER ", "CP150           ", ""}, QUIRK_LUN0_ONLY},
	{{1, 1, "EXABYTE ", "EXB-8200        ", ""}, QUIRK_LUN0_ONLY},
	{{1, 1, "SONY    ", "GY-10C          ", ""}, QUIRK_LUN0_ONLY},
	{{1, 1, "SONY    ", "SDT-2000        ", "2.09"}, QUIRK_LUN0_ONLY},
	{{1, 1, "SONY    ", "SDT-5000        ", "3."}, QUIRK_ASYNC_ONLY | QUIRK_NARROW_ONLY},
	{{1, 1, "SONY    ", "SDT-5200        ", "3."}, QUIRK_LUN0_ONLY},
	{{1, 1, "TANDBERG", " TDC 3600       ", ""}, QUIRK_LUN0_ONLY},
	{{1, 1, "ARCHIVE ", "VIPER 150  21247", ""}, QUIRK_LUN0_ONLY},
	{{1, 1, "ARCHIVE ", "VIPER 1500 21247", "2.2G"}, QUIRK_LUN0_ONLY},
	{{1, 1, "ARCHIVE ", "Python 28454-XXX", ""}, QUIRK_LUN0_ONLY},
	{{1, 1, "WANGTEK ", "5099ES SCSI", ""}, QUIRK_LUN0_ONLY},
	{{1, 1, "WANGTEK ", "5150ES SCSI", ""}, QUIRK_LUN0_ONLY},
	{{1, 1, "WANGTEK ", "SCSI-36", ""}, QUIRK_LUN0_ONLY},
	{{1, 1, "WangDAT ", "Model 1300      ", "02.4"}, QUIRK_ASYNC_ONLY | QUIRK_NARROW_ONLY},
	{{1, 1, "WangDAT ", "Model 2600      ", "01.7"}, QUIRK_ASYNC_ONLY | QUIRK_NARROW_ONLY},
	{{1, 1, "WangDAT ", "Model 3200      ", "02.2"}, QUIRK_ASYNC_ONLY | QUIRK_NARROW_ONLY},
	{{1, 1, "TEAC    ", "MT-2ST/N50      ", ""}, QUIRK_LUN0_ONLY},
	{{6, 0, "RICOH   ", "IS60            ", "1R08"}, QUIRK_LUN0_ONLY},
	{{6, 0, "UMAX    ", "Astra 1200S     ", "V2.9"}, QUIRK_LUN0_ONLY},
	{{6, 0, "UMAX    ", "Astra 1220S     ", ""}, QUIRK_LUN0_ONLY},
	{{6, 0, "UMAX    ", "UMAX S-6E       ", "V2.0"}, QUIRK_LUN0_ONLY},
	{{6, 0, "UMAX    ", "UMAX S-12       ", "V2.1"}, QUIRK_LUN0_ONLY},
	{{6, 0, "ULTIMA  ", "A6000C          ", ""}, QUIRK_LUN0_ONLY},
	{{3, 0, "ESG-SHV", "SCA HSBP M15", ""}, QUIRK_LUN0_ONLY},
	{{3, 0, "SYMBIOS", "", ""}, QUIRK_LUN0_ONLY},
	{{3, 0, "LITRONIC", "PCMCIA          ", ""}, QUIRK_LUN0_ONLY},
	{{8, 1, "SONY    ", "CDL1100         ", ""}, QUIRK_LUN0_ONLY},
	{{13, 0, "SUN     ", "SENA            ", ""}, QUIRK_LUN0_ONLY},
};
// The count has to be changed together with the table, so a row lost or doubled by accident stops
// the build.
static_assert(sizeof(scsi_quirk_patterns) / sizeof(scsi_quirk_patterns[0]) == 123);

struct scsibus_softc *
scsibus_lookup(dev_t dev)
{
	return (struct scsibus_softc *)device_lookup_private(&scsibus_cd, (int)minor(dev));
}

}  // namespace

// ---- bus-type operations ----

void
scsi_scsipi_cmd(struct scsipi_xfer *xs)
{
	// Devices before SCSI-3 take the LUN from the top three bits of command byte 1. LUN 2 turns
	// 0x08 into 0x48; the low five bits keep the command's own options. One-byte commands are left
	// alone because they have no byte 1.
	struct scsipi_periph *periph = xs->xs_owner;
	if (periph->periph_ansi < 3 && xs->xs_cdblen > 1)
		xs->xs_cdb[1] = (uint8_t)((xs->xs_cdb[1] & 0x1f) | (periph->periph_lunno << 5));
}

void
scsi_print_addr(struct scsipi_periph *periph)
{
	struct scsipi_channel *chan = periph->periph_bus;
	// The name is "probe" until a driver has set periph_dev, so messages during the INQUIRY can
	// still be placed by adapter, channel, target and LUN.
	printf("%s(%s:%d:%d:%d): ",
	    periph->periph_dev != nullptr ? device_xname(periph->periph_dev) : "probe",
	    device_xname(chan->chn_hba->hba_dev), chan->chn_number, periph->periph_tgt,
	    periph->periph_lunno);
}

void
scsi_kill_pending(struct scsipi_periph *)
{
}

int
scsi_change_def(struct scsipi_periph *periph, int flags)
{
	// CHANGE DEFINITION moves no data here: the definition asked for is in byte 3, and the call
	// allows 4 retries and 100 seconds.
	uint8_t cmd[10] = {0x40, 0, 0, 3, 0, 0, 0, 0, 0, 0};
	return scsipi_command(periph, cmd, 10, nullptr, 0, 4, 100000, nullptr, flags);
}

// ---- attach ----

int
scsibusmatch(device_t, cfdata_t cf, void *aux)
{
	auto *chan = (struct scsipi_channel *)aux;
	if (scsipi_bustype_kind(chan->chn_btype) != SCSIPI_BUSTYPE_SCSI)
		return 0;
	// A missing locator counts as -1, the wildcard, and matches every channel; any other value
	// must equal the channel number.
	int loc = cf->cf_loc != nullptr ? cf->cf_loc[0] : -1;
	return loc == -1 || loc == chan->chn_number;
}

void
scsibusattach(device_t parent, device_t self, void *aux)
{
	(void)parent;
	auto *sc = (struct scsibus_softc *)device_private(self);
	auto *chan = (struct scsipi_channel *)aux;
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	sc->sc_dev = self;
	sc->sc_channel = chan;
	chan->chn_label = device_xname(self);
	aprint_naive(": SCSI bus\n");
	aprint_normal(": %d target%s, %d lun%s per target\n", chan->chn_targets,
	    chan->chn_targets == 1 ? "" : "s", chan->chn_luns, chan->chn_luns == 1 ? "" : "s");
	// The limit of 256 is applied where the command slots are counted, in the channel if it has
	// its own and otherwise in the adapter. A limit of 1000 becomes 256, one of 64 stays.
	if (chan->chn_opts & CHN_F_OWN_SLOTS) {
		if (chan->chn_max_per_periph > 256)
			chan->chn_max_per_periph = 256;
	} else if (chan->chn_hba->hba_periph_max > 256)
		chan->chn_hba->hba_periph_max = 256;
	// This reference keeps the adapter in use until scsibus_config drops it after the first probe.
	// On failure the bus remains attached, but it is neither queued nor probed.
	if (scsipi_adapter_addref(chan->chn_hba) != 0)
		return;
	if (!scsibus_q_ready) {
		scsibus_q_ready = true;
		mutex_init(&scsibus_qlock, MUTEX_DEFAULT, IPL_NONE);
		cv_init(&scsibus_qcv, "scsinitq");
	}
	// The callback, the queue entry and the pending count must all be in place before
	// scsipi_channel_init, because scsibus_config depends on each of them as soon as the channel
	// can call it.
	chan->chn_start_cb = scsibus_config;
	chan->chn_start_arg = sc;
	auto *q = (struct scsi_initq *)kmem_zalloc(sizeof(struct scsi_initq), KM_SLEEP);
	q->sq_chan = chan;
	mutex_enter(&scsibus_qlock);
	// Inserting at the tail is what makes the probe order, and with it the numbering of devices,
	// follow the order in which the buses attached.
	TAILQ_INSERT_TAIL(&scsi_initq_head, q, sq_link);
	mutex_exit(&scsibus_qlock);
	config_pending_incr();
	if (scsipi_channel_init(chan) != 0)
		aprint_error_dev(self, "failed to init channel\n");
}

void
scsibus_config(struct scsipi_channel *chan, void *arg)
{
	auto *sc = (struct scsibus_softc *)arg;
	// The settle time is spent before waiting for the turn, so several buses can settle at the
	// same time and only the probing itself is serial.
	if ((chan->chn_opts & CHN_F_SKIP_DELAY) == 0) {
		aprint_normal_dev(sc->sc_dev, "waiting %d seconds for devices to settle...\n",
		    SCSI_SETTLE_SECONDS);
		kpause("scsidly", false, SCSI_SETTLE_SECONDS * hz, nullptr);
	}
	mutex_enter(&scsibus_qlock);
	struct scsi_initq *q;
	// Each wake-up checks the head again, because a broadcast reaches every waiting bus and only
	// the one now at the head may go on.
	for (;;) {
		q = TAILQ_FIRST(&scsi_initq_head);
		if (q != nullptr && q->sq_chan == chan)
			break;
		cv_wait(&scsibus_qcv, &scsibus_qlock);
	}
	// The lock is released during the probe, which sleeps on commands. The entry stays at the head
	// meanwhile, and that keeps the other buses waiting.
	mutex_exit(&scsibus_qlock);
	(void)scsi_probe_bus(sc, -1, -1);
	mutex_enter(&scsibus_qlock);
	TAILQ_REMOVE(&scsi_initq_head, q, sq_link);
	// All waiters share one condition variable, so waking just one could pick a bus that is not
	// next and leave the right one asleep.
	cv_broadcast(&scsibus_qcv);
	mutex_exit(&scsibus_qlock);
	kmem_free(q, sizeof(*q));
	// Gives back the reference taken in scsibusattach. The pending count drops last, when the
	// devices of this bus have been attached.
	scsipi_adapter_delref(chan->chn_hba);
	config_pending_decr();
}

namespace {

// Probes one target/LUN; true when the next LUN is worth probing.
bool
scsi_probe_device(struct scsibus_softc *sc, int target, int lun)
{
	struct scsipi_channel *chan = sc->sc_channel;
	// An address that already has a periph is left as it is, and the false result ends the walk
	// over this target's LUNs.
	if (scsipi_lookup_periph(chan, target, lun) != nullptr)
		return false;
	struct scsipi_periph *periph = scsipi_alloc_periph(KM_NOSLEEP);
	if (periph == nullptr) {
#ifdef DIAGNOSTIC
		printf("cannot allocate periph for target %d lun %d\n", target, lun);
#endif
		// A failed allocation says nothing about the target, so the next LUN is still tried.
		return true;
	}
	periph->periph_bus = chan;
	periph->periph_drvsw = &scsi_probe_dev;
	periph->periph_tgt = target;
	periph->periph_lunno = lun;
	// The channel's defaults come first; the bits of a matching table row are added to them
	// further down.
	periph->periph_quirkbits = chan->chn_def_quirks;

	uint8_t inq[SCSIPI_INQBUF_LEN];
	memset(inq, 0, sizeof(inq));
	// Vendor, product and revision take 8 + 16 + 4 = 28 bytes from offset 8. Blanks there make a
	// short reply look like padded empty fields, not like zero bytes.
	memset(inq + 8, ' ', 28);
	memset(inq + 58, ' ', 16);
	if (scsipi_inquire(periph, inq, XS_CTL_QUIET | XS_CTL_PROBING) != 0)
		goto bad;
	{
		// Byte 0 holds the device type in its low five bits and the qualifier in the top three:
		// 0x7f is qualifier 3 with type 0x1f. The extra block exists because C++ forbids the goto
		// above to jump past initialised variables in the same scope.
		periph->periph_devtype = inq[0] & 0x1f;
		if (inq[1] & 0x80)
			periph->periph_state |= PSTATE_REMOVABLE;
		periph->periph_ansi = inq[2] & 0x7;
		int qual = inq[0] >> 5;
		// Qualifiers 1 to 3 mean that no usable device is at this LUN. Higher, vendor-specific
		// values go on.
		if (qual >= 1 && qual <= 3)
			goto bad;

		// The pattern and sa_inqbuf point into inq on this stack frame, so a driver may use them
		// only while it attaches. The text fields have no terminating zero, and readers must go by
		// the lengths 8, 16 and 4.
		struct scsipi_attach_info sa;
		memset(&sa, 0, sizeof(sa));
		sa.sa_periph = periph;
		// The type is the whole byte 0, qualifier included, and sa_ansi below is likewise the
		// whole byte 2. scsibusprint masks the type again for that reason.
		sa.sa_inqpat.sm_type = inq[0];
		sa.sa_inqpat.sm_removable = (inq[1] & 0x80) ? 1 : 0;
		sa.sa_inqpat.sm_vendor = (const char *)inq + 8;
		sa.sa_inqpat.sm_product = (const char *)inq + 16;
		sa.sa_inqpat.sm_revision = (const char *)inq + 32;
		sa.sa_inqbuf = inq;
		sa.sa_ansi = inq[2];

		// The adapter may refuse a device here. The hook is optional, and any nonzero result
		// discards the periph.
		if (chan->chn_hba->hba_accesschk != nullptr &&
		    chan->chn_hba->hba_accesschk(periph, &sa.sa_inqpat) != 0)
			goto bad;
		if (qual == 0 && periph->periph_devtype == 0x1f)
			goto bad;

		int prio;
		auto *row = (const struct scsipi_quirk_row *)scsipi_inqmatch(&sa.sa_inqpat,
		    scsi_quirk_patterns, sizeof(scsi_quirk_patterns) / sizeof(scsi_quirk_patterns[0]),
		    sizeof(scsi_quirk_patterns[0]), &prio);
		int quirks = row != nullptr ? row->qr_quirks : 0;

		int ansi = periph->periph_ansi;
		// Byte 7 is used as a capability mask from SCSI-2 on, and quirks can only take bits away
		// here. With 0x32 a device gets tagging, sync and 16-bit wide; QUIRK_ASYNC_ONLY reduces
		// that to tagging and wide.
		if (ansi >= 2) {
			uint8_t f = inq[7];
			if ((f & 0x02) && !(quirks & QUIRK_UNTAGGED))
				periph->periph_caps |= CAP_TAGGED;
			if (f & 0x08)
				periph->periph_caps |= CAP_LINKED;
			if ((f & 0x10) && !(quirks & QUIRK_ASYNC_ONLY))
				periph->periph_caps |= CAP_SYNC;
			if ((f & 0x20) && !(quirks & QUIRK_NARROW_ONLY))
				periph->periph_caps |= CAP_WIDE16;
			if ((f & 0x40) && !(quirks & QUIRK_NARROW_ONLY))
				periph->periph_caps |= CAP_WIDE32;
			if (f & 0x01)
				periph->periph_caps |= CAP_SOFTRESET;
			if (f & 0x80)
				periph->periph_caps |= CAP_RELATIVE_ADDR;
		}
		if (ansi >= 3) {
			uint8_t f = inq[56];
			if (!(quirks & QUIRK_IGNORE_CLOCKING)) {
				// Bits 2 and 3 of byte 56 give the clocking. Value 1 is double transition only, so
				// the older sync and wide modes are withdrawn; value 3 supports both and only adds
				// CAP_DT. A byte of 0x07 decodes as 1 and also sets CAP_IUS and CAP_QAS.
				switch ((f >> 2) & 3) {
				case 1:
					periph->periph_caps &= ~(CAP_SYNC | CAP_WIDE16 | CAP_WIDE32);
					periph->periph_caps |= CAP_DT;
					break;
				case 3:
					periph->periph_caps |= CAP_DT;
					break;
				}
			}
			if (f & 0x01)
				periph->periph_caps |= CAP_IUS;
			if (f & 0x02)
				periph->periph_caps |= CAP_QAS;
		}
		// The forced modes must come after the clocking switch, which may just have cleared these
		// bits. They apply at any ANSI level, so they also reach devices whose byte 7 was not
		// consulted.
		if (quirks & QUIRK_FORCE_SYNC)
			periph->periph_caps |= CAP_SYNC;
		if (quirks & QUIRK_FORCE_WIDE16)
			periph->periph_caps |= CAP_WIDE16;

		periph->periph_quirkbits |= quirks;
		// A device that reports ANSI level 0 is probed at LUN 0 only, unless its row carries
		// QUIRK_ALL_LUNS.
		if (ansi == 0 && !(quirks & QUIRK_ALL_LUNS))
			periph->periph_quirkbits |= QUIRK_LUN0_ONLY;
		// Taken now because the periph may be freed below, before the function returns.
		bool more = (periph->periph_quirkbits & QUIRK_LUN0_ONLY) == 0;

		// The order is target, then LUN, the same in which scsibusrescan reads its locators.
		int locs[2] = {target, lun};
		cfdata_t cf = config_search_loc(config_stdsubmatch, sc->sc_dev, "scsibus", locs, &sa);
		if (cf != nullptr) {
			// The periph enters the channel's table before the driver attaches, so lookups made
			// during attachment find it. From here on the table holds it, and scsidevdetached
			// frees it.
			scsipi_insert_periph(chan, periph);
			(void)config_attach_loc(sc->sc_dev, cf, locs, &sa, scsibusprint);
		} else {
			// Without a driver the device is only reported and its periph freed. The LUN walk
			// continues, since another LUN may be of a supported type.
			scsibusprint(&sa, device_xname(sc->sc_dev));
			printf(" not configured\n");
			scsipi_free_periph(periph);
		}
		return more;
	}
bad:
	// Every jump here comes before scsipi_insert_periph, so nothing else refers to the periph. The
	// false result ends the walk over the target's LUNs.
	scsipi_free_periph(periph);
	return false;
}

}  // namespace

int
scsi_probe_bus(struct scsibus_softc *sc, int target, int lun)
{
	struct scsipi_channel *chan = sc->sc_channel;
	int tmin, tmax, lmin, lmax;
	// A value of -1 selects the full range, any other a range of one, with the upper end excluded.
	// Target 3 with LUN -1 on a channel of 8 LUNs scans targets 3 up to 4 and LUNs 0 up to 8.
	if (target == -1) {
		tmin = 0;
		tmax = chan->chn_targets;
	} else {
		if (target < 0 || target >= chan->chn_targets)
			return EINVAL;
		tmin = target;
		tmax = target + 1;
	}
	if (lun == -1) {
		lmin = 0;
		lmax = chan->chn_luns;
	} else {
		if (lun < 0 || lun >= chan->chn_luns)
			return EINVAL;
		lmin = lun;
		lmax = lun + 1;
	}
	struct scsipi_adapter *adapt = chan->chn_hba;
	// The adapter is told about the coming scan if it has an ioctl hook. The result is ignored, so
	// one that does not know the request does not stop the scan.
	if (adapt->hba_ioctl != nullptr)
		(void)adapt->hba_ioctl(chan, SCBUS_IOC_PRESCAN, nullptr, 0, curlwp);
	// The reference covers the whole scan and is separate from the one scsibusattach holds during
	// the first probe, because rescans arrive without that one.
	int error = scsipi_adapter_addref(adapt);
	if (error != 0)
		return error;
	for (int t = tmin; t < tmax; t++) {
		// The adapter's own address is skipped. Asking for exactly that target therefore succeeds
		// without probing anything.
		if (t == chan->chn_own_id)
			continue;
		// The first false result ends this target only; the outer loop goes on with the next one.
		for (int l = lmin; l < lmax; l++)
			if (!scsi_probe_device(sc, t, l))
				break;
		// The transfer mode belongs to the target, not to a LUN, so it is set once, after the walk
		// has gathered the capabilities.
		scsipi_set_xfer_mode(chan, t, 1);
	}
	scsipi_adapter_delref(adapt);
	return 0;
}

int
scsibusprint(void *aux, const char *pnp)
{
	auto *sa = (struct scsipi_attach_info *)aux;
	// Each buffer has room for four output characters per input byte and the final zero: 8 * 4 + 1
	// = 33, 16 * 4 + 1 = 65 and 4 * 4 + 1 = 17.
	char vendor[33], product[65], revision[17];
	if (pnp != nullptr)
		printf("%s", pnp);
	scsipi_strvis(vendor, sizeof(vendor), sa->sa_inqpat.sm_vendor, 8);
	scsipi_strvis(product, sizeof(product), sa->sa_inqpat.sm_product, 16);
	scsipi_strvis(revision, sizeof(revision), sa->sa_inqpat.sm_revision, 4);
	printf(" target %d lun %d: <%s, %s, %s> %s %s", sa->sa_periph->periph_tgt,
	    sa->sa_periph->periph_lunno, vendor, product, revision,
	    scsipi_dtype(sa->sa_inqpat.sm_type & 0x1f),
	    sa->sa_inqpat.sm_removable ? "removable" : "fixed");
	return 1;
}

int
scsiprint(void *aux, const char *pnp)
{
	auto *chan = (struct scsipi_channel *)aux;
	if (pnp != nullptr)
		printf("scsibus at %s", pnp);
	// The channel number is printed only where it distinguishes something, so adapters with one
	// channel omit it.
	if (chan->chn_hba->hba_nchan != 1)
		printf(" channel %d", chan->chn_number);
	return 1;
}

int
scsibusdetach(device_t self, int flags)
{
	auto *sc = (struct scsibus_softc *)device_private(self);
	struct scsipi_channel *chan = sc->sc_channel;
	// The devices go first, with -1 for every target and LUN. If one refuses, the bus stays
	// registered and its channel keeps running.
	int error = scsipi_target_detach(chan, -1, -1, flags);
	if (error != 0)
		return error;
	pmf_device_deregister(self);
	for (int t = 0; t < chan->chn_targets; t++) {
		if (t == chan->chn_own_id)
			continue;
		for (int l = 0; l < chan->chn_luns; l++) {
			struct scsipi_periph *p = scsipi_lookup_periph(chan, t, l);
			if (p == nullptr)
				continue;
			struct scsipi_xfer *xs;
			// Transfers still queued are completed as driver failures so that their issuers do not
			// wait forever. The timer is stopped first, or it could fire on a transfer that is
			// already finished. The loop relies on scsipi_done to remove the head or mark it done.
			while ((xs = TAILQ_FIRST(&p->periph_xfers)) != nullptr &&
			    (xs->xs_state & XS_ST_DONE) == 0) {
				callout_stop(&xs->xs_timer);
				xs->xs_result = XS_R_DRVFAIL;
				scsipi_done(xs);
			}
		}
	}
	// The channel is shut down last, after the remaining transfers have been completed through it.
	scsipi_channel_shutdown(chan);
	return 0;
}

void
scsidevdetached(device_t self, device_t child)
{
	auto *sc = (struct scsibus_softc *)device_private(self);
	struct scsipi_channel *chan = sc->sc_channel;
	for (int t = 0; t < chan->chn_targets; t++)
		for (int l = 0; l < chan->chn_luns; l++) {
			// The child is found by its device pointer. It leaves the table before it is freed, so
			// no lookup can return a freed periph, and the function returns at once because p is
			// gone.
			struct scsipi_periph *p = scsipi_lookup_periph(chan, t, l);
			if (p != nullptr && p->periph_dev == child) {
				scsipi_remove_periph(chan, p);
				scsipi_free_periph(p);
				return;
			}
		}
}

int
scsibusrescan(device_t self, const char *, const int *locs)
{
	auto *sc = (struct scsibus_softc *)device_private(self);
	// Locators of -1 pass through as wildcards, so a rescan can cover one LUN, one target or the
	// whole bus.
	return scsi_probe_bus(sc, locs[0], locs[1]);
}

struct cfattach scsibus_ca = {"scsibus", {}, sizeof(struct scsibus_softc), 0x82, scsibusmatch,
	scsibusattach, scsibusdetach, nullptr, scsibusrescan, scsidevdetached};

// ---- control device ----

int
scsibusopen(dev_t dev, int, int, struct lwp *)
{
	struct scsibus_softc *sc = scsibus_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	// The control device is exclusive as well. The flag is set only after the adapter reference
	// succeeds, so a failed open leaves nothing to undo.
	if (sc->sc_flags & SCSIBUSF_OPEN)
		return EBUSY;
	int error = scsipi_adapter_addref(sc->sc_channel->chn_hba);
	if (error != 0)
		return error;
	sc->sc_flags |= SCSIBUSF_OPEN;
	return 0;
}

int
scsibusclose(dev_t dev, int, int, struct lwp *)
{
	struct scsibus_softc *sc = scsibus_lookup(dev);
	scsipi_adapter_delref(sc->sc_channel->chn_hba);
	sc->sc_flags &= ~SCSIBUSF_OPEN;
	return 0;
}

int
scsibusioctl(dev_t dev, u_long cmd, void *addr, int flag, struct lwp *l)
{
	struct scsibus_softc *sc = scsibus_lookup(dev);
	struct scsipi_channel *chan = sc->sc_channel;
	// This first switch only checks permission. Commands not listed go on with their flag, which
	// is passed to the adapter's hook.
	switch (cmd) {
	case SCBUS_IOC_SCAN:
	case SCBUS_IOC_RESET:
	case SCBUS_IOC_DETACH:
		if ((flag & FWRITE) == 0)
			return EBADF;
		break;
	}
	switch (cmd) {
	case SCBUS_IOC_SCAN: {
		auto *a = (struct scbus_addr *)addr;
		return scsi_probe_bus(sc, a->target, a->lun);
	}
	case SCBUS_IOC_DETACH: {
		auto *a = (struct scbus_addr *)addr;
		// The detach flags are 0 here, while scsibusdetach passes on the ones it was given.
		return scsipi_target_detach(chan, a->target, a->lun, 0);
	}
	default:
		// SCBUS_IOC_RESET also ends up here: it needs write access, but the adapter carries it
		// out. An adapter without the hook answers ENOTTY.
		if (chan->chn_hba->hba_ioctl == nullptr)
			return ENOTTY;
		return chan->chn_hba->hba_ioctl(chan, cmd, addr, flag, l);
	}
}

namespace {
int scsibus_nodev_rw(dev_t, struct uio *, int) { return ENODEV; }
// Every event asked for is reported ready, so a poll on the control device does not block.
int scsibus_poll(dev_t, int events, struct lwp *) { return events; }
int scsibus_kqfilter(dev_t, struct knote *) { return 0; }
}  // namespace

const struct cdevsw scsibus_cdevsw = {scsibusopen, scsibusclose, scsibus_nodev_rw,
	scsibus_nodev_rw, scsibusioctl, nullptr, nullptr, scsibus_poll, nullptr, scsibus_kqfilter,
	0};
DEVSW_RECORD(scsibus, nullptr, &scsibus_cdevsw);
