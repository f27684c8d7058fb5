// The requests of the cryptographic framework: sessions over chains of
// algorithms, symmetric requests made of operation descriptors over one
// buffer, key operations; and the driver table.
#ifndef _OPENCRYPTO_CRYPTODEV_H_
#define _OPENCRYPTO_CRYPTODEV_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/condvar.h"
#include "sys/mutex.h"
#include "sys/malloc.h"
#include "sys/uio.h"

// Algorithm numbers.
enum : int {
	// Numbering starts at 1, so 0 is not an algorithm in this list.
	CRYPTO_DES_CBC = 1,
	CRYPTO_3DES_CBC = 2,
	CRYPTO_BLF_CBC = 3,
	CRYPTO_CAST_CBC = 4,
	CRYPTO_SKIPJACK_CBC = 5,
	CRYPTO_MD5_HMAC = 6,
	CRYPTO_SHA1_HMAC = 7,
	CRYPTO_RIPEMD160_HMAC = 8,
	CRYPTO_MD5_KPDK = 9,
	CRYPTO_SHA1_KPDK = 10,
	CRYPTO_RIJNDAEL128_CBC = 11,
	// Same number as CRYPTO_RIJNDAEL128_CBC: the two names mean one algorithm and cannot both be
	// case labels in one switch. CRYPTO_SHA2_HMAC and CRYPTO_SHA2_256_HMAC share 15 in the same
	// way.
	CRYPTO_AES_CBC = 11,
	CRYPTO_ARC4 = 12,
	CRYPTO_MD5 = 13,
	CRYPTO_SHA1 = 14,
	CRYPTO_SHA2_256_HMAC = 15,
	CRYPTO_SHA2_HMAC = 15,
	CRYPTO_NULL_HMAC = 16,
	CRYPTO_NULL_CBC = 17,
	CRYPTO_DEFLATE_COMP = 18,
	CRYPTO_MD5_HMAC_96 = 19,
	CRYPTO_SHA1_HMAC_96 = 20,
	CRYPTO_RIPEMD160_HMAC_96 = 21,
	CRYPTO_GZIP_COMP = 22,
	CRYPTO_DEFLATE_COMP_NOGROW = 23,
	CRYPTO_SHA2_384_HMAC = 24,
	CRYPTO_SHA2_512_HMAC = 25,
	CRYPTO_CAMELLIA_CBC = 26,
	CRYPTO_AES_CTR = 27,
	CRYPTO_AES_XCBC_MAC_96 = 28,
	CRYPTO_AES_GCM_16 = 29,
	CRYPTO_AES_128_GMAC = 30,
	CRYPTO_AES_192_GMAC = 31,
	CRYPTO_AES_256_GMAC = 32,
	CRYPTO_AES_GMAC = 33,
	// Equals the highest number above. cryptocap sizes its per-algorithm arrays as this plus one,
	// 34 entries, so that index 33 exists; a new algorithm with a higher number must raise it.
	CRYPTO_ALGORITHM_MAX = 33,
};

// Key operations.
enum : int {
	CRK_MOD_EXP = 0,
	CRK_MOD_EXP_CRT = 1,
	CRK_DSA_SIGN = 2,
	CRK_DSA_VERIFY = 3,
	CRK_DH_COMPUTE_KEY = 4,
	CRK_MOD_ADD = 5,
	CRK_MOD_ADDINV = 6,
	CRK_MOD_SUB = 7,
	CRK_MOD_MULT = 8,
	CRK_MOD_MULTINV = 9,
	CRK_MOD = 10,
	// Key operations count from 0, so a maximum of 10 means eleven operations and cc_kalg has 11
	// entries.
	CRK_ALGORITHM_MAX = 10,
};

constexpr int CRK_MAXPARAM = 8;
// Also sizes the IV arrays here and in the software driver, so a cipher with a longer block or IV
// needs it raised.
constexpr int EALG_MAX_BLOCK_LEN = 16;
// Size of the buffer in which swcr_authcompute finishes a digest; the 64 bytes of SHA-512 fill it
// exactly.
constexpr int HASH_MAX_LEN = 64;
constexpr int ERESTART_DRIVER = -3;	// the restart value of a driver's process routine

// The driver's number sits in bits 32 to 55 and the driver's own session number in the low 32
// bits: 0x0000000200000005 is session 5 of driver 2.
typedef uint64_t crypto_session_id;

