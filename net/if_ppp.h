/*
 * Holds the shared vocabulary of a PPP unit and the line that carries it: limits, frame constants,
 * flags, command numbers and the unit record. One ppp_softc contains both the network interface
 * and the line's framing state, and three callbacks in it take the unit back as their argument.
 * Whole packets pass between the halves as mbufs, while commands arrive through ioctl entry
 * points. Records that programs see have their sizes checked at compile time, because the command
 * numbers contain those same sizes.
 */
#ifndef _NET_IF_PPP_H_
#define _NET_IF_PPP_H_

// PPP network interfaces: the unit record shared by the interface half
// (net/if_ppp.cc) and the asynchronous serial line discipline
// (net/ppp_tty.cc), the unit flags, and the unit and line commands.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/mbuf.h"
#include "net/if.h"

struct compressor;
struct compstat;
struct slcompress;
struct bpf_insn;
struct lwp;
struct tty;

enum : int {
	PPP_MTU = 1500,
	// Must stay below 65536, since sc_mru is only 16 bits wide.
	PPP_MAXMRU = 65000,
	PPP_MINMRU = 128,
	PPP_HDRLEN_BYTES = 4,
	PPP_FCSLEN = 2,
	// With the one-byte count beside it in struct ppp_rawin this makes exactly 64 bytes.
	PPP_RAWIN_MAX = 63,
	PPP_IFQMAX = 256,
	IFT_PPP = 23,
	DLT_PPP_NULL = 0,
	DLT_PPP_SERIAL = 50,
	PPP_PASSTHROUGH = -4,
	PPP_FILTER_MAX = 512,
};

// Frame bytes and protocols.
enum : int {
	PPP_ALLSTATIONS = 0xff,
	PPP_UI = 0x03,
	PPP_FLAG = 0x7e,
	// Marks a byte that is sent altered: the byte after it is XORed with PPP_TRANS. A data byte
	// 0x7e therefore travels as 0x7d 0x5e and cannot be taken for a frame boundary.
	PPP_ESCAPE = 0x7d,
	PPP_TRANS = 0x20,
	PPP_IP = 0x0021,
	PPP_IPV6 = 0x0057,
	PPP_VJC_COMP = 0x002d,
	PPP_VJC_UNCOMP = 0x002f,
	PPP_COMPDGRAM = 0x00fd,
	PPP_CCP = 0x80fd,
	PPP_LCP = 0xc021,
	PPP_INITFCS = 0xffff,
	// The value the running checksum ends on when it starts at PPP_INITFCS and covers an intact
	// frame including its two FCS bytes, so a receiver compares against this constant and need not
	// cut the FCS off first.
	PPP_GOODFCS = 0xf0b8,
};

// Network-protocol modes.
enum : int { NPMODE_PASS = 0, NPMODE_DROP = 1, NPMODE_ERROR = 2, NPMODE_QUEUE = 3, NUM_NP = 2 };

enum : uint32_t {
	PPPFL_COMP_PROTO = 0x00000001,
	PPPFL_COMP_ADDRCTL = 0x00000002,
	PPPFL_COMP_VJ = 0x00000004,
	PPPFL_VJ_NO_CID = 0x00000008,
	PPPFL_REJ_ADDRCTL = 0x00000010,
	PPPFL_REJ_VJ = 0x00000020,
	PPPFL_CCP_OPEN = 0x00000040,
	PPPFL_CCP_UP = 0x00000080,
	PPPFL_TIMEOUT = 0x00000400,
	PPPFL_VJ_RESET = 0x00000800,
	PPPFL_COMP_RUN = 0x00001000,
	PPPFL_DECOMP_RUN = 0x00002000,
	PPPFL_DC_ERROR = 0x00004000,
	PPPFL_DC_FATAL = 0x00008000,
	PPPFL_DEBUG = 0x00010000,
	PPPFL_LOG_IN = 0x00020000,
	PPPFL_LOG_OUT = 0x00040000,
	PPPFL_LOG_RAWIN = 0x00080000,
	PPPFL_LOG_FLUSH = 0x00100000,
	PPPFL_SYNC = 0x00200000,
	PPPFL_RCV_B7_0 = 0x01000000,
	PPPFL_RCV_B7_1 = 0x02000000,
	PPPFL_RCV_EVENP = 0x04000000,
	PPPFL_RCV_ODDP = 0x08000000,
	PPPFL_TBUSY = 0x10000000,
	PPPFL_PKTLOST = 0x20000000,
	PPPFL_FLUSH = 0x40000000,
	PPPFL_ESCAPED = 0x80000000,
	// The two masks share no bit and together cover all 32, so each flag belongs to exactly one of
	// them. PPPFL_SYNC falls in the user mask, PPPFL_TBUSY in the kernel mask; a new flag's value
	// decides its side.
	PPPFL_USERMASK = 0x0fff00ff,
	PPPFL_KERNMASK = 0xf000ff00,
};

