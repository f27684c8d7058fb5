// LCP: its options (magic number, MRU, authentication protocol), loopback
// detection, echo packets, and the this-layer actions that move the link
// through its phases and start and stop the other protocols.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/endian.h"
#include "sys/timevar.h"
#include "sys/time.h"
#include "sys/arc4random.h"
#include "net/if.h"
#include "net/if_spppvar.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

namespace {

void sppp_lcp_TO(void *);
int sppp_lcp_RCR(struct sppp *, const uint8_t *, int);
void sppp_lcp_RCN_rej(struct sppp *, const uint8_t *, int);
void sppp_lcp_RCN_nak(struct sppp *, const uint8_t *, int);
void sppp_lcp_tlu(struct sppp *);
void sppp_lcp_tld(struct sppp *);
void sppp_lcp_tls(struct sppp *);
void sppp_lcp_scr(struct sppp *);

char opt_buf[12];

const char *
sppp_lcp_opt_name(int opt)
{
	switch (opt) {
	case LCP_OPT_MRU: return "mru";
	case LCP_OPT_ASYNC_MAP: return "async-map";
	case LCP_OPT_AUTH_PROTO: return "auth-proto";
	case LCP_OPT_QUAL_PROTO: return "qual-proto";
	case LCP_OPT_MAGIC: return "magic";
	case LCP_OPT_PROTO_COMP: return "proto-comp";
	case LCP_OPT_ADDR_COMP: return "addr-comp";
	}
	snprintf(opt_buf, sizeof(opt_buf), "0x%x", opt);
	return opt_buf;
}

void
lcp_loopback(struct sppp *sp)
{
	struct ifnet *ifp = &sp->if_;
	printf("%s: loopback\n", ifp->if_xname);
	if (ifp->if_flags & IFF_UP) {
		if_down(ifp);
		IF_PURGE(&sp->cp_queue);
		sppp_lcp_down(sp);
		sppp_lcp_up(sp);
	}
}

} // namespace

const struct sppp_cp lcp = {PPP_LCP, IDX_LCP, CP_LCP, "lcp", sppp_lcp_up, sppp_lcp_down,
	sppp_lcp_open, sppp_lcp_close, sppp_lcp_TO, sppp_lcp_RCR, sppp_lcp_RCN_rej,
	sppp_lcp_RCN_nak, sppp_lcp_tlu, sppp_lcp_tld, sppp_lcp_tls, sppp_lcp_tlf, sppp_lcp_scr};

void
sppp_lcp_open(struct sppp *sp)
{
	struct ifnet *ifp = &sp->if_;
	if (ifp->if_mtu < 1500) {
		sp->lcp.mru = (uint32_t)ifp->if_mtu;
		sp->lcp.options |= 1u << LCP_OPT_MRU;
	} else
		sp->lcp.mru = 1500;
	sp->lcp.peer_mru = 1500;
	if (sp->peer_auth.proto != 0)
		sp->lcp.options |= 1u << LCP_OPT_AUTH_PROTO;
	else
		sp->lcp.options &= ~(1u << LCP_OPT_AUTH_PROTO);
	sp->flags &= ~SPPP_NEEDAUTH;
	sppp_open_event(&lcp, sp);
}

void
sppp_lcp_close(struct sppp *sp)
{
	sppp_close_event(&lcp, sp);
}

void
sppp_lcp_up(struct sppp *sp)
{
	struct ifnet *ifp = &sp->if_;
	sp->last_receive = sp->last_activity = time_uptime;
	if (ifp->if_flags & (IFF_LINK0 | IFF_LINK1)) {
		sppp_dlog(sp, "%s: Up event", ifp->if_xname);
		ifp->if_flags |= IFF_RUNNING;
		if (sp->state[IDX_LCP] == STATE_INITIAL) {
			sppp_dappend(sp, "(incoming call)\n");
			sp->flags |= SPPP_CALLIN;
			sppp_lcp_open(sp);
		} else
			sppp_dappend(sp, "\n");
	} else if (sp->state[IDX_LCP] == STATE_INITIAL) {
		ifp->if_flags |= IFF_RUNNING;
		sppp_lcp_open(sp);
	}
	sppp_up_event(&lcp, sp);
}

