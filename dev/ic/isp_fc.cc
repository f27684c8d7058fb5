// Fibre Channel channels: bringing the link to ready, scanning the local
// loop into the port database and synchronising the database with the
// glue, which owns the target numbers.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/endian.h"
#include "sys/time.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"

// Valid arbitrated-loop physical addresses, highest first: the index is the
// loop id that address stands for.
const uint8_t alpa_map[127] = {
    0xef, 0xe8, 0xe4, 0xe2, 0xe1, 0xe0, 0xdc, 0xda, 0xd9, 0xd6, 0xd5, 0xd4, 0xd3, 0xd2, 0xd1, 0xce,
    0xcd, 0xcc, 0xcb, 0xca, 0xc9, 0xc7, 0xc6, 0xc5, 0xc3, 0xbc, 0xba, 0xb9, 0xb6, 0xb5, 0xb4, 0xb3,
    0xb2, 0xb1, 0xae, 0xad, 0xac, 0xab, 0xaa, 0xa9, 0xa7, 0xa6, 0xa5, 0xa3, 0x9f, 0x9e, 0x9d, 0x9b,
    0x98, 0x97, 0x90, 0x8f, 0x88, 0x84, 0x82, 0x81, 0x80, 0x7c, 0x7a, 0x79, 0x76, 0x75, 0x74, 0x73,
    0x72, 0x71, 0x6e, 0x6d, 0x6c, 0x6b, 0x6a, 0x69, 0x67, 0x66, 0x65, 0x63, 0x5c, 0x5a, 0x59, 0x56,
    0x55, 0x54, 0x53, 0x52, 0x51, 0x4e, 0x4d, 0x4c, 0x4b, 0x4a, 0x49, 0x47, 0x46, 0x45, 0x43, 0x3c,
    0x3a, 0x39, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x2e, 0x2d, 0x2c, 0x2b, 0x2a, 0x29, 0x27, 0x26,
    0x25, 0x23, 0x1f, 0x1e, 0x1d, 0x1b, 0x18, 0x17, 0x10, 0x0f, 0x08, 0x04, 0x02, 0x01, 0x00,
};

namespace {

constexpr uint16_t MBOX_GET_LOOP_ID = 0x20, MBOX_GET_SET_DATA_RATE = 0x5d, MBOX_GET_PORT_DB = 0x64,
                   MBOX_GET_FW_STATE = 0x69, MBOX_GET_PORT_NAME = 0x6a;

// isp_fc_fw_statename indexes this table by firmware state and isp_fc_loop_statename indexes the
// next one by loop state. The strings must follow the numeric order of those states, and the
// bounds 8 and 9 in the two functions must change with the tables.
const char *const fw_statenames[] = {"Config Wait", "Waiting for AL_PA", "Wait Login",
                                     "Ready",       "Loss Of Sync",      "Error",
                                     "Re-Init",     "Nonparticipating"};
const char *const loop_statenames[] = {"NIL",
                                       "LIP Received",
                                       "PDB Received",
                                       "Scanning",
                                       "Loop Scan Done",
                                       "Scanning Fabric",
                                       "Fabric Scan Done",
                                       "Syncing PDB",
                                       "Ready"};
const char *const toponames[] = {"Private Loop", "FL Port", "N-Port to N-Port", "F Port",
                                 "F Port (no FLOGI_ACC response)"};
// isp_dump_portdb indexes this by an entry's state and the next table by its role bits, both
// without a bounds check, so a new database state needs a string here too.
const char *const dbstates[] = {"NIL ", "PROB", "DEAD", "CHGD", "NEW ", "PVLD", "ZOMB", "VLD "};
const char *const roles[] = {" UNK", " TGT", " INI", "TINI"};

// A settled entry forgets what the scan found and what the glue noted.
void
clear_news(struct fcportdb_t *lp)
{
	lp->new_portid = 0;
	lp->new_roles = 0;
	lp->reserved = 0;
	lp->new_reserved = 0;
}

} // namespace

// Spreads the 64-bit bus address of the channel's scratch area plus off over four mailbox
// registers: bits 31..16 go to 2, 15..0 to 3, 63..48 to 6 and 47..32 to 7. An address of
// 0x123456000 gives 0x2345, 0x6000, 0 and 1. The sum is formed in 64 bits so that a carry out of
// the low half reaches register 7.
void
isp_fc_scratch_address(struct isp_adapter *isp, int chan, struct mailbox_request *mbs, uint32_t off)
{
	const uint64_t a = (uint64_t)FCPARAM(isp, chan)->isp_scdma + off;
	mbs->values[2] = (uint16_t)(a >> 16);
	mbs->values[3] = (uint16_t)a;
	mbs->values[6] = (uint16_t)(a >> 48);
	mbs->values[7] = (uint16_t)(a >> 32);
}

// Puts the channel's entries back on probation after an event or a failed scan; line is the
// caller's __LINE__ and serves the log alone.
void
isp_fc_mark_at(struct isp_adapter *isp, int chan, int line)
{
	isp_prt(isp, ISP_LOG_SANCFG, "Chan %d ISP_MARK_PORTDB@LINE %d", chan, line);
	isp_mark_portdb(isp, chan, 1);
}

namespace {

bool
fw_ready(struct fcparam *fcp)
{
	return fcp->isp_fwstate == FW_READY;
}

// A round of the link test shorter than a millisecond is padded to one,
// letting the lock go meanwhile when others may run.
void
pad_round(struct isp_adapter *isp)
{
	// The lock is released only where sleeping is allowed and the code is not on the interrupt
	// path. The choice is kept in drop so that unlock and lock stay paired even if a flag changes
	// in between. Other code may alter the channel meanwhile, so isp_fclink_test must read the
	// firmware state afresh in every round.
	const bool drop = isp->mbox_sleep_ok && !isp->isp_intr_path;
	if (drop)
		isp_unlock(isp);
	delay(1000);
	if (drop)
		isp_lock(isp);
}

} // namespace

const char *
isp_fc_fw_statename(int state)
{
	// isp_fw_state keeps four bits, so a state of 8 to 15 can arrive here and must not index past
	// the eight strings.
	return state >= 0 && state < 8 ? fw_statenames[state] : "?????";
}

