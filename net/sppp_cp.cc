// The option-negotiation automaton LCP, IPCP and IPv6CP share: the ten
// states, the events and their actions, the restart timer, received
// control packets, and sending control packets on the control queue.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/endian.h"
#include "sys/timevar.h"
#include <stdarg.h>
#include "net/if.h"
#include "net/if_spppvar.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

// Runs one negotiation automaton for whichever protocol descriptor it is given. Events, timeouts
// and received packets look up the protocol's entry in sp->state, call the descriptor's hooks and
// pass the next state to sppp_cp_change_state, which also arms or stops the restart timer. Packets
// leave through sppp_cp_send, which builds them, and sppp_cp_queue, which puts them on cp_queue
// and starts the driver. States, timers, counters and ids are kept per interface and protocol,
// indexed by protoidx, while retry limits and timeout come from the LCP settings for all
// protocols.
const struct sppp_cp *const cps[IDX_COUNT] = {&lcp, &ipcp, &ipv6cp, &pap, &chap};

namespace {

// Two buffers, so that one log line can show an unknown protocol and an unknown type together, as
// sppp_cp_send does. The next unknown value overwrites the text, so a result must be used before
// that.
char type_buf[12], proto_buf[12];

const char *const state_names[10] = {"initial", "starting", "closed", "stopped", "closing",
	"stopping", "req-sent", "ack-rcvd", "ack-sent", "opened"};

void
illegal_packet(const struct sppp_cp *cp, struct sppp *sp, int type)
{
	printf("%s: %s illegal %s in state %s\n", sp->if_.if_xname, cp->name,
	    sppp_cp_type_name(type), sppp_state_name(sp->state[cp->protoidx]));
	sp->if_.if_ierrors++;
}

void
irc_conf(const struct sppp_cp *cp, struct sppp *sp)
{
	sp->restart_count[cp->protoidx] = sp->lcp.max_configure;
}

void
irc_term(const struct sppp_cp *cp, struct sppp *sp)
{
	sp->restart_count[cp->protoidx] = sp->lcp.max_terminate;
}

// Steps the protocol's counter for a new id; the low eight bits are sent, so 256 goes out as 0.
void
str(const struct sppp_cp *cp, struct sppp *sp)
{
	sppp_cp_send(sp, cp->proto, TERM_REQ, (uint8_t)++sp->seq[cp->protoidx], 0, nullptr);
}

void
sta(const struct sppp_cp *cp, struct sppp *sp, uint8_t id)
{
	sppp_cp_send(sp, cp->proto, TERM_ACK, id, 0, nullptr);
}

void
restart_timer(const struct sppp_cp *cp, struct sppp *sp)
{
	callout_reset(&sp->timer[cp->protoidx], sp->lcp.timeout, cp->TO, sp);
}

} // namespace

bool
sppp_debug(const struct sppp *sp)
{
	return (sp->if_.if_flags & IFF_DEBUG) != 0;
}

// The text is formatted first and logged through %s, so a percent sign in the result is not read
// as a format. What does not fit in 255 characters is cut.
void
sppp_dlog(const struct sppp *sp, const char *fmt, ...)
{
	if (!sppp_debug(sp))
		return;
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	log(LOG_DEBUG, "%s", buf);
}

void
sppp_dappend(const struct sppp *sp, const char *fmt, ...)
{
	if (!sppp_debug(sp))
		return;
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	addlog("%s", buf);
}

// The automaton calls tls, tlf, tlu and tld without a null test, so a protocol with nothing to do
// there needs a function like this.
void
sppp_null(struct sppp *)
{
}

const char *
sppp_cp_type_name(int type)
{
	static const char *const names[] = {nullptr, "conf-req", "conf-ack", "conf-nak", "conf-rej",
		"term-req", "term-ack", "code-rej", "proto-rej", "echo-req", "echo-reply",
		"discard-req"};
	if (type >= 1 && type <= 11)
		return names[type];
	snprintf(type_buf, sizeof(type_buf), "0x%x", type);
	return type_buf;
}

