// Fibre Channel fabrics: the name server's list of SCSI ports, our own
// FC-4 type registered with it, and the logins and handles behind the
// port database's fabric entries. Chips before the 24xx talk to the name
// server through SEND SNS; the 24xx logs ports in and out by entry and
// reaches the name server by CT pass-through entries.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/endian.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"

namespace {

constexpr uint16_t MBOX_EXEC_COMMAND_IOCB_A64 = 0x54, MBOX_SEND_SNS = 0x6e,
                   MBOX_FABRIC_LOGIN = 0x6f, MBOX_FABRIC_LOGOUT = 0x71;

// The role bits of the login's service parameters, shifted down so the scan can store them as
// new_roles and compare them with an entry's roles.
inline int
role_of(const struct isp_pdb_t *pdb)
{
	return (pdb->prli_word3 & (SVC3_TGT_ROLE | SVC3_INI_ROLE)) >> SVC3_ROLE_SHIFT;
}

// Loads the mailboxes naming a handle, in the firmware's login-id form.
void
handle_boxes(struct isp_adapter *isp, struct mailbox_request *mbs, uint16_t handle)
{
	// With 2K logins the handle fills mailbox 1 and mailbox 10 is loaded too. Otherwise the handle
	// sits in the upper byte, so 0x81 goes out as 0x8100. The callers run MBSINIT first, since
	// this adds to a request already set up.
	if (ISP_CAP_2KLOGIN(isp)) {
		mbs->values[1] = handle;
		mbs->extra_load |= 1 << 10;
	} else {
		mbs->values[1] = (uint16_t)(handle << 8);
	}
}

// One past the highest handle: 0 to 2047 with 2K logins, 0 to 253 without. Loops over handles use
// it as an exclusive bound.
int
handle_range(struct isp_adapter *isp)
{
	return ISP_CAP_2KLOGIN(isp) ? 2048 : 254;
}

// The address of a scratch offset, least significant word first, as a
// name-server request carries it.
void
sns_address(struct fcparam *fcp, uint32_t off, uint16_t *addr)
{
	// For the address 0x123456780 the four words are 0x6780, 0x2345, 0x0001 and 0x0000.
	const uint64_t a = (uint64_t)fcp->isp_scdma + off;
	for (int i = 0; i < 4; i++)
		addr[i] = (uint16_t)(a >> (16 * i));
}

// The state can move on while a command is waiting for its answer, so the scan and the logins
// under it ask this again after commands. Once it is false, what they have gathered may be out of
// date and they give up.
bool
scanning(struct fcparam *fcp)
{
	return fcp->isp_loopstate == LOOP_SCANNING_FABRIC;
}

// The request must already lie at the start of the scratch area, and words counts its 16-bit
// words, not bytes. Returns the raw mailbox status, so callers can tell an unknown command from a
// failed one.
int
send_sns(struct isp_adapter *isp, int chan, uint16_t words, uint32_t timeout)
{
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_SEND_SNS, MBLOGALL, timeout);
	mbs.values[1] = words;
	isp_fc_scratch_address(isp, chan, &mbs, 0);
	isp_mboxcmd(isp, &mbs);
	return mbs.values[0];
}

// Asks the name server for every SCSI port; the decoded list lands at the
// scratch area's decode offset. 0 with the list, 1 when the fabric has no
// name server, -1 on failure.
int
gid_ft_sns(struct isp_adapter *isp, int chan)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	isp_prt(isp, ISP_LOGDEBUG0, "Chan %d scanning fabric (GID_FT) via SNS", chan);
	sns_gid_ft_req_t rq;
	memset(&rq, 0, sizeof(rq));
	// The response length is in 16-bit words: GIDLEN four-byte entries plus the CT header, halved.
	// A GIDLEN of 1000 with a 16-byte header would give 2008.
	rq.snscb_rblen = (GIDLEN * 4 + sizeof(ct_hdr_t)) / 2;
	sns_address(fcp, OGPOFF, rq.snscb_addr);
	rq.snscb_sblen = 6;
	rq.snscb_cmd = SNS_GID_FT;
	rq.snscb_mword_div_2 = GIDLEN;
	rq.snscb_fc4_type = FC4_SCSI;
	isp_put_gid_ft_request(&rq, (sns_gid_ft_req_t *)fcp->isp_scratch);
	const int r = send_sns(isp, chan, sizeof(rq) / 2, 10000000);
	// A chip that rejects the command itself is reported as having no name server, and the scan
	// then ends as done and not as failed.
	if (r == MBOX_INVALID_COMMAND)
		return 1;
	return r == MBOX_COMMAND_COMPLETE ? 0 : -1;
}

} // namespace

// Hands the chip the entry at a scratch offset (24xx); the mailbox status.
int
isp_exec_iocb(struct isp_adapter *isp, int chan, uint32_t off, uint32_t timeout)
{
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_EXEC_COMMAND_IOCB_A64, MBLOGALL, timeout);
	mbs.values[1] = QENTRY_LEN;
	isp_fc_scratch_address(isp, chan, &mbs, off);
	isp_mboxcmd(isp, &mbs);
	return mbs.values[0];
}