const char *
isp_fc_loop_statename(int state)
{
	return state >= 0 && state < 9 ? loop_statenames[state] : "?????";
}

const char *
isp_fc_toponame(struct fcparam *fcp)
{
	// The topology field is not cleared when a link event resets the firmware state, so it is
	// reported only while the firmware is ready.
	if (fcp->isp_fwstate != FW_READY)
		return "Unavailable";
	return fcp->isp_topo < 5 ? toponames[fcp->isp_topo] : "?????";
}

// Asks the firmware for its state and caches the low four bits in isp_fwstate, the field fw_ready
// tests. If the command fails the old value stays, so a caller cannot tell a failure from an
// unchanged state.
void
isp_fw_state(struct isp_adapter *isp, int chan)
{
	if (!IS_FC(isp))
		return;
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_GET_FW_STATE, MBLOGALL, 0);
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] == MBOX_COMMAND_COMPLETE)
		FCPARAM(isp, chan)->isp_fwstate = mbs.values[1] & 0xf;
}

// disposition selects how much of the database survives. Above zero, settled entries go on
// probation for the next scan to confirm; zero wipes every entry that is not in target mode; below
// zero wipes those as well. Target-mode entries are not put on probation, whatever the value.
void
isp_mark_portdb(struct isp_adapter *isp, int chan, int disposition)
{
	if (chan < 0 || chan >= isp->isp_nchan) {
		isp_prt(isp, ISP_LOGWARN, "isp_mark_portdb: bad channel %d", chan);
		return;
	}
	struct fcparam *fcp = FCPARAM(isp, chan);
	for (int i = 0; i < MAX_FC_TARG; i++) {
		struct fcportdb_t *lp = &fcp->portdb[i];
		if (lp->target_mode) {
			if (disposition < 0) {
				isp_prt(
				    isp, 0x1000,
				    "isp_mark_portdb: Chan %d zeroing handle 0x%04x port 0x%06x",
				    chan, lp->handle, lp->portid);
				memset(lp, 0, sizeof(*lp));
			}
			continue;
		}
		if (disposition <= 0) {
			memset(lp, 0, sizeof(*lp));
			continue;
		}
		// NEW entries fall to the default and are wiped: isp_pdb_sync has not announced them yet,
		// so it need not report them gone later. Zombies keep their state, and isp_scan_loop
		// accepts them like probational entries when the port turns up again.
		switch (lp->state) {
		case FC_PORTDB_STATE_PROBATIONAL:
		case FC_PORTDB_STATE_CHANGED:
		case FC_PORTDB_STATE_PENDING_VALID:
		case FC_PORTDB_STATE_VALID:
			lp->state = FC_PORTDB_STATE_PROBATIONAL;
			break;
		case FC_PORTDB_STATE_ZOMBIE:
			break;
		default:
			memset(lp, 0, sizeof(*lp));
			break;
		}
	}
}

void
isp_dump_portdb(struct isp_adapter *isp, int chan)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	for (int i = 0; i < MAX_FC_TARG; i++) {
		const struct fcportdb_t *lp = &fcp->portdb[i];
		if (lp->state == FC_PORTDB_STATE_NIL && !lp->target_mode)
			continue;
		char tgt[8];
		// dev_map_idx is one-based, with 0 for no target number: 5 prints as 4.
		if (lp->dev_map_idx != 0)
			snprintf(tgt, sizeof(tgt), "%3d", lp->dev_map_idx - 1);
		else
			strlcpy(tgt, "---", sizeof(tgt));
		isp_prt(isp, 0,
		        "Chan %d [%d]: hdl 0x%x %s al%d tgt %s %s 0x%06x =>%s 0x%06x; WWNN "
		        "0x%08x%08x WWPN 0x%08x%08x",
		        chan, i, lp->handle, dbstates[lp->state], lp->autologin, tgt,
		        roles[lp->roles], lp->portid, roles[lp->new_roles], lp->new_portid,
		        isp_hi32(lp->node_wwn), isp_lo32(lp->node_wwn), isp_hi32(lp->port_wwn),
		        isp_lo32(lp->port_wwn));
	}
}

namespace {

// What the fabric controller's entry says of the fabric: in-order
// delivery, and virtual ports once the firmware can tell.
void
fabric_flags_24xx(struct isp_adapter *isp, int chan, uint16_t flags)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	fcp->in_order = (flags & 0x100) != 0;
	fcp->npiv_fabric = ISP_FW_NEWER_THAN(isp, 4, 0, 27) && (flags & 0x400) != 0;
	if (fcp->npiv_fabric)
		isp_prt(isp, ISP_LOGCONFIG, "fabric supports NP-IV");
}

} // namespace

