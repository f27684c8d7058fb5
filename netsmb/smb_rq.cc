// Requests and transactions: building the messages, handing them to the
// circuit's I/O thread and reading the replies.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/pool.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "sys/syslog.h"
#include "sys/timevar.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "netsmb/mchain.h"
#include "netsmb/smb.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_iod.h"
#include "netsmb/smb_rq.h"
#include "netsmb/smb_subr.h"
#include "netsmb/smb_tran.h"

namespace {

// Builds SMB requests in mbuf chains, passes them to the circuit's I/O thread and parses what
// comes back. A plain request is allocated, filled between the wstart/wend and bstart/bend pairs,
// then run by smb_rq_simple, which enqueues it and waits for the reply. A transaction splits its
// parameters and data over a primary and, if needed, secondary messages that reuse one request
// record, and joins the pieces of the reply. Both retry up to three times when the connection was
// lost and the restart flag allows it. The two pools must be set up before anything is allocated.
struct pool smb_rq_pool, smb_t2_pool;

constexpr int ALIGN4(int x)
{
	// Rounds up to a multiple of 4: 61 becomes 64, and 64 stays 64.
	return (x + 3) & ~3;
}

int
smb_rq_init(struct smb_rq *rqp, struct smb_connobj *layer, uint8_t cmd, struct smb_cred *scred)
{
	// The lock and condition variable come first, because smb_rq_alloc answers an error from here
	// with smb_rq_done, which destroys both.
	mutex_init(&rqp->sr_slock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&rqp->sr_cv, "smbwrq");
	int error = smb_rq_getenv(layer, &rqp->sr_vc, &rqp->sr_share);
	if (error)
		return error;
	error = smb_vc_access(rqp->sr_vc, scred, SMBM_EXEC);
	if (error)
		return error;
	if (rqp->sr_share != nullptr) {
		error = smb_share_access(rqp->sr_share, scred, SMBM_EXEC);
		if (error)
			return error;
	}
	rqp->sr_cred = scred;
	rqp->sr_mid = smb_vc_nextmid(rqp->sr_vc);
	struct timespec ts;
	// Preset to zero, so a transport that reports no timeout leaves sr_timo at 0 and no timer is
	// started. Only whole seconds are used.
	ts.tv_sec = 0;
	ts.tv_nsec = 0;
	SMB_TRAN_GETPARAM(rqp->sr_vc, SMBTP_TIMEOUT, &ts);
	rqp->sr_timo = (int)ts.tv_sec * hz;
	return smb_rq_new(rqp, cmd);
}

// The bytes of a chain after the first off bytes, as a chain of exactly
// count bytes; the chain keeps the first off bytes.
int
smb_t2_placedata(struct mbuf *mtop, int offset, int count, struct mdchain *mdp)
{
	const int total = m_length(mtop);
	// Written as a subtraction so that the sum cannot overflow. With a total of 100, offset 60 and
	// count 40 pass; count 41 is refused.
	if (offset < 0 || count < 0 || offset > total || count > total - offset)
		return EBADRPC;
	struct mbuf *m0 = m_split(mtop, offset, M_WAIT);
	if (m0 == nullptr)
		return EBADRPC;
	int len = 0;
	struct mbuf *m = m0;
	for (;; m = m->m_next) {
		if (len + m->m_len >= count || m->m_next == nullptr)
			break;
		len += m->m_len;
	}
	// Cuts the last mbuf that is needed. For 100 bytes in mbufs of 80 and 56, the loop stops at
	// the second with len 80, which is trimmed to 20; anything behind it is freed.
	m->m_len = count - len;
	if (m->m_next != nullptr) {
		m_freem(m->m_next);
		m->m_next = nullptr;
	}
	if (mdp->md_top == nullptr) {
		md_initm(mdp, m0);
	} else {
		// Later pieces go to the end of the chain, so they must arrive in order; smb_t2_reply
		// checks the displacements for that.
		struct mbuf *t = mdp->md_top;
		while (t->m_next != nullptr)
			t = t->m_next;
		t->m_next = m0;
	}
	return 0;
}

int
smb_t2_reply(struct smb_t2rq *t2p)
{
	struct smb_rq *rqp = t2p->t2_rq;
	int error = smb_rq_reply(rqp);
	if (error)
		return error;
	if ((t2p->t2_flags & SMBT2_ALLSENT) == 0) {
		// The server's interim answer to the primary request.
		mutex_enter(&rqp->sr_slock);
		md_next_record(&rqp->sr_rp);
		mutex_exit(&rqp->sr_slock);
		return 0;
	}
	// Start at the largest value and only shrink: if one reply announces 100 bytes and a later one
	// 80, the transfer is complete at 80.
	uint16_t totpcount = 0xffff, totdcount = 0xffff;
	int totpgot = 0, totdgot = 0;
	for (;;) {
		struct mdchain *mdp = &rqp->sr_rp;
		uint8_t wc;
		uint16_t tmp, pcount, poff, pdisp, dcount, doff, ddisp;
		error = md_get_uint8(mdp, &wc);
		if (error)
			break;
		// Ten words are the fixed part read below: nine 16-bit fields plus the setup count and its
		// padding byte.
		if (wc < 10) {
			error = ENOENT;
			break;
		}
		if ((error = md_get_uint16le(mdp, &tmp)) != 0)
			break;
		if (totpcount > tmp)
			totpcount = tmp;
		if ((error = md_get_uint16le(mdp, &tmp)) != 0)
			break;
		if (totdcount > tmp)
			totdcount = tmp;
		if ((error = md_get_uint16le(mdp, &tmp)) != 0 ||
		    (error = md_get_uint16le(mdp, &pcount)) != 0 ||
		    (error = md_get_uint16le(mdp, &poff)) != 0 ||
		    (error = md_get_uint16le(mdp, &pdisp)) != 0)
			break;
		// A piece must start where the previous one ended: after 40 bytes of parameters the next
		// displacement has to be 40. An empty piece may carry any value.
		if (pcount != 0 && pdisp != totpgot) {
			log(LOG_ERR, "Can't handle misordered parameters %d:%d\n", pdisp, totpgot);
			error = EINVAL;
			break;
		}
		if ((error = md_get_uint16le(mdp, &dcount)) != 0 ||
		    (error = md_get_uint16le(mdp, &doff)) != 0 ||
		    (error = md_get_uint16le(mdp, &ddisp)) != 0)
			break;
		if (dcount != 0 && ddisp != totdgot) {
			log(LOG_ERR, "Can't handle misordered data\n");
			error = EINVAL;
			break;
		}
		uint8_t scount;
		if ((error = md_get_uint8(mdp, &scount)) != 0 ||
		    (error = md_get_uint8(mdp, nullptr)) != 0)
			break;
		if ((error = md_get_mem(mdp, nullptr, (size_t)scount * 2, MB_COPY_SYSTEM)) != 0)
			break;
		// The byte count is read past and not used; the blocks are found by their offsets, which
		// count from the start of the SMB header.
		if ((error = md_get_uint16le(mdp, &tmp)) != 0)
			break;
		// Data is taken before parameters because smb_t2_placedata cuts off the tail of the
		// record. Cutting at the parameters first would take the data behind them along.
		if (dcount != 0) {
			error = smb_t2_placedata(mdp->md_top, doff, dcount, &t2p->t2_rdata);
			if (error)
				break;
		}
		if (pcount != 0) {
			error = smb_t2_placedata(mdp->md_top, poff, pcount, &t2p->t2_rparam);
			if (error)
				break;
		}
		totpgot += pcount;
		totdgot += dcount;
		if (totpgot >= totpcount && totdgot >= totdcount) {
			t2p->t2_flags |= SMBT2_ALLRECV;
			break;
		}
		// The finished record is dropped before waiting, so that smb_rq_reply parses the header of
		// the next one.
		mutex_enter(&rqp->sr_slock);
		md_next_record(&rqp->sr_rp);
		mutex_exit(&rqp->sr_slock);
		error = smb_rq_reply(rqp);
		if (error)
			break;
	}
	return error;
}

// Where the next blocks go in a message of length len, with T the largest
// message: parameters first, data only once all parameters fit.
void
smb_t2_place(int len, int txmax, int leftpcount, int leftdcount, int *txpcount, int *poff,
    int *txdcount, int *doff)
{
	// With len 64, txmax 100 and 50 bytes of parameters, 36 go now at offset 64 and no data. With
	// txmax 200, 10 bytes of parameters and 500 of data, the parameters go at 64 and 124 bytes of
	// data at 76.
	if (len + leftpcount > txmax) {
		*txpcount = MIN(leftpcount, txmax - len);
		*poff = len;
		*txdcount = 0;
		*doff = 0;
	} else {
		*txpcount = leftpcount;
		*poff = *txpcount != 0 ? len : 0;
		len = ALIGN4(len + *txpcount);
		*txdcount = MIN(leftdcount, txmax - len);
		// Rounding up can step past the limit: len 64, 35 parameter bytes and txmax 99 give 100,
		// leaving -1.
		if (*txdcount < 0)
			*txdcount = 0;
		*doff = *txdcount != 0 ? len : 0;
	}
}

int
smb_t2_putblocks(struct mbchain *mbp, struct mdchain *mbparam, int txpcount,
    struct mdchain *mbdata, int txdcount)
{
	struct mbuf *m;
	int error;
	int len = mb_fixhdr(mbp);
	if (txpcount != 0) {
		// The padding must land the block on the offset that smb_t2_place worked out and that is
		// already written in the message, so both round in the same way.
		mb_put_mem(mbp, nullptr, (size_t)(ALIGN4(len) - len), MB_COPY_ZERO);
		error = md_get_mbuf(mbparam, txpcount, &m);
		if (error)
			return error;
		mb_put_mbuf(mbp, m);
	}
	len = mb_fixhdr(mbp);
	if (txdcount != 0) {
		mb_put_mem(mbp, nullptr, (size_t)(ALIGN4(len) - len), MB_COPY_ZERO);
		error = md_get_mbuf(mbdata, txdcount, &m);
		if (error)
			return error;
		mb_put_mbuf(mbp, m);
	}
	return 0;
}

int
smb_t2_request_int(struct smb_t2rq *t2p)
{
	struct smb_vc *vcp = t2p->t2_vc;
	struct smb_cred *scred = t2p->t2_cred;
	const int totpcount = t2p->t2_tparam.mb_top != nullptr ? m_length(t2p->t2_tparam.mb_top) : 0;
	const int totdcount = t2p->t2_tdata.mb_top != nullptr ? m_length(t2p->t2_tdata.mb_top) : 0;
	// The totals travel in 16-bit fields.
	if (totpcount > 0xffff || totdcount > 0xffff)
		return EINVAL;
	const int txmax = vcp->vc_txmax;
	// Private cursors: the builders keep their chains.
	struct mdchain mbparam, mbdata;
	memset(&mbparam, 0, sizeof(mbparam));
	memset(&mbdata, 0, sizeof(mbdata));
	if (totpcount != 0) {
		mbparam.md_top = mbparam.md_cur = t2p->t2_tparam.mb_top;
		mbparam.md_pos = mtod(mbparam.md_top, uint8_t *);
	}
	if (totdcount != 0) {
		mbdata.md_top = mbdata.md_cur = t2p->t2_tdata.mb_top;
		mbdata.md_pos = mtod(mbdata.md_top, uint8_t *);
	}
	struct smb_rq *rqp;
	// A transaction with a name goes out as TRANSACTION, one without as TRANSACTION2; the
	// secondary messages follow the same choice.
	int error = smb_rq_alloc(t2p->t2_source,
	    t2p->t_name != nullptr ? SMB_COM_TRANSACTION : SMB_COM_TRANSACTION2, scred, &rqp);
	if (error)
		return error;
	// Set before the request is queued: it lets the I/O thread append further replies and makes
	// smb_iod_waitrq leave the request on the list.
	rqp->sr_flags |= SMBR_MULTIPACKET;
	t2p->t2_rq = rqp;
	struct mbchain *mbp = &rqp->sr_rq;
	smb_rq_wstart(rqp);
	mb_put_uint16le(mbp, (uint16_t)totpcount);
	mb_put_uint16le(mbp, (uint16_t)totdcount);
	mb_put_uint16le(mbp, t2p->t2_maxpcount);
	mb_put_uint16le(mbp, t2p->t2_maxdcount);
	mb_put_uint8(mbp, t2p->t2_maxscount);
	mb_put_uint8(mbp, 0);
	mb_put_uint16le(mbp, 0);	// flags
	mb_put_uint32le(mbp, 0);	// timeout
	mb_put_uint16le(mbp, 0);	// reserved
	const int namelen = t2p->t_name != nullptr ? (int)strlen(t2p->t_name) : 0;
	int len = mb_fixhdr(mbp);
	// Adds what is still to be written before the blocks: five words, the setup words, the byte
	// count, the name and a zero byte. Without a name and with one setup word, 51 + 10 + 2 + 2 + 1
	// = 66, rounded to 68.
	len = ALIGN4(len + 5 * 2 + t2p->t2_setupcount * 2 + 2 + namelen + 1);
	int leftpcount = totpcount, leftdcount = totdcount;
	int txpcount, poff, txdcount, doff;
	smb_t2_place(len, txmax, leftpcount, leftdcount, &txpcount, &poff, &txdcount, &doff);
	leftpcount -= txpcount;
	leftdcount -= txdcount;
	mb_put_uint16le(mbp, (uint16_t)txpcount);
	mb_put_uint16le(mbp, (uint16_t)poff);
	mb_put_uint16le(mbp, (uint16_t)txdcount);
	mb_put_uint16le(mbp, (uint16_t)doff);
	mb_put_uint8(mbp, (uint8_t)t2p->t2_setupcount);
	mb_put_uint8(mbp, 0);
	for (int i = 0; i < t2p->t2_setupcount; i++)
		mb_put_uint16le(mbp, t2p->t2_setupdata[i]);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	if (namelen != 0)
		mb_put_mem(mbp, t2p->t_name, (size_t)namelen, MB_COPY_SYSTEM);
	mb_put_uint8(mbp, 0);
	error = smb_t2_putblocks(mbp, &mbparam, txpcount, &mbdata, txdcount);
	if (error)
		goto freerq;
	smb_rq_bend(rqp);
	error = smb_rq_enqueue(rqp);
	if (error)
		goto freerq;
	if (leftpcount == 0 && leftdcount == 0)
		t2p->t2_flags |= SMBT2_ALLSENT;
	// With blocks left over, this call just consumes the server's interim answer; otherwise it
	// collects the whole reply.
	error = smb_t2_reply(t2p);
	if (error)
		goto bad;
	while (leftpcount != 0 || leftdcount != 0) {
		// Rebuilds the message in the same record, which keeps sr_mid, so the secondaries belong
		// to the same exchange as the primary.
		error = smb_rq_new(rqp, t2p->t_name != nullptr ? SMB_COM_TRANSACTION_SECONDARY :
		    SMB_COM_TRANSACTION2_SECONDARY);
		if (error)
			goto bad;
		mbp = &rqp->sr_rq;
		smb_rq_wstart(rqp);
		mb_put_uint16le(mbp, (uint16_t)totpcount);
		mb_put_uint16le(mbp, (uint16_t)totdcount);
		// The blocks start after six words, the file id of TRANSACTION2,
		// the byte count and the zero byte, rounded up to 4: where the
		// padding below puts them.
		len = mb_fixhdr(mbp);
		// After a 32-byte header, the word count and two totals, len is 37. For TRANSACTION2 that
		// gives 37 + 12 + 2 + 2 + 1 = 54, so the blocks start at 56.
		len = ALIGN4(len + 6 * 2 + (t2p->t_name == nullptr ? 2 : 0) + 2 + 1);
		smb_t2_place(len, txmax, leftpcount, leftdcount, &txpcount, &poff, &txdcount,
		    &doff);
		mb_put_uint16le(mbp, (uint16_t)txpcount);
		mb_put_uint16le(mbp, (uint16_t)poff);
		// The displacement is what earlier messages carried: with 500 bytes in total and 200 left
		// it is 300. The remainders are therefore reduced only after both displacements are
		// written.
		mb_put_uint16le(mbp, (uint16_t)(totpcount - leftpcount));
		mb_put_uint16le(mbp, (uint16_t)txdcount);
		mb_put_uint16le(mbp, (uint16_t)doff);
		mb_put_uint16le(mbp, (uint16_t)(totdcount - leftdcount));
		leftpcount -= txpcount;
		leftdcount -= txdcount;
		if (t2p->t_name == nullptr)
			mb_put_uint16le(mbp, t2p->t2_fid);
		smb_rq_wend(rqp);
		smb_rq_bstart(rqp);
		mb_put_uint8(mbp, 0);
		error = smb_t2_putblocks(mbp, &mbparam, txpcount, &mbdata, txdcount);
		if (error)
			goto bad;
		smb_rq_bend(rqp);
		// Set only when the message is complete, since the I/O thread may send it from now on. The
		// request is still on the list, so an event that merely starts a send pass is enough.
		rqp->sr_state = SMBRQ_NOTSENT;
		error = smb_iod_request(vcp->vc_iod, SMBIOD_EV_NEWRQ, nullptr);
		// The next secondary rebuilds this record: this one must have
		// gone out first, or it would be lost.
		if (error == 0 && (leftpcount != 0 || leftdcount != 0))
			error = smb_iod_waitsent(rqp);
		if (error)
			goto bad;
	}
	t2p->t2_flags |= SMBT2_ALLSENT;
	if ((t2p->t2_flags & SMBT2_ALLRECV) == 0) {
		error = smb_t2_reply(t2p);
		if (error)
			goto bad;
	}
	for (int i = 0; i < 2; i++) {
		struct mdchain *mdp = i == 0 ? &t2p->t2_rparam : &t2p->t2_rdata;
		if (mdp->md_top == nullptr)
			continue;
		int n = 0;
		// The joined chain's header length still describes just the first piece, so it is
		// recomputed, and the cursor goes back to the start for the caller.
		for (struct mbuf *m = mdp->md_top; m != nullptr; m = m->m_next)
			n += m->m_len;
		if (mdp->md_top->m_flags & M_PKTHDR)
			mdp->md_top->m_pkthdr.len = n;
		md_initm(mdp, mdp->md_top);
	}
bad:
	// Success passes here too. The request must leave the I/O thread's list before smb_rq_done
	// returns its memory to the pool; failures before or during queueing skip this step.
	smb_iod_removerq(rqp);
freerq:
	// Copied now because the request is gone after smb_rq_done, and smb_t2_request decides on a
	// retry from the transaction's flags.
	if (rqp->sr_flags & SMBR_RESTART)
		t2p->t2_flags |= SMBT2_RESTART;
	smb_rq_done(rqp);
	t2p->t2_rq = nullptr;
	return error;
}

} // namespace

