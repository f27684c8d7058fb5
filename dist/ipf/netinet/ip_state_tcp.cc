// TCP tracking for state entries: the sequence and acknowledgement window
// each segment must fall in, the options of SYN segments, the per-side
// connection states whose queues set how long an idle entry lives (shared
// with NAT), and new initial sequence numbers for inside hosts.

#include "dist/ipf/netinet/ip_state.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "lib/libkern/libkern.h"

extern int fr_tcptimeout, fr_tcpidletimeout, fr_tcphalfclosed, fr_tcplastack, fr_tcpclosewait,
    fr_tcptimewait, fr_tcpclosed;

namespace {

constexpr uint8_t TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_PUSH = 0x08, TH_ACK = 0x10,
    TH_ECE = 0x40, TH_CWR = 0x80;

inline bool
seq_ge(uint32_t a, uint32_t b)
{
	return (int32_t)(a - b) >= 0;
}

inline int
tcp_hlen(const uint8_t *th)
{
	return (th[12] >> 4) * 4;
}

inline int
tcp_datalen(const fr_info *fin, const uint8_t *th)
{
	return fin->fin_paylen - tcp_hlen(th);
}

uint32_t
fold2(uint32_t v)
{
	v = (v & 0xffff) + (v >> 16);
	return (v & 0xffff) + (v >> 16);
}

}  // namespace

void
fr_sttab_init(fr_timeoutq *tqp)
{
	const int ttl[12] = {fr_tcptimeout, fr_tcptimeout, fr_tcptimeout, fr_tcptimeout,
	    fr_tcpidletimeout, fr_tcphalfclosed, fr_tcphalfclosed, fr_tcptimeout, fr_tcplastack,
	    fr_tcpclosewait, fr_tcptimewait, fr_tcpclosed};
	for (int i = 0; i < 12; i++) {
		fr_inittimeoutqueue(&tqp[i], (uint32_t)ttl[i]);
		tqp[i].tq_ref = 1;
		tqp[i].tq_next = i < 11 ? &tqp[i + 1] : nullptr;
	}
}

void
fr_sttab_destroy(fr_timeoutq *tqp)
{
	for (int i = 0; i < 12; i++)
		mutex_destroy(&tqp[i].tq_lock);
}

int
fr_tcpoptions(fr_info *fin, const uint8_t *th, tcp_window *td)
{
	const int hlen = tcp_hlen(th);
	if (fin->fin_paylen < hlen)
		return 0;
	int len = hlen - 20;
	if (len <= 0)
		return 1;
	uint8_t buf[64];
	int retval = 1;
	const int at = fin->fin_ipoffset + fin->fin_iphlen + 20;
	if (fin->fin_mbuf != nullptr) {
		const int have = mbufchainlen(fin->fin_mbuf) - at;
		if (have < len) {
			len = have > 0 ? have : 0;
			retval = 0;
		}
		if (len > 0)
			m_copydata(fin->fin_mbuf, at, len, buf);
	} else
		memcpy(buf, th + 20, (size_t)len);
	const uint8_t *s = buf;
	while (len > 0) {
		const int opt = *s;
		if (opt == 0)
			break;
		int ol;
		if (opt == 1)
			ol = 1;
		else {
			if (len < 2)
				break;
			ol = s[1];
			if (ol < 2 || ol > len)
				break;
			switch (opt) {
			case 3:
				if (ol == 3) {
					td->tw_wscale = s[2] > 14 ? 14 : s[2];
					td->tw_wflags |= TW_WSCALE_SEEN | TW_WSCALE_FIRST;
				} else
					retval = -1;
				break;
			case 2:
				if (ol == 4)
					td->tw_maxseg = be16dec(s + 2);
				else
					retval = -1;
				break;
			case 4:
				if (ol == 2)
					td->tw_wflags |= TW_SACK_PERMIT;
				else
					retval = -1;
				break;
			default:
				break;
			}
		}
		len -= ol;
		s += ol;
	}
	return retval;
}

