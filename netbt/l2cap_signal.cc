// The signalling channel of every ACL link: commands that open,
// configure and close channels, and the answers to echo and information
// requests. Basic mode only.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/timevar.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "netbt/l2cap.h"
#include "lib/libkern/libkern.h"

// Parses the commands received on a link's signalling channel and builds the ones sent there.
// l2cap_recv_signal copies a frame into a flat buffer and passes each command to its handler,
// which finds the channel by identifier or through the outstanding request. A connection goes from
// request and response to configuration in both directions, and opens once both halves are done.
// Requests sent from here are first registered with l2cap_request_alloc, so that a response can be
// matched or time out.
MALLOC_DECLARE(M_BLUETOOTH);

namespace {

// The response buffer of a Configuration Request: header and options.
constexpr int CONFIG_RSP_MAX = 48;

// Reads field by field because the 22 bytes have no padding, while the struct normally has two
// bytes of it after service_type. The caller must have checked the length.
void
qos_get(struct l2cap_qos *q, const uint8_t *p)
{
	q->flags = p[0];
	q->service_type = p[1];
	q->token_rate = le32dec(p + 2);
	q->token_bucket_size = le32dec(p + 6);
	q->peak_bandwidth = le32dec(p + 10);
	q->latency = le32dec(p + 14);
	q->delay_variation = le32dec(p + 18);
}

} // namespace

void
l2cap_qos_put(uint8_t *p, const struct l2cap_qos *q)
{
	p[0] = q->flags;
	p[1] = q->service_type;
	le32enc(p + 2, q->token_rate);
	le32enc(p + 6, q->token_bucket_size);
	le32enc(p + 10, q->peak_bandwidth);
	le32enc(p + 14, q->latency);
	le32enc(p + 18, q->delay_variation);
}

