// The software crypto driver: session table, request processing over uio
// vectors and plain memory, and the uio access routines.

#include "opencrypto/cryptosoft.h"
#include "opencrypto/gmac.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/arc4random.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"

// Carries out symmetric requests in the calling thread, on sessions prepared beforehand.
// swcr_newsession turns a list of cryptoini into a chain of swcr_data at one index of
// swcr_sessions, with the keys already worked in. swcr_process finds the chain by the low half of
// the session id, matches each descriptor to an entry by algorithm number and transforms the
// buffer in place. Digests start from a copy of the stored context, so one session serves many
// requests. The outcome goes into crp_etype and crypto_done hands the request back. swcryptoattach
// comes first, since it registers these routines.
struct swcr_data **swcr_sessions;
// Slots in swcr_sessions, zero until the first session is made. Slot 0 is never handed out, so
// valid indices run from 1 to swcr_sesnum - 1.
uint32_t swcr_sesnum;
int32_t swcr_id = -1;

namespace {

// The digests take at most 16 bits of length per call; longer ranges go in
// pieces that keep the block-padding authenticators (GMAC) aligned.
constexpr uint32_t SWCR_UPDATE_PIECE = 0x8000;

// A range of 70000 bytes goes in as 32768, 32768 and 4464. A zero length makes no call and returns
// 0; the first nonzero answer of Update ends the loop and is passed up.
int
update_pieces(const struct swcr_auth_hash *axf, void *ctx, const uint8_t *buf, uint32_t len)
{
	while (len > 0) {
		uint32_t n = len < SWCR_UPDATE_PIECE ? len : SWCR_UPDATE_PIECE;
		if (int e = axf->Update(ctx, buf, (uint16_t)n))
			return e;
		buf += n;
		len -= n;
	}
	return 0;
}

// Carries the digest and its running context through the single void pointer that m_apply and
// cuio_apply give their callback.
struct apply_arg {
	const struct swcr_auth_hash *axf;
	void	*ctx;
};

// Called for one contiguous segment at a time. A nonzero return makes cuio_apply stop and hand it
// back, which is how a digest error gets to swcr_authcompute.
int
apply_update(void *arg, void *buf, unsigned int len)
{
	apply_arg *a = (apply_arg *)arg;
	return update_pieces(a->axf, a->ctx, (const uint8_t *)buf, len);
}

// Buffer access by kind. Plain memory is bounded by the request's input
// length.
enum buf_kind { BUF_PLAIN, BUF_UIO, BUF_MBUF };

// One view of the request's buffer, so that the cipher and digest code need not care about its
// kind. len is the bound used by buf_range_ok.
struct req_buf {
	buf_kind kind;
	void	*buf;
	int	len;	// total bytes reachable
};

// The sum is capped at 0x7fffffff because req_buf keeps its length in an int; a total wrapped to a
// negative number would make buf_range_ok refuse good ranges.
int
uio_total(struct uio *uio)
{
	long n = 0;
	for (int i = 0; i < uio->uio_iovcnt; i++)
		n += uio->uio_iov[i].iov_len;
	return n > 0x7fffffff ? 0x7fffffff : (int)n;
}

// The range must have passed buf_range_ok before the call: cuio_copydata panics when the segments
// run out, and the memcpy branch checks nothing.
void
buf_read(const req_buf &b, int off, int len, void *dst)
{
	if (b.kind == BUF_MBUF)
		m_copydata((struct mbuf *)b.buf, off, len, dst);
	else if (b.kind == BUF_UIO)
		cuio_copydata((struct uio *)b.buf, off, len, dst);
	else
		memcpy(dst, (uint8_t *)b.buf + off, len);
}

void
buf_write(const req_buf &b, int off, int len, const void *src)
{
	if (b.kind == BUF_MBUF)
		m_copyback((struct mbuf *)b.buf, off, len, src);
	else if (b.kind == BUF_UIO)
		cuio_copyback((struct uio *)b.buf, off, len, src);
	else
		memcpy((uint8_t *)b.buf + off, src, len);
}

// Accepts an empty range and one that stops exactly at the end: with b.len 16, offset 10 takes
// length 6 but not 7. Negative values are refused before the sum is looked at.
bool
buf_range_ok(const req_buf &b, int off, int len)
{
	return off >= 0 && len >= 0 && (long)off + len <= b.len;
}

// Settles the IV of one descriptor and leaves it in iv. Encryption uses crd_iv, or an IV made by
// reinit, or random bytes, and stores it at crd_inject unless CRD_F_IV_PRESENT is set. Decryption
// uses crd_iv or reads the IV from crd_inject. Ciphers with a reinit take the IV into their key
// schedule, so this has to run before the first block.
int
swcr_iv(struct cryptodesc *crd, const struct swcr_enc_xform *exf, void *ks, const req_buf &b,
    uint8_t *iv)
{
	int ivlen = exf->enc_xform->ivsize;
	if (crd->crd_flags & CRD_F_ENCRYPT) {
		if (crd->crd_flags & CRD_F_IV_EXPLICIT) {
			memcpy(iv, crd->crd_iv, ivlen);
			if (exf->reinit)
				exf->reinit(ks, iv, nullptr);
		} else if (exf->reinit) {
			// With no IV to pass in, reinit is asked to produce one in iv, which is then stored in
			// the buffer below like the others.
			exf->reinit(ks, nullptr, iv);
		} else {
			// Writes 16 bytes whatever ivlen is, which fits because iv has EALG_MAX_BLOCK_LEN
			// bytes; a cipher with an 8-byte IV uses just the first two words.
			for (int i = 0; i < 4; i++) {
				uint32_t r = _arc4random();
				memcpy(iv + 4 * i, &r, 4);
			}
		}
		if (!(crd->crd_flags & CRD_F_IV_PRESENT)) {
			if (!buf_range_ok(b, crd->crd_inject, ivlen))
				return EINVAL;
			buf_write(b, crd->crd_inject, ivlen, iv);
		}
	} else {
		if (crd->crd_flags & CRD_F_IV_EXPLICIT)
			memcpy(iv, crd->crd_iv, ivlen);
		else {
			if (!buf_range_ok(b, crd->crd_inject, ivlen))
				return EINVAL;
			buf_read(b, crd->crd_inject, ivlen, iv);
		}
		if (exf->reinit)
			exf->reinit(ks, iv, nullptr);
	}
	return 0;
}

// Works through blk one block at a time, so a block may straddle two segments. Ciphers without a
// reinit are chained here in CBC manner, with iv as the previous ciphertext block; those with one
// keep their state in the key schedule and are called bare.
int
swcr_encdec(struct cryptodesc *crd, struct swcr_data *sw, const req_buf &b)
{
	const struct swcr_enc_xform *exf = sw->sw_exf;
	int blks = exf->enc_xform->blocksize;
	uint8_t iv[EALG_MAX_BLOCK_LEN], blk[EALG_MAX_BLOCK_LEN], saved[EALG_MAX_BLOCK_LEN];

	// Counter mode is a stream: its last block may be short.
	const bool stream = exf->enc_xform == &enc_xform_aes_ctr;
	// A block cipher cannot handle a tail: 20 bytes with 16-byte blocks would leave 4 over.
	if (!stream && crd->crd_len % blks)
		return EINVAL;
	if (int e = swcr_iv(crd, exf, sw->sw_kschedule, b, iv))
		return e;
	if (!buf_range_ok(b, crd->crd_skip, crd->crd_len))
		return EINVAL;
	bool enc = crd->crd_flags & CRD_F_ENCRYPT;
	// prev stays on iv for the whole loop; the chain advances because each round overwrites iv
	// with the newest ciphertext block.
	uint8_t *prev = iv;
	const int end = crd->crd_skip + crd->crd_len;
	for (int off = crd->crd_skip; off < end; off += blks) {
		// With blks 16, a 20-byte counter-mode range gives n = 16 and then 4. Only n bytes are
		// read and written back, so data behind the range is not touched.
		const int n = end - off < blks ? end - off : blks;
		buf_read(b, off, n, blk);
		if (exf->reinit) {
			(enc ? exf->encrypt : exf->decrypt)(sw->sw_kschedule, blk);
		} else if (enc) {
			for (int i = 0; i < blks; i++)
				blk[i] ^= prev[i];
			exf->encrypt(sw->sw_kschedule, blk);
			memcpy(iv, blk, blks);
		} else {
			// The ciphertext must be kept before decrypt overwrites blk, since it is the chaining
			// value for the next block.
			memcpy(saved, blk, blks);
			exf->decrypt(sw->sw_kschedule, blk);
			for (int i = 0; i < blks; i++)
				blk[i] ^= iv[i];
			memcpy(iv, saved, blks);
		}
		buf_write(b, off, n, blk);
	}
	return 0;
}

// Tells swcr_release which algorithms own an inner and an outer context of ctxsize bytes each.
// CRYPTO_NULL_HMAC belongs here because swcr_setup builds both for it too.
bool
is_hmac(int alg)
{
	switch (alg) {
	case CRYPTO_MD5_HMAC: case CRYPTO_SHA1_HMAC: case CRYPTO_RIPEMD160_HMAC:
	case CRYPTO_SHA2_256_HMAC: case CRYPTO_MD5_HMAC_96: case CRYPTO_SHA1_HMAC_96:
	case CRYPTO_RIPEMD160_HMAC_96: case CRYPTO_SHA2_384_HMAC: case CRYPTO_SHA2_512_HMAC:
	case CRYPTO_NULL_HMAC:
		return true;
	}
	return false;
}

// Stack room for a digest context, aligned as a uint64_t. A digest with a ctxsize above 792 needs
// a larger array, since swcr_authcompute copies ctxsize bytes into it.
union any_auth_ctx {
	uint8_t	bytes[792];	// the largest context (AES-XCBC-MAC)
	uint64_t align;
};

// Hashes on a copy of sw_ictx, so the session's keyed starting state stays intact for the next
// request. HMAC then runs the inner digest through the outer context, KPDK appends the key, and
// the others finish directly. The first authsize bytes of the result go to crp_mac for a uio and
// to crd_inject otherwise.
int
swcr_authcompute(struct cryptop *crp, struct cryptodesc *crd, struct swcr_data *sw,
    const req_buf &b)
{
	const struct swcr_auth_hash *axf = sw->sw_axf;
	union any_auth_ctx ctx;
	uint8_t aalg[HASH_MAX_LEN];

	if (sw->sw_ictx == nullptr)
		return EINVAL;
	memcpy(&ctx, sw->sw_ictx, axf->ctxsize);
	if (!buf_range_ok(b, crd->crd_skip, crd->crd_len))
		return EINVAL;
	int err;
	if (b.kind == BUF_MBUF) {
		apply_arg a = {axf, &ctx};
		err = m_apply((struct mbuf *)b.buf, crd->crd_skip, crd->crd_len, apply_update, &a);
	} else if (b.kind == BUF_UIO) {
		apply_arg a = {axf, &ctx};
		err = cuio_apply((struct uio *)b.buf, crd->crd_skip, crd->crd_len, apply_update, &a);
	} else
		err = update_pieces(axf, &ctx, (uint8_t *)b.buf + crd->crd_skip, crd->crd_len);
	if (err)
		return err;

	switch (sw->sw_alg) {
	case CRYPTO_MD5_HMAC: case CRYPTO_SHA1_HMAC: case CRYPTO_RIPEMD160_HMAC:
	case CRYPTO_SHA2_256_HMAC: case CRYPTO_MD5_HMAC_96: case CRYPTO_SHA1_HMAC_96:
	case CRYPTO_RIPEMD160_HMAC_96: case CRYPTO_SHA2_384_HMAC: case CRYPTO_SHA2_512_HMAC:
		if (sw->sw_octx == nullptr)
			return EINVAL;
		axf->Final(aalg, &ctx);
		// The outer context replaces the inner one and takes the whole inner digest, hashsize
		// bytes. Shortening to authsize, 12 bytes for the 96-bit forms, happens only on output.
		memcpy(&ctx, sw->sw_octx, axf->ctxsize);
		axf->Update(&ctx, aalg, axf->auth_hash->hashsize);
		axf->Final(aalg, &ctx);
		break;
	case CRYPTO_MD5_KPDK: case CRYPTO_SHA1_KPDK:
		if (sw->sw_octx == nullptr)
			return EINVAL;
		// For these algorithms sw_octx holds the key itself, sw_klen bytes of it, and not a digest
		// context.
		axf->Update(&ctx, (const uint8_t *)sw->sw_octx, (uint16_t)sw->sw_klen);
		axf->Final(aalg, &ctx);
		break;
	default:
		axf->Final(aalg, &ctx);
		break;
	}
	int alen = axf->auth_hash->authsize;
	if (b.kind == BUF_UIO) {
		if (crp->crp_mac == nullptr)
			return EINVAL;
		memcpy(crp->crp_mac, aalg, alen);
	} else {
		if (!buf_range_ok(b, crd->crd_inject, alen))
			return EINVAL;
		buf_write(b, crd->crd_inject, alen, aalg);
	}
	memset(&ctx, 0, sizeof(ctx));
	return 0;
}

// Copies the range into one contiguous buffer for the compressor and puts the result back at
// crd_skip. The size goes out through res_size, from where swcr_process stores it in crp_olen.
// outlen_limit is the incoming crp_olen and is passed to decompress only.
int
swcr_compdec(struct cryptodesc *crd, struct swcr_data *sw, const req_buf &b, int *res_size,
    int outlen_limit)
{
	const struct swcr_comp_algo *cxf = sw->sw_cxf;
	if (!buf_range_ok(b, crd->crd_skip, crd->crd_len) || crd->crd_len == 0)
		return EINVAL;
	uint8_t *data = (uint8_t *)malloc(crd->crd_len, M_CRYPTO_DATA, M_NOWAIT);
	if (data == nullptr)
		return EINVAL;
	buf_read(b, crd->crd_skip, crd->crd_len, data);
	uint8_t *out = nullptr;
	uint32_t result;
	if (crd->crd_flags & CRD_F_COMP)
		result = cxf->compress(data, crd->crd_len, &out);
	else
		result = cxf->decompress(data, crd->crd_len, &out, outlen_limit);
	free(data, M_CRYPTO_DATA);
	if (result == 0)
		return EINVAL;
	*res_size = (int)result;
	// A NOGROW session keeps the original data when compression gained nothing: 1000 bytes that
	// become 1000 or more are not written back, and the submitter can tell by a crp_olen not below
	// crd_len.
	bool nogrow = sw->sw_alg == CRYPTO_DEFLATE_COMP_NOGROW && (crd->crd_flags & CRD_F_COMP) &&
	    result >= (uint32_t)crd->crd_len;
	if (!nogrow && b.kind == BUF_MBUF) {
		// A chain grows as needed, and loses the tail a shorter result frees.
		struct mbuf *m = (struct mbuf *)b.buf;
		m_copyback(m, crd->crd_skip, (int)result, out);
		if ((int)result < crd->crd_len)
			m_adj(m, (int)result - crd->crd_len);
	} else if (!nogrow) {
		// What fits of the buffer takes the result.
		int room = b.len - crd->crd_skip;
		// With b.len 100 and crd_skip 20 the room is 80, so a 90-byte result has 80 bytes written
		// while res_size still says 90.
		buf_write(b, crd->crd_skip, (int)result < room ? (int)result : room, out);
	}
	free(out, M_CRYPTO_DATA);
	return 0;
}

// Ciphers and authenticates in one pass. It needs two descriptors, one of CRYPTO_AES_GCM_16 or
// CRYPTO_AES_GMAC and one of the sized GMAC algorithms, in either order, as the loop sorts them
// into crde and crda. A missing half, another algorithm or plain memory gives EINVAL. The tag is
// computed and stored in both directions; nothing here compares it.
int
swcr_combined(struct cryptop *crp, const req_buf &b)
{
	struct cryptodesc *crde = nullptr, *crda = nullptr;
	struct swcr_data *swe = nullptr, *swa = nullptr;
	uint32_t lid = CRYPTO_SESID2LID(crp->crp_sid);

	for (struct cryptodesc *crd = crp->crp_desc; crd; crd = crd->crd_next) {
		struct swcr_data *sw;
		for (sw = swcr_sessions[lid]; sw && sw->sw_alg != crd->crd_alg; sw = sw->sw_next)
			;
		if (sw == nullptr)
			return EINVAL;
		switch (sw->sw_alg) {
		case CRYPTO_AES_GCM_16:
		case CRYPTO_AES_GMAC:
			swe = sw;
			crde = crd;
			break;
		case CRYPTO_AES_128_GMAC:
		case CRYPTO_AES_192_GMAC:
		case CRYPTO_AES_256_GMAC:
			swa = sw;
			crda = crd;
			if (sw->sw_ictx == nullptr)
				return EINVAL;
			break;
		default:
			return EINVAL;
		}
	}
	if (crde == nullptr || crda == nullptr || b.kind == BUF_PLAIN)
		return EINVAL;
	const struct swcr_enc_xform *exf = swe->sw_exf;
	const struct swcr_auth_hash *axf = swa->sw_axf;
	int ivlen = exf->enc_xform->ivsize;
	uint8_t iv[EALG_MAX_BLOCK_LEN], blk[16], tag[16];
	AES_GMAC_CTX ctx;

	memcpy(&ctx, swa->sw_ictx, sizeof(ctx));
	if (int e = swcr_iv(crde, exf, swe->sw_kschedule, b, iv))
		return e;
	// The MAC needs the same IV as the cipher, so this has to follow swcr_iv, which may only just
	// have chosen it.
	axf->Reinit(&ctx, iv, (uint16_t)ivlen);

	if (!buf_range_ok(b, crda->crd_skip, crda->crd_len) ||
	    !buf_range_ok(b, crde->crd_skip, crde->crd_len))
		return EINVAL;
	// The additional data goes in before the ciphertext, in steps of 16: 20 bytes make 16 and 4.
	// Only the last piece may be short, because the MAC pads short input to a block.
	for (int i = 0; i < crda->crd_len; i += 16) {
		int n = crda->crd_len - i < 16 ? crda->crd_len - i : 16;
		buf_read(b, crda->crd_skip + i, n, blk);
		axf->Update(&ctx, blk, (uint16_t)n);
	}
	bool enc = crde->crd_flags & CRD_F_ENCRYPT;
	// A binding without an encrypt routine can authenticate only; with a nonempty cipher range the
	// loop below would call through a null pointer.
	if (crde->crd_len > 0 && exf->encrypt == nullptr)
		return EINVAL;
	for (int i = 0; i < crde->crd_len; i += 16) {
		int n = crde->crd_len - i < 16 ? crde->crd_len - i : 16;
		// Clears what the previous round left, so a short last block is followed by zeros.
		memset(blk, 0, sizeof(blk));
		buf_read(b, crde->crd_skip + i, n, blk);
		// The tag covers the ciphertext in both directions, so encryption hashes after the cipher
		// has run and decryption before.
		if (enc) {
			exf->encrypt(swe->sw_kschedule, blk);
			axf->Update(&ctx, blk, (uint16_t)n);
		} else {
			axf->Update(&ctx, blk, (uint16_t)n);
			exf->decrypt(swe->sw_kschedule, blk);
		}
		buf_write(b, crde->crd_skip + i, n, blk);
	}
	if (swa->sw_alg >= CRYPTO_AES_128_GMAC && swa->sw_alg <= CRYPTO_AES_256_GMAC) {
		// GCM's closing block holds two 64-bit big-endian bit counts, additional data first. Only
		// their low words are filled, at offsets 4 and 12: 20 and 64 bytes are stored as 160 and
		// 512.
		memset(blk, 0, sizeof(blk));
		be32enc(blk + 4, (uint32_t)crda->crd_len * 8);
		be32enc(blk + 12, (uint32_t)crde->crd_len * 8);
		axf->Update(&ctx, blk, 16);
	}
	axf->Final(tag, &ctx);
	int alen = axf->auth_hash->authsize;
	if (b.kind == BUF_MBUF) {
		if (!buf_range_ok(b, crda->crd_inject, alen))
			return EINVAL;
		buf_write(b, crda->crd_inject, alen, tag);
	} else {
		if (crp->crp_mac == nullptr)
			return EINVAL;
		memcpy(crp->crp_mac, tag, alen);
	}
	memset(&ctx, 0, sizeof(ctx));
	return 0;
}

// Frees one entry and what it owns, also after a swcr_setup that stopped halfway: entries are
// zeroed when allocated, so members not yet set are null and skipped. Compression entries own
// nothing besides the struct.
void
swcr_release(struct swcr_data *sw)
{
	switch (sw->sw_alg) {
	case CRYPTO_DES_CBC: case CRYPTO_3DES_CBC: case CRYPTO_BLF_CBC: case CRYPTO_CAST_CBC:
	case CRYPTO_SKIPJACK_CBC: case CRYPTO_RIJNDAEL128_CBC: case CRYPTO_NULL_CBC:
	case CRYPTO_CAMELLIA_CBC: case CRYPTO_AES_CTR: case CRYPTO_AES_GCM_16:
	case CRYPTO_AES_GMAC:
		if (sw->sw_exf != nullptr && sw->sw_kschedule != nullptr)
			sw->sw_exf->zerokey(&sw->sw_kschedule);
		break;
	case CRYPTO_MD5_KPDK: case CRYPTO_SHA1_KPDK:
		if (sw->sw_ictx) {
			memset(sw->sw_ictx, 0, sw->sw_axf->ctxsize);
			free(sw->sw_ictx, M_CRYPTO_DATA);
		}
		if (sw->sw_octx) {
			// Here sw_octx is the key itself, so the size to clear is sw_klen and not ctxsize.
			memset(sw->sw_octx, 0, sw->sw_klen);
			free(sw->sw_octx, M_CRYPTO_DATA);
		}
		break;
	case CRYPTO_MD5: case CRYPTO_SHA1: case CRYPTO_AES_XCBC_MAC_96:
	case CRYPTO_AES_128_GMAC: case CRYPTO_AES_192_GMAC: case CRYPTO_AES_256_GMAC:
		if (sw->sw_ictx)
			free(sw->sw_ictx, M_CRYPTO_DATA);
		break;
	default:
		if (is_hmac(sw->sw_alg) && sw->sw_axf) {
			if (sw->sw_ictx) {
				memset(sw->sw_ictx, 0, sw->sw_axf->ctxsize);
				free(sw->sw_ictx, M_CRYPTO_DATA);
			}
			if (sw->sw_octx) {
				memset(sw->sw_octx, 0, sw->sw_axf->ctxsize);
				free(sw->sw_octx, M_CRYPTO_DATA);
			}
		}
		break;
	}
	free(sw, M_CRYPTO_DATA);
}

void
swcr_free_chain(struct swcr_data *sw)
{
	while (sw != nullptr) {
		// Read first, because swcr_release frees the entry that holds the link.
		struct swcr_data *next = sw->sw_next;
		swcr_release(sw);
		sw = next;
	}
}

// Null means that the number is no cipher, and swcr_setup then tries the digests. CRYPTO_AES_CBC
// needs no case, having the number of CRYPTO_RIJNDAEL128_CBC.
const struct swcr_enc_xform *
enc_binding(int alg)
{
	switch (alg) {
	case CRYPTO_DES_CBC: return &swcr_enc_xform_des;
	case CRYPTO_3DES_CBC: return &swcr_enc_xform_3des;
	case CRYPTO_BLF_CBC: return &swcr_enc_xform_blf;
	case CRYPTO_CAST_CBC: return &swcr_enc_xform_cast5;
	case CRYPTO_SKIPJACK_CBC: return &swcr_enc_xform_skipjack;
	case CRYPTO_RIJNDAEL128_CBC: return &swcr_enc_xform_rijndael128;
	case CRYPTO_NULL_CBC: return &swcr_enc_xform_null;
	case CRYPTO_CAMELLIA_CBC: return &swcr_enc_xform_camellia;
	case CRYPTO_AES_CTR: return &swcr_enc_xform_aes_ctr;
	case CRYPTO_AES_GCM_16: return &swcr_enc_xform_aes_gcm;
	case CRYPTO_AES_GMAC: return &swcr_enc_xform_aes_gmac;
	}
	return nullptr;
}

// A digest added here also needs a case in swcr_process, one in swcr_release for the contexts it
// owns, and a place in the list of swcryptoattach.
const struct swcr_auth_hash *
auth_binding(int alg)
{
	switch (alg) {
	case CRYPTO_MD5_HMAC: return &swcr_auth_hash_hmac_md5;
	case CRYPTO_MD5_HMAC_96: return &swcr_auth_hash_hmac_md5_96;
	case CRYPTO_SHA1_HMAC: return &swcr_auth_hash_hmac_sha1;
	case CRYPTO_SHA1_HMAC_96: return &swcr_auth_hash_hmac_sha1_96;
	case CRYPTO_SHA2_256_HMAC: return &swcr_auth_hash_hmac_sha2_256;
	case CRYPTO_SHA2_384_HMAC: return &swcr_auth_hash_hmac_sha2_384;
	case CRYPTO_SHA2_512_HMAC: return &swcr_auth_hash_hmac_sha2_512;
	case CRYPTO_NULL_HMAC: return &swcr_auth_hash_null;
	case CRYPTO_RIPEMD160_HMAC: return &swcr_auth_hash_hmac_ripemd_160;
	case CRYPTO_RIPEMD160_HMAC_96: return &swcr_auth_hash_hmac_ripemd_160_96;
	case CRYPTO_MD5_KPDK: return &swcr_auth_hash_key_md5;
	case CRYPTO_SHA1_KPDK: return &swcr_auth_hash_key_sha1;
	case CRYPTO_MD5: return &swcr_auth_hash_md5;
	case CRYPTO_SHA1: return &swcr_auth_hash_sha1;
	case CRYPTO_AES_XCBC_MAC_96: return &swcr_auth_hash_aes_xcbc_mac;
	case CRYPTO_AES_128_GMAC: return &swcr_auth_hash_gmac_aes_128;
	case CRYPTO_AES_192_GMAC: return &swcr_auth_hash_gmac_aes_192;
	case CRYPTO_AES_256_GMAC: return &swcr_auth_hash_gmac_aes_256;
	}
	return nullptr;
}

// The key-fill of the keyed digests: the digest's own padding and length
// block over the key, leaving the context running.
void
keyfill(const struct swcr_auth_hash *axf, void *ctx, uint32_t klen, bool big_endian_length)
{
	// 72 bytes are enough, as the padding is between 1 and 64 bytes long and the length takes 8.
	uint8_t pad[64 + 8] = {0x80};
	uint32_t padlen = 1;
	// Key, padding and length must end on a 64-byte boundary. A 16-byte key gets 40 bytes of
	// padding, which makes 56, and the length completes 64; a 56-byte key needs the full 64.
	while ((klen + padlen) % 64 != 56)
		padlen++;
	uint64_t bits = (uint64_t)klen * 8;
	// MD5 stores its bit count little-endian and SHA-1 big-endian, so the caller says which one it
	// is.
	if (big_endian_length)
		be64enc(pad + padlen, bits);
	else
		le64enc(pad + padlen, bits);
	axf->Update(ctx, pad, (uint16_t)(padlen + 8));
}

// Prepares one zeroed entry, looking for a cipher first, then a digest, then a compressor. Digest
// keys are hashed into the stored contexts once, here, so a request has only to copy them. On
// error nothing is freed; swcr_newsession releases the chain, this entry included.
int
swcr_setup(struct swcr_data *sw, struct cryptoini *cri)
{
	const uint8_t *key = cri->cri_key;
	// cri_klen counts bits: 128 gives 16 bytes.
	int klen = cri->cri_klen / 8;

	if (const struct swcr_enc_xform *exf = enc_binding(cri->cri_alg)) {
		int e = exf->setkey(&sw->sw_kschedule, key, klen);
		if (e)
			return e;
		sw->sw_exf = exf;
		return 0;
	}
	const struct swcr_auth_hash *axf = auth_binding(cri->cri_alg);
	if (axf != nullptr) {
		sw->sw_axf = axf;
		int bs = axf->auth_hash->blocksize;
		switch (cri->cri_alg) {
		case CRYPTO_MD5_KPDK: case CRYPTO_SHA1_KPDK:
			sw->sw_ictx = malloc(axf->ctxsize, M_CRYPTO_DATA, M_NOWAIT | M_ZERO);
			if (sw->sw_ictx == nullptr)
				return ENOBUFS;
			// An empty key still gets one byte, so that a null sw_octx can only mean a failed
			// allocation.
			sw->sw_octx = malloc(klen ? klen : 1, M_CRYPTO_DATA, M_NOWAIT);
			if (sw->sw_octx == nullptr)
				return ENOBUFS;
			memcpy(sw->sw_octx, key, klen);
			sw->sw_klen = klen;
			axf->Init(sw->sw_ictx);
			axf->Update(sw->sw_ictx, key, (uint16_t)klen);
			keyfill(axf, sw->sw_ictx, klen, cri->cri_alg == CRYPTO_SHA1_KPDK);
			return 0;
		case CRYPTO_MD5: case CRYPTO_SHA1:
			sw->sw_ictx = malloc(axf->ctxsize, M_CRYPTO_DATA, M_NOWAIT | M_ZERO);
			if (sw->sw_ictx == nullptr)
				return ENOBUFS;
			axf->Init(sw->sw_ictx);
			return 0;
		case CRYPTO_AES_XCBC_MAC_96: case CRYPTO_AES_128_GMAC: case CRYPTO_AES_192_GMAC:
		case CRYPTO_AES_256_GMAC:
			sw->sw_ictx = malloc(axf->ctxsize, M_CRYPTO_DATA, M_NOWAIT | M_ZERO);
			if (sw->sw_ictx == nullptr)
				return ENOBUFS;
			axf->Init(sw->sw_ictx);
			axf->Setkey(sw->sw_ictx, key, (uint16_t)klen);
			return 0;
		}
		// HMAC. A key longer than the hash block has no set-up here.
		if (klen > bs || klen < 0)
			return EINVAL;
		sw->sw_ictx = malloc(axf->ctxsize, M_CRYPTO_DATA, M_NOWAIT | M_ZERO);
		sw->sw_octx = malloc(axf->ctxsize, M_CRYPTO_DATA, M_NOWAIT | M_ZERO);
		if (sw->sw_ictx == nullptr || sw->sw_octx == nullptr)
			return ENOBUFS;
		// Padded copies of the key; the caller's bytes stay as given.
		uint8_t k[128];
		memcpy(k, key, klen);
		// The inner HMAC key is the key xored with 0x36, filled up to the hash block from
		// hmac_ipad_buffer: a 20-byte key and a 64-byte block take 44 bytes of fill.
		for (int i = 0; i < klen; i++)
			k[i] ^= 0x36;
		axf->Init(sw->sw_ictx);
		axf->Update(sw->sw_ictx, k, (uint16_t)klen);
		axf->Update(sw->sw_ictx, hmac_ipad_buffer, (uint16_t)(bs - klen));
		// Goes from inner to outer key without a fresh copy: xor with 0x36 ^ 0x5c, which is 0x6a,
		// cancels the 0x36 and puts 0x5c in its place.
		for (int i = 0; i < klen; i++)
			k[i] ^= 0x36 ^ 0x5c;
		axf->Init(sw->sw_octx);
		axf->Update(sw->sw_octx, k, (uint16_t)klen);
		axf->Update(sw->sw_octx, hmac_opad_buffer, (uint16_t)(bs - klen));
		memset(k, 0, sizeof(k));
		return 0;
	}
	switch (cri->cri_alg) {
	case CRYPTO_DEFLATE_COMP:
		sw->sw_cxf = &swcr_comp_algo_deflate;
		return 0;
	case CRYPTO_DEFLATE_COMP_NOGROW:
		sw->sw_cxf = &swcr_comp_algo_deflate_nogrow;
		return 0;
	case CRYPTO_GZIP_COMP:
		sw->sw_cxf = &swcr_comp_algo_gzip;
		return 0;
	}
	return EINVAL;
}

} // namespace