int
smb_rqpool_init(void)
{
	pool_init(&smb_rq_pool, sizeof(struct smb_rq), 0, 0, 0, "smbrqpl",
	    &pool_allocator_nointr, IPL_NONE);
	pool_init(&smb_t2_pool, sizeof(struct smb_t2rq), 0, 0, 0, "smbt2pl",
	    &pool_allocator_nointr, IPL_NONE);
	return 0;
}

void
smb_rqpool_fini(void)
{
	pool_destroy(&smb_rq_pool);
	pool_destroy(&smb_t2_pool);
}

int
smb_rq_alloc(struct smb_connobj *layer, uint8_t cmd, struct smb_cred *scred,
    struct smb_rq **rqpp)
{
	struct smb_rq *rqp = (struct smb_rq *)pool_get(&smb_rq_pool, PR_WAITOK);
	// Zeroing and the callout come before smb_rq_init, since its failure leads straight to
	// smb_rq_done, which tears everything down.
	memset(rqp, 0, sizeof(*rqp));
	rqp->sr_flags |= SMBR_ALLOCED;
	callout_init(&rqp->sr_timo_ch, 0);
	int error = smb_rq_init(rqp, layer, cmd, scred);
	if (error) {
		smb_rq_done(rqp);
		return error;
	}
	*rqpp = rqp;
	return 0;
}