namespace {

// Each direction clears its own flag, in either order, and whichever finishes last opens the
// channel. The state is set before the callback because l2cap_start sends nothing until the
// channel is open.
void
open_if_settled(struct l2cap_channel *chan)
{
	if ((chan->lc_flags & (CHAN_WAIT_CONFIG_REQ | CHAN_WAIT_CONFIG_RSP)) == 0) {
		chan->lc_state = CHAN_OPEN;
		(*chan->lc_proto->connected)(chan->lc_upper);
	}
}

void
reject(struct hci_link *link, uint8_t id)
{
	(void)l2cap_send_command_rej(link, id, L2CAP_REJ_NOT_UNDERSTOOD);
}

// A rejection counts only if it names an outstanding request. The reason decides whether the
// request is made to expire through its timer or the channel is closed here.
void
recv_command_rej(const uint8_t *p, int len, uint8_t id, struct hci_link *link)
{
	struct l2cap_req *req = l2cap_request_lookup(link, id);
	if (req == nullptr || len < 2)
		return;
	switch (le16dec(p)) {
	case L2CAP_REJ_MTU_EXCEEDED:
		if (len < 4)
			return;
		link->hl_mtu = le16dec(p + 2);
		[[fallthrough]];
	case L2CAP_REJ_NOT_UNDERSTOOD:
		// Times out at once, and closes its channel with ETIMEDOUT.
		callout_schedule(&req->lr_rtx, 1);
		break;
	case L2CAP_REJ_INVALID_CID: {
		struct l2cap_channel *chan = req->lr_chan;
		// Freed before the close, with the channel pointer already saved, because req may be gone
		// after this call.
		l2cap_request_free(req);
		if (chan != nullptr && chan->lc_state != CHAN_CLOSED)
			l2cap_close(chan, ECONNABORTED);
		break;
	}
	default:
		break;
	}
}

// Offers the connection to matching listeners until one supplies a channel, then gives that
// channel an identifier and a link and settles the security mode. The peer gets an answer at once,
// or later from l2cap_link_notify if the link has to work on the mode.
void
recv_connect_req(const uint8_t *p, uint8_t id, struct hci_link *link)
{
	struct hci_unit *unit = link->hl_unit;
	const uint16_t psm = le16dec(p), scid = le16dec(p + 2);
	struct sockaddr_bt laddr, raddr;
	memset(&laddr, 0, sizeof(laddr));
	laddr.bt_len = sizeof(laddr);
	laddr.bt_family = AF_BLUETOOTH;
	bdaddr_copy(&laddr.bt_bdaddr, &unit->hci_bdaddr);
	laddr.bt_psm = psm;
	raddr = laddr;
	bdaddr_copy(&raddr.bt_bdaddr, &link->hl_bdaddr);

	struct l2cap_channel *listener, *chan = nullptr;
	LIST_FOREACH(listener, &l2cap_listen_list, lc_next) {
		if (listener->lc_laddr.bt_psm != psm)
			continue;
		// A listener matches if it is bound to this unit's address or to the any address.
		if (!bdaddr_same(&listener->lc_laddr.bt_bdaddr, &unit->hci_bdaddr) &&
		    !bdaddr_any(&listener->lc_laddr.bt_bdaddr))
			continue;
		// A null result means this listener declines, and the search goes on with the next one.
		chan = (struct l2cap_channel *)(*listener->lc_proto->newconn)(listener->lc_upper,
		    &laddr, &raddr);
		if (chan != nullptr)
			break;
	}
	if (chan == nullptr) {
		(void)l2cap_send_connect_rsp(link, id, 0, scid, L2CAP_PSM_NOT_SUPPORTED);
		return;
	}

	// Until the state changes further down, the channel still counts as closed and l2cap_close
	// would do nothing; the failure paths therefore call disconnected directly.
	int err = l2cap_cid_alloc(chan);
	if (err != 0) {
		(void)l2cap_send_connect_rsp(link, id, 0, scid, L2CAP_NO_RESOURCES);
		(*chan->lc_proto->disconnected)(chan->lc_upper, err);
		return;
	}
	// This takes the channel's own hold on the link, which hci_acl_close gives back when the
	// channel closes. The link already exists, so the same one is expected.
	chan->lc_link = hci_acl_open(unit, &link->hl_bdaddr);
	if (chan->lc_link == nullptr) {
		(void)l2cap_send_connect_rsp(link, id, 0, scid, L2CAP_NO_RESOURCES);
		(*chan->lc_proto->disconnected)(chan->lc_upper, EHOSTUNREACH);
		return;
	}
	KASSERT(chan->lc_link == link);
	chan->lc_rcid = scid;
	chan->lc_ident = id;
	chan->lc_laddr = laddr;
	chan->lc_raddr = raddr;
	// Security comes from the listener, not from what newconn set on the new channel.
	chan->lc_mode = listener->lc_mode;

	err = l2cap_setmode(chan);
	// The response is held back. lc_ident keeps the peer's identifier so that l2cap_link_notify
	// can answer the right request.
	if (err == EINPROGRESS) {
		chan->lc_state = CHAN_WAIT_SEND_CONNECT_RSP;
		(*chan->lc_proto->connecting)(chan->lc_upper);
		return;
	}
	if (err != 0) {
		chan->lc_link = nullptr;
		hci_acl_close(link, err);
		(void)l2cap_send_connect_rsp(link, id, 0, scid, L2CAP_NO_RESOURCES);
		(*chan->lc_proto->disconnected)(chan->lc_upper, err);
		return;
	}
	err = l2cap_send_connect_rsp(link, id, chan->lc_lcid, chan->lc_rcid, L2CAP_SUCCESS);
	chan->lc_state = CHAN_WAIT_CONFIG;
	// Both directions start unsettled: the peer must send its configuration, and it must accept
	// ours.
	chan->lc_flags |= CHAN_WAIT_CONFIG_REQ | CHAN_WAIT_CONFIG_RSP;
	if (err == 0)
		err = l2cap_send_config_req(chan);
	if (err != 0)
		l2cap_close(chan, err);
}

// Acts only if the identifier belongs to a connect request of ours and the echoed source
// identifier is that channel's. Other responses are ignored without a reject.
void
recv_connect_rsp(const uint8_t *p, uint8_t id, struct hci_link *link)
{
	struct l2cap_req *req = l2cap_request_lookup(link, id);
	const uint16_t dcid = le16dec(p), scid = le16dec(p + 2), result = le16dec(p + 4);
	if (req == nullptr || req->lr_code != L2CAP_CONNECT_REQ)
		return;
	struct l2cap_channel *chan = req->lr_chan;
	if (chan == nullptr || chan->lc_lcid != scid)
		return;
	// The channel has moved on, for instance to a disconnect, so only the request is retired.
	if (chan->lc_state != CHAN_WAIT_RECV_CONNECT_RSP) {
		l2cap_request_free(req);
		return;
	}
	switch (result) {
	case L2CAP_SUCCESS:
		l2cap_request_free(req);
		chan->lc_rcid = dcid;
		chan->lc_state = CHAN_WAIT_CONFIG;
		chan->lc_flags |= CHAN_WAIT_CONFIG_REQ | CHAN_WAIT_CONFIG_RSP;
		if (l2cap_send_config_req(chan) != 0)
			l2cap_close(chan, ECONNABORTED);
		break;
	// The request stays outstanding with its timer running, since a final response with the same
	// identifier is still to come.
	case L2CAP_PENDING:
		(*chan->lc_proto->connecting)(chan->lc_upper);
		break;
	default:
		l2cap_request_free(req);
		l2cap_close(chan, ECONNREFUSED);
		break;
	}
}

// Checks the peer's options and answers with one response. Usable values are stored as they are
// read, while refused ones are listed in the response with a value that would do. Broken option
// lengths get a command reject and no response.
void
recv_config_req(const uint8_t *p, int len, uint8_t id, struct hci_link *link)
{
	if (len < 4) {
		reject(link, id);
		return;
	}
	const uint16_t dcid = le16dec(p), flags = le16dec(p + 2);
	struct l2cap_channel *chan = l2cap_cid_lookup(dcid);
	if (chan == nullptr || chan->lc_link != link || chan->lc_state != CHAN_WAIT_CONFIG ||
	    !(chan->lc_flags & CHAN_WAIT_CONFIG_REQ)) {
		(void)l2cap_send_command_rej(link, id, L2CAP_REJ_INVALID_CID, 0, dcid);
		return;
	}

	uint8_t rsp[CONFIG_RSP_MAX];
	le16enc(rsp, chan->lc_rcid);
	le16enc(rsp + 2, 0);
	uint16_t result = L2CAP_SUCCESS;
	// The first six bytes are the identifier, flags and result. The result is written only after
	// the options have been read, since any of them can change it.
	int rlen = 6;

	int off = 4;
	while (off < len) {
		if (len - off < 2) {
			reject(link, id);
			return;
		}
		const uint8_t type = p[off], olen = p[off + 1];
		const uint8_t *val = p + off + 2;
		// Compared with the bytes left after the option's two-byte header, so val is never read
		// past the command. With len 10 and off 4, olen may be at most 4.
		if (olen > len - off - 2) {
			reject(link, id);
			return;
		}
		off += 2 + olen;
		// The hint bit is masked off, so known options are treated the same with or without it; it
		// matters only in the default case.
		switch (type & ~L2CAP_OPT_HINT_BIT) {
		case L2CAP_OPT_MTU: {
			// Once an unknown option has been seen, the response lists only unknown options, so
			// the known ones are passed over.
			if (result == L2CAP_UNKNOWN_OPTION)
				break;
			if (olen != 2) {
				reject(link, id);
				return;
			}
			const uint16_t mtu = le16dec(val);
			// An MTU of 48 or more is accepted as our outgoing limit. A peer that offers 40 is
			// answered with "unacceptable" and a proposal of 48.
			if (mtu >= L2CAP_MTU_MINIMUM) {
				chan->lc_omtu = mtu;
				break;
			}
			if (rlen + 4 > CONFIG_RSP_MAX) {
				reject(link, id);
				return;
			}
			result = L2CAP_UNACCEPTABLE_PARAMS;
			rsp[rlen] = L2CAP_OPT_MTU;
			rsp[rlen + 1] = 2;
			le16enc(rsp + rlen + 2, L2CAP_MTU_MINIMUM);
			rlen += 4;
			break;
		}
		case L2CAP_OPT_FLUSH_TIMO:
			if (result == L2CAP_UNKNOWN_OPTION)
				break;
			if (olen != 2) {
				reject(link, id);
				return;
			}
			break;
		case L2CAP_OPT_QOS: {
			if (result == L2CAP_UNKNOWN_OPTION)
				break;
			if (olen != L2CAP_QOS_SIZE) {
				reject(link, id);
				return;
			}
			struct l2cap_qos q;
			qos_get(&q, val);
			if (q.service_type == L2CAP_QOS_NO_TRAFFIC) {
				chan->lc_iqos = l2cap_default_qos;
				chan->lc_iqos.service_type = L2CAP_QOS_NO_TRAFFIC;
			} else if (q.service_type == L2CAP_QOS_BEST_EFFORT) {
				chan->lc_iqos = q;
			} else {
				// A flow description takes 24 bytes with its header. After the 6-byte response
				// header the first ends at 30; a second would end at 54, past the 48-byte buffer,
				// and is rejected.
				if (rlen + 2 + L2CAP_QOS_SIZE > CONFIG_RSP_MAX) {
					reject(link, id);
					return;
				}
				result = L2CAP_UNACCEPTABLE_PARAMS;
				rsp[rlen] = L2CAP_OPT_QOS;
				rsp[rlen + 1] = L2CAP_QOS_SIZE;
				l2cap_qos_put(rsp + rlen + 2, &chan->lc_iqos);
				rlen += 2 + L2CAP_QOS_SIZE;
			}
			break;
		}
		default:
			// An unknown option marked as a hint may be ignored; without the mark it has to be
			// reported.
			if (type & L2CAP_OPT_HINT_BIT)
				break;
			// The first unknown option discards any proposals collected so far, by moving rlen
			// back to just after the header.
			if (result != L2CAP_UNKNOWN_OPTION) {
				result = L2CAP_UNKNOWN_OPTION;
				rlen = 6;
			}
			// The buffer holds 21 of these two-byte entries, (48 - 6) / 2; further ones are left
			// out of the response.
			if (rlen + 2 <= CONFIG_RSP_MAX) {
				rsp[rlen] = type;
				rsp[rlen + 1] = 0;
				rlen += 2;
			}
			break;
		}
	}
	le16enc(rsp + 4, result);
	(void)l2cap_send_signal(link, L2CAP_CONFIG_RSP, id, (uint16_t)rlen, rsp);

	// The peer has more options to send in another request, so this direction stays unsettled even
	// if all went well.
	if (flags & 0x0001)
		return;
	if (result == L2CAP_SUCCESS) {
		chan->lc_flags &= (uint16_t)~CHAN_WAIT_CONFIG_REQ;
		open_if_settled(chan);
	}
}

// The disconnect request tells the peer, and the close then drops the request entry just made, so
// no reply is awaited.
void
config_fail(struct l2cap_channel *chan)
{
	(void)l2cap_send_disconnect_req(chan);
	l2cap_close(chan, ECONNABORTED);
}

// Handles the answer to our configuration request: success settles our direction, while refused or
// unknown options are adjusted and proposed again. Anything that can't be adjusted ends the
// channel.
void
recv_config_rsp(const uint8_t *p, int len, uint8_t id, struct hci_link *link)
{
	if (len < 6)
		return;
	const uint16_t scid = le16dec(p), flags = le16dec(p + 2), result = le16dec(p + 4);
	struct l2cap_req *req = l2cap_request_lookup(link, id);
	if (req == nullptr || req->lr_code != L2CAP_CONFIG_REQ)
		return;
	struct l2cap_channel *chan = req->lr_chan;
	if (chan != nullptr && chan->lc_lcid != scid)
		return;
	// The answered request is retired before a new one is allocated below.
	l2cap_request_free(req);
	if (chan == nullptr || chan->lc_state != CHAN_WAIT_CONFIG ||
	    !(chan->lc_flags & CHAN_WAIT_CONFIG_RSP))
		return;

	const bool more = (flags & 0x0001) != 0;
	// The peer's answer continues, so a request without options is sent to fetch the rest. It gets
	// a new identifier, and the next response is matched to it.
	if (more) {
		if (l2cap_request_alloc(chan, L2CAP_CONFIG_REQ) != 0) {
			config_fail(chan);
			return;
		}
		uint8_t cp[4];
		le16enc(cp, chan->lc_rcid);
		le16enc(cp + 2, 0);
		if (l2cap_send_signal(link, L2CAP_CONFIG_REQ, link->hl_lastid, 4, cp) != 0) {
			config_fail(chan);
			return;
		}
	}

	int off = 6;
	switch (result) {
	case L2CAP_SUCCESS:
		// Only the last part of a continued answer settles the direction.
		if (!more) {
			chan->lc_flags &= (uint16_t)~CHAN_WAIT_CONFIG_RSP;
			open_if_settled(chan);
		}
		return;
	case L2CAP_UNACCEPTABLE_PARAMS:
		while (off < len) {
			if (len - off < 2 || p[off + 1] > len - off - 2) {
				config_fail(chan);
				return;
			}
			const uint8_t type = p[off], olen = p[off + 1];
			const uint8_t *val = p + off + 2;
			off += 2 + olen;
			// Takes over the peer's proposed MTU, but falls back to 672 if the proposal is below
			// 48.
			if (type == L2CAP_OPT_MTU && olen == 2) {
				const uint16_t mtu = le16dec(val);
				chan->lc_imtu = mtu < L2CAP_MTU_MINIMUM ? L2CAP_MTU_DEFAULT : mtu;
			} else if (type == L2CAP_OPT_QOS && olen == L2CAP_QOS_SIZE &&
			    val[1] <= L2CAP_QOS_BEST_EFFORT) {
				qos_get(&chan->lc_oqos, val);
			} else {
				config_fail(chan);
				return;
			}
		}
		break;
	case L2CAP_UNKNOWN_OPTION:
		while (off < len) {
			if (len - off < 2 || p[off + 1] > len - off - 2) {
				config_fail(chan);
				return;
			}
			const uint8_t type = p[off], olen = p[off + 1];
			off += 2 + olen;
			switch (type) {
			case L2CAP_OPT_FLUSH_TIMO:
				// l2cap_send_config_req leaves out values that equal the default, so going back to
				// the default removes the option from the next request. If the value was the
				// default already, the peer refuses something that wasn't sent and a retry would
				// change nothing. The MTU case works the same way.
				if (chan->lc_flush == L2CAP_FLUSH_TIMO_DEFAULT) {
					config_fail(chan);
					return;
				}
				chan->lc_flush = L2CAP_FLUSH_TIMO_DEFAULT;
				break;
			case L2CAP_OPT_QOS:
				break;
			case L2CAP_OPT_MTU:
				if (chan->lc_imtu == L2CAP_MTU_DEFAULT) {
					config_fail(chan);
					return;
				}
				chan->lc_imtu = L2CAP_MTU_DEFAULT;
				break;
			default:
				config_fail(chan);
				return;
			}
		}
		break;
	default:
		config_fail(chan);
		return;
	}
	// While the answer continues, changes are only stored; the new proposal goes out after the
	// last part.
	if (!more && l2cap_send_config_req(chan) != 0)
		config_fail(chan);
}

// Both identifiers must match before the channel is closed; otherwise the peer gets an
// invalid-identifier reject that returns its pair.
void
recv_disconnect_req(const uint8_t *p, uint8_t id, struct hci_link *link)
{
	const uint16_t dcid = le16dec(p), scid = le16dec(p + 2);
	struct l2cap_channel *chan = l2cap_cid_lookup(dcid);
	if (chan == nullptr || chan->lc_link != link || chan->lc_rcid != scid) {
		(void)l2cap_send_command_rej(link, id, L2CAP_REJ_INVALID_CID, dcid, scid);
		return;
	}
	// The reply is built and sent first, because l2cap_close clears the channel's link and its
	// owner may then dispose of the channel.
	uint8_t rp[4];
	le16enc(rp, chan->lc_lcid);
	le16enc(rp + 2, chan->lc_rcid);
	(void)l2cap_send_signal(link, L2CAP_DISCONNECT_RSP, id, 4, rp);
	if (chan->lc_state != CHAN_CLOSED)
		l2cap_close(chan, 0);
}

void
recv_disconnect_rsp(const uint8_t *p, uint8_t id, struct hci_link *link)
{
	const uint16_t dcid = le16dec(p), scid = le16dec(p + 2);
	struct l2cap_req *req = l2cap_request_lookup(link, id);
	if (req == nullptr || req->lr_code != L2CAP_DISCONNECT_REQ)
		return;
	struct l2cap_channel *chan = req->lr_chan;
	if (chan == nullptr || chan->lc_lcid != scid || chan->lc_rcid != dcid)
		return;
	l2cap_request_free(req);
	// The request is retired in any case, but only a channel that is still waiting for this answer
	// is closed, with error 0 for an orderly end.
	if (chan->lc_state == CHAN_WAIT_DISCONNECT)
		l2cap_close(chan, 0);
}

// Answers with the type, a result and any data: types 2 and 3 carry result 0 in 8 and 12 bytes,
// and other types get result 1 in 4 bytes. The caller has checked that p holds two bytes.
void
recv_info_req(const uint8_t *p, uint8_t id, struct hci_link *link)
{
	uint8_t rp[12];
	const uint16_t type = le16dec(p);
	le16enc(rp, type);
	uint16_t n;
	switch (type) {
	case 2:
		le16enc(rp + 2, 0);
		le32enc(rp + 4, 0x00000080);
		n = 8;
		break;
	case 3:
		le16enc(rp + 2, 0);
		le32enc(rp + 4, 0x00000002);
		le32enc(rp + 8, 0);
		n = 12;
		break;
	default:
		le16enc(rp + 2, 1);
		n = 4;
		break;
	}
	(void)l2cap_send_signal(link, L2CAP_INFO_RSP, id, n, rp);
}

} // namespace