namespace {

// Clears the header and fills in what name-server requests share. The last argument counts
// four-byte words, not bytes: GIDLEN for the port list, or the payload after the header divided by
// four.
void
ct_header(ct_hdr_t *ct, uint16_t cmd, uint16_t words)
{
	memset(ct, 0, sizeof(*ct));
	ct->ct_revision = CT_REVISION;
	ct->ct_fcs_type = CT_FC_TYPE_FC;
	ct->ct_fcs_subtype = CT_FC_SUBTYPE_NS;
	ct->ct_cmd_resp = cmd;
	ct->ct_bcnt_resid = words;
}

// A CT pass-through to the name server (24xx): the command at CTXOFF, the
// response at OGPOFF, the entry at CTPOFF and its answer 64 bytes on.
// The entry's status, or -1 when the chip refused the entry itself. With
// debug1 the entry and the command are dumped under their titles before
// it goes, and the entry's answer after it when it has a title.
int
ct_passthrough(struct isp_adapter *isp, int chan, uint32_t cmd_bytes, uint32_t rsp_bytes,
               uint32_t timeout, const char *entry, const char *command, const char *answer)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	isp_ct_pt_t pt;
	memset(&pt, 0, sizeof(pt));
	pt.ctp_header.rqs_entry_type = RQSTYPE_CT_PASSTHRU;
	pt.ctp_header.rqs_entry_count = 1;
	pt.ctp_handle = 0xffffffff;
	// Channel 0 uses the fixed name-server handle, a virtual port its own: channel 3 gets 0x403.
	// register_fc4_type_ct logs in on the same 0x400 + chan, and the two must stay in step.
	pt.ctp_nphdl = chan == 0 ? NPH_SNS_ID : (uint16_t)(0x400 + chan);
	pt.ctp_cmd_cnt = 1;
	pt.ctp_vpidx = (uint8_t)chan;
	pt.ctp_time = 30;
	pt.ctp_rsp_cnt = 1;
	pt.ctp_rsp_bcnt = rsp_bytes;
	pt.ctp_cmd_bcnt = cmd_bytes;
	const uint64_t base = fcp->isp_scdma;
	// Segment 0 is the command and segment 1 the response, each as low address half, high address
	// half and length. The lengths must match the byte counts set above.
	pt.ctp_dataseg[0] = {(uint32_t)(base + CTXOFF), (uint32_t)((base + CTXOFF) >> 32), cmd_bytes};
	pt.ctp_dataseg[1] = {(uint32_t)(base + OGPOFF), (uint32_t)((base + OGPOFF) >> 32), rsp_bytes};
	const bool dump = (isp->isp_dblev & ISP_LOGDEBUG1) != 0;
	if (dump) {
		isp_print_bytes(isp, entry, QENTRY_LEN, &pt);
		isp_print_bytes(isp, command, (int)cmd_bytes, fcp->isp_scratch + CTXOFF);
	}
	isp_put_ct_pt(&pt, (isp_ct_pt_t *)(fcp->isp_scratch + CTPOFF));
	// Wiped before the entry goes, so that an earlier answer left in the scratch area cannot be
	// read as this one's.
	memset(fcp->isp_scratch + CTPRESPOFF, 0, QENTRY_LEN);
	if (isp_exec_iocb(isp, chan, CTPOFF, timeout) != MBOX_COMMAND_COMPLETE)
		return -1;
	// From here pt holds the answer and the request's fields are gone, which is why the request is
	// dumped earlier.
	isp_get_ct_pt((const isp_ct_pt_t *)(fcp->isp_scratch + CTPRESPOFF), &pt);
	if (dump && answer != nullptr)
		isp_print_bytes(isp, answer, QENTRY_LEN, &pt);
	return pt.ctp_status;
}

// The 24xx's GID_FT: the same list and decode as by SEND SNS.
int
gid_ft_ct(struct isp_adapter *isp, int chan)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	isp_prt(isp, ISP_LOGDEBUG0, "Chan %d scanning fabric (GID_FT) via CT", chan);
	ct_hdr_t ct;
	ct_header(&ct, SNS_GID_FT, GIDLEN);
	isp_put_ct_hdr(&ct, (ct_hdr_t *)(fcp->isp_scratch + CTXOFF));
	const uint8_t fc4[4] = {0, 0, 0, FC4_SCSI};	// a big-endian word
	// The FC-4 type follows the header directly, and the command length passed below covers both
	// pieces.
	memcpy(fcp->isp_scratch + CTXOFF + sizeof(ct), fc4, sizeof(fc4));
	const int st = ct_passthrough(isp, chan, sizeof(ct) + sizeof(fc4),
	                              GIDLEN * 4 + sizeof(ct_hdr_t), 500000, "ct IOCB",
	                              "CT HDR + payload after put", "IOCB response");
	if (st < 0)
		return -1;
	// Dumped before the status is judged, so a response that came with an error can be seen as
	// well.
	if (isp->isp_dblev & ISP_LOGDEBUG1) {
		// The header and the entries up to the last one.
		const uint8_t *rs = fcp->isp_scratch + OGPOFF;
		int n = 0;
		// The flag is in the first byte of each four-byte entry. If entry 2 is the last, n stops
		// at 2 and the dump covers the header plus 12 bytes. Without a flag it covers GIDLEN
		// entries and stays within the response.
		while (n < GIDLEN && !(rs[sizeof(ct_hdr_t) + 4 * n] & GFT_LAST))
			n++;
		isp_print_bytes(isp, "CT response",
		                (int)sizeof(ct_hdr_t) + 4 * (n < GIDLEN ? n + 1 : GIDLEN), rs);
	}
	// An underrun is normal here: the buffer is sized for GIDLEN ports, and a fabric with fewer
	// sends a shorter response.
	if (st != 0 && st != RQCS_DATA_UNDERRUN) {
		isp_prt(isp, ISP_LOGWARN, "Chan %d ISP GID FT CT Passthrough returned 0x%x", chan, st);
		return -1;
	}
	return 0;
}

