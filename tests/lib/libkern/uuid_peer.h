// python3's uuid module as a peer for the UUID tests. Builtin types only:
// this header is read by both worlds.
#ifndef _TESTS_LIB_LIBKERN_UUID_PEER_H_
#define _TESTS_LIB_LIBKERN_UUID_PEER_H_

// Parses the text with uuid.UUID: its 16 bytes, bytes_le, version, whether
// the variant is RFC 4122's, and the 60-bit time. 1 on success.
int	uuidpeer_parse(const char *text, unsigned char be[16], unsigned char le[16],
	    int *version, int *rfc4122, unsigned long long *time60);

#endif
