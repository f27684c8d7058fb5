/*
 * Lays out key-management messages byte for byte as structs, with compile-time checks on sizes and
 * on offsets that a careless edit could shift. A message is one sadb_msg followed by extensions,
 * and each extension opens with the length and type pair of sadb_ext, so a reader can step over
 * one by its length before looking at its type. Several structs are only the fixed head of an
 * extension, with keys, addresses, proposals or algorithm lists following in the same length. The
 * functions at the end convert between bytes and 8-byte units; sizes are rounded up before they
 * are turned into units.
 */
#ifndef _NETIPSEC_PFKEYV2_H_
#define _NETIPSEC_PFKEYV2_H_

// Key-management messages (version 2) as key daemons write and read them
// on family-29 sockets: a 16-byte header and extensions, every length in
// 8-byte units except a transform request's, which counts bytes. Host
// order throughout except SPIs and ports.

#include "sys/types.h"

// PFKEY_UNIT64 is the number of bytes in one length unit, so a sadb_msg_len of 2 stands for a
// 16-byte header with no extensions.
enum : int { PF_KEY_V2 = 2, PFKEY_UNIT64 = 8 };

// These values travel in sadb_msg_type, so renumbering one breaks the daemons that send it.
// SADB_MAX equals the highest type and has to move with it.
enum : uint8_t {
	SADB_RESERVED = 0,
	SADB_GETSPI = 1,
	SADB_UPDATE = 2,
	SADB_ADD = 3,
	SADB_DELETE = 4,
	SADB_GET = 5,
	SADB_ACQUIRE = 6,
	SADB_REGISTER = 7,
	SADB_EXPIRE = 8,
	SADB_FLUSH = 9,
	SADB_DUMP = 10,
	SADB_X_PROMISC = 11,
	SADB_X_PCHANGE = 12,
	SADB_X_SPDUPDATE = 13,
	SADB_X_SPDADD = 14,
	SADB_X_SPDDELETE = 15,
	SADB_X_SPDGET = 16,
	SADB_X_SPDACQUIRE = 17,
	SADB_X_SPDDUMP = 18,
	SADB_X_SPDFLUSH = 19,
	SADB_X_SPDSETIDX = 20,
	SADB_X_SPDEXPIRE = 21,
	SADB_X_SPDDELETE2 = 22,
	SADB_X_NAT_T_NEW_MAPPING = 23,
	SADB_MAX = 23,
};

// The numbering has gaps. SADB_SATYPE_MAX is one above the highest named type, while SADB_MAX and
// SADB_EXT_MAX equal theirs, so loop bounds differ.
enum : uint8_t {
	SADB_SATYPE_UNSPEC = 0,
	SADB_SATYPE_AH = 2,
	SADB_SATYPE_ESP = 3,
	SADB_SATYPE_RSVP = 5,
	SADB_SATYPE_OSPFV2 = 6,
	SADB_SATYPE_RIPV2 = 7,
	SADB_SATYPE_MIP = 8,
	SADB_X_SATYPE_IPCOMP = 9,
	SADB_X_SATYPE_TCPSIGNATURE = 11,
	SADB_SATYPE_MAX = 12,
};

// SADB_EXT_MAX is itself a valid type, so a table indexed by extension type needs SADB_EXT_MAX + 1
// = 26 entries.
enum : uint16_t {
	SADB_EXT_RESERVED = 0,
	SADB_EXT_SA = 1,
	SADB_EXT_LIFETIME_CURRENT = 2,
	SADB_EXT_LIFETIME_HARD = 3,
	SADB_EXT_LIFETIME_SOFT = 4,
	SADB_EXT_ADDRESS_SRC = 5,
	SADB_EXT_ADDRESS_DST = 6,
	SADB_EXT_ADDRESS_PROXY = 7,
	SADB_EXT_KEY_AUTH = 8,
	SADB_EXT_KEY_ENCRYPT = 9,
	SADB_EXT_IDENTITY_SRC = 10,
	SADB_EXT_IDENTITY_DST = 11,
	SADB_EXT_SENSITIVITY = 12,
	SADB_EXT_PROPOSAL = 13,
	SADB_EXT_SUPPORTED_AUTH = 14,
	SADB_EXT_SUPPORTED_ENCRYPT = 15,
	SADB_EXT_SPIRANGE = 16,
	SADB_X_EXT_KMPRIVATE = 17,
	SADB_X_EXT_POLICY = 18,
	SADB_X_EXT_SA2 = 19,
	SADB_X_EXT_NAT_T_TYPE = 20,
	SADB_X_EXT_NAT_T_SPORT = 21,
	SADB_X_EXT_NAT_T_DPORT = 22,
	SADB_X_EXT_NAT_T_OAI = 23,
	SADB_X_EXT_NAT_T_OAR = 24,
	SADB_X_EXT_NAT_T_FRAG = 25,
	SADB_EXT_MAX = 25,
};

