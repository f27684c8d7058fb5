// The core's management entry: the glue's, the ioctls' and the link
// state machine's requests by operation code, and the role change.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"

#include <stdarg.h>

namespace {

constexpr uint16_t MBOX_ABORT_TARGET = 0x17, MBOX_INIT_LIP = 0x62;

// The 24xx names a target by its port-database entry; what is the
// operation's name in the messages.
struct fcportdb_t *
target_entry(struct isp_adapter *isp, int chan, int tgt, const char *what)
{
	struct fcparam *fcp = FCPARAM(isp, chan);
	const int hdlidx = tgt >= 0 && tgt < MAX_FC_TARG ? fcp->isp_dev_map[tgt] - 1 : -1;
	if (hdlidx < 0 || hdlidx >= MAX_FC_TARG) {
		isp_prt(isp, ISP_LOGWARN, "Chan %d bad handle %d trying to %starget %d", chan, hdlidx,
		        what, tgt);
		return nullptr;
	}
	struct fcportdb_t *lp = &fcp->portdb[hdlidx];
	if (lp->state != FC_PORTDB_STATE_VALID) {
		isp_prt(isp, ISP_LOGWARN, "Chan %d handle %d for abort of target %d no longer valid",
		        chan, hdlidx, tgt);
		return nullptr;
	}
	return lp;
}

// Runs the entry at the scratch area's start; its answer is 64 bytes on.
int
exec_iocb(struct isp_adapter *isp, int chan)
{
	return isp_exec_iocb(isp, chan, IGPOFF, 5000000) == MBOX_COMMAND_COMPLETE ? 0 : -1;
}

int
reset_dev_24xx(struct isp_adapter *isp, int chan, int tgt)
{
	const struct fcportdb_t *lp = target_entry(isp, chan, tgt, "reset");
	if (lp == nullptr)
		return -1;
	isp_prt(isp, 0, "Chan %d Reset N-Port Handle 0x%04x @ Port 0x%06x", chan, lp->handle,
	        (unsigned)lp->portid);
	struct fcparam *fcp = FCPARAM(isp, chan);
	isp24xx_tmf_t tmf;
	memset(&tmf, 0, sizeof(tmf));
	tmf.tmf_header.rqs_entry_type = RQSTYPE_TSK_MGMT;
	tmf.tmf_header.rqs_entry_count = 1;
	tmf.tmf_nphdl = lp->handle;
	tmf.tmf_delay = 2;
	tmf.tmf_timeout = 2;
	tmf.tmf_flags = ISP24XX_TMF_TARGET_RESET;
	tmf.tmf_tidlo = (uint16_t)lp->portid;
	tmf.tmf_tidhi = (uint8_t)(lp->portid >> 16);
	tmf.tmf_vpidx = ISP_CAP_MULTI_ID(isp) ? (uint8_t)chan : 0;
	memset(fcp->isp_scratch, 0, 2 * QENTRY_LEN);
	isp_put_24xx_tmf(&tmf, (isp24xx_tmf_t *)(fcp->isp_scratch + IGPOFF));
	isp_set_sendmarker(isp, chan);
	if (exec_iocb(isp, chan) != 0)
		return -1;
	isp24xx_statusreq_t sp;
	isp_get_24xx_response((const isp24xx_statusreq_t *)(fcp->isp_scratch + ZTXOFF), &sp);
	if (sp.req_completion_status != 0) {
		isp_prt(isp, ISP_LOGWARN, "Chan %d reset of target %d returned 0x%x", chan, tgt,
		        sp.req_completion_status);
		return -1;
	}
	return 0;
}

// The abort's answer starts out as a status no firmware gives, so an
// entry the chip never wrote back does not read as success.
int
abort_cmd_24xx(struct isp_adapter *isp, struct scsipi_xfer *xs)
{
	const uint32_t handle = isp_find_handle(isp, xs);
	if (handle == 0) {
		isp_prt(isp, ISP_LOGWARN, "cannot find handle for command to abort");
		return -1;
	}
	const int chan = xs->xs_owner->periph_bus->chn_number;
	const int tgt = xs->xs_owner->periph_tgt;
	const struct fcportdb_t *lp = target_entry(isp, chan, tgt, "abort");
	if (lp == nullptr)
		return -1;
	isp_prt(isp, 0, "Chan %d Abort Cmd for N-Port 0x%04x @ Port 0x%06x %p", chan, lp->handle,
	        (unsigned)lp->portid, (void *)xs);
	struct fcparam *fcp = FCPARAM(isp, chan);
	isp24xx_abrt_t ab;
	memset(&ab, 0, sizeof(ab));
	ab.abrt_header.rqs_entry_type = RQSTYPE_ABORT_IO;
	ab.abrt_header.rqs_entry_count = 1;
	ab.abrt_nphdl = lp->handle;
	ab.abrt_cmd_handle = handle;
	ab.abrt_tidlo = (uint16_t)lp->portid;
	ab.abrt_tidhi = (uint8_t)(lp->portid >> 16);
	ab.abrt_vpidx = ISP_CAP_MULTI_ID(isp) ? (uint8_t)chan : 0;
	memset(fcp->isp_scratch, 0, 2 * QENTRY_LEN);
	isp_put_24xx_abrt(&ab, (isp24xx_abrt_t *)(fcp->isp_scratch + IGPOFF));
	const uint16_t unwritten = 0xdeaf;
	memcpy(fcp->isp_scratch + ZTXOFF + offsetof(isp24xx_abrt_t, abrt_nphdl), &unwritten,
	       sizeof(unwritten));
	if (exec_iocb(isp, chan) != 0)
		return -1;
	isp_get_24xx_abrt((const isp24xx_abrt_t *)(fcp->isp_scratch + ZTXOFF), &ab);
	if (ab.abrt_nphdl != 0) {
		isp_prt(isp, ISP_LOGWARN, "Chan %d handle %d abort returned 0x%x", chan, (int)handle,
		        ab.abrt_nphdl);
		return -1;
	}
	return 0;
}

int
reset_dev(struct isp_adapter *isp, int chan, int tgt)
{
	if (IS_24XX(isp))
		return reset_dev_24xx(isp, chan, tgt);
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_ABORT_TARGET, MBLOGALL, 0);
	if (IS_FC(isp) && ISP_CAP_2KLOGIN(isp)) {
		mbs.values[1] = (uint16_t)tgt;
		mbs.extra_load = 1 << 10;
	} else {
		mbs.values[1] = (uint16_t)((IS_FC(isp) ? 0 : chan << 15) | tgt << 8);
	}
	mbs.values[2] = 3;	// seconds of delay after the reset
	isp_mboxcmd(isp, &mbs);
	if (mbs.values[0] != MBOX_COMMAND_COMPLETE)
		return -1;
	isp_prt(isp, ISP_LOGINFO, "Target %d on Bus %d Reset Succeeded", tgt, chan);
	isp_set_sendmarker(isp, chan);
	return 0;
}

