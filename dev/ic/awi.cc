// The awi 802.11 driver: the Am79C930 firmware's command and MIB
// protocol, its self-test and attachment, the 802.11 state machine that
// advances through command completions, the transmit ring and receive
// descriptor chain in card memory, the interrupt, media, the watchdog
// timers, the busy lock of control requests and power events.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/hook.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_node.h"
#include "net80211/ieee80211_crypto.h"
#include "net80211/ieee80211_ioctl.h"
#include "dev/ic/awivar.h"

// Drives the card by writing commands and their arguments into a control block in card memory,
// then taking completions from the interrupt handler or by polling. A host copy of each firmware
// parameter block is edited in the softc and pushed whole, so the copies, the flags, the command
// in progress and the substate are the state shared by nearly all paths. Bringing the interface up
// resets the firmware if needed, loads the parameters, sets up both rings and starts a scan or a
// network. Scan and sync then run as short command chains, each completion calling the state
// change routine again for its next step. Outgoing frames are copied into a ring the host lays
// out, while incoming ones are gathered from a descriptor chain the card links.
const struct awi_chanset awi_chanset[] = {
	{AWI_PHY_TYPE_FH, 0x40, 6, 17, 6},
	{AWI_PHY_TYPE_FH, 0x31, 0, 26, 1},
	{AWI_PHY_TYPE_FH, 0x32, 0, 32, 1},
	{AWI_PHY_TYPE_FH, 0x10, 0, 77, 1},
	{AWI_PHY_TYPE_FH, 0x20, 0, 77, 1},
	{AWI_PHY_TYPE_FH, 0x30, 0, 77, 1},
	{AWI_PHY_TYPE_DS, 0x40, 14, 14, 14},
	{AWI_PHY_TYPE_DS, 0x31, 10, 11, 10},
	{AWI_PHY_TYPE_DS, 0x32, 10, 13, 10},
	{AWI_PHY_TYPE_DS, 0x10, 1, 11, 3},
	{AWI_PHY_TYPE_DS, 0x20, 1, 11, 3},
	{AWI_PHY_TYPE_DS, 0x30, 1, 13, 3},
	{0, 0, 0, 0, 0},
};

// Walks the table to its zero entry, so zero can't serve as a PHY type. The pair must match
// exactly, and awi_attach gives up with ENXIO on a null result. A direct sequence card with domain
// 0x10 gets channels 1 to 11 and starts on 3.
const struct awi_chanset *
awi_chanset_lookup(uint8_t phy_type, uint8_t domain)
{
	for (const struct awi_chanset *cs = awi_chanset; cs->cs_type != 0; cs++)
		if (cs->cs_type == phy_type && cs->cs_region == domain)
			return cs;
	return nullptr;
}

// Compares the first 12 bytes only, since the rest of the banner varies with the firmware. The
// banner needn't end in a null byte, but 12 bytes must be readable.
bool
awi_banner_ok(const char *banner)
{
	return memcmp(banner, "PCnetMobile:", 12) == 0;
}

namespace {

// Both count in seconds, because awi_watchdog rearms the interface timer with 1 and takes one off
// at each call.
constexpr int AWI_RX_TIMEOUT = 10, AWI_TX_TIMEOUT = 5;
// The filter list can't outgrow the group slots of the address MIB. awi_mode_init falls back to
// receiving all multicast beyond that.
constexpr u_int AWI_MAX_MULTI = AWI_GROUP_SLOTS;

const char *
xname(const struct awi_softc *sc)
{
	return device_xname(sc->sc_dev);
}

struct awi_softc *
ifp_sc(struct ifnet *ifp)
{
	return static_cast<struct awi_softc *>(ifp->if_softc);
}

// Card memory, through whichever path the chip record chose.
void w1(struct awi_softc *sc, uint32_t a, uint8_t v) { sc->sc_chip.sc_ops->write_1(&sc->sc_chip, a, v); }
void w2(struct awi_softc *sc, uint32_t a, uint16_t v) { sc->sc_chip.sc_ops->write_2(&sc->sc_chip, a, v); }
void w4(struct awi_softc *sc, uint32_t a, uint32_t v) { sc->sc_chip.sc_ops->write_4(&sc->sc_chip, a, v); }
void wbytes(struct awi_softc *sc, uint32_t a, const void *p, size_t n)
{
	sc->sc_chip.sc_ops->write_bytes(&sc->sc_chip, a, static_cast<const uint8_t *>(p), n);
}
uint8_t r1(struct awi_softc *sc, uint32_t a) { return sc->sc_chip.sc_ops->read_1(&sc->sc_chip, a); }
uint16_t r2(struct awi_softc *sc, uint32_t a) { return sc->sc_chip.sc_ops->read_2(&sc->sc_chip, a); }
uint32_t r4(struct awi_softc *sc, uint32_t a) { return sc->sc_chip.sc_ops->read_4(&sc->sc_chip, a); }
void rbytes(struct awi_softc *sc, uint32_t a, void *p, size_t n)
{
	sc->sc_chip.sc_ops->read_bytes(&sc->sc_chip, a, static_cast<uint8_t *>(p), n);
}

// Stores the low byte first whatever the host's byte order, as the MIB copies go to the card as
// plain bytes: 0x12345678 becomes 78 56 34 12.
void
put32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

// Translates the stack's state into the code the firmware is told. Scan and run differ between ad
// hoc and infrastructure, whereas authentication and association have an infrastructure code only.
// A state not listed maps to reset.
uint8_t
drvstate_of(struct awi_softc *sc, enum ieee80211_state st)
{
	const bool adhoc = sc->sc_ic.ic_opmode == IEEE80211_M_IBSS ||
	    sc->sc_ic.ic_opmode == IEEE80211_M_AHDEMO;
	switch (st) {
	case IEEE80211_S_SCAN: return adhoc ? AWI_DRV_ADHSC : AWI_DRV_INFSC;
	case IEEE80211_S_AUTH: return AWI_DRV_INFAUTH;
	case IEEE80211_S_ASSOC: return AWI_DRV_INFASSOC;
	case IEEE80211_S_RUN: return adhoc ? AWI_DRV_ADHSY : AWI_DRV_INFSY;
	default: return AWI_DRV_RESET;
	}
}

// While the system is still cold a sleep returns at once and no time
// passes: the waits poll instead.
bool
awi_may_sleep(const struct awi_softc *sc)
{
	// awi_ioctl sets the flag for a caller with a process context. The interrupt, watchdog and
	// power paths clear it while they run, which turns the same command code into a polling loop.
	return (sc->sc_flags & AWI_F_CANSLEEP) != 0 && !cold;
}

int	awi_cmd_wait(struct awi_softc *);
void	awi_cmd_done(struct awi_softc *);
int	awi_init(struct ifnet *);
void	awi_stop(struct ifnet *, int);
void	awi_start(struct ifnet *);
int	awi_newstate(struct ieee80211com *, enum ieee80211_state, int);
int	awi_ioctl(struct ifnet *, u_long, void *);
void	awi_watchdog(struct ifnet *);

} // namespace

// Issues one command whose arguments already lie in the control block; the block must be free,
// since nothing here waits for an earlier command. With nowait the result is EINPROGRESS, which
// callers treat as success, and awi_cmd_done picks up the completion later. Otherwise it waits and
// turns the firmware's status into an errno.
int
awi_cmd(struct awi_softc *sc, uint8_t cmd, bool nowait)
{
	// The order matters: the command is recorded before the card sees it, so that a completion
	// finds it, and the status is set to idle first, or the previous command's status would pass
	// for this one's.
	sc->sc_cmd_inprog = cmd;
	w1(sc, AWI_CMD_STATUS, AWI_STAT_IDLE);
	w1(sc, AWI_CMD, cmd);
	if (nowait)
		return EINPROGRESS;
	const int error = awi_cmd_wait(sc);
	if (error)
		return error;
	// awi_cmd_done leaves the status byte alone, so it can still be read here after the wait has
	// ended.
	const uint8_t status = r1(sc, AWI_CMD_STATUS);
	w1(sc, AWI_CMD, AWI_CMD_IDLE);
	switch (status) {
	case AWI_STAT_OK:
		return 0;
	case AWI_STAT_BADPARM:
		return EINVAL;
	default:
		printf("%s: command %d failed %x\n", xname(sc), cmd, status);
		return ENXIO;
	}
}

namespace {

// Returns 0 once the command in progress has completed, whatever its status, which the caller must
// read. A sleeping wait relies on the interrupt to run awi_cmd_done and wake it, and a polling
// wait calls awi_cmd_done itself. Both give up after about two seconds: 2 * hz ticks, or 200000
// rounds of 10 microseconds.
int
awi_cmd_wait(struct awi_softc *sc)
{
	int i = 0;
	while (sc->sc_cmd_inprog) {
		if (sc->sc_invalid)
			return ENXIO;
		// The command byte must read back as written while the command is pending, because
		// awi_cmd_done clears the record before it clears the byte. Any other value means the card
		// no longer answers, so the device is marked invalid and later waits fail at once.
		if (r1(sc, AWI_CMD) != sc->sc_cmd_inprog) {
			printf("%s: failed to access hardware\n", xname(sc));
			sc->sc_invalid = true;
			if_deactivate(&sc->sc_ec.ec_if);
			return ENXIO;
		}
		if (awi_may_sleep(sc)) {
			// awi_detach watches this count and doesn't go on while someone still sleeps on the
			// softc.
			sc->sc_sleep_cnt++;
			// Lock waiters and awi_detach sleep on the same address, so a wakeup may be meant for
			// another. The loop therefore tests the command again after each one.
			const int error = tsleep(sc, PRI_KERNEL, "awicmd", 2 * hz);
			sc->sc_sleep_cnt--;
			if (error)
				return error;
		} else {
			if (r1(sc, AWI_CMD_STATUS) != AWI_STAT_IDLE) {
				awi_cmd_done(sc);
				return 0;
			}
			if (i++ >= 200000)
				return EWOULDBLOCK;
			delay(10);
		}
	}
	return 0;
}

// Finishes the command in progress, from the interrupt or from a polling wait. It returns early
// when no command is pending or the status is still idle, so a second call for the same completion
// does nothing. A good status advances a running scan or sync chain, and a bad one ends the chain
// by clearing the substate.
void
awi_cmd_done(struct awi_softc *sc)
{
	const uint8_t cmd = sc->sc_cmd_inprog;
	if (cmd == AWI_CMD_IDLE)
		return;
	const uint8_t status = r1(sc, AWI_CMD_STATUS);
	if (status == AWI_STAT_IDLE)
		return;
	// Cleared before the state change below, which may issue the next command of the chain and
	// record it here. Clearing it afterwards would lose that record.
	sc->sc_cmd_inprog = AWI_CMD_IDLE;
	wakeup(sc);
	w1(sc, AWI_CMD, AWI_CMD_IDLE);
	if (status != AWI_STAT_OK) {
		printf("%s: command %d failed %x\n", xname(sc), cmd, status);
		sc->sc_substate = AWI_ST_NONE;
		return;
	}
	// The substate tells awi_newstate which step comes next, and sc_nstate holds the state the
	// chain was started for.
	if (sc->sc_substate != AWI_ST_NONE)
		(void)awi_newstate(&sc->sc_ic, sc->sc_nstate, -1);
}

// Waits out a command issued without waiting (an earlier step of a
// sequence), so that the next one finds the control block free.
int
awi_wait_current(struct awi_softc *sc)
{
	return sc->sc_cmd_inprog ? awi_cmd_wait(sc) : 0;
}

// Finds the host copy of a MIB and its length. On an unknown number it returns null and leaves the
// size unset, so the pointer must be tested first.
uint8_t *
mib_copy(struct awi_softc *sc, uint8_t mib, size_t *size)
{
	switch (mib) {
	case AWI_MIB_LOCAL: *size = AWI_MIB_LOCAL_LEN; return sc->sc_mib_local;
	case AWI_MIB_ADDR: *size = AWI_MIB_ADDR_LEN; return sc->sc_mib_addr;
	case AWI_MIB_MAC: *size = AWI_MIB_MAC_LEN; return sc->sc_mib_mac;
	case AWI_MIB_STAT: *size = AWI_MIB_STAT_LEN; return sc->sc_mib_stat;
	case AWI_MIB_MGT: *size = AWI_MIB_MGT_LEN; return sc->sc_mib_mgt;
	case AWI_MIB_PHY: *size = AWI_MIB_PHY_LEN; return sc->sc_mib_phy;
	default: return nullptr;
	}
}

} // namespace