void
l2cap_recv_signal(struct mbuf *m, struct hci_link *link)
{
	const int total = m->m_pkthdr.len;
	uint8_t *buf = total > 0 ? (uint8_t *)malloc((size_t)total, M_BLUETOOTH, M_NOWAIT) : nullptr;
	if (buf == nullptr) {
		m_freem(m);
		return;
	}
	// The copy makes the frame contiguous, so handlers can index it directly even when the data
	// spans several mbufs. Their p points into this buffer and is valid only during the call.
	m_copydata(m, 0, total, buf);
	m_freem(m);

	int off = 0;
	// One frame may hold several commands. With total 12 and a first command of length 4, off
	// becomes 8 and the last 4 bytes are read as a second header, which must then have length 0.
	while (total - off >= 4) {
		const uint8_t code = buf[off], id = buf[off + 1];
		const int len = le16dec(buf + off + 2);
		if (len > total - off - 4)
			break;
		const uint8_t *p = buf + off + 4;
		off += 4 + len;
		// Set when a command has a wrong fixed length or an unknown code; the rest of the frame is
		// then dropped, as its contents are in doubt.
		bool stop = false;
		switch (code) {
		case L2CAP_COMMAND_REJ:
			if (len > 6)
				stop = true;
			else
				recv_command_rej(p, len, id, link);
			break;
		case L2CAP_CONNECT_REQ:
			if (len != 4) {
				reject(link, id);
				stop = true;
			} else {
				recv_connect_req(p, id, link);
			}
			break;
		case L2CAP_CONNECT_RSP:
			if (len != 8)
				stop = true;
			else
				recv_connect_rsp(p, id, link);
			break;
		// Configuration commands vary in length, so their handlers check it themselves, unlike the
		// fixed-size ones here.
		case L2CAP_CONFIG_REQ:
			recv_config_req(p, len, id, link);
			break;
		case L2CAP_CONFIG_RSP:
			recv_config_rsp(p, len, id, link);
			break;
		case L2CAP_DISCONNECT_REQ:
			if (len != 4) {
				reject(link, id);
				stop = true;
			} else {
				recv_disconnect_req(p, id, link);
			}
			break;
		case L2CAP_DISCONNECT_RSP:
			if (len != 4)
				stop = true;
			else
				recv_disconnect_rsp(p, id, link);
			break;
		case L2CAP_ECHO_REQ:
			(void)l2cap_send_signal(link, L2CAP_ECHO_RSP, id, 0, nullptr);
			break;
		case L2CAP_ECHO_RSP:
		case L2CAP_INFO_RSP:
			break;
		case L2CAP_INFO_REQ:
			if (len != 2) {
				reject(link, id);
				stop = true;
			} else {
				recv_info_req(p, id, link);
			}
			break;
		default:
			reject(link, id);
			stop = true;
			break;
		}
		if (stop)
			break;
	}
	free(buf, M_BLUETOOTH);
}

