// HCI event processing: command credit, the power-up read-out, buffer
// credits, inquiry results and the baseband link state machine.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "netbt/hci.h"
#include "netbt/bt_upper.h"
#include "lib/libkern/libkern.h"

namespace {

inline uint16_t
le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

void
unit_printf(struct hci_unit *unit, const char *fmt, uint32_t a, uint32_t b, uint32_t c)
{
	printf("%s: ", hci_unit_name(unit));
	printf(fmt, a, b, c);
}

void
init_done(struct hci_unit *unit, uint16_t flag)
{
	unit->hci_flags &= (uint16_t)~flag;
	cv_broadcast(&unit->hci_init_cv);
}

void
event_inquiry_result(struct hci_unit *unit, const uint8_t *p, int len, uint8_t code)
{
	if (len < 1)
		return;
	int n = p[0];
	p++;
	len--;
	while (n-- > 0 && len >= 14) {
		bdaddr_t addr;
		memcpy(addr.b, p, 6);
		struct hci_memo *memo = hci_memo_new(unit, &addr);
		if (memo != nullptr) {
			memo->page_scan_rep_mode = p[6];
			if (code == HCI_EVENT_INQUIRY_RESULT) {
				memo->page_scan_mode = p[8];
				memo->clock_offset = le16(p + 12);
			} else {
				memo->page_scan_mode = 0;
				memo->clock_offset = le16(p + 11);
			}
		}
		p += 14;
		len -= 14;
	}
}

void
event_extended_result(struct hci_unit *unit, const uint8_t *p, int len)
{
	if (len != 255 || p[0] != 1)
		return;
	bdaddr_t addr;
	memcpy(addr.b, p + 1, 6);
	struct hci_memo *memo = hci_memo_new(unit, &addr);
	if (memo != nullptr) {
		memo->page_scan_rep_mode = p[7];
		memo->page_scan_mode = 0;
		memo->clock_offset = le16(p + 12);
	}
}

// The link's security step, then its channels learn the mode.
void
link_proceed(struct hci_link *hl)
{
	if (hci_acl_setmode(hl) != EINPROGRESS)
		hci_acl_linkmode(hl);
}

void
event_con_compl(struct hci_unit *unit, const uint8_t *p, int len)
{
	if (len < 11)
		return;
	const uint8_t status = p[0];
	const uint16_t handle = hci_con_handle(le16(p + 1));
	bdaddr_t addr;
	memcpy(addr.b, p + 3, 6);
	const uint8_t type = p[9];
	const uint8_t encryption = p[10];

	struct hci_link *hl = hci_link_lookup_bdaddr(unit, &addr, type);
	if (status != 0) {
		if (hl == nullptr)
			return;
		int err;
		switch (status) {
		case 0x04: err = EHOSTDOWN; break;
		case 0x08: err = ETIMEDOUT; break;
		case 0x16: err = 0; break;
		default: err = ECONNREFUSED; break;
		}
		hci_link_free(hl, err);
		return;
	}
	if (hl == nullptr) {
		const uint8_t cp[3] = {(uint8_t)handle, (uint8_t)(handle >> 8), 0x13};
		(void)hci_send_cmd(unit, HCI_CMD_DISCONNECT, cp, sizeof(cp));
		return;
	}
	if (encryption != 0)
		hl->hl_flags |= LINK_AUTH | LINK_ENCRYPT;
	hl->hl_state = LINK_OPEN;
	hl->hl_handle = handle;
	if (hl->hl_type != HCI_LINK_ACL) {
		sco_link_connected(hl->hl_sco);
		return;
	}
	const uint8_t wp[4] = {(uint8_t)handle, (uint8_t)(handle >> 8),
	    (uint8_t)unit->hci_link_policy, (uint8_t)(unit->hci_link_policy >> 8)};
	if (hci_send_cmd(unit, HCI_CMD_WRITE_LINK_POLICY, wp, sizeof(wp)) != 0)
		printf("%s: Warning, could not write link policy\n", hci_unit_name(unit));
	const uint8_t cp[2] = {(uint8_t)handle, (uint8_t)(handle >> 8)};
	if (hci_send_cmd(unit, HCI_CMD_READ_CLOCK_OFFSET, cp, sizeof(cp)) != 0)
		printf("%s: Warning, could not read clock offset\n", hci_unit_name(unit));
	link_proceed(hl);
}

void
event_con_req(struct hci_unit *unit, const uint8_t *p, int len)
{
	if (len < 10)
		return;
	bdaddr_t addr;
	memcpy(addr.b, p, 6);
	const uint8_t type = p[9];
	struct hci_link *hl = (type == HCI_LINK_ACL) ? hci_acl_newconn(unit, &addr)
	    : hci_sco_newconn(unit, &addr);
	uint8_t cp[7];
	memcpy(cp, addr.b, 6);
	if (hl != nullptr) {
		cp[6] = (unit->hci_flags & UNIT_MASTER) ? 0x00 : 0x01;
		(void)hci_send_cmd(unit, HCI_CMD_ACCEPT_CON, cp, sizeof(cp));
	} else {
		cp[6] = 0x0F;
		(void)hci_send_cmd(unit, HCI_CMD_REJECT_CON, cp, sizeof(cp));
	}
}

struct hci_link *
acl_link(struct hci_unit *unit, const uint8_t *p)
{
	struct hci_link *hl = hci_link_lookup_handle(unit, hci_con_handle(le16(p)));
	if (hl == nullptr || hl->hl_type != HCI_LINK_ACL)
		return nullptr;
	return hl;
}

void
event_auth_compl(struct hci_unit *unit, const uint8_t *p, int len)
{
	if (len < 3)
		return;
	struct hci_link *hl = acl_link(unit, p + 1);
	if (hl == nullptr)
		return;
	if (p[0] != 0) {
		hci_acl_linkmode(hl);
		return;
	}
	hl->hl_flags |= LINK_AUTH;
	if (hl->hl_state == LINK_WAIT_AUTH)
		hl->hl_state = LINK_OPEN;
	link_proceed(hl);
}

void
event_encryption_change(struct hci_unit *unit, const uint8_t *p, int len)
{
	if (len < 4)
		return;
	struct hci_link *hl = acl_link(unit, p + 1);
	if (hl == nullptr)
		return;
	if (p[0] != 0) {
		hci_acl_linkmode(hl);
		return;
	}
	if (p[3] != 0)
		hl->hl_flags |= LINK_AUTH | LINK_ENCRYPT;
	else
		hl->hl_flags &= (uint16_t)~LINK_ENCRYPT;
	if (hl->hl_state == LINK_WAIT_ENCRYPT)
		hl->hl_state = LINK_OPEN;
	link_proceed(hl);
}

void
event_change_key_compl(struct hci_unit *unit, const uint8_t *p, int len)
{
	if (len < 3)
		return;
	struct hci_link *hl = acl_link(unit, p + 1);
	if (hl == nullptr)
		return;
	hl->hl_flags &= (uint16_t)~LINK_SECURE_REQ;
	if (p[0] != 0) {
		hci_acl_linkmode(hl);
		return;
	}
	hl->hl_flags |= LINK_SECURE | LINK_AUTH;
	if (hl->hl_state == LINK_WAIT_SECURE)
		hl->hl_state = LINK_OPEN;
	link_proceed(hl);
}

void
event_command_status(struct hci_unit *unit, const uint8_t *p, int len)
{
	if (len < 4)
		return;
	const uint8_t status = p[0];
	const uint16_t opcode = le16(p + 2);
	hci_num_cmds(unit, p[1]);
	if (opcode == HCI_CMD_CREATE_CON) {
		struct hci_link *hl;
		TAILQ_FOREACH(hl, &unit->hci_links, hl_next)
			if (hl->hl_flags & LINK_CREATE_CON) {
				hl->hl_flags &= (uint16_t)~LINK_CREATE_CON;
				if (status != 0)
					hci_link_free(hl, status == 0x0C ? EBUSY : EPROTO);
				break;
			}
		return;
	}
	if (status != 0)
		unit_printf(unit, "CommandStatus opcode (%03x|%04x) failed (status=0x%02x)\n",
		    hci_ogf(opcode), hci_ocf(opcode), status);
}

void
local_features(struct hci_unit *unit, const uint8_t *f)
{
	memcpy(unit->hci_feat0, f, 8);

	uint16_t lmp = 0;
	if (f[0] & 0x20) lmp |= 0x0001;
	if (f[0] & 0x40) lmp |= 0x0002;
	if (f[0] & 0x80) lmp |= 0x0004;
	if (f[1] & 0x01) lmp |= 0x0008;
	unit->hci_lmp_mask = lmp;

	uint16_t acl = 0x0018;
	if (f[0] & 0x01) acl |= 0x0C00;
	if (f[0] & 0x02) acl |= 0xC000;
	if (!(f[3] & 0x02)) acl |= 0x1102;
	if (!(f[3] & 0x04)) acl |= 0x2204;
	if (!(f[4] & 0x80)) acl |= 0x0300;
	if (!(f[5] & 0x01)) acl |= 0x3000;
	unit->hci_acl_mask = acl;
	unit->hci_packet_type = acl;

	uint16_t sco = 0;
	if (f[1] & 0x08) sco |= 0x0001;
	if (f[1] & 0x10) sco |= 0x0002;
	if (f[1] & 0x20) sco |= 0x0004;
	if (f[3] & 0x80) sco |= 0x0008;
	if (f[4] & 0x01) sco |= 0x0010;
	if (f[4] & 0x02) sco |= 0x0020;
	unit->hci_sco_mask = sco;

	if (f[7] & 0x80) {
		const uint8_t page = 0;
		(void)hci_send_cmd(unit, HCI_CMD_READ_LOCAL_EXTENDED_FEATURES, &page, 1);
		return;
	}
	init_done(unit, UNIT_INIT_FEATURES);
}

void
event_command_compl(struct hci_unit *unit, const uint8_t *p, int len)
{
	if (len < 3)
		return;
	hci_num_cmds(unit, p[0]);
	const uint16_t opcode = le16(p + 1);
	const uint8_t *rp = p + 3;
	const int rlen = len - 3;
	if (rlen >= 1 && rp[0] != 0)
		unit_printf(unit, "CommandComplete opcode (%03x|%04x) failed (status=0x%02x)\n",
		    hci_ogf(opcode), hci_ocf(opcode), rp[0]);
	if (rlen < 1 || rp[0] != 0)
		return;

	const uint16_t flags = unit->hci_flags;
	switch (opcode) {
	case HCI_CMD_RESET: {
		struct hci_link *hl, *next;
		TAILQ_FOREACH_SAFE(hl, &unit->hci_links, hl_next, next)
			if (hl->hl_type != HCI_LINK_ACL)
				hci_link_free(hl, ECONNABORTED);
		while ((hl = TAILQ_FIRST(&unit->hci_links)) != nullptr)
			hci_link_free(hl, ECONNABORTED);
		unit->hci_num_acl_pkts = 0;
		unit->hci_num_sco_pkts = 0;
		if (hci_send_cmd(unit, HCI_CMD_READ_BDADDR, nullptr, 0) == 0 &&
		    hci_send_cmd(unit, HCI_CMD_READ_BUFFER_SIZE, nullptr, 0) == 0 &&
		    hci_send_cmd(unit, HCI_CMD_READ_LOCAL_FEATURES, nullptr, 0) == 0)
			(void)hci_send_cmd(unit, HCI_CMD_READ_LOCAL_VER, nullptr, 0);
		break;
	}
	case HCI_CMD_READ_BDADDR:
		if (rlen < 7 || !(flags & UNIT_INIT_BDADDR))
			break;
		memcpy(unit->hci_bdaddr.b, rp + 1, 6);
		init_done(unit, UNIT_INIT_BDADDR);
		break;
	case HCI_CMD_READ_BUFFER_SIZE:
		if (rlen < 8 || !(flags & UNIT_INIT_BUFFER_SIZE))
			break;
		unit->hci_max_acl_size = le16(rp + 1);
		unit->hci_max_sco_size = rp[3];
		unit->hci_num_acl_pkts = unit->hci_max_acl_pkts = le16(rp + 4);
		unit->hci_num_sco_pkts = unit->hci_max_sco_pkts = le16(rp + 6);
		init_done(unit, UNIT_INIT_BUFFER_SIZE);
		break;
	case HCI_CMD_READ_LOCAL_FEATURES:
		if (rlen < 9 || !(flags & UNIT_INIT_FEATURES))
			break;
		local_features(unit, rp + 1);
		break;
	case HCI_CMD_READ_LOCAL_EXTENDED_FEATURES: {
		if (rlen < 11 || !(flags & UNIT_INIT_FEATURES))
			break;
		const uint8_t page = rp[1], max = rp[2];
		if (page == 1)
			memcpy(unit->hci_feat1, rp + 3, 8);
		if (page < max) {
			const uint8_t next = (uint8_t)(page + 1);
			(void)hci_send_cmd(unit, HCI_CMD_READ_LOCAL_EXTENDED_FEATURES, &next, 1);
			break;
		}
		init_done(unit, UNIT_INIT_FEATURES);
		break;
	}
	case HCI_CMD_READ_LOCAL_VER:
		if (rlen < 9 || !(flags & UNIT_INIT_COMMANDS))
			break;
		if (rp[1] <= 1) {
			init_done(unit, UNIT_INIT_COMMANDS);
			break;
		}
		(void)hci_send_cmd(unit, HCI_CMD_READ_LOCAL_COMMANDS, nullptr, 0);
		break;
	case HCI_CMD_READ_LOCAL_COMMANDS:
		if (rlen < 65 || !(flags & UNIT_INIT_COMMANDS))
			break;
		memcpy(unit->hci_cmd_mask, rp + 1, 64);
		init_done(unit, UNIT_INIT_COMMANDS);
		break;
	default:
		break;
	}
}

void
event_num_compl_pkts(struct hci_unit *unit, const uint8_t *p, int len)
{
	if (len < 1)
		return;
	int n = p[0];
	p++;
	len--;
	int acl = 0, sco = 0;
	while (n-- > 0 && len >= 4) {
		const uint16_t handle = hci_con_handle(le16(p));
		const int count = le16(p + 2);
		p += 4;
		len -= 4;
		struct hci_link *hl = hci_link_lookup_handle(unit, handle);
		if (hl == nullptr) {
			printf("%s: unknown handle %d! (losing track of %d packet buffer%s)\n",
			    hci_unit_name(unit), handle, count, count == 1 ? "" : "s");
			continue;
		}
		if (hl->hl_type == HCI_LINK_ACL) {
			hci_acl_complete(hl, count);
			acl += count;
		} else {
			hci_sco_complete(hl, count);
			sco += count;
		}
	}
	// A controller that reports more ACL completions than it holds
	// buffers would let us overrun it later; that credit never exceeds
	// its size. SCO packets go out without waiting for credit (the count
	// may stand below zero), so theirs is added as reported.
	unit->hci_num_acl_pkts =
	    (uint16_t)MIN(unit->hci_num_acl_pkts + acl, (int)unit->hci_max_acl_pkts);
	unit->hci_num_sco_pkts = (uint16_t)(unit->hci_num_sco_pkts + sco);

	struct hci_link *hl, *next;
	TAILQ_FOREACH_SAFE(hl, &unit->hci_links, hl_next, next) {
		if (unit->hci_num_acl_pkts == 0 && unit->hci_num_sco_pkts == 0)
			break;
		if (hl->hl_type == HCI_LINK_ACL) {
			if (hl->hl_txqlen > 0 && unit->hci_num_acl_pkts > 0)
				hci_acl_start(hl);
		} else if (!mbufq_empty(&hl->hl_data) && unit->hci_num_sco_pkts > 0) {
			hci_sco_start(hl);
		}
	}
}

} // namespace