// Has the firmware write one port's database entry into the channel's scratch area, then decodes
// it into the chip-independent pdb. Returns 0 or the failing mailbox status. If the command itself
// fails, pdb is left untouched; flags is filled in only on the 24xx and must not be read for other
// chips. The scratch area is shared by the whole channel, so two calls for one channel must not
// overlap.
int
isp_getpdb(struct isp_adapter *isp, int chan, uint32_t handle, struct isp_pdb_t *pdb)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_GET_PORT_DB, 0x9, 250000);
	// Wide handles take the whole of register 1, while older firmware wants the handle in the
	// upper byte: 0x7e goes out as 0x7e00. extra_load is a mask by register number, so 1 << 9 adds
	// register 9, which carries the channel.
	if (IS_24XX(isp)) {
		mbs.values[1] = (uint16_t)handle;
		mbs.values[9] = (uint16_t)chan;
		mbs.extra_load = 1 << 9 | 1 << 10;
	} else if (ISP_CAP_2KLOGIN(isp)) {
		mbs.values[1] = (uint16_t)handle;
		mbs.extra_load = 1 << 10;
	} else {
		mbs.values[1] = (uint16_t)(handle << 8);
	}
	isp_fc_scratch_address(isp, chan, &mbs, 0);
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return mbs.values[0];
	if (IS_24XX(isp)) {
		isp_pdb_24xx_t un;
		isp_get_pdb_24xx((const isp_pdb_24xx_t *)fcp->isp_scratch, &un);
		pdb->handle = un.pdb_handle;
		pdb->flags = un.pdb_flags;
		pdb->prli_word3 = (uint8_t)un.pdb_prli_svc3;
		pdb->portid = (uint32_t)un.pdb_portid_bits[0] << 16 |
		              (uint32_t)un.pdb_portid_bits[1] << 8 | un.pdb_portid_bits[2];
		pdb->portname = be64dec(un.pdb_portname);
		pdb->nodename = be64dec(un.pdb_nodename);
		isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0,
		        "Chan %d Port 0x%06x flags 0x%x curstate %x", chan, pdb->portid,
		        un.pdb_flags, un.pdb_curstate);
		// A completed command only means that an entry was read. A port outside this range of
		// states is reported as not logged in, which makes isp_scan_loop pass over the handle,
		// although pdb has been filled in by then.
		if (un.pdb_curstate < PDB2400_STATE_PLOGI_DONE ||
		    un.pdb_curstate > PDB2400_STATE_VALID)
			return MBOX_NOT_LOGGED_IN;
		return 0;
	}
	isp_pdb_21xx_t un;
	isp_get_pdb_21xx((const isp_pdb_21xx_t *)fcp->isp_scratch, &un);
	pdb->handle = un.pdb_words[PDB21_LOOPID];
	pdb->prli_word3 = (uint8_t)un.pdb_words[PDB21_PRLI_SVC3];
	// On these chips the middle byte of the port id is element 3, not 1: elements 0, 3 and 2
	// holding 0x01, 0x02 and 0xe8 give 0x0102e8.
	pdb->portid = (uint32_t)un.pdb_portid_bits[0] << 16 | (uint32_t)un.pdb_portid_bits[3] << 8 |
	              un.pdb_portid_bits[2];
	pdb->portname = be64dec(un.pdb_portname);
	pdb->nodename = be64dec(un.pdb_nodename);
	return 0;
}

// Returns the node name if nodename is non-zero, otherwise the port name, of the port at handle.
// Zero stands for firmware that is not ready, a failed command and a missing name alike, so
// callers can only test for zero.
uint64_t
isp_get_wwn(struct isp_adapter *isp, int chan, int handle, int nodename)
{
	if (!fw_ready(FCPARAM(isp, chan)))
		return 0;
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_GET_PORT_NAME, MBLOGNONE, 500000);
	if (ISP_CAP_2KLOGIN(isp)) {
		mbs.values[1] = (uint16_t)handle;
		mbs.extra_load = 1 << 10;
		if (nodename)
			mbs.values[10] = 1;
		if (ISP_CAP_MULTI_ID(isp)) {
			mbs.extra_load |= 1 << 9;
			mbs.values[9] = (uint16_t)chan;
		}
	} else {
		mbs.values[1] = (uint16_t)(handle << 8 | (nodename ? 1 : 0));
	}
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return 0;
	const uint16_t w[4] = {mbs.values[2], mbs.values[3], mbs.values[6], mbs.values[7]};
	uint64_t wwn = 0;
	for (int i = 0; i < 4; i++) {
		// The name arrives as four words, most significant first. On the 24xx each word is in
		// order; on the others its two bytes are swapped, so a word of 0x0021 contributes 0x2100.
		if (IS_24XX(isp))
			wwn = wwn << 16 | w[i];
		else
			wwn = wwn << 16 | (uint16_t)((w[i] & 0xff) << 8 | w[i] >> 8);
	}
	return wwn;
}

