// The software driver through the framework: sessions, ciphers with their
// IV rules, HMACs against python's hmac, AES-GCM and AES-GMAC against
// python's cryptography, AES-XCBC-MAC-96 against RFC 3566.

#include "opencrypto/cryptosoft.h"
#include "opencrypto/xcbc_mac.h"
#include "opencrypto/gmac.h"
#include "sys/errno.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/opencrypto/oc_util.h"

#include "tests/opencrypto/opencrypto_vectors.inc"

namespace {

// The tests read the result straight from the request after crypto_dispatch returns, so completion
// has nothing to do here.
int
noop_cb(struct cryptop *)
{
	return 0;
}

// One request of one descriptor over plain memory, completed at once.
struct cryptop *
plain_req(crypto_session_id sid, void *buf, int len)
{
	// The request comes back with its single descriptor unfilled. The caller sets that,
	// dispatches, and frees the request with crypto_freereq.
	struct cryptop *crp = crypto_getreq(1);
	crp->crp_sid = sid;
	// With this flag the callback runs before crypto_dispatch returns, so buffer and crp_etype can
	// be read right after it, without waiting for a thread.
	crp->crp_flags = CRYPTO_F_CBIMM;
	crp->crp_callback = noop_cb;
	crp->crp_buf = buf;
	crp->crp_ilen = len;
	return crp;
}

// Opens a session with -1 as the last argument of crypto_newsession, which asks for a software
// driver. A second transform, such as the GMAC beside AES-GCM, is chained in through next.
crypto_session_id
session(int alg, const uint8_t *key, int keybytes, struct cryptoini *next = nullptr)
{
	// Set-up data lives in four static slots used in turn, so it outlasts the call, but the fifth
	// call overwrites the first slot. Only the key's pointer is stored here.
	static struct cryptoini ini[4];
	static int n;
	// Key lengths are given to the framework in bits, so 20 bytes become 160.
	struct cryptoini *c = &ini[n++ % 4];
	*c = {alg, keybytes * 8, 0, key, {}, next};
	crypto_session_id sid = 0;
	int e = crypto_newsession(&sid, c, -1);
	if (e != 0)
		ktest_fail_values(__FILE__, __LINE__, "newsession (alg, error)", alg, e);
	return sid;
}

// crypto_newsession finds a driver only once swcryptoattach has run, so tests call this before
// opening a session.
void
boot()
{
	thread_boot();
	swcryptoattach(1);
}

} // namespace

// Slot 0 is never handed out, so a table of 32 holds sessions 1 to 31. The session with id 32
// needs a 33rd slot, and the table doubles to 64.
KTEST(cryptosoft, sessions_start_at_one_and_the_33rd_grows_the_table)
{
	boot();
	uint8_t key[16] = {};
	crypto_session_id sid = session(CRYPTO_AES_CBC, key, 16);
	KT_EXPECT_EQ(CRYPTO_SESID2LID(sid), 1u);
	KT_EXPECT_EQ(swcr_sesnum, 32u);
	for (int i = 2; i <= 31; i++)
		session(CRYPTO_AES_CBC, key, 16);
	KT_EXPECT_EQ(swcr_sesnum, 32u);
	sid = session(CRYPTO_AES_CBC, key, 16);
	KT_EXPECT_EQ(CRYPTO_SESID2LID(sid), 32u);
	KT_EXPECT_EQ(swcr_sesnum, 64u);
	// Id 0 is refused as the unused slot, and 64 as one past the last index, 63. Id 5 is freed
	// once, and its second free finds the slot empty.
	KT_EXPECT_EQ(swcr_freesession(nullptr, 0), EINVAL);
	KT_EXPECT_EQ(swcr_freesession(nullptr, 64), EINVAL);
	KT_EXPECT_EQ(swcr_freesession(nullptr, 5), 0);
	KT_EXPECT_EQ(swcr_freesession(nullptr, 5), EINVAL);
	// Refused set-ups leave no session behind.
	uint32_t lid;
	// 20 bytes is no AES key length: plain CBC takes 16, 24 or 32, and only the counter mode takes
	// 4 bytes more.
	struct cryptoini bad = {CRYPTO_AES_CBC, 20 * 8, 0, key, {}, nullptr};
	KT_EXPECT_EQ(swcr_newsession(nullptr, &lid, &bad), EINVAL);
	// Slot 5 was emptied above and has to be empty still after the refused set-up.
	KT_EXPECT(swcr_sessions[5] == nullptr);
	// Here the key length is ordinary and the algorithm itself is what the driver turns down.
	struct cryptoini arc4 = {CRYPTO_ARC4, 128, 0, key, {}, nullptr};
	KT_EXPECT_EQ(swcr_newsession(nullptr, &lid, &arc4), EINVAL);
	// 8 bytes is half of Camellia's shortest key.
	struct cryptoini cml = {CRYPTO_CAMELLIA_CBC, 8 * 8, 0, key, {}, nullptr};
	KT_EXPECT_EQ(swcr_newsession(nullptr, &lid, &cml), EINVAL);
	KT_EXPECT_EQ(swcr_newsession(nullptr, nullptr, &cml), EINVAL);
}