const char *
sppp_proto_name(uint16_t proto)
{
	switch (proto) {
	case PPP_LCP: return "lcp";
	case PPP_IPCP: return "ipcp";
	case PPP_IPV6CP: return "ipv6cp";
	case PPP_PAP: return "pap";
	case PPP_CHAP: return "chap";
	}
	snprintf(proto_buf, sizeof(proto_buf), "0x%x", proto);
	return proto_buf;
}

const char *
sppp_state_name(int state)
{
	return state >= 0 && state <= 9 ? state_names[state] : "illegal";
}

const char *
sppp_phase_name(int phase)
{
	static const char *const names[] = {"dead", "establish", "terminate", "authenticate",
		"network"};
	return phase >= 0 && phase <= 4 ? names[phase] : "illegal";
}

void
sppp_print_bytes(const uint8_t *p, int n)
{
	for (int i = 0; i < n; i++)
		addlog(i == 0 ? " %02x" : "-%02x", p[i]);
}

void
sppp_print_string(const char *p, int n)
{
	for (int i = 0; i < n; i++) {
		// Unsigned, because a char of 0xe9 may be negative and would then print as \xffffffe9.
		const uint8_t c = (uint8_t)p[i];
		if (c >= 0x20 && c <= 0x7e)
			addlog("%c", c);
		else
			addlog("\\x%x", c);
	}
}

// Keeps state and timer in step: the five states that wait for the peer run the timer, the others
// have it stopped. Setting the state it already has restarts the interval, which sppp_to_event
// relies on.
void
sppp_cp_change_state(const struct sppp_cp *cp, struct sppp *sp, int newstate)
{
	const int i = cp->protoidx;
	sp->state[i] = newstate;
	callout_stop(&sp->timer[i]);
	switch (newstate) {
	case STATE_CLOSING:
	case STATE_STOPPING:
	case STATE_REQ_SENT:
	case STATE_ACK_RCVD:
	case STATE_ACK_SENT:
		restart_timer(cp, sp);
		break;
	default:
		break;
	}
}

void
sppp_up_event(const struct sppp_cp *cp, struct sppp *sp)
{
	const int i = cp->protoidx;
	sppp_dlog(sp, "%s: %s up(%s)\n", sp->if_.if_xname, cp->name, sppp_state_name(sp->state[i]));
	switch (sp->state[i]) {
	case STATE_INITIAL:
		sppp_cp_change_state(cp, sp, STATE_CLOSED);
		break;
	case STATE_STARTING:
		irc_conf(cp, sp);
		(cp->scr)(sp);
		sppp_cp_change_state(cp, sp, STATE_REQ_SENT);
		break;
	default:
		printf("%s: %s illegal up in state %s\n", sp->if_.if_xname, cp->name,
		    sppp_state_name(sp->state[i]));
		break;
	}
}

// The lower layer is gone, so nothing is sent. A protocol being closed returns to initial; one
// still wanted goes to starting, where the next up event negotiates again without a new open.
void
sppp_down_event(const struct sppp_cp *cp, struct sppp *sp)
{
	const int i = cp->protoidx;
	sppp_dlog(sp, "%s: %s down(%s)\n", sp->if_.if_xname, cp->name,
	    sppp_state_name(sp->state[i]));
	switch (sp->state[i]) {
	case STATE_CLOSED:
	case STATE_CLOSING:
		sppp_cp_change_state(cp, sp, STATE_INITIAL);
		break;
	case STATE_STOPPED:
		(cp->tls)(sp);
		sppp_cp_change_state(cp, sp, STATE_STARTING);
		break;
	case STATE_STOPPING:
	case STATE_REQ_SENT:
	case STATE_ACK_RCVD:
	case STATE_ACK_SENT:
		sppp_cp_change_state(cp, sp, STATE_STARTING);
		break;
	case STATE_OPENED:
		(cp->tld)(sp);
		sppp_cp_change_state(cp, sp, STATE_STARTING);
		break;
	default:
		printf("%s: %s illegal down in state %s\n", sp->if_.if_xname, cp->name,
		    sppp_state_name(sp->state[i]));
		break;
	}
}