// Moves one whole MIB between its host copy and the card. To change a field, edit the copy and
// then send a SET, which rewrites the full block. With nowait it returns EINPROGRESS straight
// after issuing, before the copy back, so a GET has to be made waiting to fill the host copy.
int
awi_mib(struct awi_softc *sc, uint8_t cmd, uint8_t mib, bool nowait)
{
	size_t size;
	uint8_t *p = mib_copy(sc, mib, &size);
	if (p == nullptr)
		return EINVAL;
	// The data area belongs to the control block as well, and must not be overwritten while an
	// earlier command may still be reading it.
	int error = awi_wait_current(sc);
	if (error)
		return error;
	if (cmd == AWI_CMD_SET_MIB)
		wbytes(sc, AWI_CA_MIB_DATA, p, size);
	w1(sc, AWI_CA_MIB_TYPE, mib);
	w1(sc, AWI_CA_MIB_SIZE, (uint8_t)size);
	w1(sc, AWI_CA_MIB_INDEX, 0);
	error = awi_cmd(sc, cmd, nowait);
	if (error)
		return error;
	if (cmd == AWI_CMD_GET_MIB)
		rbytes(sc, AWI_CA_MIB_DATA, p, size);
	return 0;
}

namespace {

// Takes the interrupt registers from the firmware by a handshake of two flags: wait until the
// MAC's flag is clear, raise the host's, then look at the MAC's again. Every failing path leaves
// the host's flag down, so the caller unlocks only after a return of 0.
int
awi_intr_lock(struct awi_softc *sc)
{
	for (int retry = 0; retry < 10; retry++) {
		int i;
		// At most 10000 rounds of 5 microseconds, or about 50 ms. A flag held that long ends the
		// whole attempt rather than just this try.
		for (i = 0; i < 10000 && r1(sc, AWI_LOCKOUT_MAC) != 0; i++)
			delay(5);
		if (i == 10000)
			break;
		w1(sc, AWI_LOCKOUT_HOST, 1);
		// Both sides may have raised their flags at the same moment. The host then backs off and
		// tries again, up to ten times.
		if (r1(sc, AWI_LOCKOUT_MAC) == 0)
			return 0;
		w1(sc, AWI_LOCKOUT_HOST, 0);
	}
	printf("%s: failed to lock interrupt\n", xname(sc));
	return ENXIO;
}

void
awi_intr_unlock(struct awi_softc *sc)
{
	w1(sc, AWI_LOCKOUT_HOST, 0);
}

} // namespace

// Resets the firmware, waits for its self-test, checks the banner, opens the interrupt and proves
// the command path with a NOP. awi_attach and awi_init call it, the latter only when the interface
// wasn't enabled. The reset loses the firmware's settings, so MIBs and rings must be loaded after
// it.
int
awi_hw_init(struct awi_softc *sc)
{
	// awi_intr ignores the card until this flag returns, which keeps it off the lockout and status
	// bytes while the firmware restarts.
	sc->sc_flags &= ~AWI_F_HWINIT;
	w1(sc, AWI_DRIVERSTATE, AWI_DRV_RESET);
	am79c930_gcr_setbits(&sc->sc_chip, AM79C930_GCR_CORESET);
	delay(100);
	// Cleared while the core is held in reset, so that a result or banner left from an earlier run
	// can't be taken for the new one.
	w1(sc, AWI_SELFTEST, 0);
	w1(sc, AWI_CMD, 0);
	w1(sc, AWI_BANNER, 0);
	am79c930_gcr_clearbits(&sc->sc_chip, AM79C930_GCR_CORESET);
	delay(100);

	uint8_t status = 0;
	int i;
	// Each round lasts one tick, asleep or in a delay, which makes the limit five seconds at any
	// hz.
	for (i = 0; i < 5 * hz; i++) {
		if (sc->sc_invalid)
			return ENXIO;
		// Values below the failure range mean the test is still running. Both a pass and a failure
		// code end the loop, and the two are told apart after it.
		if ((status = r1(sc, AWI_SELFTEST)) >= AWI_SELFTEST_FAIL_LO)
			break;
		if (awi_may_sleep(sc))
			(void)tsleep(sc, PRI_KERNEL, "awitst", 1);
		else
			delay(1000000 / hz);
	}
	if (i == 5 * hz) {
		printf("%s: failed to complete selftest (timeout)\n", xname(sc));
		return ENXIO;
	}
	if (status != AWI_SELFTEST_PASSED) {
		printf("%s: failed to complete selftest (code %x)\n", xname(sc), status);
		return ENXIO;
	}
	rbytes(sc, AWI_BANNER, sc->sc_banner, AWI_BANNER_LEN);
	if (!awi_banner_ok(sc->sc_banner)) {
		printf("%s: failed to complete selftest (bad banner)\n", xname(sc));
		for (i = 0; i < (int)AWI_BANNER_LEN; i++)
			printf("%s%02x", i ? ":" : "\t", (uint8_t)sc->sc_banner[i]);
		printf("\n");
		return ENXIO;
	}

	// Set before the NOP below, since a sleeping wait for it ends only if awi_intr accepts the
	// interrupt.
	sc->sc_flags |= AWI_F_HWINIT;
	int error = awi_intr_lock(sc);
	if (error)
		return error;
	w1(sc, AWI_INTMASK, 0x70);
	w1(sc, AWI_4FD, 0);
	w1(sc, AWI_INTSTAT, 0);
	w1(sc, AWI_INTSTAT2, 0);
	awi_intr_unlock(sc);
	am79c930_gcr_setbits(&sc->sc_chip, AM79C930_GCR_ECINT);

	// Remembered for the message: a timeout while asleep points to an interrupt that never came,
	// and one while polling to a command that never completed.
	const bool slept = awi_may_sleep(sc);
	error = awi_cmd(sc, AWI_CMD_NOP, false);
	if (error == 0) {
		w1(sc, AWI_500, 0);
		w1(sc, AWI_500 + 1, 1);
		w1(sc, AWI_500 + 2, 0);
		return 0;
	}
	printf("%s: failed to complete selftest", xname(sc));
	if (error == ENXIO)
		printf(" (no hardware)\n");
	else if (error == EWOULDBLOCK)
		printf(slept ? " (lost interrupt)\n" : " (command timeout)\n");
	else
		printf(" (error %d)\n", error);
	return error;
}