KTEST(cryptosoft, cbc_iv_rules_and_block_multiples)
{
	boot();
	// The buffer is one block for the IV followed by three blocks of data; copy keeps the
	// plaintext, since the driver works in place.
	uint8_t key[16] = {9, 8, 7}, buf[16 + 48], copy[sizeof(buf)];
	crypto_session_id sid = session(CRYPTO_AES_CBC, key, 16);
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)i;
	memcpy(copy, buf, sizeof(buf));

	// Without an explicit IV a random one is written at the inject offset
	// and chains the data after it.
	struct cryptop *crp = plain_req(sid, buf, sizeof(buf));
	// The fields in order are skip, length, inject offset and flags: skip 16 bytes, work on the
	// next 48, and keep the IV at offset 0.
	struct cryptodesc *crd = crp->crp_desc;
	*crd = {16, 48, 0, CRD_F_ENCRYPT, {CRYPTO_AES_CBC, 128, 0, key, {}, nullptr}, nullptr};
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT_EQ(crp->crp_etype, 0);
	KT_EXPECT(memcmp(buf, copy, 16) != 0);
	uint8_t iv[16], expect[48];
	// The generated IV is known only from the buffer, so it is taken from there to compute the
	// expected ciphertext independently.
	memcpy(iv, buf, 16);
	oc_aes_cbc(key, 16, iv, copy + 16, expect, 48);
	KT_EXPECT(memcmp(buf + 16, expect, 48) == 0);
	// Decryption reads the IV back from there.
	crd->crd_flags = 0;
	// The same request is dispatched again. With no flags set it decrypts, and the IV comes from
	// the inject offset because none is given in the descriptor.
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT(memcmp(buf + 16, copy + 16, 48) == 0);

	// With the IV present nothing is written at the inject offset.
	memcpy(buf, copy, sizeof(buf));
	// CRD_F_IV_EXPLICIT takes the IV from crd_iv, and CRD_F_IV_PRESENT keeps it from being written
	// to the buffer. The first 16 bytes must therefore stay equal to copy.
	crd->crd_flags = CRD_F_ENCRYPT | CRD_F_IV_EXPLICIT | CRD_F_IV_PRESENT;
	memcpy(crd->crd_iv, "explicit-iv-0123", 16);
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT(memcmp(buf, copy, 16) == 0);
	memcpy(iv, "explicit-iv-0123", 16);
	oc_aes_cbc(key, 16, iv, copy + 16, expect, 48);
	KT_EXPECT(memcmp(buf + 16, expect, 48) == 0);

	// 40 bytes are two blocks and a half. CBC here adds no padding, so the request is refused
	// instead of being rounded.
	crd->crd_len = 40;
	// The return value is 0 even for a refused request; the error is found in crp_etype. A caller
	// that checks only the return value misses it.
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT_EQ(crp->crp_etype, EINVAL);
	crypto_freereq(crp);
}

