// The sequencer device: its 8-byte event records and the 'Q' and 'T'
// requests a program gives it.
#ifndef _SYS_MIDIIO_H_
#define _SYS_MIDIIO_H_

#include "sys/types.h"
#include "sys/ttycom.h"

inline constexpr u_long SEQ_IOWR(int g, int n, u_long len)
{
	return _IOC(IOC_IN | IOC_OUT, g, n, len);
}

// Commands (byte 0 of an event).
inline constexpr uint8_t SEQ_CMD_RAW = 0x05;	// byte 1 the byte, byte 2 the device
inline constexpr uint8_t SEQ_CMD_TIMING = 0x81;
inline constexpr uint8_t SEQ_CMD_CHN_COMMON = 0x92;
inline constexpr uint8_t SEQ_CMD_CHN_VOICE = 0x93;
inline constexpr uint8_t SEQ_CMD_SYSEX = 0x94;
inline constexpr uint8_t SEQ_CMD_FULLSIZE = 0xFD;
inline constexpr uint16_t SEQ_FULLSIZE_KEY = 0x05FD;

// Timing sub-commands (byte 1).
inline constexpr uint8_t TMR_RESET = 0, TMR_WAIT_REL = 1, TMR_WAIT_ABS = 2, TMR_STOP = 3,
	TMR_START = 4, TMR_CONTINUE = 5, TMR_TEMPO = 6, TMR_ECHO = 8;

struct seq_event_rec {
	uint8_t arr[8];
};
static_assert(sizeof(struct seq_event_rec) == 8);

struct synth_info {
	char name[30];
	int32_t device;		// in: the device index
	int32_t synth_type;
	int32_t synth_subtype;
	int32_t nr_voices;
	int32_t instr_bank_size;
	int32_t capabilities;
};
static_assert(sizeof(struct synth_info) == 56 && offsetof(struct synth_info, device) == 32 &&
    offsetof(struct synth_info, capabilities) == 52);
inline constexpr int SYNTH_TYPE_MIDI = 2;
inline constexpr int SYNTH_CAP_INPUT = 0x4;

inline constexpr u_long SEQUENCER_RESET = _IO('Q', 0);
inline constexpr u_long SEQUENCER_SYNC = _IO('Q', 1);
inline constexpr u_long SEQUENCER_INFO = SEQ_IOWR('Q', 2, sizeof(struct synth_info));
inline constexpr u_long SEQUENCER_CTRLRATE = SEQ_IOWR('Q', 3, 4);
inline constexpr u_long SEQUENCER_NRSYNTHS = _IOR('Q', 10, 4);
inline constexpr u_long SEQUENCER_NRMIDIS = _IOR('Q', 11, 4);
inline constexpr u_long SEQUENCER_THRESHOLD = _IOW('Q', 13, 4);
inline constexpr u_long SEQUENCER_PANIC = _IO('Q', 17);
inline constexpr u_long SEQUENCER_OUTOFBAND = _IOW('Q', 18, sizeof(struct seq_event_rec));
inline constexpr u_long SEQUENCER_GETTIME = _IOR('Q', 19, 4);
inline constexpr u_long SEQUENCER_TMR_TIMEBASE = SEQ_IOWR('T', 1, 4);
inline constexpr u_long SEQUENCER_TMR_START = _IO('T', 2);
inline constexpr u_long SEQUENCER_TMR_STOP = _IO('T', 3);
inline constexpr u_long SEQUENCER_TMR_CONTINUE = _IO('T', 4);
inline constexpr u_long SEQUENCER_TMR_TEMPO = SEQ_IOWR('T', 5, 4);
inline constexpr u_long SEQUENCER_TMR_SOURCE = SEQ_IOWR('T', 6, 4);
inline constexpr u_long SEQUENCER_TMR_METRONOME = _IOW('T', 7, 4);
static_assert(SEQUENCER_RESET == 0x20005100 && SEQUENCER_INFO == 0xC0385102 &&
    SEQUENCER_CTRLRATE == 0xC0045103 && SEQUENCER_NRSYNTHS == 0x4004510A &&
    SEQUENCER_THRESHOLD == 0x8004510D && SEQUENCER_OUTOFBAND == 0x80085112 &&
    SEQUENCER_GETTIME == 0x40045113 && SEQUENCER_TMR_TIMEBASE == 0xC0045401 &&
    SEQUENCER_TMR_START == 0x20005402 && SEQUENCER_TMR_TEMPO == 0xC0045405 &&
    SEQUENCER_TMR_METRONOME == 0x80045407);

#endif