// Takes the first free slot from 1 up, enlarging the table if there is none, and builds the chain
// in the order of cri. Either the whole list is set up or the slot is empty again; *sid may have
// been written even when an error is returned.
int
swcr_newsession(void *arg, uint32_t *sid, struct cryptoini *cri)
{
	if (sid == nullptr || cri == nullptr)
		return EINVAL;
	uint32_t i;
	if (swcr_sessions != nullptr) {
		for (i = 1; i < swcr_sesnum; i++)
			if (swcr_sessions[i] == nullptr)
				break;
	} else
		i = 1;
	if (swcr_sessions == nullptr || i == swcr_sesnum) {
		// Starts with 32 slots and doubles. Once slots 1 to 31 are taken the table grows to 64 and
		// the new session gets index 32.
		uint32_t nnum = swcr_sessions == nullptr ? 32 : 2 * swcr_sesnum;
		// Catches a doubling that wraps: 2 * 0x80000000 is 0 in a uint32_t, and a table of that
		// size could not hold the old one.
		if (nnum <= swcr_sesnum)
			return ENOBUFS;
		struct swcr_data **n = (struct swcr_data **)malloc(nnum * sizeof(*n),
		    M_CRYPTO_DATA, M_NOWAIT | M_ZERO);
		if (n == nullptr)
			return ENOBUFS;
		struct swcr_data **old = swcr_sessions;
		if (old != nullptr)
			memcpy(n, old, swcr_sesnum * sizeof(*n));
		// The new table and its size are in place before the old goes.
		i = old == nullptr ? 1 : swcr_sesnum;
		swcr_sessions = n;
		swcr_sesnum = nnum;
		if (old != nullptr)
			free(old, M_CRYPTO_DATA);
	}
	*sid = i;
	struct swcr_data **link = &swcr_sessions[i];
	for (; cri != nullptr; cri = cri->cri_next) {
		struct swcr_data *sw = (struct swcr_data *)malloc(sizeof(*sw), M_CRYPTO_DATA,
		    M_NOWAIT | M_ZERO);
		if (sw == nullptr) {
			swcr_free_chain(swcr_sessions[i]);
			swcr_sessions[i] = nullptr;
			return ENOBUFS;
		}
		sw->sw_alg = cri->cri_alg;
		*link = sw;
		link = &sw->sw_next;
		// sw is already linked at this point, so freeing the chain on failure also releases what
		// this entry had acquired.
		if (int e = swcr_setup(sw, cri)) {
			swcr_free_chain(swcr_sessions[i]);
			swcr_sessions[i] = nullptr;
			return e;
		}
	}
	return 0;
}