// Success takes three steps: a login for virtual ports, an entry that completes, and an accept in
// the CT header the name server sends back. A failure at any of them gives -1.
int
register_fc4_type_ct(struct isp_adapter *isp, int chan)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	// Channel 0's login to the name server is the firmware's own; a
	// virtual port's is ours.
	if (chan != 0 && isp_plogx(isp, chan, (uint16_t)(0x400 + chan), 0xfffffc,
	                           PLOGX_FLG_IMPLICIT | PLOGX_FLG_SKIP_PRLI) != 0) {
		isp_prt(isp, ISP_LOGWARN, "%s: Chan %d cannot log into SNS", "isp_fclink_test",
		        chan);
		return -1;
	}
	rft_id_t rp;
	memset(&rp, 0, sizeof(rp));
	ct_header(&rp.rftid_hdr, SNS_RFT_ID, (sizeof(rft_id_t) - sizeof(ct_hdr_t)) / 4);
	// The port id goes out most significant byte first: 0x010203 becomes 01, 02, 03.
	rp.rftid_portid[0] = (uint8_t)(fcp->isp_portid >> 16);
	rp.rftid_portid[1] = (uint8_t)(fcp->isp_portid >> 8);
	rp.rftid_portid[2] = (uint8_t)fcp->isp_portid;
	rp.rftid_fc4types[0] = 1u << FC4_SCSI;
	isp_put_rft_id(&rp, (rft_id_t *)(fcp->isp_scratch + CTXOFF));
	// A leftover accept from an earlier request would otherwise pass for this one's reply. A
	// zeroed header is neither accept nor reject and ends in the warning below.
	memset(fcp->isp_scratch + OGPOFF, 0, sizeof(ct_hdr_t));
	const int st = ct_passthrough(isp, chan, sizeof(rp), sizeof(ct_hdr_t), 1000000,
	                              "IOCB CT Request", "CT Header", nullptr);
	if (st < 0)
		return -1;
	// Unlike the port list, this reply is expected to fill its buffer, a bare CT header, so an
	// underrun counts as a failure too.
	if (st != 0) {
		isp_prt(isp, ISP_LOGWARN, "Chan %d Register FC4 Type CT Passthrough returned 0x%x",
		        chan, st);
		return -1;
	}
	ct_hdr_t rs;
	isp_get_ct_hdr((const ct_hdr_t *)(fcp->isp_scratch + OGPOFF), &rs);
	// The entry's status covers only the exchange. The name server's verdict is in the response
	// code of its header.
	if (rs.ct_cmd_resp == CT_REJECT) {
		isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "Chan %d Register FC4 Type rejected",
		        chan);
		return -1;
	}
	if (rs.ct_cmd_resp != CT_ACCEPT) {
		isp_prt(isp, ISP_LOGWARN, "Chan %d Register FC4 Type: 0x%x", chan, rs.ct_cmd_resp);
		return -1;
	}
	isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGDEBUG0, "Chan %d Register FC4 Type accepted", chan);
	return 0;
}

