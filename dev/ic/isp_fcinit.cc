// Fibre Channel chips take their parameters in one control block
// (96 bytes before the 24xx, 128 on it): options, frame and queue sizes,
// names, the queues' bus addresses. It goes to the firmware by DMA through
// the scratch area.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"

namespace {

constexpr uint16_t MBOX_SET_FIRMWARE_OPTIONS = 0x38, MBOX_GET_RESOURCE_COUNT = 0x42,
	MBOX_INIT_FIRMWARE = 0x60, MBOX_INIT_FIRMWARE_MULTI_ID = 0x48;

// The virtual ports follow the control block: a header of two words, then
// one entry per channel past the first.
constexpr int VP_HDR_OFF = 128, VP_ENTRY_OFF = 132, VP_ENTRY_LEN = 20;

// Stores a 64-bit name with its most significant byte first, whatever the host's byte order:
// 0x1122334455667788 puts 0x11 in b[0] and 0x88 in b[7].
void
put_name(uint8_t *b, uint64_t w)
{
	for (int i = 0; i < 8; i++)
		b[i] = (uint8_t)(w >> (56 - 8 * i));
}

// Unlike put_name this goes from low to high, in 16-bit words: 0x123456000 becomes 0x6000, 0x2345,
// 0x0001 and 0. To read as a normal number the words must be printed from index 3 down.
void
put_addr(uint16_t *w, uint64_t a)
{
	for (int i = 0; i < 4; i++)
		w[i] = (uint16_t)(a >> (16 * i));
}

// Both limits are allowed: 256 and 2112 pass, 255 and 2113 give 1024. The stored setting is not
// corrected, so the message returns at each initialisation.
uint16_t
checked_framesize(struct isp_adapter *isp)
{
	if (isp->isp_fc_framesize >= 256 && isp->isp_fc_framesize <= 2112)
		return isp->isp_fc_framesize;
	isp_prt(isp, ISP_LOGERR, "bad frame length (%d) from NVRAM- using %d", isp->isp_fc_framesize,
	    1024);
	return 1024;
}

uint16_t
checked_throttle(struct isp_adapter *isp)
{
	if (isp->isp_fc_execthrottle != 0)
		return isp->isp_fc_execthrottle;
	isp_prt(isp, ISP_LOGERR, "bad execution throttle of %d- using %d", isp->isp_fc_execthrottle,
	    16);
	return 16;
}

// The 24xx: one channel's block of 32-bit option words.
void
fibre_init_2400(struct isp_adapter *isp)
{
	struct fcparam *fcp = FCPARAM(isp, 0);
	struct mailbox_request mbs;
	int roles = 0;
	// One channel with a role is enough to need the firmware; with none the adapter counts as
	// initialised and no command is sent. The other early returns leave isp_state as it was, which
	// is how a caller can tell that the initialisation failed.
	for (int chan = 0; chan < isp->isp_nchan; chan++)
		roles |= FCPARAM(isp, chan)->role;
	if (roles == ISP_ROLE_NONE) {
		isp_prt(isp, ISP_LOGDEBUG0, "all %d channels with role 'none'", isp->isp_nchan);
		isp->isp_state = ISP_INITSTATE;
		return;
	}
	MBSINIT(&mbs, MBOX_SET_FIRMWARE_OPTIONS, MBLOGALL, 0);
	mbs.values[1] = 1;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return;

	isp_icb_2400_t icb;
	memset(&icb, 0, sizeof(icb));
	icb.icb_version = 1;
	// Channel 0's role overrides what the configured options say about target and initiator mode.
	// The initiator bit has the opposite sense, as it disables the mode. Later channels get theirs
	// through isp_vp_options.
	uint32_t fwopt1 = fcp->isp_fwoptions;
	if (fcp->role & ISP_ROLE_TARGET)
		fwopt1 |= ICBOPT_TGT_ENABLE;
	else
		fwopt1 &= ~(uint32_t)ICBOPT_TGT_ENABLE;
	if (fcp->role & ISP_ROLE_INITIATOR)
		fwopt1 &= ~(uint32_t)ICBOPT_INI_DISABLE;
	else
		fwopt1 |= ICBOPT_INI_DISABLE;
	icb.icb_maxfrmlen = checked_framesize(isp);
	icb.icb_execthrottle = checked_throttle(isp);
	if (fcp->role & ISP_ROLE_TARGET) {
		MBSINIT(&mbs, MBOX_GET_RESOURCE_COUNT, MBLOGALL, 0);
		isp_mboxcmd(isp, &mbs);
		if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
			return;
		icb.icb_xchgcnt = mbs.values[3];
	}
	// A loop id above 125 is replaced by 0, and the hard address option is set in either case.
	icb.icb_hardaddr = fcp->isp_hardloopid > 125 ? 0 : fcp->isp_hardloopid;
	fwopt1 |= ICBOPT_HARD_ADDRESS;

	// Bits 2 and 3 of isp_confopts pick the topology: 0x8 gives index 2, point-to-point only. The
	// bits under 0x70 are emptied first so that a configured value cannot mix with the one picked.
	// Indexes 0 and 1 are alike here, unlike in the table for the older chips.
	static const uint32_t topo[4] = {ICBXOPT_LOOP_2_PTP, ICBXOPT_LOOP_2_PTP, ICBXOPT_PTP_ONLY, 0};
	uint32_t fwopt2 = ((uint32_t)fcp->isp_xfwoptions & ~0x70u) |
	    topo[(isp->isp_confopts >> 2) & 3] | ICBXOPT_ZIO;
	// A configured value with bit 1 set is refused, and clearing the low three bits also removes
	// the ICBXOPT_ZIO added just above.
	if (fcp->isp_xfwoptions & 0x2) {
		isp_prt(isp, ISP_LOGWARN, "bad value %x in fwopt2 timer field", fcp->isp_xfwoptions & 7);
		fwopt2 &= ~7u;
	} else {
		icb.icb_idelaytimer = 0;
	}
	fwopt2 &= ~0x1000u;

	uint32_t fwopt3 = (uint32_t)fcp->isp_zfwoptions & ~0x4000u;
	// The settings are tried in order, so 0x10 wins over 0x20 and that over 0x2000. 0x10 adds no
	// bits, and with none of the three set 0x4000 is used.
	if (!(isp->isp_confopts & 0x10)) {
		if (isp->isp_confopts & 0x20)
			fwopt3 |= 0x2000;
		else if (isp->isp_confopts & 0x2000)
			fwopt3 |= 0x6000;
		else
			fwopt3 |= 0x4000;
	}
	if (!(isp->isp_confopts & ISP_CFG_OWNLOOPID))
		fwopt3 |= 0x0002;
	icb.icb_retry_count = fcp->isp_retry_count;
	icb.icb_logintime = 30;

	const uint64_t wwnn = fcp->isp_wwnn, wwpn = fcp->isp_wwpn;
	// A node name starting with the hex digit 2 is not handed over: the field stays zero and
	// ICBOPT_BOTH_WWNS is cleared. If there is no port name to use either, initialisation stops
	// before the firmware gets the block.
	if (wwnn != 0 && (wwnn >> 60) != 2) {
		put_name(icb.icb_nodename, wwnn);
		put_name(icb.icb_portname, wwpn);
		fwopt1 |= ICBOPT_BOTH_WWNS;
		isp_prt(isp, ISP_LOGDEBUG1, "Setting ICB Node 0x%08x%08x Port 0x%08x%08x",
		    isp_hi32(wwnn), isp_lo32(wwnn), isp_hi32(wwpn), isp_lo32(wwpn));
	} else if (wwpn != 0) {
		put_name(icb.icb_portname, wwpn);
		fwopt1 &= ~(uint32_t)ICBOPT_BOTH_WWNS;
		isp_prt(isp, ISP_LOGDEBUG1, "Setting ICB Node to be same as Port 0x%08x%08x",
		    isp_hi32(wwpn), isp_lo32(wwpn));
	} else {
		isp_prt(isp, ISP_LOGERR, "No valid WWNs to use");
		return;
	}
	icb.icb_fwoptions1 = fwopt1;
	icb.icb_fwoptions2 = fwopt2;
	icb.icb_fwoptions3 = fwopt3;
	icb.icb_rqstqlen = RQUEST_QUEUE_LEN;
	icb.icb_rsltqlen = RESULT_QUEUE_LEN;
	put_addr(icb.icb_rqstaddr, isp->isp_rquest_dma);
	put_addr(icb.icb_respaddr, isp->isp_result_dma);
	isp_prt(isp, ISP_LOGDEBUG0, "isp_fibre_init_2400: fwopt1 0x%x fwopt2 0x%x fwopt3 0x%x",
	    fwopt1, fwopt2, fwopt3);
	isp_prt(isp, ISP_LOGDEBUG0, "isp_fibre_init_2400: rqst %04x%04x%04x%04x rsp %04x%04x%04x%04x",
	    icb.icb_rqstaddr[3], icb.icb_rqstaddr[2], icb.icb_rqstaddr[1], icb.icb_rqstaddr[0],
	    icb.icb_respaddr[3], icb.icb_respaddr[2], icb.icb_respaddr[1], icb.icb_respaddr[0]);
	if (isp->isp_dblev & ISP_LOGDEBUG1)
		isp_print_bytes(isp, "isp_fibre_init_2400", (int)sizeof(icb), &icb);

	// The scratch area is mapped coherent: the copy is what the chip reads.
	memset(fcp->isp_scratch, 0, ISP_FC_SCRLEN);
	isp_put_icb_2400(&icb, (isp_icb_2400_t *)fcp->isp_scratch);
	if (isp->isp_nchan > 1) {
		uint8_t *h = fcp->isp_scratch + VP_HDR_OFF;
		h[0] = (uint8_t)(isp->isp_nchan - 1);	// options word stays 0
		for (int chan = 1; chan < isp->isp_nchan; chan++) {
			const struct fcparam *vp = FCPARAM(isp, chan);
			// Channel 1's entry starts at 132 and channel 2's at 152. Byte 2 holds the options, 4
			// to 11 the port name and 12 to 19 the node name; the rest stays zero from the memset.
			// isp_nchan must be small enough for 132 + 20 * (isp_nchan - 1) to fit in
			// ISP_FC_SCRLEN.
			uint8_t *e = fcp->isp_scratch + VP_ENTRY_OFF + (chan - 1) * VP_ENTRY_LEN;
			e[2] = isp_vp_options(vp->role);
			put_name(e + 4, vp->isp_wwpn);
			put_name(e + 12, vp->isp_wwnn);
		}
	}
	const uint64_t a = fcp->isp_scdma;
	isp_prt(isp, ISP_LOGDEBUG0, "INIT F/W from %04x%04x%04x%04x", (unsigned)(a >> 48) & 0xffff,
	    (unsigned)(a >> 32) & 0xffff, (unsigned)(a >> 16) & 0xffff, (unsigned)a & 0xffff);
	// The multi-id command goes with the virtual port section, so its condition must stay the same
	// as the one that wrote the section above.
	MBSINIT(&mbs, isp->isp_nchan > 1 ? MBOX_INIT_FIRMWARE_MULTI_ID : MBOX_INIT_FIRMWARE,
	    MBLOGALL, 30000000);
	mbs.values[2] = (uint16_t)(a >> 16);
	mbs.values[3] = (uint16_t)a;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return;
	// The ring indexes return to zero only after the firmware has accepted the block with the
	// queue addresses, and ISP_INITSTATE comes last, as the sign of success.
	isp->isp_reqidx = isp->isp_reqodx = 0;
	isp->isp_resodx = 0;
	isp->isp_state = ISP_INITSTATE;
}

} // namespace

