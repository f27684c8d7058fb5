// DES and three-key EDE with ECB and CBC routines.
#ifndef _CRYPTO_DES_DES_H_
#define _CRYPTO_DES_DES_H_

#include "sys/types.h"

// Declares the DES types and calls. The block and mode routines read a des_key_schedule that must
// be filled beforehand, and the direction is chosen per call, so one schedule serves both
// encryption and decryption.
typedef uint8_t des_cblock[8];
typedef uint32_t DES_LONG;

typedef struct des_ks_struct {
	// The rounds read four 6-bit subkey chunks from the low 24 bits of each word: ks[0] feeds the
	// first four S-boxes, ks[1] the last four.
	DES_LONG ks[2];
	DES_LONG unused;
} des_key_schedule[16];
// 16 rounds of 12 bytes. Being an array type, a schedule parameter is really a pointer and nothing
// is copied.
static_assert(sizeof(des_key_schedule) == 192);

enum : int { DES_DECRYPT = 0, DES_ENCRYPT = 1 };

extern int des_check_key;
extern const uint8_t odd_parity[256];

void	des_set_key_unchecked(const des_cblock *, des_key_schedule);
int	des_set_key_checked(const des_cblock *, des_key_schedule);
int	des_set_key(const des_cblock *, des_key_schedule);
int	des_key_sched(const des_cblock *, des_key_schedule);
int	des_check_key_parity(const des_cblock *);
int	des_is_weak_key(const des_cblock *);
void	des_set_odd_parity(des_cblock *);
void	des_fixup_key_parity(des_cblock *);

void	des_encrypt1(DES_LONG *data, const des_key_schedule, int enc);
// Rounds only: data must already be through the initial permutation, and the final one is left to
// the caller.
void	des_encrypt2(DES_LONG *data, const des_key_schedule, int enc);
void	des_encrypt3(DES_LONG *data, const des_key_schedule, const des_key_schedule,
	    const des_key_schedule);
void	des_decrypt3(DES_LONG *data, const des_key_schedule, const des_key_schedule,
	    const des_key_schedule);
void	des_ecb_encrypt(const des_cblock *in, des_cblock *out, const des_key_schedule, int enc);
void	des_ecb3_encrypt(const des_cblock *in, des_cblock *out, const des_key_schedule,
	    const des_key_schedule, const des_key_schedule, int enc);
void	des_ncbc_encrypt(const uint8_t *in, uint8_t *out, long length, const des_key_schedule,
	    des_cblock *ivec, int enc);
void	des_ede3_cbc_encrypt(const uint8_t *in, uint8_t *out, long length,
	    const des_key_schedule, const des_key_schedule, const des_key_schedule,
	    des_cblock *ivec, int enc);
const char *des_options(void);

#endif