namespace {

// Reports the mode with the same flag combinations that awi_media_change accepts: the special ad
// hoc mode shows as IFM_FLAG0 without the ad hoc bit, and ad hoc demo shows both. The rate is the
// one in use while running, otherwise the fixed one, or 0 for automatic selection.
void
awi_media_status(struct ifnet *ifp, struct ifmediareq *imr)
{
	struct awi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	imr->ifm_status = IFM_AVALID;
	if (ic->ic_state == IEEE80211_S_RUN)
		imr->ifm_status |= IFM_ACTIVE;
	imr->ifm_active = IFM_IEEE80211;
	const enum ieee80211_phymode mode =
	    ic->ic_phytype == IEEE80211_T_FH ? IEEE80211_MODE_FH : IEEE80211_MODE_11B;
	int rate;
	if (ic->ic_state == IEEE80211_S_RUN)
		rate = ic->ic_bss->ni_rates.rs_rates[ic->ic_bss->ni_txrate] & IEEE80211_RATE_VAL;
	else if (ic->ic_fixed_rate == -1)
		rate = 0;
	else
		rate = ic->ic_sup_rates[mode].rs_rates[ic->ic_fixed_rate] & IEEE80211_RATE_VAL;
	imr->ifm_active |= ieee80211_rate2media(ic, rate, mode);
	switch (ic->ic_opmode) {
	case IEEE80211_M_AHDEMO:
		imr->ifm_active |= IFM_IEEE80211_ADHOC | IFM_FLAG0;
		break;
	case IEEE80211_M_HOSTAP:
		imr->ifm_active |= IFM_IEEE80211_HOSTAP;
		break;
	case IEEE80211_M_IBSS:
		if (sc->sc_flags & AWI_F_ADHOC_AP)
			imr->ifm_active |= IFM_FLAG0;
		else
			imr->ifm_active |= IFM_IEEE80211_ADHOC;
		break;
	default:
		break;
	}
}

// Works out the new rate, mode and flags first and stores them only when all are valid, so EINVAL
// leaves the old setting whole. An unchanged selection returns without disturbing the link, and a
// real change on an enabled interface goes through awi_init.
int
awi_media_change(struct ifnet *ifp)
{
	struct awi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifmedia_entry *ime = ic->ic_media.ifm_cur;
	if (ime == nullptr)
		return EINVAL;
	const enum ieee80211_phymode mode =
	    ic->ic_phytype == IEEE80211_T_FH ? IEEE80211_MODE_FH : IEEE80211_MODE_11B;
	// An index into the rate set, not a rate, with -1 for automatic. A medium of 2 Mb/s is looked
	// up as 4, in units of 500 kb/s, and the position where it is found is kept.
	int newrate = -1;
	if ((ime->ifm_media & IFM_TMASK) != IFM_AUTO) {
		const int rate = ieee80211_media2rate(ime->ifm_media);
		const struct ieee80211_rateset *rs = &ic->ic_sup_rates[mode];
		int i;
		for (i = 0; i < rs->rs_nrates; i++)
			if ((rs->rs_rates[i] & IEEE80211_RATE_VAL) == rate)
				break;
		if (rate == 0 || i == rs->rs_nrates)
			return EINVAL;
		newrate = i;
	}
	enum ieee80211_opmode newmode;
	u_int newflags = sc->sc_flags & ~AWI_F_ADHOC_AP;
	if (ime->ifm_media & IFM_IEEE80211_HOSTAP) {
		newmode = IEEE80211_M_HOSTAP;
	} else if (ime->ifm_media & IFM_IEEE80211_ADHOC) {
		// Tested before the bare IFM_FLAG0 case, because here the flag only modifies ad hoc: it
		// selects demo mode on a direct sequence card and is ignored for frequency hopping.
		newmode = ic->ic_phytype != IEEE80211_T_FH && (ime->ifm_media & IFM_FLAG0) ?
		    IEEE80211_M_AHDEMO : IEEE80211_M_IBSS;
	} else if (ime->ifm_media & IFM_FLAG0) {
		newmode = IEEE80211_M_IBSS;
		newflags |= AWI_F_ADHOC_AP;
	} else {
		newmode = IEEE80211_M_STA;
	}
	if (newmode == ic->ic_opmode && newflags == sc->sc_flags && newrate == ic->ic_fixed_rate)
		return 0;
	ic->ic_opmode = newmode;
	sc->sc_flags = newflags;
	ic->ic_fixed_rate = newrate;
	if (sc->sc_flags & AWI_F_ENABLED)
		return awi_init(ifp);
	return 0;
}

// Stands in front of the stack's own handler, which awi_attach saved, and passes on everything but
// probe requests.
void
awi_recv_mgmt(struct ieee80211com *ic, struct mbuf *m, struct ieee80211_node *ni, int subtype,
    int rssi, uint32_t rstamp)
{
	struct awi_softc *sc = ifp_sc(ic->ic_ifp);
	// The firmware answers probe requests itself.
	if (subtype == IEEE80211_FC0_SUBTYPE_PROBE_REQ)
		return;
	(*sc->sc_recv_mgmt)(ic, m, ni, subtype, rssi, rstamp);
}

// The counterpart for outgoing management frames. A probe request is reported as sent although
// nothing is queued, so the stack carries on with its scan.
int
awi_send_mgmt(struct ieee80211com *ic, struct ieee80211_node *ni, int type, int arg)
{
	struct awi_softc *sc = ifp_sc(ic->ic_ifp);
	// Nor does it need the host's: its scan command probes.
	if (type == IEEE80211_FC0_SUBTYPE_PROBE_REQ)
		return 0;
	return (*sc->sc_send_mgmt)(ic, ni, type, arg);
}

// Runs with sleeping turned off, so the commands below poll. Suspend powers the card down through
// awi_stop, which clears the enabled flag, and so resume takes awi_init through a full hardware
// reset.
void
awi_power(int why, void *arg)
{
	struct awi_softc *sc = static_cast<struct awi_softc *>(arg);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const int s = splnet();
	const u_int ocansleep = sc->sc_flags & AWI_F_CANSLEEP;
	sc->sc_flags &= ~AWI_F_CANSLEEP;
	switch (why) {
	case PWR_RESUME:
		if (ifp->if_flags & IFF_UP) {
			(void)awi_init(ifp);
			(void)awi_intr(sc);
		}
		break;
	case PWR_SUSPEND:
	case PWR_STANDBY:
		awi_stop(ifp, 1);
		break;
	default:
		break;
	}
	sc->sc_flags |= ocansleep;
	splx(s);
}

} // namespace

// Brings the card up once to read its MIB defaults, derives channels, rates and address from them,
// and only then attaches to the network stack. Sleeping isn't allowed yet and awi_intr ignores a
// card that isn't enabled, so all commands here are polled. The busy flag holds off control
// requests until the end, and both exits clear it and wake the waiters.
int
awi_attach(struct awi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const int s = splnet();
	sc->sc_flags |= AWI_F_BUSY;
	sc->sc_substate = AWI_ST_NONE;
	int error = awi_hw_init(sc);
	if (error)
		goto fail;
	{
		// The statistics block isn't fetched, as nothing here is derived from it. The other five
		// become the host copies that awi_mode_init later sends back, so a field left untouched
		// keeps the firmware's default.
		static const uint8_t mibs[] = {AWI_MIB_LOCAL, AWI_MIB_ADDR, AWI_MIB_MAC, AWI_MIB_MGT,
		    AWI_MIB_PHY};
		for (uint8_t mib : mibs) {
			if ((error = awi_mib(sc, AWI_CMD_GET_MIB, mib, false)) != 0) {
				printf("%s: failed to get default mib value (error %d)\n", xname(sc), error);
				goto fail;
			}
		}
	}
	{
		const uint8_t phy = sc->sc_mib_phy[AWI_PHY_TYPE];
		const struct awi_chanset *cs = awi_chanset_lookup(phy, sc->sc_mib_phy[AWI_PHY_DOMAIN]);
		if (cs == nullptr) {
			printf("%s: failed to set available channel\n", xname(sc));
			error = ENXIO;
			goto fail;
		}
		for (u_int i = cs->cs_min; i <= cs->cs_max; i++) {
			if (phy == AWI_PHY_TYPE_DS) {
				ic->ic_channels[i].ic_freq =
				    (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_2GHZ);
				ic->ic_channels[i].ic_flags = IEEE80211_CHAN_B;
				setbit_chan(ic->ic_chan_avail, i);
			} else {
				// A hop channel number packs set and pattern: number / 80 + 1 and number % 80.
				// Pattern 5 is entered as 5 and as 5 + 2 * 80 = 165, which awi_scan_step splits
				// into set 3, pattern 5. When the pattern divides by 3, both entries are the same.
				const u_int js[2] = {i, i + (i % 3) * 80};
				for (u_int j : js) {
					if (j > IEEE80211_CHAN_MAX)
						continue;
					// The stack keeps only entries whose frequency names
					// their number: a hop pattern gets that one.
					ic->ic_channels[j].ic_freq =
					    (uint16_t)ieee80211_ieee2mhz(j, IEEE80211_CHAN_2GHZ);
					ic->ic_channels[j].ic_flags = IEEE80211_CHAN_FHSS;
					setbit_chan(ic->ic_chan_avail, j);
				}
			}
		}
		// The default channel of the regulatory entry serves as the first one to tune to and as
		// the one for networks started here.
		sc->sc_cur_chan = cs->cs_def;
		ic->ic_ibss_chan = &ic->ic_channels[cs->cs_def];

		sc->sc_txbase = AWI_TXBUF_OFF;
		uint8_t *l = sc->sc_mib_local;
		// The host chooses where the transmit and receive areas lie in card memory. awi_init
		// places its ring at the same transmit offset, so the two have to agree.
		put32(l + AWI_LOCAL_TXBUF_OFF, AWI_TXBUF_OFF);
		put32(l + AWI_LOCAL_TXBUF_SIZE, AWI_TXBUF_SIZE);
		put32(l + AWI_LOCAL_RXBUF_OFF, AWI_RXBUF_OFF);
		put32(l + AWI_LOCAL_RXBUF_SIZE, AWI_RXBUF_SIZE);
		l[0] = 1, l[1] = l[2] = l[3] = 0, l[4] = 1, l[5] = 0, l[7] = 1;
		l[AWI_LOCAL_MCAST_EXACT] = 0, l[9] = 0, l[10] = 0;
		l[AWI_LOCAL_NETWORK_MODE] = 1;
		l[12] = l[13] = 0;
		l[AWI_LOCAL_ACTING_AS_AP] = 0, l[31] = 0;
		sc->sc_mib_mgt[0] = 0, sc->sc_mib_mgt[3] = 1, sc->sc_mib_mgt[4] = 0;
		sc->sc_mib_mgt[5] = 0;
		memset(sc->sc_mib_mac + AWI_MAC_SSID, 0, 2 + IEEE80211_NWID_LEN);

		ifp->if_softc = sc;
		memcpy(ifp->if_xname, xname(sc), IFNAMSIZ);
		ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST | IFF_NOTRAILERS;
		ifp->if_ioctl = nullptr;
		ifp->if_mtu = ETHERMTU;

		ic->ic_ifp = ifp;
		ic->ic_caps = IEEE80211_C_WEP | IEEE80211_C_IBSS | IEEE80211_C_HOSTAP;
		const enum ieee80211_phymode mode =
		    phy == AWI_PHY_TYPE_FH ? IEEE80211_MODE_FH : IEEE80211_MODE_11B;
		if (phy == AWI_PHY_TYPE_FH) {
			ic->ic_phytype = IEEE80211_T_FH;
		} else {
			ic->ic_phytype = 0;	// direct sequence
			ic->ic_caps |= IEEE80211_C_AHDEMO;
		}
		struct ieee80211_rateset *rs = &ic->ic_sup_rates[mode];
		// The card may list more rates, but only the first two are taken over.
		const u_int nrates = sc->sc_mib_phy[AWI_PHY_NRATES] > 2 ? 2 :
		    sc->sc_mib_phy[AWI_PHY_NRATES];
		rs->rs_nrates = (uint8_t)nrates;
		for (u_int i = 0; i < nrates; i++)
			rs->rs_rates[i] = sc->sc_mib_phy[AWI_PHY_RATES + i];
		ic->ic_opmode = IEEE80211_M_STA;
		ic->ic_fixed_rate = -1;
		memcpy(ic->ic_myaddr, sc->sc_mib_addr + AWI_ADDR_MAC, IEEE80211_ADDR_LEN);
	}
	printf("%s: IEEE802.11 %s (firmware %.*s)\n", xname(sc),
	    ic->ic_phytype == IEEE80211_T_FH ? "FH" : "DS", (int)AWI_BANNER_LEN, sc->sc_banner);
	printf("%s: 802.11 address: %s\n", xname(sc), ether_sprintf(ic->ic_myaddr));
	ifp->if_ioctl = awi_ioctl;
	ifp->if_watchdog = awi_watchdog;
	ifp->if_start = awi_start;
	ifp->if_init = awi_init;
	ifp->if_stop = awi_stop;
	if_attach(ifp);
	ieee80211_ifattach(ic);
	// The stack's handlers are saved and replaced only after ieee80211_ifattach has installed
	// them. Done earlier, the saved pointers would be empty and the replacements overwritten.
	sc->sc_newstate = ic->ic_newstate;
	ic->ic_newstate = awi_newstate;
	sc->sc_recv_mgmt = ic->ic_recv_mgmt;
	ic->ic_recv_mgmt = awi_recv_mgmt;
	sc->sc_send_mgmt = ic->ic_send_mgmt;
	ic->ic_send_mgmt = awi_send_mgmt;
	ic->ic_curchan = &ic->ic_channels[sc->sc_cur_chan];
	ieee80211_media_init(ic, awi_media_change, awi_media_status);
	// The bare flag selects the ad hoc variant that awi_media_change turns into AWI_F_ADHOC_AP.
	// The stack's list doesn't include it, so it is added here for automatic and for each fixed
	// rate.
	ifmedia_add(&ic->ic_media, IFM_IEEE80211 | IFM_AUTO | IFM_FLAG0, 0, nullptr);
	{
		const enum ieee80211_phymode mode =
		    ic->ic_phytype == IEEE80211_T_FH ? IEEE80211_MODE_FH : IEEE80211_MODE_11B;
		const struct ieee80211_rateset *rs = &ic->ic_sup_rates[mode];
		for (int i = 0; i < rs->rs_nrates; i++)
			ifmedia_add(&ic->ic_media, IFM_IEEE80211 | IFM_FLAG0 |
			    ieee80211_rate2media(ic, rs->rs_rates[i], mode), 0, nullptr);
	}
	if ((sc->sc_sdhook = shutdownhook_establish(awi_shutdown, sc)) == nullptr)
		printf("%s: WARNING: unable to establish shutdown hook\n", xname(sc));
	if ((sc->sc_powerhook = powerhook_establish(xname(sc), awi_power, sc)) == nullptr)
		printf("%s: WARNING: unable to establish power hook\n", xname(sc));
	sc->sc_flags |= AWI_F_ATTACHED;
	splx(s);
	sc->sc_flags &= ~(AWI_F_BUSY | AWI_F_CANSLEEP);
	wakeup(sc);
	return 0;
fail:
	sc->sc_flags &= ~(AWI_F_BUSY | AWI_F_CANSLEEP);
	splx(s);
	wakeup(sc);
	return error;
}

