// The virtual-terminal requests of programs written for the System V
// console interface (X servers among them), over the display class.
#pragma once

#include "sys/types.h"

struct device;
struct wsscreen;
struct lwp;

// The display-wide requests; EPASSTHROUGH for anything else.
int	wsdisplay_usl_ioctl1(struct device *dv, u_long cmd, void *data, int flag,
	    struct lwp *l);
// The requests of one screen; EPASSTHROUGH for anything else.
int	wsdisplay_usl_ioctl2(struct device *dv, struct wsscreen *scr, u_long cmd, void *data,
	    int flag, struct lwp *l);

inline constexpr u_long VT_OPENQRY = 0x40047601;
inline constexpr u_long VT_SETMODE = 0x80087602;
inline constexpr u_long VT_GETMODE = 0x40087603;
inline constexpr u_long VT_RELDISP = 0x20007604;
inline constexpr u_long VT_ACTIVATE = 0x20007605;
inline constexpr u_long VT_WAITACTIVE = 0x20007606;
inline constexpr u_long VT_GETACTIVE = 0x40047607;
inline constexpr u_long VT_GETSTATE = 0x40067664;
inline constexpr u_long KDGKBMODE = 0x40044b06;
inline constexpr u_long KDSKBMODE = 0x20004b07;
inline constexpr u_long KDMKTONE = 0x20004b08;
inline constexpr u_long KDSETMODE = 0x20004b0a;
inline constexpr u_long KDENABIO = 0x20004b3c;
inline constexpr u_long KDDISABIO = 0x20004b3d;
inline constexpr u_long KDGETLED = 0x40044b41;
inline constexpr u_long KDSETLED = 0x20004b42;
inline constexpr u_long KDSETRAD = 0x20004b43;

inline constexpr int VT_AUTO = 0, VT_PROCESS = 1;
inline constexpr int VT_FALSE = 0, VT_TRUE = 1, VT_ACKACQ = 2;
inline constexpr int K_RAW = 0, K_XLATE = 1;
inline constexpr int KD_TEXT = 0, KD_GRAPHICS = 1;

struct vt_mode {
	int8_t	mode;
	int8_t	waitv;
	int16_t	relsig;
	int16_t	acqsig;
	int16_t	frsig;
};
static_assert(sizeof(struct vt_mode) == 8, "the VT mode record");

struct vt_stat {
	uint16_t v_active;
	uint16_t v_signal;
	uint16_t v_state;
};
static_assert(sizeof(struct vt_stat) == 6, "the VT state record");