// A login or logout by entry (24xx): the entry goes at the scratch area's
// start, its answer comes back 64 bytes on.
int
plogx_24xx(struct isp_adapter *isp, int chan, uint16_t handle, uint32_t portid, int flags)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	isp_plogx_t pl;
	memset(&pl, 0, sizeof(pl));
	pl.plogx_header.rqs_entry_type = RQSTYPE_LOGIN;
	pl.plogx_header.rqs_entry_count = 1;
	pl.plogx_handle = 0xffffffff;
	pl.plogx_nphdl = handle;
	pl.plogx_vphdl = (uint16_t)chan;
	pl.plogx_flags = (uint16_t)flags;
	// The port id is split over two fields: 0x010203 gives 0x0203 here and 0x01 below. The mask
	// keeps the upper field to the id's top byte, as that field also has room for a response size.
	pl.plogx_portlo = (uint16_t)portid;
	pl.plogx_rspsz_porthi = (uint16_t)(portid >> 16 & 0xff);
	if (isp->isp_dblev & ISP_LOGDEBUG1)
		isp_print_bytes(isp, "IOCB LOGX", QENTRY_LEN, &pl);
	isp_put_plogx(&pl, (isp_plogx_t *)(fcp->isp_scratch + IGPOFF));
	const int st = isp_exec_iocb(isp, chan, IGPOFF, 500000);
	if (st != MBOX_COMMAND_COMPLETE)
		return st;
	isp_get_plogx((const isp_plogx_t *)(fcp->isp_scratch + ZTXOFF), &pl);
	if (isp->isp_dblev & ISP_LOGDEBUG1)
		isp_print_bytes(isp, "IOCB LOGX response", QENTRY_LEN, &pl);
	if (pl.plogx_status == PLOGX_IOCBERR_NONE)
		return 0;
	// The reason and detail words are read only for the general error status. Any other status is
	// logged as it is.
	if (pl.plogx_status != PLOGX_IOCBERR_ERROR) {
		isp_prt(isp, ISP_LOGWARN, "status 0x%x on port login IOCB chanel %d",
		        pl.plogx_status, chan);
		return -1;
	}
	const uint32_t reason = pl.plogx_ioparm[0], detail = pl.plogx_ioparm[1];
	int rv = -1;
	char buf[64];
	// Points at buf by default, so a case must either fill buf or set msg to a fixed text. A new
	// case that does neither would print an uninitialised buffer.
	const char *msg = buf;
	switch (reason) {
	case 0x01:
		msg = "no link";
		break;
	case 0x02:
		msg = "no IOCB buffer";
		break;
	case 0x03:
		msg = "no Exchange Control Block";
		break;
	case 0x04:
		snprintf(buf, sizeof(buf), "reason 0x%x (last LOGIN state 0x%x)", reason, detail);
		break;
	case 0x05:
		msg = "no fabric";
		break;
	case 0x07:
		msg = "firmware not ready";
		break;
	case 0x08:
		snprintf(buf, sizeof(buf), "not logged in (last state 0x%x)", detail);
		rv = MBOX_NOT_LOGGED_IN;
		break;
	case 0x0a:
		msg = "no PCB allocated";
		break;
	case 0x18:
		snprintf(buf, sizeof(buf), "LS_RJT = 0x%x", detail);
		break;
	case 0x19:
		snprintf(buf, sizeof(buf), "invalid parameter at offset 0x%x", detail);
		break;
	case 0x1a:
		snprintf(buf, sizeof(buf), "already logged in with N-Port handle 0x%x", detail);
		// The handle that already holds this port goes in the upper half: detail 0x81 puts 0x81
		// above the code. isp_login_device takes it apart again to log that handle out.
		rv = MBOX_PORT_ID_USED | (int)((detail & 0xffff) << 16);
		break;
	case 0x1b:
		snprintf(buf, sizeof(buf), "handle already used for PortID 0x%06x", detail);
		// This code makes isp_login_device move on to the next handle, where most other errors end
		// the attempt.
		rv = MBOX_LOOP_ID_USED;
		break;
	case 0x1c:
		msg = "no handle allocated";
		break;
	case 0x1f:
		msg = "no FLOGI_ACC";
		break;
	default:
		snprintf(buf, sizeof(buf), "status %x from %x", PLOGX_IOCBERR_ERROR, flags);
		break;
	}
	isp_prt(isp, ISP_LOGERR, "Chan %d PLOGX PortID 0x%06x to N-Port handle 0x%x: %s", chan,
	        portid, handle, msg);
	return rv;
}

} // namespace

// The next handle after the given one that no database entry holds, wrapping at the end of the
// range; NIL_HANDLE if there is none. It consults only the port database, so the firmware may
// still have a login on the result, which isp_login_device checks for itself.
uint16_t
isp_nxt_handle(struct isp_adapter *isp, int chan, uint16_t handle)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	const int lim = handle_range(isp);
	int h;
	// With no previous handle the search starts at 0 on an F port and otherwise just above the
	// reserved block that ends at SNS_ID.
	if (handle == NIL_HANDLE)
		h = fcp->isp_topo == TOPO_F_PORT ? 0 : SNS_ID + 1;
	else
		h = handle + 1;
	// The bound allows one step more than the range is long, so every handle is looked at wherever
	// the search starts. With a limit of 254, a start after 253 wraps to 0 at once.
	for (int tries = 0; tries <= lim; tries++, h++) {
		if (h >= lim)
			h = 0;
		// These handles belong to the fabric's own services and must not go to a device; the 2K
		// range has a second such block, excluded next. Our own loop id is passed over as well.
		if (h >= FL_ID && h <= SNS_ID)
			continue;
		if (lim == 2048 && h >= NPH_RESERVED && h <= NPH_FL_ID)
			continue;
		if (h == fcp->isp_loopid)
			continue;
		bool held = false;
		for (const auto &lp : fcp->portdb) {
			if (lp.state != FC_PORTDB_STATE_NIL && lp.handle == h) {
				held = true;
				break;
			}
		}
		if (!held)
			return (uint16_t)h;
	}
	return NIL_HANDLE;
}