// Undoes awi_attach, and does nothing on a device that never attached or was already detached. The
// interface is stopped first, while the stack's state is still there for awi_stop to use.
int
awi_detach(struct awi_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if ((sc->sc_flags & AWI_F_ATTACHED) == 0)
		return 0;
	const int s = splnet();
	awi_stop(ifp, 1);
	// A process asleep in a command wait or in awi_ioctl will touch the softc when it wakes, so
	// the structures can't go until the count is zero. The sleepers are woken again each tick
	// until then.
	while (sc->sc_sleep_cnt > 0) {
		wakeup(sc);
		(void)tsleep(sc, PRI_KERNEL, "awidet", 1);
	}
	sc->sc_flags &= ~AWI_F_ATTACHED;
	ieee80211_ifdetach(&sc->sc_ic);
	if_detach(ifp);
	if (sc->sc_powerhook != nullptr)
		powerhook_disestablish(sc->sc_powerhook);
	if (sc->sc_sdhook != nullptr)
		shutdownhook_disestablish(sc->sc_sdhook);
	sc->sc_powerhook = sc->sc_sdhook = nullptr;
	splx(s);
	return 0;
}

// Handles deactivation only. It marks the card as gone without touching it, and the waits, the
// interrupt and the transmit path test that mark before they use the hardware.
int
awi_activate(device_t self, devact_t act)
{
	struct awi_softc *sc = static_cast<struct awi_softc *>(device_private(self));
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_invalid = true;
	if_deactivate(&sc->sc_ec.ec_if);
	return 0;
}

void
awi_shutdown(void *arg)
{
	struct awi_softc *sc = static_cast<struct awi_softc *>(arg);
	if (sc->sc_flags & AWI_F_ATTACHED)
		awi_stop(&sc->sc_ec.ec_if, 1);
}