// Polls until the firmware is ready, then learns the loop id, port id, topology, fabric controller
// and link speed. Returns 0 or -1. It does not raise isp_loopstate itself: isp_fc_async does that
// when the firmware reports a change, and isp_fc_runstate checks the state after this call.
int
isp_fclink_test(struct isp_adapter *isp, int chan, int usdelay)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	isp_prt(isp, ISP_LOGDEBUG0, "Chan %d FC Link Test Entry", chan);
	isp_mark_portdb(isp, chan, 1);

	// Zero selects a quarter of a second. A negative value skips the polling, so the result rests
	// on the firmware state cached earlier.
	if (usdelay == 0)
		usdelay = 250000;
	for (uint64_t spent = 0; usdelay > 0 && spent < (uint64_t)usdelay;) {
		struct timeval t0, t1;
		getmicrotime(&t0);
		const int was = fcp->isp_fwstate;
		isp_fw_state(isp, chan);
		if (was != fcp->isp_fwstate)
			isp_prt(isp, ISP_LOGCONFIG | ISP_LOG_SANCFG,
			        "Chan %d Firmware State <%s->%s>", chan, isp_fc_fw_statename(was),
			        isp_fc_fw_statename(fcp->isp_fwstate));
		if (fw_ready(fcp))
			break;
		getmicrotime(&t1);
		// The microsecond difference may be negative and borrows through unsigned wrap-around:
		// from 1.999900 s to 2.000400 s the result is 1000000 - 999500 = 500. Being under 1000,
		// such a round is padded and counted as 1000, so a coarse clock that shows no progress
		// cannot keep the loop running for ever.
		const uint64_t us = (uint64_t)(t1.tv_sec - t0.tv_sec) * 1000000 +
		                    (uint64_t)(t1.tv_usec - t0.tv_usec);
		isp_prt(isp, ISP_LOGDEBUG1, "usec%d: 0x%lx->0x%lx enano 0x%x%08x", (int)spent,
		        (unsigned long)t0.tv_usec, (unsigned long)t1.tv_usec, isp_hi32(us * 1000),
		        isp_lo32(us * 1000));
		if (us < 1000) {
			pad_round(isp);
			spent += 1000;
		} else {
			spent += us;
		}
	}
	if (!fw_ready(fcp)) {
		isp_prt(isp, ISP_LOG_SANCFG, "%s: chan %d not at FW_READY state", "isp_fclink_test",
		        chan);
		return -1;
	}

	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_GET_LOOP_ID, MBLOGALL, 0);
	if (ISP_CAP_MULTI_ID(isp)) {
		mbs.values[9] = (uint16_t)chan;
		mbs.extra_load = 1 << 9;
		mbs.extra_return = 1 << 7;
	}
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return -1;
	fcp->isp_loopid = ISP_CAP_2KLOGIN(isp) ? mbs.values[1] : (mbs.values[1] & 0xff);
	// A 2100 is first taken for a private loop; reading the fabric controller further down may
	// turn that into an FL port. On the other chips a topology past the known ones becomes
	// TOPO_PTP_STUB. The comparison uses the full register, so 0x101 cannot pass as 1 after
	// narrowing.
	if (IS_2100(isp))
		fcp->isp_topo = TOPO_NL_PORT;
	else
		fcp->isp_topo =
		    mbs.values[6] > TOPO_F_PORT ? TOPO_PTP_STUB : (uint8_t)mbs.values[6];
	fcp->isp_portid = (uint32_t)mbs.values[3] << 16 | mbs.values[2];

	// On a loop the low byte of the port id is the AL_PA, and its index in alpa_map takes
	// precedence over the loop id the firmware returned. Port id 0x0102e8 has AL_PA 0xe8, the
	// second element, so the loop id becomes 1. A zero address, or one that is not in the table,
	// leaves the returned id in place.
	if (fcp->isp_topo == TOPO_NL_PORT || fcp->isp_topo == TOPO_FL_PORT) {
		const uint8_t alpa = (uint8_t)mbs.values[2];
		if (alpa == 0) {
			isp_prt(isp, ISP_LOGWARN, "Zero AL_PA for Loop Topology?");
		} else {
			int id = 0;
			while (id < 127 && alpa_map[id] != alpa)
				id++;
			if (id < 127 && id != fcp->isp_loopid) {
				isp_prt(isp, ISP_LOGCONFIG,
				        "Chan %d deriving loopid %d from AL_PA map  (AL_PA 0x%x) "
				        "and ignoring returned value %d (AL_PA 0x%x)",
				        chan, id, alpa, fcp->isp_loopid,
				        fcp->isp_loopid < 127 ? alpa_map[fcp->isp_loopid] : 0);
				fcp->isp_loopid = (uint16_t)id;
			}
		}
	}

	struct fcportdb_t *fab = &fcp->portdb[FL_ID];
	// The version of a 2100's firmware is packed into one number and compared with 1.15.37: 1.17.0
	// is 0x011100 against 0x010f25, so the controller is read. The other chips are asked only if
	// they reported a fabric topology.
	const bool check =
	    IS_2100(isp) ? ((uint32_t)isp->isp_fwrev[0] << 16 | (uint32_t)isp->isp_fwrev[1] << 8 |
	                    isp->isp_fwrev[2]) > (1u << 16 | 15u << 8 | 37u)
	                 : fcp->isp_topo == TOPO_FL_PORT || fcp->isp_topo == TOPO_F_PORT;
	if (check) {
		struct isp_pdb_t pdb;
		const int r = isp_getpdb(isp, chan, IS_24XX(isp) ? NPH_FL_ID : FL_ID, &pdb);
		// A reported fabric whose controller cannot be read is downgraded to TOPO_PTP_STUB, for
		// which isp_scan_loop finds nothing to scan. The link test goes on and can still succeed.
		if (r != 0 && (fcp->isp_topo == TOPO_FL_PORT || fcp->isp_topo == TOPO_F_PORT)) {
			isp_prt(
			    isp, ISP_LOGWARN,
			    "fabric topology but cannot get info about fabric controller (0x%x)",
			    r);
			fcp->isp_topo = TOPO_PTP_STUB;
		}
		// No controller read, no fabric: an entry from before must go.
		if (r != 0)
			memset(fab, 0, sizeof(*fab));
		if (r == 0) {
			if (IS_2100(isp))
				fcp->isp_topo = TOPO_FL_PORT;
			// A port id above 0xff has domain or area bits and so belongs to a fabric; 0x0000e8 is
			// a bare AL_PA, and the link is then handled as a private loop. The fabric entry is
			// built as PENDING_VALID with old and new values equal, so isp_pdb_sync reports it as
			// a port that stayed.
			if (pdb.portid > 0xff) {
				memset(fab, 0, sizeof(*fab));
				fab->state = FC_PORTDB_STATE_PENDING_VALID;
				fab->handle = pdb.handle;
				fab->node_wwn = pdb.nodename;
				fab->port_wwn = pdb.portname;
				fab->portid = fab->new_portid = pdb.portid;
				fab->roles = fab->new_roles =
				    (pdb.prli_word3 & (SVC3_TGT_ROLE | SVC3_INI_ROLE)) >>
				    SVC3_ROLE_SHIFT;
				if (IS_24XX(isp))
					fabric_flags_24xx(isp, chan, pdb.flags);
				if (isp_register_fc4_type(isp, chan) != 0) {
					isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGWARN,
					        "%s: register fc4 type failed", __func__);
					return -1;
				}
			} else {
				fcp->isp_topo = TOPO_NL_PORT;
				memset(fab, 0, sizeof(*fab));
			}
		}
	} else {
		memset(fab, 0, sizeof(*fab));
	}

	fcp->isp_gbspeed = 1;
	if (!IS_2100(isp) && !IS_2200(isp)) {
		MBSINIT(&mbs, MBOX_GET_SET_DATA_RATE, MBLOGALL, 3000000);
		mbs.values[1] = 0;
		isp_mboxcmd(isp, &mbs);
		if (mbs.values[0] == MBOX_COMMAND_COMPLETE) {
			// Turns the returned rate code into gigabits: 3 gives 4. Code 2 has no speed, and like
			// a code above 4 or a failed command it leaves the default of 1.
			static const uint8_t speeds[] = {1, 2, 0, 4, 8};
			const uint16_t code = mbs.values[1];
			if (code < 5 && speeds[code] != 0) {
				fcp->isp_gbspeed = speeds[code];
				isp_prt(isp, ISP_LOGINFO, "Chan %d %dGb link speed", chan,
				        fcp->isp_gbspeed);
			}
		}
	}

	isp_prt(isp, ISP_LOGCONFIG | ISP_LOG_SANCFG,
	        "Chan %d WWPN 0x%08x%08x PortID 0x%06x N-Port Handle %d, Connection '%s'", chan,
	        isp_hi32(fcp->isp_wwpn), isp_lo32(fcp->isp_wwpn), fcp->isp_portid, fcp->isp_loopid,
	        isp_fc_toponame(fcp));
	isp_prt(isp, ISP_LOGDEBUG0, "Chan %d FC Link Test Complete", chan);
	return 0;
}

