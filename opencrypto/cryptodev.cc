// /dev/crypto: sessions of an open descriptor, synchronous and
// asynchronous requests, key operations and their results.
//
// All descriptor state is guarded by crypto_mtx, which is also the lock of
// the request condition variables; it is released around dispatch, copies
// and session release.

#include "opencrypto/cryptodev_dev.h"
#include "opencrypto/xform.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/pool.h"
#include "sys/atomic.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"

// Implements the session, request and key-operation work behind the crypto device's ioctl, poll
// and close entry points. cryptof_ioctl copies request vectors in, hands them to the handlers and
// copies results out. Symmetric requests are checked against their session, built over a kernel
// copy of the data by build_request and dispatched; key operations take the parallel path through
// key_shape and key_request. Synchronous callers sleep on the request until its callback signals
// it, while asynchronous completions are queued on the descriptor's record until a result call
// fetches them by id or in bulk. The record counts asynchronous work in flight, so that either
// cryptof_close or the last completion can free it.
MALLOC_DEFINE(M_XDATA, "xform", "xform data buffers");

// One session of a descriptor. It owns its key buffers, which csefree wipes and frees, while the
// transform pointers refer to shared static tables. A null txform, thash or tcomp means that stage
// is not part of the session, and build_request allots descriptors accordingly.
struct csession {
	TAILQ_ENTRY(csession) next;
	crypto_session_id sid;
	// Number the caller uses to name the session, unique within one descriptor; sid is the
	// framework's own handle.
	uint32_t ses;
	uint32_t cipher;
	const struct enc_xform *txform;
	uint32_t mac;
	const struct auth_hash *thash;
	uint32_t comp_alg;
	const struct comp_algo *tcomp;
	uint8_t	*key;
	// In bytes, while the framework's cri_klen and crd_klen count bits, hence the conversions by
	// 8.
	int	keylen;
	uint8_t	tmp_iv[EALG_MAX_BLOCK_LEN];
	uint8_t	*mackey;
	int	mackeylen;
	uint8_t	tmp_mac[20];
	int	error;
};

// State of one open descriptor. Completed requests wait on the two result queues, symmetric ones
// on crp_ret_mq and key operations on crp_ret_mkq, and the record owns them until they are fetched
// or the descriptor closes.
struct fcrypt {
	TAILQ_HEAD(, csession) csessions;
	TAILQ_HEAD(, cryptop) crp_ret_mq;
	TAILQ_HEAD(, cryptkop) crp_ret_mkq;
	// Next session number to hand out. It starts at 1, so 0 can stand for no session in replies to
	// failed creations.
	uint32_t sesn;
	int	sel_waiting;	// a poller waits for a result
	// Next request id, shared by symmetric and key requests so that one id cannot match entries on
	// both result queues until the counter wraps.
	uint32_t requestid;
	struct timespec atime, mtime, btime;
	// A closed record with requests in flight is freed by the last
	// completion.
	int	inflight;
	// Set once by cryptof_close under crypto_mtx; from then on completions release their requests
	// instead of queueing them.
	bool	closing;
};

static struct pool fcrpl, csepl;

#define UADDR(u) ((void *)(uintptr_t)(u))

// Sets up the two pools and preallocates 64 records and 320 sessions. It has to run before the
// first open, which takes its record from fcrpl.
void
cryptoattach(int)
{
	pool_init(&fcrpl, sizeof(struct fcrypt), 0, 0, 0, "fcrpl", nullptr, IPL_VM);
	pool_init(&csepl, sizeof(struct csession), 0, 0, 0, "csepl", nullptr, IPL_VM);
	pool_prime(&fcrpl, 64);
	pool_prime(&csepl, 320);
}

int
cryptodev_fcrypt_open(struct fcrypt **out)
{
	if (crypto_usercrypto == 0)
		return ENXIO;
	struct fcrypt *fcr = (struct fcrypt *)pool_get(&fcrpl, PR_WAITOK);
	// Pool memory comes back uninitialised, so it is cleared first. The queue heads need
	// TAILQ_INIT afterwards, because an empty tail queue holds a pointer to its own head and is
	// not all zero.
	memset(fcr, 0, sizeof(*fcr));
	TAILQ_INIT(&fcr->csessions);
	TAILQ_INIT(&fcr->crp_ret_mq);
	TAILQ_INIT(&fcr->crp_ret_mkq);
	fcr->sesn = 1;
	fcr->requestid = 1;
	getnanotime(&fcr->btime);
	fcr->atime = fcr->mtime = fcr->btime;
	*out = fcr;
	return 0;
}

int
cryptodev_inflight(const struct fcrypt *fcr)
{
	return fcr->inflight;
}