// Returns 0 on success, otherwise a mailbox status. For a port already logged in, the upper half
// of the result also carries the handle in use, so callers must mask with 0xffff before comparing
// that code.
int
isp_plogx(struct isp_adapter *isp, int chan, uint16_t handle, uint32_t portid, int flags)
{
	if (IS_24XX(isp))
		return plogx_24xx(isp, chan, handle, portid, flags);
	// The older chips have mailbox commands for plain login and logout only, so other commands are
	// turned down before anything is sent.
	const int cmd = flags & PLOGX_FLG_CMD_MASK;
	if (cmd != PLOGX_FLG_CMD_PLOGI && cmd != PLOGX_FLG_CMD_LOGO)
		return MBOX_INVALID_COMMAND;
	struct mailbox_request mbs;
	// A logout here names just the handle. The port id and modifier flags such as implicit or
	// free-handle have no place in this mailbox form and are dropped.
	if (cmd == PLOGX_FLG_CMD_LOGO) {
		MBSINIT(&mbs, MBOX_FABRIC_LOGOUT, MBLOGNONE, 500000);
		handle_boxes(isp, &mbs, handle);
		isp_mboxcmd(isp, &mbs);
		return mbs.values[0] == MBOX_COMMAND_COMPLETE ? 0 : mbs.values[0];
	}
	MBSINIT(&mbs, MBOX_FABRIC_LOGIN, MBLOGNONE, 500000);
	handle_boxes(isp, &mbs, handle);
	mbs.values[2] = (uint16_t)(portid >> 16);
	mbs.values[3] = (uint16_t)portid;
	isp_mboxcmd(isp, &mbs);
	(void)chan;
	switch (mbs.values[0]) {
	case MBOX_COMMAND_COMPLETE:
		return 0;
	case MBOX_COMMAND_ERROR:
		isp_prt(isp, ISP_LOGINFO, "isp_port_login: error 0x%x in PLOGI to port 0x%06x",
		        mbs.values[1], portid);
		break;
	case MBOX_PORT_ID_USED:
		isp_prt(isp, ISP_LOGDEBUG0, "isp_port_login: portid 0x%06x already logged in as %u",
		        portid, mbs.values[1]);
		// The shift binds tighter than the or, so the handle from mailbox 1 lands above the
		// status, the same form plogx_24xx returns.
		return MBOX_PORT_ID_USED | mbs.values[1] << 16;
	case MBOX_LOOP_ID_USED:
		isp_prt(isp, ISP_LOGDEBUG0,
		        "isp_port_login: handle 0x%04x in use for port id 0x%02xXXXX", handle,
		        mbs.values[1] & 0xff);
		break;
	case MBOX_ALL_IDS_USED:
		isp_prt(isp, ISP_LOGINFO, "isp_port_login: all IDs used for fabric login");
		break;
	default:
		isp_prt(isp, ISP_LOGINFO,
		        "isp_port_login: error 0x%x on port login of 0x%06x@0x%0x", mbs.values[0],
		        portid, handle);
		break;
	}
	return mbs.values[0];
}

// Finds a handle on which the port is, or can be, logged in, searching from the one after *ohp. On
// 0, *ohp is the handle and pdb the firmware's record of the port. On -1 pdb may have been
// overwritten, and *ohp has changed only if the final check was what failed.
int
isp_login_device(struct isp_adapter *isp, int chan, uint32_t portid, struct isp_pdb_t *pdb,
                 uint16_t *ohp)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	const int lim = handle_range(isp);
	uint16_t handle = isp_nxt_handle(isp, chan, *ohp);
	int i = 0;
	for (; i < lim; i++) {
		if (!scanning(fcp))
			return -1;
		// The firmware may still have a login on a handle our database thinks is free. If it is
		// the wanted port, that login is kept; if it is another, it is logged out and its handle
		// freed before the new login.
		if (isp_getpdb(isp, chan, handle, pdb) == 0) {
			if (!scanning(fcp))
				return -1;
			if (pdb->portid == portid)
				break;
			(void)isp_plogx(isp, chan, handle, pdb->portid,
			                PLOGX_FLG_CMD_LOGO | PLOGX_FLG_IMPLICIT |
			                    PLOGX_FLG_FREE_NPHDL);
			if (!scanning(fcp))
				return -1;
		}
		const int r = isp_plogx(isp, chan, handle, portid, PLOGX_FLG_CMD_PLOGI);
		if (!scanning(fcp))
			return -1;
		if (r == 0)
			break;
		// The firmware has this port under a different handle. That login is dropped and ours is
		// tried once more; a second failure is final.
		if ((r & 0xffff) == MBOX_PORT_ID_USED) {
			const uint16_t other = (uint16_t)(r >> 16);
			if (isp_plogx(isp, chan, other, portid,
			              PLOGX_FLG_CMD_LOGO | PLOGX_FLG_IMPLICIT |
			                  PLOGX_FLG_FREE_NPHDL) != 0)
				isp_prt(isp, ISP_LOGERR, "baw... logout of %x failed", other);
			if (!scanning(fcp))
				return -1;
			if (isp_plogx(isp, chan, handle, portid, PLOGX_FLG_CMD_PLOGI) != 0) {
				isp_prt(isp, ISP_LOGWARN, "Chan %d PLOGI 0x%06x failed", chan,
				        portid);
				return -1;
			}
			if (!scanning(fcp))
				return -1;
			break;
		}
		// This is the one case that goes round the loop again, so reaching the limit means that
		// every handle tried was in use.
		if (r == MBOX_LOOP_ID_USED) {
			handle = isp_nxt_handle(isp, chan, handle);
			continue;
		}
		isp_prt(isp, ISP_LOGWARN, "Chan %d PLOGI 0x%06x failed", chan, portid);
		return -1;
	}
	if (i == lim) {
		isp_prt(isp, ISP_LOGWARN, "Chan %d PLOGI 0x%06x failed", chan, portid);
		return -1;
	}
	*ohp = handle;
	// A completed login is not taken on trust: the record is read back and must show both this
	// handle and this port id. It is also what fills pdb with the names and roles the scan
	// compares.
	if (isp_getpdb(isp, chan, handle, pdb) != 0) {
		isp_prt(isp, ISP_LOGERR, "Chan %d new device 0x%06x@0x%x disappeared", chan, portid,
		        handle);
		return -1;
	}
	if (pdb->handle != handle || pdb->portid != portid) {
		isp_prt(isp, ISP_LOGERR, "Chan %d new device 0x%06x@0x%x changed (0x%06x@0x%0x)",
		        chan, portid, handle, pdb->portid, pdb->handle);
		return -1;
	}
	return 0;
}