// Walks the loop's handles and matches each port against the database by its pair of names, so a
// port that moved to another address keeps its slot. Ports found leave their entries
// PENDING_VALID, CHANGED or NEW; entries still probational afterwards are the ones isp_pdb_sync
// drops. Returns 0 when done or when there is nothing to scan, -1 if the link is not far enough or
// the scan was cut short.
int
isp_scan_loop(struct isp_adapter *isp, int chan)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	if (!fw_ready(fcp) || fcp->isp_loopstate < LOOP_PDB_RCVD)
		return -1;
	// Beyond this state the scan has been done. LOOP_SCANNING_LOOP itself is let through, so a
	// scan that failed midway can be run again from handle 0.
	if (fcp->isp_loopstate > LOOP_SCANNING_LOOP)
		return 0;

	int lim;
	switch (fcp->isp_topo) {
	case TOPO_NL_PORT:
	case TOPO_FL_PORT:
		if (fcp->isp_topo == TOPO_FL_PORT && IS_24XX(isp) && isp->isp_nchan > 1) {
			isp_prt(isp, ISP_LOG_SANCFG, "Chan %d Skipping Local Loop Scan", chan);
			fcp->isp_loopstate = LOOP_LSCAN_DONE;
			return 0;
		}
		lim = FL_ID;
		break;
	case TOPO_N_PORT:
		lim = 2;
		break;
	default:
		isp_prt(isp, ISP_LOG_SANCFG, "Chan %d no loop topology to scan", chan);
		fcp->isp_loopstate = LOOP_LSCAN_DONE;
		return 0;
	}

	fcp->isp_loopstate = LOOP_SCANNING_LOOP;
	isp_prt(isp, ISP_LOG_SANCFG, "Chan %d FC scan loop 0..%d", chan, lim - 1);

	for (int handle = 0; handle < lim; handle++) {
		if (IS_2100(isp) || IS_2200(isp)) {
			const uint64_t node = isp_get_wwn(isp, chan, handle, 1);
			// A link event can arrive while a mailbox command runs, and isp_fc_async then sets the
			// loop state back. This test, repeated after the port database read, stops the scan
			// before outdated answers are filed. Without it the LOOP_LSCAN_DONE written at the end
			// would hide the event.
			if (fcp->isp_loopstate < LOOP_SCANNING_LOOP)
				goto abort;
			if (node == 0)
				continue;
		}
		struct isp_pdb_t pdb;
		const int r = isp_getpdb(isp, chan, (uint32_t)handle, &pdb);
		if (r != 0) {
			isp_prt(isp, ISP_LOGDEBUG1, "Chan %d FC scan loop handle %d returned %x",
			        chan, handle, r);
			if (fcp->isp_loopstate < LOOP_SCANNING_LOOP)
				goto abort;
			continue;
		}
		if (fcp->isp_loopstate < LOOP_SCANNING_LOOP)
			goto abort;
		if (IS_2100(isp) && pdb.handle != handle) {
			isp_prt(isp, ISP_LOGWARN, "Chan %d cannot synchronize port database", chan);
			goto abort;
		}

		if (pdb.nodename == 0 || pdb.portname == 0 || pdb.portid == 0) {
			bool dodged = false;
			if (pdb.nodename != 0 && pdb.portname != 0) {
				pdb.nodename = isp_get_wwn(isp, chan, handle, 1);
				pdb.portname = isp_get_wwn(isp, chan, handle, 0);
				if (pdb.nodename != 0 && pdb.portname != 0) {
					isp_prt(isp, ISP_LOGINFO, "DODGED!");
					dodged = true;
				}
			}
			if (!dodged) {
				isp_prt(isp, ISP_LOGWARN,
				        "Chan %d bad pdb (%1d%1d%1d) @ handle 0x%x", chan,
				        pdb.nodename == 0, pdb.portname == 0, pdb.portid == 0,
				        handle);
				isp_dump_portdb(isp, chan);
				continue;
			}
		}

		const int role =
		    (pdb.prli_word3 & (SVC3_TGT_ROLE | SVC3_INI_ROLE)) >> SVC3_ROLE_SHIFT;
		struct fcportdb_t *lp = nullptr;
		for (int i = 0; i < MAX_FC_TARG; i++) {
			struct fcportdb_t *p = &fcp->portdb[i];
			if (p->state == FC_PORTDB_STATE_NIL || p->target_mode)
				continue;
			if (p->node_wwn == pdb.nodename && p->port_wwn == pdb.portname) {
				lp = p;
				break;
			}
		}
		if (lp != nullptr) {
			// Entries were put on probation before the scan, so a match in another state points to
			// something like two handles answering with the same pair of names. The scan gives up
			// rather than let the second answer overwrite the first.
			if (lp->state != FC_PORTDB_STATE_PROBATIONAL &&
			    lp->state != FC_PORTDB_STATE_ZOMBIE) {
				isp_prt(isp, ISP_LOGERR,
				        "Chan %d [%d] not probational/zombie (0x%x)", chan,
				        (int)(lp - fcp->portdb), lp->state);
				isp_dump_portdb(isp, chan);
				goto abort;
			}
			lp->autologin = 1;
			if (lp->portid == pdb.portid && lp->handle == pdb.handle &&
			    lp->roles == role) {
				lp->new_portid = lp->portid;
				lp->new_roles = lp->roles;
				lp->state = FC_PORTDB_STATE_PENDING_VALID;
				isp_prt(isp, ISP_LOG_SANCFG,
				        "Chan %d Loop Port 0x%06x@0x%04x Pending Valid", chan,
				        pdb.portid, pdb.handle);
			} else {
				// The handle is replaced at once, but the new port id and roles are only noted
				// beside the old ones, so both sets are present when isp_pdb_sync calls the glue.
				lp->handle = pdb.handle;
				lp->new_portid = pdb.portid;
				lp->new_roles = role;
				lp->state = FC_PORTDB_STATE_CHANGED;
				isp_prt(isp, ISP_LOG_SANCFG,
				        "Chan %d Loop Port 0x%06x@0x%04x changed", chan, pdb.portid,
				        pdb.handle);
			}
			continue;
		}

		for (int i = 0; i < MAX_FC_TARG; i++) {
			if (fcp->portdb[i].state == FC_PORTDB_STATE_NIL &&
			    !fcp->portdb[i].target_mode) {
				lp = &fcp->portdb[i];
				break;
			}
		}
		// A full database loses this port for the present scan but does not end it, as later
		// handles may still match entries that exist.
		if (lp == nullptr) {
			isp_prt(isp, ISP_LOGERR, "Chan %d out of portdb entries", chan);
			continue;
		}
		memset(lp, 0, sizeof(*lp));
		lp->autologin = 1;
		lp->state = FC_PORTDB_STATE_NEW;
		lp->handle = pdb.handle;
		lp->new_portid = pdb.portid;
		lp->new_roles = role;
		lp->node_wwn = pdb.nodename;
		lp->port_wwn = pdb.portname;
		isp_prt(isp, ISP_LOG_SANCFG, "Chan %d Loop Port 0x%06x@0x%04x is New Entry", chan,
		        pdb.portid, pdb.handle);
	}
	fcp->isp_loopstate = LOOP_LSCAN_DONE;
	isp_prt(isp, ISP_LOG_SANCFG, "Chan %d FC scan loop DONE", chan);
	return 0;
