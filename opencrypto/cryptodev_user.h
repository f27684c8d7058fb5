// What programs see of /dev/crypto: the ioctl records (32-bit user layout,
// pointers are user addresses) and the command words.
#ifndef _OPENCRYPTO_CRYPTODEV_USER_H_
#define _OPENCRYPTO_CRYPTODEV_USER_H_

#include "sys/types.h"

// Fixes the byte layouts and command numbers that programs and the kernel share for sessions,
// symmetric requests and key operations. Addresses are held as uint32_t and not as pointers, so
// the records keep their size whatever the kernel's pointer width. A command word contains the
// size of its record, so a changed struct no longer fits its command; the static_asserts hold the
// sizes in place. Old layouts stay beside the newer ones under command words of their own.
struct session_op {
	uint32_t cipher;
	uint32_t mac;
	uint32_t comp_alg;
	uint32_t keylen;
	uint32_t key;
	uint32_t mackeylen;
	uint32_t mackey;
	uint32_t ses;		// out
};
// These 32 bytes are the 0x20 in CIOCGSESSION, 0xc0206370.
static_assert(sizeof(struct session_op) == 32);

// session_op without comp_alg, which puts keylen at offset 8 instead of 12, so one cannot be read
// as the other.
struct osession_op {
	uint32_t cipher, mac, keylen, key, mackeylen, mackey, ses;
};
static_assert(sizeof(struct osession_op) == 28);

enum : uint16_t {
	COP_ENCRYPT = 1,
	COP_DECRYPT = 2,
	COP_COMP = 3,
	COP_DECOMP = 4,
	COP_F_BATCH = 0x0008,
	COP_F_MORE = 0x0010,
};

struct crypt_op {
	uint32_t ses;
	uint16_t op;
	uint16_t flags;
	uint32_t len;
	uint32_t src;
	uint32_t dst;
	uint32_t mac;
	uint32_t iv;
	uint32_t dst_len;	// in/out
};
static_assert(sizeof(struct crypt_op) == 32);
// The two 16-bit fields share one word: 4 + 2 + 2 puts len at 8 without padding.
static_assert(offsetof(struct crypt_op, len) == 8);

// crypt_op without the trailing dst_len; the fields before it have the same offsets in both.
struct ocrypt_op {
	uint32_t ses;
	uint16_t op;
	uint16_t flags;
	uint32_t len, src, dst, mac, iv;
};
static_assert(sizeof(struct ocrypt_op) == 28);

struct crparam_user {
	uint32_t crp_p;
	uint32_t crp_nbits;
};

constexpr int CRK_MAXPARAM_USER = 8;

// crk_pad1 keeps crk_param at offset 16, in the place where crypt_n_kop has crk_reqid. The eight
// parameters of 8 bytes then make 80.
struct crypt_kop {
	uint32_t crk_op;
	uint32_t crk_status;
	uint16_t crk_iparams;
	uint16_t crk_oparams;
	uint32_t crk_pad1;
	struct crparam_user crk_param[CRK_MAXPARAM_USER];
};
static_assert(sizeof(struct crypt_kop) == 80);

struct crypt_n_kop {
	uint32_t crk_op;
	uint32_t crk_status;
	uint16_t crk_iparams;
	uint16_t crk_oparams;
	uint32_t crk_reqid;	// out
	struct crparam_user crk_param[CRK_MAXPARAM_USER];
	uint32_t crk_opaque;
};
static_assert(sizeof(struct crypt_n_kop) == 84);

struct crypt_n_op_old {
	uint32_t ses;
	uint16_t op;
	uint16_t flags;
	uint32_t len, reqid, status, opaque, keylen, key, mackeylen, mackey, src, dst, mac, iv;
};
static_assert(sizeof(struct crypt_n_op_old) == 56);

struct crypt_sgop {
	uint32_t count;
	uint32_t reqs;
};
static_assert(sizeof(struct crypt_sgop) == 8);

struct crypt_sfop {
	uint32_t count;
	uint32_t sesid;
};
static_assert(sizeof(struct crypt_sfop) == 8);

struct crypt_n_op {
	uint32_t ses;
	uint16_t op;
	uint16_t flags;
	uint32_t len;
	uint32_t reqid;		// out
	uint32_t status;	// out
	uint32_t opaque;
	uint32_t keylen, key, mackeylen, mackey;	// not used
	uint32_t src, dst, mac, iv;
	uint32_t dst_len;
};
static_assert(sizeof(struct crypt_n_op) == 60);

struct crypt_mop {
	uint32_t count;
	uint32_t reqs;
};

struct crypt_result {
	uint32_t reqid;
	uint32_t status;
	uint32_t opaque;
};
static_assert(sizeof(struct crypt_result) == 12);

struct cryptret {
	uint32_t count;
	uint32_t results;
};

struct session_n_op {
	uint32_t cipher, mac, comp_alg, keylen, key, mackeylen, mackey, ses, status;
};
static_assert(sizeof(struct session_n_op) == 36);

// Command words (group 'c').
enum : u_long {
	// Reads as direction, size, group and number: 0xc0 for copying in and out, 4 bytes, 0x63 for
	// 'c', then 0x64.
	CRIOGET = 0xc0046364UL,
	CIOCGSESSION_OLD = 0xc01c6365UL,	// CRYPTOIOC_OSESSION
	CIOCFSESSION = 0x80046366UL,
	CIOCCRYPT_OLD = 0xc01c6367UL,		// CRYPTOIOC_OCRYPT
	CIOCKEY = 0xc0506368UL,
	CIOCASYMFEAT = 0x40046369UL,
	// Its record is 8 bytes like that of CIOCNCRYPTM, so the size does not tell them apart; only
	// the numbers 0x6b and 0x73 do.
	CIOCNCRYPTM_OLD = 0xc008636bUL,
	CIOCNFKEYM = 0xc008636cUL,
	CIOCNFSESSION = 0x8008636dUL,
	CIOCNCRYPTRETM = 0xc008636eUL,
	CIOCNCRYPTRET = 0xc00c636fUL,
	CIOCGSESSION = 0xc0206370UL,
	CIOCNGSESSION = 0xc0086371UL,
	CIOCCRYPT = 0xc0206372UL,
	CIOCNCRYPTM = 0xc0086373UL,
};

// Largest data length of a request: what the source may have.
constexpr uint32_t CRYPTODEV_MAXLEN = 256 * 1024 - 4;
// Largest key-operation parameter we copy in, in bits (8192-bit moduli).
constexpr uint32_t CRYPTODEV_MAXPARAMBITS = 8192;
// Largest record count of the multi-request commands.
constexpr uint32_t CRYPTODEV_MAXMULTI = 1024;

#endif
