// PAP and CHAP in both roles: the requests and challenges we send, the
// packets we answer, their timers, the CHAP re-challenge, and entering the
// network phase once every pending role has completed. Secrets are never
// logged.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/endian.h"
#include "sys/md5.h"
#include "sys/cprng.h"
#include "sys/arc4random.h"
#include "sys/timevar.h"
#include <stdarg.h>
#include "net/if.h"
#include "net/if_spppvar.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

namespace {

enum : int { PAP_REQ = 1, PAP_ACK = 2, PAP_NAK = 3 };
enum : int { CHAP_CHALLENGE = 1, CHAP_RESPONSE = 2, CHAP_SUCCESS = 3, CHAP_FAILURE = 4 };
constexpr char SUCCESS_MSG[] = "Welcome!";
constexpr char FAILURE_MSG[] = "Failed...";

void sppp_pap_open(struct sppp *);
void sppp_pap_close(struct sppp *);
void sppp_pap_TO(void *);
void sppp_pap_my_TO(void *);
void sppp_pap_tlu(struct sppp *);
void sppp_pap_tld(struct sppp *);
void sppp_pap_scr(struct sppp *);
void sppp_chap_open(struct sppp *);
void sppp_chap_close(struct sppp *);
void sppp_chap_TO(void *);
void sppp_chap_tlu(struct sppp *);
void sppp_chap_tld(struct sppp *);
void sppp_chap_scr(struct sppp *);

char name_buf[12];

// Digests of secrets do not outlive their use.
void
auth_clear(void *p, size_t n)
{
	volatile uint8_t *v = (volatile uint8_t *)p;
	while (n-- > 0)
		*v++ = 0;
}

const char *
sppp_auth_type_name(uint16_t proto, int type)
{
	if (proto == PPP_PAP) {
		switch (type) {
		case PAP_REQ: return "req";
		case PAP_ACK: return "ack";
		case PAP_NAK: return "nak";
		}
	} else {
		switch (type) {
		case CHAP_CHALLENGE: return "challenge";
		case CHAP_RESPONSE: return "response";
		case CHAP_SUCCESS: return "success";
		case CHAP_FAILURE: return "failure";
		}
	}
	snprintf(name_buf, sizeof(name_buf), "0x%x", type);
	return name_buf;
}

// Pieces are (length, pointer) pairs ending with a length of 0.
void
sppp_auth_send(const struct sppp_cp *cp, struct sppp *sp, int type, uint8_t id, ...)
{
	struct ifnet *ifp = &sp->if_;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	const int h = (sp->flags & SPPP_NOFRAMING) ? 2 : 4;
	uint8_t *p = mtod(m, uint8_t *);
	if (h == 4) {
		p[0] = 0xff;
		p[1] = 0x03;
		be16enc(p + 2, cp->proto);
	} else
		be16enc(p, cp->proto);
	uint8_t *data = p + h + 4;
	int len = 0;
	va_list ap;
	va_start(ap, id);
	for (;;) {
		const int n = va_arg(ap, int);
		if (n == 0)
			break;
		const void *piece = va_arg(ap, const void *);
		if (len + n > 196 - h) {
			va_end(ap);
			m_freem(m);
			return;
		}
		memcpy(data + len, piece, (size_t)n);
		len += n;
	}
	va_end(ap);
	p[h] = (uint8_t)type;
	p[h + 1] = id;
	be16enc(p + h + 2, (uint16_t)(len + 4));
	m->m_len = m->m_pkthdr.len = h + 4 + len;
	m->m_pkthdr.rcvif = nullptr;
	if (sppp_debug(sp)) {
		log(LOG_DEBUG, "%s: %s output <%s id=0x%x len=%d", ifp->if_xname, cp->name,
		    sppp_auth_type_name(cp->proto, type), id, len + 4);
		// A request's password is not listed.
		int shown = len;
		if (cp->proto == PPP_PAP && type == PAP_REQ && len > 0)
			shown = 1 + data[0];
		sppp_print_bytes(data, shown < len ? shown : len);
		addlog(">\n");
	}
	sppp_cp_queue(sp, m);
}

bool
am_authenticator(const struct sppp *sp, uint16_t proto)
{
	return sp->peer_auth.proto == proto && (sp->lcp.options & (1u << LCP_OPT_AUTH_PROTO));
}

// The peer accepted us: enter the network phase unless our own check of
// the peer is still pending.
void
peer_accepted_us(struct sppp *sp)
{
	const int s = splvm();
	sp->auth_failures = 0;
	sp->flags &= ~SPPP_NEEDAUTH;
	const bool pending = (sp->lcp.options & (1u << LCP_OPT_AUTH_PROTO)) &&
	    (sp->lcp.started & (1u << (sp->peer_auth.proto == PPP_CHAP ? IDX_CHAP : IDX_PAP))) == 0;
	splx(s);
	if (!pending && sp->phase != SPPP_PHASE_NETWORK)
		sppp_phase_network(sp);
}

void
sppp_pap_open(struct sppp *sp)
{
	if (am_authenticator(sp, PPP_PAP)) {
		sp->restart_count[IDX_PAP] = sp->lcp.max_configure;
		sppp_cp_change_state(&pap, sp, STATE_REQ_SENT);
	}
	if (sp->own_auth.proto == PPP_PAP) {
		sppp_pap_scr(sp);
		callout_reset(&sp->pap_peer_timer, sp->lcp.timeout, sppp_pap_my_TO, sp);
	}
}

void
sppp_pap_close(struct sppp *sp)
{
	if (sp->state[IDX_PAP] != STATE_CLOSED)
		sppp_cp_change_state(&pap, sp, STATE_CLOSED);
}

void
sppp_pap_scr(struct sppp *sp)
{
	if (sp->own_auth.name == nullptr || sp->own_auth.secret == nullptr) {
		printf("%s: pap starting without my name and secret being set\n", sp->if_.if_xname);
		return;
	}
	sp->conf_id[IDX_PAP] = (uint8_t)++sp->seq[IDX_PAP];
	const uint8_t nlen = sp->own_auth.name_len, slen = sp->own_auth.secret_len;
	sppp_auth_send(&pap, sp, PAP_REQ, sp->conf_id[IDX_PAP], 1, &nlen, (int)nlen,
	    sp->own_auth.name, 1, &slen, (int)slen, sp->own_auth.secret, 0);
}

void
sppp_pap_my_TO(void *arg)
{
	struct sppp *sp = (struct sppp *)arg;
	sppp_dlog(sp, "%s: pap peer TO\n", sp->if_.if_xname);
	sppp_pap_scr(sp);
}

void
sppp_pap_TO(void *arg)
{
	struct sppp *sp = (struct sppp *)arg;
	const int s = splvm();
	sppp_dlog(sp, "%s: pap TO(%s) rst_counter = %d\n", sp->if_.if_xname,
	    sppp_state_name(sp->state[IDX_PAP]), sp->restart_count[IDX_PAP]);
	if (--sp->restart_count[IDX_PAP] >= 0) {
		if (sp->state[IDX_PAP] == STATE_REQ_SENT)
			sppp_cp_change_state(&pap, sp, STATE_REQ_SENT);
	} else if (sp->state[IDX_PAP] == STATE_REQ_SENT) {
		sppp_pap_tld(sp);
		sppp_cp_change_state(&pap, sp, STATE_CLOSED);
	}
	splx(s);
}

void
sppp_pap_tlu(struct sppp *sp)
{
	sp->restart_count[IDX_PAP] = sp->lcp.max_configure;
	sppp_dlog(sp, "%s: %s tlu\n", sp->if_.if_xname, pap.name);
	const int s = splvm();
	sp->auth_failures = 0;
	sp->lcp.started |= 1u << IDX_PAP;
	const bool need = (sp->flags & SPPP_NEEDAUTH) != 0;
	splx(s);
	if (!need)
		sppp_phase_network(sp);
}

void
sppp_pap_tld(struct sppp *sp)
{
	sppp_dlog(sp, "%s: pap tld\n", sp->if_.if_xname);
	callout_stop(&sp->timer[IDX_PAP]);
	callout_stop(&sp->pap_peer_timer);
	sp->lcp.started &= ~(1u << IDX_PAP);
	sppp_lcp_close(sp);
}

void
sppp_chap_open(struct sppp *sp)
{
	if (am_authenticator(sp, PPP_CHAP)) {
		sppp_chap_scr(sp);
		sp->restart_count[IDX_CHAP] = sp->lcp.max_configure;
		sppp_cp_change_state(&chap, sp, STATE_REQ_SENT);
	}
}

void
sppp_chap_close(struct sppp *sp)
{
	if (sp->state[IDX_CHAP] != STATE_CLOSED)
		sppp_cp_change_state(&chap, sp, STATE_CLOSED);
}

void
sppp_chap_scr(struct sppp *sp)
{
	if (sp->own_auth.name == nullptr) {
		printf("%s: chap starting without my name being set\n", sp->if_.if_xname);
		return;
	}
	cprng_strong(kern_cprng, sp->own_auth.challenge, sizeof(sp->own_auth.challenge), 0);
	sp->conf_id[IDX_CHAP] = (uint8_t)++sp->seq[IDX_CHAP];
	const uint8_t vlen = sizeof(sp->own_auth.challenge);
	sppp_auth_send(&chap, sp, CHAP_CHALLENGE, sp->conf_id[IDX_CHAP], 1, &vlen, (int)vlen,
	    sp->own_auth.challenge, (int)sp->own_auth.name_len, sp->own_auth.name, 0);
}

void
sppp_chap_TO(void *arg)
{
	struct sppp *sp = (struct sppp *)arg;
	const int s = splvm();
	sppp_dlog(sp, "%s: chap TO(%s) rst_counter = %d\n", sp->if_.if_xname,
	    sppp_state_name(sp->state[IDX_CHAP]), sp->restart_count[IDX_CHAP]);
	if (--sp->restart_count[IDX_CHAP] >= 0) {
		switch (sp->state[IDX_CHAP]) {
		case STATE_REQ_SENT:
			sppp_chap_scr(sp);
			sppp_cp_change_state(&chap, sp, STATE_REQ_SENT);
			break;
		case STATE_OPENED:
			sp->restart_count[IDX_CHAP] = sp->lcp.max_configure;
			sppp_chap_scr(sp);
			sppp_cp_change_state(&chap, sp, STATE_REQ_SENT);
			break;
		default:
			break;
		}
	} else if (sp->state[IDX_CHAP] == STATE_REQ_SENT) {
		sppp_chap_tld(sp);
		sppp_cp_change_state(&chap, sp, STATE_CLOSED);
	}
	splx(s);
}

void
sppp_chap_tlu(struct sppp *sp)
{
	sp->restart_count[IDX_CHAP] = sp->lcp.max_configure;
	int i = 0;
	if ((sp->peer_auth.flags & SPPP_AUTHFLAG_NORECHALLENGE) == 0) {
		i = 300 + 2 * (int)((_arc4random() >> 8) & 0xff);
		callout_reset(&sp->timer[IDX_CHAP], i * hz, chap.TO, sp);
	}
	if (sppp_debug(sp)) {
		log(LOG_DEBUG, "%s: chap %s, ", sp->if_.if_xname,
		    sp->phase == SPPP_PHASE_NETWORK ? "reconfirmed" : "tlu");
		if (sp->peer_auth.flags & SPPP_AUTHFLAG_NORECHALLENGE)
			addlog("re-challenging supressed\n");
		else
			addlog("next re-challenge in %d seconds\n", i);
	}
	const int s = splvm();
	sp->auth_failures = 0;
	sp->lcp.started |= 1u << IDX_CHAP;
	const bool need = (sp->flags & SPPP_NEEDAUTH) != 0;
	splx(s);
	if (!need && sp->phase != SPPP_PHASE_NETWORK)
		sppp_phase_network(sp);
}

void
sppp_chap_tld(struct sppp *sp)
{
	sppp_dlog(sp, "%s: chap tld\n", sp->if_.if_xname);
	callout_stop(&sp->timer[IDX_CHAP]);
	sp->lcp.started &= ~(1u << IDX_CHAP);
	sppp_lcp_close(sp);
}

// MD5 over the identifier, the secret and the value (RFC 1994).
void
chap_digest(uint8_t out[16], uint8_t id, const char *secret, int slen, const uint8_t *value,
    int vlen)
{
	MD5_CTX ctx;
	MD5Init(&ctx);
	MD5Update(&ctx, &id, 1);
	MD5Update(&ctx, (const uint8_t *)secret, (size_t)slen);
	MD5Update(&ctx, value, (size_t)vlen);
	MD5Final(out, &ctx);
}

bool
same_bytes(const char *stored, int slen, const uint8_t *p, int n)
{
	return stored != nullptr && slen == n && memcmp(stored, p, (size_t)n) == 0;
}

} // namespace