void
smb_rq_done(struct smb_rq *rqp)
{
	mb_done(&rqp->sr_rq);
	md_done(&rqp->sr_rp);
	mutex_destroy(&rqp->sr_slock);
	cv_destroy(&rqp->sr_cv);
	// A request without this flag keeps its memory, which belongs to whoever provided it.
	if (rqp->sr_flags & SMBR_ALLOCED) {
		callout_destroy(&rqp->sr_timo_ch);
		pool_put(&smb_rq_pool, rqp);
	}
}

int
smb_rq_new(struct smb_rq *rqp, uint8_t cmd)
{
	struct smb_vc *vcp = rqp->sr_vc;
	struct mbchain *mbp = &rqp->sr_rq;
	// With the counter at zero, the next send fills in the tree and user ids of the new header.
	rqp->sr_sendcnt = 0;
	mb_done(mbp);
	md_done(&rqp->sr_rp);
	int error = mb_init(mbp);
	if (error)
		return error;
	mb_put_mem(mbp, SMB_SIGNATURE, SMB_SIGLEN, MB_COPY_SYSTEM);
	mb_put_uint8(mbp, cmd);
	mb_put_uint32le(mbp, 0);
	mb_put_uint8(mbp, vcp->vc_hflags);
	mb_put_uint16le(mbp, vcp->vc_hflags2);
	mb_put_mem(mbp, nullptr, 12, MB_COPY_ZERO);
	// Two bytes are kept open and their address remembered; smb_iod_sendrq writes the ids through
	// these pointers.
	rqp->sr_rqtid = (uint8_t *)mb_reserve(mbp, 2);
	mb_put_uint16le(mbp, 1);	// process id
	rqp->sr_rquid = (uint8_t *)mb_reserve(mbp, 2);
	mb_put_uint16le(mbp, rqp->sr_mid);
	rqp->sr_cmd = cmd;
	return 0;
}

