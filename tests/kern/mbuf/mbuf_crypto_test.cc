// The software crypto driver over mbuf chains: an HMAC whose data cross
// mbufs, and compression that trims the chain to its result.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "opencrypto/cryptosoft.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/opencrypto/oc_util.h"

// Sends two requests through the crypto framework with mbuf chains as their buffers and checks the
// bytes and lengths left in the chains. piece builds a chain, the test sets the packet length, and
// mbuf_req wraps the chain in a request whose single descriptor the test fills before dispatch.
// Results are read straight after crypto_dispatch returns, so the callback has nothing to do.
int physmem = 16384;
int nkmempages = 16384;
int sb_max = 262144;

namespace {

int
noop_cb(struct cryptop *)
{
	return 0;
}

// The input length is summed from the chain, so every piece must be linked first.
struct cryptop *
mbuf_req(crypto_session_id sid, struct mbuf *m)
{
	struct cryptop *crp = crypto_getreq(1);
	crp->crp_sid = sid;
	crp->crp_flags = CRYPTO_F_CBIMM | CRYPTO_F_IMBUF;
	crp->crp_callback = noop_cb;
	crp->crp_buf = m;
	crp->crp_ilen = m_length(m);
	return crp;
}

// Appends after prev, which must be the tail because its m_next is overwritten. Only the first
// piece gets a packet header, and its total length is left to the caller.
struct mbuf *
piece(struct mbuf *prev, const void *data, int len)
{
	struct mbuf *m = prev == nullptr ? m_gethdr(M_WAIT, MT_DATA) : m_get(M_WAIT, MT_DATA);
	if (len > MLEN)
		m_clget(m, M_WAIT);
	memcpy(mtod(m, void *), data, (size_t)len);
	m->m_len = len;
	if (prev != nullptr)
		prev->m_next = m;
	return m;
}

} // namespace

KTEST(mbuf_crypto, hmac_across_mbufs_and_compression_trims_the_chain)
{
	proc_boot(false);
	mbinit();
	swcryptoattach(1);

	// RFC 2202 case 1, "Hi There" as 3 + 5 bytes, the MAC into a third mbuf.
	uint8_t key[20];
	memset(key, 0x0b, sizeof(key));
	// The key length is in bits: 20 bytes are 160.
	struct cryptoini ini = {CRYPTO_SHA1_HMAC, 160, 0, key, {}, nullptr};
	crypto_session_id sid = 0;
	KT_ASSERT(crypto_newsession(&sid, &ini, -1) == 0);
	uint8_t zero[20] = {};
	struct mbuf *m = piece(nullptr, "Hi ", 3);
	piece(piece(m, "There", 5), zero, 20);
	// 3 + 5 bytes of data and 20 for the MAC, which the descriptor places at offset 8, where the
	// third mbuf begins.
	m->m_pkthdr.len = 28;
	struct cryptop *crp = mbuf_req(sid, m);
	*crp->crp_desc = {0, 8, 8, 0, {CRYPTO_SHA1_HMAC, 0, 0, nullptr, {}, nullptr}, nullptr};
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT_EQ(crp->crp_etype, 0);
	uint8_t mac[20];
	m_copydata(m, 8, 20, mac);
	KT_EXPECT(oc_eqhex(mac, "b617318655057264e28bc0b6fb378c8ef146be00"));
	crypto_freereq(crp);
	m_freem(m);

	// 1,500 bytes of one letter compress to far less: the chain follows.
	struct cryptoini cini = {CRYPTO_DEFLATE_COMP, 0, 0, nullptr, {}, nullptr};
	KT_ASSERT(crypto_newsession(&sid, &cini, -1) == 0);
	static uint8_t text[1500];
	memset(text, 'a', sizeof(text));
	m = piece(nullptr, text, 1000);
	piece(m, text, 500);
	m->m_pkthdr.len = 1500;
	crp = mbuf_req(sid, m);
	*crp->crp_desc = {0, 1500, 0, 0, {CRYPTO_DEFLATE_COMP, 0, 0, nullptr, {}, nullptr},
	    nullptr};
	crp->crp_desc->crd_flags = CRD_F_COMP;
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT_EQ(crp->crp_etype, 0);
	KT_EXPECT_GT(crp->crp_olen, 0);
	KT_EXPECT_LT(crp->crp_olen, 100);
	// The sum of the mbuf lengths and the header's total are separate records; both must shrink
	// from 1,500 to the result.
	KT_EXPECT_EQ(m_length(m), crp->crp_olen);
	KT_EXPECT_EQ(m->m_pkthdr.len, crp->crp_olen);
	crypto_freereq(crp);
	m_freem(m);
}
