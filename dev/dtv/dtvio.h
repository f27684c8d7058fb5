/*
 * Fixes the binary interface between programs and the driver: request words such as those dtvioctl
 * switches on, and the records that travel with them. Fields have fixed widths, and the compiler's
 * padding after the 16-bit PIDs is part of the layout. The static assertions pin sizes and
 * offsets, so a field added or moved stops the build instead of shifting what existing programs
 * pass. A record's size also appears inside its request word, so the two have to change together.
 */
#ifndef _DEV_DTV_DTVIO_H_
#define _DEV_DTV_DTVIO_H_

// The records and request words programs pass through /dev/dtv: the
// frontend, the demultiplexer filters. Layouts are the ARM ones, 4-byte
// aligned, as programs built for the board see them.

#include "sys/types.h"

enum fe_type : uint32_t { FE_QPSK = 0, FE_QAM = 1, FE_OFDM = 2, FE_ATSC = 3 };

// Capability bits (among others).
constexpr uint32_t FE_CAN_QAM_64 = 0x2000, FE_CAN_QAM_256 = 0x8000, FE_CAN_8VSB = 0x200000;

// Status bits.
constexpr uint32_t FE_HAS_SIGNAL = 0x01, FE_HAS_CARRIER = 0x02, FE_HAS_VITERBI = 0x04,
    FE_HAS_SYNC = 0x08, FE_HAS_LOCK = 0x10;

// Modulations.
constexpr uint32_t QAM_16 = 1, QAM_32 = 2, QAM_64 = 3, QAM_128 = 4, QAM_256 = 5,
    VSB_8 = 7, VSB_16 = 8;

struct dvb_frontend_info {
	// dtv_attach prints this as a string and sets the last byte to NUL first, which leaves 127
	// usable characters.
	char name[128];
	uint32_t type;
	uint32_t frequency_min;
	uint32_t frequency_max;
	uint32_t frequency_stepsize;
	uint32_t frequency_tolerance;
	uint32_t symbol_rate_min;
	uint32_t symbol_rate_max;
	uint32_t symbol_rate_tolerance;
	uint32_t notifier_delay;
	uint32_t caps;
};
// 128 bytes of name and ten 32-bit words: 128 + 40 = 168, with the last word at 164.
static_assert(sizeof(struct dvb_frontend_info) == 168, "frontend information is 168 bytes");
static_assert(offsetof(struct dvb_frontend_info, caps) == 164, "caps is the last word");

struct dvb_qam_parameters {
	uint32_t symbol_rate;
	uint32_t fec_inner;
	uint32_t modulation;
};

struct dvb_vsb_parameters {
	uint32_t modulation;
};

struct dvb_ofdm_parameters {
	uint32_t bandwidth;
	uint32_t code_rate_hp;
	uint32_t code_rate_lp;
	uint32_t constellation;
	uint32_t transmission_mode;
	uint32_t guard_interval;
	uint32_t hierarchy_information;
};

struct dvb_frontend_parameters {
	uint32_t frequency;		// Hz
	uint32_t inversion;
	// Which member holds the tuning depends on the kind of frontend; nothing in the record says
	// so. The largest, ofdm with seven words, sets the size: 8 + 28 = 36.
	union {
		struct dvb_qam_parameters qam;
		struct dvb_vsb_parameters vsb;
		struct dvb_ofdm_parameters ofdm;
	} u;
};
static_assert(sizeof(struct dvb_frontend_parameters) == 36, "frontend parameters are 36 bytes");
static_assert(offsetof(struct dvb_frontend_parameters, u.vsb.modulation) == 8, "VSB modulation");
static_assert(offsetof(struct dvb_frontend_parameters, u.qam.modulation) == 16, "QAM modulation");

// Frontend requests.
constexpr u_long FE_READ_STATUS = 0x40044400;
constexpr u_long FE_READ_BER = 0x40044401;
// The argument is two bytes here and for the signal strength, so dtvioctl stores a uint16_t; a
// wider store would overrun the space the request declares.
constexpr u_long FE_READ_SNR = 0x40024402;
constexpr u_long FE_READ_SIGNAL_STRENGTH = 0x40024403;
constexpr u_long FE_SET_FRONTEND = 0xc0244405;
// BSD request words carry the argument size from bit 16 up: 0xa8 is 168, the size asserted for
// dvb_frontend_info.
constexpr u_long FE_GET_INFO = 0x40a84408;

constexpr int DMX_FILTER_SIZE = 16;

struct dmx_filter {
	uint8_t filter[DMX_FILTER_SIZE];
	uint8_t mask[DMX_FILTER_SIZE];
	uint8_t mode[DMX_FILTER_SIZE];	// carried, not used
};

// Section-filter flags.
constexpr uint32_t DMX_CHECK_CRC = 1, DMX_ONESHOT = 2, DMX_IMMEDIATE_START = 4;

struct dmx_sct_filter_params {
	uint16_t pid;
	struct dmx_filter filter;
	uint32_t timeout;		// carried, not used
	uint32_t flags;
};
static_assert(sizeof(struct dmx_sct_filter_params) == 60, "section filter parameters are 60 bytes");
// The PID takes 2 bytes and the filter 48, which ends at 50; two bytes of padding bring timeout to
// 52.
static_assert(offsetof(struct dmx_sct_filter_params, timeout) == 52, "timeout after the padding");
static_assert(offsetof(struct dmx_sct_filter_params, flags) == 56, "flags last");

constexpr uint32_t DMX_IN_FRONTEND = 0, DMX_OUT_TSDEMUX_TAP = 2;

struct dmx_pes_filter_params {
	uint16_t pid;
	uint32_t input;
	uint32_t output;
	uint32_t pes_type;
	uint32_t flags;
};
static_assert(sizeof(struct dmx_pes_filter_params) == 20, "PID filter parameters are 20 bytes");
static_assert(offsetof(struct dmx_pes_filter_params, input) == 4, "input after the padding");

// Demultiplexer requests.
constexpr u_long DMX_START = 0x20004464;
constexpr u_long DMX_STOP = 0x20004465;
// 0x3c is 60, the size of dmx_sct_filter_params; the PID filter request below carries 0x14, which
// is 20.
constexpr u_long DMX_SET_FILTER = 0x803c4466;
constexpr u_long DMX_SET_PES_FILTER = 0x80144467;
constexpr u_long DMX_SET_BUFFER_SIZE = 0x20004468;
constexpr u_long DMX_ADD_PID = 0x8002446a;
constexpr u_long DMX_REMOVE_PID = 0x8002446b;

#endif
