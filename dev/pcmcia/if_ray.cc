// The ray 802.11 PC Card: its firmware runs the radio protocol, the host
// hands it command blocks (CCS) and 802.11 frames through a 48 KiB window
// of card memory and rings a doorbell in the configuration registers; the
// card answers with report blocks. An Ethernet interface to the network
// layer, framing 802.11 data headers itself (no 802.11 stack): ad hoc by
// default, infrastructure through the media interface.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/mbuf.h"
#include "sys/pmf.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "netinet/if_inarp.h"
#include "net80211/ieee80211_ioctl.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_rayreg.h"

// Received management frames the driver does not handle are shown on the
// console only when this is set, and then at most once a second: any
// radio nearby could otherwise flood it.
int ray_debug = 0;

namespace {

// Bits for the commands that can be waiting (sc_scheduled) or in the card (sc_running). The low
// bits follow the order of ray_cmdtab and those from 0x0100 up the order of ray_subcmdtab, because
// the schedulers walk a table while shifting a mask. A new command needs its bit and its table
// entry at the same position.
enum : uint32_t {
	SCP_UPDATESUBCMD = 0x0001, SCP_STARTASSOC = 0x0002, SCP_REPORTPARAMS = 0x0004,
	SCP_IFSTART = 0x0008,
	SCP_UPD_STARTUP = 0x0100, SCP_UPD_STARTJOIN = 0x0200, SCP_UPD_PROMISC = 0x0400,
	SCP_UPD_MCAST = 0x0800, SCP_UPD_UPDATEPARAMS = 0x1000,
	// Covers the sub-commands. They put their data in the same RAY_HOST_TO_ECF area, so just one
	// of them may be in the card at a time; SCP_UPDATESUBCMD in sc_running stands for that one.
	SCP_UPD_MASK = 0xff00,
	// The commands the poll finishes when their interrupt is lost: the
	// sub-commands but the join (timed apart) and the parameter report.
	SCP_TIMOCHECK_CMD_MASK = 0x1d00 | SCP_REPORTPARAMS,
};

enum { RAY_MEDIA_VALID = 0x1, RAY_MEDIA_ACTIVE = 0x2 };
// The ad hoc value is the infrastructure value with the option bit added, 0x84 | 0x100 = 0x184.
// ray_media_change looks at that bit alone.
enum { RAY_MEDIA_ADHOC = 0x184, RAY_MEDIA_INFRA = 0x84, RAY_MEDIA_ADHOC_OPT = 0x100 };
enum { RAY_MODE_ADHOC = 0, RAY_MODE_INFRA = 1 };
// Ad hoc authentication: NEEDED makes the next ray_intr_start send a request before any data,
// WAITING means that request was tried, and AUTH that the peer's answer came in.
enum { RAY_AUTH_NONE = 0, RAY_AUTH_WAITING = 1, RAY_AUTH_AUTH = 2, RAY_AUTH_NEEDED = 3 };
enum { RAY_MAX_FRAME = 1514, RAY_RX_MIN = 24, RAY_RX_MAX = 2048, RAY_LINKHDR = 38 };
enum { RAY_JOIN_TIMEOUT_S = 30, RAY_RESET_WINDOW_S = 30 };
// How long a parameter request waits for the card before giving up.
enum { RAY_PARAM_TIMEOUT_S = 10 };

// The first six bytes of an LLC/SNAP header. The two-byte Ethernet type follows them in the frame,
// which makes eight bytes in all.
const uint8_t llc_snapid[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};

// State for one card. The entry points and timers that touch it raise the level with splnet, as
// the interrupt handler changes the same fields.
struct ray_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct ifmedia sc_media;
	struct pcmcia_function *sc_pf;
	void	*sc_ih;
	// Set once attach has gone through; ray_detach does nothing without it, since a failed attach
	// has already undone its own work.
	int	sc_valid;
	bus_space_tag_t sc_memt;
	bus_space_handle_t sc_memh;
	bus_size_t sc_memoff;
	callout_t sc_check_ccs_ch, sc_check_scheduled_ch, sc_reset_resetloop_ch, sc_disable_ch,
	    sc_start_join_timo_ch;
	// Resets in a row; ray_reset gives up at the third, and a timer brings the count back to zero.
	int	sc_resetloop;
	// What the card reported at power-up: byte 0 is the self-test result, bytes 1 to 6 the station
	// address, byte 30 the firmware version and byte 34 the transmit padding.
	uint8_t	sc_startup[RAY_STARTUP_LEN];
	uint8_t	sc_params[RAY_PARAMS_LEN];
	uint8_t	sc_params_ext[RAY_PARAMS_EXT_MAX];
	// The current network name and the desired one. ray_write_net compares the whole structures,
	// so unused name bytes must be zero or equal names would look different.
	struct ieee80211_nwid sc_cnwid, sc_dnwid;
	// sc_mode is the wanted mode and sc_omode the one last given to the card; a difference makes
	// the next start or join carry a new network block.
	uint8_t	sc_mode, sc_omode, sc_countrycode;
	// No data is sent while this is zero. It is set once a network has been started, or joined and
	// associated with.
	int	sc_havenet;
	uint32_t sc_txpad;
	uint8_t	sc_deftxrate;
	int	sc_authstate;
	uint8_t	sc_authid[ETHER_ADDR_LEN];
	uint8_t	sc_bssid[ETHER_ADDR_LEN];
	// The host's own record for command blocks: 0 free, 1 in use, 2 seen finished by ray_check_ccs
	// but with no interrupt yet. Transmit blocks are not recorded here; their status byte in card
	// memory decides.
	uint8_t	sc_ccsinuse[64];
	// The setting the card is known to have, updated when the card completes the command and not
	// when it is asked for.
	uint8_t	sc_promisc;
	uint32_t sc_running, sc_scheduled;
	// Whether the ray_check_ccs and ray_check_scheduled timers are armed. They must follow the
	// callouts exactly: a flag left at 1 with its timer stopped would keep the timer from being
	// armed again.
	int	sc_timocheck, sc_timoneed;
	// The block and command of the last start or join, kept for ray_start_join_timo, which gets no
	// block number from the card.
	uint32_t sc_startccs;
	uint8_t	sc_startcmd;
	// Requests being served, one of each kind. They point into the stack of the process sleeping
	// in ray_param_request, so they have to be cleared before that call returns.
	struct ray_param_req *sc_repreq, *sc_updreq;
	uint32_t sc_intrcnt;
	uint64_t sc_rxoverflow, sc_rxcksum, sc_rxhcksum;
	uint8_t	sc_rxnoise;
	struct timeval sc_dumptime;
	int	sc_repchan, sc_updchan;	// the two kinds' wait channels
};

using next_fn = void (*)(struct ray_softc *);

struct ifnet *
ifp_of(struct ray_softc *sc)
{
	return &sc->sc_ec.ec_if;
}

bool
running(struct ray_softc *sc)
{
	return (ifp_of(sc)->if_flags & IFF_RUNNING) != 0;
}

// Card memory.
uint8_t
sram_read_1(struct ray_softc *sc, uint32_t off)
{
	return bus_space_read_1(sc->sc_memt, sc->sc_memh, sc->sc_memoff + off);
}

void
sram_write_1(struct ray_softc *sc, uint32_t off, uint8_t v)
{
	bus_space_write_1(sc->sc_memt, sc->sc_memh, sc->sc_memoff + off, v);
}

void
sram_read_region(struct ray_softc *sc, uint32_t off, void *p, size_t n)
{
	uint8_t *b = (uint8_t *)p;
	for (size_t i = 0; i < n; i++)
		b[i] = sram_read_1(sc, off + (uint32_t)i);
}

void
sram_write_region(struct ray_softc *sc, uint32_t off, const void *p, size_t n)
{
	const uint8_t *b = (const uint8_t *)p;
	for (size_t i = 0; i < n; i++)
		sram_write_1(sc, off + (uint32_t)i, b[i]);
}

// Two-byte values in card memory have the high byte first, whatever the host's order: the bytes
// 0x05 and 0xEA read as 0x05EA, which is 1514.
uint16_t
sram_read_2(struct ray_softc *sc, uint32_t off)
{
	return (uint16_t)(sram_read_1(sc, off) << 8 | sram_read_1(sc, off + 1));
}

void
sram_write_2(struct ray_softc *sc, uint32_t off, uint16_t v)
{
	sram_write_1(sc, off, (uint8_t)(v >> 8));
	sram_write_1(sc, off + 1, (uint8_t)v);
}

// The doorbells in the configuration registers.
uint8_t
ccr_read(struct ray_softc *sc, int reg)
{
	return bus_space_read_1(sc->sc_pf->pf_pcmh.memt, sc->sc_pf->pf_pcmh.memh,
	    sc->sc_pf->pf_ccr_offset + (bus_size_t)reg);
}

void
ccr_write(struct ray_softc *sc, int reg, uint8_t v)
{
	bus_space_write_1(sc->sc_pf->pf_pcmh.memt, sc->sc_pf->pf_pcmh.memh,
	    sc->sc_pf->pf_ccr_offset + (bus_size_t)reg, v);
}

// Bit 0 stays set while the card has not yet taken the last command. RAY_SCB_CCSI holds a single
// block number, so it may not be written again until the bit clears.
bool
doorbell_busy(struct ray_softc *sc)
{
	return (ccr_read(sc, RAY_HOST_TO_ECF_INTR) & 1) != 0;
}

void ray_check_scheduled(void *);
void ray_check_ccs(void *);
void ray_start_join_timo(void *);
void ray_update_subcmd(struct ray_softc *);
void ray_start_assoc(struct ray_softc *);
void ray_report_params(struct ray_softc *);
void ray_intr_start(struct ray_softc *);
void ray_download_params(struct ray_softc *);
void ray_start_join_net(struct ray_softc *);
void ray_update_promisc(struct ray_softc *);
void ray_update_mcast(struct ray_softc *);
void ray_update_params(struct ray_softc *);
void ray_reset(struct ray_softc *);
int ray_init(struct ray_softc *);
void ray_stop(struct ray_softc *);
void ray_disable(struct ray_softc *);