int
send_lip(struct isp_adapter *isp)
{
	if (!IS_FC(isp) || IS_24XX(isp))
		return -1;
	struct mailbox_request mbs;
	MBSINIT(&mbs, MBOX_INIT_LIP, MBLOGALL, 0);
	if (ISP_CAP_2KLOGIN(isp))
		mbs.extra_load = 1 << 10;
	isp_mboxcmd(isp, &mbs);
	return mbs.values[0] == MBOX_COMMAND_COMPLETE ? 0 : -1;
}

int
get_names(struct isp_adapter *isp, int chan, int loopid, uint64_t *node, uint64_t *port)
{
	if (node == nullptr && port == nullptr)
		return -1;
	if (node != nullptr && (*node = isp_get_wwn(isp, chan, loopid, 1)) == 0)
		return -1;
	if (port != nullptr && (*port = isp_get_wwn(isp, chan, loopid, 0)) == 0)
		return -1;
	return 0;
}

// A login to no handle in particular tries one free handle after
// another; every handle of the range at most once.
int
plogx(struct isp_adapter *isp, struct isp_plcmd_t *p)
{
	if ((p->flags & PLOGX_FLG_CMD_MASK) != PLOGX_FLG_CMD_PLOGI || p->handle != NIL_HANDLE)
		return isp_plogx(isp, p->channel, p->handle, p->portid, p->flags);
	const int tries = ISP_CAP_2KLOGIN(isp) ? 2048 : 256;
	uint16_t h = NIL_HANDLE;
	int r = MBOX_ALL_IDS_USED;
	for (int i = 0; i < tries; i++) {
		h = isp_nxt_handle(isp, p->channel, h);
		p->handle = h;
		r = isp_plogx(isp, p->channel, h, p->portid, p->flags);
		if ((r & 0xffff) == MBOX_PORT_ID_USED) {
			p->handle = (uint16_t)(r >> 16);
			return 0;
		}
		if (r != MBOX_LOOP_ID_USED)
			return r;
	}
	return r;
}

} // namespace