namespace {

// Wipes key material before giving the memory back, then clears the caller's pointer so that a
// second call does nothing. The length is in bytes and must not exceed what was allocated.
void
free_key(uint8_t **key, int len)
{
	if (*key != nullptr) {
		memset(*key, 0, len);
		free(*key, M_XDATA);
	}
	*key = nullptr;
}

// A null return has two meanings, told apart by ok: algorithm 0 gives null with ok set, meaning no
// cipher was asked for, while an unknown number gives null with ok cleared.
const struct enc_xform *
cipher_xform(uint32_t alg, int *ok)
{
	*ok = 1;
	switch (alg) {
	case 0: return nullptr;
	case CRYPTO_DES_CBC: return &enc_xform_des;
	case CRYPTO_3DES_CBC: return &enc_xform_3des;
	case CRYPTO_BLF_CBC: return &enc_xform_blf;
	case CRYPTO_CAST_CBC: return &enc_xform_cast5;
	case CRYPTO_SKIPJACK_CBC: return &enc_xform_skipjack;
	case CRYPTO_AES_CBC: return &enc_xform_rijndael128;
	case CRYPTO_ARC4: return &enc_xform_arc4;
	case CRYPTO_NULL_CBC: return &enc_xform_null;
	case CRYPTO_CAMELLIA_CBC: return &enc_xform_camellia;
	case CRYPTO_AES_CTR: return &enc_xform_aes_ctr;
	case CRYPTO_AES_GCM_16: return &enc_xform_aes_gcm;
	case CRYPTO_AES_GMAC: return &enc_xform_aes_gmac;
	}
	*ok = 0;
	return nullptr;
}

// Follows the same null and ok convention as cipher_xform. Only SHA2 looks at the key length here;
// for the others cryptodev_session compares it with the hash's key size.
const struct auth_hash *
mac_hash(uint32_t alg, uint32_t mackeylen, int *ok)
{
	*ok = 1;
	switch (alg) {
	case 0: return nullptr;
	case CRYPTO_MD5_HMAC: return &auth_hash_hmac_md5;
	case CRYPTO_SHA1_HMAC: return &auth_hash_hmac_sha1;
	case CRYPTO_RIPEMD160_HMAC: return &auth_hash_hmac_ripemd_160;
	case CRYPTO_MD5: return &auth_hash_md5;
	case CRYPTO_SHA1: return &auth_hash_sha1;
	case CRYPTO_NULL_HMAC: return &auth_hash_null;
	case CRYPTO_MD5_HMAC_96: return &auth_hash_hmac_md5_96;
	case CRYPTO_SHA1_HMAC_96: return &auth_hash_hmac_sha1_96;
	case CRYPTO_RIPEMD160_HMAC_96: return &auth_hash_hmac_ripemd_160_96;
	case CRYPTO_AES_XCBC_MAC_96: return &auth_hash_aes_xcbc_mac_96;
	case CRYPTO_AES_128_GMAC: return &auth_hash_gmac_aes_128;
	case CRYPTO_AES_192_GMAC: return &auth_hash_gmac_aes_192;
	case CRYPTO_AES_256_GMAC: return &auth_hash_gmac_aes_256;
	case CRYPTO_SHA2_HMAC:
		// One algorithm number covers three SHA2 variants, and the key length picks among them: 48
		// bytes selects SHA2-384, for example. Any other length falls out of both switches and is
		// refused as unknown.
		switch (mackeylen) {
		case 32: return &auth_hash_hmac_sha2_256;
		case 48: return &auth_hash_hmac_sha2_384;
		case 64: return &auth_hash_hmac_sha2_512;
		}
		break;
	}
	*ok = 0;
	return nullptr;
}

// The caller must hold crypto_mtx, since the list changes under it. Returns null when the number
// is not on this descriptor.
struct csession *
csefind(struct fcrypt *fcr, uint32_t ses)
{
	struct csession *cse;
	TAILQ_FOREACH(cse, &fcr->csessions, next)
		if (cse->ses == ses)
			return cse;
	return nullptr;
}

// Resolves the algorithms, copies the keys into kernel memory, creates the framework session and
// only then links a csession to the descriptor. sop->ses is written on success alone, so callers
// that preset it to 0 see 0 after a failure.
int
cryptodev_session(struct fcrypt *fcr, struct session_op *sop)
{
	struct cryptoini cria = {}, crie = {}, cric = {};
	const struct comp_algo *tcomp = nullptr;
	int ok;
	const struct enc_xform *txform = cipher_xform(sop->cipher, &ok);
	if (!ok)
		return EINVAL;
	switch (sop->comp_alg) {
	case 0: break;
	case CRYPTO_DEFLATE_COMP: tcomp = &comp_algo_deflate; break;
	case CRYPTO_GZIP_COMP: tcomp = &comp_algo_gzip; break;
	default: return EINVAL;
	}
	const struct auth_hash *thash = mac_hash(sop->mac, sop->mackeylen, &ok);
	if (!ok)
		return EINVAL;

	// link points at the slot where the next stage goes, so the chain comes out as compression,
	// cipher, MAC with unused stages left out and no special case for the first one.
	struct cryptoini *first = nullptr, **link = &first;
	if (tcomp) {
		cric.cri_alg = tcomp->type;
		*link = &cric;
		link = &cric.cri_next;
	}
	int error = 0;
	if (txform) {
		crie.cri_alg = txform->type;
		if (sop->keylen < txform->minkey || sop->keylen > txform->maxkey)
			return EINVAL;
		crie.cri_klen = sop->keylen * 8;
		// At least one byte is requested, so a cipher that accepts an empty key still gets a real
		// buffer.
		uint8_t *key = (uint8_t *)malloc(sop->keylen ? sop->keylen : 1, M_XDATA, M_WAITOK);
		crie.cri_key = key;
		if ((error = copyin(UADDR(sop->key), key, sop->keylen)) != 0)
			goto bail;
		*link = &crie;
		link = &crie.cri_next;
	}
	if (thash) {
		cria.cri_alg = thash->type;
		// The MAC key must have exactly the hash's key size, unlike the cipher key, which only has
		// to lie in a range. From here on failures go through bail, because the cipher key may
		// already be allocated.
		if (sop->mackeylen != thash->keysize) {
			error = EINVAL;
			goto bail;
		}
		cria.cri_klen = sop->mackeylen * 8;
		if (sop->mackeylen) {
			uint8_t *mk = (uint8_t *)malloc(sop->mackeylen, M_XDATA, M_WAITOK);
			cria.cri_key = mk;
			if ((error = copyin(UADDR(sop->mackey), mk, sop->mackeylen)) != 0)
				goto bail;
		}
		*link = &cria;
	}
	{
		// This block keeps its variables out of scope at bail, since C++ does not let a goto jump
		// past an initialisation into the same scope.
		crypto_session_id sid;
		error = crypto_newsession(&sid, first, crypto_devallowsoft);
		if (error)
			goto bail;
		struct csession *cse = (struct csession *)pool_get(&csepl, PR_NOWAIT);
		mutex_enter(&crypto_mtx);
		// Both failures are handled together after the framework session exists, so it has to be
		// freed again. Stopping at 0xffffffff keeps the counter from wrapping to 0 and to numbers
		// already in use; the last number issued is 0xfffffffe.
		if (cse == nullptr || fcr->sesn == 0xffffffff) {
			mutex_exit(&crypto_mtx);
			if (cse)
				pool_put(&csepl, cse);
			crypto_freesession(sid);
			error = EINVAL;
			goto bail;
		}
		memset(cse, 0, sizeof(*cse));
		cse->sid = sid;
		cse->ses = fcr->sesn++;
		cse->cipher = sop->cipher;
		cse->txform = txform;
		// Keeps the transform's own type, the value passed to crypto_newsession, so the crd_alg of
		// later requests names the same algorithm as the session.
		cse->mac = thash ? thash->type : 0;
		cse->thash = thash;
		cse->comp_alg = sop->comp_alg;
		cse->tcomp = tcomp;
		// The key buffers now belong to the session, which is why the success path returns without
		// passing through bail.
		cse->key = (uint8_t *)crie.cri_key;
		cse->keylen = crie.cri_klen / 8;
		cse->mackey = (uint8_t *)cria.cri_key;
		cse->mackeylen = cria.cri_klen / 8;
		TAILQ_INSERT_TAIL(&fcr->csessions, cse, next);
		sop->ses = cse->ses;
		mutex_exit(&crypto_mtx);
		return 0;
	}
bail:
	// A key that was never allocated is still null here and free_key skips it, so every failure
	// can share this exit.
	free_key((uint8_t **)&crie.cri_key, crie.cri_klen / 8);
	free_key((uint8_t **)&cria.cri_key, cria.cri_klen / 8);
	return error;
}

// The session must already be off the descriptor's list, and crypto_mtx must not be held, because
// it is released around the framework call. The result is that of crypto_freesession; the memory
// is given back whatever it says.
int
csefree(struct csession *cse)
{
	int error = crypto_freesession(cse->sid);
	free_key(&cse->key, cse->keylen);
	free_key(&cse->mackey, cse->mackeylen);
	pool_put(&csepl, cse);
	return error;
}

// Completion of a synchronous request. On EAGAIN it dispatches again and, if that works, returns
// without a signal, because this callback will run once more for the new attempt.
int
cryptodev_cb(struct cryptop *crp)
{
	struct csession *cse = (struct csession *)crp->crp_opaque;
	mutex_enter(&crypto_mtx);
	cse->error = crp->crp_etype;
	if (crp->crp_etype == EAGAIN) {
		// The session moved: run the request again on its new driver.
		crp->crp_flags &= ~CRYPTO_F_DONE;
		mutex_exit(&crypto_mtx);
		int error = crypto_dispatch(crp);
		if (error == 0)
			return 0;
		mutex_enter(&crypto_mtx);
		// The second dispatch failed, so no further completion will come. The error and the done
		// flag are set by hand, or the sleeper in cryptodev_op would wait forever.
		crp->crp_etype = error;
		crp->crp_flags |= CRYPTO_F_DONE;
	}
	cv_signal(&crp->crp_cv);
	mutex_exit(&crypto_mtx);
	return 0;
}

int
cryptodevkey_cb(struct cryptkop *krp)
{
	// Signalling under the lock the waiter uses to test the done flag means the wakeup cannot fall
	// between its test and its sleep.
	mutex_enter(&crypto_mtx);
	cv_signal(&krp->krp_cv);
	mutex_exit(&crypto_mtx);
	return 0;
}

// The length rule of a cipher request.
bool
cipher_len_ok(const struct csession *cse, uint32_t len, bool have_iv)
{
	const struct enc_xform *t = cse->txform;
	if (t == nullptr)
		return true;
	// Without a separate IV the data begins with it, so it is taken off before the block test.
	// With 16-byte blocks and a 16-byte IV, 48 passes (32 left), 40 fails (24 left) and 16 fails
	// for having no data block. The minimum is tested first, which keeps the unsigned subtraction
	// from wrapping.
	if (!have_iv)
		return len >= (uint32_t)t->blocksize + t->ivsize &&
		    (len - t->ivsize) % t->blocksize == 0;
	return len >= t->blocksize && len % t->blocksize == 0;
}

// The fields the synchronous and asynchronous request formats have in common, so that
// build_request serves both. The src, iv and mac values are user addresses, and 0 for iv or mac
// means not supplied.
struct op_args {
	uint16_t op, flags;
	uint32_t len, src, iv, mac, dst_len;
};

// Builds the request's descriptors and buffer over the caller's data.
int
build_request(struct csession *cse, const op_args &a, struct cryptop **out, uint8_t **bufp,
    uint32_t *bufsize)
{
	int ndesc = (cse->tcomp != nullptr) + (cse->thash != nullptr) + (cse->txform != nullptr);
	// Compression works in place in one buffer, so it must hold the larger of input and output: a
	// length of 100 with a dst_len of 400 allocates 400 bytes, of which 100 are copied in.
	uint32_t size = a.len;
	if (cse->tcomp && a.dst_len > size)
		size = a.dst_len;
	struct cryptop *crp = crypto_getreq(ndesc);
	if (crp == nullptr)
		return ENOMEM;
	uint8_t *buf = (uint8_t *)malloc(size ? size : 1, M_XDATA, M_WAITOK);
	int error = copyin(UADDR(a.src), buf, a.len);
	struct cryptodesc *crd = crp->crp_desc, *crdc = nullptr, *crda = nullptr, *crde = nullptr;
	// The descriptors are handed out in the order compression, MAC, cipher. The tests must match
	// the ones that make up ndesc, or the walk would run off the end of the chain.
	if (cse->tcomp) {
		crdc = crd;
		crd = crd->crd_next;
	}
	if (cse->thash) {
		crda = crd;
		crd = crd->crd_next;
	}
	if (cse->txform)
		crde = crd;
	if (error)
		goto bail;
	if (crdc) {
		crdc->crd_flags = a.op == COP_COMP ? CRD_F_COMP : 0;
		crdc->crd_len = a.len;
		crdc->crd_alg = cse->comp_alg;
		if (a.flags & COP_F_MORE)
			crp->crp_flags |= CRYPTO_F_MORE;
	}
	if (crda) {
		crda->crd_len = a.len;
		crda->crd_alg = cse->mac;
		crda->crd_key = cse->mackey;
		crda->crd_klen = cse->mackeylen * 8;
	}
	if (crde) {
		crde->crd_flags = a.op == COP_ENCRYPT ? CRD_F_ENCRYPT : 0;
		crde->crd_len = a.len;
		crde->crd_alg = cse->cipher;
		crde->crd_key = cse->key;
		crde->crd_klen = cse->keylen * 8;
		// GCM covers the payload through the cipher descriptor, so the MAC descriptor spans no
		// bytes of its own. GMAC only authenticates, so there it is the cipher descriptor that is
		// empty.
		if (cse->cipher == CRYPTO_AES_GCM_16 && crda)
			crda->crd_len = 0;
		if (cse->cipher == CRYPTO_AES_GMAC)
			crde->crd_len = 0;
	}
	if (a.iv) {
		// An IV makes sense only with a cipher that uses one; without this test the copy below
		// would go through a null descriptor.
		if (crde == nullptr || cse->txform->ivsize == 0) {
			error = EINVAL;
			goto bail;
		}
		if ((error = copyin(UADDR(a.iv), crp->tmp_iv, cse->txform->ivsize)) != 0)
			goto bail;
		memcpy(crde->crd_iv, crp->tmp_iv, cse->txform->ivsize);
		crde->crd_flags |= CRD_F_IV_EXPLICIT | CRD_F_IV_PRESENT;
	} else if (crde && cse->txform->ivsize) {
		// The IV is the leading part of the data, so processing starts after it: with length 48
		// and a 16-byte IV, skip is 16, inject is 0 and the length becomes 32.
		crde->crd_skip = cse->txform->ivsize;
		crde->crd_inject = 0;
		// The GMAC length was set to 0 above, and subtracting from it would make it negative.
		if (cse->cipher != CRYPTO_AES_GMAC)
			crde->crd_len -= cse->txform->ivsize;
	}
	// A session without a hash has no MAC to deliver, so a request for one is refused before
	// dispatch.
	if (a.mac && crda == nullptr) {
		error = EINVAL;
		goto bail;
	}
	crp->crp_mac = crp->tmp_mac;
	crp->iovec[0].iov_base = buf;
	crp->iovec[0].iov_len = size;
	crp->uio = {crp->iovec, 1, 0, (int)size, UIO_WRITE, nullptr};
	crp->crp_buf = &crp->uio;
	crp->crp_ilen = size;
	crp->crp_olen = cse->tcomp ? (int)a.dst_len : 0;
	crp->crp_sid = cse->sid;
	crp->crp_opaque = cse;
	cv_init(&crp->crp_cv, "crydev");
	*out = crp;
	*bufp = buf;
	*bufsize = size;
	return 0;
bail:
	// The condition variable is initialised only on the success path, so this exit frees the parts
	// itself instead of calling release_request, which would destroy it.
	free(buf, M_XDATA);
	crypto_freereq(crp);
	return error;
}

// Ends a request made by build_request. It may be used only when no driver can still complete the
// request and no thread sleeps on it.
void
release_request(struct cryptop *crp, uint8_t *buf)
{
	cv_destroy(&crp->crp_cv);
	free(buf, M_XDATA);
	crypto_freereq(crp);
}

// Runs one request to completion in the caller's context. It sleeps, so crypto_mtx must not be
// held on entry.
int
cryptodev_op(struct csession *cse, struct crypt_op *cop)
{
	if (cop->len > CRYPTODEV_MAXLEN)
		return E2BIG;
	// The destination is bounded like the source.
	if (cse->tcomp && cop->dst_len > CRYPTODEV_MAXLEN)
		return E2BIG;
	if (!cipher_len_ok(cse, cop->len, cop->iv != 0))
		return EINVAL;
	op_args a = {cop->op, cop->flags, cop->len, cop->src, cop->iv, cop->mac, cop->dst_len};
	struct cryptop *crp;
	uint8_t *buf;
	uint32_t size;
	int error = build_request(cse, a, &crp, &buf, &size);
	if (error)
		return error;
	crp->crp_flags |= CRYPTO_F_IOV | CRYPTO_F_USER | (cop->flags & COP_F_BATCH ? CRYPTO_F_BATCH : 0);
	crp->crp_callback = cryptodev_cb;
	if ((error = crypto_dispatch(crp)) != 0)
		goto bail;

	mutex_enter(&crypto_mtx);
	crp->crp_flags &= ~CRYPTO_F_USER;
	// The request may have finished before the lock was taken, so the flag is tested before
	// sleeping, and again after each wakeup.
	while (!(crp->crp_flags & CRYPTO_F_DONE))
		cv_wait(&crp->crp_cv, &crypto_mtx);
	mutex_exit(&crypto_mtx);
	crypto_ret_q_remove(crp);
	if ((error = crp->crp_etype ? crp->crp_etype : cse->error) != 0)
		goto bail;
	{
		uint32_t outlen = cop->len;
		if (cse->tcomp && crp->crp_olen) {
			// A dst_len of 0 means the output may be as long as the input. With length 1000 and no
			// dst_len, a result of 1200 bytes gives ENOMEM. Either limit is at most the buffer
			// size chosen in build_request, so the copy stays inside the buffer.
			uint32_t limit = cop->dst_len ? cop->dst_len : cop->len;
			if ((uint32_t)crp->crp_olen > limit) {
				error = ENOMEM;
				goto bail;
			}
			outlen = crp->crp_olen;
			cop->dst_len = outlen;
		}
		if (cop->dst && (error = copyout(buf, UADDR(cop->dst), outlen)) != 0)
			goto bail;
		if (cop->mac && (error = copyout(crp->crp_mac, UADDR(cop->mac),
		    cse->thash->authsize)) != 0)
			goto bail;
	}
bail:
	release_request(crp, buf);
	return error;
}

// Required counts of input and output parameters, indexed by operation number: operation 2 takes 5
// inputs and 2 outputs.
const int key_params[CRK_ALGORITHM_MAX + 1][2] = {
	{3, 1}, {6, 1}, {5, 2}, {7, 0}, {3, 1}, {3, 1}, {2, 1}, {3, 1}, {3, 1}, {2, 1}, {2, 1},
};

// The checks of a key operation's shape: EFBIG for too many parameters,
// EINVAL for an unknown operation, wrong counts or a parameter above our
// size limit.
int
key_shape(uint32_t op, uint16_t ip, uint16_t opn, const struct crparam_user *p)
{
	// The total is tested first because cryptodev_mkey treats EFBIG differently from the other
	// errors. The sum is computed as int, so two 16-bit counts cannot wrap.
	if (ip + opn > CRK_MAXPARAM)
		return EFBIG;
	// The range test on op comes first and short-circuits, which keeps the table lookups within
	// bounds.
	if (op > CRK_ALGORITHM_MAX || ip != key_params[op][0] || opn != key_params[op][1])
		return EINVAL;
	// Parameters are caller-sized: bounded before anything is allocated.
	for (int i = 0; i < ip + opn; i++)
		if (p[i].crp_nbits > CRYPTODEV_MAXPARAMBITS)
			return EINVAL;
	return 0;
}

// Builds a key request with a kernel buffer for each parameter that has bits. The shape must have
// passed key_shape. The request is returned even when a copy fails, with the failure in error, and
// the caller must then give it to key_release.
struct cryptkop *
key_request(uint32_t op, uint16_t ip, uint16_t opn, const struct crparam_user *p, int *error)
{
	struct cryptkop *krp = crypto_kgetreq(1);
	cv_init(&krp->krp_cv, "crykdev");
	krp->krp_op = op;
	krp->krp_iparams = ip;
	krp->krp_oparams = opn;
	*error = 0;
	for (int i = 0; i < ip + opn; i++) {
		// Bit counts are rounded up to whole bytes, so 1025 bits take 129 bytes.
		uint32_t bytes = (p[i].crp_nbits + 7) / 8;
		krp->krp_param[i].crp_nbits = p[i].crp_nbits;
		// crk_param keeps the user addresses while krp_param points at kernel buffers; key_copyout
		// needs both.
		krp->crk_param[i].crp_p = UADDR(p[i].crp_p);
		krp->crk_param[i].crp_nbits = p[i].crp_nbits;
		if (bytes == 0)
			continue;
		krp->krp_param[i].crp_p = malloc(bytes, M_XDATA, M_WAITOK);
		// Only inputs are copied in, and after a first failure the remaining buffers are allocated
		// without further copies.
		if (i < ip && *error == 0)
			*error = copyin(UADDR(p[i].crp_p), krp->krp_param[i].crp_p, bytes);
	}
	return krp;
}

int
key_copyout(struct cryptkop *krp)
{
	// Outputs follow the inputs in the parameter array, so the walk starts at krp_iparams. It
	// stops at the first failed copy, and outputs copied before it stay with the caller.
	for (int i = krp->krp_iparams; i < krp->krp_iparams + krp->krp_oparams; i++) {
		uint32_t bytes = (krp->krp_param[i].crp_nbits + 7) / 8;
		if (bytes)
			if (int e = copyout(krp->krp_param[i].crp_p, krp->crk_param[i].crp_p, bytes))
				return e;
	}
	return 0;
}

void
key_release(struct cryptkop *krp)
{
	for (int i = 0; i < krp->krp_iparams + krp->krp_oparams; i++) {
		if (krp->krp_param[i].crp_p != nullptr) {
			// Parameters can hold private key parts, so each buffer is wiped before it is freed.
			memset(krp->krp_param[i].crp_p, 0, (krp->krp_param[i].crp_nbits + 7) / 8);
			free(krp->krp_param[i].crp_p, M_XDATA);
		}
	}
	cv_destroy(&krp->krp_cv);
	crypto_kfreereq(krp);
}

int
cryptodev_key(struct crypt_kop *kop)
{
	int error = key_shape(kop->crk_op, kop->crk_iparams, kop->crk_oparams, kop->crk_param);
	if (error)
		return error;
	struct cryptkop *krp = key_request(kop->crk_op, kop->crk_iparams, kop->crk_oparams,
	    kop->crk_param, &error);
	krp->krp_callback = cryptodevkey_cb;
	if (error)
		goto fail;
	if ((error = crypto_kdispatch(krp)) != 0)
		goto fail;
	mutex_enter(&crypto_mtx);
	while (!(krp->krp_flags & CRYPTO_F_DONE))
		cv_wait(&krp->krp_cv, &crypto_mtx);
	mutex_exit(&crypto_mtx);
	crypto_ret_kq_remove(krp);
	if ((error = krp->krp_status) == 0)
		error = key_copyout(krp);
fail:
	// A status from the operation itself takes precedence; otherwise the caller sees the copy or
	// dispatch error. This must be read before key_release frees the request.
	kop->crk_status = krp->krp_status ? krp->krp_status : error;
	key_release(krp);
	return error;
}

// Whichever comes last, the close or the final completion, finds both conditions true and frees
// the record. The caller must not touch fcr afterwards.
void
free_fcrypt_if_done(struct fcrypt *fcr)
{
	// Called with crypto_mtx held.
	if (fcr->closing && fcr->inflight == 0)
		pool_put(&fcrpl, fcr);
}

// Completion of an asynchronous request. A successful retry after EAGAIN returns before the
// decrement, because the request is still in flight and the record must stay alive for it.
int
cryptodev_mcb(struct cryptop *crp)
{
	struct fcrypt *fcr = crp->fcrp;
	struct csession *cse = (struct csession *)crp->crp_opaque;
	mutex_enter(&crypto_mtx);
	if (!fcr->closing)
		cse->error = crp->crp_etype;
	if (crp->crp_etype == EAGAIN && !fcr->closing) {
		mutex_exit(&crypto_mtx);
		crp->crp_flags &= ~CRYPTO_F_DONE;
		int error = crypto_dispatch(crp);
		if (error == 0)
			return 0;
		mutex_enter(&crypto_mtx);
		crp->crp_etype = error;
	}
	fcr->inflight--;
	if (fcr->closing) {
		// Nobody will fetch it: the request frees itself.
		release_request(crp, (uint8_t *)crp->uio.uio_iov[0].iov_base);
		free_fcrypt_if_done(fcr);
	} else {
		TAILQ_INSERT_TAIL(&fcr->crp_ret_mq, crp, crp_next);
		fcr->sel_waiting = 0;
	}
	mutex_exit(&crypto_mtx);
	return 0;
}

// Submits a batch. Each entry reports its own outcome in status and a bad one does not stop the
// rest, so the function itself returns 0.
int
cryptodev_mop(struct fcrypt *fcr, struct crypt_n_op *cnop, int count)
{
	for (int i = 0; i < count; i++) {
		struct crypt_n_op *o = &cnop[i];
		mutex_enter(&crypto_mtx);
		struct csession *cse = csefind(fcr, o->ses);
		mutex_exit(&crypto_mtx);
		// ARC4 is a stream cipher, so the block length rule does not apply to it, and an IV
		// supplied for it is refused.
		if (cse == nullptr || o->len > CRYPTODEV_MAXLEN ||
		    (cse->tcomp && o->dst_len > CRYPTODEV_MAXLEN) ||
		    (cse->cipher != CRYPTO_ARC4 && !cipher_len_ok(cse, o->len, o->iv != 0)) ||
		    (o->iv && cse->cipher == CRYPTO_ARC4)) {
			o->status = EINVAL;
			continue;
		}
		op_args a = {o->op, o->flags, o->len, o->src, o->iv, o->mac, o->dst_len};
		struct cryptop *crp;
		uint8_t *buf;
		uint32_t size;
		int error = build_request(cse, a, &crp, &buf, &size);
		if (error) {
			o->status = error == EFAULT ? EINVAL : error;
			continue;
		}
		crp->crp_flags |= CRYPTO_F_IOV | CRYPTO_F_CBIMM |
		    (o->flags & COP_F_BATCH ? CRYPTO_F_BATCH : 0);
		crp->crp_callback = cryptodev_mcb;
		crp->fcrp = fcr;
		crp->dst = UADDR(o->dst);
		crp->mac = UADDR(o->mac);
		crp->len = o->len;
		// The atomic increment returns the new value, so one is taken off: the first request moves
		// the counter from 1 to 2 and gets id 1.
		crp->crp_reqid = atomic_inc_32_nv(&fcr->requestid) - 1;
		crp->crp_usropaque = UADDR(o->opaque);
		// The id is stored before dispatch, because afterwards the request may already have
		// completed and been fetched and freed by another thread.
		o->reqid = crp->crp_reqid;
		mutex_enter(&crypto_mtx);
		// Counted before dispatch, since the callback may run before crypto_dispatch returns and
		// would otherwise decrement a count that does not include this request.
		fcr->inflight++;
		mutex_exit(&crypto_mtx);
		o->status = crypto_dispatch(crp);
		if (o->status != 0) {
			mutex_enter(&crypto_mtx);
			fcr->inflight--;
			mutex_exit(&crypto_mtx);
			release_request(crp, buf);
		}
	}
	return 0;
}

int
cryptodevkey_mcb(struct cryptkop *krp)
{
	struct fcrypt *fcr = krp->fcrp;
	mutex_enter(&crypto_mtx);
	fcr->inflight--;
	if (fcr->closing) {
		key_release(krp);
		free_fcrypt_if_done(fcr);
	} else {
		TAILQ_INSERT_TAIL(&fcr->crp_ret_mkq, krp, krp_next);
		fcr->sel_waiting = 0;
	}
	mutex_exit(&crypto_mtx);
	return 0;
}

// Key counterpart of cryptodev_mop. Most errors are recorded per entry, but too many parameters
// ends the whole batch with EFBIG.
int
cryptodev_mkey(struct fcrypt *fcr, struct crypt_n_kop *kop, int count)
{
	int reached = 0;
	for (int i = 0; i < count; i++) {
		struct crypt_n_kop *k = &kop[i];
		int error = key_shape(k->crk_op, k->crk_iparams, k->crk_oparams, k->crk_param);
		if (error == EFBIG)
			return EFBIG;
		reached++;
		if (error) {
			k->crk_status = error;
			continue;
		}
		struct cryptkop *krp = key_request(k->crk_op, k->crk_iparams, k->crk_oparams,
		    k->crk_param, &error);
		if (error) {
			k->crk_status = error;
			key_release(krp);
			continue;
		}
		krp->krp_flags = CRYPTO_F_CBIMM;
		krp->krp_callback = cryptodevkey_mcb;
		krp->fcrp = fcr;
		krp->krp_reqid = atomic_inc_32_nv(&fcr->requestid) - 1;
		krp->krp_usropaque = UADDR(k->crk_opaque);
		k->crk_reqid = krp->krp_reqid;
		mutex_enter(&crypto_mtx);
		fcr->inflight++;
		mutex_exit(&crypto_mtx);
		k->crk_status = crypto_kdispatch(krp);
	}
	return reached ? 0 : EINVAL;
}

// Outputs are copied to the caller only if the operation succeeded, and a failing copy then
// becomes the reported status. The request is gone when this returns.
void
fill_kresult(struct cryptkop *krp, struct crypt_result *res)
{
	res->reqid = krp->krp_reqid;
	res->opaque = (uint32_t)(uintptr_t)krp->krp_usropaque;
	res->status = krp->krp_status ? krp->krp_status : key_copyout(krp);
	key_release(krp);
}

// Fills one symmetric result and releases the request.
void
fill_result(struct fcrypt *fcr, struct cryptop *crp, struct crypt_result *res)
{
	struct csession *cse = (struct csession *)crp->crp_opaque;
	bool alive = false;
	mutex_enter(&crypto_mtx);
	struct csession *c;
	// The session may have been freed while its result waited, so its pointer is only compared
	// with the live ones here. A result whose session is no longer listed is reported as EINVAL
	// without copying data.
	TAILQ_FOREACH(c, &fcr->csessions, next)
		alive |= c == cse;
	mutex_exit(&crypto_mtx);
	res->reqid = crp->crp_reqid;
	res->opaque = (uint32_t)(uintptr_t)crp->crp_usropaque;
	if (!alive)
		res->status = EINVAL;
	else if (crp->crp_etype)
		res->status = crp->crp_etype;
	else if (cse->error)
		res->status = cse->error;
	else {
		int e = 0;
		uint32_t outlen = cse->tcomp && crp->crp_olen ? (uint32_t)crp->crp_olen : crp->len;
		if (crp->dst)
			e = copyout(crp->iovec[0].iov_base, crp->dst, outlen);
		if (e == 0 && crp->mac && cse->thash)
			e = copyout(crp->crp_mac, crp->mac, cse->thash->authsize);
		res->status = e;
	}
	release_request(crp, (uint8_t *)crp->iovec[0].iov_base);
}

// Takes up to one entry from each queue per round, so neither kind starves the other. Entries are
// unlinked under the lock, then copied out without it, as fill_result takes the lock itself.
int
cryptodev_results(struct fcrypt *fcr, struct crypt_result *res, uint32_t count, uint32_t *filled)
{
	uint32_t n = 0;
	while (n < count) {
		mutex_enter(&crypto_mtx);
		struct cryptop *crp = TAILQ_FIRST(&fcr->crp_ret_mq);
		if (crp != nullptr)
			TAILQ_REMOVE(&fcr->crp_ret_mq, crp, crp_next);
		struct cryptkop *krp = nullptr;
		// A key result is taken only if a slot is left after the symmetric one. With count 3 and
		// two results on each queue, the first round fills slots 0 and 1, the second fills slot 2
		// and leaves the other key result queued.
		if (n + (crp != nullptr) < count) {
			krp = TAILQ_FIRST(&fcr->crp_ret_mkq);
			if (krp != nullptr)
				TAILQ_REMOVE(&fcr->crp_ret_mkq, krp, krp_next);
		}
		mutex_exit(&crypto_mtx);
		if (crp == nullptr && krp == nullptr)
			break;
		if (crp != nullptr)
			fill_result(fcr, crp, &res[n++]);
		if (krp != nullptr)
			fill_kresult(krp, &res[n++]);
	}
	*filled = n;
	return 0;
}

// Fetches the one result whose id is in res->reqid, looking at key results only if no symmetric
// one matches. An id that was never issued gives EINPROGRESS, the same as one still running.
int
cryptodev_result(struct fcrypt *fcr, struct crypt_result *res)
{
	mutex_enter(&crypto_mtx);
	struct cryptop *crp;
	TAILQ_FOREACH(crp, &fcr->crp_ret_mq, crp_next)
		if (crp->crp_reqid == res->reqid)
			break;
	if (crp != nullptr)
		TAILQ_REMOVE(&fcr->crp_ret_mq, crp, crp_next);
	struct cryptkop *krp = nullptr;
	if (crp == nullptr) {
		TAILQ_FOREACH(krp, &fcr->crp_ret_mkq, krp_next)
			if (krp->krp_reqid == res->reqid)
				break;
		if (krp != nullptr)
			TAILQ_REMOVE(&fcr->crp_ret_mkq, krp, krp_next);
	}
	mutex_exit(&crypto_mtx);
	if (crp != nullptr)
		fill_result(fcr, crp, res);
	else if (krp != nullptr)
		fill_kresult(krp, res);
	else
		return EINPROGRESS;
	return 0;
}

// Copies a caller's vector of records in; bounded count.
template <typename T>
int
vector_in(const struct crypt_sgop *sg, T **out)
{
	// The upper bound also limits the size computed below. On success the caller must free the
	// vector with M_TEMP.
	if (sg->count == 0 || sg->count > CRYPTODEV_MAXMULTI)
		return EINVAL;
	T *v = (T *)malloc(sg->count * sizeof(T), M_TEMP, M_WAITOK);
	int error = copyin(UADDR(sg->reqs), v, sg->count * sizeof(T));
	if (error) {
		free(v, M_TEMP);
		return error;
	}
	*out = v;
	return 0;
}

// Unlinking happens under the lock, so of two callers naming the same session only one gets the
// pointer and the other gets EINVAL. The release follows after the lock is dropped.
int
free_session(struct fcrypt *fcr, uint32_t ses)
{
	mutex_enter(&crypto_mtx);
	struct csession *cse = csefind(fcr, ses);
	if (cse != nullptr)
		TAILQ_REMOVE(&fcr->csessions, cse, next);
	mutex_exit(&crypto_mtx);
	return cse ? csefree(cse) : EINVAL;
}

} // namespace