// Empties the slot before freeing the chain, which makes it available to swcr_newsession again. Id
// 0, an index past the table and an empty slot give EINVAL, so a repeated call fails as long as
// the slot has not been reused.
int
swcr_freesession(void *arg, crypto_session_id tid)
{
	uint32_t sid = CRYPTO_SESID2LID(tid);
	if (sid == 0 || sid >= swcr_sesnum || swcr_sessions == nullptr ||
	    swcr_sessions[sid] == nullptr)
		return EINVAL;
	struct swcr_data *chain = swcr_sessions[sid];
	swcr_sessions[sid] = nullptr;
	swcr_free_chain(chain);
	return 0;
}

// Returns EINVAL only for a null request. Otherwise each path ends at done, where crp_etype is set
// and crypto_done called once, so a return of 0 says nothing about success. Descriptors run in
// chain order over the same buffer, and the first error stops the rest, leaving earlier changes in
// place.
int
swcr_process(void *arg, struct cryptop *crp, int hint)
{
	if (crp == nullptr)
		return EINVAL;
	int err = 0;
	uint32_t lid = CRYPTO_SESID2LID(crp->crp_sid);
	req_buf b;

	if (crp->crp_desc == nullptr || crp->crp_buf == nullptr) {
		err = EINVAL;
		goto done;
	}
	if (lid == 0 || lid >= swcr_sesnum || swcr_sessions[lid] == nullptr) {
		err = ENOENT;
		goto done;
	}
	if (crp->crp_flags & CRYPTO_F_IMBUF) {
		b.kind = BUF_MBUF;
		b.buf = crp->crp_buf;
		b.len = m_length((struct mbuf *)crp->crp_buf);
	} else {
		b.kind = (crp->crp_flags & CRYPTO_F_IOV) ? BUF_UIO : BUF_PLAIN;
		b.buf = crp->crp_buf;
		// The segments of a uio are measured, but for plain memory the bound is crp_ilen as the
		// submitter gave it.
		b.len = b.kind == BUF_UIO ? uio_total((struct uio *)crp->crp_buf) : crp->crp_ilen;
	}

	for (struct cryptodesc *crd = crp->crp_desc; crd; crd = crd->crd_next) {
		struct swcr_data *sw;
		// The first entry with the algorithm wins, so a second entry of the same algorithm in one
		// session is never reached.
		for (sw = swcr_sessions[lid]; sw && sw->sw_alg != crd->crd_alg; sw = sw->sw_next)
			;
		if (sw == nullptr) {
			err = EINVAL;
			goto done;
		}
		switch (sw->sw_alg) {
		case CRYPTO_DES_CBC: case CRYPTO_3DES_CBC: case CRYPTO_BLF_CBC:
		case CRYPTO_CAST_CBC: case CRYPTO_SKIPJACK_CBC: case CRYPTO_RIJNDAEL128_CBC:
		case CRYPTO_CAMELLIA_CBC: case CRYPTO_AES_CTR:
			err = swcr_encdec(crd, sw, b);
			break;
		// The null cipher leaves the data as it is, and err is still 0 for the next descriptor.
		case CRYPTO_NULL_CBC:
			break;
		case CRYPTO_MD5_HMAC: case CRYPTO_SHA1_HMAC: case CRYPTO_RIPEMD160_HMAC:
		case CRYPTO_MD5_KPDK: case CRYPTO_SHA1_KPDK: case CRYPTO_MD5: case CRYPTO_SHA1:
		case CRYPTO_SHA2_256_HMAC: case CRYPTO_NULL_HMAC: case CRYPTO_MD5_HMAC_96:
		case CRYPTO_SHA1_HMAC_96: case CRYPTO_RIPEMD160_HMAC_96: case CRYPTO_SHA2_384_HMAC:
		case CRYPTO_SHA2_512_HMAC: case CRYPTO_AES_XCBC_MAC_96:
			err = swcr_authcompute(crp, crd, sw, b);
			break;
		case CRYPTO_AES_GCM_16: case CRYPTO_AES_GMAC: case CRYPTO_AES_128_GMAC:
		case CRYPTO_AES_192_GMAC: case CRYPTO_AES_256_GMAC:
			// swcr_combined walks the whole chain itself; continuing the loop would run it again
			// for the partner descriptor.
			err = swcr_combined(crp, b);
			goto done;
		case CRYPTO_DEFLATE_COMP: case CRYPTO_DEFLATE_COMP_NOGROW: case CRYPTO_GZIP_COMP: {
			int size = 0;
			err = swcr_compdec(crd, sw, b, &size, crp->crp_olen);
			if (err == 0)
				crp->crp_olen = size;
			break;
		}
		default:
			err = EINVAL;
			break;
		}
		if (err)
			goto done;
	}
done:
	crp->crp_etype = err;
	crypto_done(crp);
	return 0;
}