void
hci_event(struct mbuf *m, struct hci_unit *unit)
{
	KASSERT(m->m_flags & M_PKTHDR);
	uint8_t buf[3 + 255];
	const int total = m->m_pkthdr.len;
	if (total < 3 || total > (int)sizeof(buf)) {
		m_freem(m);
		return;
	}
	m_copydata(m, 0, total, buf);
	m_freem(m);
	KASSERT(buf[0] == HCI_EVENT_PKT);
	const int len = total - 3;
	if (len != buf[2])
		return;
	const uint8_t *p = buf + 3;

	switch (buf[1]) {
	case HCI_EVENT_INQUIRY_RESULT:
	case HCI_EVENT_RSSI_RESULT:
		event_inquiry_result(unit, p, len, buf[1]);
		break;
	case HCI_EVENT_EXTENDED_RESULT:
		event_extended_result(unit, p, len);
		break;
	case HCI_EVENT_CON_COMPL:
		event_con_compl(unit, p, len);
		break;
	case HCI_EVENT_CON_REQ:
		event_con_req(unit, p, len);
		break;
	case HCI_EVENT_DISCON_COMPL:
		if (len >= 4) {
			struct hci_link *hl = hci_link_lookup_handle(unit, hci_con_handle(le16(p + 1)));
			if (hl != nullptr)
				hci_link_free(hl, ENOLINK);
		}
		break;
	case HCI_EVENT_AUTH_COMPL:
		event_auth_compl(unit, p, len);
		break;
	case HCI_EVENT_ENCRYPTION_CHANGE:
		event_encryption_change(unit, p, len);
		break;
	case HCI_EVENT_CHANGE_CON_LINK_KEY_COMPL:
		event_change_key_compl(unit, p, len);
		break;
	case HCI_EVENT_COMMAND_COMPL:
		event_command_compl(unit, p, len);
		break;
	case HCI_EVENT_COMMAND_STATUS:
		event_command_status(unit, p, len);
		break;
	case HCI_EVENT_NUM_COMPL_PKTS:
		event_num_compl_pkts(unit, p, len);
		break;
	case HCI_EVENT_READ_CLOCK_OFFSET_COMPL:
		if (len >= 5 && p[0] == 0) {
			struct hci_link *hl = acl_link(unit, p + 1);
			if (hl != nullptr)
				hl->hl_clock = le16(p + 3);
		}
		break;
	default:
		break;
	}
}
