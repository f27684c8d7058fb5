// Unit control requests on raw HCI sockets: list units, switch them on
// and off, change their link policy, packet types and SCO MTU, read and
// clear the driver's statistics.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "netbt/hci.h"
#include "lib/libkern/libkern.h"

namespace {

struct hci_unit *
unit_by_name(const char *name)
{
	for (struct hci_unit *unit = hci_unit_list; unit != nullptr; unit = unit->hci_next)
		if (strncmp(name, hci_unit_name(unit), 16) == 0)
			return unit;
	return nullptr;
}

void
fill_info(struct btreq *btr, const struct hci_unit *unit)
{
	memset(btr, 0, sizeof(*btr));
	strlcpy(btr->btr_name, hci_unit_name(unit), sizeof(btr->btr_name));
	bdaddr_copy(&btr->btr_bdaddr, &unit->hci_bdaddr);
	btr->btr_flags = unit->hci_flags;
	btr->btr_num_cmd = unit->hci_num_cmd_pkts;
	btr->btr_num_acl = unit->hci_num_acl_pkts;
	btr->btr_num_sco = unit->hci_num_sco_pkts;
	btr->btr_acl_mtu = unit->hci_max_acl_size;
	btr->btr_sco_mtu = unit->hci_max_sco_size;
	btr->btr_link_policy = unit->hci_link_policy;
	btr->btr_packet_type = unit->hci_packet_type;
	btr->btr_max_acl = unit->hci_max_acl_pkts;
	btr->btr_max_sco = unit->hci_max_sco_pkts;
}

bool
privileged(u_long cmd)
{
	switch (cmd) {
	case BTREQ_SET_FLAGS:
	case BTREQ_SET_POLICY:
	case BTREQ_SET_PTYPE:
	case BTREQ_ZERO_STATS:
	case BTREQ_SET_SCO_MTU:
		return true;
	default:
		return false;
	}
}

int
set_flags(struct hci_unit *unit, struct btreq *btr)
{
	int error = 0;
	if ((unit->hci_flags & UNIT_UP) && !(btr->btr_flags & UNIT_UP)) {
		hci_disable(unit);
		unit->hci_flags &= (uint16_t)~UNIT_UP;
	}
	unit->hci_flags &= (uint16_t)~UNIT_MASTER;
	unit->hci_flags |= btr->btr_flags & (UNIT_MASTER | UNIT_INIT);
	if (!(unit->hci_flags & UNIT_UP) && (btr->btr_flags & UNIT_UP)) {
		error = hci_enable(unit);
		if (error == 0)
			unit->hci_flags |= UNIT_UP;
	}
	btr->btr_flags = unit->hci_flags;
	return error;
}

} // namespace

int
hci_ioctl(u_long cmd, struct btreq *btr, struct lwp *l)
{
	KASSERT(mutex_owned(bt_lock));
	struct hci_unit *unit = nullptr;
	switch (cmd) {
	case BTREQ_GET_INFO:
	case BTREQ_SET_FLAGS:
	case BTREQ_SET_POLICY:
	case BTREQ_SET_PTYPE:
	case BTREQ_GET_STATS:
	case BTREQ_ZERO_STATS:
	case BTREQ_SET_SCO_MTU:
	case BTREQ_GET_FEATURES:
		unit = unit_by_name(btr->btr_name);
		break;
	case BTREQ_GET_INFO_ADDR:
		unit = hci_unit_lookup(&btr->btr_bdaddr);
		break;
	case BTREQ_GET_NEXT:
		if (btr->btr_name[0] == '\0') {
			unit = hci_unit_list;
		} else {
			unit = unit_by_name(btr->btr_name);
			if (unit != nullptr)
				unit = unit->hci_next;
		}
		break;
	default:
		return EPASSTHROUGH;
	}
	if (unit == nullptr)
		return ENXIO;

	if (privileged(cmd)) {
		kauth_cred_t cred = l != nullptr ? l->l_cred : nullptr;
		if (cred != nullptr && kauth_authorize_device(cred, KAUTH_DEVICE_BLUETOOTH_SETPRIV,
		    unit, (void *)cmd, btr, nullptr) != 0)
			return EPERM;
	}

	switch (cmd) {
	case BTREQ_GET_INFO:
	case BTREQ_GET_INFO_ADDR:
	case BTREQ_GET_NEXT:
		fill_info(btr, unit);
		return 0;
	case BTREQ_SET_FLAGS:
		return set_flags(unit, btr);
	case BTREQ_SET_POLICY:
		unit->hci_link_policy = btr->btr_link_policy & unit->hci_lmp_mask;
		btr->btr_link_policy = unit->hci_link_policy;
		return 0;
	case BTREQ_SET_PTYPE:
		unit->hci_packet_type = btr->btr_packet_type & unit->hci_acl_mask;
		btr->btr_packet_type = unit->hci_packet_type;
		return 0;
	case BTREQ_GET_STATS:
		(*unit->hci_if->get_stats)(unit->hci_dev, &btr->btr_stats, 0);
		return 0;
	case BTREQ_ZERO_STATS:
		(*unit->hci_if->get_stats)(unit->hci_dev, &btr->btr_stats, 1);
		return 0;
	case BTREQ_SET_SCO_MTU:
		unit->hci_max_sco_size = (uint8_t)btr->btr_sco_mtu;
		return 0;
	case BTREQ_GET_FEATURES:
		memset(btr, 0, sizeof(*btr));
		strlcpy(btr->btr_name, hci_unit_name(unit), sizeof(btr->btr_name));
		memcpy(btr->btr_features0, unit->hci_feat0, 8);
		memcpy(btr->btr_features1, unit->hci_feat1, 8);
		return 0;
	default:
		return EPASSTHROUGH;
	}
}