// Registers the same three routines for each listed algorithm. CRYPTO_AES_CBC and CRYPTO_SHA2_HMAC
// are covered by the names that share their numbers.
void
swcryptoattach(int)
{
	static const int algs[] = {CRYPTO_DES_CBC, CRYPTO_3DES_CBC, CRYPTO_BLF_CBC, CRYPTO_CAST_CBC,
	    CRYPTO_SKIPJACK_CBC, CRYPTO_CAMELLIA_CBC, CRYPTO_AES_CTR, CRYPTO_AES_GCM_16,
	    CRYPTO_AES_GMAC, CRYPTO_NULL_CBC, CRYPTO_MD5_HMAC, CRYPTO_MD5_HMAC_96,
	    CRYPTO_SHA1_HMAC, CRYPTO_SHA1_HMAC_96, CRYPTO_SHA2_256_HMAC, CRYPTO_SHA2_384_HMAC,
	    CRYPTO_SHA2_512_HMAC, CRYPTO_RIPEMD160_HMAC, CRYPTO_RIPEMD160_HMAC_96,
	    CRYPTO_NULL_HMAC, CRYPTO_MD5_KPDK, CRYPTO_SHA1_KPDK, CRYPTO_MD5, CRYPTO_SHA1,
	    CRYPTO_AES_XCBC_MAC_96, CRYPTO_AES_128_GMAC, CRYPTO_AES_192_GMAC,
	    CRYPTO_AES_256_GMAC, CRYPTO_RIJNDAEL128_CBC, CRYPTO_DEFLATE_COMP,
	    CRYPTO_DEFLATE_COMP_NOGROW, CRYPTO_GZIP_COMP};

	swcr_id = crypto_get_driverid(CRYPTOCAP_F_SOFTWARE);
	if (swcr_id < 0)
		panic("Software crypto device cannot initialize!");
	for (int alg : algs)
		crypto_register(swcr_id, alg, 0, 0, swcr_newsession, swcr_freesession, swcr_process,
		    nullptr);
}