int
fr_tcpinwindow(fr_info *fin, tcp_window *fdata, tcp_window *tdata, const uint8_t *th,
    uint32_t flags)
{
	const uint8_t tf = th[13];
	const uint32_t seq = be32dec(th + 4);
	uint32_t ack = be32dec(th + 8);
	uint32_t win = be16dec(th + 14);
	if ((tf & TH_SYN) == 0)
		win = fdata->tw_wscale >= 32 ? 0 : win << fdata->tw_wscale;
	const uint32_t size = (uint32_t)tcp_datalen(fin, th) + ((tf & TH_FIN) != 0) +
	    ((tf & TH_SYN) != 0);
	if (win == 0)
		win = 1;
	if ((tf & TH_SYN) == 0 && (fdata->tw_wflags & TW_WSCALE_FIRST) != 0) {
		fdata->tw_wflags &= ~TW_WSCALE_FIRST;
		fdata->tw_maxwin = win;
	}
	const uint32_t end = seq + size;
	if (fdata->tw_end == 0 &&
	    ((flags & SE_SYNFIRST) == 0 || (tf & (TH_SYN | TH_ACK)) == (TH_SYN | TH_ACK))) {
		fdata->tw_end = end - 1;
		fdata->tw_maxwin = 1;
		fdata->tw_maxend = end + win;
	}
	if ((tf & TH_ACK) == 0 || ((tf & (TH_ACK | TH_RST)) == (TH_ACK | TH_RST) && ack == 0))
		ack = tdata->tw_end;
	if ((flags & SE_STRICT) != 0 && seq != fdata->tw_end)
		return 0;
	const uint32_t maxwin = tdata->tw_maxwin;
	const int32_t ackskew = (int32_t)(tdata->tw_end - ack);
	const int64_t ackmax = fdata->tw_wscale >= 32 ? INT64_MAX :
	    (int64_t)66000 << fdata->tw_wscale;
	bool advance_only = false;
	if (seq_ge(fdata->tw_maxend, end) && seq_ge(seq, fdata->tw_end - maxwin) &&
	    ackskew >= -66000 && (int64_t)ackskew <= ackmax) {
		// in window
	} else {
		const bool inseq = ackskew == 0 && seq == fdata->tw_maxend;
		if (inseq && (fdata->tw_wflags & TW_SACK_PERMIT) != 0 &&
		    (tdata->tw_wflags & TW_SACK_PERMIT) != 0)
			advance_only = true;
		else if (seq == 0 && tf == (TH_RST | TH_ACK) && ackskew >= -1 && ackskew <= 1) {
			// a reset answering with sequence 0
		} else if ((flags & SE_SYNFIRST) != 0)
			return 0;
		else if ((fdata->tw_wflags & (TW_WSCALE_SEEN | TW_WSCALE_FIRST)) != 0)
			return 0;
		else if (inseq)
			advance_only = true;
		else if ((int32_t)(seq + 2 * maxwin - fdata->tw_end) < 0)
			return 0;
	}
	if (!advance_only && ackskew < 0)
		tdata->tw_end = ack;
	if (win > fdata->tw_maxwin)
		fdata->tw_maxwin = win;
	if ((int32_t)(end - fdata->tw_end) > 0)
		fdata->tw_end = end;
	if (seq_ge(ack + win, tdata->tw_maxend))
		tdata->tw_maxend = ack + win;
	return 1;
}