enum : uint16_t { SADB_IDENTTYPE_ADDR = 4 };

// SADB_X_EXT_OLD selects the AH form without a sequence number, and SADB_X_EXT_CYCSEQ lets the
// output counter wrap. SADB_X_EXT_PMASK covers two bits, so it is a field to mask and compare, not
// a single flag.
enum : uint32_t {
	SADB_X_EXT_OLD = 0x0001,
	SADB_X_EXT_IV4B = 0x0010,
	SADB_X_EXT_DERIV = 0x0020,
	SADB_X_EXT_CYCSEQ = 0x0040,
	SADB_X_EXT_RAWCPI = 0x0080,
	SADB_X_EXT_PMASK = 0x0300,
};

// sadb_msg_len counts the whole message, this header included: the header with one 16-byte sadb_sa
// gives 32 bytes, or 4.
struct sadb_msg {
	uint8_t sadb_msg_version;
	uint8_t sadb_msg_type;
	uint8_t sadb_msg_errno;
	uint8_t sadb_msg_satype;
	uint16_t sadb_msg_len;
	uint16_t sadb_msg_reserved;
	uint32_t sadb_msg_seq;
	uint32_t sadb_msg_pid;
};
static_assert(sizeof(struct sadb_msg) == 16);
static_assert(__builtin_offsetof(struct sadb_msg, sadb_msg_len) == 4);
static_assert(__builtin_offsetof(struct sadb_msg, sadb_msg_seq) == 8);
static_assert(__builtin_offsetof(struct sadb_msg, sadb_msg_pid) == 12);

// The shared start of the extensions. Their structs must keep the length first and the type
// second, or a walk through the message goes astray.
struct sadb_ext {
	uint16_t sadb_ext_len;
	uint16_t sadb_ext_type;
};
static_assert(sizeof(struct sadb_ext) == 4);

struct sadb_sa {
	uint16_t sadb_sa_len;
	uint16_t sadb_sa_exttype;
	uint32_t sadb_sa_spi;
	uint8_t sadb_sa_replay;
	uint8_t sadb_sa_state;
	uint8_t sadb_sa_auth;
	uint8_t sadb_sa_encrypt;
	uint32_t sadb_sa_flags;
};
static_assert(sizeof(struct sadb_sa) == 16);
static_assert(__builtin_offsetof(struct sadb_sa, sadb_sa_replay) == 8);
static_assert(__builtin_offsetof(struct sadb_sa, sadb_sa_flags) == 12);

// One layout serves the current, hard and soft lifetimes; only the extension type tells them
// apart.
struct sadb_lifetime {
	uint16_t sadb_lifetime_len;
	uint16_t sadb_lifetime_exttype;
	uint32_t sadb_lifetime_allocations;
	uint64_t sadb_lifetime_bytes;
	uint64_t sadb_lifetime_addtime;
	uint64_t sadb_lifetime_usetime;
};
static_assert(sizeof(struct sadb_lifetime) == 32);
static_assert(__builtin_offsetof(struct sadb_lifetime, sadb_lifetime_bytes) == 8);
static_assert(__builtin_offsetof(struct sadb_lifetime, sadb_lifetime_usetime) == 24);

