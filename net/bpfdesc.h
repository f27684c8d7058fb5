// Capture descriptors and attachment points, and the descriptor entry
// points the capture files use (kernel tests call them directly).
#ifndef _NET_BPFDESC_H_
#define _NET_BPFDESC_H_

#include "sys/types.h"
#include "sys/select.h"
#include "sys/callout.h"
#include "sys/time.h"
#include "sys/queue.h"
#include "net/bpf.h"

struct uio;
struct cdevsw;

enum : int {
	BPF_BUFSIZE = 32768,
	BPF_MAXBUFSIZE = 1048576,
	BPF_MINBUFSIZE = 32,
	BPF_IDLE = 0,
	BPF_WAITING = 1,
	BPF_TIMED_OUT = 2,
};

// Requests (user ABI).
enum : u_long {
	BPFCTL_GETBLEN = 0x40044266UL,
	BPFCTL_SETBLEN = 0xc0044266UL,
	BPFCTL_SETF = 0x80084267UL,
	BPFCTL_FLUSH = 0x20004268UL,
	BPFCTL_PROMISC = 0x20004269UL,
	BPFCTL_GETDLT = 0x4004426aUL,
	BPFCTL_GETIF = 0x4090426bUL,
	BPFCTL_GETIF_32 = 0x4020426bUL,
	BPFCTL_SETIF = 0x8090426cUL,
	BPFCTL_SETIF_32 = 0x8020426cUL,
	BPFCTL_SETRTIMEOUT_OLD = 0x8008426dUL,
	BPFCTL_GETRTIMEOUT_OLD = 0x4008426eUL,
	BPFCTL_SETRTIMEOUT = 0x800c427aUL,
	BPFCTL_GETRTIMEOUT = 0x400c427bUL,
	BPFCTL_GETSTATS_OLD = 0x4008426fUL,
	BPFCTL_GETSTATS = 0x4080426fUL,
	BPFCTL_IMMEDIATE = 0x80044270UL,
	BPFCTL_VERSION = 0x40044271UL,
	BPFCTL_GETHDRCMPLT = 0x40044274UL,
	BPFCTL_SETHDRCMPLT = 0x80044275UL,
	BPFCTL_SETDLT = 0x80044276UL,
	BPFCTL_GETDLTLIST = 0xc0084277UL,
	BPFCTL_GETSEESENT = 0x40044278UL,
	BPFCTL_SETSEESENT = 0x80044279UL,
	BPFCTL_GETFEEDBACK = 0x4004427cUL,
	BPFCTL_SETFEEDBACK = 0x8004427dUL,
};

// The set-filter argument as a program passes it: count, address.
struct bpf_program32 {
	uint32_t bf_len;
	uint32_t bf_insns;
};
static_assert(sizeof(struct bpf_program32) == 8);

struct bpf_dltlist {
	uint32_t bfl_len;
	uint32_t bfl_list;
};
static_assert(sizeof(struct bpf_dltlist) == 8);

struct bpf_stat {
	uint64_t bs_recv;
	uint64_t bs_drop;
	uint64_t bs_capt;
	uint64_t bs_padding[13];
};
static_assert(sizeof(struct bpf_stat) == 128);

struct bpf_d;

struct bpf_if {
	struct bpf_if *bif_next;
	struct bpf_d *bif_dlist;
	struct bpf_if **bif_driverp;
	u_int bif_dlt;
	u_int bif_hdrlen;	// the capture record header length
	struct ifnet *bif_ifp;
};

struct bpf_d {
	struct bpf_d *bd_next;
	void *bd_sbuf, *bd_hbuf, *bd_fbuf;
	int bd_slen, bd_hlen;
	int bd_bufsize;
	struct bpf_if *bd_bif;
	int bd_rtout;
	struct bpf_insn *bd_filter;
	u_long bd_rcount, bd_dcount, bd_ccount;
	uint8_t bd_promisc, bd_state, bd_immediate;
	int bd_hdrcmplt, bd_seesent, bd_feedback, bd_async;
	pid_t bd_pgid;
	struct selinfo bd_sel;
	callout_t bd_callout;
	pid_t bd_pid;
	LIST_ENTRY(bpf_d) bd_list;
	struct timespec bd_atime, bd_mtime, bd_btime;
};

extern int bpf_bufsize, bpf_maxbufsize;
extern struct bpf_stat bpf_gstats;
extern const struct cdevsw bpf_cdevsw;

int bpf_modcmd(int, void *);
void bpf_d_open(struct bpf_d **);
void bpf_d_close(struct bpf_d *);
int bpf_d_read(struct bpf_d *, struct uio *, bool nonblock);
int bpf_d_write(struct bpf_d *, struct uio *);
int bpf_d_ioctl(struct bpf_d *, u_long, void *);
int bpf_d_poll(struct bpf_d *, int);

#endif