// Reads all four values under one hold of the lock, so they belong to the same moment.
void
cryptodev_times(const struct fcrypt *fcr, struct timespec *atime, struct timespec *mtime,
    struct timespec *btime, uint32_t *sesn)
{
	mutex_enter(&crypto_mtx);
	*atime = fcr->atime;
	*mtime = fcr->mtime;
	*btime = fcr->btime;
	*sesn = fcr->sesn;
	mutex_exit(&crypto_mtx);
}

// Commands that change the descriptor's sessions or results count as
// modifications.
static bool
ioctl_modifies(u_long cmd)
{
	switch (cmd) {
	case CIOCFSESSION:
	case CIOCNFSESSION:
	case CIOCNGSESSION:
	case CIOCCRYPT:
	case CIOCNCRYPTM:
	case CIOCNFKEYM:
	case CIOCNCRYPTRETM:
		return true;
	default:
		return false;
	}
}

int
cryptof_ioctl(struct fcrypt *fcr, u_long cmd, void *data)
{
	int error = 0;
	mutex_enter(&crypto_mtx);
	// Access time moves on each call, even for a command that turns out to be unknown;
	// modification time takes the same value when ioctl_modifies agrees.
	getnanotime(&fcr->atime);
	if (ioctl_modifies(cmd))
		fcr->mtime = fcr->atime;
	mutex_exit(&crypto_mtx);
	switch (cmd) {
	case CIOCGSESSION:
		return cryptodev_session(fcr, (struct session_op *)data);
	case CIOCGSESSION_OLD: {
		struct osession_op *o = (struct osession_op *)data;
		// The old layout has no compression field, so the request is rebuilt with 0 there. The
		// final 0 presets the session number that a failed creation returns.
		struct session_op s = {o->cipher, o->mac, 0, o->keylen, o->key, o->mackeylen,
		    o->mackey, 0};
		error = cryptodev_session(fcr, &s);
		o->ses = s.ses;
		return error;
	}
	case CIOCNGSESSION: {
		struct crypt_sgop *sg = (struct crypt_sgop *)data;
		struct session_n_op *v;
		if ((error = vector_in(sg, &v)) != 0)
			return error;
		for (uint32_t i = 0; i < sg->count; i++) {
			// Multi-created sessions have no compression.
			struct session_op s = {v[i].cipher, v[i].mac, 0, v[i].keylen, v[i].key,
			    v[i].mackeylen, v[i].mackey, 0};
			// Each entry carries its own status; the ioctl itself fails only if the vector cannot
			// be copied in or out.
			v[i].status = cryptodev_session(fcr, &s);
			v[i].ses = s.ses;
		}
		error = copyout(v, UADDR(sg->reqs), sg->count * sizeof(*v));
		free(v, M_TEMP);
		return error;
	}
	case CIOCFSESSION:
		return free_session(fcr, *(uint32_t *)data);
	case CIOCNFSESSION: {
		struct crypt_sgop *sg = (struct crypt_sgop *)data;
		uint32_t *v;
		if ((error = vector_in(sg, &v)) != 0)
			return error;
		// Numbers that match no session are passed over silently, so the call succeeds once the
		// vector is read.
		for (uint32_t i = 0; i < sg->count; i++)
			(void)free_session(fcr, v[i]);
		free(v, M_TEMP);
		return 0;
	}
	case CIOCCRYPT:
	case CIOCCRYPT_OLD: {
		struct crypt_op cop;
		if (cmd == CIOCCRYPT)
			cop = *(struct crypt_op *)data;
		else {
			struct ocrypt_op *o = (struct ocrypt_op *)data;
			cop = {o->ses, o->op, o->flags, o->len, o->src, o->dst, o->mac, o->iv, 0};
		}
		mutex_enter(&crypto_mtx);
		struct csession *cse = csefind(fcr, cop.ses);
		mutex_exit(&crypto_mtx);
		if (cse == nullptr)
			return EINVAL;
		// Works on a local copy that both layouts share. The current layout gets it back even
		// after an error, which is how an updated dst_len reaches the caller.
		error = cryptodev_op(cse, &cop);
		if (cmd == CIOCCRYPT)
			*(struct crypt_op *)data = cop;
		return error;
	}
	case CIOCKEY:
		return cryptodev_key((struct crypt_kop *)data);
	case CIOCASYMFEAT: {
		int feat;
		error = crypto_getfeat(&feat);
		*(uint32_t *)data = (uint32_t)feat;
		return error;
	}
	case CIOCNCRYPTM: {
		struct crypt_sgop *sg = (struct crypt_sgop *)data;
		struct crypt_n_op *v;
		if ((error = vector_in(sg, &v)) != 0)
			return error;
		error = cryptodev_mop(fcr, v, sg->count);
		if (error == 0)
			error = copyout(v, UADDR(sg->reqs), sg->count * sizeof(*v));
		free(v, M_TEMP);
		return error;
	}
	case CIOCNFKEYM: {
		struct crypt_sgop *sg = (struct crypt_sgop *)data;
		struct crypt_n_kop *v;
		if ((error = vector_in(sg, &v)) != 0)
			return error;
		error = cryptodev_mkey(fcr, v, sg->count);
		if (error == 0)
			error = copyout(v, UADDR(sg->reqs), sg->count * sizeof(*v));
		free(v, M_TEMP);
		return error;
	}
	case CIOCNCRYPTM_OLD: {
		struct crypt_sgop *sg = (struct crypt_sgop *)data;
		struct crypt_n_op_old *ov;
		if ((error = vector_in(sg, &ov)) != 0)
			return error;
		// Old entries are widened into the current form, with 0 for the fields they lack, such as
		// dst_len. Only the request id and status travel back, so the caller's other fields keep
		// their values.
		struct crypt_n_op *v = (struct crypt_n_op *)malloc(sg->count * sizeof(*v), M_TEMP,
		    M_WAITOK);
		for (uint32_t i = 0; i < sg->count; i++) {
			const struct crypt_n_op_old &o = ov[i];
			v[i] = {o.ses, o.op, o.flags, o.len, 0, 0, o.opaque, o.keylen, o.key,
			    o.mackeylen, o.mackey, o.src, o.dst, o.mac, o.iv, 0};
		}
		error = cryptodev_mop(fcr, v, sg->count);
		for (uint32_t i = 0; i < sg->count; i++) {
			ov[i].reqid = v[i].reqid;
			ov[i].status = v[i].status;
		}
		if (error == 0)
			error = copyout(ov, UADDR(sg->reqs), sg->count * sizeof(*ov));
		free(v, M_TEMP);
		free(ov, M_TEMP);
		return error;
	}
	case CIOCNCRYPTRETM: {
		struct cryptret *cr = (struct cryptret *)data;
		if (cr->count > CRYPTODEV_MAXMULTI)
			return EINVAL;
		// An empty request succeeds here, unlike in vector_in, where a count of 0 is an error.
		if (cr->count == 0)
			return 0;
		struct crypt_result *v = (struct crypt_result *)malloc(
		    cr->count * sizeof(*v), M_TEMP, M_WAITOK);
		if ((error = copyin(UADDR(cr->results), v, cr->count * sizeof(*v))) == 0) {
			uint32_t filled;
			cryptodev_results(fcr, v, cr->count, &filled);
			// The caller learns from count how many entries are valid, and only those are copied
			// out. Zero means nothing had finished.
			cr->count = filled;
			error = copyout(v, UADDR(cr->results), filled * sizeof(*v));
		}
		free(v, M_TEMP);
		return error;
	}
	case CIOCNCRYPTRET:
		return cryptodev_result(fcr, (struct crypt_result *)data);
	}
	return EINVAL;
}