// Builds the frame header and the command header in front of the data. The first length covers the
// command header too: 4 data bytes give 8 there, 4 in the command header, and a packet of 12.
int
l2cap_send_signal(struct hci_link *link, uint8_t code, uint8_t id, uint16_t len,
    const void *data)
{
	KASSERT(4 + len <= link->hl_mtu);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOMEM;
	uint8_t hdr[8];
	le16enc(hdr, (uint16_t)(len + 4));
	le16enc(hdr + 2, L2CAP_SIGNAL_CID);
	hdr[4] = code;
	hdr[5] = id;
	le16enc(hdr + 6, len);
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, 8, hdr);
	if (len > 0)
		m_copyback(m, 8, len, data);
	// A short packet is how a failed m_copyback shows itself.
	if (m->m_pkthdr.len != 8 + len) {
		m_freem(m);
		return ENOMEM;
	}
	return hci_acl_send(m, link, nullptr);
}

int
l2cap_send_command_rej(struct hci_link *link, uint8_t id, uint16_t reason, uint16_t v1,
    uint16_t v2)
{
	// All three values are encoded, but the reason decides how many are sent: 2, 4 or 6 bytes.
	uint8_t d[6];
	le16enc(d, reason);
	le16enc(d + 2, v1);
	le16enc(d + 4, v2);
	switch (reason) {
	case L2CAP_REJ_NOT_UNDERSTOOD:
		return l2cap_send_signal(link, L2CAP_COMMAND_REJ, id, 2, d);
	case L2CAP_REJ_MTU_EXCEEDED:
		return l2cap_send_signal(link, L2CAP_COMMAND_REJ, id, 4, d);
	case L2CAP_REJ_INVALID_CID:
		return l2cap_send_signal(link, L2CAP_COMMAND_REJ, id, 6, d);
	default:
		return EINVAL;
	}
}