int
isp_control(struct isp_adapter *isp, int op, ...)
{
	va_list ap;
	va_start(ap, op);
	int r = -1;
	switch (op) {
	case ISPCTL_RESET_BUS: {
		const int chan = va_arg(ap, int);
		if (IS_24XX(isp))
			isp_prt(isp, ISP_LOGWARN, "RESET BUS NOT IMPLEMENTED");
		else
			r = isp_control_reset_bus(isp, chan);
		break;
	}
	case ISPCTL_RESET_DEV: {
		const int chan = va_arg(ap, int);
		const int tgt = va_arg(ap, int);
		r = reset_dev(isp, chan, tgt);
		break;
	}
	case ISPCTL_ABORT_CMD: {
		struct scsipi_xfer *xs = va_arg(ap, struct scsipi_xfer *);
		r = IS_24XX(isp) ? abort_cmd_24xx(isp, xs) : isp_control_abort_cmd(isp, xs);
		break;
	}
	case ISPCTL_UPDATE_PARAMS: {
		const int chan = va_arg(ap, int);
		if (IS_SCSI(isp)) {
			isp_spi_update(isp, chan);
			r = 0;
		}
		break;
	}
	case ISPCTL_FCLINK_TEST: {
		const int chan = va_arg(ap, int);
		const int usdelay = va_arg(ap, int);
		if (IS_FC(isp))
			r = isp_fclink_test(isp, chan, usdelay);
		break;
	}
	case ISPCTL_SCAN_FABRIC:
	case ISPCTL_SCAN_LOOP:
	case ISPCTL_PDB_SYNC: {
		const int chan = va_arg(ap, int);
		if (!IS_FC(isp))
			break;
		r = op == ISPCTL_SCAN_FABRIC ? isp_scan_fabric(isp, chan)
		    : op == ISPCTL_SCAN_LOOP ? isp_scan_loop(isp, chan) : isp_pdb_sync(isp, chan);
		break;
	}
	case ISPCTL_SEND_LIP:
		(void)va_arg(ap, int);
		r = send_lip(isp);
		break;
	case ISPCTL_GET_NAMES: {
		const int chan = va_arg(ap, int);
		const int loopid = va_arg(ap, int);
		uint64_t *node = va_arg(ap, uint64_t *);
		uint64_t *port = va_arg(ap, uint64_t *);
		if (IS_FC(isp))
			r = get_names(isp, chan, loopid, node, port);
		break;
	}
	case ISPCTL_RUN_MBOXCMD:
		isp_mboxcmd(isp, va_arg(ap, struct mailbox_request *));
		r = 0;
		break;
	case ISPCTL_GET_PDB: {
		const int chan = va_arg(ap, int);
		const int handle = va_arg(ap, int);
		struct isp_pdb_t *pdb = va_arg(ap, struct isp_pdb_t *);
		if (IS_FC(isp))
			r = isp_getpdb(isp, chan, (uint32_t)handle, pdb);
		break;
	}
	case ISPCTL_PLOGX: {
		struct isp_plcmd_t *p = va_arg(ap, struct isp_plcmd_t *);
		if (IS_FC(isp))
			r = plogx(isp, p);
		break;
	}
	default:
		isp_prt(isp, ISP_LOGERR, "Unknown Control Opcode 0x%x", op);
		break;
	}
	va_end(ap);
	return r;
}

namespace {

// A virtual port takes its new role by a modify entry; the chip is not
// reset for it.
int
change_vp_role(struct isp_adapter *isp, int chan, int role)
{
	if (!ISP_CAP_MULTI_ID(isp))
		return EINVAL;
	struct fcparam *fcp = FCPARAM(isp, chan);
	vp_modify_t vp;
	memset(&vp, 0, sizeof(vp));
	vp.vp_mod_hdr.rqs_entry_type = RQSTYPE_VP_MODIFY;
	vp.vp_mod_hdr.rqs_entry_count = 1;
	vp.vp_mod_cmd = 1;
	vp.vp_mod_cnt = 1;
	vp.vp_mod_idx0 = (uint8_t)chan;
	vp_port_info_t *p = &vp.vp_mod_ports[0];
	p->vp_port_options = isp_vp_options(role);
	for (int i = 0; i < 8; i++) {
		p->vp_port_portname[i] = (uint8_t)(fcp->isp_wwpn >> (56 - 8 * i));
		p->vp_port_nodename[i] = (uint8_t)(fcp->isp_wwnn >> (56 - 8 * i));
	}
	isp_put_vp_modify(&vp, (vp_modify_t *)(fcp->isp_scratch + IGPOFF));
	if (isp_exec_iocb(isp, chan, IGPOFF, 5000000) != MBOX_COMMAND_COMPLETE)
		return EIO;
	isp_get_vp_modify((const vp_modify_t *)(fcp->isp_scratch + ZTXOFF), &vp);
	if (vp.vp_mod_status != 0) {
		isp_prt(isp, ISP_LOGERR, "%s: VP_MODIFY of Chan %d failed with status %d",
		        "isp_fc_change_role", chan, vp.vp_mod_status);
		return EIO;
	}
	fcp->role = (uint8_t)role;
	return 0;
}

} // namespace

int
isp_fc_change_role(struct isp_adapter *isp, int chan, int role)
{
	if (chan < 0 || chan >= isp->isp_nchan) {
		isp_prt(isp, ISP_LOGWARN, "%s: bad channel %d", "isp_fc_change_role", chan);
		return ENXIO;
	}
	if (chan != 0)
		return change_vp_role(isp, chan, role);
	isp_clear_commands(isp);
	isp->isp_nactive = 0;
	isp_reset(isp, 0);
	if (isp->isp_state != ISP_RESETSTATE) {
		isp_prt(isp, ISP_LOGERR, "%s: cannot reset card", "isp_fc_change_role");
		return EIO;
	}
	FCPARAM(isp, chan)->role = (uint8_t)role;
	isp_init(isp);
	if (isp->isp_state != ISP_INITSTATE) {
		isp_prt(isp, ISP_LOGERR, "%s: cannot init card", "isp_fc_change_role");
		return EIO;
	}
	isp->isp_state = ISP_RUNSTATE;
	return 0;
}