// Both tables are indexed by bit position, so their order is also the order of priority.
// Sub-commands come first, and among them the start-up parameters precede the join.
const next_fn ray_cmdtab[] = {ray_update_subcmd, ray_start_assoc, ray_report_params,
	ray_intr_start};
const next_fn ray_subcmdtab[] = {ray_download_params, ray_start_join_net, ray_update_promisc,
	ray_update_mcast, ray_update_params};

// Command scheduling.
void
ray_set_pending(struct ray_softc *sc, uint32_t cmdf)
{
	sc->sc_scheduled |= cmdf;
	if (!sc->sc_timoneed) {
		callout_reset(&sc->sc_check_scheduled_ch, hz, ray_check_scheduled, sc);
		sc->sc_timoneed = 1;
	}
}

// A sub-command asked for while another is in the card is just noted, with no timer: ray_cmd_done
// schedules whatever is left when the running one finishes. Otherwise SCP_UPDATESUBCMD is added,
// since ray_check_scheduled looks at the low bits and would not see a sub-command bit by itself.
void
ray_cmd_schedule(struct ray_softc *sc, uint32_t cmdf)
{
	if (cmdf & SCP_UPD_MASK) {
		if (sc->sc_running & SCP_UPDATESUBCMD)
			sc->sc_scheduled |= cmdf;
		else
			ray_set_pending(sc, cmdf | SCP_UPDATESUBCMD);
	} else {
		ray_set_pending(sc, cmdf);
	}
}

// Takes commands off the waiting list and leaves those already in the card alone. Each command
// function calls this first and schedules itself again if it cannot start, so a command that does
// start is not run twice.
void
ray_cmd_cancel(struct ray_softc *sc, uint32_t cmdf)
{
	sc->sc_scheduled &= ~cmdf;
	// With the last waiting sub-command gone, the low bit that stands for them has to go too, or
	// the scheduler would keep running with nothing to do.
	if ((cmdf & SCP_UPD_MASK) && (sc->sc_scheduled & SCP_UPD_MASK) == 0)
		sc->sc_scheduled &= ~SCP_UPDATESUBCMD;
	if (sc->sc_scheduled == 0 && sc->sc_timoneed) {
		callout_stop(&sc->sc_check_scheduled_ch);
		sc->sc_timoneed = 0;
	}
}

// Called once the doorbell has been rung. For commands in the poll mask it also starts a
// half-second check, so that a lost interrupt cannot leave the running bit set for good.
void
ray_cmd_ran(struct ray_softc *sc, uint32_t cmdf)
{
	if (cmdf & SCP_UPD_MASK)
		sc->sc_running |= cmdf | SCP_UPDATESUBCMD;
	else
		sc->sc_running |= cmdf;
	if ((cmdf & SCP_TIMOCHECK_CMD_MASK) && !sc->sc_timocheck) {
		callout_reset(&sc->sc_check_ccs_ch, hz / 2, ray_check_ccs, sc);
		sc->sc_timocheck = 1;
	}
}

// Clears the running bits and lets the next sub-command in. The poll stops as soon as no command
// it watches is left in the card.
void
ray_cmd_done(struct ray_softc *sc, uint32_t cmdf)
{
	sc->sc_running &= ~cmdf;
	if (cmdf & SCP_UPD_MASK) {
		sc->sc_running &= ~SCP_UPDATESUBCMD;
		if (sc->sc_scheduled & SCP_UPD_MASK)
			ray_cmd_schedule(sc, sc->sc_scheduled & SCP_UPD_MASK);
	}
	if ((sc->sc_running & SCP_TIMOCHECK_CMD_MASK) == 0 && sc->sc_timocheck) {
		callout_stop(&sc->sc_check_ccs_ch);
		sc->sc_timocheck = 0;
	}
}

bool
ray_cmd_is_running(struct ray_softc *sc, uint32_t cmdf)
{
	return (sc->sc_running & cmdf) != 0;
}

bool
ray_cmd_is_scheduled(struct ray_softc *sc, uint32_t cmdf)
{
	return (sc->sc_scheduled & cmdf) != 0;
}

// Runs as a timer and is also called directly when a command completes or a request is queued. It
// offers each waiting command to the card in table order until the doorbell is busy.
void
ray_check_scheduled(void *arg)
{
	struct ray_softc *sc = (struct ray_softc *)arg;
	const int s = splnet();
	// On a direct call the timer may still be pending. Stopping it here and clearing the flag lets
	// ray_set_pending arm it afresh for what remains.
	if (sc->sc_timoneed) {
		callout_stop(&sc->sc_check_scheduled_ch);
		sc->sc_timoneed = 0;
	}
	// Nothing is lost by dropping this bit: the sub-command bits stay set, and ray_cmd_done puts
	// it back when the running sub-command ends.
	if (sc->sc_running & SCP_UPDATESUBCMD)
		sc->sc_scheduled &= ~SCP_UPDATESUBCMD;
	uint32_t mask = SCP_UPDATESUBCMD;
	for (unsigned i = 0; i < __arraycount(ray_cmdtab) && (sc->sc_scheduled & ~SCP_UPD_MASK);
	    i++, mask <<= 1) {
		if (doorbell_busy(sc))
			break;
		if (sc->sc_scheduled & mask)
			ray_cmdtab[i](sc);
	}
	// Whatever could not be started is tried again in a second at the latest.
	if (sc->sc_scheduled & ~SCP_UPD_MASK)
		ray_set_pending(sc, sc->sc_scheduled);
	splx(s);
}

void
ray_update_subcmd(struct ray_softc *sc)
{
	ray_cmd_cancel(sc, SCP_UPDATESUBCMD);
	if (!running(sc))
		return;
	// The mask moves up one sub-command per turn. At 0x0400, for example, (mask - 1) &
	// SCP_UPD_MASK is 0x0300, so the promiscuous update does not overtake waiting start-up
	// parameters or a waiting join.
	uint32_t mask = SCP_UPD_STARTUP;
	for (unsigned i = 0; i < __arraycount(ray_subcmdtab) && (sc->sc_scheduled & SCP_UPD_MASK);
	    i++, mask <<= 1) {
		if (ray_cmd_is_running(sc, SCP_UPDATESUBCMD) || doorbell_busy(sc))
			break;
		// An earlier sub-command that did not start keeps its turn.
		if (sc->sc_scheduled & (mask - 1) & SCP_UPD_MASK)
			break;
		if (sc->sc_scheduled & mask)
			ray_subcmdtab[i](sc);
	}
}

// CCS allocation and submission.
bool
ray_alloc_ccs(struct ray_softc *sc, uint32_t *ccsp, uint8_t cmd, uint32_t track)
{
	if (track && doorbell_busy(sc)) {
		ray_cmd_schedule(sc, track);
		return false;
	}
	for (unsigned i = RAY_CCS_CMD_FIRST; i <= RAY_CCS_LAST; i++) {
		if (sc->sc_ccsinuse[i])
			continue;
		sc->sc_ccsinuse[i] = 1;
		const uint32_t ccs = ray_ccs_addr(i);
		// The status is set to busy before the card hears of the block. ray_check_ccs takes a free
		// status on a block in use to mean that the command has finished.
		sram_write_1(sc, ccs, RAY_CCS_STATUS_BUSY);
		sram_write_1(sc, ccs + 1, cmd);
		sram_write_1(sc, ccs + 2, 0xff);
		*ccsp = ccs;
		return true;
	}
	if (track)
		ray_cmd_schedule(sc, track);
	return false;
}

// Gives a command block back on both sides, in card memory and in sc_ccsinuse, and returns the
// status it had before. An address below RAY_CCS_BASE wraps to a large index, which the bound
// below rejects.
uint8_t
ray_free_ccs(struct ray_softc *sc, uint32_t ccs)
{
	const uint8_t status = sram_read_1(sc, ccs);
	sram_write_1(sc, ccs, RAY_CCS_STATUS_FREE);
	const unsigned i = (ccs - RAY_CCS_BASE) / RAY_CCS_SIZE;
	if (i < 64)
		sc->sc_ccsinuse[i] = 0;
	return status;
}

// Hands a filled block to the card. The doorbell is polled up to 51 times; if it stays busy, the
// block is freed and the command scheduled again, so the caller must not use the block after a
// false return.
bool
ray_issue_cmd(struct ray_softc *sc, uint32_t ccs, uint32_t track)
{
	for (int i = 0; i < 51; i++) {
		if (!doorbell_busy(sc)) {
			// The block number has to be in place before the doorbell rings, as the card reads it
			// in answer to the ring.
			sram_write_1(sc, RAY_SCB_CCSI, (uint8_t)((ccs - RAY_CCS_BASE) / RAY_CCS_SIZE));
			ccr_write(sc, RAY_HOST_TO_ECF_INTR, 1);
			ray_cmd_ran(sc, track);
			return true;
		}
	}
	(void)ray_free_ccs(sc, ccs);
	if (track)
		ray_cmd_schedule(sc, track);
	return false;
}

// For commands that need nothing in the block beyond what ray_alloc_ccs writes. A failed
// allocation skips the issue; either way the command is already rescheduled on failure.
bool
ray_simple_cmd(struct ray_softc *sc, uint8_t cmd, uint32_t track)
{
	uint32_t ccs;
	return ray_alloc_ccs(sc, &ccs, cmd, track) && ray_issue_cmd(sc, ccs, track);
}

void
ray_update_error_counters(struct ray_softc *sc)
{
	// A flag byte says whether there is anything to add. The count is read before the flag is
	// cleared, and with a zero flag the total is left as it is.
	if (sram_read_1(sc, RAY_ERR_RXOVERFLOW)) {
		sc->sc_rxoverflow += sram_read_2(sc, RAY_CNT_RXOVERFLOW);
		sram_write_1(sc, RAY_ERR_RXOVERFLOW, 0);
	}
	if (sram_read_1(sc, RAY_ERR_RXCKSUM)) {
		// The card keeps no count of its own for these we know of.
		sc->sc_rxcksum += sram_read_2(sc, RAY_CNT_RXOVERFLOW);
		sram_write_1(sc, RAY_ERR_RXCKSUM, 0);
	}
	if (sram_read_1(sc, RAY_ERR_RXHDRCKSUM)) {
		sc->sc_rxhcksum += sram_read_2(sc, RAY_CNT_RXHDRCKSUM);
		sram_write_1(sc, RAY_ERR_RXHDRCKSUM, 0);
	}
	// The last reading, not a sum like the counters above.
	sc->sc_rxnoise = sram_read_1(sc, RAY_NOISE);
}