// Reports readable when either result queue has an entry; otherwise it notes under the same lock
// that a poller is waiting.
int
cryptof_poll(struct fcrypt *fcr, int events)
{
	constexpr int POLLIN_RDNORM = 0x41;
	int revents = 0;
	mutex_enter(&crypto_mtx);
	if (events & POLLIN_RDNORM) {
		if (!TAILQ_EMPTY(&fcr->crp_ret_mq) || !TAILQ_EMPTY(&fcr->crp_ret_mkq))
			revents = events & POLLIN_RDNORM;
		else
			fcr->sel_waiting = 1;
	}
	mutex_exit(&crypto_mtx);
	return revents;
}

int
cryptof_close(struct fcrypt *fcr)
{
	struct csession *cse;
	struct cryptop *crp;
	mutex_enter(&crypto_mtx);
	// The lock is dropped around csefree, so the list may change meanwhile and each round starts
	// again from its head.
	while ((cse = TAILQ_FIRST(&fcr->csessions)) != nullptr) {
		TAILQ_REMOVE(&fcr->csessions, cse, next);
		mutex_exit(&crypto_mtx);
		(void)csefree(cse);
		mutex_enter(&crypto_mtx);
	}
	// Results nobody fetched go with the record.
	while ((crp = TAILQ_FIRST(&fcr->crp_ret_mq)) != nullptr) {
		TAILQ_REMOVE(&fcr->crp_ret_mq, crp, crp_next);
		release_request(crp, (uint8_t *)crp->iovec[0].iov_base);
	}
	struct cryptkop *krp;
	while ((krp = TAILQ_FIRST(&fcr->crp_ret_mkq)) != nullptr) {
		TAILQ_REMOVE(&fcr->crp_ret_mkq, krp, krp_next);
		key_release(krp);
	}
	// The lock has been held since the last session was removed, so no completion can queue a
	// result between the draining above and this store. Later completions see the flag and clean
	// up after themselves.
	fcr->closing = true;
	// Frees the record now if nothing is in flight, otherwise leaves it to the last callback.
	// crypto_mtx is global and not part of the record, so unlocking it afterwards is still valid.
	free_fcrypt_if_done(fcr);
	mutex_exit(&crypto_mtx);
	return 0;
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(crypto);