// The socket address follows these 8 bytes, padded to a whole unit. A 16-byte IPv4 address gives a
// length of 3; a 28-byte IPv6 one is padded to 32 and gives 5.
struct sadb_address {
	uint16_t sadb_address_len;
	uint16_t sadb_address_exttype;
	uint8_t sadb_address_proto;
	uint8_t sadb_address_prefixlen;
	uint16_t sadb_address_reserved;
};
static_assert(sizeof(struct sadb_address) == 8);
static_assert(__builtin_offsetof(struct sadb_address, sadb_address_prefixlen) == 5);

// The key bytes follow directly. _KEYBITS reads the third 16-bit word and _KEYBUF adds 8, so
// neither the field order nor the size may change. A 160-bit key takes 20 bytes, padded to 24, for
// a length of 4.
struct sadb_key {
	uint16_t sadb_key_len;
	uint16_t sadb_key_exttype;
	uint16_t sadb_key_bits;
	uint16_t sadb_key_reserved;
};
static_assert(sizeof(struct sadb_key) == 8);

struct sadb_ident {
	uint16_t sadb_ident_len;
	uint16_t sadb_ident_exttype;
	uint16_t sadb_ident_type;
	uint16_t sadb_ident_reserved;
	uint64_t sadb_ident_id;
};
static_assert(sizeof(struct sadb_ident) == 16);
static_assert(__builtin_offsetof(struct sadb_ident, sadb_ident_id) == 8);

struct sadb_prop {
	uint16_t sadb_prop_len;
	uint16_t sadb_prop_exttype;
	uint8_t sadb_prop_replay;
	uint8_t sadb_prop_reserved[3];
};
static_assert(sizeof(struct sadb_prop) == 8);

// Follows sadb_prop without a length or type of its own, so the count comes from the proposal's
// length: 19 units are 152 bytes, less 8 for the head, which leaves two entries of 72.
struct sadb_comb {
	uint8_t sadb_comb_auth;
	uint8_t sadb_comb_encrypt;
	uint16_t sadb_comb_flags;
	uint16_t sadb_comb_auth_minbits;
	uint16_t sadb_comb_auth_maxbits;
	uint16_t sadb_comb_encrypt_minbits;
	uint16_t sadb_comb_encrypt_maxbits;
	uint32_t sadb_comb_reserved;
	uint32_t sadb_comb_soft_allocations;
	uint32_t sadb_comb_hard_allocations;
	uint64_t sadb_comb_soft_bytes;
	uint64_t sadb_comb_hard_bytes;
	uint64_t sadb_comb_soft_addtime;
	uint64_t sadb_comb_hard_addtime;
	uint64_t sadb_comb_soft_usetime;
	uint64_t sadb_comb_hard_usetime;
};
static_assert(sizeof(struct sadb_comb) == 72);
static_assert(__builtin_offsetof(struct sadb_comb, sadb_comb_soft_allocations) == 16);
static_assert(__builtin_offsetof(struct sadb_comb, sadb_comb_soft_bytes) == 24);
static_assert(__builtin_offsetof(struct sadb_comb, sadb_comb_hard_usetime) == 64);

struct sadb_supported {
	uint16_t sadb_supported_len;
	uint16_t sadb_supported_exttype;
	uint32_t sadb_supported_reserved;
};
static_assert(sizeof(struct sadb_supported) == 8);

// Entries of one unit each after sadb_supported, so their count is sadb_supported_len less 1.
struct sadb_alg {
	uint8_t sadb_alg_id;
	uint8_t sadb_alg_ivlen;
	uint16_t sadb_alg_minbits;
	uint16_t sadb_alg_maxbits;
	uint16_t sadb_alg_reserved;
};
static_assert(sizeof(struct sadb_alg) == 8);

struct sadb_spirange {
	uint16_t sadb_spirange_len;
	uint16_t sadb_spirange_exttype;
	uint32_t sadb_spirange_min;
	uint32_t sadb_spirange_max;
	uint32_t sadb_spirange_reserved;
};
static_assert(sizeof(struct sadb_spirange) == 16);