abort:
	// Marking undoes the work of this pass: PENDING_VALID and CHANGED entries become probational
	// again and NEW ones are wiped. A repeated scan would otherwise meet its own earlier matches
	// and abort on their state.
	isp_fc_mark_at(isp, chan, __LINE__);
	isp_prt(isp, ISP_LOG_SANCFG, "Chan %d FC scan loop DONE (bad)", chan);
	return -1;
}

namespace {

// Re-sync after a link event: the next run starts over from this state.
void
fc_resync(struct isp_adapter *isp, int chan, int loopstate)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	fcp->sendmarker = 1;
	// With the firmware state reset, isp_fc_runstate goes through the link test again. The loop
	// states passed in, LOOP_LIP_RCVD and LOOP_NIL, lie below LOOP_PDB_RCVD, so the loop scan
	// refuses to run until a later event raises the state.
	fcp->isp_fwstate = FW_CONFIG_WAIT;
	fcp->isp_loopstate = (uint8_t)loopstate;
	isp_fc_mark_at(isp, chan, __LINE__);
}

} // namespace

namespace {

// A LIP on a loop of our own ends what the chip held for that channel:
// the ports it addressed may have logged out.
void
fc_lip_fail_active(struct isp_adapter *isp, int chan)
{
	const int topo = FCPARAM(isp, chan)->isp_topo;
	if (topo != TOPO_NL_PORT && topo != TOPO_FL_PORT)
		return;
	int n = 0;
	for (int i = 0; i < isp->isp_maxcmds; i++) {
		struct isp_hdl *hdp = &isp->isp_xflist[i];
		if (hdp->handle == 0 || hdp->cmd->xs_owner->periph_bus->chn_number != chan)
			continue;
		// Only the result is set; the command keeps its slot in the list and is not completed by
		// this loop.
		hdp->cmd->xs_result = XS_R_BUS_RESET;
		n++;
	}
	if (n != 0)
		isp_prt(isp, ISP_LOGERR, "Chan %d LIP destroyed %d active commands", chan, n);
}

// The connection mode changes but the fatal one (4), by mailbox 1.
constexpr struct {
	int mode, level;
	const char *text;
} connmodes[] = {
	{1, ISP_LOGINFO, "Point-to-Point -> Loop mode"},
	{2, ISP_LOGINFO, "Loop -> Point-to-Point mode"},
	{3, ISP_LOGWARN, "Point-to-Point -> Loop mode (BAD LIP)"},
	{5, ISP_LOGWARN, "Looped Back in Point-to-Point mode"},
};

void
fc_connmode(struct isp_adapter *isp, int mode)
{
	for (const auto &c : connmodes) {
		if (c.mode == mode) {
			isp_prt(isp, c.level, "%s", c.text);
			return;
		}
	}
	isp_prt(isp, ISP_LOGWARN, "Unknown connection mode (0x%x)", mode);
}

} // namespace