void
sppp_open_event(const struct sppp_cp *cp, struct sppp *sp)
{
	const int i = cp->protoidx;
	sppp_dlog(sp, "%s: %s open(%s)\n", sp->if_.if_xname, cp->name,
	    sppp_state_name(sp->state[i]));
	switch (sp->state[i]) {
	case STATE_INITIAL:
		// The state moves first: should tls bring the lower layer up at once, the up event finds
		// starting and sends a request. In initial it would just move to closed.
		sppp_cp_change_state(cp, sp, STATE_STARTING);
		(cp->tls)(sp);
		break;
	case STATE_CLOSED:
		irc_conf(cp, sp);
		(cp->scr)(sp);
		sppp_cp_change_state(cp, sp, STATE_REQ_SENT);
		break;
	// The Terminate-Request already sent is left to run its course, but it now ends in stopped and
	// not in closed.
	case STATE_CLOSING:
		sppp_cp_change_state(cp, sp, STATE_STOPPING);
		break;
	default:
		break;
	}
}

void
sppp_close_event(const struct sppp_cp *cp, struct sppp *sp)
{
	const int i = cp->protoidx;
	sppp_dlog(sp, "%s: %s close(%s)\n", sp->if_.if_xname, cp->name,
	    sppp_state_name(sp->state[i]));
	switch (sp->state[i]) {
	case STATE_STARTING:
		sppp_cp_change_state(cp, sp, STATE_INITIAL);
		(cp->tlf)(sp);
		break;
	case STATE_STOPPED:
		sppp_cp_change_state(cp, sp, STATE_CLOSED);
		break;
	case STATE_STOPPING:
		sppp_cp_change_state(cp, sp, STATE_CLOSING);
		break;
	case STATE_OPENED:
		(cp->tld)(sp);
		[[fallthrough]];
	case STATE_REQ_SENT:
	case STATE_ACK_RCVD:
	case STATE_ACK_SENT:
		irc_term(cp, sp);
		str(cp, sp);
		sppp_cp_change_state(cp, sp, STATE_CLOSING);
		break;
	default:
		break;
	}
}

void
sppp_to_event(const struct sppp_cp *cp, struct sppp *sp)
{
	const int i = cp->protoidx;
	const int s = splvm();
	sppp_dlog(sp, "%s: %s TO(%s) rst_counter = %d\n", sp->if_.if_xname, cp->name,
	    sppp_state_name(sp->state[i]), sp->restart_count[i]);
	// With a limit of 10, the timeouts that leave 9 down to 0 resend the request, and the eleventh
	// leaves -1 and gives up, after eleven requests in all.
	if (--sp->restart_count[i] < 0) {
		switch (sp->state[i]) {
		case STATE_CLOSING:
			(cp->tlf)(sp);
			sppp_cp_change_state(cp, sp, STATE_CLOSED);
			sppp_lcp_check_and_close(sp);
			break;
		// These end in stopped, where a Configure-Request from the peer starts a new negotiation;
		// in closed it would be answered with a Terminate-Ack.
		case STATE_STOPPING:
		case STATE_REQ_SENT:
		case STATE_ACK_RCVD:
		case STATE_ACK_SENT:
			(cp->tlf)(sp);
			sppp_cp_change_state(cp, sp, STATE_STOPPED);
			sppp_lcp_check_and_close(sp);
			break;
		default:
			break;
		}
	} else {
		switch (sp->state[i]) {
		case STATE_CLOSING:
		case STATE_STOPPING:
			str(cp, sp);
			restart_timer(cp, sp);
			break;
		case STATE_REQ_SENT:
		// A new request goes out, so an ack of the earlier one no longer counts and ack-rcvd falls
		// back to req-sent.
		case STATE_ACK_RCVD:
			(cp->scr)(sp);
			sppp_cp_change_state(cp, sp, STATE_REQ_SENT);
			break;
		case STATE_ACK_SENT:
			(cp->scr)(sp);
			restart_timer(cp, sp);
			break;
		default:
			break;
		}
	}
	splx(s);
}

