// The remote end of an ACL link for the tests above L2CAP: frames and
// signalling commands from the peer, and what we sent it.
#ifndef _TESTS_NETBT_L2CAP_PEER_H_
#define _TESTS_NETBT_L2CAP_PEER_H_

#include "sys/types.h"
#include "tests/netbt/bt_env.h"

inline constexpr uint16_t HANDLE = 0x0042;
inline constexpr uint16_t PEER_CID = 0x0070;

// A frame from the peer on a channel of the link HANDLE.
void	peer_frame(struct btctl *, uint16_t cid, const uint8_t *data, int len);
// One command from the peer.
void	peer_signal(struct btctl *, uint8_t code, uint8_t id, const uint8_t *data, int len);

struct sig {
	uint8_t code, id;
	int len;
	uint8_t data[256];
};

// The next command we sent; frames on other channels before it are
// dropped. False when none went.
bool	sent_signal(struct btctl *, struct sig *);
// The next frame we sent on a channel other than signalling: its
// destination channel and payload. False when none went.
bool	sent_frame(struct btctl *, uint16_t *cid, uint8_t *data, int *len);
// Every ACL packet we sent so far reported complete.
void	peer_complete_all(struct btctl *);
// The peer opens a channel to our PSM, both configurations settling with
// defaults; our channel identifier comes back (0 when it failed).
uint16_t peer_opens(struct btctl *, uint16_t psm);
// The peer accepts the Connection Request we just sent and both
// configurations settle; our channel identifier comes back.
uint16_t peer_accepts_ours(struct btctl *);

// The RFCOMM frame check computed bit by bit, as the standard describes
// it: the peer's own, independent of the stack's table.
inline uint8_t
rfcomm_peer_fcs(const uint8_t *p, int len)
{
	unsigned c = 0xFF;
	for (int i = 0; i < len; i++) {
		c ^= p[i];
		for (int b = 0; b < 8; b++)
			c = (c & 1) ? (c >> 1) ^ 0xE0 : c >> 1;
	}
	return (uint8_t)(0xFF - c);
}

#endif
