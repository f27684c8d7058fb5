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

int
reset_dev(struct isp_adapter *isp, int chan, int tgt)
{
	if (IS_24XX(isp))
		return -1;	// the task-management entry is not built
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
	case ISPCTL_ABORT_CMD:
		r = isp_control_abort_cmd(isp, va_arg(ap, struct scsipi_xfer *));
		break;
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

int
isp_fc_change_role(struct isp_adapter *isp, int chan, int role)
{
	if (chan < 0 || chan >= isp->isp_nchan) {
		isp_prt(isp, ISP_LOGWARN, "%s: bad channel %d", "isp_fc_change_role", chan);
		return ENXIO;
	}
	if (chan != 0)
		return EINVAL;	// other channels need the 24xx's virtual ports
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