// The network block for a start or join, with byte 3 of the CCS saying
// whether it is new.
void
ray_write_net(struct ray_softc *sc, uint32_t ccs)
{
	if (memcmp(&sc->sc_cnwid, &sc->sc_dnwid, sizeof(sc->sc_dnwid)) != 0 ||
	    sc->sc_omode != sc->sc_mode) {
		// A different name or mode means leaving the present network, so ray_intr_start must hold
		// its packets until the new one is up.
		sc->sc_havenet = 0;
		uint8_t np[RAY_NET_LEN];
		memset(np, 0, sizeof(np));
		// Byte 0 is the mode and the name starts at byte 1, zero-filled to its full width;
		// ray_start_join_net_done reads the block back in the same layout.
		np[0] = sc->sc_mode;
		memcpy(np + 1, sc->sc_dnwid.i_nwid, sizeof(sc->sc_dnwid.i_nwid));
		sram_write_region(sc, RAY_HOST_TO_ECF, np, sizeof(np));
		sram_write_1(sc, ccs + 3, 1);
	} else {
		sram_write_1(sc, ccs + 3, 0);
	}
}

// Infrastructure mode joins an existing network, ad hoc mode starts one. The command has its own
// 30-second timer because ray_check_ccs leaves these two commands alone.
void
ray_start_join_net(struct ray_softc *sc)
{
	ray_cmd_cancel(sc, SCP_UPD_STARTJOIN);
	if (!running(sc))
		return;
	if (ray_cmd_is_running(sc, SCP_UPDATESUBCMD)) {
		ray_cmd_schedule(sc, SCP_UPD_STARTJOIN);
		return;
	}
	const uint8_t cmd = sc->sc_mode == RAY_MODE_INFRA ? RAY_CMD_JOIN_NET : RAY_CMD_START_NET;
	uint32_t ccs;
	if (!ray_alloc_ccs(sc, &ccs, cmd, SCP_UPD_STARTJOIN))
		return;
	// Stored before the command is issued, so the timer and the block it looks at always belong
	// together.
	sc->sc_startccs = ccs;
	sc->sc_startcmd = cmd;
	ray_write_net(sc, ccs);
	if (ray_issue_cmd(sc, ccs, SCP_UPD_STARTJOIN))
		callout_reset(&sc->sc_start_join_timo_ch, RAY_JOIN_TIMEOUT_S * hz,
		    ray_start_join_timo, sc);
}

// Handles the end of a start or join, whether the interrupt or the timer noticed it, and returns
// the function to run next, or null. The caller runs it, after ray_ccs_done has freed the block
// when the interrupt came first.
next_fn
ray_start_join_net_done(struct ray_softc *sc, uint8_t cmd, uint32_t ccs, uint8_t status)
{
	callout_stop(&sc->sc_start_join_timo_ch);
	ray_cmd_done(sc, SCP_UPD_STARTJOIN);
	switch (status) {
	case RAY_CCS_STATUS_FAIL:
		sc->sc_havenet = 0;
		return ray_start_join_net;
	case RAY_CCS_STATUS_FREE:
	case RAY_CCS_STATUS_BUSY:
		// Not finished in time: hand it to the card again, as it was.
		callout_reset(&sc->sc_start_join_timo_ch, RAY_JOIN_TIMEOUT_S * hz,
		    ray_start_join_timo, sc);
		if (doorbell_busy(sc))
			return nullptr;
		ray_write_net(sc, ccs);
		sram_write_1(sc, ccs, RAY_CCS_STATUS_BUSY);
		sram_write_1(sc, ccs + 1, cmd);
		sram_write_1(sc, RAY_SCB_CCSI, (uint8_t)((ccs - RAY_CCS_BASE) / RAY_CCS_SIZE));
		ccr_write(sc, RAY_HOST_TO_ECF_INTR, 1);
		ray_cmd_ran(sc, SCP_UPD_STARTJOIN);
		return nullptr;
	default:
		break;
	}
	// The card's choice of network: its BSSID in bytes 4 to 9 and its transmit rate in byte 11.
	sram_read_region(sc, ccs + 4, sc->sc_bssid, ETHER_ADDR_LEN);
	const uint8_t rate = sram_read_1(sc, ccs + 11);
	sc->sc_deftxrate = rate == 0x55 ? 3 : rate;
	// Byte 3 still holds what ray_write_net put there. If it is nonzero, a network block was sent,
	// and the name and mode the card settled on are read back from it.
	if (sram_read_1(sc, ccs + 3)) {
		uint8_t np[RAY_NET_LEN];
		sram_read_region(sc, RAY_HOST_TO_ECF, np, sizeof(np));
		// The name need not end in a zero byte, so the scan also stops at 32, the full width of
		// the field.
		unsigned len = 0;
		while (len < 32 && np[1 + len] != 0)
			len++;
		sc->sc_cnwid.i_len = (uint8_t)len;
		memcpy(sc->sc_cnwid.i_nwid, np + 1, len);
		sc->sc_omode = sc->sc_mode;
		if (np[0] != sc->sc_mode)
			return ray_start_join_net;
	}
	// The card forgets both at every start.
	ray_cmd_schedule(sc, SCP_UPD_PROMISC | SCP_UPD_MCAST);
	// A joined network takes no data until the association is done, so sc_havenet is left for
	// ray_ccs_done to set. A network the card started itself is usable at once.
	if (cmd == RAY_CMD_JOIN_NET)
		return ray_start_assoc;
	sc->sc_havenet = 1;
	return ray_intr_start;
}

// Nothing was heard for 30 seconds. The status in card memory decides: a result already there is
// handled as if the interrupt had come, and a command still busy goes to the card again.
void
ray_start_join_timo(void *arg)
{
	struct ray_softc *sc = (struct ray_softc *)arg;
	const int s = splnet();
	const uint8_t status = sram_read_1(sc, sc->sc_startccs);
	const next_fn next = ray_start_join_net_done(sc, sc->sc_startcmd, sc->sc_startccs, status);
	if (next != nullptr)
		next(sc);
	splx(s);
}

void
ray_start_assoc(struct ray_softc *sc)
{
	ray_cmd_cancel(sc, SCP_STARTASSOC);
	if (!running(sc) || ray_cmd_is_running(sc, SCP_STARTASSOC))
		return;
	(void)ray_simple_cmd(sc, RAY_CMD_START_ASSOC, SCP_STARTASSOC);
}

// The start-up parameter block and its extension, by firmware.
void
ray_download_params(struct ray_softc *sc)
{
	static const uint8_t tail55[31] = {0x02, 0x00, 0x00, 0x01, 0x01, 0x07, 0xa3, 0x1d, 0x82,
		0xce, 0x7f, 0xff, 0xfb, 0x1e, 0xc7, 0x5c, 0x05, 0x08, 0x01, 0x18, 0 /* P */, 0x0c,
		0xbd, 0x4e, 0xff, 0xff, 0x05, 0xff, 0 /* C */, 0x0b, 0x4e};
	static const uint8_t tail5[31] = {0x00, 0x80, 0x01, 0x00, 0x01, 0x07, 0xa3, 0x1d, 0x82,
		0x4e, 0x7f, 0xff, 0x04, 0xe2, 0x38, 0xa4, 0x05, 0x08, 0x02, 0x08, 0 /* P */, 0x0c,
		0xbd, 0x32, 0xff, 0xff, 0x05, 0xff, 0 /* C */, 0x0b, 0x4f};
	static const uint8_t ext55[10] = {0x3f, 0x0f, 0x04, 0x08, 0x28, 0x28, 0x07, 0x00, 0x02,
		0x02};
	// Sixteen bytes are listed and the array has 23, so the last seven are zero; sizeof makes all
	// 23 go to the card.
	static const uint8_t ext5[23] = {0x00, 0x3f, 0x00, 0x0f, 0x04, 0x08, 0x28, 0x28, 0x07,
		0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x02};
	ray_cmd_cancel(sc, SCP_UPD_STARTUP);
	const bool v55 = sc->sc_startup[30] == 0x55;
	uint8_t *sp = sc->sc_params;
	memset(sp, 0, RAY_PARAMS_LEN);
	memcpy(sp + 2, sc->sc_dnwid.i_nwid, 32);
	sp[34] = 1;
	sp[35] = 0;
	memcpy(sp + 36, sc->sc_startup + 1, ETHER_ADDR_LEN);
	sp[42] = 0x7f;
	sp[43] = 0xff;
	// The 31 bytes fill 44 to 74. The places marked P and C, 20 and 28 within the tail, are bytes
	// 64 and 72 of the block and are filled in next.
	memcpy(sp + 44, v55 ? tail55 : tail5, 31);
	sp[44 + 20] = sc->sc_promisc;
	sp[44 + 28] = sc->sc_countrycode;
	const size_t extlen = v55 ? sizeof(ext55) : sizeof(ext5);
	memcpy(sc->sc_params_ext, v55 ? ext55 : ext5, extlen);
	// Checked before the shared area is written, because an earlier command could still be reading
	// it. The card has only just been enabled when ray_init calls this, so nothing should be
	// pending.
	if (doorbell_busy(sc))
		panic("ray_download_params busy");
	sram_write_region(sc, RAY_HOST_TO_ECF, sp, RAY_PARAMS_LEN);
	sram_write_region(sc, RAY_STARTUP_EXT, sc->sc_params_ext, extlen);
	if (!ray_simple_cmd(sc, RAY_CMD_START_PARAMS, SCP_UPD_STARTUP))
		panic("ray_download_params issue");
}