// Handles one asynchronous event code from the firmware. Link events lower isp_loopstate and mark
// the port database, which stops a running loop scan and makes the next isp_fc_runstate repeat the
// stages from that state on. The loops over channels pass over those with no role.
int
isp_fc_async(struct isp_adapter *isp, uint16_t mbox)
{
	switch (mbox) {
	case 0x8002:
		FCPARAM(isp, 0)->isp_loopstate = LOOP_NIL;
		FCPARAM(isp, 0)->isp_fwstate = FW_CONFIG_WAIT;
		return ISP_ASYNC_SHARED;
	case 0x8003:
	case 0x8004:
		return ISP_ASYNC_SHARED;
	case 0x8005:
		isp_prt(isp, ISP_LOGERR, "%s: unexpected ASYNC_QWAKEUP code", "isp_parse_async_fc");
		return ISP_ASYNC_DONE;
	case 0x8010:
	case 0x8016:
	case 0x8017:
	case 0x8030:
		for (int chan = 0; chan < isp->isp_nchan; chan++) {
			if (FCPARAM(isp, chan)->role == ISP_ROLE_NONE)
				continue;
			// The states and the database change before the glue is told, so a callback that looks
			// at the channel already finds it waiting for a new link test.
			fc_resync(isp, chan, LOOP_LIP_RCVD);
			isp_async_fc_link(isp, chan, ISP_FC_LIP, 0);
			fc_lip_fail_active(isp, chan);
		}
		return ISP_ASYNC_DONE;
	case 0x8011:
		for (int chan = 0; chan < isp->isp_nchan; chan++) {
			if (FCPARAM(isp, chan)->role == ISP_ROLE_NONE)
				continue;
			fc_resync(isp, chan, LOOP_LIP_RCVD);
			isp_async_fc_link(isp, chan, ISP_FC_LOOP_UP, 0);
		}
		return ISP_ASYNC_DONE;
	case 0x8012:
	case 0x8013:
		for (int chan = 0; chan < isp->isp_nchan; chan++) {
			if (FCPARAM(isp, chan)->role == ISP_ROLE_NONE)
				continue;
			fc_resync(isp, chan, LOOP_NIL);
			isp_async_fc_link(isp, chan, mbox == 0x8012 ? ISP_FC_LOOP_DOWN : ISP_FC_LOOP_RESET, 0);
		}
		return ISP_ASYNC_DONE;
	case 0x8014:
	case 0x8015: {
		// Virtual ports each hear of their own name-server changes.
		int first = 0, end = isp->isp_nchan;
		// Where the firmware can tell, register 3 names the one channel concerned; otherwise the
		// loop covers every channel. The number indexes the channel parameters, so it is checked
		// against isp_nchan first.
		if (mbox == 0x8015 && ISP_CAP_MULTI_ID(isp) && ISP_FW_NEWER_THAN(isp, 4, 0, 25)) {
			const unsigned chan = ISP_READ(isp, MBOX_OFF(3));
			if (chan >= (unsigned)isp->isp_nchan) {
				isp_prt(isp, ISP_LOGERR, "bogus channel %u for %s at line %d", chan,
				        "ASYNC_CHANGE_NOTIFY", __LINE__);
				return ISP_ASYNC_DONE;
			}
			first = (int)chan;
			end = first + 1;
		}
		for (int chan = first; chan < end; chan++) {
			struct fcparam *fcp = FCPARAM(isp, chan);
			if (fcp->role == ISP_ROLE_NONE)
				continue;
			if (mbox == 0x8014)
				fcp->sendmarker = 1;
			// An F port has no loop to rescan, so a name-server change puts it at LOOP_LSCAN_DONE
			// and the work resumes with the fabric scan; the other cases resume with the loop
			// scan. The firmware state is not touched, so a channel that was ready needs no new
			// link test.
			fcp->isp_loopstate = mbox == 0x8015 && fcp->isp_topo == TOPO_F_PORT
			                         ? LOOP_LSCAN_DONE
			                         : LOOP_PDB_RCVD;
			isp_fc_mark_at(isp, chan, __LINE__);
			isp_async_fc_link(isp, chan, ISP_FC_CHANGE_NOTIFY,
			                  mbox == 0x8014 ? ISP_FC_CHANGE_PDB : ISP_FC_CHANGE_SNS);
		}
		return ISP_ASYNC_DONE;
	}
	case 0x8020:
		// The 32-bit value comes in two registers, low half first: 0x0034 and 0x0001 make
		// 0x00010034.
		isp_fastpost_complete(isp, ISP_READ(isp, MBOX_OFF(1)) | ISP_READ(isp, MBOX_OFF(2)) << 16);
		if (isp->isp_fpcchiwater < 1)
			isp->isp_fpcchiwater = 1;
		return ISP_ASYNC_DONE;
	case 0x8021:
		isp_prt(isp, ISP_LOGWARN, "unexpected ASYNC CTIO done");
		return ISP_ASYNC_DONE;
	case 0x8036: {
		if (!IS_2100(isp) && !IS_2200(isp)) {
			isp_prt(isp, ISP_LOGWARN, "bad card for ASYNC_CONNMODE event");
			return ISP_ASYNC_DONE;
		}
		isp_fc_mark_at(isp, 0, __LINE__);
		const int mode = (int)ISP_READ(isp, MBOX_OFF(1));
		if (mode == 4) {
			isp_prt(isp, ISP_LOGERR, "FATAL CONNECTION ERROR");
			isp->isp_dead = 1;
			isp->isp_state = ISP_CRASHED;
			isp_async_fw_crash(isp, 0, (uint16_t)mode);
			return ISP_ASYNC_STOP;
		}
		fc_connmode(isp, mode);
		isp_async_fc_link(isp, 0, ISP_FC_CHANGE_NOTIFY, ISP_FC_CHANGE_OTHER);
		struct fcparam *fcp = FCPARAM(isp, 0);
		fcp->sendmarker = 1;
		fcp->isp_fwstate = FW_CONFIG_WAIT;
		fcp->isp_loopstate = LOOP_LIP_RCVD;
		return ISP_ASYNC_DONE;
	}
	case 0x8040:
		return ISP_ASYNC_DONE;
	case 0x8048:
		isp_prt(isp, ISP_LOGWARN, IS_24XX(isp) ? "Receive Error" : "unexpected ASYNC_RCV_ERR");
		return ISP_ASYNC_DONE;
	case 0x8049:
		if (IS_24XX(isp) || IS_2200(isp)) {
			isp_prt(isp, 0x2000, IS_24XX(isp) ? "LS_RJT sent" : "QFULL sent");
			return ISP_ASYNC_DONE;
		}
		break;
	default:
		break;
	}
	isp_prt(isp, ISP_LOGWARN, "Unknown Async Code 0x%x", mbox);
	return ISP_ASYNC_DONE;
}