int
isp_register_fc4_type(struct isp_adapter *isp, int chan)
{
	if (IS_24XX(isp))
		return register_fc4_type_ct(isp, chan);
	struct fcparam *fcp = FCPARAM(isp, chan);
	fcp->isp_sns_hdl = SNS_ID;
	// Request: command, reserved, port id (low half, high byte), the
	// FC-4 types bitmap as sixteen halves, two reserved words.
	alignas(4) uint8_t buf[16 + 22 * 2];
	memset(buf, 0, sizeof(buf));
	auto *rq = (sns_screq_t *)buf;
	// Eight 16-bit words of reply, the size of a CT header alone, as a registration returns no
	// data.
	rq->snscb_rblen = 8;
	sns_address(fcp, XTXOFF, rq->snscb_addr);
	rq->snscb_sblen = 22;
	rq->snscb_data[0] = SNS_RFT_ID;
	rq->snscb_data[2] = (uint16_t)fcp->isp_portid;
	rq->snscb_data[3] = (uint16_t)(fcp->isp_portid >> 16);
	// Bit 8 of the bitmap's first half, the SCSI type, which the 24xx path sets as 1u << FC4_SCSI.
	rq->snscb_data[4] = 0x100;
	isp_put_sns_request(rq, (sns_screq_t *)fcp->isp_scratch);
	// The length is 8 words of request header plus 22 of data, making the 30 words of buf.
	return send_sns(isp, chan, 30, 1000000) == MBOX_COMMAND_COMPLETE ? 0 : -1;
}

namespace {

// Why the fabric cannot be scanned: the ports the firmware has logged in
// (a handle without a port name has none). Only for someone reading.
void
list_logins(struct isp_adapter *isp, int chan)
{
	// The walk queries the firmware for up to 2048 handles, so it is skipped when neither log
	// level would show the result.
	if (!(isp->isp_dblev & (ISP_LOG_SANCFG | ISP_LOGINFO)))
		return;
	for (int h = 0; h < handle_range(isp); h++) {
		const uint64_t wwpn = isp_get_wwn(isp, chan, h, 0);
		struct isp_pdb_t pdb;
		if (wwpn == 0 || isp_getpdb(isp, chan, (uint32_t)h, &pdb) != 0)
			continue;
		uint8_t b[8];
		for (int i = 0; i < 8; i++)
			b[i] = (uint8_t)(wwpn >> (56 - 8 * i));
		isp_prt(isp, ISP_LOG_SANCFG | ISP_LOGINFO,
		        "Chan %d Loopid 0x%04x PortID 0x%06x WWPN 0x%02x%02x%02x%02x%02x%02x%02x%02x",
		        chan, h, (unsigned)pdb.portid, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
	}
}

} // namespace

// Compares the name server's list with the port database and marks entries valid, changed, dead or
// new. The new_ fields hold what was found, while portid and roles keep the old values. Returns 0
// when the scan is done, also when there is no fabric or no list, and -1 when it was cut short.
// The local loop scan must have finished first.
int
isp_scan_fabric(struct isp_adapter *isp, int chan)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	isp_prt(isp, ISP_LOG_SANCFG, "Chan %d FC Scan Fabric", chan);
	if (fcp->isp_fwstate != FW_READY || fcp->isp_loopstate < LOOP_LSCAN_DONE) {
		isp_fc_mark_at(isp, chan, __LINE__);
		return -1;
	}
	if (fcp->isp_loopstate >= LOOP_FSCAN_DONE)
		return 0;
	if (fcp->isp_topo != TOPO_FL_PORT && fcp->isp_topo != TOPO_F_PORT) {
		fcp->isp_loopstate = LOOP_FSCAN_DONE;
		isp_prt(isp, ISP_LOG_SANCFG, "Chan %d FC Scan Fabric Done (no fabric)", chan);
		return 0;
	}
	fcp->isp_loopstate = LOOP_SCANNING_FABRIC;
	struct isp_pdb_t pdb;
	// Reading the fabric port's own record first shows whether the firmware is logged in to the
	// fabric at all. Without that, asking the name server is pointless.
	const int pr = isp_getpdb(isp, chan, IS_24XX(isp) ? NPH_FL_ID : FL_ID, &pdb);
	if (pr != 0) {
		if (pr == MBOX_NOT_LOGGED_IN)
			list_logins(isp, chan);
		fcp->isp_loopstate = LOOP_PDB_RCVD;
		isp_fc_mark_at(isp, chan, __LINE__);
		return -1;
	}

	const int r = IS_24XX(isp) ? gid_ft_ct(isp, chan) : gid_ft_sns(isp, chan);
	if (r == 1) {
		fcp->isp_loopstate = LOOP_FSCAN_DONE;
		return 0;
	}
	if (r != 0) {
		// The scan did not happen: say so, so nothing is synchronised
		// against a list never read.
		fcp->isp_loopstate = LOOP_PDB_RCVD;
		isp_fc_mark_at(isp, chan, __LINE__);
		return -1;
	}
	if (!scanning(fcp)) {
		isp_fc_mark_at(isp, chan, __LINE__);
		return -1;
	}

	auto *rs = (sns_gid_ft_rsp_t *)(fcp->isp_scratch + DECODE_OFF);
	isp_get_gid_ft_response((const sns_gid_ft_rsp_t *)(fcp->isp_scratch + OGPOFF), rs, GIDLEN);
	// A rejection still ends the scan as done, with no ports examined. The reason pair only
	// decides how loudly it is logged.
	if (rs->snscb_cthdr.ct_cmd_resp != CT_ACCEPT) {
		const int reason = rs->snscb_cthdr.ct_reason, expl = rs->snscb_cthdr.ct_explanation;
		isp_prt(isp,
		        reason == 9 && expl == 7 ? ISP_LOG_SANCFG | ISP_LOGDEBUG0 : ISP_LOGWARN,
		        "Chan %d Fabric Nameserver rejected GID_FT (Reason=0x%x Expl=0x%x)", chan,
		        reason, expl);
		fcp->isp_loopstate = LOOP_FSCAN_DONE;
		return 0;
	}