// Brings the card in line with the interface flags. The card has no separate setting here for all
// multicast, so IFF_ALLMULTI turns promiscuous mode on, and without it the flag lasts only while
// if_pcount shows a listener.
void
ray_update_promisc(struct ray_softc *sc)
{
	struct ifnet *ifp = ifp_of(sc);
	ray_cmd_cancel(sc, SCP_UPD_PROMISC);
	if (ifp->if_flags & IFF_ALLMULTI)
		ifp->if_flags |= IFF_PROMISC;
	else if (ifp->if_pcount == 0)
		ifp->if_flags &= ~IFF_PROMISC;
	if (!running(sc))
		return;
	if (ray_cmd_is_running(sc, SCP_UPDATESUBCMD)) {
		ray_cmd_schedule(sc, SCP_UPD_PROMISC);
		return;
	}
	const uint8_t want = (ifp->if_flags & IFF_PROMISC) ? 1 : 0;
	// The card is already in the wanted state, so no command is spent. sc_promisc follows
	// completed commands, which makes this comparison valid.
	if (sc->sc_promisc == want)
		return;
	uint32_t ccs;
	if (!ray_alloc_ccs(sc, &ccs, RAY_CMD_UPDATE_PARAMS, SCP_UPD_PROMISC))
		return;
	sram_write_1(sc, ccs + 3, RAY_PARAM_PROMISC);
	sram_write_1(sc, ccs + 4, 1);
	sram_write_1(sc, RAY_HOST_TO_ECF, want);
	(void)ray_issue_cmd(sc, ccs, SCP_UPD_PROMISC);
}

// Loads the multicast filter. An address range, or more addresses than RAY_MAX_MCAST, cannot be
// listed in the card, and then everything is received instead.
void
ray_update_mcast(struct ray_softc *sc)
{
	struct ifnet *ifp = ifp_of(sc);
	ray_cmd_cancel(sc, SCP_UPD_MCAST);
	unsigned count = 0;
	bool range = false;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &sc->sc_ec.ec_multiaddrs, enm_list) {
		count++;
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0)
			range = true;
	}
	if (count > RAY_MAX_MCAST || range) {
		ifp->if_flags |= IFF_ALLMULTI;
		ray_update_promisc(sc);
		return;
	}
	// The list fits again, so leave all multicast. The promiscuous update may now be in the card,
	// in which case the check further down schedules the filter to follow it.
	if (ifp->if_flags & IFF_ALLMULTI) {
		ifp->if_flags &= ~IFF_ALLMULTI;
		ray_update_promisc(sc);
	}
	if (!running(sc))
		return;
	if (ray_cmd_is_running(sc, SCP_UPDATESUBCMD)) {
		ray_cmd_schedule(sc, SCP_UPD_MCAST);
		return;
	}
	uint32_t ccs;
	if (!ray_alloc_ccs(sc, &ccs, RAY_CMD_UPDATE_MCAST, SCP_UPD_MCAST))
		return;
	// The count fits in a byte because longer lists were turned away above. The second walk writes
	// the addresses one after another, six bytes each, and must see the same list as the first.
	sram_write_1(sc, ccs + 3, (uint8_t)count);
	uint32_t at = RAY_HOST_TO_ECF;
	LIST_FOREACH(enm, &sc->sc_ec.ec_multiaddrs, enm_list) {
		sram_write_region(sc, at, enm->enm_addrlo, ETHER_ADDR_LEN);
		at += ETHER_ADDR_LEN;
	}
	(void)ray_issue_cmd(sc, ccs, SCP_UPD_MCAST);
}

// Sends the request that ray_param_request left in sc_updreq. If that request was given up in the
// meantime the pointer is null and there is nothing to do.
void
ray_update_params(struct ray_softc *sc)
{
	ray_cmd_cancel(sc, SCP_UPD_UPDATEPARAMS);
	if (sc->sc_updreq == nullptr || !running(sc))
		return;
	if (ray_cmd_is_running(sc, SCP_UPDATESUBCMD)) {
		ray_cmd_schedule(sc, SCP_UPD_UPDATEPARAMS);
		return;
	}
	uint32_t ccs;
	if (!ray_alloc_ccs(sc, &ccs, RAY_CMD_UPDATE_PARAMS, SCP_UPD_UPDATEPARAMS))
		return;
	sram_write_1(sc, ccs + 3, sc->sc_updreq->r_paramid);
	sram_write_1(sc, ccs + 4, 1);
	sram_write_region(sc, RAY_HOST_TO_ECF, sc->sc_updreq->r_data, sc->sc_updreq->r_len);
	(void)ray_issue_cmd(sc, ccs, SCP_UPD_UPDATEPARAMS);
}

// Asks the card for one parameter. The answer arrives in RAY_ECF_TO_HOST and ray_ccs_done copies
// it to the waiting request. This is not a sub-command, so one may be in the card beside a
// sub-command.
void
ray_report_params(struct ray_softc *sc)
{
	ray_cmd_cancel(sc, SCP_REPORTPARAMS);
	if (sc->sc_repreq == nullptr || !running(sc))
		return;
	if (ray_cmd_is_running(sc, SCP_REPORTPARAMS)) {
		ray_cmd_schedule(sc, SCP_REPORTPARAMS);
		return;
	}
	uint32_t ccs;
	if (!ray_alloc_ccs(sc, &ccs, RAY_CMD_REPORT_PARAMS, SCP_REPORTPARAMS))
		return;
	sram_write_1(sc, ccs + 3, sc->sc_repreq->r_paramid);
	sram_write_1(sc, ccs + 4, 1);
	(void)ray_issue_cmd(sc, ccs, SCP_REPORTPARAMS);
}

// The data path: transmit CCSs 0-13 in chains behind one doorbell.
unsigned
ray_find_free_tx_ccs(struct ray_softc *sc, unsigned start)
{
	for (unsigned n = 0; n <= RAY_CCS_TX_LAST; n++) {
		const unsigned i = (start + n) % (RAY_CCS_TX_LAST + 1);
		if (sram_read_1(sc, ray_ccs_addr(i)) == RAY_CCS_STATUS_FREE)
			return i;
	}
	return 0xff;
}

// Prepares transmit block i and returns where the frame goes. Each block has its own buffer of
// RAY_TX_SIZE bytes, so a free block means a free buffer. Marking it busy here keeps the next
// search from finding it again.
uint32_t
ray_fill_in_tx_ccs(struct ray_softc *sc, size_t len, unsigned i, unsigned pi)
{
	const uint32_t ccs = ray_ccs_addr(i);
	const uint32_t bufp = RAY_TX_BASE + RAY_TX_SIZE * i + sc->sc_txpad;
	sram_write_1(sc, ccs, RAY_CCS_STATUS_BUSY);
	sram_write_1(sc, ccs + 1, RAY_CMD_TX_REQ);
	sram_write_1(sc, ccs + 2, 0xff);
	sram_write_2(sc, ccs + 3, (uint16_t)bufp);
	sram_write_2(sc, ccs + 5, (uint16_t)len);
	sram_write_1(sc, ccs + 12, sc->sc_deftxrate);
	sram_write_1(sc, ccs + 13, 0);
	sram_write_1(sc, ccs + 15, 0);
	// Links the block behind the previous one. The new block's own link was set to 0xff above, so
	// the chain is properly ended after every frame.
	if (pi != 0xff)
		sram_write_1(sc, ray_ccs_addr(pi) + 2, (uint8_t)i);
	return bufp + 4;
}

// Sends a 30-byte authentication frame: a 24-byte header and six bytes of body. Byte 26 is the low
// byte of the transaction number, 1 for a request and 2 for the answer. The zeros around it mean
// open system and success.
int
ray_send_auth(struct ray_softc *sc, const uint8_t *dest, uint8_t auth_type)
{
	const unsigned i = ray_find_free_tx_ccs(sc, 0);
	if (i == 0xff)
		return ENOMEM;
	uint8_t f[30];
	memset(f, 0, sizeof(f));
	f[0] = 0xb0;
	memcpy(f + 4, dest, ETHER_ADDR_LEN);
	memcpy(f + 10, sc->sc_startup + 1, ETHER_ADDR_LEN);
	memcpy(f + 16, sc->sc_bssid, ETHER_ADDR_LEN);
	f[26] = auth_type;
	const uint32_t at = ray_fill_in_tx_ccs(sc, sizeof(f), i, 0xff);
	sram_write_region(sc, at, f, sizeof(f));
	sram_write_1(sc, RAY_SCB_CCSI, (uint8_t)i);
	ccr_write(sc, RAY_HOST_TO_ECF_INTR, 1);
	return 0;
}

// Makes one frame's 802.11 header in place; null (frame freed, an output
// error counted) when it cannot be sent.
struct mbuf *
ray_frame(struct ray_softc *sc, struct mbuf *m0)
{
	struct ifnet *ifp = ifp_of(sc);
	if (m0->m_pkthdr.len > RAY_MAX_FRAME)
		goto bad;
	// On failure m_pullup has already freed the packet, so this path counts the error and does not
	// go through the label that frees it.
	if (m0->m_len < ETHER_HDR_LEN && (m0 = m_pullup(m0, ETHER_HDR_LEN)) == nullptr) {
		ifp->if_oerrors++;
		return nullptr;
	}
	{
		const uint8_t *e = mtod(m0, const uint8_t *);
		// Bytes 12 and 13 are a type when above 1500 and a length otherwise: 0x0800 is 2048, so an
		// IPv4 packet counts as Ethernet II.
		const bool ethii = (e[12] << 8 | e[13]) > ETHERMTU;
		// Without room for the header, an 802.3 frame's own Ethernet
		// header would be written over: neither form carries it.
		if (!ethii)
			goto bad;
		// With IFF_LINK0 the whole Ethernet header stays behind a 24-byte 802.11 header. Otherwise
		// 18 bytes are enough: the old type field then lies at 18 + 12 = 30, right after 24 bytes
		// of header and 6 of LLC/SNAP.
		const int room = (ifp->if_flags & IFF_LINK0) ? 24 : 18;
		if (M_LEADINGSPACE(m0) >= room) {
			m0->m_data = mtod(m0, char *) - room;
			m0->m_len += room;
		} else {
			const int len = m0->m_pkthdr.len;
			if ((m0 = m_prepend(m0, room, M_DONTWAIT)) == nullptr) {
				ifp->if_oerrors++;
				return nullptr;
			}
			// The packet length is put back to its old value so that the room is added exactly
			// once below, on either path.
			m0->m_pkthdr.len = len;
		}
		m0->m_pkthdr.len += room;
		if (m0->m_len < room + ETHER_HDR_LEN &&
		    (m0 = m_pullup(m0, room + ETHER_HDR_LEN)) == nullptr) {
			ifp->if_oerrors++;
			return nullptr;
		}
		uint8_t *w = mtod(m0, uint8_t *);
		// The addresses must be copied out first. With 18 bytes of room they lie at 18 to 29,
		// where the new header and the SNAP bytes are about to be written.
		uint8_t dst[6], src[6];
		memcpy(dst, w + room, 6);
		memcpy(src, w + room + 6, 6);
		memset(w, 0, 24);
		w[0] = 0x08;
		// In infrastructure mode the frame goes to the access point, marked by the to-DS bit in
		// byte 1, and the real destination moves to the third address. In ad hoc mode the
		// destination comes first and the BSSID third.
		if (sc->sc_mode == RAY_MODE_INFRA) {
			w[1] = 0x01;
			memcpy(w + 4, sc->sc_bssid, 6);
			memcpy(w + 10, src, 6);
			memcpy(w + 16, dst, 6);
		} else {
			memcpy(w + 4, dst, 6);
			memcpy(w + 10, src, 6);
			memcpy(w + 16, sc->sc_bssid, 6);
		}
		if ((ifp->if_flags & IFF_LINK0) == 0)
			memcpy(w + 24, llc_snapid, sizeof(llc_snapid));
		return m0;
	}
bad:
	ifp->if_oerrors++;
	m_freem(m0);
	return nullptr;
}