KTEST(cryptosoft, aes_ctr_rfc3686_and_generated_ivs)
{
	boot();
	// Each key string is the AES key followed by a 4-byte nonce, so 20, 28 and 36 bytes stand for
	// AES-128, AES-192 and AES-256. The IV is the 8 bytes that change per request.
	struct {
		const char *key, *iv, *pt, *ct;
	} v[] = {
	    {"ae6852f8121067cc4bf7a5765577f39e00000030", "0000000000000000",
		"53696e676c6520626c6f636b206d7367", "e4095d4fb7a7b3792d6175a3261311b8"},
	    {"7e24067817fae0d743d6ce1f32539163006cb6db", "c0543b59da48d90b",
		"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
		"5104a106168a72d9790d41ee8edad388eb2e1efc46da57c8fce630df9141be28"},
	    {"16af5b145fc9f579c175f93e3bfb0eed863d06ccfdb7851500000048", "36733c147d6d93cb",
		"53696e676c6520626c6f636b206d7367", "4b55384fe259c9c84e7935a003cbe928"},
	    {"776beff2851db06f4c8a0542c8696f6c6a81af1eec96b4d37fc1d689e6c1c10400000060",
		"db5672c97aa8f0b2", "53696e676c6520626c6f636b206d7367",
		"145ad01dbf824ec7560863dc71e3e0c0"},
	};
	for (const auto &t : v) {
		uint8_t key[36], buf[32];
		int kl = oc_hex(t.key, key);
		int n = oc_hex(t.pt, buf);
		crypto_session_id sid = session(CRYPTO_AES_CTR, key, kl);
		struct cryptop *crp = plain_req(sid, buf, n);
		*crp->crp_desc = {0, n, 0, CRD_F_ENCRYPT | CRD_F_IV_EXPLICIT | CRD_F_IV_PRESENT,
		    {CRYPTO_AES_CTR, kl * 8, 0, key, {}, nullptr}, nullptr};
		// The IV has to be written after the descriptor is assigned, because the assignment
		// replaces the whole structure, crd_iv included.
		oc_hex(t.iv, crp->crp_desc->crd_iv);
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		KT_EXPECT_EQ(crp->crp_etype, 0);
		KT_EXPECT(oc_eqhex(buf, t.ct));
		crypto_freereq(crp);
	}

	// Generated IVs of one session differ by one.
	uint8_t key[20] = {1}, a[32] = {}, b[32] = {};
	crypto_session_id sid = session(CRYPTO_AES_CTR, key, 20);
	uint8_t *bufs[] = {a, b};
	for (uint8_t *p : bufs) {
		// Without the explicit flag the driver puts its 8-byte IV at offset 0, and the descriptor
		// encrypts the 16 bytes from offset 8.
		struct cryptop *crp = plain_req(sid, p, 32);
		*crp->crp_desc = {8, 16, 0, CRD_F_ENCRYPT, {CRYPTO_AES_CTR, 160, 0, key, {}, nullptr},
		    nullptr};
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		crypto_freereq(crp);
	}
	// Two requests with the same IV under one key would share a key stream, so the IV has to
	// advance. It is compared as a 64-bit integer in host order; unsigned arithmetic keeps the
	// check right even if ia is the largest value.
	uint64_t ia, ib;
	memcpy(&ia, a, 8);
	memcpy(&ib, b, 8);
	KT_EXPECT_EQ(ib, ia + 1);

	// 21 bytes are refused; a counter at 0xffffffff wraps without
	// touching the IV.
	void *ks = nullptr;
	// 21 bytes would leave a 17-byte AES key after the nonce. The failed call must also leave ks
	// null, so that there is nothing to free.
	KT_EXPECT_EQ(aes_ctr_setkey(&ks, key, 21), EINVAL);
	KT_EXPECT(ks == nullptr);
	// 3 bytes are not even enough for the nonce.
	KT_EXPECT_EQ(aes_ctr_setkey(&ks, key, 3), EINVAL);
	KT_ASSERT_EQ(aes_ctr_setkey(&ks, key, 20), 0);
	// ac_block holds the nonce in bytes 0 to 3, the IV in 4 to 11 and a big-endian block counter
	// in 12 to 15.
	aes_ctr_ctx *ctx = (aes_ctr_ctx *)ks;
	aes_ctr_reinit(ks, (const uint8_t *)"IVIVIVIV", nullptr);
	// The counter is forced to its maximum only after the reinit, which sets up the block anew.
	// One encrypted block then steps it to 0, and the carry has to stop at byte 12.
	memset(ctx->ac_block + 12, 0xff, 4);
	uint8_t blk[16] = {};
	aes_ctr_crypt(ks, blk);
	KT_EXPECT(memcmp(ctx->ac_block + 4, "IVIVIVIV", 8) == 0);
	KT_EXPECT_EQ(be32dec(ctx->ac_block + 12), 0u);
	// zerokey takes the address of the pointer so that it can clear it, which lets ks be used
	// again for the calls below.
	swcr_enc_xform_aes_ctr.zerokey(&ks);
	KT_EXPECT(ks == nullptr);
	// Without a nonce to strip, 20 bytes is a wrong length for the plain AES key set-up.
	KT_EXPECT_EQ(rijndael128_setkey(&ks, key, 20), EINVAL);
	KT_EXPECT_EQ(cml_setkey(&ks, key, 8), EINVAL);
}