void
smb_rq_wstart(struct smb_rq *rqp)
{
	rqp->sr_wcount = (uint8_t *)mb_reserve(&rqp->sr_rq, 1);
	// Counting restarts behind the reserved byte, so smb_rq_wend sees just the parameter words: 30
	// bytes are stored as 15.
	rqp->sr_rq.mb_count = 0;
}

void
smb_rq_wend(struct smb_rq *rqp)
{
	if (rqp->sr_wcount == nullptr)
		panic("smb_rq_wend: no wcount");
	const int wcount = rqp->sr_rq.mb_count;
	if (wcount & 1)
		panic("smb_rq_wend: odd word count");
	*rqp->sr_wcount = (uint8_t)(wcount / 2);
}

void
smb_rq_bstart(struct smb_rq *rqp)
{
	rqp->sr_bcount = (uint8_t *)mb_reserve(&rqp->sr_rq, 2);
	rqp->sr_rq.mb_count = 0;
}

void
smb_rq_bend(struct smb_rq *rqp)
{
	if (rqp->sr_bcount == nullptr)
		panic("smb_rq_bend: no bcount");
	const int bcnt = rqp->sr_rq.mb_count;
	// The count field is 16 bits wide, so a longer block is a caller's mistake and stops the
	// system rather than being cut short.
	if (bcnt > 0xffff)
		panic("smb_rq_bend: byte count too large (%d)", bcnt);
	le16enc(rqp->sr_bcount, (uint16_t)bcnt);
}