// Settles the database after the scans and tells the glue what became of each port. It may be
// called at LOOP_PDB_RCVD, in which case it first runs the scans the topology needs. A channel
// that is already ready returns 0 at once; a state that is neither ready nor the end of a stage is
// refused.
int
isp_pdb_sync(struct isp_adapter *isp, int chan)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	const int ls = fcp->isp_loopstate;
	if (ls == LOOP_READY)
		return 0;
	if (ls != LOOP_PDB_RCVD && ls != LOOP_LSCAN_DONE && ls != LOOP_FSCAN_DONE) {
		isp_prt(isp, ISP_LOGWARN, "isp_pdb_sync: bad loopstate %d", ls);
		return -1;
	}
	const int topo = fcp->isp_topo;
	if ((topo == TOPO_NL_PORT || topo == TOPO_FL_PORT || topo == TOPO_N_PORT) &&
	    fcp->isp_loopstate < LOOP_LSCAN_DONE && isp_scan_loop(isp, chan) != 0) {
		isp_prt(isp, ISP_LOGWARN, "isp_pdb_sync: isp_scan_loop failed");
		return -1;
	}
	if ((topo == TOPO_FL_PORT || topo == TOPO_F_PORT) && fcp->isp_loopstate < LOOP_FSCAN_DONE &&
	    isp_scan_fabric(isp, chan) != 0) {
		isp_prt(isp, ISP_LOGWARN, "isp_pdb_sync: isp_scan_fabric failed");
		return -1;
	}

	fcp->isp_loopstate = LOOP_SYNCING_PDB;
	isp_prt(isp, ISP_LOG_SANCFG, "Chan %d Synchronizing PDBs", chan);

	for (int i = 0; i < MAX_FC_TARG; i++) {
		struct fcportdb_t *lp = &fcp->portdb[i];
		if (lp->state == FC_PORTDB_STATE_NIL || lp->target_mode)
			continue;
		switch (lp->state) {
		case FC_PORTDB_STATE_VALID:
			if (i != FL_ID)
				isp_prt(isp, ISP_LOGERR, "portdb idx %d already valid", i);
			break;
		case FC_PORTDB_STATE_CHANGED:
			lp->state = FC_PORTDB_STATE_VALID;
			// The callback must come before clear_news, which wipes new_portid and new_roles. At
			// this point portid and roles still hold the old values, whereas for a NEW entry they
			// have already been filled in.
			isp_async_fc_device(isp, chan, ISP_FC_DEV_CHANGED, lp);
			clear_news(lp);
			break;
		case FC_PORTDB_STATE_NEW:
			lp->portid = lp->new_portid;
			lp->roles = lp->new_roles;
			lp->state = FC_PORTDB_STATE_VALID;
			isp_async_fc_device(isp, chan, ISP_FC_DEV_ARRIVED, lp);
			clear_news(lp);
			break;
		case FC_PORTDB_STATE_PENDING_VALID:
			lp->portid = lp->new_portid;
			lp->roles = lp->new_roles;
			// Both directions of the map are one-based, with 0 for none: slot 7 with dev_map_idx 3
			// writes 8 into isp_dev_map[2].
			if (lp->dev_map_idx != 0)
				fcp->isp_dev_map[lp->dev_map_idx - 1] = (uint16_t)(i + 1);
			lp->state = FC_PORTDB_STATE_VALID;
			isp_async_fc_device(isp, chan, ISP_FC_DEV_STAYED, lp);
			if (i != FL_ID) {
				lp->new_portid = 0;
				lp->new_roles = 0;
			}
			lp->new_reserved = 0;
			break;
		case FC_PORTDB_STATE_ZOMBIE:
			break;
		// The scans did not confirm this port. State NIL alone frees the slot; names and handle
		// stay readable for the callback and are wiped when isp_scan_loop reuses the slot. A port
		// with autologin set, as the loop scan sets it, is not logged out here. For others the
		// firmware is told to drop the login and free the handle, and the result of that is
		// ignored.
		default: // probational, dead
			lp->state = FC_PORTDB_STATE_NIL;
			isp_async_fc_device(isp, chan, ISP_FC_DEV_GONE, lp);
			if (lp->autologin)
				lp->autologin = 0;
			else
				(void)isp_plogx(isp, chan, lp->handle, lp->portid,
				                PLOGX_FLG_CMD_LOGO | PLOGX_FLG_IMPLICIT |
				                    PLOGX_FLG_FREE_NPHDL);
			lp->new_portid = 0;
			lp->new_roles = 0;
			break;
		}
	}
	fcp->isp_loopstate = LOOP_READY;
	fcp->loop_seen_once = 1;
	return 0;
}

// Brings a channel from link down to a synchronised database. Returns 0 on success and for a
// channel with no role, -1 when the link or firmware is not ready, and otherwise the loop state
// that precedes the failed stage: LOOP_LSCAN_DONE after a failed fabric scan. tval is the link
// test's time limit in microseconds.
int
isp_fc_runstate(struct isp_adapter *isp, int chan, int tval)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	if (fcp->role == ISP_ROLE_NONE)
		return 0;
	if (!fw_ready(fcp) || fcp->isp_loopstate < LOOP_PDB_RCVD) {
		if (isp_fclink_test(isp, chan, tval) != 0) {
			isp_prt(isp, ISP_LOG_SANCFG,
			        "isp_fc_runstate: linktest failed for channel %d", chan);
			return -1;
		}
		// The link test can succeed with the loop state still too low. Going on would make
		// isp_scan_loop fail and turn a link that is not ready yet into a reported scan failure.
		if (!fw_ready(fcp) || fcp->isp_loopstate < LOOP_PDB_RCVD) {
			isp_prt(isp, ISP_LOG_SANCFG,
			        "isp_fc_runstate: f/w not ready for channel %d", chan);
			return -1;
		}
	}
	// A channel that is only a target stops here with its link up; the scans and the sync run for
	// initiators alone.
	if ((fcp->role & ISP_ROLE_INITIATOR) == 0)
		return 0;
	if (isp_scan_loop(isp, chan) != 0) {
		isp_prt(isp, ISP_LOGWARN, "isp_fc_runstate: scan loop fails on channel %d", chan);
		return LOOP_PDB_RCVD;
	}
	if (isp_scan_fabric(isp, chan) != 0) {
		isp_prt(isp, ISP_LOGWARN, "isp_fc_runstate: scan fabric fails on channel %d", chan);
		return LOOP_LSCAN_DONE;
	}
	if (isp_pdb_sync(isp, chan) != 0) {
		isp_prt(isp, ISP_LOGWARN, "isp_fc_runstate: pdb_sync fails on channel %d", chan);
		return LOOP_FSCAN_DONE;
	}
	// The states are checked once more because an event may have reset them during the scans or
	// the sync, and such a run must not count as a success.
	if (!fw_ready(fcp) || fcp->isp_loopstate != LOOP_READY) {
		isp_prt(isp, ISP_LOGWARN, "isp_fc_runstate: f/w not ready again on channel %d",
		        chan);
		return -1;
	}
	return 0;
}