namespace {

// Rebuilds the receive filter and the WEP switch in the host copies and sends all five MIBs,
// waiting for each. It is also the cheap way to apply changed flags or multicast groups, as it
// leaves the association and the rings alone. The first failing MIB ends it, with the earlier ones
// already in effect.
int
awi_mode_init(struct awi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->sc_mib_local[AWI_LOCAL_MCAST_EXACT] = 0;
	// Promiscuous mode isn't handed to the card in access point mode; there the group list is set
	// up as usual.
	if (ic->ic_opmode != IEEE80211_M_HOSTAP && (ifp->if_flags & IFF_PROMISC)) {
		sc->sc_mib_mac[AWI_MAC_PROMISC] = 1;
		ifp->if_flags |= IFF_ALLMULTI;
	} else {
		sc->sc_mib_mac[AWI_MAC_PROMISC] = 0;
		u_int n = 0;
		bool all = false;
		struct ether_multi *enm;
		LIST_FOREACH(enm, &sc->sc_ec.ec_multiaddrs, enm_list) {
			// The slot count is tested before the copy, so n stays a valid index. An entry whose
			// low and high addresses differ is a range, which a slot of one address can't hold, so
			// it also leads to receiving all multicast.
			if (n == AWI_MAX_MULTI || memcmp(enm->enm_addrlo, enm->enm_addrhi, 6) != 0) {
				all = true;
				break;
			}
			memcpy(sc->sc_mib_addr + AWI_ADDR_GROUP + 6 * n, enm->enm_addrlo, 6);
			n++;
		}
		if (all) {
			ifp->if_flags |= IFF_ALLMULTI;
		} else {
			// Unused slots are zeroed, or groups that have since been left would still pass the
			// filter.
			for (; n < AWI_MAX_MULTI; n++)
				memset(sc->sc_mib_addr + AWI_ADDR_GROUP + 6 * n, 0, 6);
			sc->sc_mib_local[AWI_LOCAL_MCAST_EXACT] = 1;
			ifp->if_flags &= ~IFF_ALLMULTI;
		}
	}
	sc->sc_mib_mgt[AWI_MGT_WEP] = (ic->ic_flags & IEEE80211_F_PRIVACY) ? 1 : 0;
	static const uint8_t mibs[] = {AWI_MIB_LOCAL, AWI_MIB_ADDR, AWI_MIB_MAC, AWI_MIB_MGT,
	    AWI_MIB_PHY};
	for (uint8_t mib : mibs) {
		const int error = awi_mib(sc, AWI_CMD_SET_MIB, mib, false);
		if (error)
			return error;
	}
	return 0;
}

// Builds an SSID element: id 0, length, then the name in a field of fixed size. The field is
// cleared first so that a shorter name leaves no tail of the last one. The length must not exceed
// IEEE80211_NWID_LEN.
void
awi_put_ssid(uint8_t *elem, const uint8_t *ssid, u_int len)
{
	elem[0] = 0;
	elem[1] = (uint8_t)len;
	memset(elem + 2, 0, IEEE80211_NWID_LEN);
	memcpy(elem + 2, ssid, len);
}

// Starts or restarts the interface in the current mode. The order is fixed: hardware, mode fields
// in the MIB copies, MIBs to the card, transmit ring, receive chain, then the first state change.
// That last step normally returns while its commands are still running, and awi_intr carries it
// on.
int
awi_init(struct ifnet *ifp)
{
	struct awi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	struct ieee80211_node *ni = ic->ic_bss;
	int error;

	if (sc->sc_flags & AWI_F_ENABLED) {
		// A running card is stopped but not powered down, so the firmware reset and self-test are
		// skipped and only settings and rings are renewed.
		awi_stop(ifp, 0);
	} else {
		if (sc->sc_enable != nullptr && (error = (*sc->sc_enable)(sc)) != 0)
			return error;
		// Set before the hardware is initialised, because awi_intr ignores a card without it and a
		// sleeping wait in awi_hw_init would then time out. It is withdrawn again on failure.
		sc->sc_flags |= AWI_F_ENABLED;
		if ((error = awi_hw_init(sc)) != 0) {
			if (sc->sc_disable != nullptr)
				(*sc->sc_disable)(sc);
			sc->sc_flags &= ~AWI_F_ENABLED;
			return error;
		}
	}
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_flags &= ~IEEE80211_F_IBSSON;
	switch (ic->ic_opmode) {
	case IEEE80211_M_IBSS:
		ic->ic_flags |= IEEE80211_F_IBSSON;
		/* FALLTHROUGH */
	case IEEE80211_M_AHDEMO:
		sc->sc_mib_local[AWI_LOCAL_NETWORK_MODE] = 0;
		sc->sc_mib_local[AWI_LOCAL_ACTING_AS_AP] = 0;
		break;
	case IEEE80211_M_STA:
		sc->sc_mib_local[AWI_LOCAL_NETWORK_MODE] = 1;
		sc->sc_mib_local[AWI_LOCAL_ACTING_AS_AP] = 0;
		break;
	case IEEE80211_M_HOSTAP:
		sc->sc_mib_local[AWI_LOCAL_NETWORK_MODE] = 1;
		sc->sc_mib_local[AWI_LOCAL_ACTING_AS_AP] = 1;
		break;
	default:
		error = ENODEV;
		goto out;
	}
	awi_put_ssid(sc->sc_mib_mac + AWI_MAC_SSID, ic->ic_des_essid, ic->ic_des_esslen);
	{
		const enum ieee80211_phymode mode =
		    ic->ic_phytype == IEEE80211_T_FH ? IEEE80211_MODE_FH : IEEE80211_MODE_11B;
		const struct ieee80211_rateset *rs = &ic->ic_sup_rates[mode];
		// Without a fixed rate this picks the highest basic rate, which every station of the
		// network must support, and stays 0 if none is marked basic.
		int rate = 0;
		if (ic->ic_fixed_rate != -1) {
			rate = rs->rs_rates[ic->ic_fixed_rate] & IEEE80211_RATE_VAL;
		} else {
			for (int i = 0; i < rs->rs_nrates; i++)
				if ((rs->rs_rates[i] & IEEE80211_RATE_BASIC) &&
				    (rs->rs_rates[i] & IEEE80211_RATE_VAL) > rate)
					rate = rs->rs_rates[i] & IEEE80211_RATE_VAL;
		}
		// The stack counts rates in units of 500 kb/s and the card in 100 kb/s, stored low byte
		// first: 2 Mb/s is 4 there and 4 * 5 = 20 here.
		sc->sc_mib_mac[AWI_MAC_TXRATE] = (uint8_t)(rate * 5);
		sc->sc_mib_mac[AWI_MAC_TXRATE + 1] = (uint8_t)((rate * 5) >> 8);
	}
	if ((error = awi_mode_init(sc)) != 0)
		goto out;

	sc->sc_txend = sc->sc_txbase + AWI_TXBUF_SIZE;
	// Equal done and next pointers mean an empty ring. The first descriptor is zeroed before
	// INIT_TX, so the card doesn't find leftover ownership in it.
	sc->sc_txdone = sc->sc_txnext = sc->sc_txbase;
	{
		static const uint8_t zero[AWI_TXD_SIZE] = {};
		wbytes(sc, sc->sc_txbase, zero, sizeof(zero));
	}
	w4(sc, AWI_CA + 0, sc->sc_txbase);
	w4(sc, AWI_CA + 4, 0);
	w4(sc, AWI_CA + 8, 0);
	w4(sc, AWI_CA + 12, 0);
	w4(sc, AWI_CA + 16, 0);
	if ((error = awi_cmd(sc, AWI_CMD_INIT_TX, false)) != 0)
		goto out;
	if ((error = awi_cmd(sc, AWI_CMD_INIT_RX, false)) != 0)
		goto out;
	// INIT_RX returns its results in the control block. They have to be read before another
	// command reuses it, and the first is where awi_rx_int starts its walk.
	sc->sc_rxdoff = r4(sc, AWI_CA + 0);
	sc->sc_rxmoff = r4(sc, AWI_CA + 4);

	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	ic->ic_state = IEEE80211_S_INIT;

	// Stations and ad hoc members look for a network first. The other modes already know their
	// channel, so the node is filled in by hand as though a scan had just chosen it.
	if (ic->ic_opmode == IEEE80211_M_STA || ic->ic_opmode == IEEE80211_M_IBSS) {
		ni->ni_chan = &ic->ic_channels[sc->sc_cur_chan];
		ic->ic_curchan = ni->ni_chan;
		error = (*ic->ic_newstate)(ic, IEEE80211_S_SCAN, -1);
	} else {
		ni->ni_chan = ic->ic_ibss_chan;
		ic->ic_curchan = ni->ni_chan;
		ni->ni_intval = ic->ic_lintval;
		ni->ni_rssi = 0;
		ni->ni_rstamp = 0;
		memset(&ni->ni_tstamp, 0, sizeof(ni->ni_tstamp));
		ni->ni_rates = ic->ic_sup_rates[ieee80211_chan2mode(ic, ni->ni_chan)];
		memcpy(ni->ni_macaddr, ic->ic_myaddr, IEEE80211_ADDR_LEN);
		if (ic->ic_opmode == IEEE80211_M_HOSTAP) {
			memcpy(ni->ni_bssid, ic->ic_myaddr, IEEE80211_ADDR_LEN);
			ni->ni_esslen = (uint8_t)ic->ic_des_esslen;
			memcpy(ni->ni_essid, ic->ic_des_essid, ni->ni_esslen);
			ni->ni_capinfo = IEEE80211_CAPINFO_ESS;
			if (ic->ic_phytype == IEEE80211_T_FH) {
				ni->ni_fhdwell = 200;
				ni->ni_fhindex = 1;
			}
		} else {
			ni->ni_capinfo = IEEE80211_CAPINFO_IBSS;
			memset(ni->ni_bssid, 0, IEEE80211_ADDR_LEN);
			ni->ni_esslen = 0;
		}
		if (ic->ic_flags & IEEE80211_F_PRIVACY)
			ni->ni_capinfo |= IEEE80211_CAPINFO_PRIVACY;
		if (ic->ic_opmode != IEEE80211_M_AHDEMO)
			ic->ic_flags |= IEEE80211_F_SIBSS;
		// awi_newstate runs the sync chain only on leaving the scan state. Setting that state here
		// sends the direct step to run through awi_sync_step.
		ic->ic_state = IEEE80211_S_SCAN;
		sc->sc_substate = AWI_ST_NONE;
		error = (*ic->ic_newstate)(ic, IEEE80211_S_RUN, -1);
	}
	// The chain goes on from the interrupt, so a command still in progress counts as a successful
	// start.
	if (error == EINPROGRESS)
		error = 0;
out:
	if (error) {
		ifp->if_flags &= ~IFF_RUNNING;
		awi_stop(ifp, 1);
	}
	return error;
}

void
awi_drvstate(struct awi_softc *sc, uint8_t st)
{
	w1(sc, AWI_DRIVERSTATE, st);
}

// Stops traffic and forgets all pending work. With disable zero the card stays powered and enabled
// for awi_init to reuse; otherwise the core is put in reset and the power hook called. An
// interface that isn't enabled is left alone, so repeated calls do no harm.
void
awi_stop(struct ifnet *ifp, int disable)
{
	struct awi_softc *sc = ifp_sc(ifp);
	if ((sc->sc_flags & AWI_F_ENABLED) == 0)
		return;
	(void)(*sc->sc_ic.ic_newstate)(&sc->sc_ic, IEEE80211_S_INIT, -1);
	// A card that is gone gets no commands, but the software state below is still cleaned up.
	if (!sc->sc_invalid) {
		(void)awi_wait_current(sc);
		(void)awi_cmd(sc, AWI_CMD_KILL_RX, false);
		w1(sc, AWI_CA, 1);
		w1(sc, AWI_CA + 1, 0);
		w2(sc, AWI_CA + 2, 0);
		w1(sc, AWI_CA + 4, 0);
		(void)awi_cmd(sc, AWI_CMD_FLUSH_TX, false);
	}
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	sc->sc_tx_timer = sc->sc_rx_timer = 0;
	// A frame of which only some fragments have arrived can't be completed after the receiver
	// stops, and would otherwise be joined to the first fragment of the next run.
	if (sc->sc_rxpend != nullptr) {
		m_freem(sc->sc_rxpend);
		sc->sc_rxpend = nullptr;
	}
	IF_PURGE(&ifp->if_snd);
	if (disable) {
		if (!sc->sc_invalid)
			am79c930_gcr_setbits(&sc->sc_chip, AM79C930_GCR_CORESET);
		if (sc->sc_disable != nullptr)
			(*sc->sc_disable)(sc);
		sc->sc_flags &= ~AWI_F_ENABLED;
	}
}

// Runs the chain that tunes the card to the chosen network: send the management MIB, issue SYNC,
// then let the stack change state. The first call comes from the stack, and awi_cmd_done makes the
// later ones through awi_newstate. ic_state stays at scan until the last step, and that is what
// brings each call back here.
int
awi_sync_step(struct awi_softc *sc, enum ieee80211_state nstate, int arg)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ieee80211_node *ni = ic->ic_bss;
	int error = 0;
	if (sc->sc_substate != AWI_ST_NONE && sc->sc_substate != AWI_ST_SUB_INIT &&
	    sc->sc_substate != AWI_ST_SUB_SETSS && sc->sc_substate != AWI_ST_SUB_SYNC) {
		// The substate still belongs to a scan step, so the two chains would mix. The scan's is
		// dropped and the caller gets EIO.
		sc->sc_substate = AWI_ST_NONE;
		return EIO;
	}
	if (sc->sc_substate == AWI_ST_NONE) {
		sc->sc_nstate = nstate;
		sc->sc_substate = AWI_ST_SUB_INIT;
	}
	switch (sc->sc_substate) {
	case AWI_ST_SUB_INIT:
		// Moved on before the command goes out, so that the completion, however soon it comes,
		// finds the next step.
		sc->sc_substate = AWI_ST_SUB_SETSS;
		memcpy(sc->sc_mib_mgt + AWI_MGT_BSSID, ni->ni_bssid, IEEE80211_ADDR_LEN);
		awi_put_ssid(sc->sc_mib_mgt + AWI_MGT_SSID, ni->ni_essid, ni->ni_esslen);
		sc->sc_mib_mgt[AWI_MGT_BEACON_PERIOD] = (uint8_t)ni->ni_intval;
		sc->sc_mib_mgt[AWI_MGT_BEACON_PERIOD + 1] = (uint8_t)(ni->ni_intval >> 8);
		error = awi_mib(sc, AWI_CMD_SET_MIB, AWI_MIB_MGT, true);
		return error == EINPROGRESS ? 0 : error;
	case AWI_ST_SUB_SETSS: {
		sc->sc_substate = AWI_ST_SUB_SYNC;
		if ((error = awi_wait_current(sc)) != 0)
			return error;
		const u_int chan = ieee80211_chan2ieee(ic, ni->ni_chan);
		if (ic->ic_phytype == IEEE80211_T_FH) {
			// The inverse of the numbering in awi_attach: channel 84 gives set 84 / 80 + 1 = 2 and
			// pattern 84 % 80 = 4.
			w1(sc, AWI_CA + 0, (uint8_t)(chan / 80 + 1));
			w1(sc, AWI_CA + 1, (uint8_t)(chan % 80));
			w1(sc, AWI_CA + 2, ni->ni_fhindex);
			w2(sc, AWI_CA + 4, ni->ni_fhdwell);
		} else {
			w1(sc, AWI_CA + 0, (uint8_t)chan);
			w1(sc, AWI_CA + 1, 0);
			w1(sc, AWI_CA + 2, 0);
			w2(sc, AWI_CA + 4, 0);
		}
		// The flag separates starting a network from joining one. A new network begins with its
		// timestamps at zero, while a join passes on those kept in the node.
		const bool start = (ic->ic_flags & IEEE80211_F_SIBSS) != 0;
		if (start) {
			memset(&ni->ni_tstamp, 0, sizeof(ni->ni_tstamp));
			ni->ni_rstamp = 0;
		}
		w1(sc, AWI_CA + 3, start ? 1 : 0);
		w2(sc, AWI_CA + 6, 0);
		wbytes(sc, AWI_CA + 8, ni->ni_tstamp.data, 8);
		w4(sc, AWI_CA + 16, ni->ni_rstamp);
		sc->sc_cur_chan = (uint8_t)chan;
		error = awi_cmd(sc, AWI_CMD_SYNC, true);
		return error == EINPROGRESS ? 0 : error;
	}
	case AWI_ST_SUB_SYNC:
		// Cleared before the MIB is read below, or the completion of that read would be taken for
		// another step of this chain.
		sc->sc_substate = AWI_ST_NONE;
		if (ic->ic_flags & IEEE80211_F_SIBSS) {
			// When starting a network, the BSSID in force is read back from the card and copied
			// into the node, since it may differ from the one sent.
			if ((error = awi_mib(sc, AWI_CMD_GET_MIB, AWI_MIB_MGT, false)) != 0)
				return error;
			memcpy(ni->ni_bssid, sc->sc_mib_mgt + AWI_MGT_BSSID, IEEE80211_ADDR_LEN);
		} else if (nstate == IEEE80211_S_RUN) {
			// Only a network that was joined is watched for silence; one started here may rightly
			// have no other station to hear.
			sc->sc_rx_timer = AWI_RX_TIMEOUT;
			ic->ic_ifp->if_timer = 1;
		}
		break;
	default:
		break;
	}
	return (*sc->sc_newstate)(ic, nstate, arg);
}