// The uio access routines.

void
cuio_copydata(struct uio *uio, int off, int len, void *vcp)
{
	struct iovec *iov = uio->uio_iov;
	int iol = uio->uio_iovcnt;
	uint8_t *cp = (uint8_t *)vcp;

	if (off < 0)
		panic("cuio_copydata: off %d < 0", off);
	if (len < 0)
		panic("cuio_copydata: len %d < 0", len);
	// Steps over whole segments until off lies inside one: with segments of 10 and 20 bytes, off
	// 12 becomes 2 in the second. An offset past the end panics.
	while (off > 0) {
		if (iol == 0)
			panic("iov_copydata: empty in skip");
		if (off < (int)iov->iov_len)
			break;
		off -= iov->iov_len;
		iol--;
		iov++;
	}
	while (len > 0) {
		if (iol == 0)
			panic("cuio_copydata: empty");
		int count = (int)iov->iov_len - off < len ? (int)iov->iov_len - off : len;
		memcpy(cp, (uint8_t *)iov->iov_base + off, count);
		len -= count;
		cp += count;
		// Only the first segment is entered partway; the following ones are copied from their
		// base.
		off = 0;
		iol--;
		iov++;
	}
}

// The same walk as cuio_copydata in the other direction, except that it returns quietly when the
// segments end, having written what fitted. A negative off or len still panics.
void
cuio_copyback(struct uio *uio, int off, int len, const void *vcp)
{
	struct iovec *iov = uio->uio_iov;
	int iol = uio->uio_iovcnt;
	const uint8_t *cp = (const uint8_t *)vcp;

	if (off < 0)
		panic("cuio_copyback: off %d < 0", off);
	if (len < 0)
		panic("cuio_copyback: len %d < 0", len);
	while (off > 0) {
		if (iol == 0)
			return;
		if (off < (int)iov->iov_len)
			break;
		off -= iov->iov_len;
		iol--;
		iov++;
	}
	while (len > 0) {
		if (iol == 0)
			return;
		int count = (int)iov->iov_len - off < len ? (int)iov->iov_len - off : len;
		memcpy((uint8_t *)iov->iov_base + off, cp, count);
		len -= count;
		cp += count;
		off = 0;
		iol--;
		iov++;
	}
}