// Sends as many queued packets as there are free transmit blocks, chained so that one ring of the
// doorbell covers them all. It does nothing without a network, and a busy doorbell puts it back on
// the schedule.
void
ray_intr_start(struct ray_softc *sc)
{
	struct ifnet *ifp = ifp_of(sc);
	ray_cmd_cancel(sc, SCP_IFSTART);
	if (!running(sc) || !sc->sc_havenet || ifp->if_snd.ifq_head == nullptr)
		return;
	if (doorbell_busy(sc)) {
		ray_cmd_schedule(sc, SCP_IFSTART);
		return;
	}
	// The request uses the doorbell, so the packets stay queued until a later call. The state is
	// changed first, which limits this to one request each time it is needed.
	if (sc->sc_authstate == RAY_AUTH_NEEDED) {
		sc->sc_authstate = RAY_AUTH_WAITING;
		(void)ray_send_auth(sc, sc->sc_authid, 1);
		return;
	}
	unsigned firsti = 0xff, previ = 0xff, pcount = 0;
	unsigned i = ray_find_free_tx_ccs(sc, 0);
	// IFF_OACTIVE tells the network layer to wait. The next transmit completion in ray_ccs_done
	// clears it and starts the queue again.
	if (i == 0xff)
		ifp->if_flags |= IFF_OACTIVE;
	while (i != 0xff) {
		struct mbuf *m0 = IF_DEQUEUE(&ifp->if_snd);
		if (m0 == nullptr)
			break;
		// A packet that cannot be framed is already freed and counted. Block i has not been filled
		// in yet, so the next packet uses it.
		if ((m0 = ray_frame(sc, m0)) == nullptr)
			continue;
		const int len = m0->m_pkthdr.len;
		uint32_t at = ray_fill_in_tx_ccs(sc, (size_t)len, i, previ);
		for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
			if (m->m_len == 0)
				continue;
			// The receive area follows the transmit buffers, and a frame running into it would
			// overwrite data from the card.
			if (at + (uint32_t)m->m_len > RAY_RX_BASE)
				panic("ray_intr_start");
			sram_write_region(sc, at, mtod(m, const uint8_t *), (size_t)m->m_len);
			at += (uint32_t)m->m_len;
		}
		if (ifp->if_bpf != nullptr) {
			// The frame is already in card memory, so the mbuf can be trimmed: listeners then see
			// the Ethernet frame without the 802.11 header.
			if (ifp->if_flags & IFF_LINK0) {
				m0->m_data = mtod(m0, char *) + 24;
				m0->m_len -= 24;
				m0->m_pkthdr.len -= 24;
			}
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);
		}
		m_freem(m0);
		pcount++;
		if (firsti == 0xff)
			firsti = i;
		previ = i;
		i = ray_find_free_tx_ccs(sc, i);
		if (i == 0xff)
			ifp->if_flags |= IFF_OACTIVE;
	}
	if (firsti == 0xff)
		return;
	// Something took the doorbell while the frames were being copied. The chain is followed from
	// firsti through byte 2 to the 0xff mark, each block is freed, and the packets, whose mbufs
	// are gone, are counted as errors.
	if (doorbell_busy(sc)) {
		printf("%s: dropping tx packets device busy\n", device_xname(sc->sc_dev));
		for (unsigned c = firsti; c != 0xff && c <= RAY_CCS_TX_LAST;) {
			const uint32_t ccs = ray_ccs_addr(c);
			c = sram_read_1(sc, ccs + 2);
			sram_write_1(sc, ccs, RAY_CCS_STATUS_FREE);
		}
		ifp->if_oerrors += pcount;
		return;
	}
	sram_write_1(sc, RAY_SCB_CCSI, (uint8_t)firsti);
	ccr_write(sc, RAY_HOST_TO_ECF_INTR, 1);
	ifp->if_opackets += pcount;
}

// A management frame shown for debugging, at most once a second.
void
ray_dump_frame(struct ray_softc *sc, const uint8_t *p, size_t n)
{
	struct timeval once = {};
	once.tv_sec = 1;
	if (!ray_debug || !ratecheck(&sc->sc_dumptime, &once))
		return;
	printf("%s: frame:\n", device_xname(sc->sc_dev));
	hexdump(p, n, 16, 4, 0);
}

// Byte 26 is the transaction number. A request (1) is answered, and the sender, found at byte 10,
// is remembered so that ray_intr_start sends our own request to it. An answer (2) completes the
// exchange.
void
ray_recv_auth(struct ray_softc *sc, const uint8_t *w)
{
	ray_dump_frame(sc, w, 30);
	if (w[26] == 1) {
		if (ray_send_auth(sc, w + 10, 2) == 0) {
			sc->sc_authstate = RAY_AUTH_NEEDED;
			memcpy(sc->sc_authid, w + 10, ETHER_ADDR_LEN);
		}
	} else if (w[26] == 2) {
		sc->sc_authstate = RAY_AUTH_AUTH;
	}
}

// Collects one received frame from a chain of report blocks into a single mbuf, gives the blocks
// back, and then handles the frame by type. Ethernet data goes to the network layer, and
// management frames end here.
void
ray_recv(struct ray_softc *sc, unsigned r)
{
	struct ifnet *ifp = ifp_of(sc);
	const uint32_t rcs = ray_ccs_addr(r);
	const uint32_t pktlen = sram_read_2(sc, rcs + 9);
	struct mbuf *m = nullptr;
	if (pktlen < RAY_RX_MIN || pktlen > RAY_RX_MAX ||
	    (m = m_gethdr(M_DONTWAIT, MT_DATA)) == nullptr) {
		ifp->if_ierrors++;
		goto done;
	}
	{
		// Keeps the IP header on a four-byte boundary. With IFF_LINK0 it lies behind 24 + 14
		// bytes, and two more make 40; without it, it lies behind 24 + 8 = 32, which needs none.
		const int pad = (ifp->if_flags & IFF_LINK0) ? 2 : 0;
		if ((int)pktlen + pad > MHLEN) {
			if (m_clget(m, M_DONTWAIT) == nullptr || (m->m_flags & M_EXT) == 0) {
				ifp->if_ierrors++;
				m_freem(m);
				m = nullptr;
				goto done;
			}
		}
		m->m_pkthdr.rcvif = ifp;
		m->m_pkthdr.len = (int)pktlen;
		m->m_len = (int)pktlen;
		m->m_data = mtod(m, char *) + pad;
		uint8_t *d = mtod(m, uint8_t *);
		uint32_t got = 0;
		// Each block gives a buffer address in bytes 3 and 4, a length in 5 and 6 and the next
		// block in 8. The numbers come from the card, so each is checked before it is used.
		for (unsigned b = r; b != 0 && b != 0xff;) {
			if (b < RAY_RCS_FIRST || b > RAY_RCS_LAST) {
				printf("ray_recv: bad ccs index 0x%x\n", b);
				m_freem(m);
				m = nullptr;
				goto done;
			}
			const uint32_t bcs = ray_ccs_addr(b);
			uint32_t bufp = sram_read_2(sc, bcs + 3);
			uint32_t fraglen = sram_read_2(sc, bcs + 5);
			// pktlen is the size the mbuf was chosen for, so fragments adding up to more than that
			// must not be copied.
			if (got + fraglen > pktlen) {
				ifp->if_ierrors++;
				m_freem(m);
				m = nullptr;
				goto done;
			}
			if (bufp < RAY_RX_BASE || bufp >= RAY_RX_END) {
				ifp->if_ierrors++;
				m_freem(m);
				m = nullptr;
				goto done;
			}
			// The receive area is a ring. A 300-byte fragment starting 100 bytes before the end
			// gives 100 bytes from there and the other 200 from RAY_RX_BASE.
			if (bufp + fraglen > RAY_RX_END) {
				const uint32_t first = RAY_RX_END - bufp;
				sram_read_region(sc, bufp, d + got, first);
				got += first;
				fraglen -= first;
				bufp = RAY_RX_BASE;
			}
			sram_read_region(sc, bufp, d + got, fraglen);
			got += fraglen;
			b = sram_read_1(sc, bcs + 8);
		}
		if (got != pktlen) {
			ifp->if_ierrors++;
			m_freem(m);
			m = nullptr;
		}
	}
done:
	// Errors come through here too, since blocks not given back would be lost to the card. The
	// link is read before the block is marked free, because after that the card may reuse it.
	for (unsigned b = r; b != 0 && b != 0xff && b >= RAY_RCS_FIRST && b <= RAY_RCS_LAST;) {
		const uint32_t bcs = ray_ccs_addr(b);
		b = sram_read_1(sc, bcs + 8);
		sram_write_1(sc, bcs, RAY_CCS_STATUS_FREE);
	}
	if (m == nullptr)
		return;
	uint8_t *w = mtod(m, uint8_t *);
	const uint8_t fc = w[0];
	// The two low bits are the 802.11 protocol version, which has to be 0; the next two, tested
	// below, are the frame type.
	if ((fc & 0x03) != 0) {
		m_freem(m);
		return;
	}
	switch (fc & 0x0c) {
	case 0x08: {
		// 24 bytes of header and 8 of LLC/SNAP make 32, the least a data frame can have here.
		if (pktlen <= 31) {
			m_freem(m);
			return;
		}
		const bool snap = memcmp(w + 24, llc_snapid, sizeof(llc_snapid)) == 0;
		if (!snap && (ifp->if_flags & IFF_LINK0) == 0) {
			m_freem(m);
			return;
		}
		const uint8_t *src;
		// The direction bits say where the source address is: in the second address for a
		// station-to-station frame, in the third when an access point passes it on. Frames to an
		// access point or between two of them are dropped.
		switch (w[1] & 0x03) {
		case 0: src = w + 10; break;
		case 2: src = w + 16; break;
		default:
			m_freem(m);
			return;
		}
		// Rebuilds an Ethernet header in place: destination at 18, source at 24, and the type
		// already at 30. Copies are needed because a source at 16 to 21 overlaps the place of the
		// new destination. Cutting 18 bytes leaves the 14-byte header in front.
		if (snap) {
			uint8_t s6[6], d6[6];
			memcpy(s6, src, 6);
			memcpy(d6, w + 4, 6);
			memcpy(w + 24, s6, 6);
			memcpy(w + 18, d6, 6);
			m_adj(m, 18);
		} else {
			// Allowed with IFF_LINK0 alone: the sender put a whole Ethernet frame after the 802.11
			// header.
			m_adj(m, 24);
		}
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		ifp->if_ipackets++;
		(*ifp->if_input)(ifp, m);
		return;
	}
	case 0x00:
		// 0xb0 is authentication, which matters in ad hoc mode only, and 0xc0 is deauthentication.
		// Beacons (0x80) are frequent and are dropped without being shown.
		if (fc == 0xb0) {
			if (sc->sc_mode == RAY_MODE_ADHOC)
				ray_recv_auth(sc, w);
		} else if ((fc & 0xf0) == 0xc0) {
			sc->sc_authstate = RAY_AUTH_NONE;
		} else if ((fc & 0xf0) != 0x80) {
			ray_dump_frame(sc, w, pktlen);
		}
		m_freem(m);
		return;
	default:
		m_freem(m);
		return;
	}
}

