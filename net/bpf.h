// Packet capture: the filter machine's program format, the capture
// record, the capture operation table drivers tap through.
#ifndef _NET_BPF_H_
#define _NET_BPF_H_

#include "sys/types.h"

struct mbuf;
struct ifnet;

// One instruction of the filter machine (user ABI).
struct bpf_insn {
	uint16_t code;
	uint8_t jt;
	uint8_t jf;
	uint32_t k;
};
static_assert(sizeof(struct bpf_insn) == 8);

struct bpf_program {
	u_int bf_len;
	struct bpf_insn *bf_insns;
};

#define BPF_MAXINSNS	512
#define BPF_MEMWORDS	16

// Instruction fields.
#define BPF_CLASS(c)	((c) & 0x07)
#define BPF_LD		0x00
#define BPF_LDX		0x01
#define BPF_ST		0x02
#define BPF_STX		0x03
#define BPF_ALU		0x04
#define BPF_JMP		0x05
#define BPF_RET		0x06
#define BPF_MISC	0x07
#define BPF_SIZE(c)	((c) & 0x18)
#define BPF_W		0x00
#define BPF_H		0x08
#define BPF_B		0x10
#define BPF_MODE(c)	((c) & 0xe0)
#define BPF_IMM		0x00
#define BPF_ABS		0x20
#define BPF_IND		0x40
#define BPF_MEM		0x60
#define BPF_LEN		0x80
#define BPF_MSH		0xa0
#define BPF_OP(c)	((c) & 0xf0)
#define BPF_ADD		0x00
#define BPF_SUB		0x10
#define BPF_MUL		0x20
#define BPF_DIV		0x30
#define BPF_OR		0x40
#define BPF_AND		0x50
#define BPF_LSH		0x60
#define BPF_RSH		0x70
#define BPF_NEG		0x80
#define BPF_JA		0x00
#define BPF_JEQ		0x10
#define BPF_JGT		0x20
#define BPF_JGE		0x30
#define BPF_JSET	0x40
#define BPF_SRC(c)	((c) & 0x08)
#define BPF_K		0x00
#define BPF_X		0x08
#define BPF_RVAL(c)	((c) & 0x18)
#define BPF_A		0x10
#define BPF_MISCOP(c)	((c) & 0xf8)
#define BPF_TAX		0x00
#define BPF_TXA		0x80

// Capture record header as a reader sees it.
struct bpf_hdr {
	uint32_t bh_tstamp_sec;
	uint32_t bh_tstamp_usec;
	uint32_t bh_caplen;
	uint32_t bh_datalen;
	uint16_t bh_hdrlen;
};
#define BPF_HDRLEN_RAW	18

// Runs a program over a packet: buflen 0 means pkt is an mbuf chain.
// Returns the number of bytes to capture, 0 to reject.
u_int bpf_filter(const struct bpf_insn *, const u_char *pkt, u_int wirelen, u_int buflen);
// 1 when the program is acceptable.
int bpf_validate(const struct bpf_insn *, int len);

struct bpf_if;

// The capture operations drivers call; a placeholder until capture starts.
struct bpf_ops {
	void (*bpf_attach)(struct ifnet *, u_int dlt, u_int hdrlen, struct bpf_if **);
	void (*bpf_detach)(struct ifnet *);
	void (*bpf_change_type)(struct ifnet *, u_int dlt, u_int hdrlen);
	void (*bpf_tap)(struct bpf_if *, u_char *, u_int);
	void (*bpf_mtap)(struct bpf_if *, struct mbuf *);
	void (*bpf_mtap2)(struct bpf_if *, void *, u_int, struct mbuf *);
	void (*bpf_mtap_af)(struct bpf_if *, uint32_t, struct mbuf *);
	void (*bpf_mtap_sl_in)(struct bpf_if *, u_char *, struct mbuf **);
	void (*bpf_mtap_sl_out)(struct bpf_if *, u_char *, struct mbuf *);
};

extern struct bpf_ops *bpf_ops;
extern struct bpf_ops bpf_ops_stub;

void bpf_setops(void);
void bpf_ops_handover_enter(struct bpf_ops *);
void bpf_ops_handover_exit(void);

static inline void
bpf_attach(struct ifnet *ifp, u_int dlt, u_int hdrlen, struct bpf_if **driverp)
{
	bpf_ops->bpf_attach(ifp, dlt, hdrlen, driverp);
}
static inline void
bpf_detach(struct ifnet *ifp)
{
	bpf_ops->bpf_detach(ifp);
}
static inline void
bpf_change_type(struct ifnet *ifp, u_int dlt, u_int hdrlen)
{
	bpf_ops->bpf_change_type(ifp, dlt, hdrlen);
}
static inline void
bpf_tap(struct bpf_if *bp, u_char *pkt, u_int len)
{
	bpf_ops->bpf_tap(bp, pkt, len);
}
static inline void
bpf_mtap(struct bpf_if *bp, struct mbuf *m)
{
	bpf_ops->bpf_mtap(bp, m);
}
static inline void
bpf_mtap2(struct bpf_if *bp, void *d, u_int dlen, struct mbuf *m)
{
	bpf_ops->bpf_mtap2(bp, d, dlen, m);
}
static inline void
bpf_mtap_af(struct bpf_if *bp, uint32_t af, struct mbuf *m)
{
	bpf_ops->bpf_mtap_af(bp, af, m);
}

#endif