// Scans one channel: update the scan type if it changed, issue SCAN, then record the scan state.
// When the card later signals that the scan is complete, awi_intr asks the stack for the next
// channel, which starts this chain afresh.
int
awi_scan_step(struct awi_softc *sc, enum ieee80211_state ostate)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ieee80211_node *ni = ic->ic_bss;
	int error;
	if (sc->sc_substate == AWI_ST_NONE) {
		sc->sc_nstate = IEEE80211_S_SCAN;
		sc->sc_substate = AWI_ST_SCAN_INIT;
	}
	if (sc->sc_substate == AWI_ST_SCAN_INIT) {
		// Set before ieee80211_begin_scan, whose nested call must enter at the command step
		// instead of starting over. A changed substate on return shows that the nested call has
		// done the work.
		sc->sc_substate = AWI_ST_SCAN_SETMIB;
		if (ostate == IEEE80211_S_RUN && (ic->ic_ifp->if_flags & IFF_DEBUG))
			printf("%s: no recent beacons from %s; rescanning\n", xname(sc),
			    ether_sprintf(ni->ni_bssid));
		if (ostate != IEEE80211_S_SCAN) {
			// The stack's walk comes back here for the first channel.
			ieee80211_begin_scan(ic, 1);
			if (sc->sc_substate != AWI_ST_SCAN_SETMIB)
				return 0;
		}
		const uint8_t active = (ic->ic_flags & IEEE80211_F_ASCAN) ? 1 : 0;
		// The MIB is sent only when the scan type differs from the host copy. Otherwise control
		// falls straight through to the scan command without waiting for a completion.
		if (sc->sc_mib_mgt[AWI_MGT_ACTIVE_SCAN] != active) {
			sc->sc_mib_mgt[AWI_MGT_ACTIVE_SCAN] = active;
			error = awi_mib(sc, AWI_CMD_SET_MIB, AWI_MIB_MGT, true);
			return error == EINPROGRESS ? 0 : error;
		}
	}
	switch (sc->sc_substate) {
	case AWI_ST_SCAN_SETMIB: {
		sc->sc_substate = AWI_ST_SCAN_SCCMD;
		if ((error = awi_wait_current(sc)) != 0)
			return error;
		const u_int chan = ieee80211_chan2ieee(ic, ic->ic_curchan);
		// The first argument is smaller for an active scan, which prompts stations to answer, than
		// for a passive one, which has to wait for their beacons.
		w2(sc, AWI_CA, (ic->ic_flags & IEEE80211_F_ASCAN) ? 100 : 200);
		if (ic->ic_phytype == IEEE80211_T_FH) {
			w1(sc, AWI_CA + 2, (uint8_t)(chan / 80 + 1));
			w1(sc, AWI_CA + 3, (uint8_t)(chan % 80));
			w1(sc, AWI_CA + 4, 1);
		} else {
			w1(sc, AWI_CA + 2, (uint8_t)chan);
			w1(sc, AWI_CA + 3, 0);
			w1(sc, AWI_CA + 4, 0);
		}
		w1(sc, AWI_CA + 5, 0);
		sc->sc_cur_chan = (uint8_t)chan;
		error = awi_cmd(sc, AWI_CMD_SCAN, true);
		return error == EINPROGRESS ? 0 : error;
	}
	case AWI_ST_SCAN_SCCMD:
		// The card has accepted the command, though the scan itself is still running. awi_intr
		// acts on its end only in this state and with no substate left.
		ic->ic_state = IEEE80211_S_SCAN;
		sc->sc_substate = AWI_ST_NONE;
		return 0;
	default:
		sc->sc_substate = AWI_ST_NONE;
		return EIO;
	}
}

// Replaces the stack's state change and is entered both by the stack and by awi_cmd_done. Entering
// or leaving the scan state needs card commands and goes through a chain; all other changes pass
// to the stack's handler at once.
int
awi_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	struct awi_softc *sc = ifp_sc(ic->ic_ifp);
	const enum ieee80211_state ostate = ic->ic_state;
	if (nstate == IEEE80211_S_INIT) {
		// A return to the initial state drops any chain under way, so a late completion finds no
		// step to run. It also clears the flag for starting a network, so that a later sync joins
		// one unless the flag is set anew.
		sc->sc_substate = AWI_ST_NONE;
		ic->ic_flags &= ~IEEE80211_F_SIBSS;
		if (!sc->sc_invalid && (sc->sc_flags & AWI_F_ENABLED))
			awi_drvstate(sc, AWI_DRV_RESET);
		return (*sc->sc_newstate)(ic, nstate, arg);
	}
	awi_drvstate(sc, drvstate_of(sc, nstate));
	if (nstate == IEEE80211_S_SCAN)
		return awi_scan_step(sc, ostate);
	if (ostate == IEEE80211_S_SCAN)
		return awi_sync_step(sc, nstate, arg);
	sc->sc_substate = AWI_ST_NONE;
	return (*sc->sc_newstate)(ic, nstate, arg);
}

// The ring's next free place: the frame after the descriptor at next,
// at the base when it would pass the end, and the following descriptor
// after the frame (or at the base). Returns false when that overtakes
// the frames the card still holds.
bool
awi_tx_reserve(struct awi_softc *sc, int len, uint32_t *frame, uint32_t *ntxd)
{
	// Take a descriptor of 32 bytes, a ring from 0 to 1000, next at 800 and a frame of 200. The
	// frame would end at 1032, so it goes to 0 and the next descriptor to 200. With the card still
	// at 500 this fits, as 232 is below it; with the card at 100 it is refused.
	const uint32_t txd = sc->sc_txnext;
	uint32_t f = txd + AWI_TXD_SIZE;
	if (f + (uint32_t)len > sc->sc_txend)
		f = sc->sc_txbase;
	uint32_t n = f + (uint32_t)len;
	if (n + AWI_TXD_SIZE > sc->sc_txend)
		n = sc->sc_txbase;
	const uint32_t done = sc->sc_txdone;
	// The range from txd to the end of the next descriptor must not
	// pass the descriptor the card is still on.
	const uint32_t end = n + AWI_TXD_SIZE;
	bool overtakes;
	if (done == txd)
		overtakes = false;
	else if (txd < done)
		overtakes = end > done || n < txd;
	else
		overtakes = n < txd && end > done;
	if (overtakes)
		return false;
	*frame = f;
	*ntxd = n;
	return true;
}