const struct sppp_cp pap = {PPP_PAP, IDX_PAP, CP_AUTH, "pap", sppp_null, sppp_null,
	sppp_pap_open, sppp_pap_close, sppp_pap_TO, nullptr, nullptr, nullptr, sppp_pap_tlu,
	sppp_pap_tld, sppp_null, sppp_null, sppp_pap_scr};
const struct sppp_cp chap = {PPP_CHAP, IDX_CHAP, CP_AUTH, "chap", sppp_null, sppp_null,
	sppp_chap_open, sppp_chap_close, sppp_chap_TO, nullptr, nullptr, nullptr, sppp_chap_tlu,
	sppp_chap_tld, sppp_null, sppp_null, sppp_chap_scr};

void
sppp_pap_input(struct sppp *sp, struct mbuf *m)
{
	struct ifnet *ifp = &sp->if_;
	int len;
	const uint8_t *h = sppp_cp_flatten(m, &len);
	if (len <= 4) {
		sppp_dlog(sp, "%s: pap invalid packet length: %d bytes\n", ifp->if_xname, len);
		return;
	}
	const int type = h[0];
	const uint8_t id = h[1];
	const int hlen = be16dec(h + 2);
	if (len > hlen)
		len = hlen;
	switch (type) {
	case PAP_REQ: {
		if (sp->peer_auth.name == nullptr || sp->peer_auth.secret == nullptr) {
			printf("%s: pap request without his name and his secret being set\n",
			    ifp->if_xname);
			break;
		}
		const int n = h[4];
		const uint8_t *name = h + 5;
		if (n > len - 6 || h[5 + n] > len - 6 - n) {
			if (sppp_debug(sp)) {
				log(LOG_DEBUG, "%s: pap corrupted input <%s id=0x%x len=%d", ifp->if_xname,
				    sppp_auth_type_name(PPP_PAP, type), id, hlen);
				sppp_print_bytes(h + 4, len - 4);
				addlog(">\n");
			}
			break;
		}
		const int p = h[5 + n];
		const uint8_t *pass = h + 6 + n;
		if (sppp_debug(sp)) {
			log(LOG_DEBUG, "%s: pap input(%s) <%s id=0x%x len=%d name=", ifp->if_xname,
			    sppp_state_name(sp->state[IDX_PAP]), sppp_auth_type_name(PPP_PAP, type), id,
			    hlen);
			sppp_print_string((const char *)name, n);
			addlog(">\n");
		}
		if (same_bytes(sp->peer_auth.name, sp->peer_auth.name_len, name, n) &&
		    same_bytes(sp->peer_auth.secret, sp->peer_auth.secret_len, pass, p)) {
			const int st = sp->state[IDX_PAP];
			if (st == STATE_REQ_SENT || st == STATE_OPENED) {
				const uint8_t mlen = sizeof(SUCCESS_MSG) - 1;
				sppp_auth_send(&pap, sp, PAP_ACK, id, 1, &mlen, (int)mlen, SUCCESS_MSG, 0);
			}
			if (st == STATE_REQ_SENT) {
				sppp_cp_change_state(&pap, sp, STATE_OPENED);
				sppp_pap_tlu(sp);
			}
		} else {
			sp->auth_failures++;
			const uint8_t mlen = sizeof(FAILURE_MSG) - 1;
			sppp_auth_send(&pap, sp, PAP_NAK, id, 1, &mlen, (int)mlen, FAILURE_MSG, 0);
			sppp_pap_tld(sp);
		}
		break;
	}
	case PAP_ACK:
		callout_stop(&sp->pap_peer_timer);
		if (sppp_debug(sp)) {
			log(LOG_DEBUG, "%s: pap success", ifp->if_xname);
			if (len > 5 && 5 + h[4] <= len) {
				addlog(": ");
				sppp_print_string((const char *)h + 5, h[4]);
			}
			addlog("\n");
		}
		peer_accepted_us(sp);
		break;
	case PAP_NAK:
		callout_stop(&sp->pap_peer_timer);
		sp->auth_failures++;
		if (sppp_debug(sp)) {
			log(LOG_INFO, "%s: pap failure", ifp->if_xname);
			if (len > 5 && 5 + h[4] <= len) {
				addlog(": ");
				sppp_print_string((const char *)h + 5, h[4]);
			}
			addlog("\n");
		} else
			log(LOG_INFO, "%s: pap failure\n", ifp->if_xname);
		break;
	default:
		if (sppp_debug(sp)) {
			log(LOG_DEBUG, "%s: pap corrupted input <0x%x id=0x%x len=%d", ifp->if_xname, type,
			    id, hlen);
			sppp_print_bytes(h + 4, len - 4);
			addlog(">\n");
		}
		break;
	}
}

