// The ISP adapter's control requests on its SCSI bus device: log mask,
// reset, Fibre Channel rescans, LIPs and roles, statistics, device and
// adapter information, task management, the bus reset.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/scsiio.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/isp_ioctl.h"

namespace {

constexpr uint16_t MBOX_CLEAR_ACA = 0x65, MBOX_TARGET_RESET = 0x66,
	MBOX_CLEAR_TASK_SET = 0x67, MBOX_ABORT_TASK_SET = 0x68, MBOX_LUN_RESET = 0x7e;

bool
chan_ok(const struct isp_adapter *isp, int chan)
{
	return chan >= 0 && chan < isp->isp_nchan;
}

int
role_of(struct isp_adapter *isp, int chan)
{
	return IS_FC(isp) ? FCPARAM(isp, chan)->role : SDPARAM(isp, chan)->role;
}

void
set_role(struct isp_adapter *isp, int chan, int role)
{
	if (IS_FC(isp))
		FCPARAM(isp, chan)->role = (uint8_t)role;
	else
		SDPARAM(isp, chan)->role = role & 3;
}

void
get_stats(struct isp_adapter *isp, struct isp_stats *sp)
{
	memset(sp, 0, sizeof(*sp));
	sp->isp_type = isp->isp_type;
	sp->isp_revision = isp->isp_revision;
	isp_lock(isp);
	sp->isp_stats[ISP_INTCNT] = isp->isp_intcnt;
	sp->isp_stats[ISP_INTBOGUS] = isp->isp_intbogus;
	sp->isp_stats[ISP_INTMBOXC] = isp->isp_intmboxc;
	sp->isp_stats[ISP_INGOASYNC] = isp->isp_intoasync;
	sp->isp_stats[ISP_RSLTCCMPLT] = isp->isp_rsltccmplt;
	sp->isp_stats[ISP_FPHCCMCPLT] = isp->isp_fphccmplt;
	sp->isp_stats[ISP_RSCCHIWAT] = isp->isp_rscchiwater;
	sp->isp_stats[ISP_FPCCHIWAT] = isp->isp_fpcchiwater;
	isp_unlock(isp);
}

void
clear_stats(struct isp_adapter *isp)
{
	isp_lock(isp);
	isp->isp_intcnt = isp->isp_intbogus = isp->isp_intmboxc = isp->isp_intoasync = 0;
	isp->isp_rsltccmplt = isp->isp_fphccmplt = 0;
	isp->isp_rscchiwater = isp->isp_fpcchiwater = 0;
	isp_unlock(isp);
}

int
device_info(struct isp_adapter *isp, struct isp_fc_device *ifc)
{
	if (ifc->loopid >= MAX_FC_TARG)
		return EINVAL;
	const int chan = ifc->chan;
	if (!chan_ok(isp, chan))
		return ENXIO;
	isp_lock(isp);
	const struct fcportdb_t *lp = &FCPARAM(isp, chan)->portdb[ifc->loopid];
	if (lp->state != FC_PORTDB_STATE_VALID) {
		isp_unlock(isp);
		return ENODEV;
	}
	ifc->loopid = lp->handle;
	ifc->role = lp->roles;
	ifc->portid = lp->portid;
	ifc->node_wwn = lp->node_wwn;
	ifc->port_wwn = lp->port_wwn;
	isp_unlock(isp);
	return 0;
}

void
put_wwn(uint32_t *w, uint64_t name)
{
	w[0] = isp_lo32(name);
	w[1] = isp_hi32(name);
}

int
adapter_info(struct isp_adapter *isp, struct isp_hba_device *hba)
{
	const int chan = hba->fc_channel;
	if (!chan_ok(isp, chan))
		return ENXIO;
	memset(hba, 0, sizeof(*hba));
	hba->fc_channel = (uint8_t)chan;
	hba->fc_fw_major = (uint8_t)isp->isp_fwrev[0];
	hba->fc_fw_minor = (uint8_t)isp->isp_fwrev[1];
	hba->fc_fw_micro = (uint8_t)isp->isp_fwrev[2];
	hba->fc_nchannels = (uint8_t)isp->isp_nchan;
	hba->fc_nchannels16 = isp->isp_nchan;
	if (IS_FC(isp)) {
		const struct fcparam *fcp = FCPARAM(isp, chan);
		hba->fc_speed = fcp->isp_gbspeed & 0xf;
		hba->fc_topology = (uint8_t)(fcp->isp_topo + 1);
		hba->fc_loopid = fcp->isp_loopid;
		put_wwn(hba->nvram_node_wwn, fcp->isp_wwnn_nvram);
		put_wwn(hba->nvram_port_wwn, fcp->isp_wwpn_nvram);
		put_wwn(hba->active_node_wwn, fcp->isp_wwnn);
		put_wwn(hba->active_port_wwn, fcp->isp_wwpn);
	}
	return 0;
}

int
task_mgmt(struct isp_adapter *isp, const struct isp_plcmd_mgmt *fct)
{
	if (!chan_ok(isp, fct->chan))
		return ENXIO;
	struct mailbox_request mbs;
	static constexpr uint16_t ops[] = {MBOX_CLEAR_ACA, MBOX_TARGET_RESET, MBOX_LUN_RESET,
		MBOX_CLEAR_TASK_SET, MBOX_ABORT_TASK_SET};
	if (fct->action >= sizeof(ops) / sizeof(ops[0]))
		return EINVAL;
	MBSINIT(&mbs, ops[fct->action], MBLOGALL, 0);
	if (ISP_CAP_2KLOGIN(isp)) {
		mbs.values[1] = fct->loopid;
		mbs.extra_load = 1 << 10;
	} else {
		mbs.values[1] = (uint16_t)(fct->loopid << 8);
	}
	if (fct->action != IPT_TARGET_RESET)
		mbs.values[2] = fct->lun;
	isp_lock(isp);
	if (fct->action != IPT_CLEAR_ACA)
		isp_set_sendmarker(isp, fct->chan);
	isp_mboxcmd(isp, &mbs);
	isp_unlock(isp);
	return mbs.values[0] == MBOX_COMMAND_COMPLETE ? 0 : EIO;
}

int
send_lip(struct isp_adapter *isp, int chan)
{
	if (!chan_ok(isp, chan))
		return ENXIO;
	isp_lock(isp);
	const int r = isp_control(isp, ISPCTL_SEND_LIP, chan);
	isp_unlock(isp);
	return r == 0 ? 0 : EIO;
}

// The names of every port the chip knows by loop id, into the program's
// list.
int
name_list(struct isp_adapter *isp, void *uaddr)
{
	struct isp_fc_name_list head;
	if (copyin(uaddr, &head, sizeof(head)) != 0)
		return EFAULT;
	if (head.count == 0)
		return ENOTTY;
	if (!chan_ok(isp, head.chan))
		return ENXIO;
	const int last = ISP_CAP_2KLOGIN(isp) ? 2048 : 254;
	uint16_t stored = 0;
	for (int id = 0; id < last && stored < head.count; id++) {
		isp_lock(isp);
		const uint64_t node = isp_get_wwn(isp, head.chan, id, 1);
		const uint64_t port = isp_get_wwn(isp, head.chan, id, 0);
		isp_unlock(isp);
		if (node == 0 || port == 0)
			continue;
		struct isp_fc_name_pair p;
		put_wwn(p.node_wwn, node);
		put_wwn(p.port_wwn, port);
		char *at = (char *)uaddr + offsetof(struct isp_fc_name_list, pairs) +
		    stored * sizeof(p);
		if (copyout(&p, at, sizeof(p)) != 0)
			return EFAULT;
		stored++;
	}
	if (copyout(&stored, uaddr, sizeof(stored)) != 0)
		return EFAULT;
	return 0;
}

} // namespace