// Control packets are parsed in one piece; one spread over buffers is
// copied out first (no packet is longer than the largest MRU). One buffer
// serves every interface: received packets are handled one at a time.
const uint8_t *
sppp_cp_flatten(struct mbuf *m, int *lenp)
{
	static uint8_t flat[2048];
	int len = m->m_pkthdr.len;
	// A longer packet is cut and *lenp says how much can be read. The result points into m or into
	// flat, so it holds until m is freed or another packet is flattened.
	if (len > (int)sizeof(flat))
		len = (int)sizeof(flat);
	*lenp = len;
	if (m->m_len >= len)
		return mtod(m, const uint8_t *);
	m_copydata(m, 0, len, flat);
	return flat;
}

void
sppp_opt_reply_add(struct sppp_opt_reply *r, const uint8_t *opt, int len)
{
	memcpy(r->buf + r->len, opt, (size_t)len);
	r->len += len;
}

// Returns 0 once every option is seen, the visitor's result where it ends
// the walk, or SPPP_OPTS_MALFORMED where an option runs past the end or is
// shorter than its own type and length (the next one would start inside
// it); *stopp (when asked for) is where the walk ended.
int
sppp_cp_walk_opts(struct sppp *sp, const uint8_t *opts, int len, sppp_opt_visit visit,
    void *arg, const uint8_t **stopp)
{
	const uint8_t *p = opts;
	int left = len;
	int rv = 0;
	// A single byte left over cannot hold type and length; the walk ends there with 0.
	while (left >= 2) {
		// With 6 bytes left, a length byte of 4 passes and leaves 2, while 1 or 7 is malformed. A
		// length of 0 would keep the walk on the same option for ever.
		if (p[1] < 2 || p[1] > left) {
			rv = SPPP_OPTS_MALFORMED;
			break;
		}
		rv = (*visit)(sp, p, left, arg);
		if (rv > 0)
			break;
		// A negative result does not end the walk and is not passed on.
		rv = 0;
		left -= p[1];
		p += p[1];
	}
	if (stopp != nullptr)
		*stopp = p;
	return rv;
}

// The options of a received Configure-Nak or Configure-Reject (h, len: the
// whole packet), each to the visitor; one that runs past the end ends the
// walk with the complaint, when there is one. A visitor that ends the walk
// has closed the link and said so.
void
sppp_cp_rcn_opts(struct sppp *sp, const char *cpname, const char *what, const uint8_t *h,
    int len, sppp_opt_visit visit, const char *malformed)
{
	struct ifnet *ifp = &sp->if_;
	sppp_dlog(sp, "%s: %s %s opts:", ifp->if_xname, cpname, what);
	// Skips type, id and length. If the packet's own length is below 4 the count is negative and
	// the walk reads nothing.
	const int rv = sppp_cp_walk_opts(sp, h + 4, len - 4, visit, nullptr, nullptr);
	if (rv > 0)
		return;
	if (rv == SPPP_OPTS_MALFORMED && malformed != nullptr)
		addlog("%s: %s\n", ifp->if_xname, malformed);
	sppp_dappend(sp, "\n");
}

