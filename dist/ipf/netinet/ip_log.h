// The packet log: records kept per control-device minor, read whole.

#ifndef DIST_IPF_NETINET_IP_LOG_H
#define DIST_IPF_NETINET_IP_LOG_H

#include "dist/ipf/netinet/ip_fil.h"

struct uio;
struct lwp;

constexpr uint32_t IPL_MAGIC = 0x49504c4d;
constexpr uint32_t IPL_MAGIC_NAT = 0x49504c4e;
constexpr uint32_t IPL_MAGIC_STATE = 0x49504c53;

// The header of every record.
struct ipl_hdr {
	uint32_t lh_magic;
	uint32_t lh_count;
	uint32_t lh_sec_lo;	// 64-bit seconds, as two words
	uint32_t lh_sec_hi;
	uint32_t lh_usec;
	uint32_t lh_dsize;
	uint32_t lh_next;	// kernel link slot: always 0 to a reader
};
static_assert(sizeof(struct ipl_hdr) == 28);
static_assert(offsetof(struct ipl_hdr, lh_dsize) == 20);

// A filter record's packet description, after the header.
struct ipl_pktrec {
	uint32_t pl_rule;
	uint32_t pl_pass;
	uint32_t pl_pktflags;
	uint32_t pl_logtag;
	uint8_t pl_nattag[20];
	uint16_t pl_plen;
	uint16_t pl_loglevel;
	char pl_group[16];
	uint8_t pl_hlen;
	uint8_t pl_dir;
	uint8_t pl_pad[2];
	char pl_ifname[16];
};
static_assert(sizeof(struct ipl_pktrec) == 76);
static_assert(offsetof(struct ipl_pktrec, pl_plen) == 36);
static_assert(offsetof(struct ipl_pktrec, pl_group) == 40);
static_assert(offsetof(struct ipl_pktrec, pl_hlen) == 56);
static_assert(offsetof(struct ipl_pktrec, pl_ifname) == 60);

extern int ipl_suppress, ipl_logall, ipl_logsize;

int	ipllog(int, struct fr_info *, void **, size_t *, int *, int);
int	ipflog_read(int, struct uio *);
int	ipflog_clear(int);
int	ipflog_canread(int);
int	ipflog_used(int);
void	ipflog_pollrecord(int, struct lwp *);
void	fr_loginit(void);
void	fr_logunload(void);

#endif