KTEST(cryptosoft, hmacs_equal_python_hmac_also_past_65535_bytes)
{
	boot();
	// The 64 spare bytes take the MAC, which the driver writes directly behind the message.
	static uint8_t key[128], msg[100000 + 64];
	for (const auto &c : hmac_cases) {
		// The vectors were made from the same seeded stream, so the discarded draws, then key,
		// then message must be taken in this order. One draw more or less changes every byte after
		// it.
		oc_stream st{c.seed};
		for (unsigned i = 0; i < c.draws; i++)
			(void)st.next();
		st.bytes(key, c.klen);
		st.bytes(msg, c.mlen);
		const struct auth_hash *ah = oc_auth_hash(c.alg);
		crypto_session_id sid = session(c.alg, key, c.klen);
		// The request length includes 64 bytes past the message, enough for a full SHA-512 digest
		// at the inject offset.
		struct cryptop *crp = plain_req(sid, msg, c.mlen + 64);
		*crp->crp_desc = {0, (int)c.mlen, (int)c.mlen, 0, {c.alg, 0, 0, nullptr, {}, nullptr},
		    nullptr};
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		KT_EXPECT_EQ(crp->crp_etype, 0);
		// authsize is the length the algorithm returns, which for the truncated HMACs is less than
		// the full digest.
		if (memcmp(msg + c.mlen, c.mac, ah->authsize) != 0)
			ktest_fail_values(__FILE__, __LINE__, "HMAC differs (alg, length)", c.alg,
			    c.mlen);
		crypto_freereq(crp);
		crypto_freesession(sid);
	}
}