// Handles one control packet; m stays with the caller, who frees it. After the length checks it
// switches on the type and then on the protocol's state. Types outside 1 to 11, and echo or
// discard packets for a protocol other than LCP, go back in a Code-Reject.
void
sppp_cp_input(const struct sppp_cp *cp, struct sppp *sp, struct mbuf *m)
{
	struct ifnet *ifp = &sp->if_;
	const int i = cp->protoidx;
	int len = m->m_pkthdr.len;
	if (len < 4) {
		sppp_dlog(sp, "%s: %s invalid packet length: %d bytes\n", ifp->if_xname, cp->name, len);
		return;
	}
	const uint8_t *h = sppp_cp_flatten(m, &len);
	// Kept from before the trim: of 20 bytes with a header length of 10, the handlers see 10 and a
	// Code-Reject returns 20.
	const int plen = len;
	const int type = h[0];
	const uint8_t ident = h[1];
	const int hlen = be16dec(h + 2);
	if (sppp_debug(sp)) {
		log(LOG_DEBUG, "%s: %s input(%s): <%s id=0x%x len=%d", ifp->if_xname, cp->name,
		    sppp_state_name(sp->state[i]), sppp_cp_type_name(type), ident, hlen);
		const int n = (len < hlen ? len : hlen) - 4;
		if (n > 0)
			sppp_print_bytes(h + 4, n);
		addlog(">\n");
	}
	if (type < 1 || type > 11)
		goto code_reject;
	if (len > hlen)
		len = hlen;

	switch (type) {
	case CONF_REQ: {
		if (len < 4) {
			sppp_dlog(sp, "%s: %s invalid conf-req length %d\n", ifp->if_xname, cp->name, len);
			ifp->if_ierrors++;
			break;
		}
		const int st = sp->state[i];
		if (st == STATE_CLOSING || st == STATE_STOPPING)
			break;
		if (st == STATE_CLOSED) {
			sta(cp, sp, ident);
			break;
		}
		// A result of 1 means the peer's request was acked, a negative one ends the link, and the
		// rest leave the peer's side unsettled.
		const int rv = (cp->RCR)(sp, h, len);
		if (rv < 0) {
			(cp->tld)(sp);
			sppp_lcp_tlf(sp);
			break;
		}
		switch (sp->state[i]) {
		// A new request on an opened protocol starts negotiation over: the layer above goes down
		// and our own request is sent again.
		case STATE_OPENED:
			(cp->tld)(sp);
			(cp->scr)(sp);
			[[fallthrough]];
		case STATE_REQ_SENT:
		case STATE_ACK_SENT:
			sppp_cp_change_state(cp, sp, rv == 1 ? STATE_ACK_SENT : STATE_REQ_SENT);
			break;
		case STATE_STOPPED:
			irc_conf(cp, sp);
			(cp->scr)(sp);
			sppp_cp_change_state(cp, sp, rv == 1 ? STATE_ACK_SENT : STATE_REQ_SENT);
			break;
		case STATE_ACK_RCVD:
			// Our request is acked already, so both sides agree. The state is set before tlu, so
			// code called from there finds opened.
			if (rv == 1) {
				sppp_cp_change_state(cp, sp, STATE_OPENED);
				sppp_dlog(sp, "%s: %s tlu\n", ifp->if_xname, cp->name);
				(cp->tlu)(sp);
			} else
				sppp_cp_change_state(cp, sp, STATE_ACK_RCVD);
			break;
		default:
			illegal_packet(cp, sp, type);
			break;
		}
		break;
	}
	case CONF_ACK:
		// A late answer to a superseded request must not settle the current one, so another id
		// just counts as an input error.
		if (ident != sp->conf_id[i]) {
			sppp_dlog(sp, "%s: %s id mismatch 0x%x != 0x%x\n", ifp->if_xname, cp->name, ident,
			    sp->conf_id[i]);
			ifp->if_ierrors++;
			break;
		}
		switch (sp->state[i]) {
		case STATE_CLOSED:
		case STATE_STOPPED:
			sta(cp, sp, ident);
			break;
		case STATE_CLOSING:
		case STATE_STOPPING:
			break;
		case STATE_REQ_SENT:
			irc_conf(cp, sp);
			sppp_cp_change_state(cp, sp, STATE_ACK_RCVD);
			break;
		case STATE_OPENED:
			(cp->tld)(sp);
			[[fallthrough]];
		case STATE_ACK_RCVD:
			(cp->scr)(sp);
			sppp_cp_change_state(cp, sp, STATE_REQ_SENT);
			break;
		case STATE_ACK_SENT:
			irc_conf(cp, sp);
			sppp_cp_change_state(cp, sp, STATE_OPENED);
			sppp_dlog(sp, "%s: %s tlu\n", ifp->if_xname, cp->name);
			(cp->tlu)(sp);
			break;
		default:
			illegal_packet(cp, sp, type);
			break;
		}
		break;
	case CONF_NAK:
	case CONF_REJ:
		if (ident != sp->conf_id[i]) {
			sppp_dlog(sp, "%s: %s id mismatch 0x%x != 0x%x\n", ifp->if_xname, cp->name, ident,
			    sp->conf_id[i]);
			ifp->if_ierrors++;
			break;
		}
		// The handlers run before the request is sent again, so it can reflect what they learned.
		// The state is read after them: if one has closed the link, closing is found and no
		// request follows.
		if (type == CONF_NAK) {
			if (cp->RCN_nak != nullptr)
				(cp->RCN_nak)(sp, h, len);
		} else if (cp->RCN_rej != nullptr)
			(cp->RCN_rej)(sp, h, len);
		switch (sp->state[i]) {
		case STATE_CLOSED:
		case STATE_STOPPED:
			sta(cp, sp, ident);
			break;
		case STATE_REQ_SENT:
		case STATE_ACK_SENT:
			irc_conf(cp, sp);
			(cp->scr)(sp);
			break;
		case STATE_OPENED:
			(cp->tld)(sp);
			[[fallthrough]];
		case STATE_ACK_RCVD:
			sppp_cp_change_state(cp, sp, STATE_REQ_SENT);
			(cp->scr)(sp);
			break;
		case STATE_CLOSING:
		case STATE_STOPPING:
			break;
		default:
			illegal_packet(cp, sp, type);
			break;
		}
		break;
	case TERM_REQ:
		switch (sp->state[i]) {
		case STATE_ACK_RCVD:
		case STATE_ACK_SENT:
			sppp_cp_change_state(cp, sp, STATE_REQ_SENT);
			[[fallthrough]];
		case STATE_CLOSED:
		case STATE_STOPPED:
		case STATE_CLOSING:
		case STATE_STOPPING:
		case STATE_REQ_SENT:
			sppp_dlog(sp, "%s: %s send terminate-ack\n", ifp->if_xname, cp->name);
			sta(cp, sp, ident);
			break;
		case STATE_OPENED:
			(cp->tld)(sp);
			// At 0 the first timeout already gives up, so the protocol waits one interval after
			// its Terminate-Ack and then stops, sending no Terminate-Request of its own.
			sp->restart_count[i] = 0;
			sppp_cp_change_state(cp, sp, STATE_STOPPING);
			sppp_dlog(sp, "%s: %s send terminate-ack\n", ifp->if_xname, cp->name);
			sta(cp, sp, ident);
			break;
		default:
			illegal_packet(cp, sp, type);
			break;
		}
		break;
	case TERM_ACK:
		switch (sp->state[i]) {
		case STATE_CLOSED:
		case STATE_STOPPED:
		case STATE_REQ_SENT:
		case STATE_ACK_SENT:
			break;
		case STATE_CLOSING:
			(cp->tlf)(sp);
			sppp_cp_change_state(cp, sp, STATE_CLOSED);
			sppp_lcp_check_and_close(sp);
			break;
		case STATE_STOPPING:
			(cp->tlf)(sp);
			sppp_cp_change_state(cp, sp, STATE_STOPPED);
			sppp_lcp_check_and_close(sp);
			break;
		case STATE_ACK_RCVD:
			sppp_cp_change_state(cp, sp, STATE_REQ_SENT);
			break;
		case STATE_OPENED:
			(cp->tld)(sp);
			(cp->scr)(sp);
			sppp_cp_change_state(cp, sp, STATE_ACK_RCVD);
			break;
		default:
			illegal_packet(cp, sp, type);
			break;
		}
		break;
	case CODE_REJ:
	case PROTO_REJ: {
		const struct sppp_cp *upper = nullptr;
		if (type == CODE_REJ) {
			log(LOG_INFO, "%s: %s: ignoring RXJ (%s) for code ?, danger will robinson\n",
			    ifp->if_xname, cp->name, sppp_cp_type_name(type));
		} else {
			// A reject too short to name a protocol names none.
			uint16_t proto = 0;
			if (len >= 6)
				proto = be16dec(h + 4);
			for (int k = 0; k < IDX_COUNT; k++)
				if (cps[k]->proto == proto)
					upper = cps[k];
			if (sppp_debug(sp))
				log(LOG_INFO, "%s: %s: RXJ%c (%s) for proto 0x%x (%s/%s)\n", ifp->if_xname,
				    cp->name, upper != nullptr ? '+' : '-', sppp_cp_type_name(type), proto,
				    upper != nullptr ? upper->name : "unknown",
				    upper != nullptr ? sppp_state_name(sp->state[upper->protoidx]) : "?");
			// The peer does not take that protocol, so repeating its request is pointless: it is
			// closed, and this protocol's own state is left alone.
			if (upper != nullptr && sp->state[upper->protoidx] == STATE_REQ_SENT) {
				(upper->Close)(sp);
				break;
			}
		}
		switch (sp->state[i]) {
		case STATE_ACK_RCVD:
			sppp_cp_change_state(cp, sp, STATE_REQ_SENT);
			break;
		case STATE_INITIAL:
		case STATE_STARTING:
			illegal_packet(cp, sp, type);
			break;
		default:
			break;
		}
		break;
	}
	case ECHO_REQ:
	case ECHO_REPLY:
	case DISC_REQ:
		if (cp->proto != PPP_LCP)
			goto code_reject;
		sppp_lcp_echo_input(sp, type, ident, h, len);
		break;
	default:
		goto code_reject;
	}
	return;

code_reject:
	sppp_dlog(sp, "%s: %s send code-rej for 0x%x\n", ifp->if_xname, cp->name, type);
	sppp_cp_send(sp, cp->proto, CODE_REJ, (uint8_t)++sp->seq[i], plen, h);
	ifp->if_ierrors++;
}

