#ifndef _SYS_UUID_H_
#define _SYS_UUID_H_

// UUIDs: the in-memory record (fields in host order), its text form and
// the little- and big-endian 16-byte encodings.

#include "sys/types.h"

constexpr size_t UUID_NODE_LEN = 6;
constexpr size_t UUID_STR_LEN = 38;	// text, NUL and room to spare
constexpr int UUIDGEN_MAX = 2048;	// per system call

struct uuid {
	uint32_t time_low;
	uint16_t time_mid;
	uint16_t time_hi_and_version;
	uint8_t	clock_seq_hi_and_reserved;
	uint8_t	clock_seq_low;
	uint8_t	node[UUID_NODE_LEN];
};
static_assert(sizeof(struct uuid) == 16);
static_assert(offsetof(struct uuid, time_mid) == 4);
static_assert(offsetof(struct uuid, time_hi_and_version) == 6);
static_assert(offsetof(struct uuid, clock_seq_hi_and_reserved) == 8);
static_assert(offsetof(struct uuid, node) == 10);

int	uuid_snprintf(char *, size_t, const struct uuid *);
int	uuid_printf(const struct uuid *);
void	uuid_enc_le(void *, const struct uuid *);
void	uuid_dec_le(const void *, struct uuid *);
void	uuid_enc_be(void *, const struct uuid *);
void	uuid_dec_be(const void *, struct uuid *);

void	uuid_init(void);
int	uuidgen(struct uuid *, int);
int	kern_uuidgen(struct uuid *, size_t, bool);
struct lwp;
struct sys_uuidgen_args;
int	sys_uuidgen(struct lwp *, const struct sys_uuidgen_args *, register_t *);

#endif
