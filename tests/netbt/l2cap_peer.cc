/*
 * Plays the remote end of an L2CAP link by wrapping test bytes in L2CAP headers, injecting them as
 * received ACL data and decoding what the stack queued on ctl->acl in reply. Reading that queue
 * consumes it, so replies must be taken in the order they were sent. The two channel-opening
 * helpers build on this to run the connect and configure exchange from either side.
 */
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "netbt/l2cap.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/netbt/l2cap_peer.h"

// A frame from the peer on a channel.
void
peer_frame(struct btctl *ctl, uint16_t cid, const uint8_t *data, int len)
{
	// Four bytes go to the L2CAP header, so the payload may be at most 1096 bytes.
	uint8_t b[1100];
	le16enc(b, (uint16_t)len);
	le16enc(b + 2, cid);
	if (len > 0)
		memcpy(b + 4, data, (size_t)len);
	// The 0x2000 flag marks the first fragment of an L2CAP packet; with HANDLE the field is
	// 0x2042.
	bt_acl(ctl, (uint16_t)(0x2000 | HANDLE), b, len + 4);
	bt_settle(ctl);
}

// One command from the peer.
void
peer_signal(struct btctl *ctl, uint8_t code, uint8_t id, const uint8_t *data, int len)
{
	uint8_t b[300];
	b[0] = code;
	b[1] = id;
	le16enc(b + 2, (uint16_t)len);
	if (len > 0)
		memcpy(b + 4, data, (size_t)len);
	peer_frame(ctl, L2CAP_SIGNAL_CID, b, len + 4);
}


bool
sent_signal(struct btctl *ctl, struct sig *s)
{
	struct mbuf *m;
	while ((m = mbufq_dequeue(&ctl->acl)) != nullptr) {
		uint8_t b[320];
		const int n = m->m_pkthdr.len < 320 ? m->m_pkthdr.len : 320;
		m_copydata(m, 0, n, b);
		m_freem(m);
		// Byte 0 is the packet type, then come handle, ACL length, L2CAP length and channel, so a
		// command starts at byte 9 and its data at 13.
		if (n < 13 || le16dec(b + 7) != L2CAP_SIGNAL_CID)
			continue;
		s->code = b[9];
		s->id = b[10];
		s->len = le16dec(b + 11);
		KT_EXPECT_EQ(s->len + 13, n);
		// The ACL and L2CAP headers count what follows each.
		KT_EXPECT_EQ(le16dec(b + 3), n - 5);
		// With four data bytes n is 17: the ACL length is 12, the L2CAP length 8 and the command
		// length 4.
		KT_EXPECT_EQ(le16dec(b + 5), n - 9);
		memcpy(s->data, b + 13, (size_t)(n - 13));
		return true;
	}
	return false;
}

bool
sent_frame(struct btctl *ctl, uint16_t *cid, uint8_t *data, int *len)
{
	struct mbuf *m;
	while ((m = mbufq_dequeue(&ctl->acl)) != nullptr) {
		uint8_t b[2100];
		const int n = m->m_pkthdr.len < (int)sizeof(b) ? m->m_pkthdr.len : (int)sizeof(b);
		m_copydata(m, 0, n, b);
		m_freem(m);
		// Signalling commands met on the way are discarded, so read any that matter with
		// sent_signal first.
		if (n < 9 || le16dec(b + 7) == L2CAP_SIGNAL_CID)
			continue;
		*cid = le16dec(b + 7);
		*len = n - 9;
		KT_EXPECT_EQ(le16dec(b + 5), n - 9);
		memcpy(data, b + 9, (size_t)(n - 9));
		return true;
	}
	return false;
}

void
peer_complete_all(struct btctl *ctl)
{
	mutex_enter(bt_lock);
	// Limit minus free credits gives the packets in flight, e.g. 400 - 397 = 3. The count is per
	// unit but is reported wholly for HANDLE.
	const int out = ctl->unit->hci_max_acl_pkts - ctl->unit->hci_num_acl_pkts;
	mutex_exit(bt_lock);
	if (out <= 0)
		return;
	const uint8_t done[5] = {1, (uint8_t)HANDLE, (uint8_t)(HANDLE >> 8), (uint8_t)out,
	    (uint8_t)(out >> 8)};
	bt_event(ctl, HCI_EVENT_NUM_COMPL_PKTS, done, 5);
	bt_settle(ctl);
}

uint16_t
peer_opens(struct btctl *ctl, uint16_t psm)
{
	const uint8_t req[4] = {(uint8_t)psm, (uint8_t)(psm >> 8), (uint8_t)PEER_CID, 0};
	peer_signal(ctl, L2CAP_CONNECT_REQ, 1, req, 4);
	struct sig s;
	// A pending result is nonzero too, so it also returns 0.
	if (!sent_signal(ctl, &s) || s.code != L2CAP_CONNECT_RSP || le16dec(s.data + 4) != 0)
		return 0;
	const uint16_t lcid = le16dec(s.data);
	KT_EXPECT(sent_signal(ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_REQ);
	const uint8_t crsp[6] = {(uint8_t)lcid, (uint8_t)(lcid >> 8), 0, 0, 0, 0};
	// The response must echo the identifier of the request just read, while the peer's own request
	// below picks its own.
	peer_signal(ctl, L2CAP_CONFIG_RSP, s.id, crsp, 6);
	const uint8_t creq[4] = {(uint8_t)lcid, (uint8_t)(lcid >> 8), 0, 0};
	peer_signal(ctl, L2CAP_CONFIG_REQ, 2, creq, 4);
	KT_EXPECT(sent_signal(ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_RSP);
	return lcid;
}

uint16_t
peer_accepts_ours(struct btctl *ctl)
{
	struct sig s;
	if (!sent_signal(ctl, &s) || s.code != L2CAP_CONNECT_REQ)
		return 0;
	// A Connection Request carries the PSM first, then the sender's channel.
	const uint16_t lcid = le16dec(s.data + 2);
	uint8_t rsp[8] = {(uint8_t)PEER_CID, 0, (uint8_t)lcid, (uint8_t)(lcid >> 8), 0, 0, 0, 0};
	peer_signal(ctl, L2CAP_CONNECT_RSP, s.id, rsp, 8);
	KT_EXPECT(sent_signal(ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_REQ);
	const uint8_t crsp[6] = {(uint8_t)lcid, (uint8_t)(lcid >> 8), 0, 0, 0, 0};
	peer_signal(ctl, L2CAP_CONFIG_RSP, s.id, crsp, 6);
	const uint8_t creq[4] = {(uint8_t)lcid, (uint8_t)(lcid >> 8), 0, 0};
	peer_signal(ctl, L2CAP_CONFIG_REQ, 77, creq, 4);
	KT_EXPECT(sent_signal(ctl, &s));
	KT_EXPECT_EQ(s.code, L2CAP_CONFIG_RSP);
	return lcid;
}