int
smb_rq_getrequest(struct smb_rq *rqp, struct mbchain **mbpp)
{
	*mbpp = &rqp->sr_rq;
	return 0;
}

int
smb_rq_getreply(struct smb_rq *rqp, struct mdchain **mdpp)
{
	*mdpp = &rqp->sr_rp;
	return 0;
}

int
smb_rq_intr(struct smb_rq *rqp)
{
	if (rqp->sr_flags & SMBR_INTR)
		return EINTR;
	return smb_proc_intr(rqp->sr_cred != nullptr ? rqp->sr_cred->scr_l : nullptr);
}

void
smb_rq_setcallback(struct smb_rq *rqp, void (*cb)(void *), void *arg)
{
	mutex_enter(&rqp->sr_slock);
	rqp->sr_recvcallback = cb;
	rqp->sr_recvarg = arg;
	mutex_exit(&rqp->sr_slock);
}

int
smb_rq_getenv(struct smb_connobj *layer, struct smb_vc **vcpp, struct smb_share **sspp)
{
	struct smb_vc *vcp = nullptr;
	struct smb_share *ssp = nullptr;
	int error = 0;
	switch (layer->co_level) {
	case 1:
		vcp = CPTOVC(layer);
		if (layer->co_parent == nullptr) {
			log(LOG_ERR, "zombie VC %s\n", vcp->vc_srvname);
			error = EINVAL;
		}
		break;
	case 2:
		ssp = CPTOSS(layer);
		if (layer->co_parent == nullptr) {
			log(LOG_ERR, "zombie share %s\n", ssp->ss_name);
			error = EINVAL;
			break;
		}
		// A share finds its circuit through its parent. The outputs are written even on an error,
		// so callers must look at the return value before using them.
		error = smb_rq_getenv(layer->co_parent, &vcp, nullptr);
		break;
	default:
		log(LOG_ERR, "invalid layer %d passed\n", layer->co_level);
		error = EINVAL;
		break;
	}
	if (vcpp != nullptr)
		*vcpp = vcp;
	if (sspp != nullptr)
		*sspp = ssp;
	return error;
}