int
fr_tcp_age(fr_tqentry *tqe, fr_info *fin, fr_timeoutq *tqtab, uint32_t flags)
{
	const uint8_t *th = fin->fin_payload;
	const uint8_t tf = th[13];
	const int dlen = tcp_datalen(fin, th);
	const int rev = fin->fin_reverse != 0;
	int nstate = tqe->qe_state[rev];
	const int ostate = tqe->qe_state[1 - rev];
	bool move = true;
	if ((tf & TH_RST) != 0) {
		nstate = dlen > 0 || (tf & TH_PUSH) != 0 ? TS_CLOSE_WAIT : TS_CLOSED;
		if (ostate <= TS_ESTABLISHED)
			tqe->qe_state[1 - rev] = TS_CLOSE_WAIT;
	} else {
		const bool pureack = (tf & (TH_ACK | TH_FIN | TH_SYN | TH_RST)) == TH_ACK;
		const uint8_t core = tf & ~(TH_ECE | TH_CWR);
		switch (nstate) {
		case TS_LISTEN:
			if ((flags & SE_SYNFIRST) != 0) {
				if ((tf & (TH_SYN | TH_ACK)) == (TH_SYN | TH_ACK))
					nstate = TS_SYN_RECEIVED;
				else if ((tf & TH_SYN) != 0)
					nstate = TS_SYN_SENT;
				else
					return 0;
			} else if (pureack) {
				if (ostate == 0 || ostate == 2)
					nstate = TS_HALF_ESTAB;
				else if (ostate == 3 || ostate == 4)
					nstate = TS_ESTABLISHED;
				else
					return 0;
			} else if ((tf & (TH_SYN | TH_ACK)) == (TH_SYN | TH_ACK))
				nstate = TS_SYN_RECEIVED;
			else if ((tf & TH_SYN) != 0)
				nstate = TS_SYN_SENT;
			else
				return 0;
			break;
		case TS_SYN_SENT:
			if (core == TH_SYN)
				move = false;
			else if ((tf & (TH_ACK | TH_FIN | TH_SYN)) == TH_ACK)
				nstate = TS_ESTABLISHED;
			else if ((tf & TH_FIN) != 0)
				nstate = TS_FIN_WAIT_1;
			else if ((tf & (TH_SYN | TH_ACK)) == (TH_SYN | TH_ACK))
				nstate = TS_SYN_RECEIVED;
			else
				return 0;
			break;
		case TS_SYN_RECEIVED:
			if ((tf & (TH_ACK | TH_FIN | TH_SYN)) == TH_ACK)
				nstate = TS_ESTABLISHED;
			else if (core == (TH_SYN | TH_ACK))
				move = false;
			else if ((tf & TH_FIN) != 0)
				nstate = TS_FIN_WAIT_1;
			else
				return 0;
			break;
		case TS_HALF_ESTAB:
			if ((tf & TH_FIN) != 0)
				nstate = TS_FIN_WAIT_1;
			else if (!pureack)
				return 0;
			else if (ostate <= 2)
				nstate = TS_HALF_ESTAB;
			else if (ostate <= 4)
				nstate = TS_ESTABLISHED;
			else
				return 0;
			break;
		case TS_ESTABLISHED:
			if ((tf & TH_FIN) != 0)
				nstate = ostate == TS_FIN_WAIT_1 ? TS_CLOSING : TS_FIN_WAIT_1;
			else if ((tf & TH_ACK) != 0)
				nstate = ostate == TS_FIN_WAIT_1 ? TS_CLOSE_WAIT : TS_ESTABLISHED;
			break;
		case TS_CLOSE_WAIT:
			nstate = (tf & TH_FIN) != 0 ? TS_LAST_ACK : TS_CLOSE_WAIT;
			break;
		case TS_FIN_WAIT_1:
			if ((tf & TH_ACK) != 0 && ostate > TS_CLOSE_WAIT)
				nstate = TS_TIME_WAIT;
			break;
		case TS_CLOSING:
			move = false;
			break;
		case TS_LAST_ACK:
			if ((tf & TH_ACK) == 0)
				return 0;
			if (dlen > 0 || (tf & TH_PUSH) != 0)
				nstate = TS_LAST_ACK;
			else
				move = false;
			break;
		case TS_FIN_WAIT_2:
			return 0;
		case TS_TIME_WAIT:
			nstate = ostate == TS_LAST_ACK ? TS_CLOSED : TS_TIME_WAIT;
			break;
		case TS_CLOSED:
			move = false;
			break;
		default:
			printf("tcp %lx flags %x si %lx nstate %d ostate %d\n", (u_long)(uintptr_t)th,
			    tf, (u_long)(uintptr_t)tqe, nstate, ostate);
			return 0;
		}
	}
	if (move) {
		tqe->qe_state[rev] = nstate;
		if ((tqe->qe_flags & TQE_RULEBASED) == 0 && tqe->qe_queue != nullptr)
			fr_movequeue(tqe, tqe->qe_queue, &tqtab[nstate]);
	}
	return 1;
}

namespace {

// Which side's new sequence numbers an inbound segment acknowledges, or -1.
int
isn_delta_in(const fr_info *fin, const ipstate *is)
{
	if (fin->fin_dir != 0 || (is->se_action & FRF_NEWISN) == 0)
		return -1;
	const int side = fin->fin_reverse != 0;
	if (side == 1 && (is->se_flags & SE_ISN_FWD) != 0)
		return 0;
	if (side == 0 && (is->se_flags & SE_ISN_REV) != 0)
		return 1;
	return -1;
}

}  // namespace