void
sppp_lcp_down(struct sppp *sp)
{
	struct ifnet *ifp = &sp->if_;
	sppp_down_event(&lcp, sp);
	if ((ifp->if_flags & (IFF_LINK0 | IFF_LINK1)) == 0) {
		if (sppp_debug(sp))
			log(LOG_INFO, "%s: Down event (carrier loss), taking interface down.\n",
			    ifp->if_xname);
		if_down(ifp);
	} else
		sppp_dlog(sp, "%s: Down event (carrier loss)\n", ifp->if_xname);
	sp->flags &= ~SPPP_CALLIN;
	if (sp->state[IDX_LCP] != STATE_INITIAL)
		sppp_lcp_close(sp);
	ifp->if_flags &= ~IFF_RUNNING;
}

namespace {

void
sppp_lcp_TO(void *arg)
{
	sppp_to_event(&lcp, (struct sppp *)arg);
}

void
sppp_lcp_scr(struct sppp *sp)
{
	uint8_t opt[6 + 4 + 5];
	int i = 0;
	if (sp->lcp.options & (1u << LCP_OPT_MAGIC)) {
		if (sp->lcp.magic == 0)
			sp->lcp.magic = _arc4random();
		opt[i++] = LCP_OPT_MAGIC;
		opt[i++] = 6;
		be32enc(opt + i, sp->lcp.magic);
		i += 4;
	}
	if (sp->lcp.options & (1u << LCP_OPT_MRU)) {
		opt[i++] = LCP_OPT_MRU;
		opt[i++] = 4;
		be16enc(opt + i, (uint16_t)sp->lcp.mru);
		i += 2;
	}
	if (sp->lcp.options & (1u << LCP_OPT_AUTH_PROTO)) {
		const bool is_chap = sp->peer_auth.proto == PPP_CHAP;
		opt[i++] = LCP_OPT_AUTH_PROTO;
		opt[i++] = is_chap ? 5 : 4;
		be16enc(opt + i, sp->peer_auth.proto);
		i += 2;
		if (is_chap)
			opt[i++] = 5;
	}
	sp->conf_id[IDX_LCP] = (uint8_t)++sp->seq[IDX_LCP];
	sppp_cp_send(sp, PPP_LCP, CONF_REQ, sp->conf_id[IDX_LCP], i, opt);
}

// First pass: every option we cannot take goes back in a Configure-Reject.
int
lcp_rcr_check(struct sppp *sp, const uint8_t *p, int left, void *arg)
{
	struct sppp_opt_reply *r = (struct sppp_opt_reply *)arg;
	sppp_dappend(sp, " %s", sppp_lcp_opt_name(p[0]));
	bool ok;
	switch (p[0]) {
	case LCP_OPT_MRU:
		ok = left >= 4 && p[1] == 4;
		if (!ok)
			sppp_dappend(sp, " [invalid]");
		break;
	case LCP_OPT_ASYNC_MAP:
	case LCP_OPT_MAGIC:
		ok = left >= 6 && p[1] == 6;
		if (!ok)
			sppp_dappend(sp, " [invalid]");
		break;
	case LCP_OPT_AUTH_PROTO:
		if (left < 4) {
			sppp_dappend(sp, " [invalid]");
			ok = false;
		} else if (be16dec(p + 2) == PPP_CHAP && p[1] != 5) {
			sppp_dappend(sp, " [invalid chap len]");
			ok = false;
		} else if (sp->own_auth.proto == 0) {
			sppp_dappend(sp, " [not configured]");
			ok = false;
		} else {
			sp->flags |= SPPP_NEEDAUTH;
			ok = true;
		}
		break;
	default:
		sppp_dappend(sp, " [rej]");
		ok = false;
		break;
	}
	if (!ok)
		sppp_opt_reply_add(r, p, p[1]);
	return 0;
}

// Second pass, over options all known: values we cannot agree to go back
// in a Configure-Nak with ours.
int
lcp_rcr_values(struct sppp *sp, const uint8_t *p, int, void *arg)
{
	struct sppp_opt_reply *r = (struct sppp_opt_reply *)arg;
	struct ifnet *ifp = &sp->if_;
	uint8_t *buf = r->buf;
	switch (p[0]) {
	case LCP_OPT_MRU:
		sp->lcp.peer_mru = be16dec(p + 2);
		sppp_dappend(sp, " %ld", (long)sp->lcp.peer_mru);
		break;
	case LCP_OPT_MAGIC: {
		const uint32_t nmagic = be32dec(p + 2);
		if (nmagic != sp->lcp.magic) {
			sppp_dappend(sp, " 0x%x", nmagic);
			break;
		}
		// Our own number back: a looped link, or a collision.
		if (sp->loop_count > 14) {
			printf("%s: loopback\n", ifp->if_xname);
			sp->loop_count = 0;
			if (ifp->if_flags & IFF_UP) {
				if_down(ifp);
				IF_PURGE(&sp->cp_queue);
				sppp_lcp_down(sp);
				sppp_lcp_up(sp);
			}
		} else
			sppp_dappend(sp, " [glitch]");
		sp->loop_count++;
		memcpy(buf + r->len, p, 6);
		be32enc(buf + r->len + 2, ~sp->lcp.magic);
		r->len += 6;
		break;
	}
	case LCP_OPT_AUTH_PROTO: {
		const uint16_t authproto = be16dec(p + 2);
		if (authproto != sp->own_auth.proto) {
			sppp_dappend(sp, " [mine %s != his %s]", sppp_proto_name(sp->own_auth.proto),
			    sppp_proto_name(authproto));
			const bool is_chap = sp->own_auth.proto == PPP_CHAP;
			buf[r->len] = LCP_OPT_AUTH_PROTO;
			buf[r->len + 1] = is_chap ? 5 : 4;
			be16enc(buf + r->len + 2, sp->own_auth.proto);
			if (is_chap)
				buf[r->len + 4] = 5;
			r->len += buf[r->len + 1];
		} else if (authproto == PPP_CHAP && p[4] != 5) {
			sppp_dappend(sp, " [chap not MD5]");
			memcpy(buf + r->len, p, 5);
			buf[r->len + 4] = 5;
			r->len += 5;
		}
		break;
	}
	default:
		break;
	}
	return 0;
}

int
sppp_lcp_RCR(struct sppp *sp, const uint8_t *h, int len)
{
	struct ifnet *ifp = &sp->if_;
	const uint8_t ident = h[1];
	const uint8_t *opts = h + 4;
	const int olen = len - 4;
	static uint8_t buf[2048];
	struct sppp_opt_reply r = {buf, 0};

	sppp_dlog(sp, "%s: lcp parse opts:", ifp->if_xname);
	const uint8_t *bad;
	if (sppp_cp_walk_opts(sp, opts, olen, lcp_rcr_check, &r, &bad) == SPPP_OPTS_MALFORMED) {
		addlog("%s: received malicious LCP option 0x%02x, length 0x%02x, (len: "
		    "0x%02x) dropping.\n", ifp->if_xname, bad[0], bad[1], olen - (int)(bad - opts));
		return -1;
	}
	if (r.len > 0) {
		sppp_dappend(sp, " send conf-rej\n");
		sppp_cp_send(sp, PPP_LCP, CONF_REJ, ident, r.len, buf);
		return 0;
	}
	sppp_dappend(sp, "\n");
	sppp_dlog(sp, "%s: lcp parse opt values: ", ifp->if_xname);
	(void)sppp_cp_walk_opts(sp, opts, olen, lcp_rcr_values, &r, nullptr);
	if (r.len > 0) {
		if (++sp->fail_count[IDX_LCP] < sp->lcp.max_failure) {
			sppp_dappend(sp, " send conf-nak\n");
			sppp_cp_send(sp, PPP_LCP, CONF_NAK, ident, r.len, buf);
		} else {
			sppp_dappend(sp, " max_failure (%d) exceeded, send conf-rej\n", sp->lcp.max_failure);
			sppp_cp_send(sp, PPP_LCP, CONF_REJ, ident, r.len, buf);
		}
		return 0;
	}
	sppp_dappend(sp, " send conf-ack\n");
	sp->fail_count[IDX_LCP] = 0;
	sp->loop_count = 0;
	sppp_cp_send(sp, PPP_LCP, CONF_ACK, ident, olen, opts);
	return 1;
}

// A nak or reject of our authentication protocol closes the link: the
// walk ends there.
constexpr int LCP_WALK_CLOSED = 1;
constexpr char LCP_MALFORMED[] = "received malicious LCP option, dropping.";

int
lcp_nak_opt(struct sppp *sp, const uint8_t *p, int left, void *)
{
	struct ifnet *ifp = &sp->if_;
	sppp_dappend(sp, " %s", sppp_lcp_opt_name(p[0]));
	switch (p[0]) {
	case LCP_OPT_AUTH_PROTO:
		sppp_dappend(sp, "[access denied]\n");
		sppp_lcp_close(sp);
		return LCP_WALK_CLOSED;
	case LCP_OPT_MAGIC:
		if ((sp->lcp.options & (1u << LCP_OPT_MAGIC)) && left >= 6 && p[1] == 6) {
			const uint32_t magic = be32dec(p + 2);
			if (magic == ~sp->lcp.magic) {
				sppp_dappend(sp, " magic glitch");
				sp->lcp.magic = _arc4random();
			} else {
				sp->lcp.magic = magic;
				sppp_dappend(sp, " %d", (int)magic);
			}
		}
		break;
	case LCP_OPT_MRU:
		if (left >= 4 && p[1] == 4) {
			uint32_t mru = be16dec(p + 2);
			sppp_dappend(sp, " %d", (int)mru);
			if (mru < 128 || mru > ifp->if_mtu)
				mru = (uint32_t)ifp->if_mtu;
			sp->lcp.mru = mru;
			sp->lcp.options |= 1u << LCP_OPT_MRU;
		}
		break;
	default:
		break;
	}
	return 0;
}

int
lcp_rej_opt(struct sppp *sp, const uint8_t *p, int, void *)
{
	struct ifnet *ifp = &sp->if_;
	sppp_dappend(sp, " %s", sppp_lcp_opt_name(p[0]));
	switch (p[0]) {
	case LCP_OPT_AUTH_PROTO:
		if ((sp->flags & SPPP_CALLIN) == 0 &&
		    (sp->peer_auth.flags & SPPP_AUTHFLAG_NOCALLOUT) != 0) {
			sppp_dappend(sp, " [don't insist on auth for callout]");
			sp->lcp.options &= ~(1u << LCP_OPT_AUTH_PROTO);
			break;
		}
		sppp_dappend(sp, "[access denied]\n");
		sppp_lcp_close(sp);
		return LCP_WALK_CLOSED;
	case LCP_OPT_MAGIC:
		sp->lcp.magic = 0;
		sp->lcp.options &= ~(1u << LCP_OPT_MAGIC);
		break;
	case LCP_OPT_MRU:
		addlog("%s: warning: peer rejected our MRU of %ld bytes. Defaulting to %d bytes\n",
		    ifp->if_xname, (long)sp->lcp.mru, 1500);
		sp->lcp.options &= ~(1u << LCP_OPT_MRU);
		sp->lcp.mru = 1500;
		break;
	default:
		break;
	}
	return 0;
}

void
sppp_lcp_RCN_nak(struct sppp *sp, const uint8_t *h, int len)
{
	sppp_cp_rcn_opts(sp, "lcp", "nak", h, len, lcp_nak_opt, LCP_MALFORMED);
}

void
sppp_lcp_RCN_rej(struct sppp *sp, const uint8_t *h, int len)
{
	sppp_cp_rcn_opts(sp, "lcp", "rej", h, len, lcp_rej_opt, LCP_MALFORMED);
}

void
sppp_lcp_tlu(struct sppp *sp)
{
	struct ifnet *ifp = &sp->if_;
	if ((ifp->if_flags & IFF_RUNNING) && (ifp->if_flags & IFF_UP) == 0)
		if_up(ifp);
	for (int i = 0; i < IDX_COUNT; i++)
		if (cps[i]->flags & CP_QUAL)
			(cps[i]->Open)(sp);
	if ((sp->lcp.options & (1u << LCP_OPT_AUTH_PROTO)) || (sp->flags & SPPP_NEEDAUTH))
		sp->phase = SPPP_PHASE_AUTHENTICATE;
	else
		sp->phase = SPPP_PHASE_NETWORK;
	if (sppp_debug(sp))
		log(LOG_INFO, "%s: phase %s\n", ifp->if_xname, sppp_phase_name(sp->phase));
	for (int i = 0; i < IDX_COUNT; i++)
		if (cps[i]->flags & CP_AUTH)
			(cps[i]->Open)(sp);
	if (sp->phase == SPPP_PHASE_NETWORK)
		for (int i = 0; i < IDX_COUNT; i++)
			if (cps[i]->flags & CP_NCP)
				(cps[i]->Open)(sp);
	for (int i = 0; i < IDX_COUNT; i++)
		if (i != IDX_LCP && (sp->lcp.started & (1u << i)))
			(cps[i]->Up)(sp);
	if (sp->phase_hook != nullptr)
		(*sp->phase_hook)(sp, sp->phase);
	if (sp->phase == SPPP_PHASE_NETWORK)
		sppp_lcp_check_and_close(sp);
}

void
sppp_lcp_tld(struct sppp *sp)
{
	sp->phase = SPPP_PHASE_TERMINATE;
	if (sppp_debug(sp))
		log(LOG_INFO, "%s: phase %s\n", sp->if_.if_xname, sppp_phase_name(sp->phase));
	for (int i = 0; i < IDX_COUNT; i++)
		if (i != IDX_LCP && (sp->lcp.started & (1u << i))) {
			(cps[i]->Down)(sp);
			(cps[i]->Close)(sp);
		}
}

void
sppp_lcp_tls(struct sppp *sp)
{
	struct ifnet *ifp = &sp->if_;
	if (sp->max_auth_failures != 0 && sp->auth_failures >= sp->max_auth_failures) {
		printf("%s: authentication failed %d times, not retrying again\n", ifp->if_xname,
		    sp->auth_failures);
		if_down(ifp);
		return;
	}
	sp->phase = SPPP_PHASE_ESTABLISH;
	if (sppp_debug(sp))
		log(LOG_INFO, "%s: phase %s\n", ifp->if_xname, sppp_phase_name(sp->phase));
	if (sp->link_start != nullptr)
		(*sp->link_start)(sp);
}

} // namespace