// A virtual port's options by its role.
uint8_t
isp_vp_options(int role)
{
	// One bit switches initiator mode on, another switches target mode off. An initiator-only port
	// gets all three bits, one with both roles just ENABLED and INI_ENABLE, and one with no role
	// ENABLED and TGT_DISABLE.
	uint8_t o = ICB2400_VPOPT_ENABLED;
	if (role & ISP_ROLE_INITIATOR)
		o |= ICB2400_VPOPT_INI_ENABLE;
	if (!(role & ISP_ROLE_TARGET))
		o |= ICB2400_VPOPT_TGT_DISABLE;
	return o;
}

// Initialises channel 0 on the chips before the 24xx and leaves the 24xx to fibre_init_2400.
// Success shows in isp_state becoming ISP_INITSTATE; a failed command or missing names return with
// the state unchanged.
void
isp_fibre_init(struct isp_adapter *isp)
{
	if (IS_24XX(isp)) {
		fibre_init_2400(isp);
		return;
	}
	struct fcparam *fcp = FCPARAM(isp, 0);
	struct mailbox_request mbs;
	if (fcp->role == ISP_ROLE_NONE) {
		isp->isp_state = ISP_INITSTATE;
		return;
	}
	isp_icb_t icb;
	memset(&icb, 0, sizeof(icb));
	icb.icb_version = 1;
	uint16_t fwopt = fcp->isp_fwoptions;
	if (IS_2100(isp) && isp->isp_revision < 5)
		fwopt &= (uint16_t)~ICBOPT_FAIRNESS;
	if (!ISP_FW_NEWER_THAN(isp, 1, 17, 0))
		fwopt |= ICBOPT_FULL_LOGIN;
	fwopt |= ICBOPT_PDBCHANGE_AE;
	if (fcp->role & ISP_ROLE_TARGET)
		fwopt |= ICBOPT_TGT_ENABLE;
	else
		fwopt &= (uint16_t)~ICBOPT_TGT_ENABLE;
	if (fcp->role & ISP_ROLE_INITIATOR)
		fwopt &= (uint16_t)~ICBOPT_INI_DISABLE;
	else
		fwopt |= ICBOPT_INI_DISABLE;

	icb.icb_maxfrmlen = checked_framesize(isp);
	icb.icb_maxalloc = fcp->isp_maxalloc;
	if (icb.icb_maxalloc == 0) {
		isp_prt(isp, ISP_LOGERR, "bad maximum allocation (%d)- using 16", fcp->isp_maxalloc);
		icb.icb_maxalloc = 16;
	}
	icb.icb_execthrottle = checked_throttle(isp);
	icb.icb_retry_count = fcp->isp_retry_count;
	icb.icb_retry_delay = fcp->isp_retry_delay;

	// A hard address past the loop's range cannot be asked for.
	bool ownloopid = (isp->isp_confopts & ISP_CFG_OWNLOOPID) != 0;
	icb.icb_hardaddr = fcp->isp_hardloopid;
	if (icb.icb_hardaddr > 125) {
		icb.icb_hardaddr = 0;
		ownloopid = false;
	}
	// With 126 configured the address has become 0 and ownloopid false, yet firmware newer than
	// 2.2.5 still gets the hard address option, then with address 0.
	if (ownloopid || ISP_FW_NEWER_THAN(isp, 2, 2, 5))
		fwopt |= ICBOPT_HARD_ADDRESS;

	fwopt &= (uint16_t)~ICBOPT_FULL_DUPLEX;
	if (!IS_2100(isp)) {
		fwopt |= ICBOPT_EXTENDED;
		static const uint16_t topo[4] = {ICBXOPT_LOOP_2_PTP, ICBXOPT_PTP_2_LOOP,
			ICBXOPT_PTP_ONLY, 0};
		icb.icb_xfwoptions = topo[(isp->isp_confopts >> 2) & 3];
		if (IS_2200(isp)) {
			icb.icb_xfwoptions &= (uint16_t)~1u;
		} else {
			// Only an exact match of the configured low three bits brings in ICBXOPT_ZIO and the
			// delay timer. Nothing else is taken from isp_xfwoptions, since the topology table
			// supplied the word.
			if ((fcp->isp_xfwoptions & 7) == ICBXOPT_ZIO) {
				icb.icb_xfwoptions |= ICBXOPT_ZIO;
				icb.icb_idelaytimer = 10;
			}
			if (isp->isp_confopts & 0x10)
				icb.icb_zfwoptions |= ICBZOPT_RATE_ONEGB;
			else if (isp->isp_confopts & 0x20)
				icb.icb_zfwoptions |= ICBZOPT_RATE_TWOGB;
			else
				icb.icb_zfwoptions |= ICBZOPT_RATE_AUTO;
			icb.icb_zfwoptions |= fcp->isp_zfwoptions & ICBZOPT_50_OHM;
		}
	}

	if (ISP_FW_NEWER_THAN(isp, 2, 26, 0)) {
		MBSINIT(&mbs, MBOX_SET_FIRMWARE_OPTIONS, MBLOGALL, 0);
		if (ISP_FW_NEWER_THAN(isp, 3, 16, 0)) {
			mbs.values[1] = 0x201b;
			if (fcp->role & ISP_ROLE_TARGET)
				mbs.values[3] = 0x10;
		} else {
			mbs.values[1] = 0x13;
		}
		isp_mboxcmd(isp, &mbs);
		if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
			return;
	}
	icb.icb_logintime = 30;
	icb.icb_lunetimeout = 180;

	// A node name of the top-nibble-2 form is the port's own, never given.
	const uint64_t wwnn = fcp->isp_wwnn, wwpn = fcp->isp_wwpn;
	if (wwnn != 0 && (wwnn >> 60) != 2) {
		put_name(icb.icb_nodename, wwnn);
		put_name(icb.icb_portname, wwpn);
		fwopt |= ICBOPT_BOTH_WWNS;
		isp_prt(isp, ISP_LOGDEBUG1, "Setting ICB Node 0x%08x%08x Port 0x%08x%08x",
		    isp_hi32(wwnn), isp_lo32(wwnn), isp_hi32(wwpn), isp_lo32(wwpn));
	} else if (wwpn != 0) {
		put_name(icb.icb_portname, wwpn);
		fwopt &= (uint16_t)~ICBOPT_BOTH_WWNS;
		isp_prt(isp, ISP_LOGDEBUG1, "Setting ICB Port 0x%08x%08x", isp_hi32(wwpn),
		    isp_lo32(wwpn));
	} else {
		isp_prt(isp, ISP_LOGERR, "No valid WWNs to use");
		return;
	}
	icb.icb_fwoptions = fwopt;
	icb.icb_rqstqlen = RQUEST_QUEUE_LEN;
	icb.icb_rsltqlen = RESULT_QUEUE_LEN;
	put_addr(icb.icb_rqstaddr, isp->isp_rquest_dma);
	put_addr(icb.icb_respaddr, isp->isp_result_dma);
	isp_prt(isp, ISP_LOGDEBUG0, "isp_fibre_init: fwopt 0x%x xfwopt 0x%x zfwopt 0x%x",
	    icb.icb_fwoptions, icb.icb_xfwoptions, icb.icb_zfwoptions);

	// The scratch area is mapped coherent: the copy is what the chip reads.
	isp_put_icb(&icb, (isp_icb_t *)fcp->isp_scratch);
	const uint64_t a = fcp->isp_scdma;
	isp_prt(isp, ISP_LOGDEBUG0, "INIT F/W from %p (%08x%08x)", (void *)fcp->isp_scratch,
	    isp_hi32(a), isp_lo32(a));
	MBSINIT(&mbs, MBOX_INIT_FIRMWARE, MBLOGALL, 30000000);
	mbs.values[2] = (uint16_t)(a >> 16);
	mbs.values[3] = (uint16_t)a;
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE) {
		// The dump shows the host's own copy of the block, not the converted one in the scratch
		// area.
		isp_print_bytes(isp, "isp_fibre_init", (int)sizeof(icb), &icb);
		return;
	}
	isp->isp_reqidx = isp->isp_reqodx = 0;
	isp->isp_resodx = 0;
	isp->isp_state = ISP_INITSTATE;
}