// The mask keeps 24 bits, so whatever is in the top byte of the id does not reach the driver
// number.
inline uint32_t
CRYPTO_SESID2HID(crypto_session_id sid)
{
	return (uint32_t)((sid >> 32) & 0xffffff);
}

// The cast drops the driver half; the software driver uses what is left as its index into
// swcr_sessions.
inline uint32_t
CRYPTO_SESID2LID(crypto_session_id sid)
{
	return (uint32_t)sid;
}

// One algorithm of a session. cri_next strings several together, and the software driver builds
// its session in that order. cryptodesc embeds the same struct to name the algorithm and IV of one
// step.
struct cryptoini {
	int	cri_alg;
	int	cri_klen;	// bits
	int	cri_rnd;
	const uint8_t *cri_key;
	uint8_t	cri_iv[EALG_MAX_BLOCK_LEN];
	struct cryptoini *cri_next;
};

// CRD_F_IV_EXPLICIT takes the IV from crd_iv; CRD_F_IV_PRESENT, on encryption, keeps the IV from
// being written at crd_inject. CRD_F_COMP selects compression, and its absence decompression.
enum : int {
	CRD_F_ENCRYPT = 0x01,
	CRD_F_IV_PRESENT = 0x02,
	CRD_F_IV_EXPLICIT = 0x04,
	CRD_F_COMP = 0x10,
};

// One step of a request: crd_len bytes from offset crd_skip are processed. crd_inject is the
// offset of the IV for a cipher and of the tag for a digest. Offsets count from the start of the
// request's buffer.
struct cryptodesc {
	int	crd_skip;
	int	crd_len;
	int	crd_inject;
	int	crd_flags;
	struct cryptoini CRD_INI;
	struct cryptodesc *crd_next;
};
// Being macros, these names are replaced wherever the header is included, so they cannot serve as
// identifiers for anything else.
#define crd_iv CRD_INI.cri_iv
#define crd_key CRD_INI.cri_key
#define crd_rnd CRD_INI.cri_rnd
#define crd_alg CRD_INI.cri_alg
#define crd_klen CRD_INI.cri_klen

// CRYPTO_F_IMBUF and CRYPTO_F_IOV say what crp_buf points to; with neither set the software driver
// treats it as plain memory of crp_ilen bytes. It tests CRYPTO_F_IMBUF first.
enum : int {
	CRYPTO_F_IMBUF = 0x0001,
	CRYPTO_F_IOV = 0x0002,
	CRYPTO_F_BATCH = 0x0008,
	CRYPTO_F_CBIMM = 0x0010,
	CRYPTO_F_DONE = 0x0020,
	CRYPTO_F_ONRETQ = 0x0080,
	CRYPTO_F_USER = 0x0100,	// the submitter waits and looks at DONE itself
	CRYPTO_F_MORE = 0x0200,
};

struct fcrypt;

struct cryptop {
	TAILQ_ENTRY(cryptop) crp_next;
	crypto_session_id crp_sid;
	int	crp_ilen;
	// On entry the limit handed to decompression, on return the size of the compressed or
	// decompressed result.
	int	crp_olen;
	// Outcome of the request, 0 or an errno value; the software driver reports failures here and
	// not through its return value.
	int	crp_etype;
	int	crp_flags;
	void	*crp_buf;
	void	*crp_opaque;
	struct cryptodesc *crp_desc;
	int	(*crp_callback)(struct cryptop *);
	// Receives the tag when the buffer is a uio; the software driver answers EINVAL if it is null
	// then.
	void	*crp_mac;
	uint32_t crp_reqid;
	void	*crp_usropaque;
	struct timespec crp_tstamp;
	kcondvar_t crp_cv;
	// For /dev/crypto.
	struct fcrypt *fcrp;
	void	*dst;
	void	*mac;
	u_int	len;
	uint8_t	tmp_iv[EALG_MAX_BLOCK_LEN];
	uint8_t	tmp_mac[20];
	struct iovec iovec[1];
	struct uio uio;
	uint32_t magic;
};

struct crparam {
	void	*crp_p;
	u_int	crp_nbits;
};