void
sppp_chap_input(struct sppp *sp, struct mbuf *m)
{
	struct ifnet *ifp = &sp->if_;
	int len;
	const uint8_t *h = sppp_cp_flatten(m, &len);
	if (len <= 3) {
		sppp_dlog(sp, "%s: chap invalid packet length: %d bytes\n", ifp->if_xname, len);
		return;
	}
	const int type = h[0];
	const uint8_t id = h[1];
	const int hlen = len >= 4 ? be16dec(h + 2) : 0;
	if (len > hlen)
		len = hlen;
	switch (type) {
	case CHAP_CHALLENGE:
	case CHAP_RESPONSE: {
		// A packet ending before its value size has no room for a name.
		const int v = len >= 5 ? h[4] : 0;
		const uint8_t *value = h + 5;
		const int nlen = len >= 5 ? len - v - 5 : -1;
		const char *what = type == CHAP_CHALLENGE ? "challenge" : "response";
		if (type == CHAP_CHALLENGE && (sp->own_auth.name == nullptr ||
		    sp->own_auth.secret == nullptr)) {
			sp->auth_failures++;
			printf("%s: chap input without my name and my secret being set\n", ifp->if_xname);
			break;
		}
		if (type == CHAP_RESPONSE && sp->peer_auth.secret == nullptr) {
			printf("%s: chap input without his secret being set\n", ifp->if_xname);
			break;
		}
		if (nlen < 0) {
			if (sppp_debug(sp)) {
				log(LOG_DEBUG, "%s: chap corrupted %s <%s id=0x%x len=%d", ifp->if_xname, what,
				    sppp_auth_type_name(PPP_CHAP, type), id, hlen);
				sppp_print_bytes(h + 4, len - 4);
				addlog(">\n");
			}
			break;
		}
		const uint8_t *name = value + v;
		if (type == CHAP_CHALLENGE) {
			if (sppp_debug(sp)) {
				log(LOG_DEBUG, "%s: chap input <%s id=0x%x len=%d name=", ifp->if_xname,
				    sppp_auth_type_name(PPP_CHAP, type), id, hlen);
				sppp_print_string((const char *)name, nlen);
				addlog(" value-size=%d value=", v);
				sppp_print_bytes(value, v);
				addlog(">\n");
			}
			uint8_t digest[16];
			chap_digest(digest, id, sp->own_auth.secret, sp->own_auth.secret_len, value, v);
			const uint8_t dlen = sizeof(digest);
			sppp_auth_send(&chap, sp, CHAP_RESPONSE, id, 1, &dlen, (int)dlen, digest,
			    (int)sp->own_auth.name_len, sp->own_auth.name, 0);
			auth_clear(digest, sizeof(digest));
			break;
		}
		if (id != sp->conf_id[IDX_CHAP]) {
			sppp_dlog(sp, "%s: chap dropping response for old ID (got %d, expected %d)\n",
			    ifp->if_xname, id, sp->conf_id[IDX_CHAP]);
			break;
		}
		bool ok = true;
		if (sp->peer_auth.name != nullptr &&
		    !same_bytes(sp->peer_auth.name, sp->peer_auth.name_len, name, nlen)) {
			log(LOG_INFO, "%s: chap response, his name ", ifp->if_xname);
			sppp_print_string((const char *)name, nlen);
			addlog(" != expected ");
			sppp_print_string(sp->peer_auth.name, sp->peer_auth.name_len);
			addlog("\n");
			ok = false;
		}
		if (ok && sppp_debug(sp)) {
			log(LOG_DEBUG, "%s: chap input(%s) <%s id=0x%x len=%d name=", ifp->if_xname,
			    sppp_state_name(sp->state[IDX_CHAP]), sppp_auth_type_name(PPP_CHAP, type), id,
			    hlen);
			sppp_print_string((const char *)name, nlen);
			addlog(" value-size=%d value=", v);
			sppp_print_bytes(value, v);
			addlog(">\n");
		}
		if (ok && v != 16) {
			sppp_dlog(sp, "%s: chap bad hash value length: %d bytes, should be %ld\n",
			    ifp->if_xname, v, 16L);
			ok = false;
		}
		if (ok) {
			uint8_t digest[16];
			chap_digest(digest, id, sp->peer_auth.secret, sp->peer_auth.secret_len,
			    sp->own_auth.challenge, sizeof(sp->own_auth.challenge));
			ok = memcmp(digest, value, 16) == 0;
			auth_clear(digest, sizeof(digest));
		}
		if (ok) {
			sp->auth_failures = 0;
			const int st = sp->state[IDX_CHAP];
			if (st == STATE_REQ_SENT || st == STATE_OPENED)
				sppp_auth_send(&chap, sp, CHAP_SUCCESS, id, (int)sizeof(SUCCESS_MSG) - 1,
				    SUCCESS_MSG, 0);
			if (st == STATE_REQ_SENT) {
				sppp_cp_change_state(&chap, sp, STATE_OPENED);
				sppp_chap_tlu(sp);
			}
		} else {
			const int s = splvm();
			sp->auth_failures++;
			splx(s);
			sppp_auth_send(&chap, sp, CHAP_FAILURE, id, (int)sizeof(FAILURE_MSG) - 1,
			    FAILURE_MSG, 0);
			sppp_chap_tld(sp);
		}
		break;
	}
	case CHAP_SUCCESS:
		if (sppp_debug(sp)) {
			log(LOG_DEBUG, "%s: chap success", ifp->if_xname);
			if (len > 4) {
				addlog(": ");
				sppp_print_string((const char *)h + 4, len - 4);
			}
			addlog("\n");
		}
		peer_accepted_us(sp);
		break;
	case CHAP_FAILURE: {
		const int s = splvm();
		sp->auth_failures++;
		splx(s);
		if (sppp_debug(sp)) {
			log(LOG_INFO, "%s: chap failure", ifp->if_xname);
			if (len > 4) {
				addlog(": ");
				sppp_print_string((const char *)h + 4, len - 4);
			}
			addlog("\n");
		} else
			log(LOG_INFO, "%s: chap failure\n", ifp->if_xname);
		break;
	}
	default:
		if (sppp_debug(sp)) {
			log(LOG_DEBUG, "%s: chap unknown input(%s) <0x%x id=0x%xh len=%d", ifp->if_xname,
			    sppp_state_name(sp->state[IDX_CHAP]), type, id, hlen);
			if (len > 4)
				sppp_print_bytes(h + 4, len - 4);
			addlog(">\n");
		}
		break;
	}
}