	fcp->portdb[FL_ID].state = FC_PORTDB_STATE_PENDING_VALID;
	int nports = 0;
	bool last = false;
	// The flagged entry counts: a flag on entry 2 gives nports = 3. Without a flag the scan warns
	// and carries on with the first GIDLEN - 1 entries.
	for (; nports < GIDLEN - 1; nports++) {
		if (rs->snscb_ports[nports].gft_ctl & GFT_LAST) {
			nports++;
			last = true;
			break;
		}
	}
	if (!last)
		isp_prt(isp, ISP_LOGWARN,
		        "fabric too big for scratch area: increase ISP_FC_SCRLEN");
	isp_prt(isp, ISP_LOG_SANCFG, "Chan %d got %d ports back from name server", chan, nports);

	// The ids are copied out because the logins below put their own entries in the scratch area.
	uint32_t ids[GIDLEN];
	for (int i = 0; i < nports; i++) {
		const uint8_t *b = rs->snscb_ports[i].gft_portid;
		ids[i] = (uint32_t)b[0] << 16 | (uint32_t)b[1] << 8 | b[2];
	}
	// The first copy stays and later ones become 0, which the main loop skips: 0x010200, 0x010300,
	// 0x010200 loses its third entry. A repeat would otherwise be looked up again after its
	// database entry had already left the probational state.
	for (int i = 0; i < nports; i++) {
		for (int j = i + 1; j < nports; j++) {
			if (ids[j] != 0 && ids[j] == ids[i]) {
				isp_prt(isp, ISP_LOG_SANCFG,
				        "Chan %d removing duplicate PortID 0x%06x entry from list",
				        chan, ids[j]);
				ids[j] = 0;
			}
		}
	}