// Finishes a command: clears its running bit, takes its results, frees the block and returns the
// follow-up for the caller to run. The results must be read before the block is freed. Both
// ray_intr and ray_check_ccs come here.
next_fn
ray_ccs_done(struct ray_softc *sc, uint32_t ccs)
{
	struct ifnet *ifp = ifp_of(sc);
	const uint8_t cmd = sram_read_1(sc, ccs + 1);
	const uint8_t status = sram_read_1(sc, ccs);
	next_fn next = nullptr;
	switch (cmd) {
	case RAY_CMD_START_PARAMS:
		ray_cmd_done(sc, SCP_UPD_STARTUP);
		sc->sc_omode = sc->sc_mode;
		ifp->if_flags &= ~IFF_OACTIVE;
		// The parameter block carried the desired name, so it now counts as current and the join
		// that follows sends no new network block unless something changes first.
		memcpy(&sc->sc_cnwid, &sc->sc_dnwid, sizeof(sc->sc_cnwid));
		next = ray_start_join_net;
		break;
	case RAY_CMD_UPDATE_PARAMS:
		if (status == RAY_CCS_STATUS_FAIL)
			printf("%s: failed to update a promisc\n", device_xname(sc->sc_dev));
		// The same card command serves two purposes. Sub-commands run one at a time, so the
		// running bit tells which it was. For the promiscuous setting, the value sent is still in
		// the shared area and is read back from there.
		if (ray_cmd_is_running(sc, SCP_UPD_PROMISC)) {
			ray_cmd_done(sc, SCP_UPD_PROMISC);
			sc->sc_promisc = sram_read_1(sc, RAY_HOST_TO_ECF);
		} else if (sc->sc_updreq != nullptr) {
			ray_cmd_done(sc, SCP_UPD_UPDATEPARAMS);
			sc->sc_updreq->r_failcause = sram_read_1(sc, ccs + 5);
			sc->sc_updreq = nullptr;
			// The result is stored and the pointer cleared before the wakeup, as the request
			// belongs to the sleeper and is gone once it returns.
			wakeup(&sc->sc_updchan);
			// A changed parameter is followed by a new start or join.
			next = ray_start_join_net;
		}
		break;
	case RAY_CMD_REPORT_PARAMS:
		ray_cmd_done(sc, SCP_REPORTPARAMS);
		if (sc->sc_repreq != nullptr) {
			struct ray_param_req *rp = sc->sc_repreq;
			rp->r_failcause = sram_read_1(sc, ccs + 5);
			rp->r_len = sram_read_1(sc, ccs + 6);
			// The answer is copied while the block is still ours; the sleeper is woken after that.
			sram_read_region(sc, RAY_ECF_TO_HOST, rp->r_data, rp->r_len);
			sc->sc_repreq = nullptr;
			wakeup(&sc->sc_repchan);
		}
		break;
	case RAY_CMD_UPDATE_MCAST:
		ray_cmd_done(sc, SCP_UPD_MCAST);
		if (status == RAY_CCS_STATUS_FAIL)
			next = ray_reset;
		break;
	case RAY_CMD_START_NET:
	case RAY_CMD_JOIN_NET:
		next = ray_start_join_net_done(sc, cmd, ccs, status);
		break;
	case RAY_CMD_START_ASSOC:
		ray_cmd_done(sc, SCP_STARTASSOC);
		if (status == RAY_CCS_STATUS_FAIL) {
			next = ray_start_join_net;
		} else {
			sc->sc_havenet = 1;
			next = ray_intr_start;
		}
		break;
	case RAY_CMD_TX_REQ: {
		const bool was = (ifp->if_flags & IFF_OACTIVE) != 0;
		ifp->if_flags &= ~IFF_OACTIVE;
		// Transmit blocks are not in sc_ccsinuse, so writing the status is all it takes to free
		// one. This case returns early and skips ray_free_ccs.
		sram_write_1(sc, ccs, RAY_CCS_STATUS_FREE);
		ray_check_scheduled(sc);
		// The queue is restarted only if it had been stopped for want of blocks.
		return was ? ray_intr_start : nullptr;
	}
	case 5: case 10: case 11: case 12: case 13:
		break;
	default:
		printf("%s: intr: unknown command 0x%x\n", ifp->if_xname, cmd);
		break;
	}
	(void)ray_free_ccs(sc, ccs);
	// A block and perhaps the sub-command slot have just come free, so waiting commands get their
	// chance now and not at the next timer tick.
	ray_check_scheduled(sc);
	return next;
}

// Stands in for a lost interrupt. It looks at the first watched command block in use and checks
// again in half a second if that is still busy. A finished one is not taken at once: the first
// sighting marks it 2 and waits one tick for the interrupt, and the second completes it here.
void
ray_check_ccs(void *arg)
{
	struct ray_softc *sc = (struct ray_softc *)arg;
	const int s = splnet();
	// The timer has just fired, so the flag has to be cleared, or ray_cmd_ran would believe it
	// still armed.
	sc->sc_timocheck = 0;
	for (unsigned i = RAY_CCS_CMD_FIRST; i <= RAY_CCS_LAST; i++) {
		if (!sc->sc_ccsinuse[i])
			continue;
		const uint32_t ccs = ray_ccs_addr(i);
		const uint8_t cmd = sram_read_1(sc, ccs + 1);
		if (cmd != RAY_CMD_START_PARAMS && cmd != RAY_CMD_UPDATE_PARAMS &&
		    cmd != RAY_CMD_UPDATE_MCAST && cmd != RAY_CMD_REPORT_PARAMS)
			continue;
		const uint8_t status = sram_read_1(sc, ccs);
		bool finished = false;
		if (status == RAY_CCS_STATUS_BUSY) {
			callout_reset(&sc->sc_check_ccs_ch, hz / 2, ray_check_ccs, sc);
			sc->sc_timocheck = 1;
		} else if (status == RAY_CCS_STATUS_FREE || sc->sc_ccsinuse[i] == 2) {
			finished = true;
		} else {
			sc->sc_ccsinuse[i] = 2;
			if (!sc->sc_timocheck) {
				callout_reset(&sc->sc_check_ccs_ch, 1, ray_check_ccs, sc);
				sc->sc_timocheck = 1;
			}
		}
		if (finished) {
			const next_fn next = ray_ccs_done(sc, ccs);
			if (next != nullptr)
				next(sc);
		}
		break;
	}
	splx(s);
}

// Each interrupt reports one block. Numbers up to RAY_CCS_LAST are finished commands, those up to
// RAY_RCS_LAST are reports from the card, and anything higher is printed and ignored.
int
ray_intr(void *arg)
{
	struct ray_softc *sc = (struct ray_softc *)arg;
	struct ifnet *ifp = ifp_of(sc);
	// The error counters are read on every 32nd call, the first time when the count is 31. This
	// comes before the test for our own interrupt, so calls that turn out not to be ours count as
	// well.
	if (sc->sc_intrcnt++ % 32 == 31)
		ray_update_error_counters(sc);
	if (ccr_read(sc, RAY_ECF_TO_HOST_INTR) == 0)
		return 0;
	const unsigned i = sram_read_1(sc, RAY_SCB_RCCSI);
	next_fn next = nullptr;
	if (i <= RAY_CCS_LAST) {
		next = ray_ccs_done(sc, ray_ccs_addr(i));
	} else if (i <= RAY_RCS_LAST) {
		const uint32_t rcs = ray_ccs_addr(i);
		const uint8_t code = sram_read_1(sc, rcs + 1);
		bool give_back = true;
		switch (code) {
		case RAY_REPORT_RX:
			ray_recv(sc, i);
			// ray_recv has already freed the whole chain. Freeing the first block again could take
			// it away from the card while it is in use.
			give_back = false;
			break;
		case RAY_REPORT_JAPAN_CALL:
			// The card names another access point in bytes 4 to 9; it becomes the BSSID and needs
			// an association of its own.
			if (sc->sc_mode == RAY_MODE_INFRA) {
				sram_read_region(sc, rcs + 4, sc->sc_bssid, ETHER_ADDR_LEN);
				next = ray_start_assoc;
			}
			break;
		case RAY_REPORT_LOST_NET:
			sc->sc_havenet = 0;
			break;
		case RAY_REPORT_ASSOC_LOST:
			break;
		case 0x55:
			if (sc->sc_startup[30] == 0x55 && i == 0x55) {
				give_back = false;
				break;
			}
			[[fallthrough]];
		default:
			ray_update_error_counters(sc);
			printf("%s: intr: unknown command 0x%x\n", ifp->if_xname, code);
			break;
		}
		if (give_back)
			sram_write_1(sc, rcs, RAY_CCS_STATUS_FREE);
	} else {
		printf("%s: intr: bad cmd index %d\n", device_xname(sc->sc_dev), i);
	}
	if (next != nullptr)
		next(sc);
	// Comes after the block has been read and handled, since RAY_SCB_RCCSI names just one block at
	// a time.
	ccr_write(sc, RAY_ECF_TO_HOST_INTR, 0);
	return 1;
}