void
sppp_lcp_tlf(struct sppp *sp)
{
	sp->phase = SPPP_PHASE_DEAD;
	if (sppp_debug(sp))
		log(LOG_INFO, "%s: phase %s\n", sp->if_.if_xname, sppp_phase_name(sp->phase));
	if (sp->link_finish != nullptr)
		(*sp->link_finish)(sp);
}

void
sppp_phase_network(struct sppp *sp)
{
	sp->phase = SPPP_PHASE_NETWORK;
	if (sppp_debug(sp))
		log(LOG_INFO, "%s: phase %s\n", sp->if_.if_xname, sppp_phase_name(sp->phase));
	for (int i = 0; i < IDX_COUNT; i++)
		if (cps[i]->flags & CP_NCP)
			(cps[i]->Open)(sp);
	for (int i = 0; i < IDX_COUNT; i++)
		if ((cps[i]->flags & CP_NCP) && (sp->lcp.started & (1u << i)))
			(cps[i]->Up)(sp);
	sppp_lcp_check_and_close(sp);
}

void
sppp_lcp_check_and_close(struct sppp *sp)
{
	if (sp->phase < SPPP_PHASE_NETWORK)
		return;
	if (sppp_ncp_check(sp) == 0)
		sppp_lcp_close(sp);
}