// If sending fails, the request is left on the link with its timer running; the caller is expected
// to close the channel, which removes it. The other request senders below work alike.
int
l2cap_send_connect_req(struct l2cap_channel *chan)
{
	int err = l2cap_request_alloc(chan, L2CAP_CONNECT_REQ);
	if (err != 0)
		return err;
	uint8_t d[4];
	le16enc(d, chan->lc_raddr.bt_psm);
	le16enc(d + 2, chan->lc_lcid);
	return l2cap_send_signal(chan->lc_link, L2CAP_CONNECT_REQ, chan->lc_link->hl_lastid, 4, d);
}

int
l2cap_send_config_req(struct l2cap_channel *chan)
{
	int err = l2cap_request_alloc(chan, L2CAP_CONFIG_REQ);
	if (err != 0)
		return err;
	// Four bytes of header plus at most two options of four bytes each fill the buffer exactly;
	// another option needs a larger one.
	uint8_t d[12];
	le16enc(d, chan->lc_rcid);
	le16enc(d + 2, 0);
	uint16_t n = 4;
	// Default values are left out. recv_config_rsp counts on this when it resets a value to its
	// default to withdraw an option.
	if (chan->lc_imtu != L2CAP_MTU_DEFAULT) {
		d[n] = L2CAP_OPT_MTU;
		d[n + 1] = 2;
		le16enc(d + n + 2, chan->lc_imtu);
		n += 4;
	}
	if (chan->lc_flush != L2CAP_FLUSH_TIMO_DEFAULT) {
		d[n] = L2CAP_OPT_FLUSH_TIMO;
		d[n + 1] = 2;
		le16enc(d + n + 2, chan->lc_flush);
		n += 4;
	}
	return l2cap_send_signal(chan->lc_link, L2CAP_CONFIG_REQ, chan->lc_link->hl_lastid, n, d);
}

int
l2cap_send_disconnect_req(struct l2cap_channel *chan)
{
	int err = l2cap_request_alloc(chan, L2CAP_DISCONNECT_REQ);
	if (err != 0)
		return err;
	uint8_t d[4];
	// The peer's identifier comes first and ours second; recv_disconnect_rsp expects them back in
	// the same order.
	le16enc(d, chan->lc_rcid);
	le16enc(d + 2, chan->lc_lcid);
	return l2cap_send_signal(chan->lc_link, L2CAP_DISCONNECT_REQ, chan->lc_link->hl_lastid, 4,
	    d);
}

// A refusal passes 0 as dcid, since no channel of ours can be named. The last two bytes sent are
// always 0.
int
l2cap_send_connect_rsp(struct hci_link *link, uint8_t id, uint16_t dcid, uint16_t scid,
    uint16_t result)
{
	uint8_t d[8];
	le16enc(d, dcid);
	le16enc(d + 2, scid);
	le16enc(d + 4, result);
	le16enc(d + 6, 0);
	return l2cap_send_signal(link, L2CAP_CONNECT_RSP, id, 8, d);
}
