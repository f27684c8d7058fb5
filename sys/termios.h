#ifndef _SYS_TERMIOS_H_
#define _SYS_TERMIOS_H_

// The terminal interface's parameter record as programs see it: the four
// flag words, the special characters and the two line speeds.

#include "sys/types.h"

typedef unsigned int tcflag_t;
typedef unsigned char cc_t;
typedef int speed_t;

// Special-character indexes.
enum : int {
	VEOF = 0,
	VEOL = 1,
	VEOL2 = 2,
	VERASE = 3,
	VWERASE = 4,
	VKILL = 5,
	VREPRINT = 6,
	VINTR = 8,
	VQUIT = 9,
	VSUSP = 10,
	VDSUSP = 11,
	VSTART = 12,
	VSTOP = 13,
	VLNEXT = 14,
	VDISCARD = 15,
	VMIN = 16,
	VTIME = 17,
	VSTATUS = 18,
	NCCS = 20,
};

inline constexpr cc_t _POSIX_VDISABLE = 0xff;

// c_iflag
enum : tcflag_t {
	IGNBRK = 0x1,
	BRKINT = 0x2,
	IGNPAR = 0x4,
	PARMRK = 0x8,
	INPCK = 0x10,
	ISTRIP = 0x20,
	INLCR = 0x40,
	IGNCR = 0x80,
	ICRNL = 0x100,
	IXON = 0x200,
	IXOFF = 0x400,
	IXANY = 0x800,
	IMAXBEL = 0x2000,
};

// c_oflag
enum : tcflag_t {
	OPOST = 0x1,
	ONLCR = 0x2,
	OXTABS = 0x4,
	ONOEOT = 0x8,
	OCRNL = 0x10,
	ONOCR = 0x20,
	ONLRET = 0x40,
};

// c_cflag; spelled as macros because the UART's console set-up names the
// same values before this header exists for it.
#define CIGNORE	0x00000001
#define CSIZE	0x00000300
#define CS5	0x00000000
#define CS6	0x00000100
#define CS7	0x00000200
#define CS8	0x00000300
#define CSTOPB	0x00000400
#define CREAD	0x00000800
#define PARENB	0x00001000
#define PARODD	0x00002000
#define HUPCL	0x00004000
#define CLOCAL	0x00008000
#define CRTSCTS	0x00010000
#define CDTRCTS	0x00020000
#define MDMBUF	0x00100000
#define CHWFLOW	(MDMBUF | CRTSCTS | CDTRCTS)

// c_lflag
enum : tcflag_t {
	ECHOKE = 0x1,
	ECHOE = 0x2,
	ECHOK = 0x4,
	ECHO = 0x8,
	ECHONL = 0x10,
	ECHOPRT = 0x20,
	ECHOCTL = 0x40,
	ISIG = 0x80,
	ICANON = 0x100,
	ALTWERASE = 0x200,
	IEXTEN = 0x400,
	EXTPROC = 0x800,
	TOSTOP = 0x400000,
	FLUSHO = 0x800000,
	NOKERNINFO = 0x2000000,
	PENDIN = 0x20000000,
	NOFLSH = 0x80000000u,
};

struct termios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t	 c_cc[NCCS];
	int32_t	 c_ispeed;
	int32_t	 c_ospeed;
};
static_assert(sizeof(struct termios) == 44);
static_assert(offsetof(struct termios, c_cc) == 16);
static_assert(offsetof(struct termios, c_ispeed) == 36);
static_assert(offsetof(struct termios, c_ospeed) == 40);

// tcflush queue selectors, as the flush command takes them.
enum : int {
	TCIFLUSH = 1,
	TCOFLUSH = 2,
	TCIOFLUSH = 3,
};

#endif
