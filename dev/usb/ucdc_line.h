#ifndef _DEV_USB_UCDC_LINE_H_
#define _DEV_USB_UCDC_LINE_H_

// The communications class's line coding and control-line requests, as
// the modem driver and the adapters that borrow them send them.

#include "sys/types.h"
#include "sys/termios.h"

enum : uint8_t {
	UCDC_SET_COMM_FEATURE = 0x02, UCDC_SET_LINE_CODING = 0x20,
	UCDC_SET_CONTROL_LINE_STATE = 0x22, UCDC_SEND_BREAK = 0x23,
};
enum : uint16_t { UCDC_LINE_DTR = 0x01, UCDC_LINE_RTS = 0x02 };
enum : uint16_t { UCDC_BREAK_ON = 0xffff, UCDC_BREAK_OFF = 0 };

// On the wire: little-endian rate, stop bits, parity, data bits.
struct ucdc_line_coding {
	uint8_t dwDTERate[4];
	uint8_t bCharFormat;		// 0 one stop bit, 2 two
	uint8_t bParityType;		// 0 none, 1 odd, 2 even
	uint8_t bDataBits;
};
static_assert(sizeof(struct ucdc_line_coding) == 7);
constexpr uint16_t UCDC_LINE_STATE_LENGTH = 7;

inline void
ucdc_line_coding_from(const struct termios *t, struct ucdc_line_coding *ls)
{
	const uint32_t rate = (uint32_t)t->c_ospeed;
	for (int i = 0; i < 4; i++)
		ls->dwDTERate[i] = (uint8_t)(rate >> (8 * i));
	ls->bCharFormat = (t->c_cflag & CSTOPB) ? 2 : 0;
	ls->bParityType = !(t->c_cflag & PARENB) ? 0 : (t->c_cflag & PARODD) ? 1 : 2;
	switch (t->c_cflag & CSIZE) {
	case CS5: ls->bDataBits = 5; break;
	case CS6: ls->bDataBits = 6; break;
	case CS7: ls->bDataBits = 7; break;
	default: ls->bDataBits = 8; break;
	}
}

#endif