int
smb_rq_enqueue(struct smb_rq *rqp)
{
	struct smb_share *ssp = rqp->sr_share;
	struct smb_vc *vcp = rqp->sr_vc;
	// The I/O thread's own requests skip the share checks: waiting for a tree connect here would
	// make it wait for itself.
	if (ssp == nullptr || rqp->sr_cred == &vcp->vc_iod->iod_scred)
		return smb_iod_addrq(rqp);
	for (;;) {
		mutex_enter(&ssp->ss_stlock);
		if (ssp->obj.co_flags & SMBS_RECONNECTING) {
			int error = mtsleep(&ssp->ss_vcgenid, PCATCH, "smbtrcn", hz, &ssp->ss_stlock);
			mutex_exit(&ssp->ss_stlock);
			// A timeout just repeats the test; a signal ends the wait with its error.
			if (error && error != EWOULDBLOCK)
				return error;
			continue;
		}
		if (!smb_share_valid(ssp) && (ssp->obj.co_flags & SMBS_CONNECTED) != 0) {
			// The lock has to go before the synchronous event, because the I/O thread takes
			// ss_stlock while it connects the tree.
			mutex_exit(&ssp->ss_stlock);
			int error = smb_iod_request(vcp->vc_iod,
			    SMBIOD_EV_TREECONNECT | SMBIOD_EV_SYNC, ssp);
			if (error)
				return error;
		} else {
			mutex_exit(&ssp->ss_stlock);
		}
		int error = smb_iod_addrq(rqp);
		// EXDEV means the circuit was just reconnected, so the share is checked again before the
		// request is queued.
		if (error != EXDEV)
			return error;
	}
}