int
ispioctl(struct scsipi_channel *chan, u_long cmd, void *addr, int flag, struct lwp *l)
{
	(void)flag;
	(void)l;
	struct isp_adapter *isp = (struct isp_adapter *)device_private(chan->chn_hba->hba_dev);
	const bool fc = IS_FC(isp);
	int *ip = (int *)addr;
	switch (cmd) {
	case ISP_IOC_SET_LOG_MASK: {
		const int old = isp->isp_dblev;
		isp->isp_dblev = (uint16_t)*ip;
		*ip = old;
		return 0;
	}
	case ISP_IOC_RESET:
		isp_lock(isp);
		isp_reinit(isp, 0);
		isp_unlock(isp);
		return 0;
	case ISP_IOC_SET_ROLE: {
		const int want = *ip;
		if (want < 0 || !chan_ok(isp, want >> 8))
			return ENXIO;
		if (want & 0xfc)
			return EINVAL;
		// Taken up by the next initialisation.
		isp_lock(isp);
		*ip = role_of(isp, want >> 8);
		set_role(isp, want >> 8, want & 3);
		isp_unlock(isp);
		return 0;
	}
	case ISP_IOC_GET_ROLE:
		if (!chan_ok(isp, *ip))
			return ENXIO;
		*ip = role_of(isp, *ip);
		return 0;
	case ISP_IOC_GET_STATS:
		get_stats(isp, (struct isp_stats *)addr);
		return 0;
	case ISP_IOC_CLEAR_STATS:
		clear_stats(isp);
		return 0;
	case ISP_IOC_ADAPTER_INFO:
		return adapter_info(isp, (struct isp_hba_device *)addr);
	case SCBUS_IOC_RESET: {
		isp_lock(isp);
		const int r = isp_control(isp, ISPCTL_RESET_BUS, chan->chn_number);
		isp_unlock(isp);
		return r == 0 ? 0 : EIO;
	}
	default:
		break;
	}
	if (!fc)
		return cmd == ISP_IOC_NAME_LIST ? EINVAL : ENOTTY;
	switch (cmd) {
	case ISP_IOC_RESCAN: {
		if (!chan_ok(isp, *ip))
			return ENXIO;
		isp_lock(isp);
		const int r = isp_fc_runstate(isp, *ip, 5 * 1000000);
		isp_unlock(isp);
		return r == 0 ? 0 : EIO;
	}
	case ISP_IOC_SEND_LIP:
		return send_lip(isp, *ip);
	case ISP_IOC_DEVICE_INFO:
		return device_info(isp, (struct isp_fc_device *)addr);
	case ISP_IOC_TASK_MGMT:
		return task_mgmt(isp, (const struct isp_plcmd_mgmt *)addr);
	case ISP_IOC_NAME_LIST:
		return name_list(isp, *(void **)addr);
	default:
		return ENOTTY;
	}
}