// Moves frames into the card until the queues are empty or the ring is full. Management frames go
// first and in any state, because authentication and association depend on them before data may
// flow. A data frame gets its node, its 802.11 header and, if wanted, encryption before it is
// copied. Frames that fail on the way are dropped and counted, and the loop goes on.
void
awi_start(struct ifnet *ifp)
{
	struct awi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if ((sc->sc_flags & AWI_F_ENABLED) == 0 || sc->sc_invalid)
		return;
	const bool ethframe = (ifp->if_flags & IFF_LINK0) || (sc->sc_flags & AWI_F_ADHOC_AP);
	for (;;) {
		struct mbuf *m0;
		struct ieee80211_node *ni = nullptr;
		int len;
		bool mgmt = false;
		// Only looked at here and dequeued once the ring has room, so a frame that doesn't fit
		// keeps its place in the queue.
		if (ic->ic_mgtq.ifq_head != nullptr) {
			m0 = ic->ic_mgtq.ifq_head;
			len = m0->m_pkthdr.len;
			mgmt = true;
		} else {
			if (ic->ic_state != IEEE80211_S_RUN)
				break;
			m0 = ifp->if_snd.ifq_head;
			if (m0 == nullptr)
				break;
			// The final length is worked out before the frame is built, as the ring space depends
			// on it. An Ethernet frame of 100 bytes becomes 100 + 24 + 8 - 14 = 118 with LLC/SNAP,
			// or 124 when its Ethernet header is kept, and WEP adds 8 to either.
			len = m0->m_pkthdr.len + (ethframe ? (int)sizeof(struct ieee80211_frame) :
			    (int)sizeof(struct ieee80211_frame) + 8 - (int)sizeof(struct ether_header));
			if (ic->ic_flags & IEEE80211_F_PRIVACY)
				len += 8;
		}
		uint32_t frame, ntxd;
		if (!awi_tx_reserve(sc, len, &frame, &ntxd)) {
			// Cleared by awi_tx_int, which also calls this routine again once the card has sent
			// something.
			ifp->if_flags |= IFF_OACTIVE;
			break;
		}
		if (mgmt) {
			m0 = IF_DEQUEUE(&ic->ic_mgtq);
			// The stack leaves the node in the receive interface field of a queued management
			// frame. The field is cleared before the mbuf is used as an ordinary packet.
			ni = (struct ieee80211_node *)(void *)m0->m_pkthdr.rcvif;
			m0->m_pkthdr.rcvif = nullptr;
		} else {
			m0 = IF_DEQUEUE(&ifp->if_snd);
			ifp->if_opackets++;
			if (ifp->if_bpf != nullptr)
				bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);
			if (m0->m_len < (int)sizeof(struct ether_header) &&
			    (m0 = m_pullup(m0, sizeof(struct ether_header))) == nullptr) {
				// m_pullup has already freed the chain when it fails, so only the error is
				// counted.
				ifp->if_oerrors++;
				continue;
			}
			struct ether_header eh = *mtod(m0, struct ether_header *);
			// The node comes with a reference, which each later exit of this iteration must give
			// back exactly once.
			ni = ieee80211_find_txnode(ic, eh.ether_dhost);
			if (ni == nullptr) {
				m_freem(m0);
				ifp->if_oerrors++;
				continue;
			}
			if (ethframe) {
				m0 = m_prepend(m0, sizeof(struct ieee80211_frame), M_DONTWAIT);
				if (m0 == nullptr) {
					ieee80211_free_node(ni);
					ifp->if_oerrors++;
					continue;
				}
				// m_prepend makes room in the data but leaves the packet length to the caller.
				m0->m_pkthdr.len += (int)sizeof(struct ieee80211_frame);
				struct ieee80211_frame *wh = mtod(m0, struct ieee80211_frame *);
				wh->i_fc[0] = IEEE80211_FC0_TYPE_DATA;
				wh->i_dur[0] = wh->i_dur[1] = 0;
				// The low four bits of the field hold the fragment number, so sequence number 5 is
				// stored as 0x50.
				const uint16_t seq = (uint16_t)(ic->ic_bss->ni_txseqs[0]++ <<
				    4);
				wh->i_seq[0] = (uint8_t)seq;
				wh->i_seq[1] = (uint8_t)(seq >> 8);
				if (ic->ic_opmode == IEEE80211_M_IBSS || ic->ic_opmode == IEEE80211_M_AHDEMO) {
					wh->i_fc[1] = IEEE80211_FC1_DIR_NODS;
					if (sc->sc_flags & AWI_F_ADHOC_AP)
						memcpy(wh->i_addr1, ni->ni_macaddr, IEEE80211_ADDR_LEN);
					else
						memcpy(wh->i_addr1, eh.ether_dhost, IEEE80211_ADDR_LEN);
					memcpy(wh->i_addr2, eh.ether_shost, IEEE80211_ADDR_LEN);
					memcpy(wh->i_addr3, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN);
				} else {
					wh->i_fc[1] = IEEE80211_FC1_DIR_TODS;
					memcpy(wh->i_addr1, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN);
					memcpy(wh->i_addr2, eh.ether_shost, IEEE80211_ADDR_LEN);
					memcpy(wh->i_addr3, eh.ether_dhost, IEEE80211_ADDR_LEN);
				}
			} else {
				if ((ic->ic_opmode == IEEE80211_M_IBSS ||
				    ic->ic_opmode == IEEE80211_M_HOSTAP) && !ETHER_IS_MULTICAST(eh.ether_dhost)) {
					// Unicast wants the Ethernet-in-802.11 framing here.
					m_freem(m0);
					ieee80211_free_node(ni);
					ifp->if_oerrors++;
					continue;
				}
				if ((m0 = ieee80211_encap(ic, m0, ni)) == nullptr) {
					ieee80211_free_node(ni);
					ifp->if_oerrors++;
					continue;
				}
			}
		}
		if (ic->ic_rawbpf != nullptr)
			bpf_mtap(ic->ic_rawbpf, m0);
		if (!mgmt && (ic->ic_flags & IEEE80211_F_PRIVACY)) {
			if (ieee80211_crypto_encap(ic, ni, m0) == nullptr) {
				m_freem(m0);
				ieee80211_free_node(ni);
				ifp->if_oerrors++;
				continue;
			}
		}
		if (ni != nullptr)
			ieee80211_free_node(ni);
		// The reservation was made for len bytes. A frame that came out with another size is
		// dropped before any of it reaches the ring, where it could run into the following
		// descriptor.
		if (m0->m_pkthdr.len != len) {
			printf("%s: length %d should be %d\n", xname(sc), m0->m_pkthdr.len, len);
			m_freem(m0);
			ifp->if_oerrors++;
			continue;
		}
		if ((ifp->if_flags & (IFF_DEBUG | IFF_LINK2)) == (IFF_DEBUG | IFF_LINK2))
			ieee80211_dump_pkt(mtod(m0, uint8_t *), m0->m_len,
			    ic->ic_bss->ni_rates.rs_rates[ic->ic_bss->ni_txrate] & IEEE80211_RATE_VAL, -1);
		uint32_t at = frame;
		for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
			wbytes(sc, at, mtod(m, uint8_t *), (size_t)m->m_len);
			at += (uint32_t)m->m_len;
		}
		m_freem(m0);
		const uint32_t txd = sc->sc_txnext;
		// The next descriptor is cleared before this one links to it, so the card can't follow the
		// link into old state bits.
		w1(sc, ntxd + AWI_TXD_STATE, 0);
		w4(sc, txd + AWI_TXD_START, frame);
		w4(sc, txd + AWI_TXD_NEXT, ntxd);
		w4(sc, txd + AWI_TXD_LENGTH, (uint32_t)len);
		w1(sc, txd + AWI_TXD_RATE, (uint8_t)((ic->ic_bss->ni_rates.rs_rates[ic->ic_bss->ni_txrate] &
		    IEEE80211_RATE_VAL) * 5));
		w4(sc, txd + AWI_TXD_NDA, 0);
		w4(sc, txd + AWI_TXD_NDA + 4, 0);
		w4(sc, txd + AWI_TXD_NRA, 0);
		// Ownership passes last: from here the card may read the descriptor, so the frame and all
		// other fields must already be in place.
		w1(sc, txd + AWI_TXD_STATE, AWI_TXD_ST_OWN);
		sc->sc_txnext = ntxd;
		sc->sc_tx_timer = AWI_TX_TIMEOUT;
		ifp->if_timer = 1;
	}
}

// Advances over the descriptors the card has finished, which frees their space for awi_tx_reserve,
// then resumes sending. awi_watchdog also calls it, in case the frames went out but the interrupt
// was missed.
void
awi_tx_int(struct awi_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	// The links are ours but read back from the card: a walk that leaves
	// the ring, or takes more steps than it holds descriptors, is a card
	// gone wrong, and ends.
	const uint32_t most = (sc->sc_txend - sc->sc_txbase) / AWI_TXD_SIZE;
	for (uint32_t steps = 0; sc->sc_txdone != sc->sc_txnext && steps < most; steps++) {
		const uint8_t st = r1(sc, sc->sc_txdone + AWI_TXD_STATE);
		// Stops at the first frame still owned by the card or not yet marked done, since frames
		// are released strictly in ring order.
		if ((st & AWI_TXD_ST_OWN) || (st & AWI_TXD_ST_DONE) == 0)
			break;
		if (st & AWI_TXD_ST_ERROR)
			ifp->if_oerrors++;
		const uint32_t next = r4(sc, sc->sc_txdone + AWI_TXD_NEXT) & AWI_ADDR_MASK;
		if (next < sc->sc_txbase || next + AWI_TXD_SIZE > sc->sc_txend)
			break;
		sc->sc_txdone = next;
	}
	sc->sc_tx_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	awi_start(ifp);
}

// A new buffer gets a cluster when more is left to copy than two plain
// buffers hold; false when none is to be had.
bool
awi_rx_cluster(struct mbuf *m, int left)
{
	if (left <= MHLEN + MLEN)
		return true;
	return m_clget(m, M_DONTWAIT) != nullptr && (m->m_flags & M_EXT) != 0;
}

// Appends len bytes of card memory at off to the frame being gathered.
bool
awi_rx_append(struct awi_softc *sc, uint32_t off, int len)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct mbuf *m = sc->sc_rxpend;
	struct mbuf *last = nullptr;
	if (m == nullptr) {
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			return false;
		m->m_pkthdr.rcvif = ifp;
		m->m_pkthdr.len = 0;
		m->m_len = 0;
		// Moves the data start up to the next multiple of four: an address ending in 2 goes up by
		// 2, and one already aligned stays.
		m->m_data = (char *)m->m_data + ((4 - ((uintptr_t)(char *)m->m_data & 3)) & 3);
		if (!awi_rx_cluster(m, len)) {
			m_freem(m);
			return false;
		}
		sc->sc_rxpend = m;
		last = m;
	} else {
		for (last = m; last->m_next != nullptr; last = last->m_next)
			;
	}
	while (len > 0) {
		int room = (int)M_TRAILINGSPACE(last);
		if (room == 0) {
			struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
			if (n == nullptr)
				return false;
			n->m_len = 0;
			if (!awi_rx_cluster(n, len)) {
				m_free(n);
				return false;
			}
			last->m_next = n;
			last = n;
			room = (int)M_TRAILINGSPACE(last);
		}
		const int take = len < room ? len : room;
		rbytes(sc, off, mtod(last, uint8_t *) + last->m_len, (size_t)take);
		last->m_len += take;
		m->m_pkthdr.len += take;
		off += (uint32_t)take;
		len -= take;
	}
	return true;
}

// With the Ethernet-in-802.11 framing, a data frame carries an Ethernet
// header after its 802.11 one: the stack wants LLC/SNAP there.
struct mbuf *
awi_ether_to_snap(struct awi_softc *sc, struct mbuf *m)
{
	struct ieee80211com *ic = &sc->sc_ic;
	const int hl = (int)sizeof(struct ieee80211_frame);
	if (m->m_pkthdr.len < hl + (int)sizeof(struct ether_header))
		return m;
	if ((m = m_pullup(m, hl + (int)sizeof(struct ether_header))) == nullptr)
		return nullptr;
	struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
	if ((wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK) != IEEE80211_FC0_TYPE_DATA)
		return m;
	struct ether_header eh;
	memcpy(&eh, mtod(m, uint8_t *) + hl, sizeof(eh));
	if (ic->ic_opmode == IEEE80211_M_IBSS || ic->ic_opmode == IEEE80211_M_AHDEMO)
		memcpy(wh->i_addr2, eh.ether_shost, IEEE80211_ADDR_LEN);
	// 14 bytes of Ethernet header become 8 of LLC/SNAP.
	uint8_t *p = mtod(m, uint8_t *) + hl;
	// The 802.11 header slides up by the 6 bytes saved. It moves from bytes 0-23 to 6-29, LLC/SNAP
	// fills 30-37, and the payload stays at 38. The regions overlap, hence memmove.
	memmove(mtod(m, uint8_t *) + 6, mtod(m, uint8_t *), (size_t)hl);
	m_adj(m, 6);
	p = mtod(m, uint8_t *) + hl;
	static const uint8_t snap[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
	memcpy(p, snap, 6);
	memcpy(p + 6, &eh.ether_type, 2);
	return m;
}

// Takes over a complete frame and hands it to the stack. Whatever the outcome, the caller must not
// use the mbuf again.
void
awi_input(struct awi_softc *sc, struct mbuf *m, uint32_t rxts, uint8_t rssi)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	// Anything heard from a joined network restarts the silence timer, and without that
	// awi_watchdog would go back to scanning.
	if (ic->ic_state == IEEE80211_S_RUN && (ic->ic_flags & IEEE80211_F_SIBSS) == 0) {
		sc->sc_rx_timer = AWI_RX_TIMEOUT;
		ifp->if_timer = 1;
	}
	if ((ifp->if_flags & (IFF_DEBUG | IFF_LINK2)) == (IFF_DEBUG | IFF_LINK2))
		ieee80211_dump_pkt(mtod(m, uint8_t *), m->m_len, -1, rssi);
	if ((ifp->if_flags & IFF_LINK0) || (sc->sc_flags & AWI_F_ADHOC_AP)) {
		if ((m = awi_ether_to_snap(sc, m)) == nullptr) {
			ifp->if_ierrors++;
			return;
		}
	}
	if (m->m_pkthdr.len < (int)sizeof(struct ieee80211_frame) ||
	    (m->m_len < (int)sizeof(struct ieee80211_frame) &&
	    (m = m_pullup(m, sizeof(struct ieee80211_frame))) == nullptr)) {
		// The pointer is null when m_pullup failed and freed the frame, and still valid when the
		// frame was simply too short.
		if (m != nullptr)
			m_freem(m);
		ifp->if_ierrors++;
		return;
	}
	struct ieee80211_node *ni =
	    ieee80211_find_rxnode(ic, mtod(m, struct ieee80211_frame *));
	(void)ieee80211_input(ic, m, ni, rssi, rxts);
	ieee80211_free_node(ni);
}