// Powers the card up and starts the chain that leads to a network: parameters, then start or join,
// then association in infrastructure mode. It returns once the parameters are sent; the later
// steps follow from completions. A failure leaves the card powered down and IFF_RUNNING clear.
int
ray_init(struct ray_softc *sc)
{
	struct ifnet *ifp = ifp_of(sc);
	if (running(sc))
		ray_stop(sc);
	if (pcmcia_function_enable(sc->sc_pf) != 0)
		return EIO;
	memset(sc->sc_ccsinuse, 0, sizeof(sc->sc_ccsinuse));
	sc->sc_havenet = 0;
	memset(sc->sc_bssid, 0, sizeof(sc->sc_bssid));
	sc->sc_deftxrate = 0;
	sc->sc_txpad = 0;
	sc->sc_promisc = 0;
	sc->sc_running = sc->sc_scheduled = 0;
	sc->sc_intrcnt = 0;
	sc->sc_authstate = RAY_AUTH_NONE;
	sram_read_region(sc, RAY_ECF_TO_HOST, sc->sc_startup, sizeof(sc->sc_startup));
	// 0x80 is the one value that means the self test passed.
	if (sc->sc_startup[0] != 0x80) {
		pcmcia_function_disable(sc->sc_pf);
		printf("%s: card failed self test: status %d\n", device_xname(sc->sc_dev),
		    sc->sc_startup[0]);
		return EIO;
	}
	sc->sc_txpad = sc->sc_startup[34];
	if (sc->sc_startup[30] == 0x55 && sc->sc_txpad == 0x55)
		sc->sc_txpad = 32;
	// Matches card memory to the cleared sc_ccsinuse, and makes the transmit blocks, which are
	// judged by this byte alone, available.
	for (unsigned i = 0; i <= RAY_CCS_LAST; i++)
		sram_write_1(sc, ray_ccs_addr(i), RAY_CCS_STATUS_FREE);
	ccr_write(sc, RAY_ECF_TO_HOST_INTR, 0);
	// IFF_OACTIVE holds the network layer back until the start-up parameters are done, when
	// ray_ccs_done clears it.
	ifp->if_flags |= IFF_RUNNING | IFF_OACTIVE;
	if (ifp->if_flags & IFF_ALLMULTI) {
		ifp->if_flags |= IFF_PROMISC;
		sc->sc_promisc = 1;
	} else if (ifp->if_pcount != 0) {
		sc->sc_promisc = (ifp->if_flags & IFF_PROMISC) ? 1 : 0;
	} else {
		ifp->if_flags &= ~IFF_PROMISC;
		sc->sc_promisc = 0;
	}
	ray_download_params(sc);
	return 0;
}

// Stops the timers, lets waiting requests go and powers the card down. The interrupt handler
// stays; ray_disable removes it.
void
ray_stop(struct ray_softc *sc)
{
	struct ifnet *ifp = ifp_of(sc);
	callout_stop(&sc->sc_check_ccs_ch);
	sc->sc_timocheck = 0;
	callout_stop(&sc->sc_check_scheduled_ch);
	sc->sc_timoneed = 0;
	// A stopped card finishes no join.
	callout_stop(&sc->sc_start_join_timo_ch);
	// The card will not answer any more, so the sleepers are released with a cause that tells them
	// why.
	if (sc->sc_repreq != nullptr) {
		sc->sc_repreq->r_failcause = RAY_FAILCAUSE_EDEVSTOP;
		sc->sc_repreq = nullptr;
		wakeup(&sc->sc_repchan);
	}
	if (sc->sc_updreq != nullptr) {
		sc->sc_updreq->r_failcause = RAY_FAILCAUSE_EDEVSTOP;
		sc->sc_updreq = nullptr;
		wakeup(&sc->sc_updchan);
	}
	ifp->if_flags &= ~IFF_RUNNING;
	pcmcia_function_disable(sc->sc_pf);
}

// Installs the interrupt handler before starting the card, because the completion of the first
// command already needs it. If the start fails the handler is removed again.
int
ray_enable(struct ray_softc *sc)
{
	// A failed re-initialisation leaves it in place.
	if (sc->sc_ih == nullptr) {
		sc->sc_ih = pcmcia_intr_establish(sc->sc_pf, IPL_NET, ray_intr, sc);
		if (sc->sc_ih == nullptr)
			return EIO;
	}
	const int error = ray_init(sc);
	if (error != 0) {
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
	}
	return error;
}

// The full shutdown, which also forgets the reset count and the error totals, so the next start
// begins afresh.
void
ray_disable(struct ray_softc *sc)
{
	ray_stop(sc);
	sc->sc_resetloop = 0;
	sc->sc_rxoverflow = sc->sc_rxcksum = sc->sc_rxhcksum = 0;
	sc->sc_rxnoise = 0;
	if (sc->sc_ih != nullptr) {
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
	}
}

void
ray_reset_resetloop(void *arg)
{
	((struct ray_softc *)arg)->sc_resetloop = 0;
}

void
ray_disable_later(void *arg)
{
	const int s = splnet();
	ray_disable((struct ray_softc *)arg);
	splx(s);
}

// Three failures with no 30-second pause between them disable the card. The first prints "2 more"
// and restarts, the second prints "1 more" and restarts, and the third gives up; the timer runs
// anew after each restart.
void
ray_reset(struct ray_softc *sc)
{
	sc->sc_resetloop++;
	if (sc->sc_resetloop < 3) {
		aprint_error_dev(sc->sc_dev, "unexpected failure resetting hw [%d more]\n",
		    3 - sc->sc_resetloop);
		callout_stop(&sc->sc_reset_resetloop_ch);
		(void)ray_init(sc);
		callout_reset(&sc->sc_reset_resetloop_ch, RAY_RESET_WINDOW_S * hz,
		    ray_reset_resetloop, sc);
	} else if (sc->sc_resetloop == 3) {
		aprint_error_dev(sc->sc_dev, "unable to correct, disabling\n");
		callout_stop(&sc->sc_reset_resetloop_ch);
		// Put off by one tick, because this can be running inside ray_intr and the shutdown
		// removes that very handler.
		callout_reset(&sc->sc_disable_ch, 1, ray_disable_later, sc);
	}
}

// A parameter request of either kind: queued for the card, waited for.
int
ray_param_request(struct ray_softc *sc, struct ifreq *ifr, bool update)
{
	struct ray_param_req pr;
	void *uaddr = (void *)(uintptr_t)ifr->ifr_ifru.ifru_data;
	int error = copyin(uaddr, &pr, sizeof(pr));
	if (error != 0)
		return error;
	const uint32_t bit = update ? SCP_UPD_UPDATEPARAMS : SCP_REPORTPARAMS;
	struct ray_param_req **pending = update ? &sc->sc_updreq : &sc->sc_repreq;
	int *chan = update ? &sc->sc_updchan : &sc->sc_repchan;
	if (!running(sc)) {
		pr.r_failcause = RAY_FAILCAUSE_EDEVSTOP;
		error = EIO;
		goto out;
	}
	// One request of a kind is served at a time. The state is tested again after each sleep, as
	// another process may have been quicker or the interface may have been stopped.
	while (ray_cmd_is_running(sc, bit) || ray_cmd_is_scheduled(sc, bit) ||
	    *pending != nullptr) {
		if ((error = tsleep(chan, (int)PCATCH | (int)PRI_BIO, "cmd in use", 0)) != 0)
			goto out;
		if (!running(sc)) {
			pr.r_failcause = RAY_FAILCAUSE_EDEVSTOP;
			error = EIO;
			goto out;
		}
	}
	pr.r_failcause = RAY_FAILCAUSE_WAITING;
	*pending = &pr;
	ray_cmd_schedule(sc, bit);
	// Tries to start the command right away, where the timer alone could take a second.
	ray_check_scheduled(sc);
	// A card that never answers must not hold the caller for good.
	while (pr.r_failcause == RAY_FAILCAUSE_WAITING) {
		error = tsleep(chan, (int)PCATCH | (int)PRI_BIO, "waiting cmd", RAY_PARAM_TIMEOUT_S * hz);
		// A signal or timeout counts only if the card has not answered; a result that came in
		// meanwhile is used. Otherwise the request is withdrawn, since pr is on this stack and may
		// not be written to after the return.
		if (error != 0 && pr.r_failcause == RAY_FAILCAUSE_WAITING) {
			if (*pending == &pr)
				*pending = nullptr;
			ray_cmd_cancel(sc, bit);
			break;
		}
		error = 0;
	}
	// Another process may be waiting on the same channel for its turn.
	wakeup(chan);
out:
	// The request is copied back on failure too, so the caller can read r_failcause. A failing
	// copy takes precedence over the earlier error.
	const int cerr = copyout(&pr, uaddr, sizeof(pr));
	return cerr != 0 ? cerr : error;
}