int
smb_rq_reply(struct smb_rq *rqp)
{
	struct mdchain *mdp = &rqp->sr_rp;
	int error = smb_iod_waitrq(rqp);
	if (error)
		return error;
	uint32_t tdw;
	uint8_t tb, errclass = 0;
	uint16_t serror = 0, tw;
	// The signature's value was already compared on receipt; here the cursor just moves past it.
	if (md_get_uint32(mdp, &tdw) != 0)
		return EBADRPC;
	if ((error = md_get_uint8(mdp, &tb)) != 0)
		return error;
	int rperror = 0;
	if (rqp->sr_vc->vc_hflags2 & SMB_FLAGS2_ERR_STATUS) {
		if ((error = md_get_uint32le(mdp, &tdw)) != 0)
			return error;
	} else {
		if ((error = md_get_uint8(mdp, &errclass)) != 0 ||
		    (error = md_get_uint8(mdp, &tb)) != 0 ||
		    (error = md_get_uint16le(mdp, &serror)) != 0)
			return error;
		rperror = smb_maperror(errclass, serror);
	}
	if ((error = md_get_uint8(mdp, &tb)) != 0 || (error = md_get_uint16le(mdp, &tw)) != 0 ||
	    (error = md_get_mem(mdp, nullptr, 12, MB_COPY_SYSTEM)) != 0 ||
	    (error = md_get_uint16le(mdp, &rqp->sr_rptid)) != 0 ||
	    (error = md_get_uint16le(mdp, &rqp->sr_rppid)) != 0 ||
	    (error = md_get_uint16le(mdp, &rqp->sr_rpuid)) != 0 ||
	    (error = md_get_uint16le(mdp, &rqp->sr_rpmid)) != 0)
		return error;
	// Returned last, so that even with an error mapped from the server's reply the ids are stored
	// and the cursor stands behind the header.
	return rperror;
}