// Follows the card's descriptor chain from where the last call stopped, gathers fragments in
// sc_rxpend and delivers the frame at the one marked last. A descriptor goes back to the card only
// after its link has been read, so the walk always keeps one to resume from.
void
awi_rx_int(struct awi_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint32_t rxoff = sc->sc_rxdoff;
	for (;;) {
		const uint8_t state = r1(sc, rxoff + AWI_RXD_HOST_DESC_STATE);
		if (state & AWI_RXD_ST_OWN)
			break;
		// The walk may have stopped at this descriptor before, for want of a link. The mark shows
		// that its data was already taken, so the frame isn't delivered twice.
		if ((state & AWI_RXD_ST_CONSUMED) == 0) {
			// While a scan or sync chain is under way, frames are dropped, but their descriptors
			// are still marked and recycled.
			if (sc->sc_substate == AWI_ST_NONE && (state & AWI_RXD_ST_RXERROR) == 0) {
				const uint32_t frame = r4(sc, rxoff + AWI_RXD_START_FRAME) & AWI_ADDR_MASK;
				const uint16_t len = r2(sc, rxoff + AWI_RXD_LEN);
				// A fragment lies in card memory, and no frame outgrows
				// the receive area: a card that says otherwise is wrong.
				const int have = sc->sc_rxpend != nullptr ? sc->sc_rxpend->m_pkthdr.len : 0;
				if (frame + len > AWI_ADDR_MASK + 1 || have + len > (int)AWI_RXBUF_SIZE ||
				    !awi_rx_append(sc, frame, len)) {
					// Any fragments already gathered are useless without this one, so the whole
					// frame goes and counts as one error.
					m_freem(sc->sc_rxpend);
					sc->sc_rxpend = nullptr;
					ifp->if_ierrors++;
				} else if (state & AWI_RXD_ST_LF) {
					struct mbuf *m = sc->sc_rxpend;
					sc->sc_rxpend = nullptr;
					awi_input(sc, m, r4(sc, rxoff + AWI_RXD_LOCALTIME),
					    r1(sc, rxoff + AWI_RXD_RSSI));
				}
			}
			w1(sc, rxoff + AWI_RXD_HOST_DESC_STATE, (uint8_t)(state | AWI_RXD_ST_CONSUMED));
		}
		// The card may be writing the link: take it only when two
		// readings agree.
		const uint32_t next = r4(sc, rxoff + AWI_RXD_NEXT);
		// At the end of the chain the descriptor is kept by the host. The next interrupt starts
		// here again and reads the link the card has added meanwhile.
		if ((next & AWI_RXD_NEXT_LAST) || r4(sc, rxoff + AWI_RXD_NEXT) != next)
			break;
		// Given back last, as the card may reuse the descriptor at once and overwrite its link.
		w1(sc, rxoff + AWI_RXD_HOST_DESC_STATE,
		    (uint8_t)(r1(sc, rxoff + AWI_RXD_HOST_DESC_STATE) | AWI_RXD_ST_OWN));
		rxoff = next & AWI_ADDR_MASK;
	}
	sc->sc_rxdoff = rxoff;
}

// Runs once a second for as long as a timer is pending, with sleeping turned off so that commands
// poll. It handles two kinds of silence: a transmitter that doesn't finish and a network that is
// no longer heard.
void
awi_watchdog(struct ifnet *ifp)
{
	struct awi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	ifp->if_timer = 0;
	if ((sc->sc_flags & AWI_F_ENABLED) == 0 || sc->sc_invalid)
		return;
	const u_int ocansleep = sc->sc_flags & AWI_F_CANSLEEP;
	sc->sc_flags &= ~AWI_F_CANSLEEP;
	if (sc->sc_tx_timer && --sc->sc_tx_timer == 0) {
		printf("%s: device timeout\n", xname(sc));
		const uint32_t prev = sc->sc_txdone;
		// The frames may have been sent and only the interrupt lost. The card is reinitialised
		// only if this doesn't move the done pointer.
		awi_tx_int(sc);
		if (sc->sc_txdone == prev) {
			ifp->if_oerrors++;
			(void)awi_init(ifp);
			sc->sc_flags |= ocansleep;
			return;
		}
	}
	if (sc->sc_tx_timer)
		ifp->if_timer = 1;
	if (sc->sc_rx_timer) {
		if (--sc->sc_rx_timer == 0) {
			// After ten seconds without a frame the network is taken as lost and the search begins
			// again.
			if (ic->ic_state == IEEE80211_S_RUN)
				(void)(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, -1);
		} else {
			ifp->if_timer = 1;
		}
	}
	ieee80211_watchdog(ic);
	sc->sc_flags |= ocansleep;
}

// Lets one control request at a time reach the card, with AWI_F_BUSY as the lock. A caller with a
// process context may sleep for the lock and for its commands. One without gets EWOULDBLOCK if the
// lock is taken, and polls.
int
awi_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct awi_softc *sc = ifp_sc(ifp);
	const int s = splnet();
	int error = 0;
	if (curlwp != nullptr) {
		// The wakeup goes to everyone sleeping on the softc and another may have taken the lock
		// first, so the flag is tested again each time.
		while (sc->sc_flags & AWI_F_BUSY) {
			if (sc->sc_invalid) {
				splx(s);
				return ENXIO;
			}
			sc->sc_sleep_cnt++;
			error = tsleep(sc, (int)PCATCH | (int)PRI_KERNEL, "awilck", 0);
			sc->sc_sleep_cnt--;
			if (error) {
				splx(s);
				return error;
			}
		}
		sc->sc_flags |= AWI_F_BUSY | AWI_F_CANSLEEP;
	} else {
		if (sc->sc_flags & AWI_F_BUSY) {
			splx(s);
			return sc->sc_invalid ? ENXIO : EWOULDBLOCK;
		}
		sc->sc_flags |= AWI_F_BUSY;
	}
	// The card may have been deactivated by now. The exit through out is needed because the lock
	// is already held.
	if (sc->sc_invalid) {
		error = ENXIO;
		goto out;
	}
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		if (ifp->if_flags & IFF_UP) {
			// An interface already up only needs its filters renewed. A full awi_init would drop
			// the association.
			if (sc->sc_flags & AWI_F_ENABLED)
				error = awi_mode_init(sc);
			else
				error = awi_init(ifp);
		} else if (sc->sc_flags & AWI_F_ENABLED) {
			awi_stop(ifp, 1);
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET isn't an error here: it says that the group list changed and the filter must
		// be reloaded. While the interface isn't running that can wait, as awi_init loads the list
		// anyway.
		if (error == ENETRESET)
			error = (ifp->if_flags & IFF_RUNNING) ? awi_mode_init(sc) : 0;
		break;
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ifmedia_ioctl(ifp, static_cast<struct ifreq *>(data), &sc->sc_ic.ic_media, cmd);
		break;
	default:
		error = ieee80211_ioctl(&sc->sc_ic, cmd, data);
		// The same code from the 802.11 layer means that a setting such as the network name
		// changed, which calls for a full restart.
		if (error == ENETRESET)
			error = (sc->sc_flags & AWI_F_ENABLED) ? awi_init(ifp) : 0;
		break;
	}
out:
	sc->sc_flags &= ~(AWI_F_BUSY | AWI_F_CANSLEEP);
	wakeup(sc);
	splx(s);
	return error;
}

} // namespace

// Collects the pending causes under the interrupt lock and handles them until none is left. It
// returns 1 if it found something to do, and 0 for a card that isn't ready or had nothing pending.
// awi_power also calls it directly after a resume.
int
awi_intr(void *arg)
{
	struct awi_softc *sc = static_cast<struct awi_softc *>(arg);
	struct ieee80211com *ic = &sc->sc_ic;
	if ((sc->sc_flags & (AWI_F_ENABLED | AWI_F_HWINIT)) != (AWI_F_ENABLED | AWI_F_HWINIT) ||
	    sc->sc_invalid)
		return 0;
	am79c930_gcr_setbits(&sc->sc_chip, AM79C930_GCR_DISPWDN | AM79C930_GCR_ENECINT);
	w1(sc, AWI_HOST_IN_INTR, 1);
	const u_int ocansleep = sc->sc_flags & AWI_F_CANSLEEP;
	// Handlers called from here may issue commands and wait for them, and in an interrupt that
	// must be done by polling.
	sc->sc_flags &= ~AWI_F_CANSLEEP;
	int handled = 0;
	for (;;) {
		if (awi_intr_lock(sc) != 0)
			break;
		// Read and cleared under the lock, so that the firmware can't add a cause between the two
		// and have it wiped out. The second register goes into the upper byte.
		uint16_t status = r1(sc, AWI_INTSTAT);
		w1(sc, AWI_INTSTAT, 0);
		w1(sc, AWI_INTSTAT, 0);
		status |= (uint16_t)(r1(sc, AWI_INTSTAT2) << 8);
		w1(sc, AWI_INTSTAT2, 0);
		delay(10);
		awi_intr_unlock(sc);
		// A polling wait may have taken the completion already. With no command pending the bit is
		// stale and must not count as work.
		if (sc->sc_cmd_inprog == AWI_CMD_IDLE)
			status &= ~AWI_INT_CMD;
		if (status == 0)
			break;
		handled = 1;
		if (status & AWI_INT_RX)
			awi_rx_int(sc);
		if (status & AWI_INT_TX)
			awi_tx_int(sc);
		if (status & AWI_INT_CMD)
			awi_cmd_done(sc);
		// Tested after the command bit, because one interrupt may carry both. awi_cmd_done first
		// ends the scan chain and clears the substate, and only then may the next channel be
		// started.
		if ((status & AWI_INT_SCAN_CMPLT) && ic->ic_state == IEEE80211_S_SCAN &&
		    sc->sc_substate == AWI_ST_NONE)
			(void)ieee80211_next_scan(ic);
	}
	sc->sc_flags |= ocansleep;
	am79c930_gcr_clearbits(&sc->sc_chip, AM79C930_GCR_DISPWDN);
	w1(sc, AWI_HOST_IN_INTR, 0);
	return handled;
}