struct cryptkop {
	TAILQ_ENTRY(cryptkop) krp_next;
	uint32_t krp_reqid;
	void	*krp_usropaque;
	u_int	krp_op;
	int	krp_status;
	u_short	krp_iparams;
	u_short	krp_oparams;
	uint32_t krp_hid;
	struct crparam krp_param[CRK_MAXPARAM];
	int	(*krp_callback)(struct cryptkop *);
	int	krp_flags;
	kcondvar_t krp_cv;
	struct fcrypt *fcrp;
	struct crparam crk_param[CRK_MAXPARAM];	// the caller's (user) parameters
};

// CRYPTO_ALG_FLAG_SUPPORTED and CRYPTOCAP_F_CLEANUP are both 0x01, so the bit means nothing
// without knowing which field it was read from.
enum : uint8_t {
	CRYPTO_ALG_FLAG_SUPPORTED = 0x01,
	CRYPTOCAP_F_CLEANUP = 0x01,
	CRYPTOCAP_F_SOFTWARE = 0x02,
};

struct cryptocap {
	uint32_t cc_sessions;
	uint16_t cc_max_op_len[CRYPTO_ALGORITHM_MAX + 1];
	uint8_t	cc_alg[CRYPTO_ALGORITHM_MAX + 1];
	uint8_t	cc_kalg[CRK_ALGORITHM_MAX + 1];
	uint8_t	cc_flags;
	uint8_t	cc_qblocked;
	uint8_t	cc_kqblocked;
	void	*cc_arg;
	// Hands back only the driver's own 32-bit session number, while cc_freesession takes the full
	// id and has to extract that half.
	int	(*cc_newsession)(void *, uint32_t *, struct cryptoini *);
	int	(*cc_process)(void *, struct cryptop *, int);
	int	(*cc_freesession)(void *, crypto_session_id);
	void	*cc_karg;
	int	(*cc_kprocess)(void *, struct cryptkop *, int);
};

enum : int {
	CRYPTO_HINT_MORE = 0x1,
	CRYPTO_SYMQ = 0x1,
	CRYPTO_ASYMQ = 0x2,
};

struct cryptostats {
	uint32_t cs_ops;
	uint32_t cs_errs;
	uint32_t cs_kops;
	uint32_t cs_kerrs;
	uint32_t cs_intrs;
	uint32_t cs_rets;
	uint32_t cs_blocks;
	uint32_t cs_kblocks;
	// Timing records; never filled in here.
	uint32_t cs_timing[4][6];
};

MALLOC_DECLARE(M_CRYPTO_DATA);

extern int crypto_usercrypto;
extern int crypto_userasymcrypto;
extern int crypto_devallowsoft;
extern struct cryptostats cryptostats;
extern kmutex_t crypto_mtx;
extern struct cryptocap *crypto_drivers;
extern int crypto_drivers_num;

// Driver side.
int32_t	crypto_get_driverid(u_int32_t flags);
int	crypto_register(u_int32_t driverid, int alg, u_int16_t maxoplen, u_int32_t flags,
	    int (*newses)(void *, u_int32_t *, struct cryptoini *),
	    int (*freeses)(void *, crypto_session_id),
	    int (*process)(void *, struct cryptop *, int), void *arg);
int	crypto_kregister(u_int32_t, int, u_int32_t, int (*)(void *, struct cryptkop *, int),
	    void *arg);
int	crypto_unregister(u_int32_t driverid, int alg);
int	crypto_unregister_all(u_int32_t driverid);
int	crypto_unblock(u_int32_t, int);
// A driver calls this once it has set crp_etype, for failed requests as well, as swcr_process
// does.
void	crypto_done(struct cryptop *);
void	crypto_kdone(struct cryptkop *);

// Consumer side.
int	crypto_newsession(crypto_session_id *, struct cryptoini *, int hard);
int	crypto_freesession(crypto_session_id);
struct cryptop *crypto_getreq(int);
void	crypto_freereq(struct cryptop *);
int	crypto_dispatch(struct cryptop *);
int	crypto_kdispatch(struct cryptkop *);
int	crypto_getfeat(int *);

// Return queues, for a waiting /dev/crypto thread that takes its own
// request off them (under the return-queue lock).
void	crypto_ret_q_remove(struct cryptop *);
void	crypto_ret_kq_remove(struct cryptkop *);

// The key-operation pool, for /dev/crypto.
struct cryptkop *crypto_kgetreq(int waitok);
void	crypto_kfreereq(struct cryptkop *);

#endif