// Mbuf flags of this link: the frame follows a lost one; interactive output.
enum : int { M_PPP_ERRMARK = 0x2000, M_PPP_HIGHPRI = 0x1000 };

// User-visible records (the board's 32-bit layouts).
struct ppp_stat {
	uint32_t ppp_ibytes, ppp_ipackets, ppp_ierrors;
	uint32_t ppp_obytes, ppp_opackets, ppp_oerrors;
};
static_assert(sizeof(struct ppp_stat) == 24);

struct vjstat {
	uint32_t vjs_packets, vjs_compressed, vjs_searches, vjs_misses;
	uint32_t vjs_uncompressedin, vjs_compressedin, vjs_errorin, vjs_tossed;
};
static_assert(sizeof(struct vjstat) == 32);

// Name, link counters and header-compression counters: 16 + 24 + 32 = 72 bytes. The compressor
// request below reaches the same 72 as 16 + 28 + 28.
struct ifpppstatsreq {
	char	ifr_name[IFNAMSIZ];
	struct ppp_stat p;
	struct vjstat vj;
};
static_assert(sizeof(struct ifpppstatsreq) == 72);

struct ppp_comp_stats_rec {
	uint32_t w[7];
};
struct ifpppcstatsreq {
	char	ifr_name[IFNAMSIZ];
	struct ppp_comp_stats_rec c, d;
};
static_assert(sizeof(struct ifpppcstatsreq) == 72);

struct npioctl {
	int32_t	protocol;
	int32_t	mode;
};
static_assert(sizeof(struct npioctl) == 8);

struct ppp_option_data {
	uint32_t ptr;		// user address of the option bytes
	uint32_t length;
	int32_t	transmit;
};
static_assert(sizeof(struct ppp_option_data) == 12);

struct ppp_idle {
	int64_t	xmit_idle;
	int64_t	recv_idle;
};
static_assert(sizeof(struct ppp_idle) == 16);

struct ppp_rawin {
	uint8_t	buf[PPP_RAWIN_MAX];
	uint8_t	count;
};
static_assert(sizeof(struct ppp_rawin) == 64);

struct ppp_bpf_program {
	uint32_t bf_len;
	uint32_t bf_insns;	// user address
};
static_assert(sizeof(struct ppp_bpf_program) == 8);

// These follow the BSD ioctl layout: direction in the top bits, argument size below them, then
// group letter and number. SIOCGPPPSTATS, 0xc048697b, contains 0x48, which is the 72 bytes of
// struct ifpppstatsreq. Changing a record's size therefore changes its command number too.
enum : u_long {
	PPPCTL_GETRAWIN = 0x4040745b,
	PPPCTL_GETFLAGS = 0x4004745a,
	PPPCTL_SETFLAGS = 0x80047459,
	PPPCTL_GETASYNCMAP = 0x40047458,
	PPPCTL_SETASYNCMAP = 0x80047457,
	PPPCTL_GETUNIT = 0x40047456,
	PPPCTL_GETRASYNCMAP = 0x40047455,
	PPPCTL_SETRASYNCMAP = 0x80047454,
	PPPCTL_GETMRU = 0x40047453,
	PPPCTL_SETMRU = 0x80047452,
	PPPCTL_SETMAXCID = 0x80047451,
	PPPCTL_GETXASYNCMAP = 0x40207450,
	PPPCTL_SETXASYNCMAP = 0x8020744f,
	PPPCTL_XFERUNIT = 0x2000744e,
	PPPCTL_SETCOMPRESS = 0x800c744d,
	PPPCTL_GETNPMODE = 0xc008744c,
	PPPCTL_SETNPMODE = 0x8008744b,
	PPPCTL_GETIDLE = 0x4010744a,
	PPPCTL_SETPASS = 0x80087447,
	PPPCTL_SETACTIVE = 0x80087446,
	// Shares the low half 0x7445 with PPPCTL_SETIPASS and differs from it only in the size, 4
	// against 8, so commands have to be compared as whole values. PPPCTL_XMITFRAME and
	// PPPCTL_SETOPASS are paired the same way.
	PPPCTL_RCVFRAME = 0x80047445,
	PPPCTL_SETIPASS = 0x80087445,
	PPPCTL_SETOPASS = 0x80087444,
	PPPCTL_SETIACTIVE = 0x80087443,
	PPPCTL_SETOACTIVE = 0x80087442,
	PPPCTL_XMITFRAME = 0x80047444,
	SIOCGPPPSTATS = 0xc048697b,
	SIOCGPPPCSTATS = 0xc048697a,
	PPP_FIONREAD = 0x4004667f,
};