	for (int i = 0; i < nports; i++) {
		const uint32_t portid = ids[i];
		if (portid == 0) {
			isp_prt(isp, ISP_LOG_SANCFG, "Chan %d skipping null PortID at idx %d", chan,
			        i);
			continue;
		}
		// Our own virtual ports share our domain and area.
		if (ISP_CAP_MULTI_ID(isp) && (portid & 0xffff00) == (fcp->isp_portid & 0xffff00)) {
			isp_prt(isp, ISP_LOG_SANCFG, "Chan %d skip PortID 0x%06x", chan, portid);
			continue;
		}
		if (portid == fcp->isp_portid) {
			isp_prt(isp, ISP_LOG_SANCFG, "Chan %d skip ourselves on @ PortID 0x%06x",
			        chan, portid);
			continue;
		}
		isp_prt(isp, ISP_LOG_SANCFG, "Chan %d Checking Fabric Port 0x%06x", chan, portid);

		// A probational entry is a known port waiting to be confirmed. Being on the list is not
		// enough: the firmware must also still have its login, under the same handle, id and
		// names.
		struct fcportdb_t *lp = nullptr;
		for (auto &p : fcp->portdb) {
			if (p.state == FC_PORTDB_STATE_PROBATIONAL && !p.target_mode &&
			    p.portid == portid) {
				lp = &p;
				break;
			}
		}
		if (lp != nullptr) {
			const int rr = isp_getpdb(isp, chan, lp->handle, &pdb);
			if (!scanning(fcp))
				goto abort;
			if (rr != 0) {
				lp->new_portid = portid;
				lp->state = FC_PORTDB_STATE_DEAD;
				isp_prt(isp, ISP_LOG_SANCFG, "Chan %d Fabric Port 0x%06x is dead",
				        chan, portid);
				continue;
			}
			if (pdb.handle != lp->handle || pdb.portid != portid ||
			    pdb.nodename != lp->node_wwn || pdb.portname != lp->port_wwn) {
				isp_prt(isp, ISP_LOGINFO,
				        "Chan %d PortDB[%d] changed:\n current =(0x%x@0x%06x "
				        "0x%08x%08x 0x%08x%08x)\n database=(0x%x@0x%06x 0x%08x%08x "
				        "0x%08x%08x)",
				        chan, (int)(lp - fcp->portdb), lp->handle, portid,
				        isp_hi32(lp->node_wwn), isp_lo32(lp->node_wwn),
				        isp_hi32(lp->port_wwn), isp_lo32(lp->port_wwn), pdb.handle,
				        pdb.portid, isp_hi32(pdb.nodename), isp_lo32(pdb.nodename),
				        isp_hi32(pdb.portname), isp_lo32(pdb.portname));
				// Working on a copy leaves the entry's handle alone if the relogin fails. The
				// search starts after the old handle, which this entry still holds, so the port
				// ends up on a different one.
				uint16_t h = lp->handle;
				if (isp_login_device(isp, chan, portid, &pdb, &h) != 0)
					goto abort;
				lp->handle = h;
				// Other names after a fresh login mean a different device now answers at this id.
				// The whole scan is given up, and the entry is not handed to the stranger.
				if (pdb.nodename != lp->node_wwn || pdb.portname != lp->port_wwn) {
					isp_prt(isp, ISP_LOGWARN, "changed WWN after relogin");
					goto abort;
				}
			}
			lp->new_portid = portid;
			lp->new_roles = role_of(&pdb);
			// The entry was found by this port id, so in practice a change of roles is what leads
			// to the changed state.
			if (lp->portid != portid || lp->roles != role_of(&pdb)) {
				lp->state = FC_PORTDB_STATE_CHANGED;
				isp_prt(isp, ISP_LOG_SANCFG, "Chan %d Fabric Port 0x%06x changed",
				        chan, portid);
			} else {
				lp->state = FC_PORTDB_STATE_PENDING_VALID;
				isp_prt(isp, ISP_LOG_SANCFG,
				        "Chan %d Fabric Port 0x%06x Now Pending Valid", chan,
				        portid);
			}
			continue;
		}

		// One pass looks for an entry that already has this id and for the first free slot. It
		// cannot stop at the free slot, because the holder may come later. Zombies do not count as
		// holders; they are matched by name after the login.
		struct fcportdb_t *held = nullptr, *nil = nullptr;
		for (int k = 0; k < MAX_FC_TARG; k++) {
			struct fcportdb_t *p = &fcp->portdb[k];
			if (k >= FL_ID && k <= SNS_ID)
				continue;
			if (p->state == FC_PORTDB_STATE_NIL) {
				if (nil == nullptr && !p->target_mode)
					nil = p;
				continue;
			}
			if (p->state != FC_PORTDB_STATE_ZOMBIE && p->portid == portid &&
			    held == nullptr)
				held = p;
		}
		if (held != nullptr) {
			isp_prt(isp, ISP_LOGWARN,
			        "Chan %d PortID 0x%06x already at %d handle %d state %d", chan,
			        portid, (int)(held - fcp->portdb), held->handle, held->state);
			continue;
		}
		if (nil == nullptr) {
			isp_prt(
			    isp, ISP_LOGERR,
			    "port database too small to login PortID 0x%06x- increase MAX_FC_TARG",
			    portid);
			continue;
		}
		// Passing the channel's last handle lets successive logins continue round the range
		// instead of starting over. A port that fails to log in is skipped, and the scan ends only
		// if its state has moved on.
		if (isp_login_device(isp, chan, portid, &pdb, &fcp->isp_lasthdl) != 0) {
			if (!scanning(fcp))
				goto abort;
			continue;
		}
		// The login has supplied the names, so a device that came back under another port id can
		// now be recognised.
		struct fcportdb_t *same = nullptr;
		for (int k = 0; k < MAX_FC_TARG; k++) {
			struct fcportdb_t *p = &fcp->portdb[k];
			if (p->state == FC_PORTDB_STATE_NIL || p->target_mode)
				continue;
			if (p->node_wwn == pdb.nodename && p->port_wwn == pdb.portname) {
				same = p;
				break;
			}
		}
		const int role = role_of(&pdb);
		// A zombie is revived in its old slot. One that was at 0x010200 and is now at 0x010300
		// becomes changed, with the new id in new_portid; with id and roles unchanged it becomes
		// pending valid.
		if (same != nullptr && same->state == FC_PORTDB_STATE_ZOMBIE &&
		    !(same - fcp->portdb >= FL_ID && same - fcp->portdb <= SNS_ID)) {
			same->handle = pdb.handle;
			same->new_portid = portid;
			same->new_roles = role;
			if (same->portid == portid && same->roles == role) {
				same->state = FC_PORTDB_STATE_PENDING_VALID;
				isp_prt(isp, ISP_LOG_SANCFG,
				        "Chan %d Zombie Fabric Port 0x%06x Now Pending Valid", chan,
				        portid);
			} else {
				same->state = FC_PORTDB_STATE_CHANGED;
				isp_prt(isp, ISP_LOG_SANCFG,
				        "Chan %d Zombie Fabric Port 0x%06x Now Changed", chan,
				        portid);
			}
			continue;
		}
		// The same names in an entry that is still in use: that entry is left as it is and this
		// port gets no second one.
		if (same != nullptr) {
			isp_prt(isp, ISP_LOGWARN,
			        "Chan %d PortID 0x%x 0x%08x%08x/0x%08x%08x %ld already at idx %d, "
			        "state 0x%x",
			        chan, portid, isp_hi32(pdb.nodename), isp_lo32(pdb.nodename),
			        isp_hi32(pdb.portname), isp_lo32(pdb.portname),
			        (long)(same - fcp->portdb), (int)(same - fcp->portdb), same->state);
			continue;
		}
		// Clearing the slot leaves portid and roles at 0, and what was found goes into the new_
		// fields, as with changed entries.
		memset(nil, 0, sizeof(*nil));
		nil->state = FC_PORTDB_STATE_NEW;
		nil->handle = pdb.handle;
		nil->new_portid = portid;
		nil->new_roles = role;
		nil->node_wwn = pdb.nodename;
		nil->port_wwn = pdb.portname;
		isp_prt(isp, ISP_LOG_SANCFG, "Chan %d Fabric Port 0x%06x is a New Entry", chan,
		        portid);
	}
	// The state is tested once more, as it may have moved during the last port. Setting it to done
	// regardless would hide that change.
	if (scanning(fcp)) {
		fcp->isp_loopstate = LOOP_FSCAN_DONE;
		isp_prt(isp, ISP_LOG_SANCFG, "Chan %d FC Scan Fabric Done", chan);
		return 0;
	}
abort:
	isp_fc_mark_at(isp, chan, __LINE__);
	return -1;
}