int
ray_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct ray_softc *sc = (struct ray_softc *)ifp->if_softc;
	struct ifreq *ifr = (struct ifreq *)data;
	struct ifaddr *ifa = (struct ifaddr *)data;
	int error = 0;
	const int s = splnet();
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		if (ifp->if_flags & IFF_UP) {
			// The card is already up, so of the flags only the promiscuous setting needs to be
			// passed on; a full restart would lose the network.
			if (running(sc))
				ray_update_promisc(sc);
			else
				error = ray_enable(sc);
		} else if (running(sc)) {
			ray_disable(sc);
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET is not a failure: it says that the address list has changed and the filter in
		// the card has to be loaded again.
		if (error == ENETRESET) {
			if (running(sc))
				ray_update_mcast(sc);
			error = 0;
		}
		break;
	case RAY_SET_PARAM:
	case RAY_GET_PARAM:
		error = kauth_authorize_network(kauth_cred_get(), KAUTH_NETWORK_INTERFACE,
		    cmd == RAY_SET_PARAM ? KAUTH_REQ_NETWORK_INTERFACE_SETPRIV :
		    KAUTH_REQ_NETWORK_INTERFACE_GETPRIV, ifp, (void *)cmd, nullptr);
		if (error == 0)
			error = ray_param_request(sc, ifr, cmd == RAY_SET_PARAM);
		break;
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ifmedia_ioctl(ifp, ifr, &sc->sc_media, cmd);
		break;
	case SIOCINITIFADDR:
		if (!running(sc) && (error = ray_enable(sc)) != 0)
			break;
		ifp->if_flags |= IFF_UP;
		if (ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		break;
	case WLAN_SET_NWID: {
		struct ieee80211_nwid nwid;
		error = copyin((void *)(uintptr_t)ifr->ifr_ifru.ifru_data, &nwid, sizeof(nwid));
		if (error != 0)
			break;
		if (nwid.i_len > sizeof(nwid.i_nwid)) {
			error = EINVAL;
			break;
		}
		// Clears what the caller left behind the name, for a 3-byte name bytes 3 to 31. The
		// comparison below and the block sent to the card take in the whole field.
		memset(nwid.i_nwid + nwid.i_len, 0, sizeof(nwid.i_nwid) - nwid.i_len);
		if (memcmp(&nwid, &sc->sc_dnwid, sizeof(nwid)) != 0) {
			memcpy(&sc->sc_dnwid, &nwid, sizeof(nwid));
			if (running(sc))
				ray_start_join_net(sc);
		}
		break;
	}
	case WLAN_GET_NWID:
		// This is the name in use, which can differ from the one asked for until the join is done.
		error = copyout(&sc->sc_cnwid, (void *)(uintptr_t)ifr->ifr_ifru.ifru_data,
		    sizeof(sc->sc_cnwid));
		break;
	default:
		error = ether_ioctl(ifp, cmd, data);
		break;
	}
	splx(s);
	return error;
}

void
ray_if_start(struct ifnet *ifp)
{
	ray_intr_start((struct ray_softc *)ifp->if_softc);
}

void
ray_if_stop(struct ifnet *ifp, int)
{
	ray_stop((struct ray_softc *)ifp->if_softc);
}

// Takes the new mode from the ad hoc option bit. On a stopped card ray_start_join_net does
// nothing, and the mode takes effect at the next start.
int
ray_media_change(struct ifnet *ifp)
{
	struct ray_softc *sc = (struct ray_softc *)ifp->if_softc;
	const int media = sc->sc_media.ifm_cur != nullptr ? sc->sc_media.ifm_cur->ifm_media :
	    sc->sc_media.ifm_media;
	sc->sc_mode = (media & RAY_MEDIA_ADHOC_OPT) ? RAY_MODE_ADHOC : RAY_MODE_INFRA;
	if (sc->sc_mode != sc->sc_omode)
		ray_start_join_net(sc);
	return 0;
}

void
ray_media_status(struct ifnet *ifp, struct ifmediareq *imr)
{
	struct ray_softc *sc = (struct ray_softc *)ifp->if_softc;
	imr->ifm_status = RAY_MEDIA_VALID | (sc->sc_havenet ? RAY_MEDIA_ACTIVE : 0);
	imr->ifm_active = sc->sc_mode == RAY_MODE_INFRA ? RAY_MEDIA_INFRA : RAY_MEDIA_ADHOC;
}

// Accepts a configuration with exactly one memory window, of the expected size, and no I/O window;
// everything else in this driver goes through that window.
int
ray_validate_config(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_memspace != 1 || cfe->num_iospace != 0 ||
	    cfe->memspace[0].length != RAY_MEM_SIZE)
		return EINVAL;
	return 0;
}

int
ray_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	return pa->manufacturer == 0x01a6 && pa->product == 0 ? 1 : 0;
}

// The card has to run once so that its address and firmware version can be read. Then the
// interface is registered and the card is powered down again until someone brings the interface
// up.
void
ray_attach(device_t, device_t self, void *aux)
{
	struct ray_softc *sc = (struct ray_softc *)device_private(self);
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	struct ifnet *ifp = ifp_of(sc);

	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc_dev = self;
	sc->sc_pf = pa->pf;
	int error = pcmcia_function_configure(pa->pf, ray_validate_config);
	if (error != 0) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	sc->sc_memt = cfe->memspace[0].handle.memt;
	sc->sc_memh = cfe->memspace[0].handle.memh;
	sc->sc_memoff = cfe->memspace[0].offset;
	// The timers are initialised before ray_enable, since both starting and stopping the card use
	// them.
	callout_init(&sc->sc_check_ccs_ch, 0);
	callout_init(&sc->sc_check_scheduled_ch, 0);
	callout_init(&sc->sc_reset_resetloop_ch, 0);
	callout_init(&sc->sc_disable_ch, 0);
	callout_init(&sc->sc_start_join_timo_ch, 0);
	// Needed before the card starts, because the parameter block that ray_init sends contains this
	// name.
	memcpy(sc->sc_dnwid.i_nwid, "NETWORK_NAME", 12);
	sc->sc_dnwid.i_len = 12;
	if (ray_enable(sc) != 0) {
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	sram_read_region(sc, RAY_ECF_TO_HOST, sc->sc_startup, sizeof(sc->sc_startup));
	if (sc->sc_startup[0] != 0x80) {
		aprint_error_dev(self, "card failed self test: status %d\n", sc->sc_startup[0]);
		goto fail;
	}
	if (sc->sc_startup[30] != 5 && sc->sc_startup[30] != 0x55) {
		aprint_error_dev(self, "unsupported firmware version %d\n", sc->sc_startup[30]);
		goto fail;
	}
	ccr_write(sc, RAY_ECF_TO_HOST_INTR, 0);
	memset(&sc->sc_dnwid, 0, sizeof(sc->sc_dnwid));
	memcpy(sc->sc_dnwid.i_nwid, "NETWORK_NAME", 12);
	sc->sc_dnwid.i_len = 12;
	memcpy(&sc->sc_cnwid, &sc->sc_dnwid, sizeof(sc->sc_cnwid));
	sc->sc_countrycode = 1;
	sc->sc_mode = sc->sc_omode = RAY_MODE_ADHOC;

	aprint_normal_dev(self, "firmware version %d\n", sc->sc_startup[30]);
	if (sc->sc_startup[30] != 0x55) {
		const uint8_t *r = sc->sc_startup + 8;
		aprint_normal_dev(self, "supported rates %0x:%0x:%0x:%0x:%0x:%0x:%0x:%0x\n", r[0],
		    r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
	}
	aprint_normal_dev(self, "802.11 address %s\n", ether_sprintf(sc->sc_startup + 1));

	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_start = ray_if_start;
	ifp->if_ioctl = ray_ioctl;
	ifp->if_stop = ray_if_stop;
	ifp->if_mtu = ETHERMTU;
	// A plain assignment, which also drops the IFF_RUNNING and IFF_OACTIVE left by the trial
	// start.
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	if (ifp->if_snd.ifq_maxlen == 0)
		ifp->if_snd.ifq_maxlen = 50;
	if_attach(ifp);
	ether_ifattach(ifp, sc->sc_startup + 1);
	ifp->if_hdrlen = RAY_LINKHDR;
	ifmedia_init(&sc->sc_media, 0, ray_media_change, ray_media_status);
	ifmedia_add(&sc->sc_media, RAY_MEDIA_ADHOC, 0, nullptr);
	ifmedia_add(&sc->sc_media, RAY_MEDIA_INFRA, 0, nullptr);
	ifmedia_set(&sc->sc_media, RAY_MEDIA_ADHOC);
	if (pmf_device_register1(self, nullptr, nullptr, nullptr))
		pmf_class_network_register(self, ifp);
	else
		aprint_error_dev(self, "couldn't establish power handler\n");
	sc->sc_valid = 1;
	ray_disable(sc);
	return;

fail:
	ray_disable(sc);
	pcmcia_function_unconfigure(pa->pf);
}

// Timers and interrupt go first, then the interface, then the card's configuration, so that
// nothing still running can reach what has been released.
int
ray_detach(device_t self, int)
{
	struct ray_softc *sc = (struct ray_softc *)device_private(self);
	struct ifnet *ifp = ifp_of(sc);
	if (!sc->sc_valid)
		return 0;
	pmf_device_deregister(self);
	const int s = splnet();
	if (ifp->if_flags & IFF_UP)
		ray_disable(sc);
	// No timer of the driver may outlive it.
	callout_stop(&sc->sc_start_join_timo_ch);
	callout_stop(&sc->sc_reset_resetloop_ch);
	callout_stop(&sc->sc_disable_ch);
	callout_stop(&sc->sc_check_ccs_ch);
	callout_stop(&sc->sc_check_scheduled_ch);
	splx(s);
	ifmedia_delete_instance(&sc->sc_media, IFM_INST_ANY);
	ether_ifdetach(ifp);
	if_detach(ifp);
	pcmcia_function_unconfigure(sc->sc_pf);
	sc->sc_valid = 0;
	return 0;
}

int
ray_activate(device_t self, devact_t act)
{
	struct ray_softc *sc = (struct ray_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(ifp_of(sc));
	return 0;
}

} // namespace

// The softc is allocated apart from the device structure, which is why the functions above get it
// through device_private.
struct cfattach ray_ca = {
	"ray", {nullptr, nullptr}, sizeof(struct ray_softc), DEV_PRIV_SEPARATE, ray_match,
	ray_attach, ray_detach, ray_activate, nullptr, nullptr,
};