// Turns the byte position loc into a segment index and an offset within it, or -1 if it is
// negative or past the end. With segments of 10 and 20 bytes, loc 10 gives index 1 and offset 0.
int
cuio_getptr(struct uio *uio, int loc, int *off)
{
	int ind = 0;
	while (loc >= 0) {
		if (ind >= uio->uio_iovcnt)
			return -1;
		int len = (int)uio->uio_iov[ind].iov_len;
		if (len > loc) {
			*off = loc;
			return ind;
		}
		loc -= len;
		// The position just behind the last byte is accepted: loc 30 of 10 + 20 bytes gives index
		// 1 and offset 20, so that offset may point past the data.
		if (loc == 0 && ind == uio->uio_iovcnt - 1) {
			*off = len;
			return ind;
		}
		ind++;
	}
	return -1;
}

// Calls f for the pieces of the range in order, without copying: segments of 10 and 20 bytes with
// off 8 and len 6 give calls of 2 and 4 bytes. The first nonzero answer ends the walk and is
// returned. A range beyond the segments panics, so callers check it first.
int
cuio_apply(struct uio *uio, int off, int len, int (*f)(void *, void *, unsigned int), void *arg)
{
	struct iovec *iov = uio->uio_iov;
	int iol = uio->uio_iovcnt;

	if (len < 0)
		panic("%s: len %d < 0", "cuio_apply", len);
	if (off < 0)
		panic("%s: off %d < 0", "cuio_apply", off);
	while (off > 0) {
		if (iol == 0)
			panic("cuio_apply: out of ivecs before data in uio");
		if (off < (int)iov->iov_len)
			break;
		off -= iov->iov_len;
		iol--;
		iov++;
	}
	while (len > 0) {
		if (iol == 0)
			panic("cuio_apply: out of ivecs when processing uio");
		int count = (int)iov->iov_len - off < len ? (int)iov->iov_len - off : len;
		if (int rval = f(arg, (uint8_t *)iov->iov_base + off, count))
			return rval;
		len -= count;
		off = 0;
		iol--;
		iov++;
	}
	return 0;
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(swcrypto);