// A matched TCP segment: the window it must lie in, then the state step.
int
fr_tcpstate(fr_info *fin, const uint8_t *th, ipstate *is)
{
	int source = fin->fin_reverse > 1 ? 0 : 1 - fin->fin_reverse;
	if ((is->se_flags & SE_SYNFIRST) != 0 && source == 1 && htons(fin->fin_data[0]) != is->se_sport)
		source = 0;
	const uint8_t tf = th[13];
	if ((tf & (TH_SYN | TH_ACK)) == TH_SYN && is->se_tqe.qe_state[0] > TS_ESTABLISHED &&
	    is->se_tqe.qe_state[1] > TS_ESTABLISHED) {
		is->se_tqe.qe_state[1 - source] = TS_CLOSED;
		if (is->se_tqe.qe_queue != nullptr)
			fr_movequeue(&is->se_tqe, is->se_tqe.qe_queue, &ips_deletetq);
		return 0;
	}
	// With a new initial sequence number the windows are the inside
	// host's: an inbound acknowledgement is judged as it will arrive there.
	uint8_t inside[20];
	const int delta = isn_delta_in(fin, is);
	if (delta >= 0) {
		memcpy(inside, th, sizeof(inside));
		be32enc(inside + 8, be32dec(th + 8) - is->se_seqdelta[delta]);
		th = inside;
	}
	tcp_window *from = &is->se_tcpwin[1 - source], *to = &is->se_tcpwin[source];
	if (fr_tcpinwindow(fin, from, to, th, is->se_flags) == 0) {
		fin->fin_sum.ps_flags |= FIF_OOW;
		return 0;
	}
	if (fr_tcp_age(&is->se_tqe, fin, ips_tqtqb, is->se_flags) == 0)
		return 0;
	const uint8_t core = tf & ~(TH_FIN | TH_ECE | TH_CWR);
	const uint32_t seq = be32dec(th + 4), ack = be32dec(th + 8);
	if (core == (TH_SYN | TH_ACK) || core == TH_SYN) {
		if (core == (TH_SYN | TH_ACK)) {
			is->se_isn[source] = ack;
			is->se_isn[1 - source] = seq + 1;
		} else
			is->se_isn[source] = seq + 1;
		if (tcp_hlen(th) > 20 && fr_tcpoptions(fin, th, from) == -1)
			fin->fin_sum.ps_flags |= FIF_BAD;
		if (fin->fin_dir != 0 && (is->se_action & FRF_NEWISN) != 0)
			fr_checknewisn(fin, is);
	}
	return 1;
}

void
fr_checknewisn(fr_info *fin, ipstate *is)
{
	const int side = fin->fin_reverse != 0;
	const uint32_t bit = side == 0 ? SE_ISN_FWD : SE_ISN_REV;
	if ((is->se_flags & bit) != 0)
		return;
	const uint32_t old = be32dec(fin->fin_payload + 4);
	const uint32_t nw = fr_newisn(fin);
	is->se_seqdelta[side] = nw - old;
	const uint32_t fo = fold2(old), fn = fold2(nw);
	uint32_t d = fn - fo;
	if (fo > fn)
		d--;
	is->se_sumdelta[side] = (uint16_t)fold2(d & 0xffffffff);
	is->se_flags |= bit;
}

void
fr_fixoutisn(fr_info *fin, ipstate *is)
{
	const int side = fin->fin_reverse != 0;
	if ((side == 0 && (is->se_flags & SE_ISN_FWD) == 0) ||
	    (side == 1 && (is->se_flags & SE_ISN_REV) == 0))
		return;
	uint8_t *th = fin->fin_payload;
	be32enc(th + 4, be32dec(th + 4) + is->se_seqdelta[side]);
	fix_outcksum(fin, (uint16_t *)(th + 16), is->se_sumdelta[side]);
}

void
fr_fixinisn(fr_info *fin, ipstate *is)
{
	const int from = isn_delta_in(fin, is);
	if (from < 0)
		return;
	uint8_t *th = fin->fin_payload;
	be32enc(th + 8, be32dec(th + 8) - is->se_seqdelta[from]);
	fix_incksum(fin, (uint16_t *)(th + 16), is->se_sumdelta[from]);
}