KTEST(cryptosoft, hmac_published_vectors_and_keys_past_the_block)
{
	boot();
	// The SHA-2 entries hold half of the digest: 16 of 32 bytes for SHA-256, 24 of 48 for SHA-384
	// and 32 of 64 for SHA-512. SHA1_HMAC_96 keeps 12 of 20.
	struct {
		int alg;
		const char *key, *data, *mac;
	} v[] = {
	    {CRYPTO_SHA1_HMAC, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
		"b617318655057264e28bc0b6fb378c8ef146be00"},
	    {CRYPTO_SHA1_HMAC_96, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
		"b617318655057264e28bc0b6"},
	    {CRYPTO_MD5_HMAC, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
		"9294727a3638bb1c13f48ef8158bfc9d"},
	    {CRYPTO_RIPEMD160_HMAC, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
		"24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
	    {CRYPTO_SHA2_256_HMAC, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
		"b0344c61d8db38535ca8afceaf0bf12b"},
	    {CRYPTO_SHA2_384_HMAC, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
		"afd03944d84895626b0825f4ab46907f15f9dadbe4101ec6"},
	    {CRYPTO_SHA2_512_HMAC, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
		"87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"},
	};
	for (const auto &t : v) {
		uint8_t key[64], keycopy[64], buf[128];
		int kl = oc_hex(t.key, key);
		memcpy(keycopy, key, kl);
		int n = oc_hex(t.data, buf);
		crypto_session_id sid = session(t.alg, key, kl);
		// HMAC set-up mixes the key with two pad constants, and the caller's key must come out of
		// it unchanged.
		KT_EXPECT(memcmp(key, keycopy, kl) == 0);
		struct cryptop *crp = plain_req(sid, buf, n + 64);
		*crp->crp_desc = {0, n, n, 0, {t.alg, 0, 0, nullptr, {}, nullptr}, nullptr};
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		KT_EXPECT(oc_eqhex(buf + n, t.mac));
		crypto_freereq(crp);
	}
	// HMAC proper hashes a key longer than the block down to a digest; this driver refuses it
	// instead. The block is 64 bytes for SHA-1 and 128 for SHA-512, so 65 and 129 fail while
	// exactly 128 is accepted.
	uint8_t longkey[129] = {};
	uint32_t lid;
	struct cryptoini ini = {CRYPTO_SHA1_HMAC, 65 * 8, 0, longkey, {}, nullptr};
	KT_EXPECT_EQ(swcr_newsession(nullptr, &lid, &ini), EINVAL);
	ini = {CRYPTO_SHA2_512_HMAC, 129 * 8, 0, longkey, {}, nullptr};
	KT_EXPECT_EQ(swcr_newsession(nullptr, &lid, &ini), EINVAL);
	ini = {CRYPTO_SHA2_512_HMAC, 128 * 8, 0, longkey, {}, nullptr};
	KT_EXPECT_EQ(swcr_newsession(nullptr, &lid, &ini), 0);
}

KTEST(cryptosoft, aes_gcm_and_gmac_equal_python_on_a_uio_and_refuse_plain_memory)
{
	boot();
	static uint8_t key[36], buf[400];
	for (const auto &c : gcm_cases) {
		// Key, salt, IV, associated data and plaintext are drawn in the order used for the
		// vectors. The bare draws only keep the stream in step, and every fourth seed, such as
		// 7000 or 7004, has one fewer.
		oc_stream st{c.seed};
		(void)st.next();
		st.bytes(key, c.klen);
		st.bytes(key + c.klen, 4);	// salt
		uint8_t iv[8];
		st.bytes(iv, 8);
		(void)st.next();
		if ((c.seed - 7000) % 4 != 0)
			(void)st.next();
		st.bytes(buf, c.alen);
		st.bytes(buf + c.alen, c.plen);

		// With no plaintext there is nothing to encrypt, so the session uses the GMAC-only
		// transform and the tag covers just the associated data.
		bool gmac_only = c.plen == 0;
		int calg = gmac_only ? CRYPTO_AES_GMAC : CRYPTO_AES_GCM_16;
		int aalg = c.klen == 16 ? CRYPTO_AES_128_GMAC
		    : c.klen == 24 ? CRYPTO_AES_192_GMAC : CRYPTO_AES_256_GMAC;
		static struct cryptoini ai;
		// The authentication transform gets the same key and salt as the cipher; a 16-byte key
		// with its 4-byte salt is 160 bits.
		ai = {aalg, (int)(c.klen + 4) * 8, 0, key, {}, nullptr};
		crypto_session_id sid = session(calg, key, c.klen + 4, &ai);

		// Splitting after 5 bytes makes the driver gather blocks across two fragments. With 20
		// bytes of associated data and 16 of plaintext the total is 44, giving pieces of 5 and 39.
		struct iovec iov[2] = {{buf, 5}, {buf + 5, c.alen + c.plen + 8 - 5}};
		struct uio uio = {iov, 2, 0, (int)(c.alen + c.plen + 8), UIO_WRITE, nullptr};
		uint8_t tag[16];
		struct cryptop *crp = crypto_getreq(2);
		crp->crp_sid = sid;
		crp->crp_flags = CRYPTO_F_CBIMM | CRYPTO_F_IOV;
		crp->crp_callback = noop_cb;
		crp->crp_buf = &uio;
		// The tag goes to this separate array, not into the uio.
		crp->crp_mac = tag;
		// The link to the second descriptor is read first, because assigning the first one
		// overwrites its crd_next and has to put the link back.
		struct cryptodesc *crde = crp->crp_desc, *crda = crde->crd_next;
		*crde = {(int)c.alen, (int)c.plen, 0,
		    CRD_F_ENCRYPT | CRD_F_IV_EXPLICIT | CRD_F_IV_PRESENT,
		    {calg, 0, 0, nullptr, {}, nullptr}, crda};
		memcpy(crde->crd_iv, iv, 8);
		*crda = {0, (int)c.alen, 0, 0, {aalg, 0, 0, nullptr, {}, nullptr}, nullptr};
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		KT_EXPECT_EQ(crp->crp_etype, 0);
		if (memcmp(buf + c.alen, c.ct, c.plen) != 0 || memcmp(tag, c.tag, 16) != 0)
			ktest_fail_values(__FILE__, __LINE__, "GCM differs (case, length)",
			    c.seed - 7000, c.plen);

		// Decryption gives the message back and the same tag.
		uint8_t tag2[16];
		crp->crp_mac = tag2;
		// Only the direction changes; the IV is still in crd_iv. The tag covers the ciphertext in
		// both directions, so it must come out the same, and comparing it is left to the caller.
		crde->crd_flags &= ~CRD_F_ENCRYPT;
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		KT_EXPECT(memcmp(tag2, c.tag, 16) == 0);
		// The plaintext was overwritten in place, so it is drawn again from the seed. The first
		// bytes call takes key, salt and IV together and is then overwritten, as it serves only to
		// advance the stream.
		oc_stream again{c.seed};
		uint8_t pt[400];
		(void)again.next();
		again.bytes(pt, c.klen + 4 + 8);
		(void)again.next();
		if ((c.seed - 7000) % 4 != 0)
			(void)again.next();
		again.bytes(pt, c.alen);
		again.bytes(pt + c.alen, c.plen);
		KT_EXPECT(memcmp(buf, pt, c.alen + c.plen) == 0);

		// Plain memory is refused.
		crp->crp_flags = CRYPTO_F_CBIMM;
		// Without CRYPTO_F_IOV the pointer is taken as flat memory, so it has to point at the
		// bytes again and not at the uio.
		crp->crp_buf = buf;
		crp->crp_ilen = sizeof(buf);
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		KT_EXPECT_EQ(crp->crp_etype, EINVAL);
		crypto_freereq(crp);
		crypto_freesession(sid);
	}
}

// Everything in data after the third byte is zero. Padding 20 bytes to two blocks thus gives the
// same input as passing all 32, and the tags can agree only if the final step adds no count of the
// unpadded bytes.
KTEST(gmac, update_pads_a_partial_block)
{
	AES_GMAC_CTX a, b;
	uint8_t key[20] = {1, 2, 3}, data[32] = {5, 6, 7}, ta[16], tb[16];
	AES_GMAC_CTX *ctxs[] = {&a, &b};
	for (AES_GMAC_CTX *c : ctxs) {
		AES_GMAC_Init(c);
		AES_GMAC_Setkey(c, key, 20);
		AES_GMAC_Reinit(c, (const uint8_t *)"8bytesIV", 8);
	}
	AES_GMAC_Update(&a, data, 20);
	AES_GMAC_Update(&b, data, 32);
	AES_GMAC_Final(ta, &a);
	AES_GMAC_Final(tb, &b);
	KT_EXPECT(memcmp(ta, tb, 16) == 0);
}

KTEST(xcbc, rfc3566_cases_whole_and_in_pieces)
{
	// Lengths 16 and 32 end on a full block, the others, with 0 among them, on a padded one. XCBC
	// uses a different subkey for each of these two endings.
	struct {
		int len;
		const char *mac;
	} v[] = {{0, "75f0251d528ac01c4573dfd584d79f29"}, {3, "5b376580ae2f19afe7219ceef172756f"},
	    {16, "d2a246fa349b68a79998a4394ff7a263"}, {20, "47f51b4564966215b8985c63055ed308"},
	    {32, "f54f0ec8d2b9f3d36807734bd5283fd4"}, {34, "becbb3bccdb518a30677d5481fb6b4d8"}};
	uint8_t key[16], msg[34], out[16];
	for (int i = 0; i < 16; i++)
		key[i] = (uint8_t)i;
	for (int i = 0; i < 34; i++)
		msg[i] = (uint8_t)i;
	static aesxcbc_ctx ctx;
	for (const auto &t : v) {
		KT_ASSERT_EQ(aes_xcbc_mac_init(&ctx, key, 16), 0);
		aes_xcbc_mac_loop(&ctx, msg, (uint16_t)t.len);
		aes_xcbc_mac_result(out, &ctx);
		KT_EXPECT(oc_eqhex(out, t.mac));
	}
	KT_ASSERT_EQ(aes_xcbc_mac_init(&ctx, key, 16), 0);
	// The first piece leaves 5 bytes waiting and the second brings the total to 32. The last full
	// block must be held back until the result call, since only then is it known to be the last.
	aes_xcbc_mac_loop(&ctx, msg, 5);
	aes_xcbc_mac_loop(&ctx, msg + 5, 27);
	aes_xcbc_mac_result(out, &ctx);
	KT_EXPECT(oc_eqhex(out, "f54f0ec8d2b9f3d36807734bd5283fd4"));
	// This function reports a bad key length with -1, not with an errno value as the other set-up
	// calls do.
	KT_EXPECT_EQ(aes_xcbc_mac_init(&ctx, key, 15), -1);

	// The driver returns the first 12 bytes.
	boot();
	uint8_t buf[34 + 12];
	memcpy(buf, msg, 34);
	crypto_session_id sid = session(CRYPTO_AES_XCBC_MAC_96, key, 16);
	struct cryptop *crp = plain_req(sid, buf, sizeof(buf));
	*crp->crp_desc = {0, 34, 34, 0, {CRYPTO_AES_XCBC_MAC_96, 0, 0, nullptr, {}, nullptr},
	    nullptr};
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT(oc_eqhex(buf + 34, "becbb3bccdb518a30677d548"));
	crypto_freereq(crp);
}

#include "sys/sha1.h"
#include "tests/crypto/cipher_vectors.inc"

KTEST(cryptosoft, aes_ctr_over_random_triples_equals_python)
{
	boot();
	const cipher_case *cc = nullptr;
	for (const auto &c : cipher_cases)
		if (ktest_streq(c.name, "aes-ctr"))
			cc = &c;
	KT_ASSERT(cc != nullptr);
	// Each triple is drawn as key length, key, IV, message length and message, in step with the
	// generator.
	oc_stream st{cc->seed};
	static uint8_t key[36], iv[8], msg[128], buf[128];
	int bad = 0;
	for (unsigned t = 0; t < CIPHER_TRIPLES; t++) {
		unsigned klen = cc->klens[st.next() % cc->nklens];
		st.bytes(key, klen);
		st.bytes(iv, 8);
		// This gives 1 to 8 whole blocks, 16 to 128 bytes, which is the size of msg and buf.
		int len = (int)(1 + st.next() % 8) * 16;
		st.bytes(msg, len);
		memcpy(buf, msg, len);
		crypto_session_id sid = session(CRYPTO_AES_CTR, key, klen);
		struct cryptop *crp = plain_req(sid, buf, len);
		*crp->crp_desc = {0, len, 0, CRD_F_ENCRYPT | CRD_F_IV_EXPLICIT | CRD_F_IV_PRESENT,
		    {CRYPTO_AES_CTR, (int)klen * 8, 0, key, {}, nullptr}, nullptr};
		memcpy(crp->crp_desc->crd_iv, iv, 8);
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		// The vectors keep a SHA-1 digest per triple in place of the ciphertext; that of triple 3
		// starts at byte 60.
		uint8_t d[20];
		SHA1_CTX sc;
		SHA1Init(&sc);
		SHA1Update(&sc, buf, len);
		SHA1Final(d, &sc);
		// bad rises only on a mismatch and is shared with the decryption check, so a broken cipher
		// reports three failures and not one for each triple.
		if (memcmp(d, cc->sha1 + 20 * t, 20) != 0 && bad++ < 3)
			ktest_fail_values(__FILE__, __LINE__, "AES-CTR differs (triple, key)", t, klen);
		crp->crp_desc->crd_flags &= ~CRD_F_ENCRYPT;
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		if (memcmp(buf, msg, len) != 0 && bad++ < 3)
			ktest_fail_values(__FILE__, __LINE__, "AES-CTR decryption differs", t, klen);
		crypto_freereq(crp);
		crypto_freesession(sid);
	}
}

// Lengths at the block bounds against python: AES-CTR one byte short of,
// at and past a block (a short last block is a shorter stream), and
// HMACs whose padding just fits in or spills out of a block.
KTEST(cryptosoft, lengths_at_the_block_bounds_equal_python)
{
	boot();
	static uint8_t key[160], buf[160];
	for (const auto &c : ctr_edge_cases) {
		oc_stream st{c.seed};
		uint8_t iv[8];
		st.bytes(key, c.klen);
		st.bytes(iv, 8);
		// The filler is laid down before the message and copied into pt with it. The comparison of
		// the whole buffer after decryption then also catches a write past the end.
		memset(buf, 0xa5, sizeof(buf));
		st.bytes(buf, c.len);
		static uint8_t pt[160];
		memcpy(pt, buf, sizeof(pt));
		crypto_session_id sid = session(CRYPTO_AES_CTR, key, (int)c.klen);
		struct cryptop *crp = plain_req(sid, buf, (int)c.len);
		*crp->crp_desc = {0, (int)c.len, 0, CRD_F_ENCRYPT | CRD_F_IV_EXPLICIT | CRD_F_IV_PRESENT,
		    {CRYPTO_AES_CTR, (int)c.klen * 8, 0, key, {}, nullptr}, nullptr};
		memcpy(crp->crp_desc->crd_iv, iv, 8);
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		KT_EXPECT_EQ(crp->crp_etype, 0);
		if (memcmp(buf, c.ct, c.len) != 0)
			ktest_fail_values(__FILE__, __LINE__, "AES-CTR differs (key, length)", c.klen, c.len);
		// Nothing past the request is touched.
		KT_EXPECT_EQ(buf[c.len], 0xa5);
		crypto_freereq(crp);
		// CRD_F_IV_PRESENT is left out here: decryption writes no IV, though the inject offset is
		// the first byte of the data.
		crp = plain_req(sid, buf, (int)c.len);
		*crp->crp_desc = {0, (int)c.len, 0, CRD_F_IV_EXPLICIT,
		    {CRYPTO_AES_CTR, (int)c.klen * 8, 0, key, {}, nullptr}, nullptr};
		memcpy(crp->crp_desc->crd_iv, iv, 8);
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		KT_EXPECT_EQ(crp->crp_etype, 0);
		if (memcmp(buf, pt, sizeof(buf)) != 0)
			ktest_fail_values(__FILE__, __LINE__, "AES-CTR decryption differs (key, length)", c.klen, c.len);
		crypto_freereq(crp);
		crypto_freesession(sid);
	}
	for (const auto &c : hmac_edge_cases) {
		oc_stream st{c.seed};
		st.bytes(key, c.klen);
		st.bytes(buf, c.mlen);
		const struct auth_hash *ah = oc_auth_hash(c.alg);
		crypto_session_id sid = session(c.alg, key, (int)c.klen);
		struct cryptop *crp = plain_req(sid, buf, (int)c.mlen + 64);
		*crp->crp_desc = {0, (int)c.mlen, (int)c.mlen, 0, {c.alg, 0, 0, nullptr, {}, nullptr},
		    nullptr};
		KT_EXPECT_EQ(crypto_dispatch(crp), 0);
		KT_EXPECT_EQ(crp->crp_etype, 0);
		if (memcmp(buf + c.mlen, c.mac, ah->authsize) != 0)
			ktest_fail_values(__FILE__, __LINE__, "HMAC differs (alg, length)", c.alg, c.mlen);
		crypto_freereq(crp);
		crypto_freesession(sid);
	}
}