// The kernel's form of a filter, with a real pointer, where struct ppp_bpf_program holds a 32-bit
// user address.
struct ppp_filter {
	u_int	bf_len;
	struct bpf_insn *bf_insns;
};

struct ppp_softc {
	struct ifnet sc_if;
	int	sc_unit;
	uint32_t sc_flags;
	void	*sc_devp;			// the tty carrying the unit
	void	(*sc_start)(struct ppp_softc *);
	void	(*sc_ctlp)(struct ppp_softc *);
	void	(*sc_relinq)(struct ppp_softc *);
	callout_t sc_timo_ch;
	uint16_t sc_mru;
	pid_t	sc_xfer;
	struct ifqueue sc_inq;
	struct ifqueue sc_rawq;
	struct ifqueue sc_fastq;
	mptr32<struct mbuf> sc_npqueue;
	mptr32<struct mbuf> *sc_npqtail;
	struct ppp_stat sc_stats;
	int	sc_npmode[NUM_NP];
	struct compressor *sc_xcomp;
	void	*sc_xc_state;
	struct compressor *sc_rcomp;
	void	*sc_rc_state;
	int64_t	sc_last_sent;
	int64_t	sc_last_recv;
	void	*sc_si;
	struct ppp_filter sc_pass_filt_in, sc_pass_filt_out;
	struct ppp_filter sc_active_filt_in, sc_active_filt_out;
	struct slcompress *sc_comp;
	// The asynchronous line's part.
	uint32_t sc_asyncmap[8];
	// One word gives a bit to each byte value below 32, while the eight words of sc_asyncmap reach
	// all 256 values. The 4-byte and 32-byte map commands match these two sizes.
	uint32_t sc_rasyncmap;
	struct mbuf *sc_outm;
	mptr32<struct mbuf> sc_m;
	struct mbuf *sc_mc;
	uint8_t	*sc_mp;
	uint16_t sc_ilen;
	uint16_t sc_fcs;
	uint16_t sc_outfcs;
	uint16_t sc_maxfastq;
	uint8_t	sc_nfastq;
	uint8_t	sc_rawin_start;
	uint8_t	sc_rawin[PPP_RAWIN_MAX];
	uint8_t	sc_rawin_count;
	LIST_ENTRY(ppp_softc) sc_iflist;
};

LIST_HEAD(ppp_softc_head, ppp_softc);
extern struct ppp_softc_head ppp_softc_list;
extern struct ttyldisc ppp_disc;

void	pppattach(int);
int	ppp_clone_create_unit(int);
struct ppp_softc *pppalloc(pid_t);
void	pppdealloc(struct ppp_softc *);
int	pppioctl(struct ppp_softc *, u_long, void *, int, struct lwp *);
void	ppp_restart(struct ppp_softc *);
void	ppppktin(struct ppp_softc *, struct mbuf *, int);
struct mbuf *ppp_dequeue(struct ppp_softc *);
int	pppoutput(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
void	pppintr(void *);
void	ppp_ccp_closed(struct ppp_softc *);
void	pppdumpm(struct mbuf *);

// The line discipline (net/ppp_tty.cc).
int	pppopen(dev_t, struct tty *);
int	pppclose(struct tty *, int);
int	pppinput(int, struct tty *);
int	pppstart(struct tty *);
int	ppptioctl(struct tty *, u_long, void *, int, struct lwp *);
// A whole received frame from a driver that frames in hardware; kernel
// callers only (the line command of that number is refused from programs).
void	ppp_rcvframe(struct tty *, struct mbuf *);
uint16_t pppfcs(uint16_t, const uint8_t *, int);

#endif