int
smb_rq_simple(struct smb_rq *rqp)
{
	int error = 0;
	for (int i = 0; i < 3; i++) {
		rqp->sr_flags &= ~SMBR_RESTART;
		rqp->sr_state = SMBRQ_NOTSENT;
		error = smb_rq_enqueue(rqp);
		if (error)
			return error;
		error = smb_rq_reply(rqp);
		if (error == 0)
			break;
		// Tries again only if the restart flag is set and SMBR_NORESTART is not; a failure to
		// enqueue has already returned above.
		if ((rqp->sr_flags & (SMBR_RESTART | SMBR_NORESTART)) != SMBR_RESTART)
			break;
	}
	return error;
}

int
smb_t2_alloc(struct smb_connobj *layer, uint16_t setup, struct smb_cred *scred,
    struct smb_t2rq **t2pp)
{
	struct smb_t2rq *t2p = (struct smb_t2rq *)pool_get(&smb_t2_pool, PR_WAITOK);
	memset(t2p, 0, sizeof(*t2p));
	t2p->t2_source = layer;
	t2p->t2_setupcount = 1;
	// Points into the record itself for the usual single setup word, so the structure must not be
	// copied by value.
	t2p->t2_setupdata = &t2p->t2_setup;
	t2p->t2_setup = setup;
	t2p->t2_fid = 0xffff;
	t2p->t2_cred = scred;
	int error = smb_rq_getenv(layer, &t2p->t2_vc, nullptr);
	// Set before the error check, so that smb_t2_done gives the record back to the pool on failure
	// too.
	t2p->t2_flags |= SMBT2_ALLOCED;
	if (error) {
		smb_t2_done(t2p);
		return error;
	}
	*t2pp = t2p;
	return 0;
}

void
smb_t2_done(struct smb_t2rq *t2p)
{
	mb_done(&t2p->t2_tparam);
	mb_done(&t2p->t2_tdata);
	md_done(&t2p->t2_rparam);
	md_done(&t2p->t2_rdata);
	if (t2p->t2_flags & SMBT2_ALLOCED)
		pool_put(&smb_t2_pool, t2p);
}

int
smb_t2_request(struct smb_t2rq *t2p)
{
	int error = EINVAL;
	for (int i = 0; i < 3; i++) {
		t2p->t2_flags &= ~SMBT2_RESTART;
		error = smb_t2_request_int(t2p);
		if (error == 0)
			break;
		// Pieces of a failed reply are dropped first, because the next attempt would otherwise
		// append to them.
		md_done(&t2p->t2_rparam);
		md_done(&t2p->t2_rdata);
		if ((t2p->t2_flags & (SMBT2_RESTART | SMBT2_NORESTART)) != SMBT2_RESTART)
			break;
	}
	return error;
}