int
sppp_ncp_check(struct sppp *sp)
{
	for (int i = 0; i < IDX_COUNT; i++)
		if ((cps[i]->flags & CP_NCP) && (sp->lcp.started & (1u << i)))
			return 1;
	return 0;
}

void
sppp_lcp_echo_input(struct sppp *sp, int type, uint8_t ident, const uint8_t *h, int len)
{
	struct ifnet *ifp = &sp->if_;
	switch (type) {
	case ECHO_REQ: {
		if (sp->state[IDX_LCP] != STATE_OPENED) {
			sppp_dappend(sp, "%s: lcp echo req but lcp closed\n", ifp->if_xname);
			ifp->if_ierrors++;
			break;
		}
		if (len < 8) {
			sppp_dappend(sp, "%s: invalid lcp echo request packet length: %d bytes\n",
			    ifp->if_xname, len);
			break;
		}
		// Without the option in force the peer's number is zero, as is ours.
		const bool magic = (sp->lcp.options & (1u << LCP_OPT_MAGIC)) != 0;
		if (magic && be32dec(h + 4) == sp->lcp.magic) {
			lcp_loopback(sp);
			break;
		}
		static uint8_t reply[2048];
		memcpy(reply, h + 4, (size_t)(len - 4));
		be32enc(reply, sp->lcp.magic);
		sppp_dappend(sp, "%s: got lcp echo req, sending echo rep\n", ifp->if_xname);
		sppp_cp_send(sp, PPP_LCP, ECHO_REPLY, ident, len - 4, reply);
		break;
	}
	case ECHO_REPLY:
		if (ident != sp->lcp.echo_id) {
			ifp->if_ierrors++;
			break;
		}
		if (len < 8) {
			sppp_dappend(sp, "%s: lcp invalid echo reply packet length: %d bytes\n",
			    ifp->if_xname, len);
			break;
		}
		sppp_dappend(sp, "%s: lcp got echo rep\n", ifp->if_xname);
		if ((sp->lcp.options & (1u << LCP_OPT_MAGIC)) == 0 || be32dec(h + 4) != sp->lcp.magic)
			sp->alive_count = 0;
		break;
	default:
		break;
	}
}