// Takes over m, which is queued or, when the queue is full, freed.
void
sppp_cp_queue(struct sppp *sp, struct mbuf *m)
{
	struct ifnet *ifp = &sp->if_;
	if (IF_QFULL(&sp->cp_queue)) {
		IF_DROP(&sp->fast_queue);
		IF_DROP(&ifp->if_snd);
		m_freem(m);
		ifp->if_oerrors++;
		return;
	}
	// Read now, as the driver may have sent and freed m before the bytes are counted.
	const int len = m->m_pkthdr.len;
	IF_ENQUEUE(&sp->cp_queue, m);
	if ((ifp->if_flags & IFF_OACTIVE) == 0 && ifp->if_start != nullptr)
		(*ifp->if_start)(ifp);
	ifp->if_obytes += (uint64_t)(len + (int)sp->frame_bytes);
}

// Queues a control packet with framing, a four-byte header and the data. Without a free buffer
// nothing is sent and the caller is not told; a lost request is repeated by the restart timer.
void
sppp_cp_send(struct sppp *sp, uint16_t proto, uint8_t type, uint8_t ident, int len,
    const void *data)
{
	struct ifnet *ifp = &sp->if_;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	const int h = (sp->flags & SPPP_NOFRAMING) ? 2 : 4;
	// Everything fits the one header buffer.
	static_assert(MHLEN >= 200);
	// Holds the packet to 200 bytes: with full framing, 4 of framing, 4 of header and 192 of data.
	// Longer data is cut, and the length field gives the cut size.
	if (len > 196 - h)
		len = 196 - h;
	if (len < 0)
		len = 0;
	uint8_t *p = mtod(m, uint8_t *);
	if (h == 4) {
		p[0] = 0xff;
		p[1] = 0x03;
		be16enc(p + 2, proto);
	} else
		be16enc(p, proto);
	p[h] = type;
	p[h + 1] = ident;
	be16enc(p + h + 2, (uint16_t)(len + 4));
	if (len > 0)
		memcpy(p + h + 4, data, (size_t)len);
	m->m_len = m->m_pkthdr.len = h + 4 + len;
	m->m_pkthdr.rcvif = nullptr;
	if (sppp_debug(sp)) {
		log(LOG_DEBUG, "%s: %s output <%s id=0x%x len=%d", ifp->if_xname,
		    sppp_proto_name(proto), sppp_cp_type_name(type), ident, len + 4);
		if (len > 0)
			sppp_print_bytes((const uint8_t *)data, len);
		addlog(">\n");
	}
	sppp_cp_queue(sp, m);
}
