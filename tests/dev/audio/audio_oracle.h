// A request to the host's audio oracle (hook "audio_oracle"): a command
// of tests/dev/audio/host/audio_oracle.py with its numeric arguments, the
// input bytes, and room for what the oracle answers.
#ifndef _TESTS_DEV_AUDIO_AUDIO_ORACLE_H_
#define _TESTS_DEV_AUDIO_AUDIO_ORACLE_H_

#include <stdint.h>

struct audio_oracle_req {
	char		 cmd[8];	// "g711", "rate", "play", "record", "sine"
	uint32_t	 nargs;
	uint32_t	 args[8];
	const uint8_t	*in;
	uint32_t	 inlen;
	uint8_t		*out;
	uint32_t	 outcap;
	uint32_t	 outlen;	// filled in by the host
};

#endif