struct sadb_x_policy {
	uint16_t sadb_x_policy_len;
	uint16_t sadb_x_policy_exttype;
	uint16_t sadb_x_policy_type;
	uint8_t sadb_x_policy_dir;
	uint8_t sadb_x_policy_reserved;
	uint32_t sadb_x_policy_id;
	uint32_t sadb_x_policy_reserved2;
};
static_assert(sizeof(struct sadb_x_policy) == 16);
static_assert(__builtin_offsetof(struct sadb_x_policy, sadb_x_policy_dir) == 6);
static_assert(__builtin_offsetof(struct sadb_x_policy, sadb_x_policy_id) == 8);

// Not an extension: the second field is a protocol, so it cannot be read through sadb_ext. The
// request id has 16 bits here but 32 in sadb_x_sa2.
struct sadb_x_ipsecrequest {
	uint16_t sadb_x_ipsecrequest_len;
	uint16_t sadb_x_ipsecrequest_proto;
	uint8_t sadb_x_ipsecrequest_mode;
	uint8_t sadb_x_ipsecrequest_level;
	uint16_t sadb_x_ipsecrequest_reqid;
};
static_assert(sizeof(struct sadb_x_ipsecrequest) == 8);
static_assert(__builtin_offsetof(struct sadb_x_ipsecrequest, sadb_x_ipsecrequest_mode) == 4);
static_assert(__builtin_offsetof(struct sadb_x_ipsecrequest, sadb_x_ipsecrequest_reqid) == 6);

struct sadb_x_sa2 {
	uint16_t sadb_x_sa2_len;
	uint16_t sadb_x_sa2_exttype;
	uint8_t sadb_x_sa2_mode;
	uint8_t sadb_x_sa2_reserved1;
	uint16_t sadb_x_sa2_reserved2;
	uint32_t sadb_x_sa2_sequence;
	uint32_t sadb_x_sa2_reqid;
};
static_assert(sizeof(struct sadb_x_sa2) == 16);
static_assert(__builtin_offsetof(struct sadb_x_sa2, sadb_x_sa2_sequence) == 8);
static_assert(__builtin_offsetof(struct sadb_x_sa2, sadb_x_sa2_reqid) == 12);

struct sadb_x_nat_t_type {
	uint16_t sadb_x_nat_t_type_len;
	uint16_t sadb_x_nat_t_type_exttype;
	uint8_t sadb_x_nat_t_type_type;
	uint8_t sadb_x_nat_t_type_reserved[3];
};
static_assert(sizeof(struct sadb_x_nat_t_type) == 8);

struct sadb_x_nat_t_port {
	uint16_t sadb_x_nat_t_port_len;
	uint16_t sadb_x_nat_t_port_exttype;
	uint16_t sadb_x_nat_t_port_port;
	uint16_t sadb_x_nat_t_port_reserved;
};
static_assert(sizeof(struct sadb_x_nat_t_port) == 8);

struct sadb_x_nat_t_frag {
	uint16_t sadb_x_nat_t_frag_len;
	uint16_t sadb_x_nat_t_frag_exttype;
	uint16_t sadb_x_nat_t_frag_fraglen;
	uint16_t sadb_x_nat_t_frag_reserved;
};
static_assert(sizeof(struct sadb_x_nat_t_frag) == 8);

// Rounds up to a multiple of 8 by adding 7 and clearing the low three bits: 28 becomes 32, while
// 32 and 0 stay as they are.
inline constexpr int
PFKEY_ALIGN8(int n)
{
	return (n + 7) & ~7;
}
inline constexpr int
PFKEY_UNUNIT64(int units)
{
	return units * PFKEY_UNIT64;
}
// The division drops a remainder, so callers round first: 28 bytes would give 3 units, but
// PFKEY_ALIGN8 makes it 32 and so 4. More than 65535 units does not fit the result.
inline constexpr uint16_t
PFKEY_UNIT64_OF(int bytes)
{
	return (uint16_t)(bytes / PFKEY_UNIT64);
}

#endif
